// The OpenFX bundles in our own OFX host (tests/ofx/): what they declare, their
// pixels against the stand-in host that fxhost renders with, the depths,
// windows, row orders, premultiplied input and concurrent renders, the Gate 2
// preset in the orders hosts send changes, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <cstring>
#include <span>
#include <thread>

#include "corrector/corrector.h"
#include "host/effect_host.h"
#include "images/image_io.h"
#include "keyer/keyer.h"
#include "noise/noise.h"
#include "ofx/adapter.h"
#include "tests/ofx/cases.h"
#include "tests/support/fxhost_run.h"

// The effects' own entry points, linked into this test program. Reference drives them through
// EffectHost, while RenderThrough reaches the same effects through the loaded bundles, so the two
// paths can be compared pixel for pixel.
extern "C" PF_Err CorvaneMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err MottlexMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err EvenwallMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace fx::ofxtest {
namespace {

using namespace ::ofx;

// One effect as the tests need it: its entry point for Reference, its parameter table for the
// declaration test, and settings that give its views something to do. Views are numbered from 1 to
// `views`. `layer` marks an effect with a Correction Layer, which it offers in the general context
// alone.
struct EffectCase {
    const char* name;
    PF_EntryFunc entry;
    std::span<const FrameParamRow> rows;
    int views;
    bool layer;
    std::vector<Setting> settings;  // besides View
};

// Built at the first call and kept for the rest of the program, so references to its entries, such
// as those Effect returns, stay valid. The order matters: the plate label test takes the third
// entry by index.
const std::vector<EffectCase>& Effects()
{
    static const std::vector<EffectCase> effects = {
        {"Corvane", CorvaneMain, KeyerParamTable, 4, false,
         {{"Backing Color", {40, 200, 60}}, {"Gate 2", {50}}, {"Clean Up", {20}}, {"Matte Density", {60}}}},
        {"Mottlex", MottlexMain, NoiseParamTable, 4, false,
         {{"Backing Color", {40, 200, 60}}, {"Master Offset", {10}}, {"Red Offset", {-5}}}},
        {"Evenwall", EvenwallMain, CorrectorParamTable, 3, true,
         {{"Backing Color", {40, 200, 60}}, {"Matte Density", {55}}}},
    };
    return effects;
}

// Empty when the build defines no FX_OFX_DIR, which is the sign REQUIRE_BUNDLES skips on.
std::string BundlePath(const std::string& effect)
{
#ifdef FX_OFX_DIR
    return BundleBinary(FX_OFX_DIR, effect, FX_OFX_ARCH);
#else
    return "";
#endif
}

// A macro because GTEST_SKIP returns from the function it is written in: inside a helper it would
// leave the helper and the test would go on. Corvane's path alone is looked at and stands for all
// three bundles.
#define REQUIRE_BUNDLES()                                                                      \
    if (BundlePath("Corvane").empty()) {                                                       \
        GTEST_SKIP() << "this build makes no OpenFX bundles"; \
    }

// The same frame through the stand-in host, as fxhost renders it.
Picture Reference(const EffectCase& effect, const std::vector<Setting>& settings, const Picture& in,
                  const Picture* plate, int* alerts = nullptr)
{
    // Parameters exist once ParamsSetup has run, so the settings are applied after both setup
    // calls and before Render.
    EffectHost host(Plugin::Linked(effect.entry, effect.name));
    EXPECT_EQ(host.GlobalSetup(), PF_Err_NONE);
    EXPECT_EQ(host.ParamsSetup(), PF_Err_NONE);
    for (const Setting& s : settings) {
        const int index = host.FindParam(s.label).value();
        PF_ParamDef& p = host.param(index);
        // Sliders and popups take the first number; whatever is left is treated as a colour with
        // three numbers, so a setting for another kind of parameter must not be passed here. Popup
        // values count from 1, as View does.
        if (p.param_type == PF_Param_SLIDER) {
            p.u.sd.value = s.value[0];
        } else if (p.param_type == PF_Param_POPUP) {
            p.u.pd.value = s.value[0];
        } else {
            p.u.cd.value.red = static_cast<A_u_char>(s.value[0]);
            p.u.cd.value.green = static_cast<A_u_char>(s.value[1]);
            p.u.cd.value.blue = static_cast<A_u_char>(s.value[2]);
        }
    }
    // PF_Pixel starts with alpha, Picture with red: the bytes 40, 200, 60, 255 become
    // PF_Pixel{255, 40, 200, 60}. Rows keep their index, so nothing is flipped.
    const auto world_of = [](const Picture& picture) {
        World w(picture.width, picture.height);
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const std::uint8_t* px = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
                w.at(x, y) = PF_Pixel{px[3], px[0], px[1], px[2]};
            }
        }
        return w;
    };
    World input = world_of(in);
    // Declared out here and not inside the `if`, because SetLayer is given its address and Render
    // runs after that block has ended.
    World layer;
    if (plate != nullptr) {
        layer = world_of(*plate);
        host.SetLayer(CORRECTOR_CORRECTION_LAYER, &layer);
    }
    World output(in.width, in.height, 0);
    output.clear();
    output.reset_extent();
    EXPECT_EQ(host.Render(input, output), PF_Err_NONE);
    if (alerts != nullptr) {
        *alerts = host.log().alerts;
    }
    Picture out{in.width, in.height, std::vector<std::uint8_t>(in.rgba.size())};
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            const PF_Pixel p = output.at(x, y);
            std::uint8_t* px = &out.rgba[(static_cast<std::size_t>(y) * in.width + x) * 4];
            px[0] = p.red;
            px[1] = p.green;
            px[2] = p.blue;
            px[3] = p.alpha;
        }
    }
    return out;
}

std::vector<Setting> WithView(std::vector<Setting> settings, int view)
{
    settings.push_back({"View", {view}});
    return settings;
}

// Renders a picture through a bundle: the whole frame, or `window`.
struct RenderRun {
    OfxStatus status = -1;
    Picture out;
    std::vector<Message> messages;
};

// The defaults describe the plainest case: bytes, rows bottom-up, no garbage around the source,
// colour not multiplied by alpha, in the filter context. The depth, row order and margin also
// apply to the plate, the premultiplication to the source alone.
struct RenderSpec {
    std::string context = kContextFilter;
    std::string depth = kBitDepthByte;
    bool negative_rows = false;
    int margin = 0;
    std::string premultiplication = kImageUnPreMultiplied;
};

// Loads the bundle and makes a new instance for each call, so a render here does not follow
// another on the same instance. The output starts as 0xAB with padded rows; a pixel the plug-in
// fails to write therefore shows up when the caller compares.
RenderRun RenderThrough(const EffectCase& effect, const std::vector<Setting>& settings, const Picture& in,
                  const Picture* plate, const RenderSpec& spec = {})
{
    RenderRun run;
    Bundle bundle(BundlePath(effect.name));
    EXPECT_EQ(bundle.error(), "");
    Image source = ImageOf(in, spec.depth, spec.negative_rows, spec.margin);
    source.premultiplication = spec.premultiplication;
    Image output = MakeImage(OfxRectI{0, 0, in.width, in.height}, spec.depth, spec.negative_rows, 8, 0xAB);
    Image plate_image;
    if (plate != nullptr) {
        plate_image = ImageOf(*plate, spec.depth, spec.negative_rows, spec.margin);
    }
    auto instance = bundle.Make(spec.context, settings, in.width, in.height, &source, &output,
                                plate != nullptr ? &plate_image : nullptr);
    if (instance == nullptr) {
        ADD_FAILURE() << "create instance failed";
        return run;
    }
    run.status = instance->Render(OfxRectI{0, 0, in.width, in.height});
    run.out = PictureOf(output, in.width, in.height);
    run.messages = bundle.host().messages();
    EXPECT_EQ(bundle.host().images_out.load(), 0) << "every image fetched is released";
    return run;
}

