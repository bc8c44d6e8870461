// Image files through OpenImageIO. Built as the module that programs load on
// their first image file (see image_file.h), so that a program working on raw
// streams never loads OpenImageIO and the libraries it brings.
#include "images/image_file.h"
#include "images/png_check.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <csignal>
#include <new>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

namespace fx {

namespace {

namespace fs = std::filesystem;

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

std::string OiioError()
{
    return FirstLine(OIIO::geterror());
}

std::string OiioError(const OIIO::ImageInput* in)
{
    std::string why = in != nullptr ? in->geterror() : std::string();
    if (why.empty()) {
        why = OIIO::geterror();
    }
    return FirstLine(why);
}

mode_t FileCreationMode()
{
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// Temporary files that exist right now, for RemoveTemporaries to delete from a
// signal handler: fixed slots, claimed and released without locks.
constexpr int kTempSlots = 64;
struct TempSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 holds a path
    char path[PATH_MAX];
};
TempSlot g_temp_slots[kTempSlots];

int RegisterTemp(const std::string& path)
{
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (int i = 0; i < kTempSlots; ++i) {
        int expected = 0;
        if (g_temp_slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_temp_slots[i].path, path.c_str(), path.size() + 1);
            g_temp_slots[i].state.store(2, std::memory_order_release);
            return i;
        }
    }
    return -1;  // more writes at once than slots: this one is not removed on a signal
}

void UnregisterTemp(int slot)
{
    if (slot >= 0) {
        g_temp_slots[slot].state.store(1);
        g_temp_slots[slot].state.store(0, std::memory_order_release);
    }
}

// Temporaries being created (between mkstemps and their slot's path) by
// threads that block signals meanwhile, and whether a handler has begun removing
// them: the handler waits until no creation is under way, and none starts after.
std::atomic<int> g_temps_being_created{0};
std::atomic<bool> g_removing_temporaries{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Async-signal-safe: only lock-free atomics and unlink.
void RemoveTemporaries()
{
    g_removing_temporaries.store(true);
    while (g_temps_being_created.load() != 0) {
    }
    for (TempSlot& slot : g_temp_slots) {
        if (slot.state.load(std::memory_order_acquire) == 2) {
            ::unlink(slot.path);
        }
    }
}

std::string Errno(int error)
{
    return std::strerror(error);
}

// The file a write to `path` replaces: symbolic links are followed, so that a
// link keeps pointing at the new contents.
fs::path WriteTarget(const fs::path& path)
{
    fs::path target = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(target, error)) {
            return target;
        }
        const fs::path link = fs::read_symlink(target, error);
        if (error) {
            return target;
        }
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    throw ImageError("cannot write " + path.string() + ": too many levels of symbolic links");
}

// The temporary's name in `folder`: ".NAME.XXXXXX.EXT", NAME shortened where
// the whole would not fit the longest name the file system takes.
std::string TempTemplate(const fs::path& folder, const std::string& name, std::string* extension)
{
    long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest <= 0) {
        longest = NAME_MAX;
    }
    *extension = fs::path(name).extension().string();
    if (extension->size() > 16) {
        extension->clear();
    }
    const std::size_t fixed = 1 + 7 + extension->size();  // "." ".XXXXXX" EXT
    std::string stem = name;
    if (stem.size() + fixed > static_cast<std::size_t>(longest)) {
        stem.resize(static_cast<std::size_t>(longest) - fixed);
    }
    return (folder / ("." + stem + ".XXXXXX" + *extension)).string();
}

// A uniquely named file beside the file it replaces, removed unless it was
// renamed into place, and on SIGINT and SIGTERM. It gets the replaced file's
// mode (or the usual mode of a new file) and is flushed to disk before the rename.
class TempFile {
public:
    explicit TempFile(const fs::path& destination)
        : destination_(destination), target_(WriteTarget(destination))
    {
        const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
        std::string extension;
        std::string name = TempTemplate(folder, target_.filename().string(), &extension);
        // No signal in this thread between the file's creation and its
        // registration, and a handler in another thread waits for both.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        g_temps_being_created.fetch_add(1);
        if (g_removing_temporaries.load()) {
            // The program is ending by a signal: no new file now.
            g_temps_being_created.fetch_sub(1);
            for (;;) {
                ::pause();
            }
        }
        fd_ = ::mkstemps(name.data(), static_cast<int>(extension.size()));
        const int error = errno;
        if (fd_ >= 0) {
            slot_ = RegisterTemp(name);
        }
        g_temps_being_created.fetch_sub(1);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (fd_ < 0) {
            throw ImageError("cannot write " + destination_.string() + ": " + Errno(error));
        }
        path_ = name;
    }
    ~TempFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
            UnregisterTemp(slot_);
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

