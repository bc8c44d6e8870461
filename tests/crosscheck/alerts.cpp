/*
 * Counts the alerts a plug-in raises, by whichever means the platform allows. On Windows
 * CountAlerts points the plug-in's import of MessageBeep at a counter, so it has to succeed before
 * the renders to be counted; elsewhere the host's log already holds the number. The Windows count
 * is one running total for the process and is never reset, so compare it before and after a
 * render.
 */
#include "tests/crosscheck/alerts.h"

#ifdef _WIN32
#include <windows.h>

#include <cstring>

namespace fx::check {

namespace {

LONG g_alerts = 0;

BOOL WINAPI CountingBeep(UINT)
{
    InterlockedIncrement(&g_alerts);
    return TRUE;
}

}  // namespace

// False if the module does not load or does not import MessageBeep by name from user32.dll.
bool CountAlerts(const std::string& plugin_path)
{
    // The plug-in stays loaded by its Plugin; this only borrows a reference.
    HMODULE module = LoadLibraryA(plugin_path.c_str());
    if (module == nullptr) {
        return false;
    }
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    bool redirected = false;
    if (imports.VirtualAddress != 0) {
        for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             d->Name != 0 && !redirected; ++d) {
            if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "user32.dll") != 0) {
                continue;
            }
            // The loader overwrites FirstThunk with addresses, so names come from the parallel
            // OriginalFirstThunk table where there is one; both are walked in step.
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
                base + (d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk));
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                    continue;
                }
                const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), "MessageBeep") != 0) {
                    continue;
                }
                DWORD old = 0;
                // Import slots may lie in read-only memory, where the write would fault.
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(&CountingBeep);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
                redirected = true;
                break;
            }
        }
    }
    FreeLibrary(module);
    return redirected;
}

int Alerts(EffectHost&)
{
    // Swapping 0 for 0 changes nothing and serves as an atomic read.
    return static_cast<int>(InterlockedCompareExchange(&g_alerts, 0, 0));
}

}  // namespace fx::check

#else

namespace fx::check {

bool CountAlerts(const std::string&)
{
    return true;
}

int Alerts(EffectHost& host)
{
    return host.log().alerts;
}

}  // namespace fx::check

#endif