// Returns "" when the pictures agree, so tests compare it with "" and get the place of the first
// difference in the failure text. With width 61, byte 1000 is pixel 250, reported as (6, 4)
// channel 0, y counted from the top. Sizes are compared last: a shorter picture that agrees as far
// as it goes still counts as different.
std::string FirstDifference(const Picture& a, const Picture& b)
{
    for (std::size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) {
        if (a.rgba[i] != b.rgba[i]) {
            const std::size_t px = i / 4;
            return "pixel (" + std::to_string(px % static_cast<std::size_t>(a.width)) + ", " +
                   std::to_string(px / static_cast<std::size_t>(a.width)) + ") channel " + std::to_string(i % 4) +
                   ": " + std::to_string(a.rgba[i]) + " against " + std::to_string(b.rgba[i]);
        }
    }
    return a.rgba.size() == b.rgba.size() ? "" : "sizes differ";
}

// Compares what the bundle declares with the effect's own parameter table, row by row, in both
// contexts. Nothing is rendered and no instance is made: the descriptors filled by the describe
// actions are all it reads.
TEST(OfxBundle, DeclaresOnePluginWithItsParametersFromTheTable)
{
    REQUIRE_BUNDLES();
    for (const EffectCase& effect : Effects()) {
        SCOPED_TRACE(effect.name);
        Bundle bundle(BundlePath(effect.name));
        ASSERT_EQ(bundle.error(), "");
        OfxPlugin* plugin = bundle.plugin();
        EXPECT_STREQ(plugin->pluginApi, "OfxImageEffectPluginAPI");
        EXPECT_EQ(plugin->apiVersion, 1);
        EXPECT_EQ(std::string(plugin->pluginIdentifier), std::string("org.corvane.") + effect.name);
        EXPECT_EQ(plugin->pluginVersionMajor, static_cast<unsigned>(FX_PROJECT_VERSION_MAJOR));
        EXPECT_EQ(plugin->pluginVersionMinor, static_cast<unsigned>(FX_PROJECT_VERSION_MINOR));
        const Effect& d = bundle.host().descriptor();
        EXPECT_EQ(d.String(kPropLabel), effect.name);
        EXPECT_EQ(d.String(kPluginPropGrouping), "Keying");
        EXPECT_EQ(d.String(kPropVersionLabel), FX_PROJECT_VERSION);
        EXPECT_EQ(d.Ints(kPropVersion).size(), 3u);
        EXPECT_EQ(d.Strings(kPropSupportedContexts),
                  (std::vector<std::string>{kContextFilter, kContextGeneral}));
        EXPECT_EQ(d.Strings(kPropSupportedPixelDepths),
                  (std::vector<std::string>{kBitDepthByte, kBitDepthShort, kBitDepthFloat}));
        EXPECT_EQ(d.String(kPluginRenderThreadSafety), kRenderFullySafe);
        // The plug-in threads a frame's rows itself and wants whole images.
        EXPECT_EQ(d.Int(kPluginPropHostFrameThreading, 0, -1), 0);
        EXPECT_EQ(d.Int(kPropSupportsTiles, 0, -1), 0);
        EXPECT_FALSE(d.String(kPropPluginDescription).empty());

        for (const char* context : {kContextFilter, kContextGeneral}) {
            SCOPED_TRACE(context);
            const Effect& c = bundle.host().context_descriptor(context);
            std::vector<std::string> clips;
            for (const auto& clip : c.clips) {
                clips.push_back(clip->name);
                EXPECT_EQ(clip->String(kPropSupportedComponents), kComponentRGBA);
            }
            std::vector<std::string> expected{"Source", "Output"};
            if (effect.layer && std::string(context) == kContextGeneral) {
                expected.push_back("Correction Layer");
                EXPECT_EQ(c.clips.back()->Int(kClipPropOptional), 1);
            }
            EXPECT_EQ(clips, expected);

            // Every row of the table, in order, groups as groups with their children.
            std::size_t at = 0;
            // `group` is the script name of the group now open, empty outside a group; `at` moves
            // on just for rows that become parameters, which group ends and layers do not.
            std::string group;
            for (const FrameParamRow& row : effect.rows) {
                if (row.kind == PF_Param_GROUP_END) {
                    group.clear();
                    continue;
                }
                if (row.kind == PF_Param_LAYER) {
                    continue;
                }
                ASSERT_LT(at, c.params.size());
                const Param& p = *c.params[at++];
                // Parameter names are the labels in script form, such as BackingColor for "Backing
                // Color" and Gate2 for "Gate 2", the names under which the Gate 2 tests below
                // address them.
                EXPECT_EQ(p.name, ScriptName(row.name));
                EXPECT_EQ(p.String(kPropLabel), row.name);
                EXPECT_EQ(p.String(kParamPropParent), group);
                switch (row.kind) {
                case PF_Param_GROUP_START:
                    EXPECT_EQ(p.type, kParamTypeGroup);
                    // Set after the parent check above, so the group's own parent is compared with
                    // what was open before it, and the rows that follow are compared with this
                    // group.
                    group = p.name;
                    break;
                case PF_Param_SLIDER:
                    EXPECT_EQ(p.type, kParamTypeInteger);
                    EXPECT_EQ(p.Int(kParamPropDefault), row.dephault);
                    EXPECT_EQ(p.Int(kParamPropMin), row.valid_min);
                    EXPECT_EQ(p.Int(kParamPropMax), row.valid_max);
                    EXPECT_EQ(p.Int(kParamPropDisplayMin), row.slider_min);
                    EXPECT_EQ(p.Int(kParamPropDisplayMax), row.slider_max);
                    EXPECT_EQ(p.String(kParamPropHint), row.description);
                    break;
                case PF_Param_POPUP: {
                    EXPECT_EQ(p.type, kParamTypeChoice);
                    // The table counts choices from 1 and OpenFX from 0: a table default of 1 is
                    // expected as 0.
                    EXPECT_EQ(p.Int(kParamPropDefault), row.dephault - 1);
                    const auto options = p.Strings(kParamPropChoiceOption);
                    EXPECT_EQ(static_cast<int>(options.size()), row.num_choices);
                    std::string joined;
                    for (const auto& o : options) {
                        joined += (joined.empty() ? "" : "|") + o;
                    }
                    // The table's labels, blanks around them trimmed.
                    std::string labels;
                    // Skips blanks at the start and after a bar, and the loop after this one
                    // removes those at the very end: " A| B " becomes "A|B".
                    for (char ch : std::string(row.choices)) {
                        if (ch == ' ' && (labels.empty() || labels.back() == '|')) {
                            continue;
                        }
                        labels += ch;
                    }
                    while (!labels.empty() && labels.back() == ' ') {
                        labels.pop_back();
                    }
                    EXPECT_EQ(joined, labels);
                    break;
                }
                case PF_Param_COLOR:
                    EXPECT_EQ(p.type, kParamTypeRGB);
                    EXPECT_EQ(p.Doubles(kParamPropDefault),
                              (std::vector<double>{row.color.red / 255.0, row.color.green / 255.0,
                                                   row.color.blue / 255.0}));
                    break;
                default:
                    ADD_FAILURE() << "unexpected row " << row.name;
                }
            }
            EXPECT_EQ(at, c.params.size());
        }
    }
}

