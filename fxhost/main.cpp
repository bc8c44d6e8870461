// fxhost, the program: its commands' options and help. The work is done in
// cli/ (about, params, pipl, render), suggest/ (suggest) and farm.h beside
// this file (farm, which can start from the suggestion).
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include "cli/fxhost.h"
#include "cli/text.h"
#include "fxhost/farm.h"
#include "images/image_io.h"
#include "suggest/frei0r_commands.h"
#include "suggest/suggest.h"

namespace {

using fx::cli::UsageError;

// Run looks the first argument up here before CLI11 sees it, so a command that is registered but
// not listed is refused as unknown. A new command therefore needs four matching changes: this
// list, the error text in Run that spells the names out again, its subcommand, and its branch at
// the end of Run.
const char* const kCommands[] = {"about", "params", "pipl", "render", "suggest", "farm"};

// Printed by itself on stderr when there are no arguments, and used again as the footer of the
// top-level help. It is written by hand, not derived from the registered options, so a new option
// has to be added here as well. It has no final newline because Run's print adds one.
const char kUsage[] =
    "usage: fxhost about  EFFECT\n"
    "       fxhost params EFFECT\n"
    "       fxhost pipl   FILE.aex\n"
    "       fxhost render EFFECT INPUT OUTPUT [--set NAME=VALUE]... [--layer NAME=FILE]...\n"
    "                     [--extent LEFT,TOP,RIGHT,BOTTOM] [--frames FIRST-LAST] [--size WxH]\n"
    "                     [--threads N] [--quiet] [--skip-existing]\n"
    "       fxhost suggest INPUT [--plate PLATE] [--stack EFFECT+EFFECT...] [--apply OUTPUT]\n"
    "       fxhost farm slurm [--chunk N] [--submit | --resubmit] [--wait] [--suggest] [OPTIONS]\n"
    "                     -- [SBATCH ARGS...] render EFFECT INPUT OUTPUT [RENDER OPTIONS]\n"
    "       fxhost farm status OUTPUT --frames FIRST-LAST\n"
    "Run 'fxhost COMMAND --help' for more.";

const char kEffectHelp[] =
    "An effect name (Corvane, Mottlex, Evenwall), looked up without regard to case in the "
    "plugins folder beside fxhost, or the path of a plug-in library; or a stack of them applied "
    "in order, such as Evenwall+Mottlex+Corvane";

// A raw string: quotes and backslashes stand as typed, and the first closing parenthesis directly
// followed by a double quote ends it, so that pair must not occur in the text.
const char kRenderFooter[] = R"(
Stacks: EFFECT+EFFECT+... renders the effects in that order in one process,
each effect's output the next one's input, exactly as rendering them one after
another through PNG files would. Each effect of a stack starts at its last
View, its processed picture (Evenwall Corrected Foreground, Mottlex Filtered
Foreground, Corvane Composite). Address a parameter of one effect as
"Corvane:Black Gloss=20" and a layer as "Evenwall:Correction Layer=plate.png".
A name without a prefix that only one effect of the stack declares goes to
that effect; one that several declare (View, Backing Color, Matte Density,
Black Gloss) is set in each of them. Backing Color=auto estimates the colour
once, from the first input frame, for every effect it goes to.

Values (--set, applied in the order given):
  slider   a whole number inside the slider's valid range
  popup    a choice label (case and surrounding blanks do not matter) or its number from 1
  colour   R,G,B with each 0 to 255, or auto
A supervised parameter (the keyer's Backing Color) is reported changed to the
effect, which may preset others: "Backing Color=40,200,60" sets the keyer's
Gate 2, and a later "--set Gate 2=..." overrides that preset.

Backing Color=auto takes the screen colour from the first frame: of the pixels
whose largest channel is strictly larger than the other two, those led by the
most common such channel; their median red, green and blue. It prints the
colour it chose, and fails when no channel leads.

Layers (--layer): an image for a layer parameter such as Evenwall's "Correction
Layer": one file for every frame, or a frame pattern. An image of another size
than the input is cut or padded with transparent black. A layer without one
gets no pixels.

Frames: INPUT and OUTPUT are image files in any format OpenImageIO reads or
writes (PNG, TIFF, EXR, DPX, JPEG, ...), frame patterns such as shot.####.png
or shot.%04d.png, or - for a stream of raw 8-bit ARGB frames of --size on
standard input or output (ffmpeg -f rawvideo -pix_fmt argb). Without --frames
a pattern input renders every frame that exists; a stream runs to its end, its
frames numbered from 1 (or from FIRST). Output starts as transparent black,
has the input's size, and each file appears only when complete.

Example:
  ffmpeg -i shot.mov -f rawvideo -pix_fmt argb - |
    fxhost render Corvane - - --size 1920x1080 --set "Backing Color=auto" \
      --set View=Composite |
    ffmpeg -f rawvideo -pix_fmt argb -s 1920x1080 -r 25 -i - keyed.mov

Exit status: 0 done, 1 a failure while rendering, 2 a usage error.)";

using fx::cli::Split;

// A whole number of 0 or more that fits an int.
int Whole(const std::string& text, const std::string& what)
{
    const std::optional<long> value = fx::cli::ParseWhole(text);
    // The empty optional is tested first, so the value is read only when there is one. The upper
    // bound is checked while the number is still a long, which keeps the cast below from cutting
    // it: where long has 64 bits, 2147483648 parses but is refused here, while 2147483647 passes.
    if (!value || *value < 0 || *value > std::numeric_limits<int>::max()) {
        throw UsageError(fmt::format("{}: \"{}\" is not a whole number from 0 to {}", what, text,
                                     std::numeric_limits<int>::max()));
    }
    return static_cast<int>(*value);
}

// 0 (all cores) or a count; more than the machine runs at once is cut to that.
int ParseThreads(const std::string& text)
{
    const int threads = Whole(text, "--threads");
    const int most = static_cast<int>(tbb::info::default_concurrency());
    // With 16 threads to be had, 64 prints the warning and gives 16, 8 stays 8, and 0 is never
    // larger than the limit, so it passes through as all cores. The warning goes to stderr because
    // stdout may be carrying raw frames.
    if (threads > most) {
        fmt::print(stderr, "fxhost: warning: --threads {}: this machine runs {} threads at once; using {}\n",
                   threads, most, most);
        return most;
    }
    return threads;
}

// Turns four whole numbers into a rectangle. Whole refuses negative edges, and the frame's size
// plays no part here, since it need not be known while the options are being read.
PF_Rect ParseExtent(const std::string& text)
{
    const auto parts = Split(text, ',');
    if (parts.size() != 4) {
        throw UsageError(fmt::format("--extent wants LEFT,TOP,RIGHT,BOTTOM, got \"{}\"", text));
    }
    const PF_Rect r = HostRect(Whole(parts[0], "--extent"), Whole(parts[1], "--extent"),
                                Whole(parts[2], "--extent"), Whole(parts[3], "--extent"));
    // Equal edges pass, so 100,50,100,80 is accepted as a rectangle without width, while
    // 100,50,99,80 is refused.
    if (r.right < r.left || r.bottom < r.top) {
        throw UsageError(fmt::format("--extent {}: RIGHT must not be left of LEFT, nor BOTTOM above TOP", text));
    }
    return r;
}

// Gives the first and last frame, both included: 1-240 becomes {1, 240} and 7 becomes {7, 7}. The
// dash is the separator, so a negative frame number cannot be written. The render's --frames and
// the one of farm status both come through here, so they accept the same forms.
std::pair<int, int> ParseFrames(const std::string& text)
{
    const auto parts = Split(text, '-');
    if (parts.size() == 1) {
        const int frame = Whole(parts[0], "--frames");
        return {frame, frame};
    }
    if (parts.size() != 2) {
        throw UsageError(fmt::format("--frames wants FIRST-LAST, got \"{}\"", text));
    }
    const int first = Whole(parts[0], "--frames");
    const int last = Whole(parts[1], "--frames");
    // A range of one frame, such as 5-5, is allowed; only a falling one is refused, so callers can
    // count on first <= last.
    if (last < first) {
        throw UsageError(fmt::format("--frames {}: LAST comes before FIRST", text));
    }
    return {first, last};
}

// The separator is a lower-case x: 1920x1080 gives {1920, 1080}, width first. Whole lets 0
// through, so what counts as an acceptable size is left to CheckFrameSize.
std::pair<int, int> ParseSize(const std::string& text)
{
    const auto parts = Split(text, 'x');
    if (parts.size() != 2) {
        throw UsageError(fmt::format("--size wants WIDTHxHEIGHT, got \"{}\"", text));
    }
    const std::pair<int, int> size{Whole(parts[0], "--size"), Whole(parts[1], "--size")};
    // CheckFrameSize reports a bad size as an ImageError. It is turned into a UsageError so that
    // the message names the option and main exits with the usage status instead of the one for a
    // failed render.
    try {
        fx::CheckFrameSize(size.first, size.second);
    } catch (const fx::ImageError& e) {
        throw UsageError(fmt::format("--size {}: {}", text, e.what()));
    }
    return size;
}

// The render command's options, on `fxhost render` and after `fxhost farm slurm --`.
// An option given empty ('') is a mistake, not the default, so each is parsed
// whenever it was given at all.
struct RenderText {
    // The words as typed. CLI11 only stores them; FinishRender parses them after the command line
    // has been accepted as a whole.
    std::string extent, frames, size, threads;
    // These point to options owned by the CLI::App that AddRender was given, so they are valid
    // only while that app lives. AddRender sets all four, and FinishRender follows them without a
    // null check, so it must not run on a RenderText that AddRender has not filled.
    CLI::Option* extent_option = nullptr;
    CLI::Option* frames_option = nullptr;
    CLI::Option* size_option = nullptr;
    CLI::Option* threads_option = nullptr;
};

// Registers the render command on the given app, the program's own or the small one SplitFarmLine
// builds, so both places take the same command line. CLI11 keeps references to options and text
// and writes through them during the parse: both must outlive it and must not be moved in between.
// The order is AddRender, parse, FinishRender.
CLI::App* AddRender(CLI::App& app, fx::cli::RenderOptions& options, RenderText& text)
{
    auto* render = app.add_subcommand("render", "Render INPUT through EFFECT into OUTPUT");
    render->add_option("EFFECT", options.effect, kEffectHelp)->required();
    render->add_option("INPUT", options.input, "Image file, frame pattern (shot.####.png), or - for raw ARGB on stdin")
        ->required();
    render->add_option("OUTPUT", options.output, "Image file, frame pattern, or - for raw ARGB on stdout")
        ->required();
    // The option collects into a vector, and CLI11 would otherwise let one --set take the words
    // after it too: in "--set View=Composite shot.png keyed.png" it would swallow INPUT and
    // OUTPUT. With extra arguments off, each --set takes one word, and repeated ones are appended
    // in the order given, on which later settings overriding earlier ones depends. --layer below
    // needs the same.
    render->add_option("--set", options.sets, "Set a parameter by its display name, e.g. \"Matte Density=60\"")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    render->add_option("--layer", options.layers, "Give a layer parameter its image, e.g. \"Correction Layer=plate.png\"")
        ->type_name("NAME=FILE")
        ->allow_extra_args(false);
    text.extent_option = render->add_option("--extent", text.extent, "The output's extent_hint (default: the whole frame)")
        ->type_name("LEFT,TOP,RIGHT,BOTTOM");
    text.frames_option = render->add_option("--frames", text.frames,
                                            "Frame numbers of the patterns, or of the stream (default: all)")
        ->type_name("FIRST-LAST");
    text.size_option = render->add_option("--size", text.size, "Frame size of a raw stream input, e.g. 1920x1080")
        ->type_name("WxH");
    text.threads_option = render->add_option("--threads", text.threads,
                                             "Threads for the effect's rows (default: all cores, and at most as many)")
        ->type_name("N");
    render->add_flag("--quiet,-q", options.quiet, "No progress line");
    render->add_flag("--skip-existing", options.skip_existing,
                     "Leave each output that already exists alone (outputs appear only once complete), "
                     "to resume an interrupted render");
    render->footer(kRenderFooter);
    return render;
}

// Second half of AddRender, to be called once the parse has succeeded. An option that was not
// given leaves its field in options untouched, so the defaults of RenderOptions stand. The first
// text that does not parse ends it with a UsageError, with the fields before it already set.
void FinishRender(fx::cli::RenderOptions& options, const RenderText& text)
{
    if (text.threads_option->count() > 0) {
        options.threads = ParseThreads(text.threads);
    }
    if (text.extent_option->count() > 0) {
        options.extent = ParseExtent(text.extent);
    }
    if (text.frames_option->count() > 0) {
        options.frames = ParseFrames(text.frames);
    }
    if (text.size_option->count() > 0) {
        options.size = ParseSize(text.size);
    }
}

// What follows `fxhost farm slurm ... --`: sbatch's own arguments, then the word
// render and the render's command line.
void SplitFarmLine(const std::vector<std::string>& line, fx::cli::FarmSlurmOptions& farm)
{
    // The first word that is exactly render divides the line, so an sbatch value that is itself
    // render must be joined to its option: --partition=render stays with sbatch, while
    // "--partition render" would be cut between the two words.
    const auto render = std::find(line.begin(), line.end(), "render");
    if (render == line.end()) {
        throw UsageError("fxhost farm slurm wants the render after --: "
                         "fxhost farm slurm [OPTIONS] -- render EFFECT INPUT OUTPUT [OPTIONS]");
    }
    // The words before render, without it. For "--account=vfx render Corvane in.png out.png" this
    // keeps --account=vfx, and args below gets the four words from render on; when render comes
    // first, sbatch_args is left empty.
    farm.sbatch_args.assign(line.begin(), render);
    // A separate parser, because the main one has only collected these words and not interpreted
    // them. The word render stays in args, since here it selects the subcommand that AddRender
    // registers.
    CLI::App app("fxhost farm slurm", "fxhost farm slurm --");
    app.require_subcommand(1);
    RenderText text;
    AddRender(app, farm.render, text);
    std::vector<std::string> args(render, line.end());
    std::reverse(args.begin(), args.end());  // CLI11 takes a vector last argument first
    // CLI11's message alone would not say which half of the line is wrong, so it is prefixed and
    // passed on as a UsageError, which main reports with the usage status.
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        throw UsageError(fmt::format("the render after --: {}", e.what()));
    }
    // text holds pointers into the local app, so its values have to be parsed into farm.render
    // before this function returns.
    FinishRender(farm.render, text);
}

