/*
 * Extracts one resource from a PE file and, as a separate step, decodes a property list from plain
 * bytes. ReadPeResource loads the whole file, follows its headers to the section table, descends
 * the type, id and language levels of the resource tree, and maps the address found there back to
 * a file offset. DecodePipl needs no file, so it accepts bytes obtained in another way. Both take
 * their numbers through Bytes, whose range checks turn truncated input into a ResourceError.
 */
#include "host/pe_resource.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

namespace fx {

namespace {

// Pads with zeros to at least the given number of digits, so 0x409 with 4 digits prints as 0x0409.
// Eight digits, the prefix and the terminator take 11 of the 16 characters.
std::string Hex(std::uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// Little-endian reads that throw instead of reading past the end of the bytes.
class Bytes {
public:
    Bytes(const std::vector<std::uint8_t>& bytes, std::string what) : bytes_(bytes), what_(std::move(what)) {}

    std::size_t size() const { return bytes_.size(); }

    bool Has(std::size_t offset, std::size_t count) const
    {
        // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that
        // could overflow. With 100 bytes, offset 96 and count 8 fail because only 4 remain; offset
        // 100 with count 0 passes.
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }

    void Need(std::size_t offset, std::size_t count, const std::string& part) const
    {
        if (!Has(offset, count)) {
            throw ResourceError(what_ + ": " + part + " at offset " + std::to_string(offset) +
                                " needs " + std::to_string(count) + " bytes, but only " +
                                std::to_string(offset <= bytes_.size() ? bytes_.size() - offset : 0) +
                                " remain");
        }
    }

    std::uint16_t U16(std::size_t offset, const std::string& part) const
    {
        Need(offset, 2, part);
        return static_cast<std::uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    }

    std::uint32_t U32(std::size_t offset, const std::string& part) const
    {
        Need(offset, 4, part);
        // Each byte is widened before its shift: a plain uint8_t would be promoted to signed int,
        // and a top byte of 0x80 or more shifted by 24 would reach the sign bit.
        return static_cast<std::uint32_t>(bytes_[offset]) |
               static_cast<std::uint32_t>(bytes_[offset + 1]) << 8 |
               static_cast<std::uint32_t>(bytes_[offset + 2]) << 16 |
               static_cast<std::uint32_t>(bytes_[offset + 3]) << 24;
    }

    // Makes no range check. Callers first establish the range with Need or FileOffset.
    const std::uint8_t* At(std::size_t offset) const { return bytes_.data() + offset; }

private:
    // Held by reference, so the vector must outlive this object and must not be resized while
    // pointers from At are in use.
    const std::vector<std::uint8_t>& bytes_;
    std::string what_;
};

// The three section header fields needed to turn a virtual address into a file offset. The size is
// the raw one, since only that many bytes of the section are stored in the file.
struct Section {
    std::uint32_t virtual_address;
    std::uint32_t raw_size;
    std::uint32_t raw_offset;
};

// The file offset of `count` bytes at a relative virtual address, when they lie
// in the file-backed part of one section and inside the file.
std::optional<std::size_t> FileOffset(const std::vector<Section>& sections, const Bytes& file,
                                      std::uint32_t rva, std::uint32_t count)
{
    for (const Section& s : sections) {
        if (rva < s.virtual_address) {
            continue;
        }
        const std::uint32_t into = rva - s.virtual_address;
        // The first test guards the subtraction in the second. For a section at 0x3000 with raw
        // size 0x200 and raw offset 0x1000, address 0x3040 with 16 bytes gives into 0x40 and file
        // offset 0x1040.
        if (into >= s.raw_size || count > s.raw_size - into) {
            continue;
        }
        const std::size_t offset = static_cast<std::size_t>(s.raw_offset) + into;
        if (file.Has(offset, count)) {
            return offset;
        }
    }
    return std::nullopt;
}

// Changes ASCII letters only, so the comparison of type names does not depend on the locale.
std::string Upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// The resource directory tree: every offset is relative to the start of the
// directory and must stay inside the resource section.
class ResourceTree {
public:
    ResourceTree(const Bytes& file, std::size_t base, std::size_t size)
        : file_(file), base_(base), size_(size)
    {
    }

    struct Entry {
        bool named;
        std::uint32_t id;     // when not named
        std::string name;     // when named; non-ASCII characters become '?'
        bool subdirectory;
        std::uint32_t offset;  // of the subdirectory or the data entry
    };

    // Reads one level of the tree: a 16-byte header with the counts of named and numbered entries
    // at 12 and 14, then 8 bytes per entry. It does not descend; the caller passes an entry's
    // offset back in to read the next level.
    std::vector<Entry> Directory(std::uint32_t offset, const char* level) const
    {
        const std::string part = std::string("resource ") + level + " directory";
        Need(offset, 16, part);
        const std::uint16_t named = file_.U16(base_ + offset + 12, part);
        const std::uint16_t ids = file_.U16(base_ + offset + 14, part);
        const std::uint32_t count = std::uint32_t{named} + ids;
        // Checks the whole entry array before the loop, so a false count fails before any entry is
        // stored. Two 16-bit counts add up to at most 131070, so the product fits in 32 bits.
        Need(offset + 16, count * 8, part + " entries");
        std::vector<Entry> entries;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = base_ + offset + 16 + i * 8;
            const std::uint32_t name_or_id = file_.U32(at, part);
            const std::uint32_t target = file_.U32(at + 4, part);
            Entry e{};
            // The top bit of each word is a flag and the other 31 bits are the value. A first word
            // of 0x80000100 means a name stored at 0x100; a second word of 0x80000018 means a
            // subdirectory at 0x18, while 0x00000048 means a data entry at 0x48.
            e.named = (name_or_id & 0x80000000u) != 0;
            e.subdirectory = (target & 0x80000000u) != 0;
            e.offset = target & 0x7fffffffu;
            if (e.named) {
                e.name = Name(name_or_id & 0x7fffffffu);
            } else {
                e.id = name_or_id & 0xffffu;
            }
            entries.push_back(std::move(e));
        }
        return entries;
    }

    // The data entry: the data's address (relative virtual) and size.
    std::pair<std::uint32_t, std::uint32_t> Data(std::uint32_t offset) const
    {
        Need(offset, 16, "resource data entry");
        return {file_.U32(base_ + offset, "resource data entry"),
                file_.U32(base_ + offset + 4, "resource data entry")};
    }

private:
    std::string Name(std::uint32_t offset) const
    {
        Need(offset, 2, "resource name");
        const std::uint16_t length = file_.U16(base_ + offset, "resource name");
        // The length counts 16-bit units, not bytes: a name of 4 units takes 2 + 8 bytes.
        Need(offset + 2, std::uint32_t{length} * 2, "resource name");
        std::string name;
        for (std::uint32_t i = 0; i < length; ++i) {
            const std::uint16_t c = file_.U16(base_ + offset + 2 + i * 2, "resource name");
            name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
        return name;
    }

    // Applies the tighter limit of the resource section; the reads in Bytes would allow anything
    // inside the file. The 64-bit parameters leave room for the sums callers pass.
    void Need(std::uint64_t offset, std::uint64_t count, const std::string& part) const
    {
        if (offset > size_ || count > size_ - offset) {
            throw ResourceError("malformed resource section: " + part + " at offset " +
                                std::to_string(offset) + " lies outside the section (" +
                                std::to_string(size_) + " bytes)");
        }
    }

    const Bytes& file_;
    std::size_t base_;
    std::size_t size_;
};

std::vector<std::uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ResourceError("cannot open " + path);
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw ResourceError("cannot read " + path);
    }
    return bytes;
}

std::string ResourceLabel(const std::string& type, std::uint16_t id, std::uint16_t language)
{
    return "resource " + type + " " + std::to_string(id) + " (language " + Hex(language, 4) + ")";
}

// Reads four bytes unchecked, so the caller must have confirmed the length. Stored bytes 'd', 'n',
// 'i', 'k' come back as "kind".
std::string FourCC(const std::uint8_t* stored)
{
    // Stored as the little-endian number whose big-endian bytes spell the code.
    return std::string{static_cast<char>(stored[3]), static_cast<char>(stored[2]),
                       static_cast<char>(stored[1]), static_cast<char>(stored[0])};
}

// The first byte is the length and the text follows, so a length of 4 needs at least 5 bytes.
// Bytes after the text are ignored, and a length of 0 gives an empty string.
std::string CountedString(const PiplProperty& p)
{
    if (p.data.empty() || p.data[0] + 1u > p.data.size()) {
        throw ResourceError("malformed property list: '" + p.key + "' does not hold a counted string");
    }
    return std::string(p.data.begin() + 1, p.data.begin() + 1 + p.data[0]);
}

// Takes the text before the first zero byte and ignores what follows, such as padding. Data that
// starts with a zero gives an empty name, which looks the same as a missing property in PiplInfo.
std::string EntryPointName(const PiplProperty& p)
{
    const auto end = std::find(p.data.begin(), p.data.end(), 0);
    if (end == p.data.end()) {
        throw ResourceError("malformed property list: '" + p.key + "' holds no zero-terminated name");
    }
    return std::string(p.data.begin(), end);
}

std::uint32_t Number(const PiplProperty& p, std::size_t width)
{
    if (p.data.size() < width) {
        throw ResourceError("malformed property list: '" + p.key + "' holds " +
                            std::to_string(p.data.size()) + " bytes, needs " + std::to_string(width));
    }
    std::uint32_t value = 0;
    // Runs from the highest byte down because the number is little-endian: 0D 00 02 00 becomes
    // 0x0002000D. The decrement inside the test lets the unsigned index stop after 0.
    for (std::size_t i = width; i-- > 0;) {
        value = value << 8 | p.data[i];
    }
    return value;
}

}  // namespace

