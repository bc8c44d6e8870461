/*
 * Moves 8-bit ARGB frames between World objects and the outside: image files through OpenImageIO,
 * numbered sequences of them, and raw byte streams on file descriptors. For a sequence,
 * FramePattern::Parse splits a path around its frame number, Scan lists the numbers present on
 * disk, and Expand turns a number back into a path for ReadImage or WriteImage. Image files are
 * written under a temporary name and renamed once complete. The stream classes work on a
 * descriptor they neither open nor close. Failures to read or write are thrown as ImageError.
 */
#include "host/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include <OpenImageIO/imageio.h>

namespace fx {

namespace {

namespace fs = std::filesystem;

// Library messages may run over several lines, while callers append this text to a one-line
// message. "bad header \r\nmore" becomes "bad header", and an empty message becomes "unknown
// error" so that no sentence ends in nothing.
std::string FirstLine(std::string text)
{
    const auto end = text.find('\n');
    if (end != std::string::npos) {
        text.resize(end);
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text.empty() ? "unknown error" : text;
}

// For failures that leave no reader object to ask, as when opening fails. Fetching the library's
// message also clears it, so it cannot turn up again in a later error.
std::string OiioError()
{
    return FirstLine(OIIO::geterror());
}

// The reader's own message is preferred; the library-wide one is the fallback when the reader has
// none or is null.
std::string OiioError(const OIIO::ImageInput* in)
{
    std::string why = in != nullptr ? in->geterror() : std::string();
    if (why.empty()) {
        why = OIIO::geterror();
    }
    return FirstLine(why);
}

std::string OiioError(const OIIO::ImageOutput* out)
{
    std::string why = out != nullptr ? out->geterror() : std::string();
    if (why.empty()) {
        why = OIIO::geterror();
    }
    return FirstLine(why);
}

// Temporary files are created readable by their owner only, so they are given the mode an ordinary
// new file would have. The umask can only be read by setting it, hence the change to 0 and back,
// done once per process. A umask of 022 gives 0666 & ~022 = 0644.
mode_t FileCreationMode()
{
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// A uniquely named file beside the destination that is removed unless it was
// renamed into place. The name keeps the destination's extension.
class TempFile {
public:
    // Staying in the destination's folder keeps the later rename within one file system. For
    // "out/a.png" the template is "out/.a.png.XXXXXX.png".
    explicit TempFile(const fs::path& destination) : destination_(destination)
    {
        const fs::path folder = destination.parent_path();
        const std::string extension = destination.extension().string();
        std::string name = (folder.empty() ? fs::path(".") : folder) /
                           ("." + destination.filename().string() + ".XXXXXX" + extension);
        // mkstemps writes the chosen name into its argument, so it needs a writable buffer with a
        // terminating zero. The suffix length, 4 for ".png", tells it where the six X's end.
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        const int fd = ::mkstemps(buffer.data(), static_cast<int>(extension.size()));
        if (fd < 0) {
            throw ImageError("cannot write " + destination.string() + ": " + std::strerror(errno));
        }
        ::fchmod(fd, FileCreationMode());
        ::close(fd);
        path_ = buffer.data();
    }
    // An empty path means that the file was renamed into place. An error while removing is
    // ignored, because this may run while another exception is passing through.
    ~TempFile()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

    // Replaces an existing destination in one step. The path is cleared only after success, so
    // when the rename fails the destructor still removes the temporary file.
    void Commit()
    {
        std::error_code error;
        fs::rename(path_, destination_, error);
        if (error) {
            throw ImageError("cannot write " + destination_.string() + ": " + error.message());
        }
        path_.clear();
    }

private:
    fs::path destination_;
    std::string path_;
};

}  // namespace

void CheckFrameSize(int width, int height, int row_padding_bytes)
{
    if (width <= 0 || height <= 0) {
        throw ImageError("the frame is empty (" + std::to_string(width) + "x" +
                         std::to_string(height) + ")");
    }
    if (width > kMaxFrameSide || height > kMaxFrameSide) {
        throw ImageError("the frame is " + std::to_string(width) + "x" + std::to_string(height) +
                         "; the effects take at most " + std::to_string(kMaxFrameSide) +
                         " pixels in each direction");
    }
    // The stride is measured in whole pixels of 4 bytes, so padding counts towards the limit: 100
    // pixels and 16 bytes of padding make 416 bytes, a stride of 104. A frame whose width is
    // allowed can still fail here.
    const long rowbytes = static_cast<long>(width) * 4 + row_padding_bytes;
    if (rowbytes / 4 > kMaxFrameSide) {
        throw ImageError("rows of " + std::to_string(rowbytes) +
                         " bytes do not fit the effects' 16-bit row stride");
    }
}

World ReadImage(const std::string& path, ImageReadInfo* info)
{
    std::error_code missing;
    if (!fs::exists(path, missing)) {
        throw ImageError("cannot read " + path + ": no such file");
    }
    OIIO::ImageSpec config;
    // Keep alpha as stored: formats with unassociated alpha are not premultiplied.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        throw ImageError("cannot read " + path + ": " + OiioError());
    }
    const OIIO::ImageSpec& spec = in->spec();
    const int width = spec.width;
    const int height = spec.height;
    const int channels = spec.nchannels;
    if (channels < 1) {
        throw ImageError("cannot read " + path + ": the image has no channels");
    }
    // Checked before the pixel buffer is allocated, so an oversized header costs no memory. The
    // path is added because CheckFrameSize does not know it.
    try {
        CheckFrameSize(width, height);
    } catch (const ImageError& e) {
        throw ImageError(path + ": " + e.what());
    }

    // When the file does not mark an alpha channel, the last of 2 or 4 channels is taken for it.
    // Other channel counts without a mark are read as opaque.
    int alpha = spec.alpha_channel;
    if (alpha < 0 && (channels == 2 || channels == 4)) {
        alpha = channels - 1;
    }
    // The first three channels that are not alpha, in file order, serve as red, green and blue.
    // Grey with alpha finds only channel 0, which is then repeated to {0, 0, 0}.
    std::vector<int> colour;
    for (int c = 0; c < channels && colour.size() < 3; ++c) {
        if (c != alpha) {
            colour.push_back(c);
        }
    }
    if (colour.empty()) {
        throw ImageError("cannot read " + path + ": the image has only an alpha channel");
    }
    while (colour.size() < 3) {
        colour.push_back(colour.front());  // grey
    }

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
    // The library converts whatever the file stores to 8 bits and delivers the channels
    // interleaved, without padding between rows.
    if (!in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, pixels.data())) {
        throw ImageError("cannot read " + path + ": " + OiioError(in.get()));
    }
    if (info != nullptr) {
        info->format = in->format_name();
        info->pixel_type = spec.format.c_str();
        info->channels = channels;
        info->had_alpha = alpha >= 0;
        // The list of per-channel formats is filled only when channels differ in type, so both it
        // and the common format have to be looked at. This must happen before the reader goes
        // away, since `spec` refers into it.
        info->converted = spec.format != OIIO::TypeDesc::UINT8 ||
                          std::any_of(spec.channelformats.begin(), spec.channelformats.end(),
                                      [](OIIO::TypeDesc t) { return t != OIIO::TypeDesc::UINT8; });
    }
    in->close();