    void Write(const unsigned char* data, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                Fail(n < 0 ? errno : ENOSPC);
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // Checks the whole file reached the disk and puts it in place.
    void Commit()
    {
        struct stat old {};
        mode_t mode = FileCreationMode();
        const bool replaces = ::stat(target_.c_str(), &old) == 0;
        if (replaces) {
            mode = old.st_mode & 07777;
            // Keeps the owner where we may (as root); elsewhere the file is the writer's.
            if (::fchown(fd_, old.st_uid, old.st_gid) != 0) {
                mode &= ~static_cast<mode_t>(06000);
            }
        }
        if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) {
            Fail(errno);
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            Fail(errno);
        }
        if (::rename(path_.c_str(), target_.c_str()) != 0) {
            Fail(errno);
        }
        UnregisterTemp(slot_);
        path_.clear();
        const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (dir >= 0) {
            ::fsync(dir);  // the rename itself; a refusal (some file systems) changes nothing
            ::close(dir);
        }
    }

    [[noreturn]] void Fail(int error) const
    {
        throw ImageError("cannot write " + destination_.string() + ": " + Errno(error));
    }

private:
    fs::path destination_;
    fs::path target_;
    std::string path_;
    int fd_ = -1;
    int slot_ = -1;
};

// Why a writer failed that gave no reason: most often a full disk.
std::string WriteFailure(const OIIO::ImageOutput* out, const std::string& folder)
{
    std::string why = out != nullptr ? out->geterror() : std::string();
    if (why.empty()) {
        why = OIIO::geterror();
    }
    if (!why.empty()) {
        return FirstLine(why);
    }
    struct statvfs fs {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 && fs.f_bavail == 0) {
        return Errno(ENOSPC);
    }
    return "the image writer failed without saying why";
}

// Formats OpenImageIO can "write" that are no image files.
bool IsImageFileFormat(const OIIO::ImageOutput& out)
{
    const std::string format = out.format_name();
    return format != "null" && format != "term";
}

// OpenImageIO takes a '?' in a name for the start of a query
// ("image.exr?key=value") and refuses the name when what follows is none; here
// a name is only a name, so the reader is picked by the extension alone and
// then opens the file under its own name.
std::unique_ptr<OIIO::ImageInput> OpenInput(const std::string& path, std::string& why,
                                            const OIIO::ImageSpec& config = OIIO::ImageSpec())
{
    const std::string extension = fs::path(path).extension().string();
    std::unique_ptr<OIIO::ImageInput> in;
    if (path.find('?') == std::string::npos || extension.size() < 2 || extension.find('?') != std::string::npos) {
        in = OIIO::ImageInput::open(path, &config);
        why = in ? std::string() : OiioError();
        return in;
    }
    in = OIIO::ImageInput::create(extension.substr(1));
    OIIO::ImageSpec spec;
    if (!in) {
        why = OiioError();
    } else if (!in->open(path, spec, config)) {
        why = OiioError(in.get());
        in.reset();
    }
    return in;
}

// Reads until `size` bytes or the end of the file; returns the bytes read.
std::size_t ReadUpTo(int fd, unsigned char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// What is read before the decoder starts: the whole of a file that starts
// with the PNG signature, to be checked; everything a named pipe gives (it
// cannot be read twice), of which only a PNG is then decoded. Nothing for any other file, or where it cannot be
// opened (the decoder then says why).
struct ReadAhead {
    std::vector<unsigned char> bytes;
    bool pipe = false;
};

ReadAhead ReadBeforeDecoding(const std::string& path)
{
    ReadAhead read;
    std::vector<unsigned char>& bytes = read.bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return read;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 8) {
        bytes.resize(8);
        if (ReadUpTo(fd, bytes.data(), 8) == 8 && HasPngSignature(bytes.data(), 8)) {
            bytes.resize(static_cast<std::size_t>(st.st_size));
            bytes.resize(8 + ReadUpTo(fd, bytes.data() + 8, bytes.size() - 8));
        } else {
            bytes.clear();
        }
    } else if (S_ISFIFO(st.st_mode)) {
        read.pipe = true;
        // Larger than any image the effects take could need (32767 x 32767 x 4 floats).
        constexpr std::size_t kMostFromAPipe = std::size_t{1} << 34;
        std::size_t done = 0;
        for (;;) {
            if (done == bytes.size()) {
                if (bytes.size() >= kMostFromAPipe) {
                    ::close(fd);
                    throw ImageError("cannot read " + path + ": the named pipe gives more than 16 GiB");
                }
                bytes.resize(std::max<std::size_t>(bytes.size() * 2, 1 << 20));
            }
            const std::size_t n = ReadUpTo(fd, bytes.data() + done, bytes.size() - done);
            done += n;
            if (done < bytes.size()) {
                break;  // the end
            }
        }
        bytes.resize(done);
    }
    ::close(fd);
    return read;
}