std::vector<std::uint8_t> ReadPeResource(const std::string& path, const std::string& type,
                                         std::uint16_t id, std::uint16_t language)
{
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    const Bytes file(bytes, path);

    // Requiring 64 bytes also covers the four-byte read at 0x3c below, and the test comes first so
    // that a short or empty file is not indexed.
    if (!file.Has(0, 64) || bytes[0] != 'M' || bytes[1] != 'Z') {
        throw ResourceError(path + " is not a PE file (no MZ header)");
    }
    const std::uint32_t pe = file.U32(0x3c, "PE header offset");
    // 24 bytes are the 4-byte signature and the 20-byte COFF header after it, so both COFF reads
    // below are in range.
    if (!file.Has(pe, 24) || bytes[pe] != 'P' || bytes[pe + 1] != 'E' || bytes[pe + 2] != 0 ||
        bytes[pe + 3] != 0) {
        throw ResourceError(path + " is not a PE file (no PE signature at offset " +
                            std::to_string(pe) + ")");
    }
    const std::size_t coff = std::size_t{pe} + 4;
    const std::uint16_t section_count = file.U16(coff + 2, "COFF header");
    const std::uint16_t optional_size = file.U16(coff + 16, "COFF header");
    const std::size_t optional = coff + 20;
    const std::uint16_t magic = file.U16(optional, "optional header");
    std::size_t directories = 0;
    std::size_t count_at = 0;
    // 0x10b marks the 32-bit layout and 0x20b the 64-bit one, whose wider fields push the
    // directory count and the directory table 16 bytes further on.
    if (magic == 0x10b) {
        count_at = 92;
        directories = 96;
    } else if (magic == 0x20b) {
        count_at = 108;
        directories = 112;
    } else {
        throw ResourceError(path + " is not a PE file (optional header magic " + Hex(magic, 4) + ")");
    }

    std::uint32_t resource_rva = 0;
    std::uint32_t resource_size = 0;
    // The header's declared size must cover the count, and then three 8-byte directory entries,
    // before they are read. Otherwise the address and size stay 0, which is reported below as
    // having no resource section.
    if (optional_size >= count_at + 4) {
        const std::uint32_t count = file.U32(optional + count_at, "optional header");
        // The resource table is data directory 2.
        if (count > 2 && optional_size >= directories + 3 * 8) {
            resource_rva = file.U32(optional + directories + 16, "data directories");
            resource_size = file.U32(optional + directories + 20, "data directories");
        }
    }

    // The section table starts where the declared optional header ends, so its position depends on
    // the file: with that header at 0x98 and a size of 0xE0, it is at 0x178.
    const std::size_t table = optional + optional_size;
    file.Need(table, std::size_t{section_count} * 40, "section table");
    std::vector<Section> sections;
    for (std::size_t i = 0; i < section_count; ++i) {
        const std::size_t at = table + i * 40;
        // Order matters: the values fill Section's members in turn, with the virtual address at
        // 12, the raw size at 16 and the raw offset at 20 of each 40-byte header.
        sections.push_back({file.U32(at + 12, "section table"), file.U32(at + 16, "section table"),
                            file.U32(at + 20, "section table")});
    }

    if (resource_rva == 0 || resource_size == 0) {
        throw ResourceError(path + " has no resource section");
    }
    // The directory tree may use the whole file-backed part of its section.
    std::optional<std::size_t> base;
    std::size_t tree_size = 0;
    for (const Section& s : sections) {
        if (resource_rva >= s.virtual_address && resource_rva - s.virtual_address < s.raw_size) {
            const std::size_t into = resource_rva - s.virtual_address;
            const std::size_t start = std::size_t{s.raw_offset} + into;
            if (start < bytes.size()) {
                base = start;
                // Clips the tree to the end of the file, so an offset that passes ResourceTree's
                // check is inside the file as well, even if the section claims more bytes than are
                // left.
                tree_size = std::min<std::size_t>(s.raw_size - into, bytes.size() - start);
            }
            break;
        }
    }
    if (!base) {
        throw ResourceError(path + ": the resource directory at address " + Hex(resource_rva, 8) +
                            " lies outside the file's sections");
    }

    const ResourceTree tree(file, *base, tree_size);
    const std::string label = ResourceLabel(type, id, language);
    const std::string wanted_type = Upper(type);

    // Each level narrows the search and leaves an offset for the next one. The loops do not stop
    // at a match, so among duplicate entries the last one wins.
    std::optional<std::uint32_t> names;
    for (const auto& e : tree.Directory(0, "type")) {
        // Only types stored by name can match, in either letter case; a type stored as a number is
        // passed over.
        if (e.named && e.subdirectory && Upper(e.name) == wanted_type) {
            names = e.offset;
        }
    }
    if (!names) {
        throw ResourceError(path + " has no " + label + ": no resources of type " + type);
    }
    std::optional<std::uint32_t> languages;
    for (const auto& e : tree.Directory(*names, "name")) {
        if (!e.named && e.id == id && e.subdirectory) {
            languages = e.offset;
        }
    }
    if (!languages) {
        throw ResourceError(path + " has no " + label + ": no " + type + " with id " + std::to_string(id));
    }
    std::optional<std::uint32_t> data_entry;
    std::string found;
    for (const auto& e : tree.Directory(*languages, "language")) {
        if (!e.named && !e.subdirectory) {
            if (e.id == language) {
                data_entry = e.offset;
            }
            // Collects the languages present, for example "0x0409, 0x0411", for the message thrown
            // when the wanted one is absent.
            found += (found.empty() ? "" : ", ") + Hex(e.id, 4);
        }
    }
    if (!data_entry) {
        throw ResourceError(path + " has no " + label + ": " + type + " " + std::to_string(id) +
                            " exists in language " + (found.empty() ? "none" : found));
    }

    const auto [data_rva, data_size] = tree.Data(*data_entry);
    // Searches all sections, since the data need not lie in the section that holds the tree.
    const std::optional<std::size_t> data = FileOffset(sections, file, data_rva, data_size);
    if (!data) {
        throw ResourceError(path + ": the data of " + label + " (" + std::to_string(data_size) +
                            " bytes at address " + Hex(data_rva, 8) + ") lies outside the file");
    }
    return std::vector<std::uint8_t>(file.At(*data), file.At(*data) + data_size);
}

