// fxhost farm without a cluster: the array script's tasks run by hand, resuming
// with render --skip-existing, the status check and the farm's usage errors.
#include <gtest/gtest.h>

#include <algorithm>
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
    // The range is spelled first-last, so 1 and 8 become --frames 1-8. One thread and one process
    // make this the plainest path through the renderer, which is what the chunked and threaded
    // runs are held against.
    std::vector<std::string> args{"render", "Corvane", shot, out, "--frames", fmt::format("{}-{}", first, last),
                                  "--set", "Backing Color=auto", "--set", "View=Composite", "--threads", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = RunFxhost(args, scratch);
    // A fatal assertion returns from this helper alone, not from the test that called it. The test
    // goes on with the failure recorded, and its later comparison then has no reference files to
    // read.
    ASSERT_EQ(r.status, 0) << r.err;
}

// The reference is eight frames from one process. The same render then goes through fxhost farm
// with chunks of three, and the script's tasks are run one after another under sh with the task id
// set by hand. The two sequences have to be equal, and the folder and output names are picked so
// that a path left unquoted in the script would run a command or split into words.
TEST(FarmScript, TasksRunByHandEqualOneRenderAndQuoteEveryPath)
{
    ScratchDir scratch;
    // A folder name a shell would run parts of, were it not quoted.
    const std::string hostile = "in 'q' \"d\" $(touch PWNED) `touch PWNED2`;x";
    // The input frames and the keyed output both lie below this folder, so its name reaches the
    // script twice, as the shot argument and as the output pattern.
    fs::create_directories(scratch.path() / hostile);
    const std::string shot = WriteShot(scratch / hostile, 1, 8);
    RenderWhole(scratch, shot, scratch / "whole.####.png", 1, 8);

    // The space and the $x add a second kind of trap: inside double quotes $x would still be
    // expanded to nothing, and the frames would land under another name than the one compared
    // below.
    const std::string out = scratch / (hostile + "/keyed $x.####.png");
    // No --script is given, so the script takes its name from the job name and lands in the
    // working directory. Going through env -C makes that directory the scratch folder, where
    // key.sbatch is read back below.
    const RunResult farm = RunProgram(
        "env", {"-C", scratch.path().string(), FxhostPath(), "farm", "slurm", "--chunk", "3", "--cpus-per-task",
                "3", "--job-name", "key", "--", "render", "Corvane", shot, out, "--frames", "1-8", "--set",
                "Backing Color=auto", "--set", "View=Composite"},
        scratch);
    // Nothing below means anything without a script, so a failed farm command stops the test here
    // with its error text.
    ASSERT_EQ(farm.status, 0) << farm.err;
    // The message has to come from the farm command itself, which shows that auto is resolved
    // while the script is written; the search for =auto further down then checks that the script
    // carries the resolved colour.
    EXPECT_NE(farm.out.find("auto chose"), std::string::npos) << farm.out;
    const std::string script = ReadAll(scratch / "key.sbatch");
    // Eight frames in chunks of three make three tasks (3 + 3 + 2), and array indices count from
    // 0, hence 0-2. The newline in the expected text keeps 0-2 from matching a longer number such
    // as 0-20.
    EXPECT_NE(script.find("#SBATCH --array=0-2\n"), std::string::npos) << script;
    EXPECT_NE(script.find("#SBATCH --cpus-per-task=3\n"), std::string::npos) << script;
    EXPECT_EQ(script.find("=auto"), std::string::npos) << "the colour is decided once, for every task\n" << script;

    // The tasks are separate processes that share nothing but the script, as they would on
    // different nodes.
    for (int task = 0; task < 3; ++task) {
        const RunResult r = RunProgram("env", {fmt::format("SLURM_ARRAY_TASK_ID={}", task), "sh", scratch / "key.sbatch"},
                                       scratch);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Task 0 starts at 1, task 1 at 4 and task 2 at 7. The last chunk would end at 9, so the
        // expected end is cut to the last frame and the third task has to report 7-8.
        const int first = 1 + 3 * task;
        EXPECT_NE(r.out.find(fmt::format("renders frames {}-{}", first, std::min(first + 2, 8))), std::string::npos)
            << r.out;
    }
    // The check that matters: frames keyed in three processes against frames keyed in one. A
    // colour chosen again per task, or a chunk border off by one, would show here.
    ExpectSameSequence(scratch / "whole.####.png", out, 1, 8);
    // The whole tree is walked because a command run out of a path would create its file in
    // whatever directory the shell happened to be in, including the oddly named folder.
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name != "PWNED" && name != "PWNED2") << entry.path();
    }
    // These relative paths look in the directory of the test process itself, which lies outside
    // the tree just walked.
    EXPECT_FALSE(fs::exists("PWNED") || fs::exists("PWNED2"));

    // Outside an array task, or with a task past the last frame, the script refuses.
    for (const std::string id : {"", "3", "01", "1;touch PWNED"}) {
        // The ids are an empty one, the first index past 0-2, a padded spelling of 1 and one with
        // a shell command behind a semicolon. The script has to turn down each with status 2
        // instead of computing a frame range from it.
        const RunResult r =
            RunProgram("env", {"SLURM_ARRAY_TASK_ID=" + id, "sh", scratch / "key.sbatch"}, scratch);
        EXPECT_EQ(r.status, 2) << "task id \"" << id << "\": " << r.out << r.err;
    }
}

