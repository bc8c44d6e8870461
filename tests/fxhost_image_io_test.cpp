// The host's image input and output, frame patterns and the backing-colour
// estimate, checked against OpenImageIO directly.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/backing_estimate.h"
#include "images/image_io.h"
#include "tests/support/fxhost_run.h"
#include "tests/support/harness.h"

namespace fx::test {
namespace {

// Writes through OpenImageIO itself, so that ReadImage is checked against files WriteImage had no
// part in. `values` holds interleaved samples row by row; write_image gets only a pointer, so it
// must hold width * height * channels of them, and T must match `type`.
template <typename T>
void WriteWithOiio(const std::string& path, int width, int height, int channels, OIIO::TypeDesc type,
                   const std::vector<T>& values)
{
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(width, height, channels, type);
    // Declares the colours as not multiplied by alpha. Without it OpenImageIO takes them as
    // premultiplied and divides them by alpha for PNG, so 200 at alpha 77 would not be stored as
    // 200.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    ASSERT_TRUE(out->open(path, spec));
    ASSERT_TRUE(out->write_image(type, values.data()));
    out->close();
}

TEST(FxhostImageIo, ChannelsArriveAsArgbWithAlphaAsStored)
{
    ScratchDir dir;
    // Two pixels each: RGBA (alpha 77 must not premultiply), RGB, grey, grey with alpha.
    WriteWithOiio<std::uint8_t>(dir / "rgba.png", 2, 1, 4, OIIO::TypeDesc::UINT8, {200, 100, 50, 77, 1, 2, 3, 0});
    WriteWithOiio<std::uint8_t>(dir / "rgb.png", 2, 1, 3, OIIO::TypeDesc::UINT8, {200, 100, 50, 1, 2, 3});
    WriteWithOiio<std::uint8_t>(dir / "grey.png", 2, 1, 1, OIIO::TypeDesc::UINT8, {9, 250});
    WriteWithOiio<std::uint8_t>(dir / "greya.png", 2, 1, 2, OIIO::TypeDesc::UINT8, {9, 128, 250, 255});
    // The 16-bit samples are multiples of 257, so each has one exact 8-bit value: 32896 = 128 *
    // 257 becomes 128, and 257, 514, 771 become 1, 2, 3. Rounding and taking the high byte agree.
    WriteWithOiio<std::uint16_t>(dir / "deep.png", 2, 1, 3, OIIO::TypeDesc::UINT16, {65535, 0, 32896, 257, 514, 771});
    struct Case {
        std::string file;
        PF_Pixel first, second;
        bool converted;
    };
    // Px takes alpha first, then red, green, blue. A file without alpha reads as 255, a grey
    // sample fills all three colours, and only the 16-bit file reports a conversion.
    const Case cases[] = {
        {"rgba.png", Px(77, 200, 100, 50), Px(0, 1, 2, 3), false},
        {"rgb.png", Px(255, 200, 100, 50), Px(255, 1, 2, 3), false},
        {"grey.png", Px(255, 9, 9, 9), Px(255, 250, 250, 250), false},
        {"greya.png", Px(128, 9, 9, 9), Px(255, 250, 250, 250), false},
        {"deep.png", Px(255, 255, 0, 128), Px(255, 1, 2, 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ImageReadInfo info;
        const World w = ReadImage(dir / c.file, &info);
        ASSERT_EQ(w.width(), 2);
        EXPECT_EQ(w.at(0, 0), c.first);
        EXPECT_EQ(w.at(1, 0), c.second);
        EXPECT_EQ(info.converted, c.converted);
    }
}

TEST(FxhostImageIo, WrittenFilesHoldTheBytesAndAppearWhole)
{
    ScratchDir dir;
    // The middle pixel has alpha 0 but colours 1, 2, 3, which a writer that premultiplied would
    // lose.
    const World w = RowOf({Px(77, 200, 100, 50), Px(0, 1, 2, 3), Px(255, 255, 0, 128)});
    for (const char* name : {"out.png", "out.tif"}) {
        SCOPED_TRACE(name);
        ImageWriteInfo info;
        WriteImage(dir / name, w, &info);
        EXPECT_FALSE(info.dropped_alpha);
        // The same hint for reading: without it OpenImageIO would multiply the colours by alpha
        // and the comparison below would fail although the file is right.
        OIIO::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);
        auto in = OIIO::ImageInput::open(dir / name, &config);
        ASSERT_TRUE(in);
        // Three pixels of four channels make 12 bytes.
        std::vector<std::uint8_t> rgba(12);
        ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, rgba.data()));
        EXPECT_EQ(rgba, (std::vector<std::uint8_t>{200, 100, 50, 77, 1, 2, 3, 0, 255, 0, 128, 255}));
    }
    ImageWriteInfo jpeg;
    WriteImage(dir / "out.jpg", w, &jpeg);
    EXPECT_TRUE(jpeg.dropped_alpha);
    // The full listing is compared, so a temporary file left behind by a write would fail here
    // too.
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"out.jpg", "out.png", "out.tif"}));

    EXPECT_THROW(WriteImage(dir / "missing/out.png", w), ImageError);
    EXPECT_THROW(WriteImage(dir / "out.nosuchformat", w), ImageError);
    // Neither failed write may leave a file, so the count stays at three.
    EXPECT_EQ(dir.Files().size(), 3u);
}

