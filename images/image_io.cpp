/*
 * Moves frames between the program and image files or raw streams. Image files are handed to a
 * module that ImageFiles loads once per process, after ReadImage has looked at what the path
 * names; raw frames go straight through file descriptors without it. WriteImage also publishes the
 * module's cleanup in an atomic pointer, which the handler set by RemoveTemporariesOnSignals reads
 * when a signal comes. FramePattern::Parse splits a file name once, Expand joins the parts around
 * a number, Match undoes Expand, and Scan runs Match over the folder. RawFrameReader learns the
 * kind and length of its stream when it is made, and Read relies on both.
 */
#include "images/image_io.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "images/image_file.h"

// Present where the image file code is linked into the same library; the
// programs leave it unresolved and load the module instead.
extern "C" const fx::ImageFileFunctions* FxImageFileFunctions() __attribute__((weak));

namespace fx {

namespace {

namespace fs = std::filesystem;

// The module's cleanup, once a write has loaded it; read by the signal handler.
std::atomic<void (*)()> g_remove_temporaries{nullptr};

// The outcome of the one attempt to load the module: either functions is set, or why holds the
// text that ImageFiles puts after its caller's context.
struct LoadedImageFiles {
    const ImageFileFunctions* functions = nullptr;
    std::string why;  // when functions is null
};

// Beside the program first, then wherever the dynamic loader looks. The module
// stays loaded until the process ends: OpenImageIO keeps threads and exit
// handlers of its own.
LoadedImageFiles LoadImageFiles()
{
    LoadedImageFiles loaded;
    // A weak symbol that nothing defines has a null address, so this test tells whether the code
    // is linked in; calling it untested would jump to null.
    if (FxImageFileFunctions != nullptr) {
        loaded.functions = FxImageFileFunctions();
        return loaded;
    }
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    void* module = nullptr;
    if (!error) {
        // For a program at /opt/fx/bin/tool this tries /opt/fx/bin/libfximageio.so. RTLD_NOW
        // resolves the module's functions here, so a missing one is reported as a load failure and
        // does not end the program at a later call.
        module = ::dlopen((program.parent_path() / kImageFileModule).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (module == nullptr) {
        module = ::dlopen(kImageFileModule, RTLD_NOW | RTLD_LOCAL);
    }
    if (module == nullptr) {
        // dlerror describes the latest failure, that of the search by bare name. The text is
        // copied into why because the loader owns it and may overwrite it.
        const char* why = ::dlerror();
        loaded.why = "image file support is not available (" + std::string(why ? why : kImageFileModule) + ")";
        return loaded;
    }
    using Entry = const ImageFileFunctions* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, "FxImageFileFunctions"));
    const ImageFileFunctions* functions = entry != nullptr ? entry() : nullptr;
    // The version is compared before any function pointer of the table is used: a module built
    // with another layout of the struct would have other things at those places.
    if (functions == nullptr || functions->version != kImageFileFunctionsVersion) {
        loaded.why = std::string("image file support is not available (") + kImageFileModule +
                     " is of another version)";
        return loaded;
    }
    loaded.functions = functions;
    return loaded;
}

}  // namespace

const ImageFileFunctions& ImageFiles(const std::string& context)
{
    // Initialised on the first call, once even if several threads arrive together. A failure is
    // kept too: later calls throw the same reason after their own context and do not try the load
    // again.
    static const LoadedImageFiles loaded = LoadImageFiles();
    if (loaded.functions == nullptr) {
        throw ImageError(context + ": " + loaded.why);
    }
    return *loaded.functions;
}

namespace {

// Words for error messages about inputs that are refused; the caller has already ruled out a
// regular file.
std::string FileKind(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "something other than a file";
}

}  // namespace

World ReadImage(const std::string& path, ImageReadInfo* info)
{
    // Regular files and named pipes (read whole, then decoded): a device such
    // as /dev/zero never ends.
    struct stat st {};
    // stat follows symbolic links, so the checks below judge the target, and it does not open the
    // path, so a named pipe is left untouched for the module to read.
    if (::stat(path.c_str(), &st) != 0) {
        // Saved at once, since building the message may change errno. ENOTDIR means that a part of
        // the path is not a folder, so to the user the file does not exist either.
        const int error = errno;
        throw ImageError("cannot read " + path + ": " +
                         (error == ENOENT || error == ENOTDIR ? std::string("no such file") : std::strerror(error)));
    }
    if (S_ISDIR(st.st_mode)) {
        throw ImageError("cannot read " + path + ": it is a folder");
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        throw ImageError("cannot read " + path + ": it is " + FileKind(st.st_mode) +
                         ", not an image file");
    }
    return ImageFiles("cannot read " + path).read(path, info);
}

bool CanWriteImage(const std::string& path)
{
    return ImageFiles("cannot write " + path).can_write(path);
}

void WriteImage(const std::string& path, const World& world, ImageWriteInfo* info)
{
    const ImageFileFunctions& files = ImageFiles("cannot write " + path);
    // Stored before the write starts, so that a signal in the middle of it finds the cleanup.
    // Until then the handler finds null, and there are no temporary files to delete.
    g_remove_temporaries.store(files.remove_temporaries);
    files.write(path, world, info);
}

namespace {

// Runs as a signal handler, so it is limited to async-signal-safe work: an atomic load, the
// module's cleanup, which promises to be so, and raise. On Linux the signal stays blocked while
// its handler runs, so the raised one takes effect on return.
void RemoveTemporariesAndEnd(int signal)
{
    if (const auto remove = g_remove_temporaries.load()) {
        remove();
    }
    // The handler was reset on entry: the signal now ends the program, and its
    // parent sees that it did (a shell's status 128 + the signal).
    ::raise(signal);
}

}  // namespace

void RemoveTemporariesOnSignals()
{
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndEnd;
    // Puts the default action back as the handler is entered; without it the raise in the handler
    // would call the handler again and the program would not end.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the caller's parent had ignored (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            ::sigaction(signal, &action, nullptr);
        }
    }
}