// Five frames are rendered whole for reference. The second render finds two of them in place, and
// its three new frames must equal the reference although it uses three threads and starts work at
// frame 2.
TEST(FarmScript, SkipExistingRendersOnlyMissingFramesWithTheFirstFramesColour)
{
    ScratchDir scratch;
    const std::string shot = WriteShot(scratch.path().string(), 1, 5);
    RenderWhole(scratch, shot, scratch / "whole.####.png", 1, 5);

    // Frames 1 and 4 are there already (here: files of other content, which must stay).
    const std::string out = scratch / "out.####.png";
    // Both files get the same small solid picture, which no render of this shot would produce, so
    // an overwritten frame shows at once.
    for (const int f : {1, 4}) {
        WriteImage(FramePath(out, f), Solid(3, 3, Px(255, 1, 2, 3)));
    }
    // One copy is enough for both frames: 1 and 4 were written from the same picture, so frame 4
    // is compared with kept1 as well.
    const std::string kept1 = ReadAll(FramePath(out, 1));
    const RunResult r = RunFxhost({"render", "Corvane", shot, out, "--frames", "1-5", "--set", "Backing Color=auto",
                                   "--set", "View=Composite", "--threads", "3", "--skip-existing"},
                                  scratch);
    ASSERT_EQ(r.status, 0) << r.err;
    // The run has to name the frames it left out, so that a user can tell a resumed render from a
    // full one.
    EXPECT_NE(r.err.find("frames 1, 4"), std::string::npos) << r.err;
    // Frame 1 is skipped as output and still has to be the frame auto looks at. Were the colour
    // taken from frame 2, the first one left to render, the frames of a resumed job could differ
    // from those of an uninterrupted one.
    EXPECT_NE(r.err.find("from frame 1"), std::string::npos) << "auto looks at the first frame asked for\n" << r.err;
    EXPECT_EQ(ReadAll(FramePath(out, 1)), kept1);
    EXPECT_EQ(ReadAll(FramePath(out, 4)), kept1);
    // Frames 2, 3 and 5 were missing. The files are compared byte for byte, so the pixels and the
    // way they are written both have to match the single-threaded render.
    for (const int f : {2, 3, 5}) {
        EXPECT_EQ(ReadAll(FramePath(out, f)), ReadAll(FramePath(scratch / "whole.####.png", f))) << "frame " << f;
    }

    // Nothing left to do is no failure; a stream cannot be skipped through.
    const RunResult again = RunFxhost({"render", "Corvane", shot, out, "--frames", "1-5", "--skip-existing"}, scratch);
    // All five outputs are there by now. Status 0 matters to a farm, where a repeated task that
    // finds its work done must not count as failed.
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("nothing to render"), std::string::npos) << again.err;
    const RunResult stream =
        RunFxhost({"render", "Corvane", "-", out, "--size", "4x4", "--frames", "1-2", "--skip-existing"}, scratch);
    EXPECT_EQ(stream.status, 2) << stream.err;
}

