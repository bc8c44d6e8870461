// fxhost: the command line of the stand-in host.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include "host/fxhost.h"
#include "host/image_io.h"
#include "host/suggest.h"
#include "host/text.h"

namespace {

using fx::cli::UsageError;

// Run checks the first argument against this list before the parser sees it, so a subcommand
// registered there but left out here is refused as unknown. The message of that refusal spells the
// names out once more and has to be kept in step.
const char* const kCommands[] = {"about", "params", "pipl", "render", "suggest"};

// Used twice: printed to standard error when fxhost is started without arguments, and appended as
// the footer of the top-level help.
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

// A raw string, shown line for line as it stands here. A closing parenthesis directly followed by
// a double quote would end it early, so the text must not contain that pair.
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
    // The range is checked on the long, before the cast, so narrowing cannot change the value.
    // Text that does not parse, a negative number and one too large for an int all end in the same
    // message, which names the option through `what`.
    const std::optional<long> value = fx::cli::ParseWhole(text);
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
    // With 8 threads available, 32 becomes 8 with a warning, while 0 passes through unchanged and
    // keeps its meaning. The warning goes to standard error because standard output may be
    // carrying raw frames.
    if (threads > most) {
        fmt::print(stderr, "fxhost: warning: --threads {}: this machine runs {} threads at once; using {}\n",
                   threads, most, most);
        return most;
    }
    return threads;
}

// Whole refuses negative edges, so an extent cannot begin left of or above the frame's origin. It
// is not compared with the frame's size, which is not known here.
PF_Rect ParseExtent(const std::string& text)
{
    const auto parts = Split(text, ',');
    if (parts.size() != 4) {
        throw UsageError(fmt::format("--extent wants LEFT,TOP,RIGHT,BOTTOM, got \"{}\"", text));
    }
    const PF_Rect r{Whole(parts[0], "--extent"), Whole(parts[1], "--extent"), Whole(parts[2], "--extent"),
                    Whole(parts[3], "--extent")};
    // Equal edges are accepted: "10,10,10,20" is a valid extent of zero width.
    if (r.right < r.left || r.bottom < r.top) {
        throw UsageError(fmt::format("--extent {}: RIGHT must not be left of LEFT, nor BOTTOM above TOP", text));
    }
    return r;
}

// Both ends belong to the range, so a single number N stands for N to N: "7" gives {7, 7} and
// "5-9" gives {5, 9}. As '-' is the separator, a negative frame number cannot be written.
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

// The separator is a lower-case x. "1920x1080" gives {1920, 1080}.
std::pair<int, int> ParseSize(const std::string& text)
{
    const auto parts = Split(text, 'x');
    if (parts.size() != 2) {
        throw UsageError(fmt::format("--size wants WIDTHxHEIGHT, got \"{}\"", text));
    }
    const std::pair<int, int> size{Whole(parts[0], "--size"), Whole(parts[1], "--size")};
    // CheckFrameSize reports a bad size as an ImageError, which main would turn into the status of
    // a failed render. Rethrown as a UsageError, a size such as "0x1080" ends with the usage
    // status and names the option.
    try {
        fx::CheckFrameSize(size.first, size.second);
    } catch (const fx::ImageError& e) {
        throw UsageError(fmt::format("--size {}: {}", text, e.what()));
    }
    return size;
}