// Works in two passes: the first splits the list into properties and checks that it fills the
// input exactly, the second interprets the known keys. A structural error is therefore reported
// before an error in a value.
PiplInfo DecodePipl(const std::vector<std::uint8_t>& bytes)
{
    const Bytes list(bytes, "malformed property list");
    // The header is 10 bytes, of which the first word and the 32-bit count at offset 6 are read.
    list.Need(0, 10, "header");
    if (list.U16(0, "header") != 1) {
        throw ResourceError("malformed property list: the first word is " +
                            std::to_string(list.U16(0, "header")) + ", not 1");
    }
    const std::uint32_t count = list.U32(6, "header");

    PiplInfo info;
    std::size_t at = 10;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string part = "property " + std::to_string(i + 1);
        // Each property opens with 16 bytes: vendor at 0, key at 4 and data length at 12. As each
        // pass needs that many, a huge count runs out of input instead of looping on.
        list.Need(at, 16, part);
        PiplProperty p;
        p.vendor = FourCC(list.At(at));
        p.key = FourCC(list.At(at + 4));
        const std::uint32_t n = list.U32(at + 12, part);
        // Rounds the data up to a multiple of four: 5 bytes need 3 of fill, and the outer
        // remainder turns 4 into 0 for a length of 8.
        const std::size_t fill = (4 - n % 4) % 4;
        // Including the fill keeps the position from passing the end of the list, which the
        // subtraction in the trailing-bytes message relies on.
        list.Need(at + 16, std::size_t{n} + fill, part + " ('" + p.key + "')");
        p.data.assign(list.At(at + 16), list.At(at + 16) + n);
        info.properties.push_back(std::move(p));
        at += 16 + std::size_t{n} + fill;
    }
    if (at != bytes.size()) {
        throw ResourceError("malformed property list: " + std::to_string(bytes.size() - at) +
                            " bytes follow the last of its " + std::to_string(count) + " properties");
    }

    // Keys are matched without regard to vendor. Unknown ones remain available in properties, and
    // a repeated key overwrites the earlier value.
    for (const PiplProperty& p : info.properties) {
        if (p.key == "kind") {
            if (p.data.size() < 4) {
                // Called for the exception it throws on short data; without it FourCC would read
                // past the end.
                Number(p, 4);
            }
            info.kind = FourCC(p.data.data());
        } else if (p.key == "name") {
            info.name = CountedString(p);
        } else if (p.key == "catg") {
            info.category = CountedString(p);
        } else if (p.key == "wx86") {
            info.entry_point = EntryPointName(p);
        } else if (p.key == "8664") {
            info.entry_point_x64 = EntryPointName(p);
        } else if (p.key == "ePVR") {
            // The low half is the major number and the high half the minor: 0x0001000D gives 13
            // and 1.
            info.layout_major = static_cast<std::uint16_t>(Number(p, 4) & 0xffff);
            info.layout_minor = static_cast<std::uint16_t>(Number(p, 4) >> 16);
        } else if (p.key == "eSVR") {
            info.interface_major = static_cast<std::uint16_t>(Number(p, 4) & 0xffff);
            info.interface_minor = static_cast<std::uint16_t>(Number(p, 4) >> 16);
        } else if (p.key == "eVER") {
            info.version = Number(p, 4);
        } else if (p.key == "eINF") {
            // Accepts a two-byte form as well: 2 or 3 bytes are read as a 16-bit number, and fewer
            // than 2 throw.
            info.info_flags = Number(p, p.data.size() >= 4 ? 4 : 2);
        } else if (p.key == "eGLO") {
            info.global_out_flags = Number(p, 4);
        } else if (p.key == "eGL2") {
            // Lets a caller tell a property holding 0 from one that is absent.
            info.has_global_out_flags_2 = true;
            info.global_out_flags_2 = Number(p, 4);
        } else if (p.key == "eMNA") {
            info.match_name = CountedString(p);
        } else if (p.key == "aeFL") {
            info.reserved_flags = Number(p, 4);
        }
    }
    return info;
}

}  // namespace fx