// Two frames of a shot and its clean plate are made, numbered 3 and 4. fxhost suggest is asked
// about frame 3 directly, and farm --suggest has to put the same settings into its script, ahead
// of the setting given on the render's own command line.
TEST(FarmScript, SuggestTakesTheFirstFrameAndTheLayerAsPlateBeforeTheRendersOwnSettings)
{
    ScratchDir scratch;
    for (const int f : {3, 4}) {
        // The frame number doubles as the seed, so frames 3 and 4 differ and a suggestion taken
        // from the wrong one has a chance to show.
        const RunResult r = RunProgram(std::string(FX_BIN_DIR) + "/fxsample",
                                       {"--screen", "green", "--size", "96x54", "--seed", std::to_string(f),
                                        "--out", scratch / "gen"},
                                       scratch);
        ASSERT_EQ(r.status, 0) << r.err;
        // The generator writes the same two names on each run, so they are moved away before the
        // next seed replaces them. Four digits match the #### of the patterns below: frame 3
        // becomes shot.0003.png.
        fs::rename(scratch / "gen/green_shot.png", scratch / fmt::format("shot.{:04}.png", f));
        fs::rename(scratch / "gen/green_plate.png", scratch / fmt::format("plate.{:04}.png", f));
    }
    const RunResult suggested = RunFxhost({"suggest", scratch / "shot.0003.png", "--plate", scratch / "plate.0003.png",
                                           "--stack", "Evenwall+Mottlex+Corvane"},
                                          scratch);
    ASSERT_EQ(suggested.status, 0) << suggested.err;
    // What follows --layer is left out of the comparison: suggest was given frame 3's plate file,
    // whereas the farm command was given the pattern plate.####.png.
    const auto layer = suggested.out.find(" --layer");
    ASSERT_NE(layer, std::string::npos) << suggested.out;

    // The range begins at 3, so the first frame of the job is the very file that suggest was given
    // above. The last --set is the user's own and must survive next to the suggested ones.
    const RunResult farm = RunFxhost({"farm", "slurm", "--suggest", "--script", scratch / "s.sbatch", "--", "render",
                                      "Evenwall+Mottlex+Corvane", scratch / "shot.####.png", scratch / "k.####.png",
                                      "--frames", "3-4", "--layer", "Correction Layer=" + scratch / "plate.####.png",
                                      "--set", "Corvane:Black Gloss=5"},
                                     scratch);
    ASSERT_EQ(farm.status, 0) << farm.err;
    // fxhost suggest's line, with each --set quoted as the script quotes it.
    std::string expected = suggested.out.substr(0, layer);
    // The replacement is as long as what it replaces, so the position stays on the new single
    // quote and the next search moves on from there.
    for (std::size_t at = 0; (at = expected.find('"', at)) != std::string::npos;) {
        expected.replace(at, 1, "'");
    }
    // The option with its space is 6 characters and the quoted form 8, so the position moves 8 on,
    // to the start of the value. Together with the loop above, --set "Black Gloss=5" turns into
    // '--set' 'Black Gloss=5'.
    for (std::size_t at = 0; (at = expected.find("--set ", at)) != std::string::npos; at += 8) {
        expected.replace(at, 6, "'--set' ");
    }
    const std::string script = ReadAll(scratch / "s.sbatch");
    // The expected text joins the suggested settings directly to the user's own, so this one
    // search checks the values, their order and that nothing stands between them.
    EXPECT_NE(script.find(expected + " '--set' 'Corvane:Black Gloss=5'"), std::string::npos)
        << expected << "\n" << script;
}

// A few frames of a still, rendered by running the array script's task by hand.
RunResult RunTask(const ScratchDir& scratch, const std::string& script, int task)
{
    // The id is set through env for this one sh process, so nothing is left in the test's own
    // environment for a later task to pick up.
    return RunProgram("env", {fmt::format("SLURM_ARRAY_TASK_ID={}", task), "sh", script}, scratch);
}