TEST(OfxRender, EveryViewOfEveryEffectMatchesTheStandInHostInBothContexts)
{
    REQUIRE_BUNDLES();
    const Picture in = TestPicture(61, 43, 7);
    const Picture plate = TestPlate(61, 43, 8);
    for (const EffectCase& effect : Effects()) {
        for (int view = 1; view <= effect.views; ++view) {
            for (const char* context : {kContextFilter, kContextGeneral}) {
                SCOPED_TRACE(std::string(effect.name) + " view " + std::to_string(view) + " " + context);
                const auto settings = WithView(effect.settings, view);
                // Evenwall gets its plate in the general context only.
                const bool with_plate = effect.layer && std::string(context) == kContextGeneral;
                const Picture expected = Reference(effect, settings, in, with_plate ? &plate : nullptr);
                RenderSpec spec;
                spec.context = context;
                const RenderRun run = RenderThrough(effect, settings, in, with_plate ? &plate : nullptr, spec);
                ASSERT_EQ(run.status, kStatOK);
                EXPECT_EQ(FirstDifference(run.out, expected), "");
                // View 1 shows the input, and so does Evenwall with no plate in the filter
                // context. In the other cases an output equal to the input would mean that both
                // hosts had merely passed the picture through, which the comparison above cannot
                // tell.
                if (view > 1 && (!effect.layer || with_plate)) {
                    EXPECT_NE(run.out.rgba, in.rgba) << "the view shows the effect's work";
                }
            }
        }
    }
}


// From here on in this namespace `Effect` names this function and hides the header's struct of the
// same name; code below that needs the struct has to write ofxtest::Effect. An unknown name
// throws, which GoogleTest reports as a failure of the running test.
const EffectCase& Effect(const std::string& name)
{
    for (const EffectCase& e : Effects()) {
        if (name == e.name) {
            return e;
        }
    }
    throw std::runtime_error("no effect " + name);
}

// The 8-bit values survive the trip through the deeper formats: 200 becomes 200 * 257 = 51400 as
// short and 200 / 255 as float, and both round back to 200. One byte reference per view therefore
// serves both depths and both row orders. The margin of 3 surrounds source and plate with garbage,
// which shows in the result if it is read as part of the frame.
TEST(OfxRender, ShortAndFloatImagesOf8BitMaterialGiveTheByteRenderBack)
{
    REQUIRE_BUNDLES();
    const Picture in = TestPicture(53, 37, 11);
    const Picture plate = TestPlate(53, 37, 12);
    for (const EffectCase& effect : Effects()) {
        for (int view = 1; view <= effect.views; ++view) {
            const auto settings = WithView(effect.settings, view);
            const Picture expected = Reference(effect, settings, in, effect.layer ? &plate : nullptr);
            for (const char* depth : {kBitDepthShort, kBitDepthFloat}) {
                for (const bool negative : {false, true}) {
                    SCOPED_TRACE(std::string(effect.name) + " view " + std::to_string(view) + " " + depth +
                                 (negative ? " rows top-down" : ""));
                    RenderSpec spec;
                    spec.context = kContextGeneral;
                    spec.depth = depth;
                    spec.negative_rows = negative;
                    spec.margin = 3;
                    const RenderRun run = RenderThrough(effect, settings, in, effect.layer ? &plate : nullptr, spec);
                    ASSERT_EQ(run.status, kStatOK);
                    EXPECT_EQ(FirstDifference(run.out, expected), "");
                }
            }
        }
    }
}

// A window of the output: the frame's pixels inside it as the whole render's,
// pixels of the window outside the frame transparent black, every other byte
// of the host's buffer untouched.
TEST(OfxRender, WritesOnlyTheRenderWindowWithAnyBoundsAndRowOrder)
{
    REQUIRE_BUNDLES();
    const int w = 47;
    const int h = 33;
    const Picture in = TestPicture(w, h, 21);
    const EffectCase& effect = Effect("Mottlex");
    const auto settings = WithView(effect.settings, NOISE_VIEW_FILTERED_FOREGROUND);
    const Picture expected = Reference(effect, settings, in, nullptr);
    struct Case {
        OfxRectI output_bounds;
        OfxRectI window;
        bool negative;
    };
    // In order: a window inside the frame; a single row; an output and a window reaching beyond
    // the frame; an output smaller than the window, where the plug-in must stop at the image's
    // bounds; and a window with x1 equal to x2, which must leave the whole buffer alone. In the
    // third, with w = 47, columns -2, -1 and 47 to 49 must come out as transparent black.
    const Case cases[] = {
        {{0, 0, w, h}, {5, 7, 40, 30}, false},
        {{0, 0, w, h}, {0, 0, w, 1}, true},
        {{-4, -3, w + 5, h + 2}, {-2, -3, w + 3, 12}, true},
        {{10, 8, 30, 25}, {0, 0, w, h}, false},
        {{0, 0, w, h}, {20, 20, 20, 30}, false},  // empty
    };
    for (const Case& c : cases) {
        for (const char* depth : {kBitDepthByte, kBitDepthFloat}) {
            SCOPED_TRACE(std::to_string(c.window.x1) + "," + std::to_string(c.window.y1) + " " + depth);
            Bundle bundle(BundlePath(effect.name));
            // The source has the opposite row order to the output, so code that uses one image's
            // row step for the other gives wrong pixels.
            Image source = ImageOf(in, depth, !c.negative, 2);
            Image output = MakeImage(c.output_bounds, depth, c.negative, 16, 0xAB);
            const std::vector<unsigned char> before = output.storage;
            auto instance = bundle.Make(kContextFilter, settings, w, h, &source, &output);
            ASSERT_NE(instance, nullptr);
            ASSERT_EQ(instance->Render(c.window), kStatOK);
            const Picture all = [&] {
                Image byte_out = MakeImage(OfxRectI{0, 0, w, h}, kBitDepthByte);
                Image byte_in = ImageOf(in, kBitDepthByte);
                Bundle other(BundlePath(effect.name));
                auto i2 = other.Make(kContextFilter, settings, w, h, &byte_in, &byte_out);
                EXPECT_EQ(i2->Render(OfxRectI{0, 0, w, h}), kStatOK);
                return PictureOf(byte_out, w, h);
            }();
            EXPECT_EQ(FirstDifference(all, expected), "");
            // Byte by byte over the host's whole buffer.
            const int pb = output.pixel_bytes();
            std::size_t written = 0;
            for (int y = c.output_bounds.y1; y < c.output_bounds.y2; ++y) {
                for (int x = c.output_bounds.x1; x < c.output_bounds.x2; ++x) {
                    const char* px = output.pixel(x, y);
                    // Distance from the start of the storage, which finds the same pixel in
                    // `before` whichever way the rows run; with top-down rows `data` does not
                    // point into the first row of the buffer.
                    const std::size_t offset = static_cast<std::size_t>(px - reinterpret_cast<const char*>(output.storage.data()));
                    const bool in_window = x >= c.window.x1 && x < c.window.x2 && y >= c.window.y1 && y < c.window.y2;
                    const bool in_frame = x >= 0 && x < w && y >= 0 && y < h;
                    if (!in_window) {
                        ASSERT_EQ(std::memcmp(px, before.data() + offset, static_cast<std::size_t>(pb)), 0)
                            << "pixel (" << x << ", " << y << ") outside the window was written";
                        continue;
                    }
                    ++written;
                    std::uint8_t got[4];
                    // A one-pixel image that borrows `px` and owns no storage, so PictureOf turns
                    // the pixel into 8-bit RGBA by the rules for its depth. PictureOf takes it as
                    // const; the const_cast is there because `data` is a plain char*.
                    Image one;
                    one.depth = depth;
                    one.bounds = OfxRectI{0, 0, 1, 1};
                    one.data = const_cast<char*>(px);
                    one.rowbytes = pb;
                    const Picture back = PictureOf(one, 1, 1);
                    std::memcpy(got, back.rgba.data(), 4);
                    std::uint8_t want[4] = {0, 0, 0, 0};
                    if (in_frame) {
                        // Picture rows count from the top and OpenFX rows from the bottom: with h
                        // = 33, y = 0 is picture row 32.
                        std::memcpy(want, &expected.rgba[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4], 4);
                    }
                    ASSERT_EQ(std::memcmp(got, want, 4), 0) << "pixel (" << x << ", " << y << ")";
                }
            }
            // Bytes of the buffer outside every row's pixels (padding) are untouched too.
            std::size_t changed = 0;
            for (std::size_t i = 0; i < before.size(); ++i) {
                changed += before[i] != output.storage[i];
            }
            // An upper bound, because a rendered byte can happen to equal the fill. The first case
            // writes 35 x 23 = 805 pixels, so at byte depth at most 3220 bytes may differ; the
            // empty window writes none, so there not one byte may.
            EXPECT_LE(changed, written * static_cast<std::size_t>(pb));
        }
    }
}

