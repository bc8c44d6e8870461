// A loaded effect: a plug-in library file, or an entry point linked into the program.
#ifndef HOST_PLUGIN_H
#define HOST_PLUGIN_H

#include <memory>
#include <stdexcept>
#include <string>

#include "frame/host.h"

namespace fx {

class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Plugin {
public:
    // Loads a library and finds its entry point: on Windows the function its
    // property list names for this processor, elsewhere `main`. Throws PluginError.
    static Plugin Load(const std::string& path);
    static Plugin Linked(PF_EntryFunc entry, std::string name);

    PF_EntryFunc entry() const { return entry_; }
    const std::string& source() const { return source_; }

private:
    struct Library;
    Plugin(std::shared_ptr<Library> library, PF_EntryFunc entry, std::string source);

    std::shared_ptr<Library> library_;
    PF_EntryFunc entry_ = nullptr;
    std::string source_;
};

}  // namespace fx

#endif