// One lambda writes a script for a given chunk and range, each time to the same path, so a script
// has to be run or read before the next farm call replaces it. The ranges go from three frames up
// to the largest frame number an int can hold.
TEST(FarmScript, ArraysFitSlurmWhateverTheChunkAndTheRange)
{
    ScratchDir scratch;
    // A single picture serves as input for whatever frame number is asked for, so huge numbers can
    // be tested without huge sequences on disk.
    const std::string still = scratch / "in.png";
    WriteImage(still, ShotFrame(1));
    const std::string script = scratch / "job.sbatch";
    const auto farm = [&](const std::string& chunk, const std::string& frames, const std::string& out) {
        return RunFxhost({"farm", "slurm", "--chunk", chunk, "--script", script, "--", "render", "Corvane", still,
                          scratch / out, "--frames", frames, "--set", "View=Composite"},
                         scratch);
    };

    // A chunk longer than the range: one task, which renders the range.
    const RunResult one = farm("2147483647", "1-3", "a.####.png");
    // Frame 1 plus this chunk is 2147483648, one more than an int holds, while the range has three
    // frames. The outcome has to be a single task, array 0-0, that ends at frame 3.
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("in 1 array task of"), std::string::npos) << one.out;
    EXPECT_NE(ReadAll(script).find("#SBATCH --array=0-0\n"), std::string::npos) << ReadAll(script);
    const RunResult only = RunTask(scratch, script, 0);
    EXPECT_EQ(only.status, 0) << only.out << only.err;
    // The space after 1-3 is part of the expected text, so that a range like 1-30 does not pass.
    EXPECT_NE(only.out.find("renders frames 1-3 "), std::string::npos) << only.out;
    // The status command has the last word: it finds the three frames the task wrote and returns
    // 0.
    EXPECT_EQ(RunFxhost({"farm", "status", scratch / "a.####.png", "--frames", "1-3"}, scratch).status, 0);

    // The last frames an int holds: the last task stops at the last frame.
    const RunResult top = farm("3", "2147483640-2147483647", "t.%d.png");
    // The range holds eight frames: task 0 has 2147483640 to 42, task 1 has 43 to 45, and task 2
    // begins at 46. A full chunk would end at 2147483648, so the script's arithmetic has to stop
    // at the range's end first.
    ASSERT_EQ(top.status, 0) << top.err;
    EXPECT_NE(ReadAll(script).find("#SBATCH --array=0-2\n"), std::string::npos) << ReadAll(script);
    const RunResult last = RunTask(scratch, script, 2);
    EXPECT_EQ(last.status, 0) << last.out << last.err;
    EXPECT_NE(last.out.find("renders frames 2147483646-2147483647 "), std::string::npos) << last.out;
    EXPECT_EQ(RunTask(scratch, script, 3).status, 2) << "past the last task";
    const RunResult part = RunFxhost({"farm", "status", scratch / "t.%d.png", "--frames", "2147483640-2147483647"},
                                     scratch);
    // Task 2 alone was run and wrote two frames, so six of the eight are missing, and an
    // incomplete range is status 1, not the 2 of a usage error.
    EXPECT_EQ(part.status, 1);
    EXPECT_NE(part.out.find("6 of 8 frames"), std::string::npos) << part.out;
    // Neighbouring missing frames are reported as one range; the two that exist, 46 and 47, end it
    // at 45.
    EXPECT_NE(part.out.find("missing: 2147483640-2147483645\n"), std::string::npos) << part.out;

    // More tasks than any Slurm takes: refused in one line with a chunk that fits,
    // nothing written; more than Slurm's default takes: written, with a warning.
    std::filesystem::remove(script);
    // The script of the previous job was removed just before, so a file found after this call
    // could only have been written by it.
    const RunResult huge = farm("10", "1-2147483647", "h.####.png");
    EXPECT_EQ(huge.status, 2) << huge.err;
    // 2147483647 frames in tens round up to 214748365 tasks. The suggested chunk is the smallest
    // that fits: 537 x 4000001 is 2148000537, enough for the range, while 536 x 4000001 is
    // 2144000536 and falls short.
    EXPECT_EQ(huge.err, "fxhost: error: frames 1-2147483647 in chunks of 10 make 214748365 array tasks; Slurm "
                        "takes at most 4000001: give --chunk 537 or more\n");
    EXPECT_FALSE(fs::exists(script));
    const RunResult many = farm("10", "1-20000", "m.####.png");
    EXPECT_EQ(many.status, 0) << many.err;
    // 20000 frames in tens are 2000 tasks, over the 1001 named here and far below the hard limit,
    // so this is a warning and status 0. A chunk of 20 gives 1000 tasks; 19 would still give 1053.
    EXPECT_NE(many.err.find("fxhost: warning: frames 1-20000 in chunks of 10 make 2000 array tasks; Slurm takes "
                            "at most 1001"),
              std::string::npos)
        << many.err;
    EXPECT_NE(many.err.find("--chunk 20 or more"), std::string::npos) << many.err;
    // The warning must not stop the script from being written with the full array.
    EXPECT_NE(ReadAll(script).find("#SBATCH --array=0-1999\n"), std::string::npos);
}

