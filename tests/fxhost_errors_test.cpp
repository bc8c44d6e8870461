// fxhost on bad input: usage errors exit 2 with the valid choices listed,
// failures exit 1 with one clear line, and no output file is left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/image_io.h"
#include "tests/support/fxhost_run.h"
#include "tests/support/harness.h"

namespace fx::test {
namespace {

// One line on standard error, starting as every fxhost error does.
void ExpectOneErrorLine(const RunResult& run)
{
    EXPECT_EQ(run.err.rfind("fxhost: error: ", 0), 0u) << run.err;
    // Counts newline characters, so a message that lacks its closing newline fails as well as one
    // that runs over two lines.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// Runs the same sound render with one bad option at a time, so that the option alone can be the
// reason for status 2.
TEST(FxhostErrors, UsageErrorsNameTheValidChoices)
{
    struct Case {
        // An option and its value; the trace below reads both, so an entry needs at least two
        // strings.
        std::vector<std::string> args;
        // Pieces of text that must all appear in the message, in no fixed order.
        std::vector<std::string> shown;
    };
    // Several values lie just past a limit: 101 and -1 around the range 0 to 100, choice 5 after 4
    // Composite, 256 for a colour byte, and a right edge of 10 on a frame 9 wide. The empty values
    // check that an empty string is refused and not taken as a default.
    const std::vector<Case> cases = {
        {{"--set", "Matte Densty=60"}, {"no parameter \"Matte Densty\"", "\"Matte Density\"", "\"Gate 1/3\""}},
        {{"--set", "Gate 2=101"}, {"\"Gate 2\"", "101", "0 to 100"}},
        {{"--set", "Gate 2=-1"}, {"0 to 100"}},
        {{"--set", "Gate 2=4.5"}, {"whole number", "0 to 100"}},
        {{"--set", "View=Alpha"}, {"no choice \"Alpha\"", "1 Foreground", "4 Composite"}},
        {{"--set", "View=5"}, {"no choice \"5\"", "4 Composite"}},
        {{"--set", "Backing Color=40,200"}, {"R,G,B", "auto"}},
        {{"--set", "Backing Color=40,256,60"}, {"R,G,B"}},
        {{"--set", "Matte Density"}, {"NAME=VALUE"}},
        {{"--layer", "Matte Density=plate.png"}, {"no layer parameter", "none"}},
        {{"--extent", "0,0,9"}, {"LEFT,TOP,RIGHT,BOTTOM"}},
        {{"--extent", "0,0,10,7"}, {"outside the 9x7 frame"}},
        {{"--frames", "5-2"}, {"--frames"}},
        {{"--frames", ""}, {"--frames", "whole number"}},
        {{"--threads", ""}, {"--threads", "whole number"}},
        {{"--threads", "-1"}, {"--threads", "whole number"}},
        {{"--extent", ""}, {"LEFT,TOP,RIGHT,BOTTOM"}},
        {{"--size", ""}, {"WIDTHxHEIGHT"}},
        {{"--size", "0x0"}, {"--size 0x0", "empty"}},
        {{"--colour", "1"}, {"--colour"}},
    };
    ScratchDir dir;
    WriteImage(dir / "in.png", Solid(9, 7, Px(255, 40, 200, 60)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args{"render", "Corvane", dir / "in.png", dir / "out.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = RunFxhost(args, dir);
        EXPECT_EQ(run.status, 2);
        for (const auto& text : c.shown) {
            EXPECT_NE(run.err.find(text), std::string::npos) << "missing: " << text << "\n" << run.err;
        }
        // The folder is shared by all the cases, so a file left by one of them would make the
        // later ones fail here too.
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"in.png"});
    }
}

// A wrong command and a wrong effect are both usage errors, whereas help that was asked for is a
// success and goes to standard output.
TEST(FxhostErrors, UnknownCommandsAndEffectsListTheKnownOnes)
{
    ScratchDir dir;
    const RunResult command = RunFxhost({"rendr", "Corvane"}, dir);
    EXPECT_EQ(command.status, 2);
    EXPECT_NE(command.err.find("about, params, pipl, render"), std::string::npos) << command.err;

    const RunResult effect = RunFxhost({"params", "Corvan"}, dir);
    EXPECT_EQ(effect.status, 2);
    ExpectOneErrorLine(effect);
    for (const char* name : {"Corvane", "Mottlex", "Evenwall"}) {
        EXPECT_NE(effect.err.find(name), std::string::npos) << effect.err;
    }
    const RunResult help = RunFxhost({"render", "--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("median"), std::string::npos);
}

// Covers two failures of the input: a file that holds only the first half of a PNG, and a name
// that does not exist. Both are status 1, as the command line itself is in order.
TEST(FxhostErrors, ACorruptImageFailsWithoutOutput)
{
    ScratchDir dir;
    WriteImage(dir / "good.png", Solid(9, 7, Px(255, 40, 200, 60)));
    const std::string bytes = ReadAll(dir / "good.png");
    WriteAll(dir / "bad.png", bytes.substr(0, bytes.size() / 2));
    const RunResult run = RunFxhost({"render", "Corvane", dir / "bad.png", dir / "out.png"}, dir);
    EXPECT_EQ(run.status, 1);
    // The / binds tighter than the +, so the full path is joined first and then added to the
    // message.
    EXPECT_NE(run.err.find("fxhost: error: cannot read " + dir / "bad.png"), std::string::npos) << run.err;
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"bad.png", "good.png"}));

    const RunResult missing = RunFxhost({"render", "Corvane", dir / "none.png", dir / "out.png"}, dir);
    EXPECT_EQ(missing.status, 1);
    ExpectOneErrorLine(missing);
}

// One frame is 9 * 7 * 4 = 252 bytes, so short.raw holds frame 1 and the first 100 bytes of frame
// 2. The finished first frame stays on disk, and no file may appear for the second.
TEST(FxhostErrors, ATruncatedStreamFailsAndItsLastFrameIsNotWritten)
{
    ScratchDir dir;
    const std::string frame(9 * 7 * 4, '\x80');
    WriteAll(dir / "short.raw", frame + frame.substr(0, 100));
    const RunResult run =
        RunFxhost({"render", "Corvane", "-", dir / "out.####.png", "--size", "9x7"}, dir, dir / "short.raw");
    EXPECT_EQ(run.status, 1);
    ExpectOneErrorLine(run);
    EXPECT_NE(run.err.find("ends inside frame 2"), std::string::npos) << run.err;
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"out.0001.png", "short.raw"}));

    WriteAll(dir / "two.raw", frame + frame);
    const RunResult single =
        RunFxhost({"render", "Corvane", "-", dir / "one.png", "--size", "9x7"}, dir, dir / "two.raw");
    // This stream is sound; it is the request that cannot be met, hence status 2 and not 1.
    EXPECT_EQ(single.status, 2) << "two frames cannot go into one file";
    EXPECT_FALSE(std::filesystem::exists(dir / "one.png"));
}

// 32768 is one more than the largest side allowed, 32767, while the height of 2 keeps the frame
// small, so it is the side and not the amount of memory that is refused.
TEST(FxhostErrors, FramesTooLargeForTheEffectsAreRefused)
{
    ScratchDir dir;
    const RunResult run = RunFxhost({"render", "Corvane", "-", "-", "--size", "32768x2"}, dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("32767"), std::string::npos) << run.err;
}

// The name ends as a plug-in's does but the content is plain text, so the content has to decide.
// Empty standard output shows that nothing was printed before the failure.
TEST(FxhostErrors, PiplOfAFileThatIsNoPluginFailsClearly)
{
    ScratchDir dir;
    WriteAll(dir / "text.aex", "not a plug-in at all");
    const RunResult run = RunFxhost({"pipl", dir / "text.aex"}, dir);
    EXPECT_EQ(run.status, 1);
    ExpectOneErrorLine(run);
    EXPECT_NE(run.err.find(dir / "text.aex"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace fx::test
