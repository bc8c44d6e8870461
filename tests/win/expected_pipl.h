// The plug-in property list each deliverable must carry, written out property
// by property with the lengths stated for it, independently of the generator
// in resources/. Shared by the native tests and the Windows test program.
#ifndef TESTS_WIN_EXPECTED_PIPL_H
#define TESTS_WIN_EXPECTED_PIPL_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace fx::test {

struct PiplNames {
    const char* effect;
    std::uint32_t name_length;        // n of 'name'
    std::uint32_t match_name_length;  // n of 'eMNA'
};

inline const PiplNames kPiplNames[] = {
    {"Corvane", 8, 16},
    {"Mottlex", 8, 16},
    {"Evenwall", 12, 16},
};

// The 32-bit fields that GlobalSetup also writes.
inline constexpr std::uint32_t kPiplVersion = 0x110600;
inline constexpr std::uint32_t kPiplGlobalOutFlags = 0x40;
// Out-flags 2 of the 64-bit list: the effects render several frames at once.
inline constexpr std::uint32_t kPiplGlobalOutFlags2 = 0x08000000;

// Which plug-in the list is for: the 32-bit one (eleven properties) or the
// 64-bit one, which adds its entry point '8664' and out-flags 2 'eGL2'.
enum class PiplTarget { Win32, X64 };

namespace pipl_detail {

using Bytes = std::vector<std::uint8_t>;

inline void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

inline Bytes Le32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

inline Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A length byte, the characters, then zeros up to exactly n bytes.
inline Bytes Counted(const std::string& s, std::uint32_t n)
{
    Bytes b{static_cast<std::uint8_t>(s.size())};
    Append(b, Text(s));
    if (b.size() > n) {
        throw std::logic_error("counted string longer than its n");
    }
    b.resize(n, 0);
    return b;
}

// Vendor "MIB8", the key as stored (reversed), id 0, n, the data, fill to 4.
inline Bytes Property(const char* stored_key, std::uint32_t n, Bytes data)
{
    Bytes b = Text("MIB8");
    Append(b, Text(stored_key));
    Append(b, Le32(0));
    Append(b, Le32(n));
    data.resize(n + (4 - n % 4) % 4, 0);
    Append(b, data);
    return b;
}

}  // namespace pipl_detail

inline std::vector<std::uint8_t> ExpectedPipl(const PiplNames& names,
                                              PiplTarget target = PiplTarget::Win32)
{
    using namespace pipl_detail;
    const std::string effect = names.effect;
    const bool x64 = target == PiplTarget::X64;
    Bytes b = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(x64 ? 13 : 11), 0x00, 0x00, 0x00};
    Append(b, Property("dnik", 4, Text("TKFe")));
    Append(b, Property("eman", names.name_length, Counted(effect, names.name_length)));
    Append(b, Property("gtac", 8, Counted("Corvane", 8)));
    Append(b, Property("68xw", 8, {'m', 'a', 'i', 'n', 0}));
    if (x64) {
        Append(b, Property("4668", 8, {'m', 'a', 'i', 'n', 0}));
    }
    Append(b, Property("RVPe", 4, {2, 0, 0, 0}));
    Append(b, Property("RVSe", 4, {11, 0, 0, 0}));
    Append(b, Property("REVe", 4, Le32(kPiplVersion)));
    Append(b, Property("FNIe", 2, {0, 0}));
    Append(b, Property("OLGe", 4, Le32(kPiplGlobalOutFlags)));
    if (x64) {
        Append(b, Property("2LGe", 4, Le32(kPiplGlobalOutFlags2)));
    }
    Append(b, Property("ANMe", names.match_name_length,
                       Counted("CRVN " + effect, names.match_name_length)));
    Append(b, Property("LFea", 4, Le32(0)));
    return b;
}

}  // namespace fx::test

#endif