    // The source pointer runs on across row ends because the buffer is packed, while row(y) finds
    // each row of the world, whatever its stride.
    World world(width, height, 0);
    const std::uint8_t* source = pixels.data();
    for (int y = 0; y < height; ++y) {
        for (PF_Pixel& p : world.row(y)) {
            p.alpha = alpha >= 0 ? source[alpha] : 255;
            p.red = source[colour[0]];
            p.green = source[colour[1]];
            p.blue = source[colour[2]];
            source += channels;
        }
    }
    return world;
}

// Creating a writer only looks for a format that suits the name; no file is opened.
bool CanWriteImage(const std::string& path)
{
    return OIIO::ImageOutput::create(path) != nullptr;
}

void WriteImage(const std::string& path, const World& world, ImageWriteInfo* info)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        throw ImageError("cannot write " + path + ": no image format is known for this file name");
    }
    // A format without alpha gets three channels with the colours unchanged, and the caller can
    // learn of the loss through `info`. The file order is red, green, blue, alpha, so alpha has
    // index 3 although it comes first in the raw streams.
    const bool alpha = out->supports("alpha");
    const int channels = alpha ? 4 : 3;
    OIIO::ImageSpec spec(world.width(), world.height(), channels, OIIO::TypeDesc::UINT8);
    if (alpha) {
        spec.alpha_channel = 3;
        spec.attribute("oiio:UnassociatedAlpha", 1);
    }
    if (info != nullptr) {
        info->dropped_alpha = !alpha;
    }

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(world.width()) * world.height() *
                                     channels);
    std::uint8_t* target = pixels.data();
    for (int y = 0; y < world.height(); ++y) {
        for (const PF_Pixel& p : world.row(y)) {
            target[0] = p.red;
            target[1] = p.green;
            target[2] = p.blue;
            if (alpha) {
                target[3] = p.alpha;
            }
            target += channels;
        }
    }

    TempFile temp{fs::path(path)};
    if (!out->open(temp.path(), spec)) {
        throw ImageError("cannot write " + path + ": " + OiioError(out.get()));
    }
    const bool written = out->write_image(OIIO::TypeDesc::UINT8, pixels.data());
    // Closing is checked as well as writing, because a format may put out its last data only then
    // and a full disk can show up there. Either failure leaves before Commit, so an existing
    // destination stays as it was.
    const bool closed = out->close();
    if (!written || !closed) {
        throw ImageError("cannot write " + path + ": " + OiioError(out.get()));
    }
    temp.Commit();
}

