// fxhost render, run as a program, against the same render done in the stand-in
// host: every view of every effect, the order of supervised settings, extents,
// correction layers and image sequences.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "images/image_io.h"
#include "tests/support/fxhost_run.h"
#include "tests/support/harness.h"

namespace fx::test {
namespace {

// Mostly a green backing with grain, and foreground pixels of several kinds:
// skin, flare on either side of the backing channel, dark, and partly transparent.
World Fixture(int seed = 0, int width = 9, int height = 7)
{
    const PF_Pixel foreground[] = {Px(255, 200, 150, 120), Px(255, 100, 220, 60), Px(200, 60, 220, 110),
                                   Px(128, 20, 30, 25), Px(255, 250, 250, 250), Px(0, 90, 120, 200)};
    World world(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Fixed arithmetic in place of random numbers, so a given seed and size yields the
            // same pixels in the input file and in the reference render. For seed 0 at (1, 0), v
            // is 7919 % 997 = 940.
            const unsigned v = static_cast<unsigned>((x * 7919 + y * 104729 + seed * 13) % 997);
            // One pixel in three along a row is foreground, and the pattern shifts with the row
            // and the seed. With seed 0, (1, 0) is backing and becomes Px(255, 30, 220, 60), while
            // (3, 0) has v = 826 and takes foreground[4].
            world.at(x, y) = (x + 2 * y + seed) % 3 != 0
                                 ? Px(255, 30 + v % 20, 180 + v % 50, 45 + v % 25)
                                 : foreground[(v + static_cast<unsigned>(seed)) % 6];
        }
    }
    return world;
}

// An uneven plate of the clean backing.
World Plate(int width = 9, int height = 7)
{
    World world(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Green climbs by 6 a row, from 150 to 186 over seven rows, and stays the largest
            // channel. A pixel depends on its position alone, so a smaller plate equals the top
            // left corner of a larger one.
            world.at(x, y) = Px(255, 30 + x, 150 + 6 * y, 50 + x);
        }
    }
    return world;
}

struct Slider {
    std::string name;
    int value;
};

// One render, described once: CommandLine turns it into arguments and LibraryRender into host
// calls, and both must apply it in the same order.
struct Case {
    std::string effect;
    int view;
    PF_Pixel backing;
    std::vector<Slider> sliders;
    // Read only by the loop over cases, which then adds --layer and hands LibraryRender a plate;
    // neither helper looks at it.
    bool plate = false;
    std::optional<PF_Rect> extent;
};

const PF_Pixel kGreen = Px(0, 40, 200, 60);

// Builds only the settings and the extent; the caller puts the subcommand, effect and file names
// in front. View comes first, then the colour, then the sliders, because setting the colour can
// overwrite a slider, as Gate 2 shows in a test below.
std::vector<std::string> CommandLine(const Case& c)
{
    std::vector<std::string> args{fmt::format("View={}", c.view),
                                  fmt::format("Backing Color={},{},{}", c.backing.red, c.backing.green,
                                              c.backing.blue)};
    for (const auto& s : c.sliders) {
        args.push_back(fmt::format("{}={}", s.name, s.value));
    }
    std::vector<std::string> line;
    for (const auto& a : args) {
        // A setting is two separate arguments, so a name with a space such as Matte Density needs
        // no quoting.
        line.insert(line.end(), {"--set", a});
    }
    if (c.extent) {
        line.insert(line.end(), {"--extent", fmt::format("{},{},{},{}", c.extent->left, c.extent->top,
                                                         c.extent->right, c.extent->bottom)});
    }
    return line;
}

// The same frame through the library: same values in the same order.
World LibraryRender(const Case& c, const World& input, const World* plate = nullptr)
{
    auto host = LoadEffect(c.effect, true, 1);
    EXPECT_EQ(host->SetPopup(*host->FindParam("View"), c.view), PF_Err_NONE);
    EXPECT_EQ(host->SetColor(*host->FindParam("Backing Color"), c.backing), PF_Err_NONE);
    for (const auto& s : c.sliders) {
        EXPECT_EQ(host->SetSlider(*host->FindParam(s.name), s.value), PF_Err_NONE);
    }
    if (plate != nullptr) {
        host->SetLayer(*host->FindParam("Correction Layer"), plate);
    }
    World output(input.width(), input.height());
    // The extent travels in the output world's header, so it has to be in place before Render.
    if (c.extent) {
        output.def().extent_hint = *c.extent;
    }
    EXPECT_EQ(host->Render(input, output), PF_Err_NONE);
    return output;
}

std::string Describe(const World& w)
{
    std::string text;
    for (int y = 0; y < w.height(); ++y) {
        for (const PF_Pixel& p : w.row(y)) {
            text += fmt::format("({},{},{},{}) ", p.alpha, p.red, p.green, p.blue);
        }
        text += "\n";
    }
    return text;
}

