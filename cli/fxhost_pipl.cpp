// fxhost pipl: the property list of a Windows plug-in file, read on any system.
#include <filesystem>

#include <fmt/core.h>

#include "cli/fxhost.h"

#include "host/pe_resource.h"

namespace fx::cli {

// The path is checked before any reading, so that a missing file and a folder each get their own
// message instead of a resource error.
int CommandPipl(const std::string& file)
{
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (!std::filesystem::exists(status)) {
        throw Failure(file + ": no such file");
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw Failure(file + ": not a file");
    }
    PiplInfo pipl;
    try {
        pipl = DecodePipl(ReadPeResource(file, "PIPL", 16000, 0x0409));
    } catch (const ResourceError& e) {
        // The file name is added only when the message lacks it, so it is not printed twice.
        const std::string why = e.what();
        throw Failure(why.find(file) != std::string::npos ? why : file + ": " + why);
    }
    fmt::print("kind:              {}\n", pipl.kind);
    fmt::print("name:              {}\n", pipl.name);
    fmt::print("category:          {}\n", pipl.category);
    fmt::print("entry point (x86): {}\n", pipl.entry_point);
    // An empty x64 entry point means the list names none, so the line is left out.
    if (!pipl.entry_point_x64.empty()) {
        fmt::print("entry point (x64): {}\n", pipl.entry_point_x64);
    }
    fmt::print("layout version:    {}.{}\n", pipl.layout_major, pipl.layout_minor);
    fmt::print("interface version: {}.{}\n", pipl.interface_major, pipl.interface_minor);
    const std::uint32_t v = pipl.version;
    static const char* const stages[] = {"development", "alpha", "beta", "release"};
    // The version is packed in bits: three 4-bit numbers from bits 19, 15 and 11, a 2-bit stage
    // from bit 9 and a 9-bit build number. For example, 0x080601 prints as 1.0.0, release, build
    // 1. The mask with 3 also keeps the index inside the four stage names.
    fmt::print("effect version:    0x{:06X} ({}.{}.{}, {}, build {})\n", v, (v >> 19) & 0xF,
               (v >> 15) & 0xF, (v >> 11) & 0xF, stages[(v >> 9) & 3], v & 0x1FF);
    fmt::print("info flags:        0x{:X}\n", pipl.info_flags);
    fmt::print("global out-flags:  0x{:X}\n", pipl.global_out_flags);
    // The second set of flags is optional in the list; without this test an absent one would be
    // shown as zero.
    if (pipl.has_global_out_flags_2) {
        fmt::print("global out-flags 2: 0x{:X}{}\n", pipl.global_out_flags_2,
                   (pipl.global_out_flags_2 & PF_OutFlag2_SUPPORTS_THREADED_RENDERING) != 0
                       ? " (renders several frames at once)"
                       : "");
    }
    fmt::print("match name:        {}\n", pipl.match_name);
    fmt::print("reserved flags:    0x{:X}\n", pipl.reserved_flags);
    fmt::print("properties:        {}\n", pipl.properties.size());
    for (const auto& p : pipl.properties) {
        fmt::print("  {} {}  {} bytes\n", p.vendor, p.key, p.data.size());
    }
    return 0;
}

}  // namespace fx::cli