// "out/shot.####.png" gives folder "out/", prefix "shot.", 4 digits and suffix ".png". Only the
// file name is searched, so a '#' in a folder name is taken literally. Without a frame number the
// result is empty, and a second one is an error.
std::optional<FramePattern> FramePattern::Parse(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;

    FramePattern pattern;
    pattern.text_ = path;
    pattern.folder_ = path.substr(0, name_start);
    bool found = false;
    // Literal characters go to the prefix until the frame number has been found, and to the suffix
    // from then on.
    std::string* part = &pattern.prefix_;
    for (std::size_t i = name_start; i < path.size();) {
        const char c = path[i];
        std::size_t end = i;
        // -1 means that no frame number starts here; 0 means one without padding, as in "%d".
        int digits = -1;
        if (c == '#') {
            while (end < path.size() && path[end] == '#') {
                ++end;
            }
            digits = static_cast<int>(end - i);
        } else if (c == '%' && i + 1 < path.size() && path[i + 1] == '%') {
            *part += '%';
            // Both percent signs are consumed for the one kept: "50%%_%d.png" has the prefix
            // "50%_".
            i += 2;
            continue;
        } else if (c == '%') {
            end = i + 1;
            bool zero = end < path.size() && path[end] == '0';
            if (zero) {
                ++end;
            }
            const std::size_t width_start = end;
            while (end < path.size() && std::isdigit(static_cast<unsigned char>(path[end]))) {
                ++end;
            }
            // Accepts "%d" and a zero followed by at most two digits: "%04d" gives 4. "%4d" and
            // "%0123d" are refused in the next branch, since Expand pads only with zeros. A '%'
            // that starts neither form is kept as an ordinary character.
            if (end < path.size() && path[end] == 'd' && (zero || width_start == end) &&
                end - width_start <= 2) {
                digits = width_start == end ? 0 : std::stoi(path.substr(width_start, end - width_start));
                ++end;
            } else if (end > i + 1 && end < path.size() && path[end] == 'd') {
                throw ImageError("unsupported frame pattern in " + path +
                                 " (use #### or %04d)");
            }
        }
        if (digits < 0) {
            *part += c;
            ++i;
            continue;
        }
        if (found) {
            throw ImageError("more than one frame pattern in " + path);
        }
        found = true;
        pattern.digits_ = digits;
        part = &pattern.suffix_;
        i = end;
    }
    if (!found) {
        return std::nullopt;
    }
    return pattern;
}

// The digit count is a minimum: with 4, frame 7 becomes "0007" and frame 12345 stays "12345".
std::string FramePattern::Expand(int frame) const
{
    std::string number = std::to_string(frame);
    if (static_cast<int>(number.size()) < digits_) {
        number.insert(0, static_cast<std::size_t>(digits_) - number.size(), '0');
    }
    return folder_ + prefix_ + number + suffix_;
}