// Builds the parser for all commands, parses once, then runs the command that was chosen and
// returns its exit status. The variables the options are bound to are locals of this function,
// because CLI11 writes to them by reference during the parse and the branches at the end read
// them. Mistakes found outside CLI11, such as a bad frame range, leave as UsageError for main to
// report.
int Run(int argc, char** argv)
{
    if (argc < 2) {
        fmt::print(stderr, "{}\n", kUsage);
        return fx::cli::kExitUsage;
    }
    const std::string first = argv[1];
    // Anything starting with a dash is left to the parser, so that --help works without a command.
    // Any other first word, an empty one included, has to be a known command, and a misspelt one
    // is answered with the list of commands.
    if (first.empty() || first[0] != '-') {
        if (std::find(std::begin(kCommands), std::end(kCommands), first) == std::end(kCommands)) {
            throw UsageError(
                fmt::format("unknown command \"{}\"; commands: about, params, pipl, render, suggest, farm",
                            first));
        }
    }

    CLI::App app("fxhost: renders images, image sequences and raw video streams through the "
                 "Corvane, Mottlex and Evenwall effects.",
                 "fxhost");
    app.require_subcommand(1);
    app.footer(std::string("\n") + kUsage);

    // Shared by about and params: the app takes exactly one subcommand, so at most one of them
    // fills it.
    std::string effect;
    auto* about = app.add_subcommand("about", "Print an effect's about text");
    about->add_option("EFFECT", effect, kEffectHelp)->required();

    auto* params = app.add_subcommand("params", "List an effect's parameters: index, name, kind, "
                                                "valid range, default, choices");
    params->add_option("EFFECT", effect, kEffectHelp)->required();

    std::string pipl_file;
    auto* pipl = app.add_subcommand("pipl", "Decode the property list (PiPL) of a Windows plug-in file");
    pipl->add_option("FILE", pipl_file, "A Windows plug-in (.aex) or any PE file")->required();

    fx::cli::RenderOptions options;
    RenderText render_text;
    AddRender(app, options, render_text);

    fx::cli::SuggestOptions suggest_options;
    std::string apply;
    auto* suggest = app.add_subcommand("suggest", "Suggest settings for a stack that ends in Corvane, from a frame "
                                                  "and its clean plate, and print them as --set options");
    suggest->add_option("INPUT", suggest_options.input, "The frame, an image file")->required();
    suggest->add_option("--plate", suggest_options.plate, "A clean plate of the screen, the frame's size")
        ->type_name("PLATE");
    // The default shown in the help is read from suggest_options when capture_default_str runs, so
    // a different default would have to be assigned before this point.
    suggest->add_option("--stack", suggest_options.stack, "The stack the settings are for")
        ->type_name("EFFECT+...")
        ->capture_default_str();
    suggest->add_option("--apply", apply, "Also render INPUT with the suggestion into OUTPUT")->type_name("OUTPUT");
    bool suggest_frei0r = false;
    suggest->add_flag("--frei0r", suggest_frei0r,
                      "Print the settings as ffmpeg, melt and gst-launch-1.0 commands with the frei0r plug-ins");
    std::string suggest_threads;
    // Kept so that the branch for suggest can tell a given --threads from an absent one, and parse
    // it with the same ParseThreads as the render's.
    auto* suggest_threads_option =
        suggest->add_option("--threads", suggest_threads, "Threads for the effects' rows (default: all cores)")
            ->type_name("N");
    // The totals in this text follow from the value lists: 11 x 8 x 6 x 6 x 3 x 8 = 76,032
    // combinations, times 3 for the extra density on a dark screen (228,096), or times 2 for
    // Mottlex's Matte Density on a grainy one (152,064). A change to a list changes these totals
    // too.
    suggest->footer(R"(
What it prints: one line of --set options (and the --layer for the plate) to
paste after "fxhost render STACK INPUT OUTPUT": the Backing Color as auto would
pick it, Mottlex's Master Offset, and Corvane's Matte Density, Black Gloss,
BG Level Balance, Shadow Noise and Clean Up; on a dark screen (its backing
channel less than 40 above the larger of its other two), in a frame that
keeps its colour per pixel (not 4:2:0), also the Red, Green or Blue Density
of that larger channel; on a grainy screen that is not dark (its backing
channel less the larger other stands less than 10 spreads of its grain above
0), with a plate, in such a frame, also Mottlex's Matte Density.

What it searches, the values each slider may take:
  Master Offset     0, 5, 10, 15, 20, 30, 40, 55, 70, 85, 100
  Matte Density     20, 30, 40, 50, 60, 70, 80, 90
  Black Gloss       0, 10, 20, 30, 40, 60
  BG Level Balance  20, 35, 50, 65, 80, 100
  Shadow Noise      0, 50, 100
  Clean Up          0, 10, 20, 30, 40, 60, 80, 100
  Red, Green or Blue Density  0, 50, 100 (dark screens: the larger other channel)
  Mottlex Matte Density       0, 50 (grainy, not dark screens, with a plate)
Coarse to fine: first every combination of about three values spread over each
range, then a pattern search from the best three that halves its steps down to
neighbouring values, then every pair of sliders over all their values through
the best, and last every combination of neighbouring values around the best,
each repeated while the best moves (some 1,400 to 3,300 renders of the keyer,
on every core, instead of all 76,032 combinations, or 228,096 on a dark
screen and 152,064 on a grainy one).

How candidates are compared: by the sum of absolute differences between
the candidate's matte and a reference matte built from the frame and the plate
alone. The reference is alpha 0 in the screen area (every pixel more than 3
pixels away from anything the keyer finds more than half opaque at its most
lenient setting, specks of fewer than 16 pixels, or under a twentieth of the
largest such group, not counted) and 1 in the
surely opaque subject (pixels opaque even then, and 2 pixels inside them, or
more than 3 pixels inside what is more than half opaque, or a flat patch of a
colour well apart from the plate's, such as a board that the keyer leaves
partly clear), so grain left in the screen and holes in the subject count in
full; between them each pixel is solved as a blend of the plate's colour and
the one of the subject's colours nearby (the surely opaque pixels within 12
pixels, and their mean) that explains it best, or, where the two are too close
to tell apart, one less the share of the plate's backing that the frame shows. Faint
strands in the screen area keep their solved opacity (the frame averaged over
3x3 pixels) where it stands above the screen's own noise, by 4 times its
spread or by 2 times where it joins such a pixel or the band. So the
screen keys fully transparent, and the subject keeps the opacity the plate says it has:
settings stronger than the screen needs lose strands and soft edges, weaker
ones leave grain and dim corners in the matte.

Without --plate, a plate is estimated from the screen area (its colour in
16-pixel blocks, filled in under the subject and blended smoothly), and
Evenwall, which needs a real plate, is left out of the stack.

Where the screen fills only part of the frame, only the columns and rows the
screen area lies in count. A frame whose search would not fit in the memory
there is (about 90 bytes a pixel) is refused before it starts.

It fails when the frame has no dominant screen colour, or no screen area.

Example:
  fxhost suggest shot.png --plate plate.png
  fxhost render Evenwall+Mottlex+Corvane shot.png keyed.png <the printed line>
  fxhost suggest shot.png --plate plate.png --apply keyed.png

Exit status: 0 done, 1 a failure, 2 a usage error.)");

    // The parse below fills every field bound here except sbatch_args and render; those two come
    // from farm_line, through SplitFarmLine, once slurm is known to be the command.
    fx::cli::FarmSlurmOptions farm_options;
    std::vector<std::string> farm_line;
    std::string status_output, status_frames;
    auto* farm = app.add_subcommand("farm", "Render a sequence on a Slurm cluster as an array job, and check it");
    // farm does nothing by itself. Requiring one of its subcommands lets the dispatch test only
    // for status and slurm.
    farm->require_subcommand(1);
    auto* farm_slurm = farm->add_subcommand("slurm", "Write (and submit) a Slurm array job for a render");
    farm_slurm->add_option("--chunk", farm_options.chunk, "Frames per array task")->capture_default_str();
    farm_slurm->add_option("--partition", farm_options.partition, "The partition (sbatch --partition)");
    farm_slurm->add_option("--time", farm_options.time, "Each task's time limit (sbatch --time), e.g. 2:00:00");
    farm_slurm->add_option("--cpus-per-task", farm_options.cpus_per_task,
                           "Cores for each task; the render gets as many --threads (default: the render's "
                           "--threads if given, else Slurm's default and all cores)")
        ->type_name("N");
    farm_slurm->add_option("--mem", farm_options.mem, "Memory for each task (sbatch --mem), e.g. 4G");
    farm_slurm->add_option("--job-name", farm_options.job_name, "The job's name; it also names the logs")
        ->capture_default_str();
    farm_slurm->add_option("--script", farm_options.script,
                           "Where to write the array job (default: JOB-NAME.sbatch here); its check job "
                           "and the logs go beside it")
        ->type_name("FILE");
    farm_slurm->add_flag("--submit", farm_options.submit, "Submit the array job, and its check job after it");
    farm_slurm->add_flag("--resubmit", farm_options.resubmit,
                         "Submit only the tasks whose frames are not all there (implies --submit)");
    farm_slurm->add_flag("--wait", farm_options.wait,
                         "Submit, wait for the array job to end, then check the sequence as farm status does");
    farm_slurm->add_flag("--suggest", farm_options.suggest,
                         "Start from the settings fxhost suggest picks for the first frame (the render's layer "
                         "as the plate); the render's --set options come after them");
    // After a bare -- CLI11 treats every word as positional, even one that starts with a dash, so
    // this collects sbatch's options and the render's unread. Without the -- a word like
    // --account=vfx would be looked up among slurm's own options and refused.
    farm_slurm->add_option("RENDER_LINE", farm_line, "-- [SBATCH ARGS...] render EFFECT INPUT OUTPUT [OPTIONS]");
    // With the example's numbers, frames 1-240 in chunks of 10 make 24 tasks, 0 to 23; task 23
    // starts at 1 + 23 x 10 = 231 and ends at 240. Were the last frame 235, that task would stop
    // there.
    farm_slurm->footer(R"(
Everything after -- up to the word render goes to sbatch as it is; from render
on it is a render command line, the same as for fxhost render (see
'fxhost render --help'). INPUT is a file or a frame pattern, OUTPUT a frame
pattern, and --frames FIRST-LAST the range (default: every frame of the input
sequence, when they follow one another without a gap).

What it writes, in the current folder unless --script says otherwise:
  JOB-NAME.sbatch        the array job: task K renders frames FIRST+K*CHUNK to
                         FIRST+K*CHUNK+CHUNK-1 (at most LAST) with
                         --skip-existing, from the folder fxhost farm ran in
                         (a shared file system on a real cluster)
  JOB-NAME-check.sbatch  runs fxhost farm status on the output sequence
  JOB-NAME-JOBID_TASK.log, JOB-NAME-check-JOBID.log  the logs, beside them;
                         each task's log names the frames it rendered and
                         those it found already there

Settings every task must share are decided here: Backing Color=auto becomes the
colour estimated from the first frame of the range (printed), so every chunk
keys with the same colour; --suggest adds what fxhost suggest picks for that
frame. Any chunking and any --threads give the same bytes
as one fxhost render over the whole range with that colour.

Checked before anything is written: the input and each --layer as the render
takes them (a # in a name stands for the frame number), there for the first
frame; and the array's size. Slurm numbers an array's tasks from 0 to one less
than the cluster's MaxArraySize (1001 unless the cluster sets it, at most
4000001). With --submit, --resubmit or --wait the cluster's own limit is asked
(scontrol show config); past it, or past 4000001, the array is refused with
the --chunk that fits; a script only written warns past 1001 tasks.

Resuming: a task renders only the frames whose output does not exist; outputs
appear only when complete, so a failed, cancelled or preempted job is finished
by running the same command again (every task starts and skips what is done)
or with --resubmit (only the tasks with frames missing are submitted).

Example:
  fxhost farm slurm --chunk 10 --partition render --time 1:00:00 \
      --cpus-per-task 4 --mem 4G --submit -- --account=vfx \
      render Evenwall+Mottlex+Corvane shot.####.exr keyed.####.png \
      --frames 1-240 --layer "Correction Layer=plate.png" --set "Backing Color=auto"
  fxhost farm status keyed.####.png --frames 1-240

Exit status: 0 written (submitted; with --wait, every frame there), 1 a failure
or frames missing after --wait, 2 a usage error.)");

    auto* farm_status = farm->add_subcommand("status", "List the frames of an output sequence that are missing or "
                                                       "unreadable; exit status 1 while any are");
    farm_status->add_option("OUTPUT", status_output, "The output frame pattern, e.g. keyed.####.png")->required();
    // Required, because the files alone cannot show that frames are missing at the start or the
    // end of the sequence.
    farm_status->add_option("--frames", status_frames, "The frames it should hold")
        ->type_name("FIRST-LAST")
        ->required();
    farm_status->footer(R"(
The output's folder is listed once and every frame there is read whole, so a
range of any length costs only the files present; missing frames are printed
as runs (1-4, 9-120), and one that exists but cannot be decoded is listed as
unreadable. Renders with --skip-existing leave unreadable files alone: remove
them to have them rendered again.

Exit status: 0 every frame there and readable, 1 frames missing or unreadable,
2 a usage error.)");

    try {
        // CLI11 reports requests for help by throwing too, and those types derive from ParseError,
        // so their handlers have to stay ahead of the general one. Otherwise --help would end as a
        // usage error; app.exit prints the help and gives the status for it.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string command;
        // Follows the chosen subcommands down, so that the hint names the innermost one: a bad
        // option after "fxhost farm slurm" points to 'fxhost farm slurm --help'. If the error came
        // before any command was recognised, command stays empty and the hint is 'fxhost --help'.
        // Index 0 is enough, as each level takes one subcommand.
        for (const CLI::App* at = &app; !at->get_subcommands().empty(); at = at->get_subcommands()[0]) {
            command += " " + at->get_subcommands()[0]->get_name();
        }
        fmt::print(stderr, "fxhost: error: {} (see 'fxhost{} --help')\n", e.what(), command);
        return fx::cli::kExitUsage;
    }

    // A CLI::App converts to true when it was chosen in the parse. The top level requires exactly
    // one subcommand, so at most one of these branches is taken and their order does not matter.
    if (*about) {
        return fx::cli::CommandAbout(effect);
    }
    if (*params) {
        return fx::cli::CommandParams(effect);
    }
    if (*pipl) {
        return fx::cli::CommandPipl(pipl_file);
    }
    if (*suggest) {
        if (suggest_threads_option->count() > 0) {
            suggest_options.threads = ParseThreads(suggest_threads);
        }
        // suggest_options.apply keeps its default unless an output was named, in which case the
        // suggestion is also rendered.
        if (!apply.empty()) {
            suggest_options.apply = apply;
        }
        return suggest_frei0r ? fx::cli::CommandSuggestFrei0r(suggest_options)
                              : fx::cli::CommandSuggest(suggest_options);
    }
    if (*farm_status) {
        // The range is parsed only now, outside the handlers around app.parse, so a bad one leaves
        // Run as a UsageError and is reported by main.
        return fx::cli::CommandFarmStatus(status_output, ParseFrames(status_frames));
    }
    if (*farm_slurm) {
        // The render line is split and checked first: a mistake in it throws before
        // CommandFarmSlurm is called, so nothing is written or submitted for it.
        SplitFarmLine(farm_line, farm_options);
        return fx::cli::CommandFarmSlurm(farm_options);
    }
    // Only render is left here, since one subcommand is required and the others have returned
    // above. A new command without its own branch would end up here and render with options that
    // were never filled.
    FinishRender(options, render_text);
    return fx::cli::CommandRender(options);
}

}  // namespace

