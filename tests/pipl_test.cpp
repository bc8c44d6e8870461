/*
 * Checks the property lists that describe the effects to a host, from the generated .pipl files to
 * the resource section of a Windows plug-in. The list tests compare bytes with ExpectedPipl, walk
 * the layout without the decoder through PropertyOffsets, and hold version and flags against what
 * a loaded effect writes in GlobalSetup. The resource tests build small PE files with MakePe,
 * store them with WriteFile and read them back through ReadPeResource. Most rejection cases damage
 * one thing in a good input, so the expected message belongs to that damage.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/pe_resource.h"
#include "tests/support/harness.h"
#include "tests/win/expected_pipl.h"

namespace fx::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A function that returns a value cannot use ASSERT, so a file that does not open is reported
    // here and the caller goes on with an empty list.
    EXPECT_TRUE(in) << path;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes GeneratedPipl(const std::string& effect, PiplTarget target = PiplTarget::Win32)
{
    const char* suffix = target == PiplTarget::X64 ? "_x64" : "";
    return ReadBytes(std::string(FX_RESOURCE_DIR) + "/" + effect + suffix + ".pipl");
}

const PiplTarget kTargets[] = {PiplTarget::Win32, PiplTarget::X64};

const char* TargetName(PiplTarget target)
{
    return target == PiplTarget::X64 ? "64-bit list" : "32-bit list";
}

std::uint32_t U32(const Bytes& b, std::size_t at)
{
    // Little-endian. The top byte is widened to unsigned before the shift, since 0x80 or more
    // shifted by 24 does not fit an int. at() throws on a list that is too short, which fails the
    // test instead of reading past the end.
    return static_cast<std::uint32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
                                      static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}

// Offsets of the properties, walked by their n and fill.
std::vector<std::size_t> PropertyOffsets(const Bytes& b, std::size_t* end)
{
    std::vector<std::size_t> offsets;
    // The list header takes 10 bytes, with the property count in the four bytes at 6.
    std::size_t at = 10;
    for (std::uint32_t i = 0; i < U32(b, 6); ++i) {
        offsets.push_back(at);
        const std::uint32_t n = U32(b, at + 12);
        // A property has 16 bytes before its data, n being the last four of them, and the data is
        // filled up to a multiple of four: n = 5 adds 3 bytes, n = 8 adds none. A first property
        // with n = 4 thus moves the walk from 10 to 30.
        at += 16 + n + (4 - n % 4) % 4;
    }
    *end = at;
    return offsets;
}

TEST(Pipl, GeneratedResourcesHoldTheExpectedBytes)
{
    for (const PiplNames& names : kPiplNames) {
        for (PiplTarget target : kTargets) {
            EXPECT_EQ(GeneratedPipl(names.effect, target), ExpectedPipl(names, target))
                << names.effect << ", " << TargetName(target);
        }
    }
}

// The 64-bit list is the 32-bit list with the entry point for 64-bit hosts
// after 'wx86' and out-flags 2 after 'eGLO'; nothing else moves or changes.
TEST(Pipl, SixtyFourBitListAddsItsEntryPointAndOutFlags2)
{
    for (const PiplNames& names : kPiplNames) {
        SCOPED_TRACE(names.effect);
        const PiplInfo narrow = DecodePipl(GeneratedPipl(names.effect, PiplTarget::Win32));
        const PiplInfo wide = DecodePipl(GeneratedPipl(names.effect, PiplTarget::X64));
        std::vector<std::string> keys;
        for (const PiplProperty& p : wide.properties) {
            keys.push_back(p.key);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"kind", "name", "catg", "wx86", "8664", "ePVR", "eSVR",
                                                  "eVER", "eINF", "eGLO", "eGL2", "eMNA", "aeFL"}));
        // Without the two added properties, the rest must match the 32-bit list pair by pair, in
        // order and in data.
        std::vector<PiplProperty> without = wide.properties;
        std::erase_if(without, [](const PiplProperty& p) { return p.key == "8664" || p.key == "eGL2"; });
        ASSERT_EQ(without.size(), narrow.properties.size());
        for (std::size_t i = 0; i < without.size(); ++i) {
            EXPECT_EQ(without[i].key, narrow.properties[i].key);
            EXPECT_EQ(without[i].data, narrow.properties[i].data) << without[i].key;
        }
        EXPECT_EQ(wide.entry_point_x64, "main");
        EXPECT_TRUE(wide.has_global_out_flags_2);
        EXPECT_EQ(wide.global_out_flags_2, 1u << 27);
        EXPECT_TRUE(narrow.entry_point_x64.empty());
        EXPECT_FALSE(narrow.has_global_out_flags_2);
    }
}

TEST(Pipl, FirstPropertyIsTheEffectKind)
{
    const Bytes kind = {0x4D, 0x49, 0x42, 0x38, 0x64, 0x6E, 0x69, 0x6B, 0x00, 0x00,
                        0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x54, 0x4B, 0x46, 0x65};
    for (const PiplNames& names : kPiplNames) {
        const Bytes b = GeneratedPipl(names.effect);
        ASSERT_GE(b.size(), 30u);
        EXPECT_EQ(Bytes(b.begin() + 10, b.begin() + 30), kind) << names.effect;
    }
}

TEST(Pipl, PropertiesLieTwoPastAMultipleOfFourAndTheListEndsAfterTheLastFill)
{
    for (const PiplNames& names : kPiplNames) {
        SCOPED_TRACE(names.effect);
        for (PiplTarget target : kTargets) {
            const Bytes b = GeneratedPipl(names.effect, target);
            std::size_t end = 0;
            const std::vector<std::size_t> offsets = PropertyOffsets(b, &end);
            ASSERT_EQ(offsets.size(), target == PiplTarget::X64 ? 13u : 11u);
            for (std::size_t at : offsets) {
                EXPECT_EQ(at % 4, 2u) << TargetName(target) << ", property at " << at;
            }
            EXPECT_EQ(end, b.size()) << TargetName(target);
        }
        const Bytes b = GeneratedPipl(names.effect);
        std::size_t end = 0;
        const std::vector<std::size_t> offsets = PropertyOffsets(b, &end);

        // 'name': 7 characters fill n = 8 exactly, 8 characters take n = 12 with three zeros.
        const std::size_t name_at = offsets[1];
        const std::uint32_t n = U32(b, name_at + 12);
        const std::size_t length = std::string(names.effect).size();
        EXPECT_EQ(n, length == 7 ? 8u : 12u);
        // The first data byte holds the length, so the characters start one byte later and the
        // fill begins at 1 + length: bytes 9 to 11 for Evenwall, none for Corvane.
        EXPECT_EQ(b[name_at + 16], length);
        for (std::size_t i = 1 + length; i < n; ++i) {
            EXPECT_EQ(b[name_at + 16 + i], 0) << "fill byte " << i;
        }
        EXPECT_EQ(U32(b, offsets[9] + 12), 16u) << "'eMNA'";
    }
}

TEST(Pipl, VersionAndOutFlagsAreWhatGlobalSetupWrites)
{
    for (const PiplNames& names : kPiplNames) {
        SCOPED_TRACE(names.effect);
        const Bytes b = GeneratedPipl(names.effect);
        std::size_t end = 0;
        const std::vector<std::size_t> offsets = PropertyOffsets(b, &end);
        // The fixed positions below belong to the 32-bit list. In the 64-bit one '8664' comes
        // before both, so 'eVER' would be 7 and 'eGLO' 9.
        ASSERT_EQ(offsets.size(), 11u);
        auto host = LoadEffect(names.effect, false);
        // Cleared first, so the comparison sees only flags that are set during GlobalSetup.
        host->out_data().out_flags = 0;
        ASSERT_EQ(host->GlobalSetup(), PF_Err_NONE);
        EXPECT_EQ(U32(b, offsets[6] + 16), host->out_data().my_version) << "'eVER'";
        EXPECT_EQ(U32(b, offsets[8] + 16), static_cast<std::uint32_t>(host->out_data().out_flags))
            << "'eGLO'";
        // This build has the current hosts' records, as the 64-bit plug-in has;
        // such a host warns when 'eGL2' and out_flags2 differ.
        const PiplInfo wide = DecodePipl(GeneratedPipl(names.effect, PiplTarget::X64));
        EXPECT_EQ(wide.global_out_flags_2, static_cast<std::uint32_t>(host->out_data().out_flags2))
            << "'eGL2'";
    }
}

TEST(Pipl, DecodeReadsEveryProperty)
{
    const char* const keys[] = {"kind", "name", "catg", "wx86", "ePVR", "eSVR",
                                "eVER", "eINF", "eGLO", "eMNA", "aeFL"};
    for (const PiplNames& names : kPiplNames) {
        SCOPED_TRACE(names.effect);
        const PiplInfo info = DecodePipl(GeneratedPipl(names.effect));
        ASSERT_EQ(info.properties.size(), 11u);
        for (std::size_t i = 0; i < 11; ++i) {
            EXPECT_EQ(info.properties[i].vendor, "8BIM");
            EXPECT_EQ(info.properties[i].key, keys[i]);
        }
        EXPECT_EQ(info.properties[1].data.size(), names.name_length);
        EXPECT_EQ(info.kind, "eFKT");
        EXPECT_EQ(info.name, names.effect);
        EXPECT_EQ(info.category, "Corvane");
        EXPECT_EQ(info.entry_point, "main");
        EXPECT_EQ(info.layout_major, 2);
        EXPECT_EQ(info.layout_minor, 0);
        EXPECT_EQ(info.interface_major, 11);
        EXPECT_EQ(info.interface_minor, 0);
        EXPECT_EQ(info.version, 0x110600u);
        EXPECT_EQ(info.info_flags, 0u);
        EXPECT_EQ(info.global_out_flags, 0x40u);
        EXPECT_EQ(info.match_name, std::string("CRVN ") + names.effect);
        EXPECT_EQ(info.reserved_flags, 0u);
    }
}

TEST(Pipl, DecodeRejectsMalformedLists)
{
    const Bytes good = ExpectedPipl(kPiplNames[0]);
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b.at(at) = value;
        return b;
    };
    // Byte 6 is the low byte of the count, 10 + 12 that of the first n, and 10 + 20 + 16 the
    // length byte of the name, the second property. A length of 9 is too long where n is 8 but
    // would fit in 12, so the last case needs a seven-letter name in the first entry of
    // kPiplNames.
    const struct {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "header"},
        {"header cut short", Bytes(good.begin(), good.begin() + 9), "header"},
        {"first word 2", with(0, 2), "first word is 2"},
        {"one property more than present", with(6, 12), "property 12"},
        {"last property cut short", Bytes(good.begin(), good.end() - 1), "property 11"},
        {"n past the end", with(10 + 12, 0xF0), "property 1"},
        {"bytes after the last property", [&] { Bytes b = good; b.resize(b.size() + 4); return b; }(),
         "follow the last"},
        {"name longer than its n", with(10 + 20 + 16, 9), "'name'"},
    };
    for (const auto& c : cases) {
        // Another exception type is not caught here and fails the test, so the cases also fix
        // ResourceError as what callers have to handle.
        try {
            DecodePipl(c.bytes);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ResourceError& e) {
            EXPECT_THAT(e.what(), HasSubstr("malformed property list")) << c.what;
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
        }
    }
}

// A minimal 32-bit PE file: DOS header, PE header, one .rsrc section holding
// one resource of a named type.
struct PeSpec {
    bool resource_table = true;
    std::u16string type = u"PIPL";
    std::uint16_t id = 16000;
    std::uint16_t language = 0x0409;
    Bytes data = ExpectedPipl(kPiplNames[2]);
    std::uint32_t extra_data_size = 0;  // claims more data than the section holds
    std::uint16_t root_entries = 1;     // entries the root directory claims
};

void Put16(Bytes& b, std::size_t at, std::uint32_t v)
{
    // Little-endian. Only the low 16 bits of v are kept, and at() throws when the target lies
    // outside the buffer.
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    Put16(b, at, v & 0xffff);
    Put16(b, at + 2, v >> 16);
}

Bytes MakePe(const PeSpec& spec)
{
    // The PE signature and file header take 24 bytes, so the optional header starts at 0x58; its
    // 224 bytes put the section table at 0x138. The single 40-byte section entry ends at 0x160,
    // below the raw data at 0x200.
    constexpr std::uint32_t kPe = 0x40;
    constexpr std::uint32_t kOptional = kPe + 24;
    constexpr std::uint32_t kSections = kOptional + 224;
    constexpr std::uint32_t kRaw = 0x200;
    constexpr std::uint32_t kRva = 0x1000;

    // The resource section: three directories of one entry each, the data
    // entry, the type name and the data.
    Bytes rsrc(0x70 + spec.type.size() * 2, 0);
    // A directory with one entry is 16 + 8 = 24 bytes, hence 0x18, 0x30 and 0x48; the data entry
    // takes 16 more, so the type name starts at 0x58.
    const std::uint32_t names = 0x18, languages = 0x30, entry = 0x48, type_name = 0x58;
    // Offset 12 of a directory counts the entries with names and offset 14 those with numbers. The
    // type is a name; id and language are numbers and use + 14 below.
    Put16(rsrc, 12, spec.root_entries);
    // The high bit marks a string here, and a subdirectory in the word after it. The language
    // entry leaves it clear, because it leads to the data entry.
    Put32(rsrc, 16, 0x80000000u | type_name);
    Put32(rsrc, 20, 0x80000000u | names);
    Put16(rsrc, names + 14, 1);
    Put32(rsrc, names + 16, spec.id);
    Put32(rsrc, names + 20, 0x80000000u | languages);
    Put16(rsrc, languages + 14, 1);
    Put32(rsrc, languages + 16, spec.language);
    Put32(rsrc, languages + 20, entry);
    Put16(rsrc, type_name, static_cast<std::uint32_t>(spec.type.size()));
    for (std::size_t i = 0; i < spec.type.size(); ++i) {
        Put16(rsrc, type_name + 2 + 2 * i, spec.type[i]);
    }
    // Rounded up to four: a four-letter type gives 0x78, already a multiple, while a five-letter
    // one gives 0x7A, which becomes 0x7C.
    const std::uint32_t data_at = static_cast<std::uint32_t>((rsrc.size() + 3) / 4 * 4);
    rsrc.resize(data_at);
    rsrc.insert(rsrc.end(), spec.data.begin(), spec.data.end());
    // The data entry holds an address in the loaded image, so kRva is added; the offsets in the
    // directories count from the start of the section.
    Put32(rsrc, entry, kRva + data_at);
    Put32(rsrc, entry + 4, static_cast<std::uint32_t>(spec.data.size()) + spec.extra_data_size);

    Bytes pe(kRaw, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    // The word at 0x3c tells a reader where the PE signature is. The two zero bytes that end the
    // signature come from the zero-filled buffer.
    Put32(pe, 0x3c, kPe);
    pe[kPe] = 'P';
    pe[kPe + 1] = 'E';
    Put16(pe, kPe + 4, 0x14c);  // i386
    Put16(pe, kPe + 6, 1);      // one section
    Put16(pe, kPe + 20, 224);   // size of the optional header
    Put16(pe, kPe + 22, 0x2102);
    Put16(pe, kOptional, 0x10b);
    // Sixteen data directories of 8 bytes follow at 96, which completes the 224 bytes. The
    // resource table is number 2, counted from 0, so it sits at 96 + 16; left at zero, it says
    // that there is none although the section is present.
    Put32(pe, kOptional + 92, 16);
    if (spec.resource_table) {
        Put32(pe, kOptional + 96 + 16, kRva);
        Put32(pe, kOptional + 96 + 20, static_cast<std::uint32_t>(rsrc.size()));
    }
    const char name[8] = {'.', 'r', 's', 'r', 'c'};
    std::copy(name, name + 8, pe.begin() + kSections);
    // Address 0x1000 in the image lies at 0x200 in the file, so a reader finds the data at its
    // address - 0x1000 + 0x200.
    Put32(pe, kSections + 8, static_cast<std::uint32_t>(rsrc.size()));
    Put32(pe, kSections + 12, kRva);
    Put32(pe, kSections + 16, static_cast<std::uint32_t>(rsrc.size()));
    Put32(pe, kSections + 20, kRaw);
    pe.insert(pe.end(), rsrc.begin(), rsrc.end());
    return pe;
}

std::string WriteFile(const std::string& name, const Bytes& bytes)
{
    // In the build's own folder: builds that test at the same time do not meet.
    const std::string path = std::string(FX_BIN_DIR) + "/pipl_test_" + name;
    // trunc drops what an earlier case wrote under this name, and the stream is closed on return,
    // before the caller opens the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(PeResource, FindsTheResourceByNamedTypeIdAndLanguage)
{
    const PeSpec spec;
    const std::string path = WriteFile("good.aex", MakePe(spec));
    const Bytes found = ReadPeResource(path, "PIPL", 16000, 0x0409);
    EXPECT_EQ(found, spec.data);
    EXPECT_EQ(DecodePipl(found).name, "Evenwall");
}

TEST(PeResource, ReportsWhatIsMissingOrBroken)
{
    const Bytes good = MakePe({});
    auto spec = [](auto change) {
        PeSpec s;
        change(s);
        return MakePe(s);
    };
    // The cut at 0x210 leaves 16 bytes of the section that starts at 0x200. The 64 extra bytes run
    // past the file because the data is the last thing in it, and 5000 entries of 8 bytes would
    // need 40000 bytes of directory.
    const struct {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "is not a PE file"},
        {"DOS header only", Bytes(good.begin(), good.begin() + 0x40), "is not a PE file"},
        {"cut inside the section table", Bytes(good.begin(), good.begin() + 0x130), "section table"},
        {"cut inside the resources", Bytes(good.begin(), good.begin() + 0x210), "outside"},
        {"no resource table", spec([](PeSpec& s) { s.resource_table = false; }), "has no resource section"},
        {"other type", spec([](PeSpec& s) { s.type = u"PIPX"; }), "no resources of type PIPL"},
        {"other id", spec([](PeSpec& s) { s.id = 16001; }), "no PIPL with id 16000"},
        {"other language", spec([](PeSpec& s) { s.language = 0x0407; }), "exists in language 0x0407"},
        {"data past the end", spec([](PeSpec& s) { s.extra_data_size = 64; }), "lies outside the file"},
        {"root claims 5000 entries", spec([](PeSpec& s) { s.root_entries = 5000; }), "malformed resource section"},
    };
    for (const auto& c : cases) {
        const std::string path = WriteFile("bad.aex", c.bytes);
        try {
            ReadPeResource(path, "PIPL", 16000, 0x0409);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ResourceError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
        }
    }
}

TEST(PeResource, NativePluginIsNoPeFile)
{
    try {
        ReadPeResource(PluginPath("Corvane"), "PIPL", 16000, 0x0409);
        ADD_FAILURE() << "no error";
    } catch (const ResourceError& e) {
        EXPECT_THAT(e.what(), HasSubstr("is not a PE file"));
    }
    // A file that cannot be opened must give the same exception type as one that is malformed.
    EXPECT_THROW(ReadPeResource(std::string(FX_BIN_DIR) + "/no_such_file.aex", "PIPL", 16000, 0x0409),
                 ResourceError);
}

#ifdef FX_WIN32_PLUGIN_DIR
TEST(PeResource, WindowsPluginsCarryTheExpectedPipl)
{
    for (const PiplNames& names : kPiplNames) {
        const std::string path = std::string(FX_WIN32_PLUGIN_DIR) + "/" + names.effect + ".aex";
        EXPECT_EQ(ReadPeResource(path, "PIPL", 16000, 0x0409), ExpectedPipl(names)) << path;
        // A request for another language must fail and not fall back to the one that is there.
        EXPECT_THROW(ReadPeResource(path, "PIPL", 16000, 0x0407), ResourceError) << path;
    }
}
#endif

#ifdef FX_WIN64_PLUGIN_DIR
TEST(PeResource, SixtyFourBitWindowsPluginsCarryTheExpectedPipl)
{
    for (const PiplNames& names : kPiplNames) {
        const std::string path = std::string(FX_WIN64_PLUGIN_DIR) + "/" + names.effect + ".aex";
        EXPECT_EQ(ReadPeResource(path, "PIPL", 16000, 0x0409), ExpectedPipl(names, PiplTarget::X64)) << path;
    }
}
#endif

}  // namespace
}  // namespace fx::test
