// Image files: getting frames into and out of the stand-in host's worlds.
// Image files go through OpenImageIO, which lives in a module loaded on the
// first image file (image_file.h); frame-number patterns name the files of a
// sequence; raw ARGB streams are read and written without it. Builds on host/.
#ifndef IMAGES_IMAGE_IO_H
#define IMAGES_IMAGE_IO_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/world.h"

namespace fx {

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest frame the effects can address: extents and row widths are
// 16-bit, and the noise reducer keeps rowbytes / 4 in a 16-bit field.
inline constexpr int kMaxFrameSide = 32767;

// Throws ImageError for a frame the effects cannot take.
void CheckFrameSize(int width, int height, int row_padding_bytes = 0);

struct ImageReadInfo {
    std::string format;       // e.g. "png"
    std::string pixel_type;   // e.g. "uint8", "uint16", "half"
    int channels = 0;
    bool had_alpha = false;
    bool converted = false;   // not 8-bit: values were scaled to 8 bits
    std::string warning;      // the decoder read the file but found data missing
};

// Reads the first subimage of an image file into a world of 8-bit ARGB pixels
// with tight rows. Grey images spread to red, green and blue; an image without
// alpha gets alpha 255. Alpha is taken as stored, never premultiplied.
World ReadImage(const std::string& path, ImageReadInfo* info = nullptr);

struct ImageWriteInfo {
    bool dropped_alpha = false;  // the format has no alpha channel
};

// Writes a world as an image file whose format follows the file name. The file
// appears complete or not at all: it is written under a temporary name in the
// same folder, flushed to disk and renamed into place. A file it replaces keeps
// its mode; a symbolic link is written through (the file it points to is
// replaced and the link stays).
void WriteImage(const std::string& path, const World& world, ImageWriteInfo* info = nullptr);

// True when OpenImageIO can write the format that the file name asks for as
// an image file (not a terminal or nothing).
bool CanWriteImage(const std::string& path);

// From now on SIGINT, SIGTERM and SIGHUP delete the temporary files of writes
// under way before the program ends as the signal would end it.
void RemoveTemporariesOnSignals();

// A frame-number pattern in a file name: `shot.####.png` (as many digits as
// there are #) or `shot.%04d.png` / `shot.%d.png`. `%%` stands for `%`.
class FramePattern {
public:
    // nullopt when the file name has no pattern; throws ImageError when it is
    // malformed or holds more than one.
    static std::optional<FramePattern> Parse(const std::string& path);

    std::string Expand(int frame) const;
    // The frame whose file `name` (a name in the pattern's folder, without the
    // folder) is: the name Expand gives for it, no other spelling.
    std::optional<int> Match(const std::string& name) const;
    // Frame numbers of the existing files that match, in order.
    std::vector<int> Scan() const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::string folder_;  // with its trailing separator, or empty
    std::string prefix_;  // of the file name, `%%` resolved
    std::string suffix_;
    int digits_ = 0;
};

// A stream of raw frames: width x height pixels of 4 bytes (alpha, red, green,
// blue), row after row, frame after frame; ffmpeg's rawvideo in pix_fmt argb.
//
// Files are read, never mapped: a file cut short while it is read must end the
// stream with a message, not with SIGBUS in whichever thread touched the page.
class RawFrameReader {
public:
    RawFrameReader(int fd, int width, int height);
    RawFrameReader(const RawFrameReader&) = delete;
    RawFrameReader& operator=(const RawFrameReader&) = delete;

    // Standard input may be a regular file, a pipe or a socket; a terminal or
    // a device is refused (ImageError).
    //
    // Fills `frame` (of the stream's size). False at the end of the stream;
    // throws ImageError for a stream that ends inside a frame, and for a file
    // that ends before the size it had when the reader was made (cut while it
    // is read, even where it now ends between frames).
    bool Read(World& frame);
    long frames_read() const { return frames_; }

private:
    int fd_;
    int width_;
    int height_;
    std::size_t frame_bytes_;
    std::optional<std::uint64_t> file_bytes_;  // a regular file's bytes from where reading starts
    long frames_ = 0;
};

class RawFrameWriter {
public:
    explicit RawFrameWriter(int fd);
    void Write(const World& frame);

private:
    int fd_;
};

}  // namespace fx

#endif
