// Effect stacks in fxhost render: a stack gives the same bytes as its effects
// rendered one after another through files; parameters and layers addressed
// per effect, and the mistakes in addressing them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "images/image_io.h"
#include "cli/stack.h"
#include "suggest/suggest_measure.h"
#include "tests/support/fxhost_run.h"
#include "tests/support/harness.h"

namespace fx::test {
namespace {

// A small uneven green shot with grain, its plate, written into `dir`.
void WriteSample(const ScratchDir& dir)
{
    fxsample::ShotOptions options;
    options.width = 48;
    options.height = 32;
    options.grain = fxsample::Grain::Heavy;
    const auto sample = fxsample::MakeSampleShot(options);
    // Both file names are fixed: the chain test opens shot.png as its first input and puts the
    // path of plate.png where an option says PLATE.
    WriteImage(dir / "shot.png", cli::ToWorld(sample.shot));
    WriteImage(dir / "plate.png", cli::ToWorld(sample.plate));
}

// One single-effect render of the chain. An entry of `sets` is passed after --set, except for two
// markers that the test expands itself: "--extent" and "Backing Color=CHOSEN". `plate` adds the
// Correction Layer option.
struct Step {
    std::string effect;
    std::vector<std::string> sets;
    bool plate = false;
};

// `options` go to the stack render as they stand, apart from the PLATE marker, so they must say
// the same as the settings spelled out step by step in `chain`.
struct Case {
    std::string name;
    std::string stack;
    std::vector<std::string> options;  // for the stack render
    std::vector<Step> chain;           // the same, one effect at a time
};

// Renders the stack once, then its effects singly, each reading the file the one before it wrote,
// and compares the two final files. The chain names a View for every step while the stack options
// mostly leave it out, so the views a stack picks by itself are checked too. An unprefixed "Matte
// Density=60" has to reach all three effects, and "Shadow Noise=0" just Corvane.
TEST(StackRender, AStackGivesTheBytesOfItsEffectsChainedThroughFiles)
{
    const std::string green = "Backing Color=45,147,71";
    const std::vector<Case> cases = {
        {"the three, each at its processed view",
         "Evenwall+Mottlex+Corvane",
         {"--set", green, "--layer", "Correction Layer=PLATE", "--set", "Corvane:View=Matte"},
         {{"Evenwall", {green, "View=Corrected Foreground"}, true},
          {"Mottlex", {green, "View=Filtered Foreground"}},
          {"Corvane", {green, "View=Matte"}}}},
        {"prefixed sliders, and a name several effects declare",
         "Evenwall+Mottlex+Corvane",
         {"--set", green, "--layer", "Evenwall:Correction Layer=PLATE", "--set", "Matte Density=60", "--set",
          "Mottlex:Master Offset=12", "--set", "Corvane:Black Gloss=20", "--set", "Shadow Noise=0"},
         {{"Evenwall", {green, "View=3", "Matte Density=60"}, true},
          {"Mottlex", {green, "View=4", "Matte Density=60", "Master Offset=12"}},
          {"Corvane", {green, "View=4", "Matte Density=60", "Black Gloss=20", "Shadow Noise=0"}}}},
        // auto: one estimate, from the stack's input, for every effect.
        {"auto colour and an extent",
         "Mottlex+Corvane",
         {"--set", "Backing Color=auto", "--set", "Corvane:Clean Up=30", "--extent", "3,2,40,27"},
         {{"Mottlex", {"Backing Color=CHOSEN", "View=4", "--extent"}},
          {"Corvane", {"Backing Color=CHOSEN", "View=4", "Clean Up=30", "--extent"}}}},
        {"a view that passes the input on", "Evenwall+Corvane",
         {"--set", green, "--set", "Evenwall:View=Foreground"},
         {{"Evenwall", {green, "View=1"}}, {"Corvane", {green, "View=4"}}}},
    };
    ScratchDir dir;
    WriteSample(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"render", c.stack, dir / "shot.png", dir / "stack.png", "--quiet"};
        for (const auto& option : c.options) {
            std::string o = option;
            // Replaces the 5 characters of PLATE with the real path, which is known only at run
            // time: "Correction Layer=PLATE" becomes "Correction Layer=" and the path of
            // plate.png. Only the first occurrence in an option is replaced.
            if (const auto at = o.find("PLATE"); at != std::string::npos) {
                o.replace(at, 5, dir / "plate.png");
            }
            args.push_back(o);
        }
        const RunResult stack = RunFxhost(args, dir);
        ASSERT_EQ(stack.status, 0) << stack.err;
        const auto chose = stack.err.find("chose ");
        // Takes the word after "chose ", which is 6 characters long, up to the next space: "chose
        // 45,147,71 for" would give "45,147,71". It stays empty when no colour was reported, as in
        // the cases that set one.
        const std::string chosen =
            chose == std::string::npos ? "" : stack.err.substr(chose + 6, stack.err.find(' ', chose + 6) - chose - 6);

        std::string input = dir / "shot.png";
        for (std::size_t i = 0; i < c.chain.size(); ++i) {
            const Step& step = c.chain[i];
            const std::string output = dir / ("step" + std::to_string(i) + ".png");
            std::vector<std::string> one{"render", step.effect, input, output, "--quiet"};
            for (const auto& set : step.sets) {
                if (set == "--extent") {
                    one.insert(one.end(), {"--extent", "3,2,40,27"});
                } else if (set == "Backing Color=CHOSEN") {
                    // The steps get the colour the stack chose, not "auto": a later step would
                    // otherwise estimate from an already processed picture. An empty colour stops
                    // the test here and is not passed on as a setting.
                    ASSERT_FALSE(chosen.empty()) << stack.err;
                    one.insert(one.end(), {"--set", "Backing Color=" + chosen});
                } else {
                    one.insert(one.end(), {"--set", set});
                }
            }
            if (step.plate) {
                one.insert(one.end(), {"--layer", "Correction Layer=" + dir / "plate.png"});
            }
            const RunResult run = RunFxhost(one, dir);
            ASSERT_EQ(run.status, 0) << run.err;
            // After the last step `input` names the chain's final picture, which the comparison
            // below relies on.
            input = output;
        }
        // Compared inside EXPECT_TRUE so that a failure does not print whole files. The pixel
        // check after it tells a different picture from a mere difference in encoding.
        EXPECT_TRUE(ReadAll(dir / "stack.png") == ReadAll(input)) << "the files differ";
        EXPECT_TRUE(ReadImage(dir / "stack.png").same_pixels(ReadImage(input)));
    }
}

TEST(StackRender, AddressingMistakesAreUsageErrorsNamingTheChoices)
{
    namespace fs = std::filesystem;
    ScratchDir links;
    // The link's file name differs from Corvane's, so comparing names cannot find this duplicate.
    // It lives in a directory of its own because the loop below expects `dir` to hold in.png
    // alone.
    fs::create_symlink(PluginPath("Corvane"), links / "Keyer.so");
    // `args` follow the output path on the command line, and each text in `shown` must occur
    // somewhere in the error output.
    struct Mistake {
        std::string stack;
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
    const std::vector<Mistake> cases = {
        {"Evenwall+Corvane", {"--set", "Foo:View=2"}, {"unknown effect \"Foo\"", "Evenwall:, Corvane:"}},
        {"Evenwall+Corvane", {"--set", "Mottlex:Master Offset=2"}, {"Mottlex is not in the stack", "Corvane:"}},
        {"Evenwall+Corvane",
         {"--set", "Clean Upp=2"},
         {"no effect of the stack declares \"Clean Upp\"", "Evenwall: \"View\"", "\"Clean Up\""}},
        {"Evenwall+Corvane", {"--set", "Corvane:Master Offset=2"}, {"no parameter \"Master Offset\"", "\"Gate 2\""}},
        {"Evenwall+Corvane", {"--set", "View=Composite"}, {"Evenwall", "no choice \"Composite\"", "Corvane:View"}},
        {"Mottlex+Corvane", {"--layer", "Correction Layer=p.png"}, {"no effect of the stack has a layer parameter"}},
        {"Evenwall+Corvane", {"--layer", "Corvane:Correction Layer=p.png"}, {"no layer parameter", "none"}},
        {"Mottlex+Corvane+mottlex", {}, {"names mottlex twice"}},
        // A plug-in path goes by its file name: the same effect by name and by path,
        // the same file twice, or one file under another name (a link).
        {PluginPath("Corvane") + "+Corvane", {}, {"names Corvane twice"}},
        {"mottlex+" + PluginPath("Mottlex"), {}, {"names Mottlex twice"}},
        {PluginPath("Corvane") + "+" + fs::path(PluginPath("Corvane")).parent_path().string() + "/./Corvane.so",
         {},
         {"names Corvane twice"}},
        {"Corvane+" + links / "Keyer.so", {}, {"holds the plug-in", "twice", "as Corvane and"}},
        {"Mottlex++Corvane", {}, {"empty place"}},
        {"Mottlex+Corvan", {}, {"unknown effect \"Corvan\"", "Evenwall"}},
    };
    ScratchDir dir;
    WriteImage(dir / "in.png", Solid(6, 4, Px(255, 40, 200, 60)));
    for (const Mistake& c : cases) {
        // args[1] is the value after --set or --layer; rows whose mistake is in the stack itself
        // have no args, hence the check.
        SCOPED_TRACE(c.stack + " " + (c.args.empty() ? "" : c.args[1]));
        std::vector<std::string> args{"render", c.stack, dir / "in.png", dir / "out.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = RunFxhost(args, dir);
        EXPECT_EQ(run.status, 2);
        // Exactly one line end: the message stays on one line and no warning comes with it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        for (const auto& text : c.shown) {
            EXPECT_NE(run.err.find(text), std::string::npos) << "missing: " << text << "\n" << run.err;
        }
        // A refused render leaves no out.png behind.
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"in.png"});
    }
}