// Declares the whole command line, parses it, and passes the collected options to the one command
// chosen, whose result becomes the exit status. The values with a syntax of their own (extent,
// frames, size, threads) arrive as plain text and are converted after parsing, so that their
// mistakes surface as UsageError, which main reports.
int Run(int argc, char** argv)
{
    if (argc < 2) {
        fmt::print(stderr, "{}\n", kUsage);
        return fx::cli::kExitUsage;
    }
    const std::string first = argv[1];
    // Options such as --help start with '-' and are left to the parser. Any other first argument
    // has to be a command, and a misspelt one gets the list of commands as its answer. An empty
    // argument is also refused here.
    if (first.empty() || first[0] != '-') {
        if (std::find(std::begin(kCommands), std::end(kCommands), first) == std::end(kCommands)) {
            throw UsageError(
                fmt::format("unknown command \"{}\"; commands: about, params, pipl, render, suggest", first));
        }
    }

    CLI::App app("fxhost: renders images, image sequences and raw video streams through the "
                 "Corvane, Mottlex and Evenwall effects.",
                 "fxhost");
    // Exactly one subcommand must be given. The dispatch after parsing relies on it: once the
    // other four have been ruled out, the command can only be render.
    app.require_subcommand(1);
    app.footer(std::string("\n") + kUsage);

    // The parser stores results through references to these local variables, so they have to
    // outlive the parse call. About and params can share this one because only one of them can be
    // chosen in a run.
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
    // Kept as text so that the parser accepts whatever was typed and the Parse functions above
    // judge it later.
    std::string extent, frames, size, threads;
    auto* render = app.add_subcommand("render", "Render INPUT through EFFECT into OUTPUT");
    render->add_option("EFFECT", options.effect, kEffectHelp)->required();
    render->add_option("INPUT", options.input, "Image file, frame pattern (shot.####.png), or - for raw ARGB on stdin")
        ->required();
    render->add_option("OUTPUT", options.output, "Image file, frame pattern, or - for raw ARGB on stdout")
        ->required();
    // An option that collects several values would by default also take the arguments that follow
    // it. With extra arguments off, each --set takes one value, so in "--set View=Composite in.png
    // out.png" the two file names remain positional. The --layer option needs the same.
    render->add_option("--set", options.sets, "Set a parameter by its display name, e.g. \"Matte Density=60\"")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    render->add_option("--layer", options.layers, "Give a layer parameter its image, e.g. \"Correction Layer=plate.png\"")
        ->type_name("NAME=FILE")
        ->allow_extra_args(false);
    // The option object is kept because its count() later tells an option that was given empty
    // from one that was not given at all; the string alone is empty in both cases.
    auto* extent_option = render->add_option("--extent", extent, "The output's extent_hint (default: the whole frame)")
        ->type_name("LEFT,TOP,RIGHT,BOTTOM");
    auto* frames_option = render->add_option("--frames", frames, "Frame numbers of the patterns, or of the stream (default: all)")
        ->type_name("FIRST-LAST");
    auto* size_option = render->add_option("--size", size, "Frame size of a raw stream input, e.g. 1920x1080")->type_name("WxH");
    auto* threads_option = render->add_option("--threads", threads,
                                              "Threads for the effect's rows (default: all cores, and at most "
                                              "as many)")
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
    // The help shows the default that suggest_options already holds at this moment, so the value
    // is stated in one place only.
    suggest->add_option("--stack", suggest_options.stack, "The stack the settings are for")
        ->type_name("EFFECT+...")
        ->capture_default_str();
    suggest->add_option("--apply", apply, "Also render INPUT with the suggestion into OUTPUT")->type_name("OUTPUT");
    std::string suggest_threads;
    auto* suggest_threads_option =
        suggest->add_option("--threads", suggest_threads, "Threads for the effects' rows (default: all cores)")
            ->type_name("N");
    suggest->footer(R"(
What it prints: one line of --set options (and the --layer for the plate) to
paste after "fxhost render STACK INPUT OUTPUT": the Backing Color as auto would
pick it, Mottlex's Master Offset, and Corvane's Matte Density, Black Gloss,
BG Level Balance and Shadow Noise.

The rule: the frame is rendered through the stack with every combination of
  Master Offset     0, 6, 12, 20
  Matte Density     30, 40, 50, 60, 70
  Black Gloss       0, 10, 20, 30
  BG Level Balance  50, 60, 70, 80, 90, 100
  Shadow Noise      0, 50, 100
and the combination whose matte comes closest, in the sum of squared
differences, to a reference matte wins. The reference is alpha 0 in the screen
area (every pixel more than 3 pixels away from anything the keyer finds more
than half opaque at its most lenient setting); elsewhere it is one less the
share of the plate's backing that the frame shows (its backing channel above
0.8 of its larger other channel, against the same of the plate averaged over
3x3 pixels). So the screen keys fully transparent, and the subject keeps the
opacity the plate says it has: settings stronger than the screen needs lose
strands and soft edges, weaker ones leave grain and dim corners in the matte.

Without --plate, a plate is estimated from the screen area (its colour in
16-pixel blocks, filled in under the subject and blended smoothly), and
Evenwall, which needs a real plate, is left out of the stack.

It fails when the frame has no dominant screen colour, or no screen area.

Example:
  fxhost suggest shot.png --plate plate.png
  fxhost render Evenwall+Mottlex+Corvane shot.png keyed.png <the printed line>
  fxhost suggest shot.png --plate plate.png --apply keyed.png

Exit status: 0 done, 1 a failure, 2 a usage error.)");

    // The parser reports a request for help by throwing too. Both help exceptions derive from
    // ParseError, so they have to be caught before it, or "--help" would be printed as an error.
    // For them app.exit prints the help text and returns 0.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The list holds the subcommands recognised before the error. A mistake after "render"
        // therefore points to 'fxhost render --help', and one made before any command to 'fxhost
        // --help'.
        const std::string command = app.get_subcommands().empty() ? "" : " " + app.get_subcommands()[0]->get_name();
        fmt::print(stderr, "fxhost: error: {} (see 'fxhost{} --help')\n", e.what(), command);
        // The parser has error codes of its own; returning ours keeps to the exit statuses
        // promised in the help.
        return fx::cli::kExitUsage;
    }

    // A subcommand converts to true when it was the one parsed.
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
        // The thread count is converted only for the command that was chosen, and stays at the
        // default of the options structure when the option is absent.
        if (suggest_threads_option->count() > 0) {
            suggest_options.threads = ParseThreads(suggest_threads);
        }
        if (!apply.empty()) {
            suggest_options.apply = apply;
        }
        return fx::cli::CommandSuggest(suggest_options);
    }
    // An option given empty ('') is a mistake, not the default.
    if (threads_option->count() > 0) {
        options.threads = ParseThreads(threads);
    }
    if (extent_option->count() > 0) {
        options.extent = ParseExtent(extent);
    }
    if (frames_option->count() > 0) {
        options.frames = ParseFrames(frames);
    }
    if (size_option->count() > 0) {
        options.size = ParseSize(size);
    }
    // By this point every option text has been converted, so a malformed one has ended the run
    // before the render command starts.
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
    // The sanitizer runtime finds this function by its name and calls it while starting up, before
    // main. In an ordinary build nothing calls it. Settings in the ASAN_OPTIONS environment
    // variable are applied afterwards and can override it.
    return "intercept_tls_get_addr=0";
}

