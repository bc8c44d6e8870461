/*
 * Goes through the bytes of a PNG file and throws ImageError with a precise reason when its
 * structure or image data is damaged or cut short. CheckPng first walks the chunks, checking each
 * against those before it and noting where the image data lies. It then compares the amount of
 * that data with the size in the header, and last inflates it piece by piece. RowWalk, set up from
 * the header, follows the inflated bytes to count rows and check their filter types. The pixels
 * are not kept: the result is a normal return or an exception.
 */
#include "images/png_check.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "images/image_io.h"

namespace fx {

namespace {

// The IHDR fields that the later checks need. bits_per_pixel is derived, and is set only once
// colour type and depth have been found valid.
struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned depth = 0;
    unsigned colour = 0;
    unsigned interlace = 0;
    unsigned bits_per_pixel = 0;
};

// The rows of the filtered image, pass by pass (one pass, or Adam7's seven),
// each a filter-type byte and the row's bytes.
class RowWalk {
public:
    explicit RowWalk(const Header& h) : h_(h)
    {
        static const unsigned kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        const int passes = h.interlace != 0 ? 7 : 1;
        for (int p = 0; p < passes; ++p) {
            const unsigned x0 = h.interlace != 0 ? kAdam7[p][0] : 0, y0 = h.interlace != 0 ? kAdam7[p][1] : 0;
            const unsigned dx = h.interlace != 0 ? kAdam7[p][2] : 1, dy = h.interlace != 0 ? kAdam7[p][3] : 1;
            // Counts the columns x0, x0 + dx, ... below the width, rounding up; a start beyond the
            // width gives 0, not an unsigned wrap. For 8x8 interlaced, the passes have 1, 1, 1, 2,
            // 2, 4 and 4 rows, 15 in all.
            const std::uint64_t w = h.width > x0 ? (h.width - x0 + dx - 1) / dx : 0;
            const std::uint64_t rows = h.height > y0 ? (h.height - y0 + dy - 1) / dy : 0;
            // A pass without pixels has no bytes in the stream, not even filter types, so it is
            // left out: a 1x1 interlaced image has the first pass alone.
            if (w != 0 && rows != 0) {
                // Rows are padded to whole bytes: 10 pixels of 1 bit take 2 bytes, and 3 with the
                // filter type.
                passes_.push_back({rows, 1 + (w * h.bits_per_pixel + 7) / 8});
                total_rows_ += rows;
            }
        }
        StartPass();
    }

    bool done() const { return pass_ == passes_.size(); }
    std::uint64_t rows_done() const { return rows_done_; }
    std::uint64_t total_rows() const { return total_rows_; }

    // Takes the next bytes of the image data; returns false at a filter type
    // that does not exist, with `row_filter` set to it.
    bool Take(const unsigned char* data, std::size_t size, unsigned* row_filter)
    {
        // The position is kept between calls, so a row may be split over buffers at any byte.
        // Bytes after the last row are ignored, and done() also keeps the index into passes_ in
        // range.
        while (size > 0 && !done()) {
            // A full count left means that no byte of this row has been taken, so the next byte is
            // its filter type; PNG defines 0 to 4.
            if (left_in_row_ == passes_[pass_].row_bytes) {
                if (*data > 4) {
                    *row_filter = *data;
                    // The row is not counted yet, so rows_done() + 1 is the number of the faulty
                    // row.
                    return false;
                }
            }
            const std::uint64_t step = std::min<std::uint64_t>(size, left_in_row_);
            data += step;
            size -= static_cast<std::size_t>(step);
            left_in_row_ -= step;
            if (left_in_row_ == 0) {
                ++rows_done_;
                if (--left_rows_ == 0) {
                    ++pass_;
                    StartPass();
                } else {
                    left_in_row_ = passes_[pass_].row_bytes;
                }
            }
        }
        return true;
    }

private:
    struct Pass {
        std::uint64_t rows;
        std::uint64_t row_bytes;
    };

    void StartPass()
    {
        // After the last pass there is nothing to load, and passes_[pass_] would be out of range.
        if (!done()) {
            left_rows_ = passes_[pass_].rows;
            left_in_row_ = passes_[pass_].row_bytes;
        }
    }

