// Image files through OpenImageIO. Built as the module that programs load on
// their first image file (see image_file.h), so that a program working on raw
// streams never loads OpenImageIO and the libraries it brings.
#include "images/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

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

std::string OiioError(const OIIO::ImageOutput* out)
{
    std::string why = out != nullptr ? out->geterror() : std::string();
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

// A uniquely named file beside the destination that is removed unless it was
// renamed into place. The name keeps the destination's extension.
class TempFile {
public:
    explicit TempFile(const fs::path& destination) : destination_(destination)
    {
        const fs::path folder = destination.parent_path();
        const std::string extension = destination.extension().string();
        std::string name = (folder.empty() ? fs::path(".") : folder) /
                           ("." + destination.filename().string() + ".XXXXXX" + extension);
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

// ReadImage, the only way in, has already named a missing file.
World ReadImageFile(const std::string& path, ImageReadInfo* info)
{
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
    try {
        CheckFrameSize(width, height);
    } catch (const ImageError& e) {
        throw ImageError(path + ": " + e.what());
    }

    int alpha = spec.alpha_channel;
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

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
    if (!in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, pixels.data())) {
        throw ImageError("cannot read " + path + ": " + OiioError(in.get()));
    }
    if (info != nullptr) {
        info->format = in->format_name();
        info->pixel_type = spec.format.c_str();
        info->channels = channels;
        info->had_alpha = alpha >= 0;
        info->converted = spec.format != OIIO::TypeDesc::UINT8 ||
                          std::any_of(spec.channelformats.begin(), spec.channelformats.end(),
                                      [](OIIO::TypeDesc t) { return t != OIIO::TypeDesc::UINT8; });
    }
    in->close();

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

bool CanWriteImageFile(const std::string& path)
{
    return OIIO::ImageOutput::create(path) != nullptr;
}

void WriteImageFile(const std::string& path, const World& world, ImageWriteInfo* info)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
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
    const bool closed = out->close();
    if (!written || !closed) {
        throw ImageError("cannot write " + path + ": " + OiioError(out.get()));
    }
    temp.Commit();
}

}  // namespace

const ImageFileFunctions* LinkedImageFileFunctions()
{
    static const ImageFileFunctions functions = {kImageFileFunctionsVersion, ReadImageFile, WriteImageFile,
                                                 CanWriteImageFile};
    return &functions;
}

}  // namespace fx

extern "C" __attribute__((visibility("default"))) const fx::ImageFileFunctions* FxImageFileFunctions()
{
    return fx::LinkedImageFileFunctions();
}