extern "C" const char* __lsan_default_options()
{
    // Keeps the leak checker from listing the suppressions it matched when the program ends; leaks
    // that are not suppressed are still reported.
    return "print_suppressions=0";
}

// Sets up the process, runs the command and turns exceptions into a message and an exit status.
// With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of ending the process,
// and that error travels up as an exception to the handlers here. The signal setup comes before
// Run so that it is in force when the first file or stream is touched.
int main(int argc, char** argv)
{
    // A closed output pipe is reported as an error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // Interrupted or stopped, it leaves no temporary file behind.
    fx::RemoveTemporariesOnSignals();
    // Worker threads are joined before exit, so that what libraries keep per
    // thread is released with them.
    tbb::task_scheduler_handle scheduler{tbb::attach{}};
    // The status is held in a variable instead of being returned from inside the try block, so
    // that the success path and all the handlers lead through the call that ends the worker
    // threads.
    int status = 0;
    try {
        status = Run(argc, argv);
    } catch (const UsageError& e) {
        fmt::print(stderr, "fxhost: error: {}\n", e.what());
        status = fx::cli::kExitUsage;
    } catch (const std::bad_alloc&) {
        // The first matching handler wins, so this one has to stand before std::exception, from
        // which bad_alloc derives. The fixed text needs no formatted values when memory is short.
        fmt::print(stderr, "fxhost: error: out of memory\n");
        status = fx::cli::kExitFailure;
    } catch (const std::exception& e) {
        fmt::print(stderr, "fxhost: error: {}\n", e.what());
        status = fx::cli::kExitFailure;
    }
    // Run has returned or unwound by now, so its local objects are gone before the scheduler is
    // shut down. The nothrow form reports failure by its return value; it is ignored, as the
    // command's own result is what counts.
    tbb::finalize(scheduler, std::nothrow);
    return status;
}