std::vector<int> FramePattern::Scan() const
{
    std::vector<int> frames;
    // With an error code a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code error;
    const fs::path folder = folder_.empty() ? fs::path(".") : fs::path(folder_);
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The length is tested first so that at least one character is left between prefix and
        // suffix and the two cannot overlap: "a.png" both starts with "a." and ends in ".png", but
        // shares the dot.
        if (name.size() <= prefix_.size() + suffix_.size() || name.compare(0, prefix_.size(), prefix_) != 0 ||
            name.compare(name.size() - suffix_.size(), suffix_.size(), suffix_) != 0) {
            continue;
        }
        const std::string number =
            name.substr(prefix_.size(), name.size() - prefix_.size() - suffix_.size());
        const bool all_digits = std::all_of(number.begin(), number.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        // Nine digits give at most 999999999, which fits an int, so the conversion cannot
        // overflow.
        if (!all_digits || number.size() > 9) {
            continue;
        }
        const int frame = std::stoi(number);
        // Keeps only names that Expand would produce. With 4 digits "shot.0007.png" counts and
        // "shot.7.png" does not, so a frame is listed once and its path can be rebuilt from the
        // number.
        if (Expand(frame) == folder_ + name) {
            frames.push_back(frame);
        }
    }
    // A directory is listed in no particular order.
    std::sort(frames.begin(), frames.end());
    return frames;
}

namespace {

void EnlargePipe(int fd)
{
#ifdef F_SETPIPE_SZ
    struct stat st {};
    // Only pipes have this buffer size; files and terminals are left alone. The size asked for is
    // 1 << 20 bytes, or 1 MiB.
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // fewer, larger transfers; a refusal is harmless
    }
#else
    (void)fd;
#endif
}

// Reads until `size` bytes or the end of the stream; returns the bytes read.
std::size_t ReadFully(int fd, std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        // A pipe may deliver less than was asked for, so a short read is continued and only 0
        // means the end. A call interrupted by a signal is repeated.
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw ImageError(std::string("cannot read the input stream: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void WriteFully(int fd, const std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // This error can arrive only while SIGPIPE is ignored, which main arranges; otherwise
            // the signal would end the process first.
            if (errno == EPIPE) {
                throw ImageError("the output stream was closed by its reader");
            }
            throw ImageError(std::string("cannot write the output stream: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

RawFrameReader::RawFrameReader(int fd, int width, int height) : fd_(fd), width_(width), height_(height)
{
    CheckFrameSize(width, height);
    EnlargePipe(fd);
}

// False means that the stream ended exactly between two frames. An end inside a frame is an error,
// because the rest of the picture would be missing.
bool RawFrameReader::Read(World& frame)
{
    if (frame.width() != width_ || frame.height() != height_) {
        throw ImageError("internal: raw frame of the wrong size");
    }
    const std::size_t row = static_cast<std::size_t>(width_) * 4;
    const std::size_t total = row * static_cast<std::size_t>(height_);
    auto* base = reinterpret_cast<std::uint8_t*>(frame.def().data);
    std::size_t got = 0;
    // Packed rows are read in one go. With padding each row is read by itself, as the stream
    // carries no padding bytes.
    if (static_cast<std::size_t>(frame.rowbytes()) == row) {
        got = ReadFully(fd_, base, total);
    } else {
        // The loop stops after a short row. With rows of 16 bytes and only 10 arriving for the
        // second, `got` is 26 where 32 is needed, so no third row is tried and the count stays
        // exact for the message.
        for (int y = 0; y < height_ && got == row * static_cast<std::size_t>(y); ++y) {
            got += ReadFully(fd_, base + static_cast<std::ptrdiff_t>(y) * frame.rowbytes(), row);
        }
    }
    if (got == 0) {
        return false;
    }
    if (got < total) {
        // `frames_` counts the complete frames so far, so the one that broke off is the next,
        // counted from 1.
        throw ImageError("the input stream ends inside frame " + std::to_string(frames_ + 1) + " (" +
                         std::to_string(got) + " of " + std::to_string(total) + " bytes of a " +
                         std::to_string(width_) + "x" + std::to_string(height_) +
                         " ARGB frame); is --size right?");
    }
    ++frames_;
    return true;
}

RawFrameWriter::RawFrameWriter(int fd) : fd_(fd)
{
    EnlargePipe(fd);
}

// Sends the pixels in their memory order and leaves out row padding, the counterpart of
// RawFrameReader::Read.
void RawFrameWriter::Write(const World& frame)
{
    const std::size_t row = static_cast<std::size_t>(frame.width()) * 4;
    const auto* base = reinterpret_cast<const std::uint8_t*>(frame.def().data);
    if (static_cast<std::size_t>(frame.rowbytes()) == row) {
        WriteFully(fd_, base, row * static_cast<std::size_t>(frame.height()));
        return;
    }
    for (int y = 0; y < frame.height(); ++y) {
        WriteFully(fd_, base + static_cast<std::ptrdiff_t>(y) * frame.rowbytes(), row);
    }
}

}  // namespace fx
