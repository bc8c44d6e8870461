// fxhost on raw ARGB streams: byte for byte against the library, and a round
// trip with ffmpeg through pipes in both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "images/image_io.h"
#include "tests/support/fxhost_run.h"
#include "tests/support/harness.h"

namespace fx::test {
namespace {

World Frame(int seed, int width = 11, int height = 5)
{
    World world(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // v stays within 0 to 100, so the sums below fit a byte. With seed 0, (4, 0) gives v =
            // 148 % 101 = 47 and the partly transparent pixel Px(208, 197, 120, 137).
            const int v = (x * 37 + y * 91 + seed * 53) % 101;
            world.at(x, y) = (x + y + seed) % 4 == 0 ? Px(255 - v, 150 + v, 120, 90 + v)
                                                     : Px(255, 30 + v % 15, 190 + v % 40, 50 + v % 20);
        }
    }
    return world;
}

std::string Bytes(const World& w)
{
    std::string bytes;
    for (int y = 0; y < w.height(); ++y) {
        // Taken row by row, so that padding after a row stays out of the stream; the four bytes of
        // a pixel are alpha, red, green and blue. An 11 by 5 frame gives 220 bytes.
        bytes.append(reinterpret_cast<const char*>(w.row(y).data()), static_cast<std::size_t>(w.width()) * 4);
    }
    return bytes;
}

World Keyed(const World& input)
{
    auto host = LoadEffect("Corvane", true, 1);
    EXPECT_EQ(host->SetColor(*host->FindParam("Backing Color"), Px(0, 40, 200, 60)), PF_Err_NONE);
    EXPECT_EQ(host->SetPopup(*host->FindParam("View"), 4), PF_Err_NONE);
    World output(input.width(), input.height());
    EXPECT_EQ(host->Render(input, output), PF_Err_NONE);
    return output;
}

// The same colour and view that Keyed sets; the two must be changed together.
const std::vector<std::string> kKeyerSettings = {"--set", "Backing Color=40,200,60", "--set", "View=Composite"};

TEST(FxhostStream, RawFramesMatchTheLibraryByteForByte)
{
    ScratchDir dir;
    std::string in, expected;
    for (int f = 0; f < 3; ++f) {
        in += Bytes(Frame(f));
        expected += Bytes(Keyed(Frame(f)));
    }
    WriteAll(dir / "in.raw", in);
    // The dashes stand for standard input and standard output. Raw frames have no header, so
    // --size is what splits the 660 bytes into three frames.
    std::vector<std::string> args{"render", "Corvane", "-", "-", "--size", "11x5"};
    args.insert(args.end(), kKeyerSettings.begin(), kKeyerSettings.end());
    const RunResult run = RunFxhost(args, dir, dir / "in.raw", dir / "out.raw");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(ReadAll(dir / "out.raw") == expected);

    // --frames takes that many frames from the stream and numbers them.
    args.insert(args.end(), {"--frames", "7-8"});
    // args[3] is the output dash. Numbering starts at 7, so k.007 holds the first frame of the
    // stream, Frame(0), and k.008 the second; the third gets no file.
    args[3] = dir / "k.###.png";
    const RunResult numbered = RunFxhost(args, dir, dir / "in.raw");
    ASSERT_EQ(numbered.status, 0) << numbered.err;
    EXPECT_TRUE(ReadImage(dir / "k.008.png").same_pixels(Keyed(Frame(1))));
    EXPECT_FALSE(std::filesystem::exists(dir / "k.009.png"));
}

TEST(FxhostStream, RoundTripWithFfmpegThroughPipes)
{
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    ScratchDir dir;
    for (int f = 1; f <= 3; ++f) {
        WriteImage(dir / ("in." + std::to_string(f) + ".png"), Frame(f));
    }
    // ffmpeg decodes into the pipe, fxhost keys, ffmpeg encodes what comes out.
    const std::string script =
        "set -e; cd '" + dir.path().string() + "'; "
        "ffmpeg -v error -start_number 1 -i in.%d.png -f rawvideo -pix_fmt argb - | '" + FxhostPath() +
        "' render Corvane - - --size 11x5 --set 'Backing Color=40,200,60' --set View=Composite | "
        "ffmpeg -v error -f rawvideo -pix_fmt argb -s 11x5 -i - -pix_fmt rgba out.%d.png";
    const RunResult run = RunProgram("/bin/sh", {"-c", script}, dir);
    // A pipeline's status is that of its last command, the encoding ffmpeg; trouble earlier in the
    // pipe shows up in the images compared below.
    ASSERT_EQ(run.status, 0) << run.err;
    for (int f = 1; f <= 3; ++f) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(ReadImage(dir / ("out." + std::to_string(f) + ".png")).same_pixels(Keyed(Frame(f))));
    }
    // A fourth image would mean that more than three frames came out of the pipe.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.4.png"));
}

}  // namespace
}  // namespace fx::test