    Header h_;
    std::vector<Pass> passes_;
    std::size_t pass_ = 0;
    std::uint64_t left_rows_ = 0;
    std::uint64_t left_in_row_ = 0;
    std::uint64_t rows_done_ = 0;
    std::uint64_t total_rows_ = 0;
};

// The bit depths PNG allows for each colour type (0 grey, 2 RGB, 3 palette,
// 4 grey and alpha, 6 RGBA), as a mask of depths; and the channels of each.
unsigned AllowedDepths(unsigned colour)
{
    switch (colour) {
    case 0: return 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8 | 1u << 16;
    case 3: return 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8;
    case 2:
    case 4:
    case 6: return 1u << 8 | 1u << 16;
    // No depth at all marks an unknown colour type; CheckPng tests for this before it looks at the
    // depth.
    default: return 0;
    }
}

unsigned Channels(unsigned colour)
{
    // A palette pixel is a single index, so type 3 has one channel; types 1 and 5 do not exist.
    static const unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    return colour < 7 ? kChannels[colour] : 0;
}

}  // namespace

// The caller must pass at least the 8 bytes of the PNG signature, which are skipped here without a
// look. The bytes are borrowed and must stay valid during the call.
void CheckPng(const std::string& path, const unsigned char* bytes, std::size_t size)
{
    const auto be32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
               static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    const auto fail = [&](const std::string& why) { throw ImageError("cannot read " + path + ": " + why); };
    const auto damaged = [&](const std::string& why) { fail("the PNG file is damaged (" + why + ")"); };

    Header h;
    std::size_t at = 8;
    std::uint64_t data = 0;  // compressed image bytes
    std::vector<std::pair<std::size_t, std::uint32_t>> image_data;  // the first run of IDAT chunks
    bool palette = false;
    bool idat_run_over = false;
    for (bool first = true;; first = false) {
        // A chunk has 12 bytes besides its body: length, type and checksum, 4 each. Since at never
        // passes size, the unsigned subtraction cannot wrap.
        if (size - at < 12) {
            fail(at == size ? "the PNG file is cut short (it has no IEND chunk)"
                            : "the PNG file is cut short inside a chunk header");
        }
        const std::uint32_t length = be32(at);
        const std::string type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        if (length > 0x7fffffffu) {
            damaged("a chunk length of " + std::to_string(length));
        }
        // Compared by subtraction, as the 12 bytes are known to be there; adding length to at
        // could overflow where size_t is narrow.
        if (size - at - 12 < length) {
            fail("the PNG file is cut short inside its " + type + " chunk");
        }
        for (const char c : type) {
            const char lower = static_cast<char>(c | 0x20);
            if (lower < 'a' || lower > 'z') {
                damaged("a chunk type that is not four letters");
            }
        }
        // PNG marks a chunk that readers must understand with a capital first letter. Others, such
        // as tEXt, are passed over without a check of their checksum.
        const bool critical = std::isupper(static_cast<unsigned char>(type[0])) != 0;
        if (critical &&
            ::crc32(::crc32(0, nullptr, 0), &bytes[at + 4], length + 4) != be32(at + 8 + length)) {
            damaged("its " + type + " chunk fails its checksum");
        }
        const std::size_t body = at + 8;
        if (first) {
            if (type != "IHDR") {
                damaged("it does not start with its IHDR chunk");
            }
            if (length != 13) {
                damaged("its IHDR chunk holds " + std::to_string(length) + " bytes, not 13");
            }
            h.width = be32(body);
            h.height = be32(body + 4);
            h.depth = bytes[body + 8];
            h.colour = bytes[body + 9];
            h.interlace = bytes[body + 12];
            // Both sides must fit an int before the casts below.
            if (h.width == 0 || h.height == 0 || h.width > INT_MAX || h.height > INT_MAX) {
                damaged("its header gives a size of " + std::to_string(h.width) + "x" + std::to_string(h.height));
            }
            try {
                CheckFrameSize(static_cast<int>(h.width), static_cast<int>(h.height));
            } catch (const ImageError& e) {
                throw ImageError(path + ": " + e.what());
            }
            if (AllowedDepths(h.colour) == 0) {
                damaged("its header gives colour type " + std::to_string(h.colour));
            }
            // Depths above 16 are refused first, so that the shift stays within the mask's width.
            // A depth of 16 is valid for grey but not for a palette image.
            if (h.depth > 16 || (AllowedDepths(h.colour) & (1u << h.depth)) == 0) {
                damaged("its header gives bit depth " + std::to_string(h.depth) + " for colour type " +
                        std::to_string(h.colour));
            }
            if (bytes[body + 10] != 0) {
                damaged("its header names compression method " + std::to_string(bytes[body + 10]));
            }
            if (bytes[body + 11] != 0) {
                damaged("its header names filter method " + std::to_string(bytes[body + 11]));
            }
            if (h.interlace > 1) {
                damaged("its header names interlace method " + std::to_string(h.interlace));
            }
            h.bits_per_pixel = Channels(h.colour) * h.depth;
        } else if (type == "IHDR") {
            damaged("a second IHDR chunk");
        } else if (type == "PLTE") {
            // Ignored after the image data; and in an image without a palette, but for a second one.
            if (image_data.empty()) {
                if (palette) {
                    damaged("a second PLTE chunk");
                }
                palette = true;
                // A palette entry is 3 bytes, red, green and blue, and an 8-bit index reaches 256
                // entries at most.
                if (h.colour == 3 && (length == 0 || length % 3 != 0 || length > 3 * 256)) {
                    damaged("its palette holds " + std::to_string(length) + " bytes");
                }
            }
        } else if (type == "IDAT") {
            if (h.colour == 3 && !palette) {
                damaged("a palette image without a PLTE chunk before its image data");
            }
            // Image data after another chunk is not read.
            if (!idat_run_over) {
                // Keeps offset and length, not a copy. An empty IDAT is noted as well, so
                // image_data shows that image data was seen, while data counts its bytes.
                image_data.emplace_back(body, length);
                data += length;
            }
        } else if (type == "IEND") {
            // The one way out of the loop without an exception; bytes after IEND are not looked
            // at.
            break;
        } else if (critical) {
            damaged("a critical chunk " + type + " that no reader knows");
        }
        if (!image_data.empty() && type != "IDAT") {
            idat_run_over = true;
        }
        at += 12 + length;
    }
    if (image_data.empty()) {
        fail("the PNG file holds no image data (no IDAT chunk)");
    }
    // Deflate packs at most 1032 bytes into one; the margin covers the stream's own header.
    // Checked first: a forged header must not cost the time of inflating its claim.
    const std::uint64_t least_pixels_bytes =
        std::uint64_t{h.height} * ((h.width * std::uint64_t{h.bits_per_pixel} + 7) / 8);
    // At 1000x1000 RGBA with 8 bits, the pixels take 4,000,000 bytes, so at least 3872 compressed
    // bytes are needed: 3872 * 1032 + 4096 is exactly that. The filter bytes are left out, which
    // keeps the demand low.
    if (data * 1032 + 4096 < least_pixels_bytes) {
        fail("the PNG file holds " + std::to_string(data) +
             " bytes of image data, too few for the size its header claims");
    }

    RowWalk rows(h);
    z_stream z{};
    if (::inflateInit(&z) != Z_OK) {
        throw std::bad_alloc();
    }
    // Frees zlib's state however the function is left, as the checks below throw from inside the
    // loop.
    struct End {
        z_stream* z;
        ~End() { ::inflateEnd(z); }
    } end{&z};
    // Reused for each piece of output, so memory stays at 64 KiB however large the image is.
    std::vector<unsigned char> out(1 << 16);
    bool ended = false;
    // The chunks are parts of one compressed stream, cut at any byte. The same z carries on from
    // one to the next, so it must not be reset between them.
    for (std::size_t i = 0; i < image_data.size() && !ended; ++i) {
        z.next_in = const_cast<unsigned char*>(bytes + image_data[i].first);
        z.avail_in = image_data[i].second;
        for (;;) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int result = ::inflate(&z, Z_NO_FLUSH);
            unsigned filter = 0;
            // Output is taken before the result is judged, so rows inflated ahead of an error or
            // the stream's end are still counted.
            if (!rows.Take(out.data(), out.size() - z.avail_out, &filter)) {
                damaged("row " + std::to_string(rows.rows_done() + 1) + " of its image data has filter type " +
                        std::to_string(filter));
            }
            // zlib reports this only after the stream's own checksum has matched. Whatever follows
            // it in this chunk or later ones is ignored.
            if (result == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (result == Z_NEED_DICT) {
                damaged("its image data needs a preset dictionary");
            }
            if (result == Z_MEM_ERROR) {
                throw std::bad_alloc();
            }
            if (result == Z_DATA_ERROR) {
                damaged("its image data does not inflate: " + std::string(z.msg != nullptr ? z.msg : "a data error"));
            }
            // With a full output buffer more may be waiting inside zlib, so inflate is called
            // again even without input. Z_BUF_ERROR, which an empty chunk gives, is no damage and
            // ends here too.
            if (z.avail_in == 0 && z.avail_out != 0) {
                break;  // this chunk is used up
            }
        }
    }
    if (!rows.done()) {
        fail("the PNG file's image data ends after " + std::to_string(rows.rows_done()) + " of its " +
             std::to_string(rows.total_rows()) + " rows");
    }
    // All rows can be there while the end of the stream, with its checksum, is missing; that
    // counts as cut short as well.
    if (!ended) {
        fail("the PNG file's image data is cut short (its compressed stream does not end)");
    }
}

}  // namespace fx