// Sanitizer builds: the leak checker's record of dynamic thread-local storage
// (that of the libraries the image module loads with dlopen) is broken with
// glibc 2.36 and GCC 12's sanitizer runtime: entries of garbage addresses that
// crash its tracer at exit ("Tracer caught signal 11", DTLS in its log) in
// about one sequence render of five. Without the interception, it scans the
// threads' stacks and static TLS as before and misses no leak; it could only
// report a block that nothing but a dlopen'ed library's TLS points to.
extern "C" const char* __asan_default_options()
{
    // The sanitizer runtime looks this function up by its exact C name while it starts, before
    // main, so it needs extern "C" and a place outside the unnamed namespace. In an ordinary build
    // nothing calls it. Settings in the ASAN_OPTIONS environment variable are read later and
    // override it.
    return "intercept_tls_get_addr=0";
}

extern "C" const char* __lsan_default_options()
{
    // Keeps the leak checker from printing its list of matched suppressions at exit, which would
    // otherwise mix with the program's own messages on stderr.
    return "print_suppressions=0";
}

// Sets up what must hold for the whole process, runs the command, and turns whatever it throws
// into one line on stderr and an exit status.
int main(int argc, char** argv)
{
    // A closed output pipe is reported as an error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // Interrupted or stopped, it leaves no temporary file behind.
    fx::RemoveTemporariesOnSignals();
    // Worker threads are joined before exit, so that what libraries keep per
    // thread is released with them.
    tbb::task_scheduler_handle scheduler{tbb::attach{}};
    // Held in a variable and not returned from inside the try, so that the threads are joined
    // below on the error paths as well as after success.
    int status = 0;
    try {
        // The handlers go from the particular to the general: std::bad_alloc derives from
        // std::exception, so with the general handler first it would be reported by its bare type
        // name and not as out of memory. Only UsageError gives the usage status; the other two
        // give the failure status.
        status = Run(argc, argv);
    } catch (const UsageError& e) {
        fmt::print(stderr, "fxhost: error: {}\n", e.what());
        status = fx::cli::kExitUsage;
    } catch (const std::bad_alloc&) {
        fmt::print(stderr, "fxhost: error: out of memory\n");
        status = fx::cli::kExitFailure;
    } catch (const std::exception& e) {
        fmt::print(stderr, "fxhost: error: {}\n", e.what());
        status = fx::cli::kExitFailure;
    }
    // Waits for the worker threads to end, which is possible here because Run has returned and its
    // parallel work is over. With std::nothrow a failure comes back as a result, ignored here, and
    // not as an exception outside the try, so the command's own status still reaches the caller.
    tbb::finalize(scheduler, std::nothrow);
    return status;
}