// At a render scale below 1 (a host's proxy) the frame is the scaled region
// of definition, and the effect runs on it as on a smaller picture.
TEST(OfxRender, AtARenderScaleTheEffectRunsOnTheScaledFrame)
{
    REQUIRE_BUNDLES();
    const Picture in = TestPicture(30, 20, 71);
    const EffectCase& effect = Effect("Corvane");
    const auto settings = WithView(effect.settings, KEYER_VIEW_COMPOSITE);
    Bundle bundle(BundlePath(effect.name));
    Image source = ImageOf(in, kBitDepthByte);
    Image output = MakeImage(OfxRectI{0, 0, 30, 20}, kBitDepthByte);
    // The region of definition is 60 x 40 and the scale 0.5, so the frame to render is 30 x 20
    // pixels, the size of the images. The render window below is given in scaled pixels.
    auto instance = bundle.Make(kContextFilter, settings, 60, 40, &source, &output);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->Render(OfxRectI{0, 0, 30, 20}, 0, OfxPointD{0.5, 0.5}), kStatOK);
    EXPECT_EQ(FirstDifference(PictureOf(output, 30, 20), Reference(effect, settings, in, nullptr)), "");
}

// With an empty region of definition the whole 4 x 3 window lies outside the frame, so the plug-in
// has to overwrite the 0xAB fill with 4 * 3 * 4 = 48 zero bytes. No message may follow, although
// Evenwall is given no plate in its last view here.
TEST(OfxRender, AnEmptyFrameRendersTransparentBlack)
{
    REQUIRE_BUNDLES();
    for (const EffectCase& effect : Effects()) {
        SCOPED_TRACE(effect.name);
        Bundle bundle(BundlePath(effect.name));
        Image source = MakeImage(OfxRectI{0, 0, 0, 0}, kBitDepthByte);
        Image output = MakeImage(OfxRectI{0, 0, 4, 3}, kBitDepthByte, false, 0, 0xAB);
        auto instance = bundle.Make(kContextGeneral, WithView(effect.settings, effect.views), 0, 0, &source, &output);
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(instance->Render(OfxRectI{0, 0, 4, 3}), kStatOK);
        EXPECT_EQ(PictureOf(output, 4, 3).rgba, std::vector<std::uint8_t>(48, 0));
        EXPECT_TRUE(bundle.host().messages().empty());
    }
}

TEST(OfxRender, SourceBoundsSmallerThanTheFrameReadAsTransparentBlack)
{
    REQUIRE_BUNDLES();
    const int w = 40;
    const int h = 30;
    const Picture in = TestPicture(w, h, 31);
    const EffectCase& effect = Effect("Corvane");
    const auto settings = WithView(effect.settings, KEYER_VIEW_COMPOSITE);
    // The image covers x 3..35 and y 0..24: the top five rows and the side
    // columns are not there.
    Picture cut = in;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // `oy` is the row counted from the bottom, as the image bounds count it: picture rows
            // 0 to 4 have oy 29 to 25 and are cleared. The memset clears alpha along with colour,
            // which makes the cut pixels transparent black.
            const int oy = h - 1 - y;
            if (x < 3 || x >= 35 || oy >= 25) {
                std::memset(&cut.rgba[(static_cast<std::size_t>(y) * w + x) * 4], 0, 4);
            }
        }
    }
    const Picture expected = Reference(effect, settings, cut, nullptr);
    Image full = ImageOf(in, kBitDepthByte);
    // Holds just the pixels kept above, copied through pixel(), which takes frame coordinates and
    // hides that the two images differ in row order and padding. No pixels exist outside these
    // bounds, so the plug-in has to limit its reads to them.
    Image source = MakeImage(OfxRectI{3, 0, 35, 25}, kBitDepthByte, true, 4);
    for (int y = 0; y < 25; ++y) {
        for (int x = 3; x < 35; ++x) {
            std::memcpy(source.pixel(x, y), full.pixel(x, y), 4);
        }
    }
    Image output = MakeImage(OfxRectI{0, 0, w, h}, kBitDepthByte);
    Bundle bundle(BundlePath(effect.name));
    auto instance = bundle.Make(kContextFilter, settings, w, h, &source, &output);
    ASSERT_EQ(instance->Render(OfxRectI{0, 0, w, h}), kStatOK);
    EXPECT_EQ(FirstDifference(PictureOf(output, w, h), expected), "");
}

// Premultiplied input is unpremultiplied on entry: colour round(c * 255 / a),
// at most 255, and 0 where alpha is 0; at every depth.
TEST(OfxRender, PremultipliedInputIsUnpremultipliedOnEntry)
{
    REQUIRE_BUNDLES();
    const Picture straight = TestPicture(45, 31, 41);
    Picture premultiplied = straight;
    Picture unpremultiplied = straight;
    // The expected input is worked out from the premultiplied byte and not taken from the
    // original, because the rounding loses a little: 200 at alpha 128 premultiplies to 100, and
    // 100 * 255 / 128 gives back 199. Alpha is the same in all three pictures.
    for (std::size_t i = 0; i < straight.rgba.size(); i += 4) {
        const int a = straight.rgba[i + 3];
        for (int c = 0; c < 3; ++c) {
            const int p = static_cast<int>(std::floor(straight.rgba[i + c] * a / 255.0 + 0.5));
            premultiplied.rgba[i + c] = static_cast<std::uint8_t>(p);
            unpremultiplied.rgba[i + c] =
                a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255.0, std::floor(p * 255.0 / a + 0.5)));
        }
    }
    for (const EffectCase& effect : Effects()) {
        for (int view = 1; view <= effect.views; ++view) {
            const auto settings = WithView(effect.settings, view);
            const Picture expected = Reference(effect, settings, unpremultiplied, nullptr);
            for (const char* depth : {kBitDepthByte, kBitDepthShort, kBitDepthFloat}) {
                SCOPED_TRACE(std::string(effect.name) + " view " + std::to_string(view) + " " + depth);
                RenderSpec spec;
                spec.depth = depth;
                spec.premultiplication = kImagePreMultiplied;
                const RenderRun run = RenderThrough(effect, settings, premultiplied, nullptr, spec);
                ASSERT_EQ(run.status, kStatOK);
                EXPECT_EQ(FirstDifference(run.out, expected), "");
            }
        }
    }
}

