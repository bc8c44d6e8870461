// A Backing Color led by another channel than the frame's screen, through the
// real fxhost: one warning per effect and run (a stack names each effect that
// has one), naming both channels; the pixels are those of the colour as
// given; a right colour, auto, or a colour with no leading channel (the
// alert's case) say nothing of it. The frei0r adapters' side is in
// frei0r_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "cli/backing_estimate.h"
#include "images/image_io.h"
#include "tests/support/fxhost_run.h"
#include "tests/support/harness.h"

namespace fx::test {
namespace {

// A screen of `screen` with grain, and a subject of skin and dark cloth that
// covers a third of the frame.
World Shot(PF_Pixel screen, int seed = 0, int width = 12, int height = 8)
{
    World world(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int v = (x * 37 + y * 11 + seed * 5) % 13;
            world.at(x, y) = x < width / 3 ? ((x + y) % 2 == 0 ? Px(255, 210, 160, 130) : Px(255, 40, 30, 35))
                                           : Px(255, screen.red + v, screen.green - v, screen.blue + v / 2);
        }
    }
    return world;
}

const PF_Pixel kGreenScreen = Px(255, 40, 190, 60);
const PF_Pixel kBlueScreen = Px(255, 30, 60, 200);

std::vector<std::string> Lines(const std::string& text, const std::string& containing)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (line.find(containing) != std::string::npos) {
            lines.push_back(line);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// One frame through the stand-in host with the same settings, for the bytes.
World LibraryRender(const std::string& effect, const World& input, PF_Pixel backing, int view,
                    const World* plate = nullptr)
{
    auto host = LoadEffect(effect, true, 1);
    EXPECT_EQ(host->SetColor(*host->FindParam("Backing Color"), backing), PF_Err_NONE);
    EXPECT_EQ(host->SetPopup(*host->FindParam("View"), view), PF_Err_NONE);
    if (plate != nullptr) {
        host->SetLayer(*host->FindParam("Correction Layer"), plate);
    }
    World output(input.width(), input.height());
    EXPECT_EQ(host->Render(input, output), PF_Err_NONE);
    return output;
}

TEST(BackingMismatch, FxhostWarnsOnceNamingBothChannelsAndRendersTheColourAsGiven)
{
    struct Case {
        const char* what;
        std::string effect;
        PF_Pixel screen;
        PF_Pixel backing;
        int view;
        std::vector<std::string> warned;  // one line for each of these effects, in order
        const char* colour_leads;
        const char* screen_leads;
    };
    const Case cases[] = {
        {"MLT's reading of 0x28C83C", "Corvane", kGreenScreen, Px(0, 0, 40, 200), 4, {"Corvane"}, "blue", "green"},
        {"a red picked on a blue screen", "Mottlex", kBlueScreen, Px(0, 200, 40, 60), 4, {"Mottlex"}, "red", "blue"},
        {"green on a blue screen", "Evenwall", kBlueScreen, Px(0, 40, 200, 60), 3, {"Evenwall"}, "green", "blue"},
        {"the right colour", "Corvane", kGreenScreen, Px(0, 40, 200, 60), 4, {}, "", ""},
        {"the right colour, blue", "Evenwall", kBlueScreen, Px(0, 30, 60, 220), 2, {}, "", ""},
        {"Foreground shows the input, but the colour is still wrong", "Corvane", kGreenScreen, Px(0, 0, 40, 200), 1,
         {"Corvane"}, "blue", "green"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const World input = Shot(c.screen);
        const World plate = Solid(input.width(), input.height(), c.screen);
        WriteImage(dir / "in.png", input);
        WriteImage(dir / "plate.png", plate);
        std::vector<std::string> args{"render", c.effect, dir / "in.png", dir / "out.png", "--set",
                                      fmt::format("Backing Color={},{},{}", c.backing.red, c.backing.green,
                                                  c.backing.blue),
                                      "--set", fmt::format("View={}", c.view)};
        if (c.effect == "Evenwall") {
            args.insert(args.end(), {"--layer", "Correction Layer=" + dir / "plate.png"});
        }
        const RunResult run = RunFxhost(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto lines = Lines(run.err, "leads with");
        ASSERT_EQ(lines.size(), c.warned.size()) << run.err;
        EXPECT_EQ(Lines(run.err, "").size(), c.warned.size()) << "nothing else is said: " << run.err;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string colour = fmt::format("\"Backing Color\" {},{},{} leads with {} but the screen of {} "
                                                   "leads with {}",
                                                   c.backing.red, c.backing.green, c.backing.blue, c.colour_leads,
                                                   dir / "in.png", c.screen_leads);
            EXPECT_EQ(lines[i].rfind("fxhost: warning: " + c.warned[i] + ": ", 0), 0u) << lines[i];
            EXPECT_NE(lines[i].find(colour), std::string::npos) << lines[i];
            EXPECT_NE(lines[i].find("\"Backing Color=auto\""), std::string::npos) << lines[i];
        }
        const World expected =
            LibraryRender(c.effect, input, c.backing, c.view, c.effect == "Evenwall" ? &plate : nullptr);
        EXPECT_TRUE(ReadImage(dir / "out.png").same_pixels(expected));
    }
}

// In a stack each effect with a Backing Color is told once; a colour with no
// leading channel is the alert's, and auto always matches the screen.
TEST(BackingMismatch, StacksNameEachEffectAndOtherColoursSayNothingOfIt)
{
    ScratchDir dir;
    WriteImage(dir / "in.png", Shot(kGreenScreen));
    WriteImage(dir / "plate.png", Solid(12, 8, kGreenScreen));
    const std::vector<std::string> stack{"render", "Evenwall+Mottlex+Corvane", dir / "in.png", dir / "out.png",
                                         "--layer", "Correction Layer=" + dir / "plate.png"};
    struct Case {
        std::vector<std::string> sets;
        std::vector<std::string> warned;
    };
    const Case cases[] = {
        {{"Backing Color=0,40,200"}, {"Evenwall", "Mottlex", "Corvane"}},
        {{"Backing Color=40,200,60", "Mottlex:Backing Color=200,40,60"}, {"Mottlex"}},
        {{"Backing Color=auto"}, {}},
        {{"Backing Color=200,200,10"}, {}},  // no leading channel: the alert says so
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sets.back());
        std::vector<std::string> args = stack;
        for (const auto& set : c.sets) {
            args.insert(args.end(), {"--set", set});
        }
        const RunResult run = RunFxhost(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto lines = Lines(run.err, "leads with");
        ASSERT_EQ(lines.size(), c.warned.size()) << run.err;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind("fxhost: warning: " + c.warned[i] + ": ", 0), 0u) << lines[i];
        }
    }
}

// Once per run, not once per frame; judged by the first frame that shows a
// screen (a black leader shows none), which the warning names.
TEST(BackingMismatch, ASequenceIsToldOnceByItsFirstFrameWithAScreen)
{
    ScratchDir dir;
    WriteImage(dir / "in.0001.png", Solid(12, 8, Px(255, 0, 0, 0)));
    for (int f = 2; f <= 5; ++f) {
        WriteImage(dir / fmt::format("in.{:04}.png", f), Shot(kGreenScreen, f));
    }
    const RunResult run = RunFxhost({"render", "Corvane", dir / "in.####.png", dir / "out.####.png", "--frames", "1-5",
                                     "--set", "Backing Color=0,40,200", "--set", "View=Composite"},
                                    dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = Lines(run.err, "leads with");
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find("the screen of frame 2 leads with green"), std::string::npos) << lines[0];
    for (int f = 1; f <= 5; ++f) {
        const World input = ReadImage(dir / fmt::format("in.{:04}.png", f));
        EXPECT_TRUE(ReadImage(dir / fmt::format("out.{:04}.png", f))
                        .same_pixels(LibraryRender("Corvane", input, Px(0, 0, 40, 200), 4)))
            << f;
    }
}

// The rule is the one auto picks its colour by: the channel that leads most
// pixels clearly (by a tenth of its value), or most pixels at all where none
// leads clearly; none when no pixel leads or two lead equally often.
TEST(BackingMismatch, TheScreenIsTheChannelThatLeadsMostPixels)
{
    const struct {
        std::vector<PF_Pixel> pixels;
        int screen;
    } cases[] = {
        {{Px(255, 40, 200, 60), Px(255, 40, 200, 60), Px(255, 200, 40, 60)}, 1},
        {{Px(255, 40, 200, 60), Px(255, 30, 60, 200), Px(255, 30, 60, 200), Px(255, 9, 9, 9)}, 2},
        {{Px(255, 40, 200, 60), Px(255, 30, 60, 200)}, -1},      // a tie
        {{Px(255, 9, 9, 9), Px(255, 200, 200, 10)}, -1},          // no pixel leads
        {{Px(0, 200, 40, 60), Px(0, 200, 40, 60), Px(255, 40, 200, 60)}, 0},  // alpha is not read
        // A warm grey wall beside a part screen, led by red by a few levels,
        // outnumbers the screen's pixels but leads none clearly.
        {{Px(255, 77, 71, 65), Px(255, 77, 71, 65), Px(255, 80, 73, 73), Px(255, 67, 83, 154), Px(255, 66, 84, 150)}, 2},
        // A subject's skin and clothes lead clearly as well, and count.
        {{Px(255, 77, 71, 65), Px(255, 200, 140, 120), Px(255, 180, 30, 40), Px(255, 67, 83, 154)}, 0},
        // Led by at most a few levels everywhere: every lead counts.
        {{Px(255, 100, 108, 100), Px(255, 101, 107, 99), Px(255, 108, 100, 100)}, 1},
    };
    for (const auto& c : cases) {
        const World frame = RowOf(c.pixels);
        EXPECT_EQ(CountChannelLeads(frame).most_common(), c.screen);
        if (c.screen >= 0) {
            EXPECT_EQ(DominantChannel(EstimateBackingColor(frame)), c.screen);
        } else {
            EXPECT_THROW(EstimateBackingColor(frame), BackingEstimateError);
        }
    }
}

}  // namespace
}  // namespace fx::test
