// The bundled sample shot and the matte scores: the generator is repeatable,
// its true alpha has the partial values of fine strands, and the scores of
// known mattes come out as they must.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <OpenImageIO/imagebuf.h>

#include "samples/matte_metrics.h"
#include "samples/sample_shot.h"

namespace fs = std::filesystem;
using fxsample::ShotOptions;

namespace {

ShotOptions Small(fxsample::ScreenColor screen, std::uint64_t seed)
{
    ShotOptions o;
    o.screen = screen;
    o.width = 320;
    o.height = 180;
    o.seed = seed;
    return o;
}

std::string ReadBytes(const fs::path& path)
{
    // A file that does not open gives an empty string and no error, so a caller that needs the
    // file must check for emptiness.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder that exists as long as the object does. The process id keeps test programs running side
// by side apart, and the counter does so for two folders in one process, such as first and second
// below. The destructor also runs when an ASSERT leaves the test early.
class TempDir {
public:
    TempDir()
        : path_(fs::temp_directory_path() /
                ("fxsample_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++)))
    {
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

}  // namespace

TEST(SampleShot, SameSeedSameBytesOtherSeedOtherGrain)
{
    for (auto screen : {fxsample::ScreenColor::Green, fxsample::ScreenColor::Blue}) {
        auto a = fxsample::MakeSampleShot(Small(screen, 7));
        auto b = fxsample::MakeSampleShot(Small(screen, 7));
        auto c = fxsample::MakeSampleShot(Small(screen, 8));
        EXPECT_EQ(a.shot.pixels, b.shot.pixels);
        EXPECT_EQ(a.plate.pixels, b.plate.pixels);
        EXPECT_EQ(a.alpha.pixels, b.alpha.pixels);
        // Only the seed differs from a, so this shows that it reaches both shot and plate; alpha
        // is not compared between seeds.
        EXPECT_NE(a.shot.pixels, c.shot.pixels);
        EXPECT_NE(a.plate.pixels, c.plate.pixels);
    }
}

TEST(SampleShot, ProgramWritesTheSameFilesTwice)
{
    const fs::path program = fs::path(FX_BIN_DIR) / "fxsample";
    if (!fs::exists(program)) GTEST_SKIP() << "no " << program;
    TempDir first, second;
    for (const TempDir* dir : {&first, &second}) {
        std::string command = program.string() + " --size 200x120 --seed 3 --grain heavy --out " +
                              dir->path().string() + " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    for (const char* name : {"green_shot.png", "green_plate.png", "green_alpha.png",
                             "blue_shot.png", "blue_plate.png", "blue_alpha.png"}) {
        std::string bytes = ReadBytes(first.path() / name);
        // Two missing files would both read as empty and compare equal, so emptiness is ruled out
        // first.
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(bytes, ReadBytes(second.path() / name)) << name;
    }
}

TEST(SampleShot, StrandsAboveTheHeadArePartlyTransparent)
{
    // At the default size, where the finest strands are a fraction of a pixel wide.
    for (auto screen : {fxsample::ScreenColor::Green, fxsample::ScreenColor::Blue}) {
        ShotOptions o;
        o.screen = screen;
        // Rows below are written as n / 540 of the height and multiplied before dividing, since n
        // / 540 alone would be 0 in integers.
        const int height = o.height;
        auto shot = fxsample::MakeSampleShot(o);
        // Above the top of the hair only loose strands reach.
        int above = height * 120 / 540;
        int covered = 0, partial = 0;
        for (int y = 0; y < above; ++y)
            for (int x = 0; x < o.width; ++x) {
                int a = shot.alpha.at(x, y, 0);
                covered += a > 0;
                partial += a > 0 && a < 255;
            }
        // Guards against a region without strands, where the ratio below would hold as 0 >= 0.
        EXPECT_GT(partial, 300);
        // At least nine in ten covered pixels must be partial, in integers: of 400 covered, 360
        // partial pass and 359 do not, as 3590 < 3600.
        EXPECT_GE(partial * 10, covered * 9);
        // The subject itself is solid, the corners are screen.
        EXPECT_EQ(shot.alpha.at(o.width / 2, height * 260 / 540, 0), 255);
        EXPECT_EQ(shot.alpha.at(o.width / 2, height - 1, 0), 255);
        EXPECT_EQ(shot.alpha.at(0, 0, 0), 0);
        EXPECT_EQ(shot.alpha.at(o.width - 1, height - 1, 0), 0);
    }
}

TEST(SampleShot, ShotIsTheScreenWhereAlphaIsZero)
{
    // Away from the subject shot and plate differ only by their grain.
    auto shot = fxsample::MakeSampleShot(Small(fxsample::ScreenColor::Blue, 5));
    double sum_difference = 0.0;
    int n = 0;
    for (int y = 0; y < shot.shot.height; ++y)
        for (int x = 0; x < shot.shot.width; ++x) {
            if (shot.alpha.at(x, y, 0) != 0) continue;
            // Signed differences are added, so grain in both directions cancels out while a
            // constant shift between shot and plate remains.
            for (int c = 0; c < 3; ++c) sum_difference += shot.shot.at(x, y, c) - shot.plate.at(x, y, c);
            EXPECT_EQ(shot.shot.at(x, y, 3), 255);
            ++n;
        }
    ASSERT_GT(n, 1000);
    // Three channels per pixel, hence 3n: the mean shift must stay below a quarter of one 8-bit
    // step.
    EXPECT_LT(std::abs(sum_difference / (3.0 * n)), 0.25);
    EXPECT_GT(shot.screen_rgb[2], shot.screen_rgb[0]);
    EXPECT_GT(shot.screen_rgb[2], shot.screen_rgb[1]);
}

// sad is the sum of absolute differences and mse the mean of the squared ones, which is why the
// cases below divide only mse by the 4 pixels.
struct ScoreCase {
    const char* what;
    std::vector<float> matte;
    double sad;
    double mse;
};

TEST(MatteScore, KnownMattes)
{
    const std::vector<float> truth{0.0f, 0.5f, 1.0f, 0.25f};
    // Inverted differs by 1, 0, 1 and 0.5, so the sum is 2.5 and the squares add up to 2.25. All
    // opaque differs by 1, 0.5, 0 and 0.75, which gives 2.25 and 1.8125.
    const ScoreCase cases[] = {
        {"perfect", truth, 0.0, 0.0},
        {"inverted", {1.0f, 0.5f, 0.0f, 0.75f}, 2.5, 2.25 / 4},
        {"all transparent", {0, 0, 0, 0}, 1.75, 1.3125 / 4},
        {"all opaque", {1, 1, 1, 1}, 2.25, 1.8125 / 4},
    };
    for (const ScoreCase& c : cases) {
        auto score = fxsample::ScoreMatte(c.matte, truth);
        EXPECT_NEAR(score.sad, c.sad, 1e-6) << c.what;
        EXPECT_NEAR(score.mse, c.mse, 1e-6) << c.what;
        EXPECT_EQ(score.pixels, 4u) << c.what;
    }
}

namespace {

void WritePixels(const fs::path& path, int width, int height, int channels,
                 const std::vector<unsigned char>& bytes)
{
    OIIO::ImageSpec spec(width, height, channels, OIIO::TypeDesc::UINT8);
    // Marks the colours as not multiplied by alpha, so that the writer stores them as given; the
    // composite below relies on this for its red 200 under alpha 0.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    // The buffer wraps the caller's bytes without copying, so they must outlive it and hold width
    // * height * channels values. The cast is there because the constructor takes a non-const
    // pointer; writing the file only reads them.
    OIIO::ImageBuf buf(spec, const_cast<unsigned char*>(bytes.data()));
    ASSERT_TRUE(buf.write(path.string())) << buf.geterror();
}

}  // namespace

TEST(MatteScore, FilesPickTheMatteChannel)
{
    TempDir dir;
    const fs::path truth = dir.path() / "alpha.png";
    const fs::path matte_view = dir.path() / "matte.png";
    const fs::path composite = dir.path() / "composite.png";
    WritePixels(truth, 2, 2, 1, {0, 255, 51, 204});
    // A Matte view: the opacity as grey, alpha 255; here inverted.
    WritePixels(matte_view, 2, 2, 4,
                {255, 255, 255, 255, 0, 0, 0, 255, 204, 204, 204, 255, 51, 51, 51, 255});
    // A Composite: colour that has nothing to do with the matte, the matte in alpha.
    WritePixels(composite, 2, 2, 4,
                {200, 10, 10, 0, 30, 90, 40, 255, 7, 7, 7, 51, 99, 99, 99, 204});

    auto inverted = fxsample::ScoreMatteFiles(matte_view.string(), truth.string(),
                                              fxsample::MatteChannel::Red);
    // Truth is 0, 1, 0.2 and 0.8 and the view 1, 0, 0.8 and 0.2, hence differences of 1, 1, 0.6
    // and 0.6.
    EXPECT_NEAR(inverted.sad, 1.0 + 1.0 + 0.6 + 0.6, 1e-5);
    EXPECT_NEAR(inverted.mse, (1.0 + 1.0 + 0.36 + 0.36) / 4, 1e-5);

    auto exact = fxsample::ScoreMatteFiles(composite.string(), truth.string(),
                                           fxsample::MatteChannel::Alpha);
    EXPECT_EQ(exact.sad, 0.0);
    EXPECT_EQ(exact.mse, 0.0);

    // Colour is read as stored, not multiplied by alpha: red 200 where alpha is 0.
    auto red = fxsample::ScoreMatteFiles(composite.string(), truth.string(),
                                         fxsample::MatteChannel::Red);
    // The red values 200, 30, 7 and 99 stand against 0, 255, 51 and 204. Multiplied by alpha, the
    // first would be 0 and its term would vanish.
    EXPECT_NEAR(red.sad, (200.0 + 225.0 + 44.0 + 105.0) / 255.0, 1e-5);

    // A one-channel file has no alpha to pick, which must be an error and not a silent use of the
    // grey channel.
    EXPECT_THROW(fxsample::ScoreMatteFiles(truth.string(), truth.string(),
                                           fxsample::MatteChannel::Alpha),
                 std::runtime_error);
    WritePixels(dir.path() / "wide.png", 3, 2, 1, {0, 0, 0, 0, 0, 0});
    // An image 3 wide cannot be scored against a truth 2 wide, even though both are 2 high.
    EXPECT_THROW(fxsample::ScoreMatteFiles((dir.path() / "wide.png").string(), truth.string(),
                                           fxsample::MatteChannel::Red),
                 std::runtime_error);
}
