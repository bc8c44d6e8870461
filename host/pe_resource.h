// Reading a plug-in property list out of a Windows plug-in file, on any system.
#ifndef HOST_PE_RESOURCE_H
#define HOST_PE_RESOURCE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace fx {

class ResourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of the resource of the named type (e.g. "PIPL"), id and language
// in a PE file's resource directory. Throws ResourceError with a clear message
// for a file that is not a PE file, has no resource section, or lacks it.
std::vector<std::uint8_t> ReadPeResource(const std::string& path, const std::string& type,
                                         std::uint16_t id, std::uint16_t language);

struct PiplProperty {
    std::string vendor;  // four-character codes in their usual order, e.g. "8BIM"
    std::string key;     // e.g. "kind"
    std::vector<std::uint8_t> data;  // n bytes as counted, fill included
};

struct PiplInfo {
    std::vector<PiplProperty> properties;
    std::string kind;          // "eFKT"
    std::string name;
    std::string category;
    std::string entry_point;   // from 'wx86': the entry point on 32-bit Windows
    std::string entry_point_x64;  // from '8664': on 64-bit Windows; empty without it
    std::uint16_t layout_major = 0, layout_minor = 0;        // 'ePVR'
    std::uint16_t interface_major = 0, interface_minor = 0;  // 'eSVR'
    std::uint32_t version = 0;                               // 'eVER'
    std::uint32_t info_flags = 0;                            // 'eINF'
    std::uint32_t global_out_flags = 0;                      // 'eGLO'
    bool has_global_out_flags_2 = false;
    std::uint32_t global_out_flags_2 = 0;                    // 'eGL2'
    std::string match_name;                                  // 'eMNA'
    std::uint32_t reserved_flags = 0;                        // 'aeFL'
};

// Decodes a property list; throws ResourceError when it is malformed.
PiplInfo DecodePipl(const std::vector<std::uint8_t>& bytes);

}  // namespace fx

#endif