TEST(FxhostImageIo, FramePatternsExpandAndScan)
{
    struct Case {
        std::string pattern;
        int frame;
        std::string expected;
    };
    // The number of # signs, or the width after %0, is a minimum: 7 in #### gives 0007, while
    // 123456 is not cut to four digits.
    const Case cases[] = {
        {"shot.####.png", 7, "shot.0007.png"},
        {"a/b/shot.#.png", 12, "a/b/shot.12.png"},
        {"shot.%04d.exr", 123, "shot.0123.exr"},
        {"shot_%d.tif", 5, "shot_5.tif"},
        {"100%%_%03d.png", 9, "100%_009.png"},
        {"dir#1/shot.##.png", 3, "dir#1/shot.03.png"},  // only the file name holds the pattern
        {"shot.####.png", 123456, "shot.123456.png"},
    };
    for (const Case& c : cases) {
        const auto p = FramePattern::Parse(c.pattern);
        ASSERT_TRUE(p) << c.pattern;
        EXPECT_EQ(p->Expand(c.frame), c.expected);
    }
    // A name with no placeholder gives an empty result, and a lone percent sign counts as none;
    // two placeholders, or a width without zero padding, throw instead.
    EXPECT_FALSE(FramePattern::Parse("plate.png"));
    EXPECT_FALSE(FramePattern::Parse("50%.png"));
    EXPECT_THROW(FramePattern::Parse("a.##.%02d.png"), ImageError);
    EXPECT_THROW(FramePattern::Parse("a.%5d.png"), ImageError);

    ScratchDir dir;
    // Against four # signs, 0001 and 0003 match and 10000 may be longer, but 01 is too short; the
    // others differ in extension or prefix. The result is in ascending order, not in order of
    // creation.
    for (const char* name : {"s.0003.png", "s.0001.png", "s.10000.png", "s.01.png", "s.0002.jpg", "t.0004.png"}) {
        WriteAll(dir / name, "");
    }
    EXPECT_EQ(FramePattern::Parse(dir / "s.####.png")->Scan(), (std::vector<int>{1, 3, 10000}));
}

TEST(FxhostImageIo, BackingEstimateIsTheMedianOfTheLeadingChannel)
{
    // Six green-led pixels (one an outlier), two blue-led, one grey.
    const World frame = RowOf({Px(255, 40, 200, 60), Px(255, 42, 198, 61), Px(255, 38, 203, 59),
                               Px(255, 41, 201, 60), Px(255, 39, 199, 62), Px(255, 250, 251, 10),
                               Px(255, 10, 20, 240), Px(255, 11, 20, 241), Px(255, 128, 128, 128)});
    // Each channel's median is taken over the green-led pixels alone. Their reds sort to 38, 39,
    // 40, 41, 42, 250; with an even count the lower middle value, 40, is chosen, and the outlier
    // does not shift it. The alpha of the result is 0.
    EXPECT_EQ(EstimateBackingColor(frame), Px(0, 40, 200, 60));

    const World no_lead[] = {
        Solid(3, 2, Px(255, 128, 128, 128)),                       // grey
        RowOf({Px(255, 200, 200, 10), Px(255, 10, 200, 200)}),     // every largest value shared
        RowOf({Px(255, 10, 200, 20), Px(255, 10, 20, 200)}),       // green and blue lead equally often
    };
    for (const World& w : no_lead) {
        EXPECT_THROW(EstimateBackingColor(w), BackingEstimateError);
    }
}

TEST(FxhostImageIo, BackingAutoPrintsTheColourItChose)
{
    ScratchDir dir;
    // Two green-led pixels outnumber one red-led. The lower of each pair gives 40 from 40 and 42,
    // 198 from 200 and 198, 60 from 60 and 61, a colour that neither pixel has.
    WriteImage(dir / "in.png", RowOf({Px(255, 40, 200, 60), Px(255, 42, 198, 61), Px(255, 200, 100, 90)}));
    const RunResult run = RunFxhost({"render", "Corvane", dir / "in.png", dir / "out.png", "--set",
                                     "Backing Color=auto", "--set", "View=Matte"},
                                    dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("chose 40,198,60"), std::string::npos) << run.err;

    WriteImage(dir / "grey.png", Solid(2, 2, Px(255, 90, 90, 90)));
    const RunResult grey =
        RunFxhost({"render", "Corvane", dir / "grey.png", dir / "out2.png", "--set", "Backing Color=auto"}, dir);
    EXPECT_EQ(grey.status, 1);
    EXPECT_NE(grey.err.find("no channel dominates"), std::string::npos) << grey.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out2.png"));
}

}  // namespace
}  // namespace fx::test
