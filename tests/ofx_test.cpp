// The OpenFX bundles in our own OFX host (tests/ofx/): what they declare, their
// pixels against the stand-in host that fxhost renders with, the depths,
// windows, row orders, premultiplied input and concurrent renders, the Gate 2
// preset in the orders hosts send changes, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <thread>

#include "corrector/corrector.h"
#include "host/effect_host.h"
#include "keyer/keyer.h"
#include "noise/noise.h"
#include "ofx/adapter.h"
#include "tests/ofx/cases.h"

extern "C" PF_Err CorvaneMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err MottlexMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err EvenwallMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace fx::ofxtest {
namespace {

using namespace ::ofx;

struct EffectCase {
    const char* name;
    PF_EntryFunc entry;
    std::span<const FrameParamRow> rows;
    int views;
    bool layer;
    std::vector<Setting> settings;  // besides View
};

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

std::string BundlePath(const std::string& effect)
{
#ifdef FX_OFX_DIR
    return BundleBinary(FX_OFX_DIR, effect, FX_OFX_ARCH);
#else
    return "";
#endif
}

#define REQUIRE_BUNDLES()                                                                      \
    if (BundlePath("Corvane").empty()) {                                                       \
        GTEST_SKIP() << "this build makes no OpenFX bundles (the sanitizer build leaves them out)"; \
    }

// The same frame through the stand-in host, as fxhost renders it.
Picture Reference(const EffectCase& effect, const std::vector<Setting>& settings, const Picture& in,
                  const Picture* plate, int* alerts = nullptr)
{
    EffectHost host(Plugin::Linked(effect.entry, effect.name));
    EXPECT_EQ(host.GlobalSetup(), PF_Err_NONE);
    EXPECT_EQ(host.ParamsSetup(), PF_Err_NONE);
    for (const Setting& s : settings) {
        const int index = host.FindParam(s.label).value();
        PF_ParamDef& p = host.param(index);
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

struct RenderSpec {
    std::string context = kContextFilter;
    std::string depth = kBitDepthByte;
    bool negative_rows = false;
    int margin = 0;
    std::string premultiplication = kImageUnPreMultiplied;
};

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
        EXPECT_EQ(d.Strings(kPropSupportedContexts),
                  (std::vector<std::string>{kContextFilter, kContextGeneral}));
        EXPECT_EQ(d.Strings(kPropSupportedPixelDepths),
                  (std::vector<std::string>{kBitDepthByte, kBitDepthShort, kBitDepthFloat}));
        EXPECT_EQ(d.String(kPluginRenderThreadSafety), kRenderFullySafe);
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
                EXPECT_EQ(p.name, ScriptName(row.name));
                EXPECT_EQ(p.String(kPropLabel), row.name);
                EXPECT_EQ(p.String(kParamPropParent), group);
                switch (row.kind) {
                case PF_Param_GROUP_START:
                    EXPECT_EQ(p.type, kParamTypeGroup);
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
                    EXPECT_EQ(p.Int(kParamPropDefault), row.dephault - 1);
                    const auto options = p.Strings(kParamPropChoiceOption);
                    EXPECT_EQ(static_cast<int>(options.size()), row.num_choices);
                    std::string joined;
                    for (const auto& o : options) {
                        joined += (joined.empty() ? "" : "|") + o;
                    }
                    // The table's labels, blanks around them trimmed.
                    std::string labels;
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
                if (view > 1 && (!effect.layer || with_plate)) {
                    EXPECT_NE(run.out.rgba, in.rgba) << "the view shows the effect's work";
                }
            }
        }
    }
}

}  // namespace
}  // namespace fx::ofxtest
