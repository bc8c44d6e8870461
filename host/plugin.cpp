/*
 * Turns a plug-in file, or a function already linked into the program, into a Plugin that holds an
 * entry function and a source name. Load opens the library and looks up the entry point, by the
 * name in the file's own property list on Windows and as "main" elsewhere. The open library is
 * held by shared pointer next to the function, because the function's code is mapped only while
 * the library is loaded.
 */
#include "host/plugin.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <vector>

#include "host/pe_resource.h"
#else
#include <dlfcn.h>
#endif

namespace fx {

#ifdef _WIN32
namespace {

// A Windows host finds the entry point by the name its property list gives for
// the host's own processor: 'wx86' on 32-bit Windows, '8664' on 64-bit Windows.
std::string EntryPointName(HMODULE module, const std::string& path)
{
    HRSRC found = FindResourceExA(module, "PIPL", MAKEINTRESOURCEA(16000), 0x0409);
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(loaded != nullptr ? LockResource(loaded) : nullptr);
    if (bytes == nullptr) {
        throw PluginError("plug-in " + path + " carries no property list (resource PIPL 16000)");
    }
    // Declared outside the try block because name below refers to a string inside it.
    PiplInfo pipl;
    try {
        pipl = DecodePipl(std::vector<std::uint8_t>(bytes, bytes + SizeofResource(module, found)));
    } catch (const ResourceError& e) {
        throw PluginError("plug-in " + path + ": " + e.what());
    }
#ifdef _WIN64
    const std::string& name = pipl.entry_point_x64;
    const char* key = "8664";
#else
    const std::string& name = pipl.entry_point;
    const char* key = "wx86";
#endif
    if (name.empty()) {
        throw PluginError("plug-in " + path + " names no entry point for this system (no '" + key +
                          "' property)");
    }
    return name;
}

}  // namespace
#endif

// Owns one open library and closes it on destruction; a null handle closes nothing. It is shared
// by pointer, since a copy would close the same handle twice.
struct Plugin::Library {
#ifdef _WIN32
    HMODULE handle = nullptr;
    ~Library()
    {
        if (handle != nullptr) {
            FreeLibrary(handle);
        }
    }
#else
    void* handle = nullptr;
    ~Library()
    {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
#endif
};

Plugin::Plugin(std::shared_ptr<Library> library, PF_EntryFunc entry, std::string source)
    : library_(std::move(library)), entry_(entry), source_(std::move(source))
{
}

Plugin Plugin::Load(const std::string& path)
{
    // Created before the library is opened, so each throw below also unloads whatever was loaded.
    auto library = std::make_shared<Library>();
#ifdef _WIN32
    library->handle = LoadLibraryA(path.c_str());
    if (library->handle == nullptr) {
        throw PluginError("cannot load plug-in " + path + " (error " +
                          std::to_string(GetLastError()) + ")");
    }
    const std::string name = EntryPointName(library->handle, path);
    auto entry = reinterpret_cast<PF_EntryFunc>(
        reinterpret_cast<void*>(GetProcAddress(library->handle, name.c_str())));
#else
    const std::string name = "main";
    // RTLD_NOW makes unresolved symbols fail here instead of during a later call, and RTLD_LOCAL
    // keeps the plug-in's symbols, "main" among them, from being used to resolve libraries loaded
    // afterwards.
    library->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library->handle == nullptr) {
        const char* why = dlerror();
        throw PluginError("cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<PF_EntryFunc>(dlsym(library->handle, "main"));
#endif
    if (entry == nullptr) {
        throw PluginError("plug-in " + path + " exports no entry point '" + name + "'");
    }
    return Plugin(std::move(library), entry, path);
}

Plugin Plugin::Linked(PF_EntryFunc entry, std::string name)
{
    // With no library there is nothing to unload, and the entry is stored without the null check
    // that Load makes.
    return Plugin(nullptr, entry, std::move(name));
}

}  // namespace fx