void ExpectSame(const World& expected, const World& actual)
{
    // A failed ASSERT leaves this helper only, not the calling test; it keeps worlds of different
    // sizes away from the pixel comparison.
    ASSERT_EQ(actual.width(), expected.width());
    ASSERT_EQ(actual.height(), expected.height());
    EXPECT_TRUE(actual.same_pixels(expected)) << "expected\n" << Describe(expected) << "got\n" << Describe(actual);
}

TEST(FxhostRender, EveryViewMatchesTheLibraryByteForByte)
{
    // Views are popup numbers starting at 1. One Corvane case has a blue backing, so green is not
    // the only key channel tried. Both extents lie within the 9 by 7 frame, and 1,2,8,7 touches
    // its bottom edge.
    const std::vector<Case> cases = {
        {"Corvane", 1, kGreen, {}, false, std::nullopt},
        {"Corvane", 2, kGreen, {{"Matte Density", 60}, {"Black Gloss", 10}}, false, std::nullopt},
        {"Corvane", 3, kGreen, {}, false, std::nullopt},
        {"Corvane", 4, kGreen, {{"Clean Up", 40}, {"Gate 2", 30}, {"Red Veil", 60}}, false, std::nullopt},
        {"Corvane", 4, Px(0, 30, 60, 200), {{"Shadow Noise", 80}}, false, std::nullopt},
        {"Corvane", 2, kGreen, {}, false, HostRect(2, 1, 6, 5)},
        {"Mottlex", 1, kGreen, {}, false, std::nullopt},
        {"Mottlex", 2, kGreen, {{"Matte Density", 40}}, false, std::nullopt},
        {"Mottlex", 3, kGreen, {{"Master Offset", 20}, {"Blue Offset", -10}}, false, std::nullopt},
        {"Mottlex", 4, kGreen, {{"Master Offset", 30}}, false, std::nullopt},
        {"Evenwall", 1, kGreen, {}, true, std::nullopt},
        {"Evenwall", 2, kGreen, {{"Black Gloss", 20}}, true, std::nullopt},
        {"Evenwall", 3, kGreen, {}, true, std::nullopt},
        {"Evenwall", 3, kGreen, {}, true, HostRect(1, 2, 8, 7)},
    };
    ScratchDir dir;
    const World input = Fixture();
    const World plate = Plate();
    WriteImage(dir / "in.png", input);
    WriteImage(dir / "plate.png", plate);
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} view {}", c.effect, c.view));
        // out.png is reused by every case; the ASSERT on the exit status stops the test before an
        // image left by the previous case could be compared.
        std::vector<std::string> args{"render", c.effect, dir / "in.png", dir / "out.png", "--threads", "2"};
        const auto extra = CommandLine(c);
        args.insert(args.end(), extra.begin(), extra.end());
        if (c.plate) {
            args.insert(args.end(), {"--layer", "Correction Layer=" + dir / "plate.png"});
        }
        const RunResult run = RunFxhost(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        ExpectSame(LibraryRender(c, input, c.plate ? &plate : nullptr), ReadImage(dir / "out.png"));
    }
}

TEST(FxhostRender, LaterSettingsOverrideTheBackingColorPreset)
{
    ScratchDir dir;
    const World input = Fixture(1);
    WriteImage(dir / "in.png", input);
    const std::string colour = "Backing Color=40,200,60";
    struct Order {
        std::vector<std::string> sets;
        int gate_2;  // what the effect ends up with
    };
    // Settings take effect one at a time: choosing the colour puts Gate 2 at 50, so 10 survives
    // only when it comes second.
    const Order orders[] = {
        {{colour, "Gate 2=10"}, 10},
        {{"Gate 2=10", colour}, 50},  // the colour's preset for a green screen wins
    };
    World rendered[2];
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> args{"render", "Corvane", dir / "in.png", dir / "out.png", "--set", "View=Composite"};
        for (const auto& s : orders[i].sets) {
            args.insert(args.end(), {"--set", s});
        }
        const RunResult run = RunFxhost(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        rendered[i] = ReadImage(dir / "out.png");
        // The reference sets Gate 2 explicitly, after the colour.
        ExpectSame(LibraryRender({"Corvane", 4, kGreen, {{"Gate 2", orders[i].gate_2}}, false, std::nullopt}, input), rendered[i]);
    }
    // If the two images were equal, a program that ignored the order could pass both comparisons;
    // Gate 2 at 10 and at 50 must give different pixels.
    EXPECT_FALSE(rendered[0].same_pixels(rendered[1])) << "the fixture does not show Gate 2";
}