// Frames with ten digits are written, found again by a scan of the folder and put into a farm
// script. Two files with numbers no int can hold, and then the widest possible gap, test the
// limits of that scan.
TEST(FarmScript, TenDigitFramesAreFoundAsTheyAreWritten)
{
    ScratchDir scratch;
    const std::string still = scratch / "in.png";
    WriteImage(still, ShotFrame(1));
    // Plain %d has no fixed width, so the number of digits alone cannot tell the scan where to
    // stop.
    const std::string shot = scratch / "k.%d.png";
    const RunResult written =
        RunFxhost({"render", "Corvane", still, shot, "--frames", "1999999999-2000000001"}, scratch);
    ASSERT_EQ(written.status, 0) << written.err;
    // Longer numbers, or larger than an int, are no frame of the pattern.
    WriteAll(scratch / "k.2147483648.png", "no frame");
    // Neither file holds a picture. Were one taken for a frame, the range found below would grow
    // and the render would meet a gap or an unreadable image.
    WriteAll(scratch / "k.12345678901.png", "no frame");

    // No --frames here: the range has to come from the files that match the pattern.
    const RunResult scanned = RunFxhost({"render", "Corvane", shot, scratch / "o.%d.png"}, scratch);
    ASSERT_EQ(scanned.status, 0) << scanned.err;
    // The outputs carry the numbers of the inputs, so their presence shows that the scan read the
    // ten digits without loss.
    for (const int frame : {1999999999, 2000000000, 2000000001}) {
        EXPECT_TRUE(fs::exists(FramePath(scratch / "o.%d.png", frame))) << frame;
    }
    const RunResult farm = RunFxhost({"farm", "slurm", "--script", scratch / "job.sbatch", "--", "render",
                                      "Corvane", shot, scratch / "f.%d.png"},
                                     scratch);
    ASSERT_EQ(farm.status, 0) << farm.err;
    // The farm command scans the folder too, and must arrive at the same three frames for its one
    // task.
    EXPECT_NE(farm.out.find("frames 1999999999-2000000001 in 1 array task"), std::string::npos) << farm.out;

    // The first and the last frame there can be: a gap of all but two frames.
    for (const int frame : {0, 2147483647}) {
        // From 0 to 2147483647 there are 2147483648 frame numbers, one more than an int can count,
        // so the size of this gap cannot be held in an int.
        WriteImage(FramePath(scratch / "g.%d.png", frame), ShotFrame(1));
    }
    const RunResult gaps = RunFxhost({"farm", "slurm", "--script", scratch / "job.sbatch", "--", "render",
                                      "Corvane", scratch / "g.%d.png", scratch / "f.%d.png"},
                                     scratch);
    EXPECT_EQ(gaps.status, 2);
    // The message lists the two frames that are there, not the thousands of millions that are not.
    EXPECT_NE(gaps.err.find("have gaps (0, 2147483647)"), std::string::npos) << gaps.err;
}