std::optional<FramePattern> FramePattern::Parse(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    // Patterns are looked for in the last path component alone. In takes##/shot.####.png the
    // folder takes## is kept as it stands, and its # signs do not count as a pattern.
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;

    FramePattern pattern;
    pattern.text_ = path;
    pattern.folder_ = path.substr(0, name_start);
    bool found = false;
    // Where literal characters go: the prefix until the pattern is found, the suffix after it.
    std::string* part = &pattern.prefix_;
    for (std::size_t i = name_start; i < path.size();) {
        const char c = path[i];
        std::size_t end = i;
        // Stays -1 when no pattern starts at this character; 0 is a pattern without padding, as in
        // %d.
        int digits = -1;
        if (c == '#') {
            while (end < path.size() && path[end] == '#') {
                ++end;
            }
            digits = static_cast<int>(end - i);
        } else if (c == '%' && i + 1 < path.size() && path[i + 1] == '%') {
            *part += '%';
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
            // A width needs its leading zero: %04d gives 4 and %d gives 0, while %4d, which printf
            // pads with blanks, falls to the error below. At most two width digits are taken, so
            // stoi gets a value up to 99. A % that leads to no d, as in 50%.png, stays literal.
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
        // A run of # counts as one pattern, so shot.####.png passes, but shot.##.##.png reaches
        // this with the second run.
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

std::string FramePattern::Expand(int frame) const
{
    std::string number = std::to_string(frame);
    // Pads but never shortens: with four digits, 7 becomes 0007 and 12345 stays as it is.
    if (static_cast<int>(number.size()) < digits_) {
        number.insert(0, static_cast<std::size_t>(digits_) - number.size(), '0');
    }
    return folder_ + prefix_ + number + suffix_;
}

std::optional<int> FramePattern::Match(const std::string& name) const
{
    // The name must be longer than prefix and suffix together. That leaves at least one character
    // for the number and keeps the two from matching the same characters.
    if (name.size() <= prefix_.size() + suffix_.size() || name.compare(0, prefix_.size(), prefix_) != 0 ||
        name.compare(name.size() - suffix_.size(), suffix_.size(), suffix_) != 0) {
        return std::nullopt;
    }
    const char* const first = name.data() + prefix_.size();
    const char* const last = name.data() + name.size() - suffix_.size();
    // from_chars would accept a minus sign, so the digits are checked first.
    if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Every frame number Expand writes, 0 to the largest int; longer ones are no frame.
    int frame = 0;
    const auto [end, error] = std::from_chars(first, last, frame);
    // Expanding the number again admits one spelling per frame: for shot.####.png, shot.0007.png
    // is frame 7, but shot.7.png and shot.00007.png are no match. A number too large for int fails
    // in from_chars.
    if (error != std::errc() || end != last || Expand(frame) != folder_ + name) {
        return std::nullopt;
    }
    return frame;
}

std::vector<int> FramePattern::Scan() const
{
    std::vector<int> frames;
    std::error_code error;
    const fs::path folder = folder_.empty() ? fs::path(".") : fs::path(folder_);
    // A folder that cannot be opened gives an empty loop and so no frames, not an exception.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (const auto frame = Match(entry.path().filename().string())) {
            frames.push_back(*frame);
        }
    }
    // The folder is listed in no particular order. Duplicates cannot occur, as Match accepts a
    // single name for each frame.
    std::sort(frames.begin(), frames.end());
    return frames;
}

namespace {

void EnlargePipe(int fd)
{
#ifdef F_SETPIPE_SZ
    struct stat st {};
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
    // A pipe or socket may hand over less than was asked for, so a short read is no sign of the
    // end; a read of 0 bytes is.
    while (done < size) {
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
            // Seen where SIGPIPE is ignored, blocked or handled; under its default action the
            // signal ends the program before write returns.
            if (errno == EPIPE) {
                throw ImageError("the output stream was closed by its reader");
            }
            throw ImageError(std::string("cannot write the output stream: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

RawFrameReader::RawFrameReader(int fd, int width, int height)
    : fd_(fd), width_(width), height_(height),
      frame_bytes_(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height))
{
    CheckFrameSize(width, height);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw ImageError(std::string("cannot read the input stream: ") + std::strerror(errno));
    }
    if (S_ISREG(st.st_mode)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        // Reading starts at the descriptor's current offset, which may not be 0: a file of 1000
        // bytes at offset 200 has 800 to give. An offset past the end is clamped, so the unsigned
        // difference cannot wrap.
        const off_t start = std::min<off_t>(std::max<off_t>(at, 0), st.st_size);
        // Set for regular files alone. For pipes and sockets it stays empty, and Read then takes
        // any end between frames as the normal one.
        file_bytes_ = static_cast<std::uint64_t>(st.st_size - start);
    } else if (::isatty(fd)) {
        throw ImageError("will not read raw frames from a terminal; pipe them in or redirect a file");
    } else if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) {
        // A device such as /dev/zero would be read for ever.
        throw ImageError("the input stream is " + FileKind(st.st_mode) + ", not a file or a pipe");
    }
    EnlargePipe(fd);
}

bool RawFrameReader::Read(World& frame)
{
    if (frame.width() != width_ || frame.height() != height_) {
        throw ImageError("internal: raw frame of the wrong size");
    }
    const std::size_t row = static_cast<std::size_t>(width_) * 4;
    const std::size_t total = row * static_cast<std::size_t>(height_);
    auto* base = reinterpret_cast<std::uint8_t*>(frame.def().data);
    std::size_t got = 0;
    if (static_cast<std::size_t>(frame.rowbytes()) == row) {
        got = ReadFully(fd_, base, total);
    } else {
        // Rows with padding are read one by one. The next row is read only while all rows before
        // it came in full, so got stays the count of consecutive stream bytes.
        for (int y = 0; y < height_ && got == row * static_cast<std::size_t>(y); ++y) {
            got += ReadFully(fd_, base + static_cast<std::ptrdiff_t>(y) * frame.rowbytes(), row);
        }
    }
    const std::uint64_t read_before = static_cast<std::uint64_t>(frames_) * total;
    // Tells a shortened file from a wrong size. With 4-byte frames and 12 bytes at the start, an
    // end after 2 frames gives 8 + 0 < 12: cut. With 10 bytes at the start, the third read gets 2,
    // and 8 + 2 is not below 10: the file is whole and the size is in doubt.
    const bool cut = file_bytes_ && read_before + got < *file_bytes_;
    if (got == 0 && cut) {
        // A file that held more when reading began was cut while it was read.
        const std::uint64_t whole = *file_bytes_ / total;
        throw ImageError("the input stream ends after frame " + std::to_string(frames_) +
                         ", though the file held " + std::to_string(whole) +
                         (*file_bytes_ % total != 0 ? " frames and part of another" : " frames") +
                         " when reading began: it was cut while it was read");
    }
    if (got == 0) {
        return false;
    }
    if (got < total) {
        throw ImageError("the input stream ends inside frame " + std::to_string(frames_ + 1) + " (" +
                         std::to_string(got) + " of " + std::to_string(total) + " bytes of a " +
                         std::to_string(width_) + "x" + std::to_string(height_) +
                         " ARGB frame); " + (cut ? "the file was cut while it was read" : "is --size right?"));
    }
    ++frames_;
    return true;
}

RawFrameWriter::RawFrameWriter(int fd) : fd_(fd)
{
    EnlargePipe(fd);
}

void RawFrameWriter::Write(const World& frame)
{
    const std::size_t row = static_cast<std::size_t>(frame.width()) * 4;
    const auto* base = reinterpret_cast<const std::uint8_t*>(frame.def().data);
    if (static_cast<std::size_t>(frame.rowbytes()) == row) {
        WriteFully(fd_, base, row * static_cast<std::size_t>(frame.height()));
        return;
    }
    // Row padding is left out, so the stream holds tight rows whatever the world's rowbytes, as
    // RawFrameReader expects them.
    for (int y = 0; y < frame.height(); ++y) {
        WriteFully(fd_, base + static_cast<std::ptrdiff_t>(y) * frame.rowbytes(), row);
    }
}

}  // namespace fx
