#include "host/plugin.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fx {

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
    auto library = std::make_shared<Library>();
#ifdef _WIN32
    library->handle = LoadLibraryA(path.c_str());
    if (library->handle == nullptr) {
        throw PluginError("cannot load plug-in " + path + " (error " +
                          std::to_string(GetLastError()) + ")");
    }
    auto entry = reinterpret_cast<PF_EntryFunc>(
        reinterpret_cast<void*>(GetProcAddress(library->handle, "main")));
#else
    library->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library->handle == nullptr) {
        const char* why = dlerror();
        throw PluginError("cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<PF_EntryFunc>(dlsym(library->handle, "main"));
#endif
    if (entry == nullptr) {
        throw PluginError("plug-in " + path + " exports no entry point 'main'");
    }
    return Plugin(std::move(library), entry, path);
}

Plugin Plugin::Linked(PF_EntryFunc entry, std::string name)
{
    return Plugin(nullptr, entry, std::move(name));
}

}  // namespace fx