TEST(OfxRender, DeclaresWhatEachViewWritesIntoAlpha)
{
    REQUIRE_BUNDLES();
    // What a view that shows the input declares. It is unpremultiplied even for a premultiplied
    // source, since such a source is unpremultiplied on entry; for an opaque source the table
    // below expects opaque.
    const std::string as_input = kImageUnPreMultiplied;
    struct Case {
        const char* effect;
        const char* context;
        std::vector<int> backing;
        std::string source;
        std::vector<std::string> views;  // per view
    };
    const Case cases[] = {
        {"Corvane", kContextFilter, {40, 200, 60}, kImagePreMultiplied,
         {as_input, kImageOpaque, kImagePreMultiplied, kImagePreMultiplied}},
        // No backing channel: every view shows the input.
        {"Corvane", kContextFilter, {255, 255, 255}, kImagePreMultiplied, {as_input, as_input, as_input, as_input}},
        {"Corvane", kContextFilter, {40, 200, 60}, kImageOpaque,
         {kImageOpaque, kImageOpaque, kImagePreMultiplied, kImagePreMultiplied}},
        {"Mottlex", kContextGeneral, {40, 200, 60}, kImageUnPreMultiplied,
         {as_input, kImageOpaque, kImageOpaque, as_input}},
        {"Evenwall", kContextGeneral, {40, 200, 60}, kImageUnPreMultiplied, {as_input, kImageOpaque, as_input}},
        // The filter form has no plate: the input shows.
        {"Evenwall", kContextFilter, {40, 200, 60}, kImageUnPreMultiplied, {as_input, as_input, as_input}},
    };
    const Picture in = TestPicture(16, 12, 1);
    const Picture plate = TestPlate(16, 12, 2);
    for (const Case& c : cases) {
        const EffectCase& effect = Effect(c.effect);
        Bundle bundle(BundlePath(c.effect));
        Image source = ImageOf(in, kBitDepthByte);
        source.premultiplication = c.source;
        Image plate_image = ImageOf(plate, kBitDepthByte);
        Image output = MakeImage(OfxRectI{0, 0, 16, 12}, kBitDepthByte);
        const bool with_plate = effect.layer && std::string(c.context) == kContextGeneral;
        auto instance = bundle.Make(c.context, {{"Backing Color", c.backing}}, 16, 12, &source, &output,
                                    with_plate ? &plate_image : nullptr);
        ASSERT_NE(instance, nullptr);
        // The host asks for clip preferences again when one of these parameters changes. The
        // declared answer depends on both View and Backing Color, so both must be listed, or a
        // host could go on with an outdated premultiplication.
        const auto slaves = bundle.host().context_descriptor(c.context).Strings(kPropClipPreferencesSlaveParam);
        EXPECT_NE(std::find(slaves.begin(), slaves.end(), "View"), slaves.end());
        EXPECT_NE(std::find(slaves.begin(), slaves.end(), "BackingColor"), slaves.end());
        for (std::size_t v = 0; v < c.views.size(); ++v) {
            SCOPED_TRACE(std::string(c.effect) + " " + c.context + " view " + std::to_string(v + 1));
            // No render takes place: one instance answers for view after view from its current
            // parameters. Entry v of the table is View v + 1.
            Apply(*instance, {"View", {static_cast<int>(v) + 1}});
            EXPECT_EQ(instance->OutputPremultiplication(), c.views[v]);
        }
    }
}

// The effect works on whole images, so both input clips must ask for the full 20 x 10 frame, given
// as x1, y1, x2, y2. The property name ends in the clip's name as declared, blank included.
TEST(OfxRender, AsksForTheWholeSourceAndPlate)
{
    REQUIRE_BUNDLES();
    Bundle bundle(BundlePath("Evenwall"));
    Image source = ImageOf(TestPicture(20, 10, 1), kBitDepthByte);
    Image plate = ImageOf(TestPlate(20, 10, 1), kBitDepthByte);
    Image output = MakeImage(OfxRectI{0, 0, 20, 10}, kBitDepthByte);
    auto instance = bundle.Make(kContextGeneral, {}, 20, 10, &source, &output, &plate);
    std::map<std::string, std::vector<double>> rois;
    ASSERT_EQ(instance->RegionsOfInterest(rois), kStatOK);
    EXPECT_EQ(rois["OfxImageClipPropRoI_Source"], (std::vector<double>{0, 0, 20, 10}));
    EXPECT_EQ(rois["OfxImageClipPropRoI_Correction Layer"], (std::vector<double>{0, 0, 20, 10}));
}

// Strips of one frame rendered at once on one instance, as hosts that split
// frames or render several frames at once do, give the whole frame's bytes.
TEST(OfxRender, ConcurrentStripsOnOneInstanceGiveTheSameBytes)
{
    REQUIRE_BUNDLES();
    const int w = 160;
    const int h = 120;
    const Picture in = TestPicture(w, h, 51);
    const Picture plate = TestPlate(w, h, 52);
    for (const EffectCase& effect : Effects()) {
        SCOPED_TRACE(effect.name);
        const int view = effect.views;
        const auto settings = WithView(effect.settings, view);
        const Picture expected = Reference(effect, settings, in, effect.layer ? &plate : nullptr);
        Bundle bundle(BundlePath(effect.name));
        Image source = ImageOf(in, kBitDepthFloat, true, 1);
        Image plate_image = ImageOf(plate, kBitDepthFloat, true, 1);
        Image output = MakeImage(OfxRectI{0, 0, w, h}, kBitDepthFloat, true, 0, 0xAB);
        auto instance = bundle.Make(kContextGeneral, settings, w, h, &source, &output,
                                    effect.layer ? &plate_image : nullptr);
        ASSERT_NE(instance, nullptr);
        // Three rounds on one instance: in the first the threads meet an instance that has
        // rendered nothing, in the later ones whatever it keeps between renders. The output is not
        // refilled, so the 0xAB fill reveals unwritten pixels in the first round alone.
        for (int round = 0; round < 3; ++round) {
            std::vector<std::thread> threads;
            std::vector<OfxStatus> status(6, -1);
            for (int t = 0; t < 6; ++t) {
                // Six strips of 120 / 6 = 20 rows that touch without overlapping. `t` is captured
                // by value because the loop goes on; each thread writes its own status element,
                // and both `status` and the output are read after the joins.
                threads.emplace_back([&, t] {
                    status[static_cast<std::size_t>(t)] =
                        instance->Render(OfxRectI{0, t * h / 6, w, (t + 1) * h / 6});
                });
            }
            for (auto& thread : threads) {
                thread.join();
            }
            for (OfxStatus s : status) {
                EXPECT_EQ(s, kStatOK);
            }
            EXPECT_EQ(FirstDifference(PictureOf(output, w, h), expected), "");
        }
    }
}