TEST(FxhostRender, AnAlertIsReportedWithTheFrameAndItsCause)
{
    ScratchDir dir;
    const World input = Fixture();
    WriteImage(dir / "in.png", input);
    // No backing colour is given, so Corvane works with 255,255,255, where no channel exceeds the
    // others, and raises an alert.
    const RunResult corvane =
        RunFxhost({"render", "Corvane", dir / "in.png", dir / "out.png", "--set", "View=Matte"}, dir);
    // An alert is a warning, not a failure: the status stays 0 and a frame is written, here an
    // unchanged copy of the input.
    ASSERT_EQ(corvane.status, 0) << corvane.err;
    EXPECT_NE(corvane.err.find("warning"), std::string::npos) << corvane.err;
    EXPECT_NE(corvane.err.find("255,255,255 has no channel strictly larger"), std::string::npos) << corvane.err;
    ExpectSame(input, ReadImage(dir / "out.png"));

    // This time the colour is usable and the plate is missing, so the message must name the layer
    // and leave the colour out.
    const RunResult evenwall = RunFxhost({"render", "Evenwall", dir / "in.png", dir / "out.png", "--set",
                                          "View=Matte", "--set", "Backing Color=40,200,60"},
                                         dir);
    ASSERT_EQ(evenwall.status, 0) << evenwall.err;
    EXPECT_NE(evenwall.err.find("\"Correction Layer\" has no image"), std::string::npos) << evenwall.err;
    EXPECT_EQ(evenwall.err.find("Backing Color"), std::string::npos) << evenwall.err;

    const RunResult quiet = RunFxhost({"render", "Evenwall", dir / "in.png", dir / "out.png"}, dir);
    EXPECT_EQ(quiet.err, "");
}

TEST(FxhostRender, APlateOfAnotherSizeIsPaddedAndReported)
{
    ScratchDir dir;
    const World input = Fixture();
    WriteImage(dir / "in.png", input);
    WriteImage(dir / "small.png", Plate(5, 4));
    const Case c{"Evenwall", 3, kGreen, {}, true, std::nullopt};
    std::vector<std::string> args{"render", "Evenwall", dir / "in.png", dir / "out.png", "--layer",
                                  "Correction Layer=" + dir / "small.png"};
    const auto extra = CommandLine(c);
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult run = RunFxhost(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("is 5x4, the input 9x7"), std::string::npos) << run.err;

    World padded(9, 7);  // transparent black where the plate does not reach
    const World small = Plate(5, 4);
    // The plate is anchored at the top left and not scaled: columns 0 to 4 and rows 0 to 3 hold
    // its pixels.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            padded.at(x, y) = small.at(x, y);
        }
    }
    const World expected = LibraryRender(c, input, &padded);
    ExpectSame(expected, ReadImage(dir / "out.png"));
    // (8, 6) is the far corner, past the plate's 5 columns and 4 rows. In this fixture it is the
    // backing pixel Px(255, 35, 185, 50), not one of the foreground colours.
    EXPECT_TRUE(expected.at(8, 6) == input.at(8, 6)) << "no correction outside the plate";
}

TEST(FxhostRender, ASequenceRendersTheFramesAskedFor)
{
    ScratchDir dir;
    // Frames 1 and 4 exist on both sides of the range asked for, and the frame number is the seed,
    // so a render of the wrong frame gives the wrong pixels.
    for (int f = 1; f <= 4; ++f) {
        WriteImage(dir / fmt::format("in.{:04}.png", f), Fixture(f));
        WriteImage(dir / fmt::format("plate.{:04}.png", f), Plate());
    }
    const Case c{"Evenwall", 3, kGreen, {}, true, std::nullopt};
    // Input and layer use #### and the output %03d, so both spellings of a frame number are
    // covered, along with a change from PNG to TIFF. The range 2-3 includes both ends.
    std::vector<std::string> args{"render", "Evenwall", dir / "in.####.png", dir / "out.%03d.tif", "--frames",
                                  "2-3", "--layer", "Correction Layer=" + dir / "plate.####.png"};
    const auto extra = CommandLine(c);
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult run = RunFxhost(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // standard error is no terminal: no progress line

    const World plate = Plate();
    for (int f = 2; f <= 3; ++f) {
        SCOPED_TRACE(f);
        ExpectSame(LibraryRender(c, Fixture(f), &plate), ReadImage(dir / fmt::format("out.{:03}.tif", f)));
    }
    const auto files = dir.Files();
    // rfind with position 0 can match only at the start of the name, which makes it a prefix test.
    // Just out.002.tif and out.003.tif may exist.
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& n) { return n.rfind("out.", 0) == 0; }),
              2);

    // Without --frames, every frame that exists.
    const RunResult all = RunFxhost({"render", "Corvane", dir / "in.%04d.png", dir / "all.####.png"}, dir);
    ASSERT_EQ(all.status, 0) << all.err;
    for (int f = 1; f <= 4; ++f) {
        ExpectSame(Fixture(f), ReadImage(dir / fmt::format("all.{:04}.png", f)));
    }
}

}  // namespace
}  // namespace fx::test