// One stack object renders all six frames. Were the call logs not cleared between frames, the
// counts of 1 would grow to 2 and 3.
TEST(StackRender, EachFrameStartsAFreshCallLogAndKeepsItsAlerts)
{
    cli::EffectStack stack("Mottlex+Corvane", 1);
    const World input = Solid(8, 5, Px(255, 40, 200, 60));
    World output(8, 5);
    for (int frame = 0; frame < 3; ++frame) {
        // The white default colour: each effect sounds the alert on every frame.
        const auto outcome = stack.Render(input, output, frame);
        ASSERT_EQ(outcome.err, PF_Err_NONE);
        EXPECT_EQ(stack.alerts(), (std::vector<int>{1, 1}));
        EXPECT_EQ(stack.host(0).log().alerts, 1);
        EXPECT_EQ(stack.host(1).log().copy.size(), 1u);
    }
    // Without a prefix the setting reaches both effects, so both alert counts drop to 0. It holds
    // for the frames that follow, where Corvane's log shows an iterate call in place of the copy.
    stack.Apply(stack.ParseSetting("Backing Color=40,200,60"));
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(stack.Render(input, output, frame).err, PF_Err_NONE);
        EXPECT_EQ(stack.alerts(), (std::vector<int>{0, 0}));
        EXPECT_TRUE(stack.host(1).log().copy.empty());
        EXPECT_EQ(stack.host(1).log().iterate.size(), 1u);  // the composite, once per frame
    }
}

}  // namespace
}  // namespace fx::test