// ReadImage, the only way in, has already refused what is neither a regular file nor a named pipe.
World ReadImageFile(const std::string& path, ImageReadInfo* info)
{
    OIIO::ImageSpec config;
    // Keep alpha as stored: formats with unassociated alpha are not premultiplied.
    config.attribute("oiio:UnassociatedAlpha", 1);
    // A PNG is checked whole first (libpng would print its own complaint, and a
    // forged header would have us allocate a frame of the claimed size), then
    // decoded from the very bytes that were checked; a named pipe is read once.
    const ReadAhead ahead = ReadBeforeDecoding(path);
    const std::vector<unsigned char>& bytes = ahead.bytes;
    std::optional<OIIO::Filesystem::IOMemReader> memory;
    if (!bytes.empty() || ahead.pipe) {
        memory.emplace(bytes.data(), bytes.size());
    }
    if (ahead.pipe && bytes.empty()) {
        throw ImageError("cannot read " + path + ": the named pipe gave no data");
    }
    std::string why;
    std::unique_ptr<OIIO::ImageInput> in;
    if (HasPngSignature(bytes.data(), bytes.size())) {
        CheckPng(path, bytes.data(), bytes.size());
        in = OIIO::ImageInput::create("png", false, &config);
        why = in ? std::string() : OiioError();
        OIIO::ImageSpec opened;
        if (in && (!in->set_ioproxy(&*memory) || !in->open(path, opened, config))) {
            throw ImageError("cannot read " + path + ": " + OiioError(in.get()));
        }
    } else if (ahead.pipe) {
        // OpenImageIO's other readers open the path again, which a pipe cannot give twice.
        throw ImageError("cannot read " + path + ": a named pipe is read as an image only when it holds a PNG");
    } else {
        in = OpenInput(path, why, config);
    }
    if (!in) {
        throw ImageError("cannot read " + path + ": " + why);
    }
    const OIIO::ImageSpec& spec = in->spec();
    const int width = spec.width;
    const int height = spec.height;
    const int channels = spec.nchannels;
    if (channels < 1) {
        throw ImageError("cannot read " + path + ": the image has no channels");
    }
    try {
        CheckFrameSize(width, height);
    } catch (const ImageError& e) {
        throw ImageError(path + ": " + e.what());
    }

    // Some readers (GIF) name an alpha channel they do not deliver.
    int alpha = spec.alpha_channel < channels ? spec.alpha_channel : -1;
    if (alpha < 0 && (channels == 2 || channels == 4)) {
        alpha = channels - 1;
    }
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

    // Left uninitialised: the pages of a frame that a damaged file never fills
    // are never touched.
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                             static_cast<std::size_t>(channels);
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[size]);
    if (!in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, pixels.get())) {
        throw ImageError("cannot read " + path + ": " + OiioError(in.get()));
    }
    // A reader that read to the end but noticed data missing (a JPEG cut short).
    const std::string complaint = in->geterror();
    if (info != nullptr) {
        info->format = in->format_name();
        info->pixel_type = spec.format.c_str();
        info->channels = channels;
        info->had_alpha = alpha >= 0;
        info->converted = spec.format != OIIO::TypeDesc::UINT8 ||
                          std::any_of(spec.channelformats.begin(), spec.channelformats.end(),
                                      [](OIIO::TypeDesc t) { return t != OIIO::TypeDesc::UINT8; });
        if (!complaint.empty()) {
            info->warning = path + ": " + FirstLine(complaint) + "; the image may be incomplete";
        }
    }
    in->close();

    World world(width, height, 0);
    const std::uint8_t* source = pixels.get();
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

