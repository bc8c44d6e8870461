// PNG files written byte by byte, chunks with right (or wrong) checksums and
// image data in stored deflate blocks: valid files of any shape, and files
// whose chunks are sound but whose contents are not.
#ifndef TESTS_SUPPORT_FORGED_PNG_H
#define TESTS_SUPPORT_FORGED_PNG_H

#include <cstdint>
#include <string>
#include <vector>

namespace fx::test::png {

inline std::string Be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::uint32_t Crc(const std::string& bytes)
{
    std::uint32_t crc = 0xffffffffu;
    for (const unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

inline std::string Chunk(const std::string& type, const std::string& data)
{
    return Be32(static_cast<std::uint32_t>(data.size())) + type + data + Be32(Crc(type + data));
}

inline const std::string kSignature = "\x89PNG\r\n\x1a\n";

struct Header {
    std::uint32_t width = 9;
    std::uint32_t height = 7;
    int depth = 8;
    int colour = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    int compression = 0;
    int filter = 0;
    int interlace = 0;
};

inline std::string Ihdr(const Header& h)
{
    return Chunk("IHDR", Be32(h.width) + Be32(h.height) +
                             std::string{static_cast<char>(h.depth), static_cast<char>(h.colour),
                                         static_cast<char>(h.compression), static_cast<char>(h.filter),
                                         static_cast<char>(h.interlace)});
}

// A zlib stream of stored blocks holding `data`; without its last block's
// end (`complete` false) or with a wrong checksum (`good_adler` false).
inline std::string Zlib(const std::string& data, bool good_adler = true, bool complete = true)
{
    std::string out = {0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
        const bool last = at + n == data.size() && complete;
        out += static_cast<char>(last ? 1 : 0);
        out += {static_cast<char>(n & 255), static_cast<char>(n >> 8), static_cast<char>(~n & 255),
                static_cast<char>((~n >> 8) & 255)};
        out += data.substr(at, n);
        at += n;
    } while (at < data.size());
    if (!complete) {
        return out;
    }
    std::uint32_t a = 1, b = 0;
    for (const unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return out + Be32(((b << 16) | a) ^ (good_adler ? 0u : 1u));
}

// The filtered rows (filter type 0) of an image of `bytes_per_pixel`-byte
// pixels whose value at (x, y) is `value(x, y, byte)`, pass by pass where interlaced.
template <typename Value>
std::string Rows(const Header& h, int bytes_per_pixel, Value value)
{
    static const int kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::string rows;
    const int passes = h.interlace != 0 ? 7 : 1;
    for (int p = 0; p < passes; ++p) {
        const int x0 = h.interlace ? kAdam7[p][0] : 0, y0 = h.interlace ? kAdam7[p][1] : 0;
        const int dx = h.interlace ? kAdam7[p][2] : 1, dy = h.interlace ? kAdam7[p][3] : 1;
        for (int y = y0; y < static_cast<int>(h.height); y += dy) {
            if (x0 >= static_cast<int>(h.width)) {
                break;
            }
            rows += '\0';
            for (int x = x0; x < static_cast<int>(h.width); x += dx) {
                for (int k = 0; k < bytes_per_pixel; ++k) {
                    rows += static_cast<char>(value(x, y, k));
                }
            }
        }
    }
    return rows;
}

inline std::string File(const Header& h, const std::vector<std::string>& chunks)
{
    std::string file = kSignature + Ihdr(h);
    for (const auto& c : chunks) {
        file += c;
    }
    return file + Chunk("IEND", "");
}

}  // namespace fx::test::png

#endif
