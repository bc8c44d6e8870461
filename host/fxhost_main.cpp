// fxhost: the command line of the stand-in host.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <tbb/global_control.h>

#include "host/fxhost.h"
#include "host/suggest.h"

namespace {

using fx::cli::UsageError;

const char* const kCommands[] = {"about", "params", "pipl", "render", "suggest"};

const char kUsage[] =
    "usage: fxhost about  EFFECT\n"
    "       fxhost params EFFECT\n"
    "       fxhost pipl   FILE.aex\n"
    "       fxhost render EFFECT INPUT OUTPUT [--set NAME=VALUE]... [--layer NAME=FILE]...\n"
    "                     [--extent LEFT,TOP,RIGHT,BOTTOM] [--frames FIRST-LAST] [--size WxH]\n"
    "                     [--threads N] [--quiet]\n"
    "       fxhost suggest INPUT [--plate PLATE] [--stack EFFECT+EFFECT...] [--apply OUTPUT]\n"
    "Run 'fxhost COMMAND --help' for more.";

const char kEffectHelp[] =
    "An effect name (Corvane, Mottlex, Evenwall), looked up without regard to case in the "
    "plugins folder beside fxhost, or the path of a plug-in library; or a stack of them applied "
    "in order, such as Evenwall+Mottlex+Corvane";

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

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

int Whole(const std::string& text, const std::string& what)
{
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < 0) {
        throw UsageError(fmt::format("{}: \"{}\" is not a whole number of 0 or more", what, text));
    }
    return value;
}

PF_Rect ParseExtent(const std::string& text)
{
    const auto parts = Split(text, ',');
    if (parts.size() != 4) {
        throw UsageError(fmt::format("--extent wants LEFT,TOP,RIGHT,BOTTOM, got \"{}\"", text));
    }
    const PF_Rect r{Whole(parts[0], "--extent"), Whole(parts[1], "--extent"), Whole(parts[2], "--extent"),
                    Whole(parts[3], "--extent")};
    if (r.right < r.left || r.bottom < r.top) {
        throw UsageError(fmt::format("--extent {}: RIGHT must not be left of LEFT, nor BOTTOM above TOP", text));
    }
    return r;
}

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
    if (last < first) {
        throw UsageError(fmt::format("--frames {}: LAST comes before FIRST", text));
    }
    return {first, last};
}

std::pair<int, int> ParseSize(const std::string& text)
{
    const auto parts = Split(text, 'x');
    if (parts.size() != 2) {
        throw UsageError(fmt::format("--size wants WIDTHxHEIGHT, got \"{}\"", text));
    }
    return {Whole(parts[0], "--size"), Whole(parts[1], "--size")};
}