World ReadImageFileChecked(const std::string& path, ImageReadInfo* info)
{
    try {
        return ReadImageFile(path, info);
    } catch (const std::bad_alloc&) {
        throw ImageError("cannot read " + path + ": out of memory");
    }
}

bool CanWriteImageFile(const std::string& path)
{
    const auto out = OIIO::ImageOutput::create(path);
    return out != nullptr && IsImageFileFormat(*out);
}

// Writers that take a stream write into memory, and the file is written from
// there with every call checked; the others write the temporary file
// themselves, which is then read back whole before it replaces anything.
void WriteImageFile(const std::string& path, const World& world, ImageWriteInfo* info)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out || !IsImageFileFormat(*out)) {
        throw ImageError("cannot write " + path + ": no image format is known for this file name");
    }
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

    // Slack after the last row: OpenImageIO's HEIF writer copies each row at the
    // encoder's stride, which can be longer than the row.
    const std::size_t row_bytes = static_cast<std::size_t>(world.width()) * channels;
    const std::size_t image_bytes = row_bytes * static_cast<std::size_t>(world.height());
    std::vector<std::uint8_t> pixels(image_bytes + row_bytes + 4096);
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

    const std::string folder = fs::path(path).parent_path().string();
    const auto failed = [&] { return ImageError("cannot write " + path + ": " + WriteFailure(out.get(), folder)); };
    if (out->supports("ioproxy")) {
        std::vector<unsigned char> bytes;
        OIIO::Filesystem::IOVecOutput proxy(bytes);
        if (!out->set_ioproxy(&proxy) || !out->open(path, spec)) {
            throw failed();
        }
        const bool written = out->write_image(OIIO::TypeDesc::UINT8, pixels.data());
        if (!out->close() || !written) {
            throw failed();
        }
        TempFile temp{fs::path(path)};
        temp.Write(bytes.data(), bytes.size());
        temp.Commit();
        return;
    }
    TempFile temp{fs::path(path)};
    // A writer that failed is closed before its temporary goes: closing writes again.
    const auto fail_closed = [&] {
        const ImageError error = failed();
        out.reset();
        return error;
    };
    if (!out->open(temp.path(), spec)) {
        throw fail_closed();
    }
    const bool written = out->write_image(OIIO::TypeDesc::UINT8, pixels.data());
    if (!out->close() || !written) {
        throw fail_closed();
    }
    out.reset();
    // Read back whole; formats that keep every value must give back what was written
    // (a writer that ran out of space can leave a hole that reads as zeros).
    std::string why;
    auto in = OpenInput(temp.path(), why);
    std::vector<std::uint8_t> back(image_bytes);
    const bool lossy = in != nullptr && std::string(in->format_name()) == "heif";
    if (!in || in->spec().width != world.width() || in->spec().height != world.height() ||
        in->spec().nchannels != channels ||
        !in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, back.data()) ||
        (!lossy && !std::equal(back.begin(), back.end(), pixels.begin()))) {
        OIIO::geterror();  // the reader's complaint about a file cut short is not the reason
        struct statvfs fs {};
        const bool full = ::statvfs(temp.path().c_str(), &fs) == 0 && fs.f_bavail == 0;
        throw ImageError("cannot write " + path + ": " +
                         (full ? Errno(ENOSPC) : std::string("the file written does not read back whole")));
    }
    in.reset();
    temp.Commit();
}

void WriteImageFileChecked(const std::string& path, const World& world, ImageWriteInfo* info)
{
    try {
        WriteImageFile(path, world, info);
    } catch (const std::bad_alloc&) {
        throw ImageError("cannot write " + path + ": out of memory");
    }
}

}  // namespace

const ImageFileFunctions* LinkedImageFileFunctions()
{
    // OpenImageIO's own pool stays unused: version 2.4 decodes a TIFF's strips on
    // it and, when a strip of a damaged file fails, lets the others run on into
    // freed memory (a crash in most runs). A single file per thread is decoded
    // in that thread; the stages of a render still overlap.
    static const bool one_thread = OIIO::attribute("threads", 1);
    (void)one_thread;
    static const ImageFileFunctions functions = {kImageFileFunctionsVersion, ReadImageFileChecked,
                                                 WriteImageFileChecked, CanWriteImageFile, RemoveTemporaries};
    return &functions;
}

}  // namespace fx

extern "C" __attribute__((visibility("default"))) const fx::ImageFileFunctions* FxImageFileFunctions()
{
    return fx::LinkedImageFileFunctions();
}