// A host labels each image with a unique identifier and gives a changed
// picture a new one, so a still plate labelled the same every frame is
// converted once; a new label, a differently laid-out image under the same
// label, or no label at all converts again and renders the plate now given.
TEST(OfxRender, PlateConvertedOnceWhileItsLabelStaysTheSame)
{
    REQUIRE_BUNDLES();
    // Taken by position, so the next line checks that the third entry is still the one with a
    // plate.
    const EffectCase& effect = Effects()[2];
    ASSERT_STREQ(effect.name, "Evenwall");
    const int w = 64;
    const int h = 40;
    const Picture in = TestPicture(w, h, 71);
    const Picture first = TestPlate(w, h, 72);
    const Picture second = TestPlate(w, h, 73);
    const auto settings = WithView(effect.settings, effect.views);
    const Picture from_first = Reference(effect, settings, in, &first);
    const Picture from_second = Reference(effect, settings, in, &second);
    ASSERT_NE(FirstDifference(from_first, from_second), "") << "the two plates must render differently";

    struct Case {
        const char* what;
        std::string first_label;
        std::string second_label;
        bool relaid;         // the second image another layout (row order, margin) and depth
        bool second_shows;   // the second render shows the second plate
    };
    const Case cases[] = {
        // The label says the picture is the same: the converted plate is kept
        // (the bytes changed behind the label show that it was not re-read).
        {"same label", "plate-7", "plate-7", false, false},
        {"new label", "plate-7", "plate-8", false, true},
        {"no label", "", "", false, true},
        {"label dropped", "plate-7", "", false, true},
        {"same label, other layout", "plate-7", "plate-7", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bundle bundle(BundlePath(effect.name));
        ASSERT_EQ(bundle.error(), "");
        Image source = ImageOf(in, kBitDepthByte);
        Image output = MakeImage(OfxRectI{0, 0, w, h}, kBitDepthByte, false, 8, 0xAB);
        Image plate = ImageOf(first, kBitDepthByte);
        plate.identifier = c.first_label;
        auto instance = bundle.Make(kContextGeneral, settings, w, h, &source, &output, &plate);
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(instance->Render(OfxRectI{0, 0, w, h}), kStatOK);
        EXPECT_EQ(FirstDifference(PictureOf(output, w, h), from_first), "");

        if (c.relaid) {
            // Assigning a new image leaves `plate` at the address the instance was given, so the
            // clip now hands over a float image with top-down rows and a margin. The assignment
            // also replaces the identifier, which is why the label is set after this branch.
            plate = ImageOf(second, kBitDepthFloat, true, 2);
        } else {
            const Image next = ImageOf(second, kBitDepthByte);
            ASSERT_EQ(next.storage.size(), plate.storage.size());
            // Overwrites the bytes in place: the data address, bounds, depth and row bytes stay as
            // they were, so apart from the pixels the label is the one thing about the image that
            // can differ.
            std::copy(next.storage.begin(), next.storage.end(), plate.storage.begin());
        }
        plate.identifier = c.second_label;
        // The first of these frames meets the second label, the other repeats it, and both must
        // show the same plate even though the render time moves on.
        for (int frame = 1; frame <= 2; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            ASSERT_EQ(instance->Render(OfxRectI{0, 0, w, h}, frame), kStatOK);
            EXPECT_EQ(FirstDifference(PictureOf(output, w, h), c.second_shows ? from_second : from_first), "");
        }
        EXPECT_EQ(bundle.host().images_out.load(), 0) << "every image fetched is released";
    }
}

// The same frames through the fxhost program itself: every view of every
// effect, the plate given as a file, in the general context.
TEST(OfxRender, EveryViewMatchesFxhostRender)
{
    REQUIRE_BUNDLES();
    const Picture in = TestPicture(57, 39, 61);
    const Picture plate = TestPlate(57, 39, 62);
    const auto world_of = [](const Picture& picture) {
        World w(picture.width, picture.height);
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const std::uint8_t* px = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
                w.at(x, y) = PF_Pixel{px[3], px[0], px[1], px[2]};
            }
        }
        return w;
    };
    test::ScratchDir scratch;
    WriteImage(scratch / "in.png", world_of(in));
    WriteImage(scratch / "plate.png", world_of(plate));
    for (const EffectCase& effect : Effects()) {
        for (int view = 1; view <= effect.views; ++view) {
            SCOPED_TRACE(std::string(effect.name) + " view " + std::to_string(view));
            const auto settings = WithView(effect.settings, view);
            // Becomes a command line such as: render Evenwall in.png out.png -q --set "Backing
            // Color=40,200,60" --set "Matte Density=55" --set "View=3" --layer "Correction
            // Layer=plate.png", with the files in the scratch directory.
            std::vector<std::string> args = {"render", effect.name, scratch / "in.png", scratch / "out.png", "-q"};
            for (const Setting& s : settings) {
                std::string value;
                for (int v : s.value) {
                    value += (value.empty() ? "" : ",") + std::to_string(v);
                }
                args.push_back("--set");
                args.push_back(s.label + "=" + value);
            }
            if (effect.layer) {
                args.push_back("--layer");
                args.push_back("Correction Layer=" + (scratch / "plate.png"));
            }
            const test::RunResult result = test::RunFxhost(args, scratch);
            // Checked before the output is read, because out.png is used for view after view and a
            // failed run could leave the picture from the one before; the program's error text
            // goes into the failure message.
            ASSERT_EQ(result.status, 0) << result.err;
            const World rendered = ReadImage(scratch / "out.png");
            RenderSpec spec;
            spec.context = kContextGeneral;
            const RenderRun run = RenderThrough(effect, settings, in, effect.layer ? &plate : nullptr, spec);
            ASSERT_EQ(run.status, kStatOK);
            Picture expected{in.width, in.height, std::vector<std::uint8_t>(in.rgba.size())};
            for (int y = 0; y < in.height; ++y) {
                for (int x = 0; x < in.width; ++x) {
                    const PF_Pixel p = rendered.at(x, y);
                    std::uint8_t* px = &expected.rgba[(static_cast<std::size_t>(y) * in.width + x) * 4];
                    px[0] = p.red;
                    px[1] = p.green;
                    px[2] = p.blue;
                    px[3] = p.alpha;
                }
            }
            EXPECT_EQ(FirstDifference(run.out, expected), "");
        }
    }
}

// The Gate 2 preset.

constexpr double kGreen[3] = {40 / 255.0, 200 / 255.0, 60 / 255.0};
constexpr double kBlue[3] = {30 / 255.0, 50 / 255.0, 210 / 255.0};
// A new instance's Backing Color, as the first alert in the message tests shows with #FFFFFF, so
// setting it again stands for undoing the first edit.
constexpr double kWhite[3] = {1, 1, 1};

// A Corvane instance on an 8 x 8 frame. `saved` holds values, by label, that are in place when the
// instance is created; left empty, the instance has its defaults. The member order matters:
// `instance` is declared last, so it is destroyed before the images and the bundle it uses.
struct Gate2Fixture {
    explicit Gate2Fixture(std::vector<Setting> saved = {}, Options options = {})
        : bundle(BundlePath("Corvane"), options), source(ImageOf(TestPicture(8, 8, 1), kBitDepthByte)),
          output(MakeImage(OfxRectI{0, 0, 8, 8}, kBitDepthByte))
    {
        instance = bundle.Make(kContextFilter, saved, 8, 8, &source, &output);
    }
    int gate2() { return instance->param("Gate2").int_value; }
    OfxStatus Colour(const double c[3], const std::string& reason = kChangeUserEdited)
    {
        return instance->SetColour("BackingColor", c[0], c[1], c[2], reason);
    }
    Bundle bundle;
    Image source;
    Image output;
    std::unique_ptr<Instance> instance;
};