// The range covers each frame number from 0 up, 2147483648 in all. On disk are four good frames,
// one damaged file and one leftover of an interrupted write, and the report has to place them all
// without holding a list of frames.
TEST(FarmStatus, AHugeRangeIsCheckedInLittleMemoryAndSummarised)
{
    ScratchDir scratch;
    const std::string out = scratch / "k.####.png";
    for (const int f : {5, 6, 7, 2147483647}) {
        WriteImage(FramePath(out, f), Solid(4, 2, Px(255, 9, 9, 9)));
    }
    // The file has the right name and begins like a PNG but ends at once. It therefore counts as
    // unreadable and not as missing, and splits the missing range around 2000000000.
    WriteAll(FramePath(out, 2000000000), "\x89PNG cut short");
    // This temporary name belongs to frame 2147483646. It must be reported as a leftover and the
    // frame must still count as missing.
    WriteAll(scratch / ".k.2147483646.png.Ab12Cd.png", "a write killed before its rename");

    std::vector<std::string> args{FxhostPath(), "farm", "status", out, "--frames", "0-2147483647"};
    // Far less than a list of two thousand million frames would take.
    if (!AddressLimitUnavailable(scratch)) {
        // The words go in front of the fxhost command, so prlimit becomes the program and starts
        // fxhost under a limit of 2000000000 bytes of address space. A list with four bytes for
        // each of the 2147483648 frames would need more than four times that.
        args.insert(args.begin(), {"prlimit", "--as=2000000000", "--"});
    }
    // The program to run is passed apart from its arguments, so the first word is split off here,
    // after prlimit may have been put in front of fxhost.
    const std::string program = args.front();
    args.erase(args.begin());
    const RunResult r = RunProgram(program, args, scratch);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    // Four frames are good: 5, 6, 7 and 2147483647. That leaves 2147483644 of 2147483648, a number
    // that includes the damaged frame 2000000000.
    EXPECT_NE(r.out.find("2147483644 of 2147483648 frames of 0-2147483647"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nmissing: 0-4, 8-1999999999, 2000000001-2147483646\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unreadable: frame 2000000000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".k.2147483646.png.Ab12Cd.png"), std::string::npos) << r.out;
}

// A question mark can be read as a wildcard or as the start of options. Here it stands in a folder
// name, a file name, an output pattern and a plate, and the files must be written, checked and
// read back under exactly those names.
TEST(FarmStatus, NamesHoldingAQuestionMarkReadBack)
{
    ScratchDir scratch;
    fs::create_directories(scratch.path() / "why?");
    const std::string shot = WriteShot(scratch / "why?", 1, 2);
    WriteImage(scratch / "plate?.png", ShotFrame(1));
    for (const std::string out : {"k?.####.png", "why?/a?b=c.####.png"}) {
        SCOPED_TRACE(out);
        const RunResult render = RunFxhost({"render", "Evenwall", shot, scratch / out, "--frames", "1-2", "--layer",
                                            "Correction Layer=" + scratch / "plate?.png"},
                                           scratch);
        ASSERT_EQ(render.status, 0) << render.err;
        const RunResult status = RunFxhost({"farm", "status", scratch / out, "--frames", "1-2"}, scratch);
        EXPECT_EQ(status.status, 0) << status.out << status.err;
        // No --frames is given, so the folder has to be scanned for names that hold a ?
        // themselves.
        const RunResult again = RunFxhost({"render", "Corvane", scratch / out, scratch / "again.####.png"}, scratch);
        EXPECT_EQ(again.status, 0) << again.err;
    }
    // A format written whole and read back before its rename.
    const RunResult fits = RunFxhost({"render", "Corvane", FramePath(shot, 1), scratch / "f?.fits"}, scratch);
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_TRUE(fs::exists(scratch / "f?.fits"));
}

