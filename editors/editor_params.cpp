#include "editors/editor_params.h"

extern "C" {
#include <frei0r.h>
}

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "host/effect_text.h"
#include "host/effect_host.h"

namespace fx::editors {

namespace {

// A new panel starts on a green screen: the plug-ins' own default, white, has
// no backing channel, so its frames would pass through unchanged.
constexpr PF_Pixel kGreenScreen{255, 40, 200, 60};

// The most positions a slider may have: where a Kdenlive slider cannot go (see
// editor_files.cpp), each is an entry of a list.
constexpr int kMostListedValues = 201;

std::string Unit(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::vector<std::string> Labels(const FrameParamRow& row)
{
    return ChoiceLabels(row.choices, row.num_choices);
}

// The value written for whole number `whole` of low..high, checked to come
// back as that number through the adapter's own rounding.
std::string Written(A_long whole, A_long low, A_long high)
{
    const std::string text = Unit(frei0r::UnitFromWhole(whole, low, high));
    if (frei0r::WholeFromUnit(std::strtod(text.c_str(), nullptr), low, high) != whole) {
        throw std::logic_error("the value written for " + std::to_string(whole) + " reads back otherwise");
    }
    return text;
}

std::string Hex(PF_Pixel c)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.red, c.green, c.blue);
    return text;
}

// What the preset switch does, in the slider's own units, with the preset the
// effect itself gives the follower for a green screen.
std::string SwitchComment(const frei0r::EffectSpec& spec)
{
    const frei0r::PresetFollower& preset = *spec.preset;
    const FrameParamRow& follower = spec.rows[static_cast<std::size_t>(preset.follower) - 1];
    const FrameParamRow& source = spec.rows[static_cast<std::size_t>(preset.source) - 1];
    EffectHost host(Plugin::Linked(spec.entry, spec.name), HostOptions{1});
    if (host.GlobalSetup() != PF_Err_NONE || host.ParamsSetup() != PF_Err_NONE) {
        throw std::runtime_error("the effect did not set up");
    }
    host.SetColor(preset.source, kGreenScreen);
    const A_long green = host.param(preset.follower).u.sd.value;
    return std::string("On (the default): while ") + follower.name + " is at " + std::to_string(follower.dephault) +
           " it takes the preset of the " + source.name + " (" + std::to_string(green) +
           " for a green screen such as " + Hex(kGreenScreen) + ", " + std::to_string(follower.dephault) +
           " otherwise). Off: " + follower.name + " as set, " + std::to_string(follower.dephault) + " included.";
}

std::string Lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

EditorEffect DescribeForEditors(const frei0r::EffectSpec& spec)
{
    const frei0r::PluginFacts facts = frei0r::DescribePlugin(spec);
    EditorEffect e;
    e.title = spec.name;
    e.plugin = Lower(spec.name);
    for (char& c : e.plugin) {
        c = c == ' ' ? '_' : c;
    }
    e.service = "frei0r." + e.plugin;
    e.mixer = facts.plugin_type == F0R_PLUGIN_TYPE_MIXER2;
    e.description = facts.explanation;
    e.keywords = "key keying chroma green blue screen " + Lower(spec.name);
    for (std::size_t i = 0; i < facts.params.size(); ++i) {
        const frei0r::ParamBinding& b = facts.params[i];
        EditorParam p;
        p.index = static_cast<int>(i);
        p.label = b.name;
        if (b.host_index == 0) {
            p.control = Control::kSwitch;
            p.default_value = "1";
            p.comment = SwitchComment(spec);
            e.params.push_back(std::move(p));
            continue;
        }
        const FrameParamRow& row = spec.rows[static_cast<std::size_t>(b.host_index) - 1];
        const std::string said = row.description != nullptr ? row.description : "";
        switch (b.kind) {
        case PF_Param_POPUP: {
            p.control = Control::kList;
            const auto labels = Labels(row);
            for (std::size_t k = 0; k < labels.size(); ++k) {
                p.choices.push_back({Written(static_cast<A_long>(k) + 1, b.low, b.high), labels[k]});
            }
            p.default_value = Written(row.dephault, b.low, b.high);
            p.comment = said;
            break;
        }
        case PF_Param_SLIDER:
            p.low = b.low;
            p.high = b.high;
            p.default_whole = row.dephault;
            p.default_value = Written(row.dephault, b.low, b.high);
            p.comment = said + " (" + std::to_string(b.low) + " to " + std::to_string(b.high) + ", default " +
                        std::to_string(row.dephault) + ")";
            p.control = Control::kSlider;
            p.factor = b.high - b.low;
            // Every position is checked to be written so that it comes back;
            // where a Kdenlive slider cannot go (a range not from 0), each is
            // also an entry of a list.
            if (b.low != 0 && b.high - b.low >= kMostListedValues) {
                throw std::logic_error(b.name + ": too many positions for a list");
            }
            for (A_long v = b.low; v <= b.high; ++v) {
                const std::string written = Written(v, b.low, b.high);
                if (b.low != 0) {
                    p.choices.push_back({written, std::to_string(v)});
                }
            }
            if (spec.preset != nullptr && b.host_index == spec.preset->follower) {
                p.comment += "; " + std::string(spec.preset->switch_name) + " decides what " +
                             std::to_string(row.dephault) + " means";
            }
            break;
        case PF_Param_COLOR:
            p.control = Control::kColor;
            p.color = kGreenScreen;
            p.plugin_color = row.color;
            p.comment = said + " (" + Hex(kGreenScreen) + " for a green screen; the panel starts there)";
            break;
        default:  // the string parameter naming the layer's file
            p.control = Control::kFile;
            p.comment = said + " (an image file of the frames' size; without one, frames pass through unchanged)";
            break;
        }
        e.params.push_back(std::move(p));
    }
    return e;
}

}  // namespace fx::editors