// The preset sets Gate 2 to 50 for the green and to 0 for the blue, but just when the colour
// really changes. Gate 2 steps through 0, 50, 0, 30, 50, 35 and 0 here, where 30 and 35 are the
// user's own values.
TEST(OfxGate2, AUserEditOfBackingColorPresetsGate2AsTheEffectDoes)
{
    REQUIRE_BUNDLES();
    for (const bool reported : {true, false}) {
        SCOPED_TRACE(reported ? "plug-in edits reported back" : "plug-in edits not reported");
        Options options;
        // When set, the host reports the plug-in's own write of Gate 2 back at once, while the
        // plug-in is still handling the colour change; the outcome must be the same as without
        // that report.
        options.report_plugin_edits = reported;
        Gate2Fixture f({}, options);
        ASSERT_NE(f.instance, nullptr);
        EXPECT_EQ(f.gate2(), 0);
        ASSERT_EQ(f.Colour(kGreen), kStatOK);
        EXPECT_EQ(f.gate2(), 50);
        // One entry: the plug-in writes Gate 2 once for the edit, and its own write reported back
        // does not set off another.
        ASSERT_EQ(f.instance->plugin_edits.size(), 1u);
        EXPECT_EQ(f.instance->plugin_edits[0].name, "Gate2");
        ASSERT_EQ(f.Colour(kBlue), kStatOK);
        EXPECT_EQ(f.gate2(), 0);
        // A Gate 2 the user set, then a new colour: the colour's preset, as in the effect's host.
        f.instance->SetInt("Gate2", 30);
        EXPECT_EQ(f.gate2(), 30);
        ASSERT_EQ(f.Colour(kGreen), kStatOK);
        EXPECT_EQ(f.gate2(), 50);
        // The same colour again changes nothing.
        f.instance->SetInt("Gate2", 35);
        ASSERT_EQ(f.Colour(kGreen), kStatOK);
        EXPECT_EQ(f.gate2(), 35);
        // Edits without a bracket are handled as well.
        ASSERT_EQ(f.instance->SetColour("BackingColor", kBlue[0], kBlue[1], kBlue[2], kChangeUserEdited, false),
                  kStatOK);
        EXPECT_EQ(f.gate2(), 0);
    }
}

// Both colours differ from the one before, so a user edit would preset 50 and then 0; with these
// reasons Gate 2 has to stay at 30. The empty plugin_edits at the end also rules out a write that
// put 30 there again.
TEST(OfxGate2, PluginEditsTimeChangesAndOtherReasonsNeverPreset)
{
    REQUIRE_BUNDLES();
    Gate2Fixture f;
    f.instance->SetInt("Gate2", 30);
    for (const char* reason : {kChangePluginEdited, kChangeTime, "OfxChangeSomethingElse"}) {
        SCOPED_TRACE(reason);
        f.Colour(kGreen, reason);
        EXPECT_EQ(f.gate2(), 30);
        f.Colour(kBlue, reason);
        EXPECT_EQ(f.gate2(), 30);
    }
    EXPECT_TRUE(f.instance->plugin_edits.empty());
}

// A project saved with a green Backing Color and Gate 2 at 30, loaded the ways
// hosts load: values in place at create instance, then possibly every value
// sent again, alone or in one bracket, in either order.
TEST(OfxGate2, AProjectsGate2SurvivesLoadingInTheOrdersHostsUse)
{
    REQUIRE_BUNDLES();
    const std::vector<Setting> saved = {{"Backing Color", {40, 200, 60}}, {"Gate 2", {30}}};
    const std::vector<double> green(kGreen, kGreen + 3);
    {
        SCOPED_TRACE("values restored before create instance");
        Gate2Fixture f(saved);
        EXPECT_EQ(f.gate2(), 30);
        // Hosts that send every value again after creating the instance.
        for (const auto& p : f.instance->effect().params) {
            if (p->type != kParamTypeGroup) {
                // Reports the parameter as edited by the user although its value has not changed,
                // so the colour that arrives is the one the plug-in saw at creation and must not
                // preset 50. Groups hold no value and are passed over.
                f.instance->Changed(p->name, kChangeUserEdited);
            }
        }
        EXPECT_EQ(f.gate2(), 30);
    }
    for (const bool colour_last : {false, true}) {
        SCOPED_TRACE(colour_last ? "one bracket, Backing Color after Gate 2" : "one bracket, Backing Color first");
        Gate2Fixture f;  // created with the defaults, then loaded
        // Green alone would preset 50. Inside one bracket the 30 that came with it has to win,
        // whether it is set before the colour or after.
        std::vector<Instance::Setting> values = {{"BackingColor", green}, {"Gate2", {30}}};
        if (colour_last) {
            std::swap(values[0], values[1]);
        }
        f.instance->SetMany(values);
        EXPECT_EQ(f.gate2(), 30);
    }
    {
        SCOPED_TRACE("every parameter in its own bracket, in declaration order");
        Gate2Fixture f;
        // Here each value has its own bracket, so the order decides: green presets 50 and the 30
        // sent after it replaces that. The expected 30 rests on Backing Color being declared ahead
        // of Gate 2. The other parameters are sent with the values they already have.
        for (const auto& p : f.instance->effect().params) {
            if (p->name == "BackingColor") {
                f.Colour(kGreen);
            } else if (p->name == "Gate2") {
                f.instance->SetInt("Gate2", 30);
            } else if (p->type != kParamTypeGroup) {
                f.instance->SetInt(p->name, p->int_value);
            }
        }
        EXPECT_EQ(f.gate2(), 30);
    }
    {
        SCOPED_TRACE("the loaded Gate 2 renders");
        Gate2Fixture f(saved);
        Apply(*f.instance, {"View", {KEYER_VIEW_COMPOSITE}});
        ASSERT_EQ(f.instance->Render(OfxRectI{0, 0, 8, 8}), kStatOK);
        // Looks at pixels and not at the parameter, to show that the render itself uses the saved
        // 30 and not the preset of 50.
        const Picture expected = Reference(Effect("Corvane"),
                                           {{"Backing Color", {40, 200, 60}}, {"Gate 2", {30}}, {"View", {4}}},
                                           TestPicture(8, 8, 1), nullptr);
        EXPECT_EQ(FirstDifference(PictureOf(f.output, 8, 8), expected), "");
    }
}

// An undo of a Backing Color edit brings back the Gate 2 from before it, in
// whichever order the host restores the two.
TEST(OfxGate2, UndoRestoresTheGate2TheUserHad)
{
    REQUIRE_BUNDLES();
    const std::vector<double> white(kWhite, kWhite + 3);
    {
        SCOPED_TRACE("the host restores the colour alone");
        Gate2Fixture f;
        f.instance->SetInt("Gate2", 20);
        f.Colour(kGreen);
        EXPECT_EQ(f.gate2(), 50);
        // The undo arrives as an ordinary user edit of the colour, with nothing to mark it. The
        // plug-in has to recall that Gate 2 stood at 20 under white, and on the redo give 50
        // again.
        f.Colour(kWhite);  // undo
        EXPECT_EQ(f.gate2(), 20);
        f.Colour(kGreen);  // redo
        EXPECT_EQ(f.gate2(), 50);
    }
    for (const bool colour_last : {false, true}) {
        SCOPED_TRACE(colour_last ? "restored together, colour last" : "restored together, colour first");
        Gate2Fixture f;
        f.instance->SetInt("Gate2", 20);
        f.Colour(kGreen);
        std::vector<Instance::Setting> undo = {{"BackingColor", white}, {"Gate2", {20}}};
        if (colour_last) {
            std::swap(undo[0], undo[1]);
        }
        f.instance->SetMany(undo);
        EXPECT_EQ(f.gate2(), 20);
    }
    {
        SCOPED_TRACE("several steps undone one by one");
        // The pairs of colour and Gate 2 run: white 20, green 50, green 45 by the user, blue 0.
        // Undone, blue gives way to green with the 45 last seen there, not the preset of 50; then
        // the host puts back 50, and white brings 20. One remembered value would not do: both 45
        // and 20 have to be kept.
        Gate2Fixture f;
        f.instance->SetInt("Gate2", 20);
        f.Colour(kGreen);   // 50
        f.instance->SetInt("Gate2", 45);
        f.Colour(kBlue);    // 0
        EXPECT_EQ(f.gate2(), 0);
        f.Colour(kGreen);   // undo of blue
        EXPECT_EQ(f.gate2(), 45);
        f.instance->SetInt("Gate2", 50);  // undo of the user's 45 (host restores it)
        f.Colour(kWhite);   // undo of green
        EXPECT_EQ(f.gate2(), 20);
    }
}