int Run(int argc, char** argv)
{
    if (argc < 2) {
        fmt::print(stderr, "{}\n", kUsage);
        return fx::cli::kExitUsage;
    }
    const std::string first = argv[1];
    if (first.empty() || first[0] != '-') {
        if (std::find(std::begin(kCommands), std::end(kCommands), first) == std::end(kCommands)) {
            throw UsageError(
                fmt::format("unknown command \"{}\"; commands: about, params, pipl, render, suggest", first));
        }
    }

    CLI::App app("fxhost: renders images, image sequences and raw video streams through the "
                 "Corvane, Mottlex and Evenwall effects.",
                 "fxhost");
    app.require_subcommand(1);
    app.footer(std::string("\n") + kUsage);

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
    std::string extent, frames, size;
    auto* render = app.add_subcommand("render", "Render INPUT through EFFECT into OUTPUT");
    render->add_option("EFFECT", options.effect, kEffectHelp)->required();
    render->add_option("INPUT", options.input, "Image file, frame pattern (shot.####.png), or - for raw ARGB on stdin")
        ->required();
    render->add_option("OUTPUT", options.output, "Image file, frame pattern, or - for raw ARGB on stdout")
        ->required();
    render->add_option("--set", options.sets, "Set a parameter by its display name, e.g. \"Matte Density=60\"")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    render->add_option("--layer", options.layers, "Give a layer parameter its image, e.g. \"Correction Layer=plate.png\"")
        ->type_name("NAME=FILE")
        ->allow_extra_args(false);
    render->add_option("--extent", extent, "The output's extent_hint (default: the whole frame)")
        ->type_name("LEFT,TOP,RIGHT,BOTTOM");
    render->add_option("--frames", frames, "Frame numbers of the patterns, or of the stream (default: all)")
        ->type_name("FIRST-LAST");
    render->add_option("--size", size, "Frame size of a raw stream input, e.g. 1920x1080")->type_name("WxH");
    render->add_option("--threads", options.threads, "Threads for the effect's rows (default: all cores)")
        ->type_name("N");
    render->add_flag("--quiet,-q", options.quiet, "No progress line");
    render->footer(kRenderFooter);

    fx::cli::SuggestOptions suggest_options;
    std::string apply;
    auto* suggest = app.add_subcommand("suggest", "Suggest settings for a stack that ends in Corvane, from a frame "
                                                  "and its clean plate, and print them as --set options");
    suggest->add_option("INPUT", suggest_options.input, "The frame, an image file")->required();
    suggest->add_option("--plate", suggest_options.plate, "A clean plate of the screen, the frame's size")
        ->type_name("PLATE");
    suggest->add_option("--stack", suggest_options.stack, "The stack the settings are for")
        ->type_name("EFFECT+...")
        ->capture_default_str();
    suggest->add_option("--apply", apply, "Also render INPUT with the suggestion into OUTPUT")->type_name("OUTPUT");
    suggest->add_option("--threads", suggest_options.threads, "Threads for the effects' rows (default: all cores)")
        ->type_name("N");
    suggest->footer(R"(
What it prints: one line of --set options (and the --layer for the plate) to
paste after "fxhost render STACK INPUT OUTPUT": the Backing Color as auto would
pick it, Mottlex's Master Offset, and Corvane's Matte Density, Black Gloss,
BG Level Balance, Shadow Noise and Clean Up.

What it searches, the values each slider may take:
  Master Offset     0, 5, 10, 15, 20, 30, 40, 55, 70, 85, 100
  Matte Density     20, 30, 40, 50, 60, 70, 80, 90
  Black Gloss       0, 10, 20, 30, 40, 60
  BG Level Balance  20, 35, 50, 65, 80, 100
  Shadow Noise      0, 50, 100
  Clean Up          0, 10, 20, 30, 40, 60, 80, 100
Coarse to fine: first every combination of about three values spread over each
range, then a pattern search from the best three that halves its steps down to
neighbouring values, and last every combination of neighbouring values around
the best, repeated while the best moves (some 1,000 to 2,000 renders of the
keyer, on every core, instead of all 76,032 combinations).

How candidates are compared: by the sum of absolute differences between
the candidate's matte and a reference matte built from the frame and the plate
alone. The reference is alpha 0 in the screen area (every pixel more than 3
pixels away from anything the keyer finds more than half opaque at its most
lenient setting) and 1 in the surely opaque subject (pixels opaque even then,
and 2 pixels inside them), so grain left in the screen and holes in the
subject count in full; between them each pixel is solved as a blend of the
subject's colour nearby (the mean of the surely opaque pixels within 12
pixels) and the plate's, or, where the two colours are too close to tell
apart, one less the share of the plate's backing that the frame shows. So the
screen keys fully
transparent, and the subject keeps the opacity the plate says it has:
settings stronger than the screen needs lose strands and soft edges, weaker
ones leave grain and dim corners in the matte.

Without --plate, a plate is estimated from the screen area (its colour in
16-pixel blocks, filled in under the subject and blended smoothly), and
Evenwall, which needs a real plate, is left out of the stack.

It fails when the frame has no dominant screen colour, or no screen area.

Example:
  fxhost suggest shot.png --plate plate.png
  fxhost render Evenwall+Mottlex+Corvane shot.png keyed.png <the printed line>
  fxhost suggest shot.png --plate plate.png --apply keyed.png

Exit status: 0 done, 1 a failure, 2 a usage error.)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::string command = app.get_subcommands().empty() ? "" : " " + app.get_subcommands()[0]->get_name();
        fmt::print(stderr, "fxhost: error: {}\nRun 'fxhost{} --help' for the commands and options.\n", e.what(),
                   command);
        return fx::cli::kExitUsage;
    }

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
        if (suggest_options.threads < 0) {
            throw UsageError("--threads wants a number of threads, or 0 for all cores");
        }
        if (!apply.empty()) {
            suggest_options.apply = apply;
        }
        return fx::cli::CommandSuggest(suggest_options);
    }
    if (options.threads < 0) {
        throw UsageError("--threads wants a number of threads, or 0 for all cores");
    }
    if (!extent.empty()) {
        options.extent = ParseExtent(extent);
    }
    if (!frames.empty()) {
        options.frames = ParseFrames(frames);
    }
    if (!size.empty()) {
        options.size = ParseSize(size);
    }
    return fx::cli::CommandRender(options);
}

}  // namespace

// OpenImageIO 2.4 leaks a small error string when it fails to open a damaged
// file; the leak checker of sanitizer builds is told to pass over it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libOpenImageIO.so\n";
}

extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

int main(int argc, char** argv)
{
    // A closed output pipe is reported as an error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // Worker threads are joined before exit, so that what libraries keep per
    // thread is released with them.
    tbb::task_scheduler_handle scheduler{tbb::attach{}};
    int status = 0;
    try {
        status = Run(argc, argv);
    } catch (const UsageError& e) {
        fmt::print(stderr, "fxhost: error: {}\n", e.what());
        status = fx::cli::kExitUsage;
    } catch (const std::exception& e) {
        fmt::print(stderr, "fxhost: error: {}\n", e.what());
        status = fx::cli::kExitFailure;
    }
    tbb::finalize(scheduler, std::nothrow);
    return status;
}
