// fxhost farm without a cluster: the array script's tasks run by hand, resuming
// with render --skip-existing, the status check and the farm's usage errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "tests/support/farm_fixture.h"

namespace fx::test {
namespace {

namespace fs = std::filesystem;

// The one-process render every chunking must equal, with auto as given.
void RenderWhole(const ScratchDir& scratch, const std::string& shot, const std::string& out, int first, int last,
                 const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args{"render", "Corvane", shot, out, "--frames", fmt::format("{}-{}", first, last),
                                  "--set", "Backing Color=auto", "--set", "View=Composite", "--threads", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = RunFxhost(args, scratch);
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(FarmScript, TasksRunByHandEqualOneRenderAndQuoteEveryPath)
{
    ScratchDir scratch;
    // A folder name a shell would run parts of, were it not quoted.
    const std::string hostile = "in 'q' \"d\" $(touch PWNED) `touch PWNED2`;x";
    fs::create_directories(scratch.path() / hostile);
    const std::string shot = WriteShot(scratch / hostile, 1, 8);
    RenderWhole(scratch, shot, scratch / "whole.####.png", 1, 8);

    const std::string out = scratch / (hostile + "/keyed $x.####.png");
    const RunResult farm = RunProgram(
        "env", {"-C", scratch.path().string(), FxhostPath(), "farm", "slurm", "--chunk", "3", "--cpus-per-task",
                "3", "--job-name", "key", "--", "render", "Corvane", shot, out, "--frames", "1-8", "--set",
                "Backing Color=auto", "--set", "View=Composite"},
        scratch);
    ASSERT_EQ(farm.status, 0) << farm.err;
    EXPECT_NE(farm.out.find("auto chose"), std::string::npos) << farm.out;
    const std::string script = ReadAll(scratch / "key.sbatch");
    EXPECT_NE(script.find("#SBATCH --array=0-2\n"), std::string::npos) << script;
    EXPECT_NE(script.find("#SBATCH --cpus-per-task=3\n"), std::string::npos) << script;
    EXPECT_EQ(script.find("=auto"), std::string::npos) << "the colour is decided once, for every task\n" << script;

    for (int task = 0; task < 3; ++task) {
        const RunResult r = RunProgram("env", {fmt::format("SLURM_ARRAY_TASK_ID={}", task), "sh", scratch / "key.sbatch"},
                                       scratch);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const int first = 1 + 3 * task;
        EXPECT_NE(r.out.find(fmt::format("renders frames {}-{}", first, std::min(first + 2, 8))), std::string::npos)
            << r.out;
    }
    ExpectSameSequence(scratch / "whole.####.png", out, 1, 8);
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name != "PWNED" && name != "PWNED2") << entry.path();
    }
    EXPECT_FALSE(fs::exists("PWNED") || fs::exists("PWNED2"));

    // Outside an array task, or with a task past the last frame, the script refuses.
    for (const std::string id : {"", "3", "01", "1;touch PWNED"}) {
        const RunResult r =
            RunProgram("env", {"SLURM_ARRAY_TASK_ID=" + id, "sh", scratch / "key.sbatch"}, scratch);
        EXPECT_EQ(r.status, 2) << "task id \"" << id << "\": " << r.out << r.err;
    }
}

TEST(FarmScript, SkipExistingRendersOnlyMissingFramesWithTheFirstFramesColour)
{
    ScratchDir scratch;
    const std::string shot = WriteShot(scratch.path().string(), 1, 5);
    RenderWhole(scratch, shot, scratch / "whole.####.png", 1, 5);

    // Frames 1 and 4 are there already (here: files of other content, which must stay).
    const std::string out = scratch / "out.####.png";
    for (const int f : {1, 4}) {
        WriteImage(FramePath(out, f), Solid(3, 3, Px(255, 1, 2, 3)));
    }
    const std::string kept1 = ReadAll(FramePath(out, 1));
    const RunResult r = RunFxhost({"render", "Corvane", shot, out, "--frames", "1-5", "--set", "Backing Color=auto",
                                   "--set", "View=Composite", "--threads", "3", "--skip-existing"},
                                  scratch);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("frames 1, 4"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("from frame 1"), std::string::npos) << "auto looks at the first frame asked for\n" << r.err;
    EXPECT_EQ(ReadAll(FramePath(out, 1)), kept1);
    EXPECT_EQ(ReadAll(FramePath(out, 4)), kept1);
    for (const int f : {2, 3, 5}) {
        EXPECT_EQ(ReadAll(FramePath(out, f)), ReadAll(FramePath(scratch / "whole.####.png", f))) << "frame " << f;
    }

    // Nothing left to do is no failure; a stream cannot be skipped through.
    const RunResult again = RunFxhost({"render", "Corvane", shot, out, "--frames", "1-5", "--skip-existing"}, scratch);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("nothing to render"), std::string::npos) << again.err;
    const RunResult stream =
        RunFxhost({"render", "Corvane", "-", out, "--size", "4x4", "--frames", "1-2", "--skip-existing"}, scratch);
    EXPECT_EQ(stream.status, 2) << stream.err;
}

TEST(FarmScript, SuggestTakesTheFirstFrameAndTheLayerAsPlateBeforeTheRendersOwnSettings)
{
    ScratchDir scratch;
    for (const int f : {3, 4}) {
        const RunResult r = RunProgram(std::string(FX_BIN_DIR) + "/fxsample",
                                       {"--screen", "green", "--size", "96x54", "--seed", std::to_string(f),
                                        "--out", scratch / "gen"},
                                       scratch);
        ASSERT_EQ(r.status, 0) << r.err;
        fs::rename(scratch / "gen/green_shot.png", scratch / fmt::format("shot.{:04}.png", f));
        fs::rename(scratch / "gen/green_plate.png", scratch / fmt::format("plate.{:04}.png", f));
    }
    const RunResult suggested = RunFxhost({"suggest", scratch / "shot.0003.png", "--plate", scratch / "plate.0003.png",
                                           "--stack", "Evenwall+Mottlex+Corvane"},
                                          scratch);
    ASSERT_EQ(suggested.status, 0) << suggested.err;
    const auto layer = suggested.out.find(" --layer");
    ASSERT_NE(layer, std::string::npos) << suggested.out;

    const RunResult farm = RunFxhost({"farm", "slurm", "--suggest", "--script", scratch / "s.sbatch", "--", "render",
                                      "Evenwall+Mottlex+Corvane", scratch / "shot.####.png", scratch / "k.####.png",
                                      "--frames", "3-4", "--layer", "Correction Layer=" + scratch / "plate.####.png",
                                      "--set", "Corvane:Black Gloss=5"},
                                     scratch);
    ASSERT_EQ(farm.status, 0) << farm.err;
    // fxhost suggest's line, with each --set quoted as the script quotes it.
    std::string expected = suggested.out.substr(0, layer);
    for (std::size_t at = 0; (at = expected.find('"', at)) != std::string::npos;) {
        expected.replace(at, 1, "'");
    }
    for (std::size_t at = 0; (at = expected.find("--set ", at)) != std::string::npos; at += 8) {
        expected.replace(at, 6, "'--set' ");
    }
    const std::string script = ReadAll(scratch / "s.sbatch");
    EXPECT_NE(script.find(expected + " '--set' 'Corvane:Black Gloss=5'"), std::string::npos)
        << expected << "\n" << script;
}

TEST(FarmStatus, ListsMissingAndUnreadableFramesUntilComplete)
{
    ScratchDir scratch;
    const std::string out = scratch / "k.%03d.png";
    for (int f = 2; f <= 6; ++f) {
        WriteImage(FramePath(out, f), Solid(4, 2, Px(255, 9, 9, 9)));
    }
    fs::remove(FramePath(out, 4));
    WriteAll(FramePath(out, 5), "\x89PNG cut short");
    WriteAll(scratch / ".k.004.png.Ab12Cd.png", "a write killed before its rename");

    const RunResult bad = RunFxhost({"farm", "status", out, "--frames", "1-7"}, scratch);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("missing: 1, 4, 7\n"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("unreadable: frame 5"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("1 partly written file"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find(".k.004.png.Ab12Cd.png"), std::string::npos) << bad.out;

    const RunResult good = RunFxhost({"farm", "status", out, "--frames", "2-3"}, scratch);
    EXPECT_EQ(good.status, 0) << good.out << good.err;
}

TEST(FarmScript, UsageErrorsExplainThemselves)
{
    ScratchDir scratch;
    const std::string shot = WriteShot(scratch.path().string(), 1, 2);
    const std::string out = scratch / "o.####.png";
    struct Case {
        std::vector<std::string> farm;
        std::vector<std::string> render;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{}, {"-", out, "--size", "4x4", "--frames", "1-2"}, "cannot be -"},
        {{}, {shot, scratch / "one.png", "--frames", "1-2"}, "not a frame pattern"},
        {{"--chunk", "0"}, {shot, out}, "--chunk"},
        {{"--job-name", "a b"}, {shot, out}, "--job-name"},
        {{"--time", "1:00;reboot"}, {shot, out}, "--time"},
        {{"--cpus-per-task", "2"}, {shot, out, "--threads", "3"}, "disagree"},
        {{}, {shot, out, "--set", "Nope=1"}, "Nope"},
        {{}, {shot, out, "--bogus"}, "--bogus"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"farm", "slurm", "--script", scratch / "job.sbatch"};
        args.insert(args.end(), c.farm.begin(), c.farm.end());
        args.insert(args.end(), {"--", "render", "Corvane"});
        args.insert(args.end(), c.render.begin(), c.render.end());
        const RunResult r = RunFxhost(args, scratch);
        EXPECT_EQ(r.status, 2) << c.says << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(scratch / "job.sbatch")) << c.says;
    }
    const RunResult no_render = RunFxhost({"farm", "slurm", "--chunk", "2"}, scratch);
    EXPECT_EQ(no_render.status, 2);
    EXPECT_NE(no_render.err.find("render after --"), std::string::npos) << no_render.err;
}

}  // namespace
}  // namespace fx::test