// Of frames 1 to 7, files 2 to 6 are written, then 4 is removed and 5 is cut short. That leaves 2,
// 3 and 6 good, 1, 4 and 7 missing and 5 unreadable, which are the three kinds of answer the
// status check has to keep apart.
TEST(FarmStatus, ListsMissingAndUnreadableFramesUntilComplete)
{
    ScratchDir scratch;
    const std::string out = scratch / "k.%03d.png";
    for (int f = 2; f <= 6; ++f) {
        WriteImage(FramePath(out, f), Solid(4, 2, Px(255, 9, 9, 9)));
    }
    fs::remove(FramePath(out, 4));
    WriteAll(FramePath(out, 5), "\x89PNG cut short");
    // An unfinished write of frame 4 is no frame 4: it is listed as a partly written file, while 4
    // stays among the missing.
    WriteAll(scratch / ".k.004.png.Ab12Cd.png", "a write killed before its rename");

    const RunResult bad = RunFxhost({"farm", "status", out, "--frames", "1-7"}, scratch);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("missing: 1, 4, 7\n"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("unreadable: frame 5"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("1 partly written file"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find(".k.004.png.Ab12Cd.png"), std::string::npos) << bad.out;

    // The same folder, asked about the two good frames: damage outside the range must not make the
    // answer a failure.
    const RunResult good = RunFxhost({"farm", "status", out, "--frames", "2-3"}, scratch);
    EXPECT_EQ(good.status, 0) << good.out << good.err;
}

// A table of command lines, each with one mistake. The loop puts each together, then expects its
// exit status, a single line of error that names the mistake, and no script on disk.
TEST(FarmScript, UsageErrorsExplainThemselves)
{
    ScratchDir scratch;
    const std::string shot = WriteShot(scratch.path().string(), 1, 2);
    const std::string out = scratch / "o.####.png";
    // A look-alike for the plate.#7.png row: for frame 1 that pattern means plate.17.png, which
    // does not exist, and finding plate.7.png must not satisfy the check.
    WriteImage(scratch / "plate.7.png", ShotFrame(1));
    struct Case {
        std::vector<std::string> farm;
        std::vector<std::string> render;
        std::string says;
        // Most rows are mistakes in the command line, status 2, and leave this out. The rows about
        // files that do not exist set it to 1.
        int status = 2;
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
        // Layers and inputs as every task's render would take them, there for the first frame.
        {{}, {shot, out, "--layer", "Correction Layer=-"}, "cannot be read from a stream"},
        {{}, {shot, out, "--layer", "Correction Layer=" + scratch / "p.#.#.png"}, "more than one frame pattern"},
        {{}, {shot, out, "--layer", "Correction Layer=" + scratch / "plate.#7.png"},
         "frame 1's file " + scratch / "plate.17.png" + " does not exist (# stands for the frame number)", 1},
        {{}, {shot, out, "--layer", "Correction Layer=" + scratch / "none.png"}, "none.png does not exist", 1},
        {{}, {scratch / "shot.###.png", out, "--frames", "1-2"}, "shot.001.png does not exist", 1},
    };
    for (const Case& c : cases) {
        // The row's farm options go before the -- and its render arguments after it. The effect
        // name is added here, so a row begins with the input.
        std::vector<std::string> args{"farm", "slurm", "--script", scratch / "job.sbatch"};
        args.insert(args.end(), c.farm.begin(), c.farm.end());
        args.insert(args.end(), {"--", "render", "Evenwall"});
        args.insert(args.end(), c.render.begin(), c.render.end());
        const RunResult r = RunFxhost(args, scratch);
        EXPECT_EQ(r.status, c.status) << c.says << ": " << r.err;
        // One newline means one line: a usage text printed along with the error would fail this.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // A refused job must leave no script behind that somebody could submit. As the path is the
        // same for all rows, this also keeps one row from passing on another's file.
        EXPECT_FALSE(fs::exists(scratch / "job.sbatch")) << c.says;
    }
    // Without a -- there is no render to put into the script, which is a mistake of its own and
    // not an empty job.
    const RunResult no_render = RunFxhost({"farm", "slurm", "--chunk", "2"}, scratch);
    EXPECT_EQ(no_render.status, 2);
    EXPECT_NE(no_render.err.find("render after --"), std::string::npos) << no_render.err;
}

}  // namespace
}  // namespace fx::test