// Messages and failures.

TEST(OfxMessages, TheEffectsAlertIsToldOncePerCause)
{
    REQUIRE_BUNDLES();
    struct Case {
        const char* effect;
        const char* context;
        std::vector<Setting> settings;
        std::vector<std::string> wanted;  // in the one message
    };
    // Corvane starts from a white backing, which its alert names along with 40, 200, 60 written as
    // #28C83C. An empty list means that no message may come at all. The two Evenwall rows lack a
    // plate for different reasons, and the message must say which.
    const Case cases[] = {
        {"Corvane", kContextFilter, {{"View", {2}}}, {"Backing Color #FFFFFF", "#28C83C"}},
        {"Mottlex", kContextGeneral, {{"View", {3}}, {"Backing Color", {90, 90, 200}}, {"Gate 2", {0}}}, {}},
        {"Evenwall", kContextGeneral, {{"View", {3}}, {"Backing Color", {40, 200, 60}}},
         {"Correction Layer input is not connected"}},
        {"Evenwall", kContextFilter, {{"View", {2}}, {"Backing Color", {40, 200, 60}}},
         {"filter form has no Correction Layer", "general form"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " " + c.context);
        std::vector<Setting> settings;
        for (const Setting& s : c.settings) {
            if (std::string(c.effect) != "Corvane" && s.label == "Gate 2") {
                continue;
            }
            settings.push_back(s);
        }
        Bundle bundle(BundlePath(c.effect));
        Image source = ImageOf(TestPicture(12, 9, 3), kBitDepthByte);
        Image output = MakeImage(OfxRectI{0, 0, 12, 9}, kBitDepthByte);
        auto instance = bundle.Make(c.context, settings, 12, 9, &source, &output);
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_EQ(instance->Render(OfxRectI{0, 0, 12, 9}, frame), kStatOK);
        }
        const auto messages = bundle.host().messages();
        if (c.wanted.empty()) {
            // front() is reached just when the check has failed and the list is not empty, because
            // GoogleTest evaluates the streamed text on failure alone.
            EXPECT_TRUE(messages.empty()) << messages.front().text;
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].type, kMessageWarning);
        // rfind with position 0 matches at the start or not at all: the message must begin with
        // the effect's name and a colon.
        EXPECT_EQ(messages[0].text.rfind(std::string(c.effect) + ": ", 0), 0u) << messages[0].text;
        for (const auto& w : c.wanted) {
            EXPECT_NE(messages[0].text.find(w), std::string::npos) << messages[0].text;
        }
        if (std::string(c.effect) == "Corvane") {
            // Another cause is told once more.
            Apply(*instance, {"Backing Color", {128, 128, 128}});
            // The messages are not cleared, so the grey backing adds one to the first, and the
            // second render of the same grey adds none. 128 is 80 in hexadecimal, hence #808080.
            instance->Render(OfxRectI{0, 0, 12, 9});
            instance->Render(OfxRectI{0, 0, 12, 9});
            const auto more = bundle.host().messages();
            ASSERT_EQ(more.size(), 2u);
            EXPECT_NE(more[1].text.find("#808080"), std::string::npos) << more[1].text;
        }
    }
}

TEST(OfxMessages, AHostWithoutTheMessageSuiteStillRenders)
{
    REQUIRE_BUNDLES();
    Options options;
    options.message_suite = false;
    const EffectCase& effect = Effect("Corvane");
    // The first settings leave the backing white in view 2, which in the test above posts an
    // alert; here there is no suite to post it through and the render must still succeed. The
    // second are Corvane's usual settings in view 4.
    for (const auto& settings : {WithView({}, 2), WithView(effect.settings, 4)}) {
        Bundle bundle(BundlePath("Corvane"), options);
        ASSERT_EQ(bundle.error(), "");
        const Picture in = TestPicture(20, 14, 5);
        Image source = ImageOf(in, kBitDepthByte);
        Image output = MakeImage(OfxRectI{0, 0, 20, 14}, kBitDepthByte);
        auto instance = bundle.Make(kContextFilter, settings, 20, 14, &source, &output);
        ASSERT_EQ(instance->Render(OfxRectI{0, 0, 20, 14}), kStatOK);
        EXPECT_EQ(FirstDifference(PictureOf(output, 20, 14), Reference(effect, settings, in, nullptr)), "");
    }
}

TEST(OfxFailures, AHostLackingARequiredSuiteIsRefusedAtLoad)
{
    REQUIRE_BUNDLES();
    for (int missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        Options options;
        options.property_suite = missing != 0;
        options.image_effect_suite = missing != 1;
        options.parameter_suite = missing != 2;
        Bundle bundle(BundlePath("Mottlex"), options);
        EXPECT_EQ(bundle.load_status(), kStatErrMissingHostFeature);
    }
    // OfxSetHost is optional: hosts that only call setHost are served.
    Options options;
    options.call_set_host = false;
    Bundle bundle(BundlePath("Mottlex"), options);
    EXPECT_EQ(bundle.error(), "");
    EXPECT_EQ(bundle.load_status(), kStatOK);
}

TEST(OfxFailures, UnsupportedImagesAndMissingImagesFailWithAMessage)
{
    REQUIRE_BUNDLES();
    const Picture in = TestPicture(10, 8, 9);
    struct Case {
        const char* what;
        OfxStatus status;
        const char* message;
    };
    const Case cases[] = {
        {"half source", kStatErrUnsupported, "OfxBitDepthHalf"},
        {"RGB output", kStatErrUnsupported, "OfxImageComponentRGB"},
        {"no source image", kStatFailed, "no Source image"},
        {"no output image", kStatFailed, "no Output image"},
        {"no render window", kStatErrValue, "render window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        Bundle bundle(BundlePath("Corvane"));
        Image source = ImageOf(in, kBitDepthByte);
        Image output = MakeImage(OfxRectI{0, 0, 10, 8}, kBitDepthByte, false, 0, 0xAB);
        if (what == "half source") {
            // The buffer still holds bytes and just the label says half, so the plug-in has to
            // refuse by the declared depth.
            source.depth = "OfxBitDepthHalf";
        }
        if (what == "RGB output") {
            output.components = "OfxImageComponentRGB";
        }
        // A null pointer here leaves the clip declared but without an image to hand over; creating
        // the instance must succeed all the same, and the failure come from the render.
        auto instance = bundle.Make(kContextFilter, {}, 10, 8, what == "no source image" ? nullptr : &source,
                                    what == "no output image" ? nullptr : &output);
        ASSERT_NE(instance, nullptr);
        OfxStatus status;
        if (what == "no render window") {
            // Instance::Render takes a window as its first argument, so the action is sent by hand
            // with a time and nothing else.
            PropertySet in_args;
            in_args.SetDouble(kPropTime, 0);
            status = bundle.plugin()->mainEntry(kActionRender, instance->handle(), in_args.handle(), nullptr);
        } else {
            status = instance->Render(OfxRectI{0, 0, 10, 8});
        }
        EXPECT_EQ(status, c.status);
        const auto messages = bundle.host().messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].type, kMessageError);
        EXPECT_NE(messages[0].text.find(c.message), std::string::npos) << messages[0].text;
        EXPECT_EQ(bundle.host().images_out.load(), 0);
        EXPECT_TRUE(std::all_of(output.storage.begin(), output.storage.end(), [](unsigned char b) { return b == 0xAB; }))
            << "a failed render writes nothing";
    }
}

}  // namespace
}  // namespace fx::ofxtest
