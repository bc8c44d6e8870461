// fxcheck: renders a fixed set of cases through plug-in files and prints one
// line per case with the error code, the alerts and a hash of the output
// pixels. Built natively and for Windows, so that the .so and the .aex files
// can be compared line by line.
//
// Usage: fxcheck PLUGIN_FILE...   (Corvane.so, Mottlex.aex, ...)
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "corrector/corrector.h"
#include "host/effect_host.h"
#include "keyer/keyer.h"
#include "noise/noise.h"
#include "tests/crosscheck/alerts.h"
#include "tests/crosscheck/plugin_path.h"
#include "tests/crosscheck/scenes.h"

namespace fx::check {
namespace {

// Input scenes, full plates and the output all use this size, so changing it changes the printed
// hashes. Extents written with literal numbers, such as HostRect(0, 30, 64, 48) in NoiseCases, do
// not follow it and need changing by hand.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Channels run alpha, red, green, blue. These opaque colours paint the scenes, while the Backing
// Color settings built with Color carry the same red, green and blue with alpha 0.
constexpr PF_Pixel kGreen{255, 40, 200, 60};
constexpr PF_Pixel kBlue{255, 30, 60, 220};
constexpr PF_Pixel kRed{255, 200, 50, 40};

// None leaves the correction layer unset, Full gives it a plate as large as the frame, and Small
// gives it one of 40 by 30 that cannot cover the 64 by 48 frame.
enum class Plate { None, Full, Small };

// Values are applied in order after the Backing Color (whose change may preset
// other values); sliders and popups alike.
struct Case {
    // Printed on the result line, padded to 38 columns. Names should stay unique within one
    // effect, because the name is all that tells two lines of the same effect apart.
    std::string name;
    PF_Pixel screen;                   // the input scene's backing
    std::optional<PF_Pixel> backing;   // the Backing Color; none: the default
    // Pairs of parameter index and value. If an index is repeated, the later pair is applied last.
    std::vector<std::pair<int, A_long>> values;
    std::optional<PF_Rect> extent = {};  // none: the whole frame
    Plate plate = Plate::None;
};

// Each channel is narrowed to one byte, so arguments must lie in 0 to 255; 256 would silently
// become 0.
PF_Pixel Color(int r, int g, int b)
{
    return PF_Pixel{0, static_cast<A_u_char>(r), static_cast<A_u_char>(g), static_cast<A_u_char>(b)};
}

// Left, top, right, bottom, with right and bottom exclusive: columns 5 to 59 and rows 7 to 39. All
// four sides keep clear of the frame's edge, so a render that ignores the extent shows in the
// hash.
constexpr PF_Rect kInnerExtent = HostRect(5, 7, 60, 40);
// Extents that hold no pixel, at the frame's right and bottom edges: nothing
// is drawn and the render succeeds.
constexpr PF_Rect kEmptyAtRight = HostRect(kWidth, 4, kWidth, 30);
// Top equals bottom, so there are no rows although the rectangle is 57 columns wide; kEmptyAtRight
// is the opposite, with rows but no columns.
constexpr PF_Rect kEmptyAtBottom = HostRect(3, kHeight, 60, kHeight);

// The order of this list is the order of the printed lines. A case without a backing, given as {},
// never sets the Backing Color and so tests the value that the plug-in's own parameter set-up left
// there.
std::vector<Case> KeyerCases()
{
    const PF_Pixel green = Color(40, 200, 60);
    const PF_Pixel blue = Color(30, 60, 220);
    const PF_Pixel red = Color(200, 50, 40);
    // Builds one Composite case: composite("gate-1-3-0", {{KEYER_GATE_1_3, 0}}) is named
    // "composite-gate-1-3-0" and carries the view followed by that one slider. The default backing
    // repeats the numbers of green because a default argument cannot use a local variable.
    auto composite = [&](std::string name, std::vector<std::pair<int, A_long>> values,
                         PF_Pixel screen = kGreen, PF_Pixel backing = Color(40, 200, 60)) {
        // The list is a by-value parameter, so the insertion changes only this case. Putting the
        // view in front gives the same order as the cases written out in full: view first, sliders
        // after.
        values.insert(values.begin(), {KEYER_VIEW, KEYER_VIEW_COMPOSITE});
        return Case{"composite-" + std::move(name), screen, backing, std::move(values), {}, Plate::None};
    };
    std::vector<Case> cases = {
        {"foreground", kGreen, green, {{KEYER_VIEW, KEYER_VIEW_FOREGROUND}}},
        {"matte", kGreen, green, {{KEYER_VIEW, KEYER_VIEW_MATTE}}},
        {"background", kGreen, green, {{KEYER_VIEW, KEYER_VIEW_BACKGROUND}}},
        {"composite", kGreen, green, {{KEYER_VIEW, KEYER_VIEW_COMPOSITE}}},
        {"foreground-default-color", kGreen, {}, {{KEYER_VIEW, KEYER_VIEW_FOREGROUND}}},
        {"matte-default-color", kGreen, {}, {{KEYER_VIEW, KEYER_VIEW_MATTE}}},
        {"background-default-color", kGreen, {}, {{KEYER_VIEW, KEYER_VIEW_BACKGROUND}}},
        {"composite-default-color", kGreen, {}, {{KEYER_VIEW, KEYER_VIEW_COMPOSITE}}},
        {"composite-no-backing-channel", kGreen, Color(10, 200, 200), {{KEYER_VIEW, KEYER_VIEW_COMPOSITE}}},
        {"matte-blue", kBlue, blue, {{KEYER_VIEW, KEYER_VIEW_MATTE}}},
        {"matte-red", kRed, red, {{KEYER_VIEW, KEYER_VIEW_MATTE}}},
        {"matte-black-gloss-2", kGreen, green, {{KEYER_VIEW, KEYER_VIEW_MATTE}, {KEYER_BLACK_GLOSS_2, 40}}},
        {"matte-densities", kGreen, green,
         {{KEYER_VIEW, KEYER_VIEW_MATTE}, {KEYER_MATTE_DENSITY, 100}, {KEYER_BLACK_GLOSS, 20},
          {KEYER_RED_DENSITY, 60}, {KEYER_GREEN_DENSITY, 80}, {KEYER_BLUE_DENSITY, 80}}},
        {"matte-clean-up", kGreen, green,
         {{KEYER_VIEW, KEYER_VIEW_MATTE}, {KEYER_CLEAN_UP, 60}, {KEYER_CLEAN_UP_BALANCE, 80}}},
        {"matte-inner-extent", kGreen, green, {{KEYER_VIEW, KEYER_VIEW_MATTE}}, kInnerExtent},
        {"background-inner-extent", kGreen, green, {{KEYER_VIEW, KEYER_VIEW_BACKGROUND}}, kInnerExtent},
        {"composite-inner-extent", kGreen, green, {{KEYER_VIEW, KEYER_VIEW_COMPOSITE}}, kInnerExtent},
        {"composite-empty-extent", kGreen, green, {{KEYER_VIEW, KEYER_VIEW_COMPOSITE}}, HostRect(9, 4, 9, 30)},
        {"matte-empty-at-right", kGreen, green, {{KEYER_VIEW, KEYER_VIEW_MATTE}}, kEmptyAtRight},
        {"background-empty-at-right", kGreen, green, {{KEYER_VIEW, KEYER_VIEW_BACKGROUND}}, kEmptyAtRight},
        {"composite-empty-at-right", kGreen, green, {{KEYER_VIEW, KEYER_VIEW_COMPOSITE}}, kEmptyAtRight},
        {"composite-empty-at-bottom", kGreen, green, {{KEYER_VIEW, KEYER_VIEW_COMPOSITE}}, kEmptyAtBottom},
        {"composite-default-color-empty-at-right", kGreen, {}, {{KEYER_VIEW, KEYER_VIEW_COMPOSITE}}, kEmptyAtRight},
        composite("blue", {}, kBlue, blue),
        composite("red", {}, kRed, red),
        composite("blue-veils", {{KEYER_RED_VEIL, 30}, {KEYER_GREEN_VEIL, 65}}, kBlue, blue),
        composite("red-gates", {{KEYER_GATE_1_3, 40}, {KEYER_GATE_2, 70}}, kRed, red),
        composite("gate-1-3-20", {{KEYER_GATE_1_3, 20}}),
        composite("gate-1-3-0", {{KEYER_GATE_1_3, 0}}),
        composite("gate-2-100", {{KEYER_GATE_2, 100}}),
        composite("clean-up-balance-30", {{KEYER_CLEAN_UP, 60}, {KEYER_CLEAN_UP_BALANCE, 30}, {KEYER_BG_LEVEL_BALANCE, 70}}),
        composite("clean-up-balance-80", {{KEYER_CLEAN_UP, 60}, {KEYER_CLEAN_UP_BALANCE, 80}, {KEYER_BG_LEVEL_BALANCE, 70}}),
        composite("clean-up-balance-50", {{KEYER_CLEAN_UP, 40}}),
        composite("clean-up-balance-0", {{KEYER_CLEAN_UP, 100}, {KEYER_CLEAN_UP_BALANCE, 0}}),
        composite("clean-up-balance-100", {{KEYER_CLEAN_UP, 100}, {KEYER_CLEAN_UP_BALANCE, 100}}),
        composite("veils-above-50", {{KEYER_RED_VEIL, 70}, {KEYER_GREEN_VEIL, 90}, {KEYER_BLUE_VEIL, 100}}),
        composite("veils-below-50", {{KEYER_RED_VEIL, 20}, {KEYER_GREEN_VEIL, 0}, {KEYER_BLUE_VEIL, 35}}),
        composite("black-gloss-2-40", {{KEYER_BLACK_GLOSS_2, 40}}),
        composite("black-gloss-2-100-dim", {{KEYER_BLACK_GLOSS_2, 100}}, kGreen, Color(20, 30, 25)),
        composite("black-gloss-2-tiny-level", {{KEYER_BLACK_GLOSS_2, 2}}, kRed, Color(1, 0, 0)),
        composite("bg-level-balance-0", {{KEYER_BG_LEVEL_BALANCE, 0}}),
        composite("bg-level-balance-100", {{KEYER_BG_LEVEL_BALANCE, 100}}),
        composite("shadow-noise-0", {{KEYER_SHADOW_NOISE, 0}}),
        composite("shadow-noise-100", {{KEYER_SHADOW_NOISE, 100}}),
        composite("densities", {{KEYER_MATTE_DENSITY, 100}, {KEYER_BLACK_GLOSS, 20}, {KEYER_RED_DENSITY, 60},
                                {KEYER_GREEN_DENSITY, 80}, {KEYER_BLUE_DENSITY, 80}, {KEYER_SHADOW_NOISE, 0}}),
        composite("matte-density-0", {{KEYER_MATTE_DENSITY, 0}}),
        composite("white-balance-70", {{KEYER_WHITE_BALANCE, 70}}),
        composite("white-balance-0", {{KEYER_WHITE_BALANCE, 0}}),
        composite("gray-balance-80", {{KEYER_GRAY_BALANCE, 80}}),
        composite("gray-balance-20", {{KEYER_GRAY_BALANCE, 20}}),
        composite("black-balance-30", {{KEYER_BLACK_BALANCE, 30}}),
        composite("black-balance-90", {{KEYER_BLACK_BALANCE, 90}}),
        composite("dim-green", {}, kGreen, Color(60, 90, 20)),
    };
    return cases;
}

// Same shape as the keyer's list, but with the noise effect's own parameter indices. Signed
// offsets are tested at both -50 and 50.
std::vector<Case> NoiseCases()
{
    const PF_Pixel green = Color(40, 200, 60);
    const PF_Pixel blue = Color(30, 60, 220);
    // Columns 3 to 59 and rows 5 to 44, so the drawn area starts below the frame's first row; the
    // "bottom-band" case instead starts at row 30 and runs to the last one.
    const PF_Rect top_extent = HostRect(3, 5, 60, 45);
    // Fixes the green screen and backing and puts the filtered view first. The extent is optional:
    // left out, it stays empty and Run leaves the output's own extent hint alone.
    auto filtered = [&](std::string name, std::vector<std::pair<int, A_long>> values,
                        std::optional<PF_Rect> extent = {}) {
        values.insert(values.begin(), {NOISE_VIEW, NOISE_VIEW_FILTERED_FOREGROUND});
        return Case{"filtered-" + std::move(name), kGreen, green, std::move(values), extent, Plate::None};
    };
    return {
        {"foreground", kGreen, green, {{NOISE_VIEW, NOISE_VIEW_FOREGROUND}}},
        {"matte", kGreen, green, {{NOISE_VIEW, NOISE_VIEW_MATTE}}},
        {"filter-area", kGreen, green, {{NOISE_VIEW, NOISE_VIEW_FILTER_AREA}}},
        {"filtered", kGreen, green, {{NOISE_VIEW, NOISE_VIEW_FILTERED_FOREGROUND}}},
        {"matte-default-color", kGreen, {}, {{NOISE_VIEW, NOISE_VIEW_MATTE}}},
        {"filtered-default-color", kGreen, {}, {{NOISE_VIEW, NOISE_VIEW_FILTERED_FOREGROUND}}},
        {"matte-blue", kBlue, blue, {{NOISE_VIEW, NOISE_VIEW_MATTE}}},
        {"filter-area-blue", kBlue, blue, {{NOISE_VIEW, NOISE_VIEW_FILTER_AREA}, {NOISE_MASTER_OFFSET, 10}}},
        {"filtered-blue", kBlue, blue, {{NOISE_VIEW, NOISE_VIEW_FILTERED_FOREGROUND}, {NOISE_MASTER_OFFSET, 10}}},
        {"matte-density-black-gloss", kGreen, green,
         {{NOISE_VIEW, NOISE_VIEW_MATTE}, {NOISE_MATTE_DENSITY, 100}, {NOISE_BLACK_GLOSS, 20}}},
        {"matte-top-extent", kGreen, green, {{NOISE_VIEW, NOISE_VIEW_MATTE}}, top_extent},
        {"filter-area-top-extent", kGreen, green,
         {{NOISE_VIEW, NOISE_VIEW_FILTER_AREA}, {NOISE_MASTER_OFFSET, 12}}, top_extent},
        filtered("master-offset-10", {{NOISE_MASTER_OFFSET, 10}}),
        filtered("master-offset-40", {{NOISE_MASTER_OFFSET, 40}}),
        filtered("channel-offsets", {{NOISE_MASTER_OFFSET, 20}, {NOISE_RED_OFFSET, -20},
                                     {NOISE_GREEN_OFFSET, 30}, {NOISE_BLUE_OFFSET, 50}}),
        filtered("offsets-50", {{NOISE_RED_OFFSET, 50}, {NOISE_GREEN_OFFSET, 50}, {NOISE_BLUE_OFFSET, 50}}),
        filtered("offsets-minus-50", {{NOISE_MASTER_OFFSET, 20}, {NOISE_RED_OFFSET, -50},
                                      {NOISE_GREEN_OFFSET, -50}, {NOISE_BLUE_OFFSET, -50}}),
        filtered("density-black-gloss", {{NOISE_MASTER_OFFSET, 15}, {NOISE_MATTE_DENSITY, 80}, {NOISE_BLACK_GLOSS, 30}}),
        filtered("top-extent", {{NOISE_MASTER_OFFSET, 15}}, top_extent),
        filtered("bottom-band", {{NOISE_MASTER_OFFSET, 15}}, HostRect(0, 30, 64, 48)),
        {"matte-empty-at-right", kGreen, green, {{NOISE_VIEW, NOISE_VIEW_MATTE}}, kEmptyAtRight},
        {"filter-area-empty-at-right", kGreen, green, {{NOISE_VIEW, NOISE_VIEW_FILTER_AREA}}, kEmptyAtRight},
        filtered("empty-at-right", {{NOISE_MASTER_OFFSET, 15}}, kEmptyAtRight),
        filtered("empty-at-bottom", {{NOISE_MASTER_OFFSET, 15}}, kEmptyAtBottom),
    };
}

// The only list that uses plates. Cases that stop before the plate member get Plate::None, and {}
// in the extent position means the whole frame, needed there only to reach the plate after it.
std::vector<Case> CorrectorCases()
{
    const PF_Pixel green = Color(40, 200, 60);
    const PF_Pixel blue = Color(30, 60, 220);
    using P = std::vector<std::pair<int, A_long>>;
    // Named lists, since many cases share the same view and differ only in backing, extent or
    // plate. Each case copies the list it is given.
    const P foreground{{CORRECTOR_VIEW, CORRECTOR_VIEW_FOREGROUND}};
    const P matte{{CORRECTOR_VIEW, CORRECTOR_VIEW_MATTE}};
    const P corrected{{CORRECTOR_VIEW, CORRECTOR_VIEW_CORRECTED}};
    const P tuned{{CORRECTOR_VIEW, CORRECTOR_VIEW_CORRECTED}, {CORRECTOR_MATTE_DENSITY, 100},
                  {CORRECTOR_BLACK_GLOSS, 20}};
    return {
        {"foreground-defaults", kGreen, {}, foreground},
        {"matte-no-plate", kGreen, green, matte},
        {"corrected-no-plate", kGreen, green, corrected},
        {"matte-default-color", kGreen, {}, matte, {}, Plate::Full},
        {"matte-tied-color", kGreen, Color(20, 40, 40), matte, {}, Plate::Full},
        {"foreground", kGreen, green, foreground, {}, Plate::Full},
        {"matte", kGreen, green, matte, {}, Plate::Full},
        {"corrected", kGreen, green, corrected, {}, Plate::Full},
        {"matte-blue", kBlue, blue, matte, {}, Plate::Full},
        {"corrected-blue", kBlue, blue, corrected, {}, Plate::Full},
        {"corrected-dark-blue-color", kBlue, Color(0, 0, 10), corrected, {}, Plate::Full},
        {"corrected-density-black-gloss", kGreen, green, tuned, {}, Plate::Full},
        {"matte-small-plate", kGreen, green, matte, {}, Plate::Small},
        {"corrected-small-plate", kGreen, green, corrected, {}, Plate::Small},
        {"matte-inner-extent", kGreen, green, matte, kInnerExtent, Plate::Full},
        {"corrected-inner-extent", kGreen, green, corrected, kInnerExtent, Plate::Full},
        {"corrected-inner-extent-small-plate", kGreen, green, corrected, kInnerExtent, Plate::Small},
        {"matte-empty-at-right", kGreen, green, matte, kEmptyAtRight, Plate::Full},
        {"corrected-empty-at-right", kGreen, green, corrected, kEmptyAtRight, Plate::Full},
        {"corrected-empty-at-bottom", kGreen, green, corrected, kEmptyAtBottom, Plate::Full},
        {"corrected-no-plate-empty-at-right", kGreen, green, corrected, kEmptyAtRight},
    };
}

// With a subject the scene has speckles and a grain of 10; without one it is a bare screen with a
// grain of 4, as used for plates. Unevenness keeps its default in both, so a plate darkens towards
// its edges just as the input does.
World Scene(PF_Pixel screen, bool subject, std::uint64_t seed, int width = kWidth, int height = kHeight)
{
    SceneSpec spec;
    spec.backing = screen;
    spec.subject = subject;
    spec.speckles = subject;
    spec.grain = subject ? 10 : 4;
    spec.seed = seed;
    return MakeScene(width, height, spec);
}

// What one result line reports. The hash is taken even when err is set, so a failed case still
// prints a complete line that can be compared.
struct Outcome {
    PF_Err err;
    // Only alerts sounded during the render, not those from set-up or from changing parameters.
    int alerts;
    std::uint64_t hash;
};

// Renders one case in a host of its own, so no parameter, layer or error carries over from the
// case before. The steps depend on their order: set-up creates the parameters, the backing goes in
// before the other values, and the render comes last. The seed packs the screen colour; green 40,
// 200, 60 gives 40 * 65536 + 200 * 256 + 60 = 2672700.
Outcome Run(const Plugin& plugin, int backing_index, const Case& c)
{
    // One frame per screen colour, so that cases differ only in their settings.
    const std::uint64_t seed = c.screen.red * 65536u + c.screen.green * 256u + c.screen.blue;
    EffectHost host(plugin, HostOptions{2});
    // Parameters are set up only if the global set-up succeeded. A failure here throws rather than
    // filling an Outcome, so main ends the whole run with status 2 and the remaining cases and
    // files are not rendered.
    if (host.GlobalSetup() != PF_Err_NONE || host.ParamsSetup() != PF_Err_NONE) {
        throw std::runtime_error("set-up of " + plugin.source() + " failed");
    }
    const World input = Scene(c.screen, true, seed);
    // Declared outside the if because the host is given its address: the plate has to stay alive
    // until the render is done.
    World plate;
    if (c.plate != Plate::None) {
        const bool small = c.plate == Plate::Small;
        // The offset of 1000 gives the plate a grain different from the input's, so that the two
        // frames do not share the same noise.
        plate = Scene(c.screen, false, seed + 1000, small ? 40 : kWidth, small ? 30 : kHeight);
        host.SetLayer(CORRECTOR_CORRECTION_LAYER, &plate);
    }
    PF_Err err = PF_Err_NONE;
    if (c.backing) {
        err = host.SetColor(backing_index, *c.backing);
    }
    // The first failing call stops the rest from being applied, and its code is the one reported.
    // The parameter's own type picks the setter, so one list can mix popups and sliders.
    for (const auto& [index, value] : c.values) {
        if (err == PF_Err_NONE) {
            err = host.param(index).param_type == PF_Param_POPUP ? host.SetPopup(index, value)
                                                                 : host.SetSlider(index, value);
        }
    }
    World output(kWidth, kHeight);
    // A known fill, different in every channel, makes untouched pixels count in the hash. With an
    // empty extent the hash should equal that of this plain fill, and with an inner extent the
    // border keeps it.
    output.fill(PF_Pixel{17, 34, 51, 68});
    // The extent goes on the output world only; the input keeps the hint it was made with.
    if (c.extent) {
        output.def().extent_hint = *c.extent;
    }
    // The counter is a running total, so the render's share is a difference: 3 before and 4 after
    // is reported as 1.
    const int alerts_before = Alerts(host);
    // After a parameter error nothing is rendered, and the hash printed is that of the fill alone.
    if (err == PF_Err_NONE) {
        err = host.Render(input, output);
    }
    return {err, Alerts(host) - alerts_before, HashPixels(output)};
}

// Runs every case for one plug-in file. Returns 0 once all lines are printed, whatever error codes
// they hold, and 2 when the file cannot be tested at all.
int Check(const std::string& path)
{
    // The file name alone chooses the case list, so a renamed plug-in is refused before anything
    // is loaded.
    const std::string effect = EffectOfPath(path);
    std::vector<Case> cases;
    // The colour parameter sits at a different index in each effect, so it is chosen together with
    // the cases and handed to Run.
    int backing_index = 0;
    if (effect == "Corvane") {
        cases = KeyerCases();
        backing_index = KEYER_BACKING_COLOR;
    } else if (effect == "Mottlex") {
        cases = NoiseCases();
        backing_index = NOISE_BACKING_COLOR;
    } else if (effect == "Evenwall") {
        cases = CorrectorCases();
        backing_index = CORRECTOR_BACKING_COLOR;
    } else {
        std::fprintf(stderr, "fxcheck: %s is none of Corvane, Mottlex, Evenwall\n", path.c_str());
        return 2;
    }
    // Loading has to come before CountAlerts, which works on a plug-in that is already loaded.
    // Both get the path through SystemPath, so they name the file in the same way.
    const Plugin plugin = Plugin::Load(SystemPath(path));
    if (!CountAlerts(SystemPath(path))) {
        std::fprintf(stderr, "fxcheck: cannot count the alerts of %s\n", path.c_str());
        return 2;
    }
    for (const Case& c : cases) {
        const Outcome o = Run(plugin, backing_index, c);
        // The columns are fixed so that equal results give equal bytes. PRIx64 picks the right
        // printf length for a 64-bit value on each system, and 016 keeps leading zeros, so a hash
        // of 0x1f still prints sixteen digits.
        std::printf("%-8s %-38s err=%d alerts=%d fnv=%016" PRIx64 "\n", effect.c_str(), c.name.c_str(),
                    static_cast<int>(o.err), o.alerts, o.hash);
    }
    return 0;
}

}  // namespace
}  // namespace fx::check

// Exit status is 0 when every file was run through its cases and 2 for wrong usage, a file that
// cannot be tested or an exception.
int main(int argc, char** argv)
{
#ifdef _WIN32
    // Plain newlines, so that the output compares equal to the native one.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc < 2) {
        std::fprintf(stderr, "usage: fxcheck PLUGIN_FILE...\n");
        return 2;
    }
    try {
        for (int i = 1; i < argc; ++i) {
            // Stops at the first file that cannot be tested. Result lines of earlier files are
            // already written, so partial output can come with a non-zero status.
            if (const int status = fx::check::Check(argv[i]); status != 0) {
                return status;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fxcheck: %s\n", e.what());
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
