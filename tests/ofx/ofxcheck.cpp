// ofxcheck BUNDLE_BINARY...: loads each OpenFX bundle binary in our test host
// and prints one line per fact and per render: the plug-in and its parameters,
// then every view in both contexts at every depth (row orders, a window,
// premultiplied input, strips rendered at once) and a plate labelled by the
// host across frames, each with its status, the messages
// the plug-in posted and a hash of the output's bytes as 8-bit RGBA. The same
// program built for 64-bit Windows runs the Win64 bundles under wine; the two
// outputs must be identical.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/crosscheck/plugin_path.h"
#include "tests/ofx/cases.h"

namespace {

using namespace fx::ofxtest;
using namespace ::ofx;

// One bundle's run through Check: `name` is matched exactly by Find, `views` is the number of View
// values tried from 1 up, and `layer` marks an effect that gets a plate, in the general context
// alone. `settings` leaves View out because Check appends it to a copy for each render.
struct EffectSettings {
    const char* name;
    int views;
    bool layer;
    std::vector<Setting> settings;
};

const EffectSettings kEffects[] = {
    {"Corvane", 4, false, {{"Backing Color", {40, 200, 60}}, {"Gate 2", {50}}, {"Clean Up", {20}}}},
    {"Mottlex", 4, false, {{"Backing Color", {40, 200, 60}}, {"Master Offset", {10}}}},
    {"Evenwall", 3, true, {{"Backing Color", {40, 200, 60}}, {"Matte Density", {55}}}},
};

// Returns a pointer into kEffects, which lives as long as the program, or null for a name that is
// not in the table; Check turns that null into a failed bundle.
const EffectSettings* Find(const std::string& name)
{
    for (const auto& e : kEffects) {
        if (name == e.name) {
            return &e;
        }
    }
    return nullptr;
}

// Six significant digits: a default of 40 / 255.0 prints as 0.156863 and 1.0 as plain 1. The
// longest such text, with a sign and a three-digit exponent, has 13 characters, well inside the
// buffer.
std::string Num(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Relies on both contexts having been described: context_descriptor looks the name up with
// operator[], so an undescribed context would print as one with no clips and no parameters. Clips
// are printed for both contexts, parameters from the general one.
void ListParams(Bundle& bundle)
{
    for (const char* context : {kContextFilter, kContextGeneral}) {
        const Effect& c = bundle.host().context_descriptor(context);
        std::string clips;
        for (const auto& clip : c.clips) {
            clips += " [" + clip->name + (clip->Int(kClipPropOptional) ? " optional]" : "]");
        }
        std::printf("context %s clips%s\n", context, clips.c_str());
        if (std::string(context) != kContextGeneral) {
            continue;
        }
        for (const auto& p : c.params) {
            std::string line = "param " + p->name + " \"" + p->String(kPropLabel) + "\" " + p->type;
            if (p->Has(kParamPropParent)) {
                line += " in " + p->String(kParamPropParent);
            }
            if (p->type == kParamTypeInteger) {
                line += " default " + std::to_string(p->Int(kParamPropDefault)) + " range " +
                        std::to_string(p->Int(kParamPropMin)) + ".." + std::to_string(p->Int(kParamPropMax));
            } else if (p->type == kParamTypeChoice) {
                line += " default " + std::to_string(p->Int(kParamPropDefault)) + " choices";
                for (const auto& o : p->Strings(kParamPropChoiceOption)) {
                    line += " " + o;
                }
            } else if (p->type == kParamTypeRGB) {
                line += " default";
                for (double d : p->Doubles(kParamPropDefault)) {
                    line += " " + Num(d);
                }
            }
            std::printf("%s\n", line.c_str());
        }
    }
}

// One way of handing the same picture over. `window` renders a part of the frame, and `strips`
// splits the whole frame among that many threads on one instance. Check looks at `strips` first,
// so a variant that has strips ignores `window`.
struct Variant {
    const char* name;
    const char* depth;
    bool negative_rows;
    bool premultiplied;
    bool window;
    int strips;  // renders at once; 0: one render
};

const Variant kVariants[] = {
    {"byte", kBitDepthByte, false, false, false, 0},
    {"byte-top-down", kBitDepthByte, true, false, false, 0},
    {"short", kBitDepthShort, false, false, false, 0},
    {"float-top-down", kBitDepthFloat, true, false, false, 0},
    {"float-premultiplied", kBitDepthFloat, false, true, false, 0},
    {"byte-window", kBitDepthByte, false, false, true, 0},
    {"float-strips", kBitDepthFloat, true, false, false, 4},
};

// Returns 1 if the bundle is unknown or does not load or describe, and 0 otherwise. A render that
// fails does not change the result: it appears in the printed status and hash, where a comparison
// of two outputs finds it.
int Check(const std::string& path)
{
    const std::string effect_name = fx::check::EffectOfPath(path);
    const EffectSettings* effect = Find(effect_name);
    if (effect == nullptr) {
        std::fprintf(stderr, "ofxcheck: %s is not one of our bundles\n", path.c_str());
        return 1;
    }
    Bundle bundle(fx::check::SystemPath(path));
    if (!bundle.error().empty() || bundle.load_status() != kStatOK || bundle.describe_status() != kStatOK) {
        std::fprintf(stderr, "ofxcheck: %s: %s (load %d, describe %d)\n", path.c_str(), bundle.error().c_str(),
                     bundle.load_status(), bundle.describe_status());
        return 1;
    }
    OfxPlugin* plugin = bundle.plugin();
    std::printf("plugin %s %s %d %u.%u label %s grouping %s\n", plugin->pluginIdentifier, plugin->pluginApi,
                plugin->apiVersion, plugin->pluginVersionMajor, plugin->pluginVersionMinor,
                bundle.host().descriptor().String(kPropLabel).c_str(),
                bundle.host().descriptor().String(kPluginPropGrouping).c_str());
    ListParams(bundle);

    const int w = 72;
    const int h = 48;
    const Picture picture = TestPicture(w, h, 77);
    const Picture plate = TestPlate(w, h, 78);
    for (const char* context : {kContextFilter, kContextGeneral}) {
        for (int view = 1; view <= effect->views; ++view) {
            for (const Variant& v : kVariants) {
                Picture in = picture;
                if (v.premultiplied) {
                    for (std::size_t i = 0; i < in.rgba.size(); i += 4) {
                        for (int c = 0; c < 3; ++c) {
                            // Rounds c * a / 255 to the nearest whole number in integer
                            // arithmetic: 200 at alpha 128 gives (25600 + 127) / 255 = 100. Alpha
                            // itself stays as it is.
                            in.rgba[i + c] = static_cast<std::uint8_t>((in.rgba[i + c] * in.rgba[i + 3] + 127) / 255);
                        }
                    }
                }
                Image source = ImageOf(in, v.depth, v.negative_rows, 2);
                source.premultiplication = v.premultiplied ? kImagePreMultiplied : kImageUnPreMultiplied;
                Image plate_image = ImageOf(plate, v.depth, v.negative_rows, 0);
                // The fixed fill keeps the hash repeatable: in the window variant the pixels
                // outside the window keep the fill and are hashed with the rest, and with no
                // instance the whole frame does.
                Image output = MakeImage(OfxRectI{0, 0, w, h}, v.depth, v.negative_rows, 4, 0x5A);
                std::vector<Setting> settings = effect->settings;
                settings.push_back({"View", {view}});
                const bool with_plate = effect->layer && std::string(context) == kContextGeneral;
                // Cleared before Make, so the messages printed under a render include those posted
                // while its instance was created and none from the render before.
                bundle.host().clear_messages();
                auto instance = bundle.Make(context, settings, w, h, &source, &output,
                                            with_plate ? &plate_image : nullptr);
                OfxStatus status = kStatFailed;
                if (instance != nullptr) {
                    if (v.strips > 0) {
                        std::vector<std::thread> threads;
                        // Sized before the first thread starts, so no element moves, and each
                        // thread writes its own element without a lock. `t` is captured by value
                        // because the loop goes on changing it.
                        std::vector<OfxStatus> results(static_cast<std::size_t>(v.strips), kStatFailed);
                        for (int t = 0; t < v.strips; ++t) {
                            threads.emplace_back([&, t] {
                                // With h = 48 and four strips the rows split at 0, 12, 24, 36 and
                                // 48; a strip ends where the next begins, since both edges come
                                // from the same formula.
                                results[static_cast<std::size_t>(t)] =
                                    instance->Render(OfxRectI{0, t * h / v.strips, w, (t + 1) * h / v.strips});
                            });
                        }
                        for (auto& thread : threads) {
                            thread.join();
                        }
                        // Starts from OK and takes on a strip's failure; if several fail, the
                        // status of the highest one is printed.
                        status = kStatOK;
                        for (OfxStatus s : results) {
                            if (s != kStatOK) {
                                status = s;
                            }
                        }
                    } else {
                        status = instance->Render(v.window ? OfxRectI{9, 5, 50, 40} : OfxRectI{0, 0, w, h});
                    }
                }
                const Picture out = PictureOf(output, w, h);
                std::printf("render %s %s view %d %s status %d premultiplication %s hash %016llx\n",
                            effect_name.c_str(), context, view, v.name, status,
                            instance != nullptr ? instance->OutputPremultiplication().c_str() : "-",
                            static_cast<unsigned long long>(Hash(out.rgba)));
                for (const Message& m : bundle.host().messages()) {
                    std::printf("  message %s %s\n", m.type.c_str(), m.text.c_str());
                }
            }
        }
    }
    if (effect->layer) {
        // A plate labelled by the host: kept while the label stays (the bytes
        // changed behind it do not show), converted again under a new label.
        Image source = ImageOf(picture, kBitDepthByte);
        Image plate_image = ImageOf(plate, kBitDepthByte);
        Image output = MakeImage(OfxRectI{0, 0, w, h}, kBitDepthByte, false, 4, 0x5A);
        std::vector<Setting> settings = effect->settings;
        settings.push_back({"View", {effect->views}});
        auto instance = bundle.Make(kContextGeneral, settings, w, h, &source, &output, &plate_image);
        const Image other = ImageOf(TestPlate(w, h, 79), kBitDepthByte);
        // The star marks the step that swaps the bytes but keeps the label plate-1. The third step
        // swaps nothing: it gives the bytes from the second step a new label, so a hash that
        // changes here and not before shows that the label decided.
        for (const char* label : {"plate-1", "plate-1*", "plate-2"}) {
            const std::string name = label;
            if (name == "plate-1*") {
                std::copy(other.storage.begin(), other.storage.end(), plate_image.storage.begin());
            }
            plate_image.identifier = name == "plate-1*" ? "plate-1" : name;
            const OfxStatus status = instance != nullptr ? instance->Render(OfxRectI{0, 0, w, h}) : kStatFailed;
            std::printf("labelled plate %s %s status %d hash %016llx\n", effect_name.c_str(), label, status,
                        static_cast<unsigned long long>(Hash(PictureOf(output, w, h).rgba)));
        }
    }
    return 0;
}

}  // namespace

// Goes on to the next bundle after a failed one. Exits with 2 when no bundle is named, 1 when one
// or more failed and 0 otherwise; the count itself is not returned, as an exit status holds just
// eight bits on POSIX systems.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ofxcheck BUNDLE_BINARY...\n");
        return 2;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        failures += Check(argv[i]);
    }
    return failures == 0 ? 0 : 1;
}
