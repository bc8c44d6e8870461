// fxhost: finding and opening effects, their parameters on the command line,
// and the `about` and `params` commands.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>

#include <fmt/core.h>

#include "cli/fxhost.h"
#include "cli/text.h"
#include "host/effect_text.h"

namespace fx::cli {

namespace {

namespace fs = std::filesystem;

// Plug-ins are looked for beside the running program, whatever the working directory: a binary at
// /opt/fx/bin/fxhost gives /opt/fx/bin/plugins. If the link cannot be read, the fallback is a
// "plugins" folder relative to the working directory.
fs::path PluginFolder()
{
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path("plugins") : program.parent_path() / "plugins";
}


// Group markers have a place in the parameter numbering but cannot be set by name, so ParamNames
// leaves them out of its lists.
bool IsNamed(const PF_ParamDef& p)
{
    return p.param_type != PF_Param_GROUP_START && p.param_type != PF_Param_GROUP_END;
}

// Does not return, and ParseSetting and ParseLayer rely on that: both go on to use the index they
// have just refused.
[[noreturn]] void UnknownParameter(const EffectHost& host, const std::string& name, bool layer)
{
    const auto values = ParamNames(host, false);
    const auto layers = ParamNames(host, true);
    if (layer) {
        throw UsageError(fmt::format("no layer parameter \"{}\"; layer parameters: {}", name,
                                     layers.empty() ? "none" : Join(layers)));
    }
    throw UsageError(fmt::format("no parameter \"{}\"; parameters: {}", name, Join(values)));
}

std::string RangeText(const PF_ParamDef& p)
{
    return fmt::format("{} to {}", p.u.sd.valid_min, p.u.sd.valid_max);
}

// Choices are numbered from 1, as popup values are, so a number read here can be passed back to
// --set. Labels Off and On give "1 Off" and "2 On".
std::string NumberedChoices(const PF_ParamDef& p)
{
    std::vector<std::string> items;
    const auto labels = ChoiceLabels(p);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        items.push_back(fmt::format("{} {}", i + 1, labels[i]));
    }
    return Join(items);
}

}  // namespace

// The split is at the first equals sign, so the value may hold more of them: "Mask = a=b.png"
// gives "Mask" and " a=b.png". Only the name is trimmed; the callers decide what spaces in the
// value mean.
std::pair<std::string, std::string> SplitAssignment(const std::string& text, const char* option,
                                                    const char* value_word)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        throw UsageError(fmt::format("{} wants NAME={}, got \"{}\"", option, value_word, text));
    }
    return {Trim(text.substr(0, equals)), text.substr(equals + 1)};
}

std::string Join(const std::vector<std::string>& items, const std::string& separator)
{
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) {
            text += separator;
        }
        text += item;
    }
    return text;
}

// Folds consecutive numbers into ranges: 1, 2, 3, 7, 9, 10 becomes "1-3, 7, 9-10". The numbers
// should ascend, since a run grows only while the next one is exactly one larger.
std::string FrameList(const std::vector<int>& numbers)
{
    std::string text;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) {
            ++j;
        }
        text += (text.empty() ? "" : ", ") +
                (j == i ? std::to_string(numbers[i]) : fmt::format("{}-{}", numbers[i], numbers[j]));
        i = j + 1;
    }
    return text;
}

// Index 0 is the input layer, which is not set by name, so the loop starts at 1. The comparison
// with layers keeps either the layer parameters or the other named ones, not both.
std::vector<std::string> ParamNames(const EffectHost& host, bool layers)
{
    std::vector<std::string> names;
    for (int i = 1; i < host.param_count(); ++i) {
        const PF_ParamDef& p = host.param(i);
        if (IsNamed(p) && (p.param_type == PF_Param_LAYER) == layers) {
            names.push_back(fmt::format("\"{}\"", p.name));
        }
    }
    return names;
}

// If the plug-in folder cannot be opened, the iterator equals its end and the list comes back
// empty, which FindEffect reports as "none".
std::vector<std::string> KnownEffects()
{
    std::vector<std::string> known;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(PluginFolder(), error)) {
        if (entry.path().extension() == ".so") {
            known.push_back(entry.path().stem().string());
        }
    }
    // Directory order is unspecified; sorting also settles which plug-in FindEffect picks when two
    // names differ only in case.
    std::sort(known.begin(), known.end());
    return known;
}

// Tells a file from the name of an installed effect. "Glow.SO" is taken as a file in the working
// directory, while "Glow" is looked up in the plug-in folder.
bool LooksLikePath(const std::string& effect)
{
    const std::string ext = Lower(fs::path(effect).extension().string());
    return effect.find('/') != std::string::npos || ext == ".so" || ext == ".aex" || ext == ".dll";
}

// A path is returned as typed once it is known to be a regular file. A name is matched without
// regard to case, but the path is built from the stem found on disk, since the file system may
// tell cases apart.
std::string FindEffect(const std::string& effect)
{
    if (LooksLikePath(effect)) {
        std::error_code error;
        if (!fs::is_regular_file(effect, error)) {
            throw UsageError(fmt::format("no plug-in file {}", effect));
        }
        return effect;
    }
    const auto known = KnownEffects();
    for (const auto& stem : known) {
        if (Lower(stem) == Lower(effect)) {
            return (PluginFolder() / (stem + ".so")).string();
        }
    }
    throw UsageError(fmt::format("unknown effect \"{}\"; effects in {}: {}", effect,
                                 PluginFolder().string(), known.empty() ? "none" : Join(known)));
}

// The steps build on each other: load, global set-up, then parameter set-up. With params_setup
// false the last one is left out, which is enough for CommandAbout. Failures leave by an
// exception, so a returned OpenedEffect has passed the set-up asked for.
OpenedEffect OpenEffect(const std::string& effect, int threads, bool params_setup)
{
    const std::string path = FindEffect(effect);
    OpenedEffect opened;
    opened.name = fs::path(path).stem().string();
    opened.path = path;
    try {
        opened.host = std::make_unique<EffectHost>(Plugin::Load(path), HostOptions{threads});
    } catch (const PluginError& e) {
        // A file the user named that is no plug-in is a mistake on the command
        // line; one in the plug-in folder that does not load is a broken install.
        if (LooksLikePath(effect)) {
            throw UsageError(e.what());
        }
        throw Failure(e.what());
    }
    if (const PF_Err err = opened.host->GlobalSetup()) {
        throw Failure(fmt::format("{}: global set-up failed with error {}", opened.name, DescribeError(err)));
    }
    if (params_setup) {
        if (const PF_Err err = opened.host->ParamsSetup()) {
            throw Failure(fmt::format("{}: parameter set-up failed with error {}", opened.name,
                                      DescribeError(err)));
        }
    }
    return opened;
}

// A known code keeps its number and gains a text in brackets; a code that is not in the table is
// printed as its bare number.
std::string DescribeError(PF_Err err)
{
    static const std::map<PF_Err, const char*> names = {
        {PF_Err_OUT_OF_MEMORY, "out of memory"},
        {PF_Err_INTERNAL_STRUCT_DAMAGED, "internal structure damaged"},
        {PF_Err_INVALID_INDEX, "invalid index"},
        {PF_Err_UNRECOGNIZED_PARAM_TYPE, "unrecognized parameter type"},
        {PF_Err_INVALID_CALLBACK, "invalid callback"},
        {PF_Err_BAD_CALLBACK_PARAM, "bad callback parameter"},
        {PF_Interrupt_CANCEL, "cancelled"},
    };
    const auto found = names.find(err);
    return found == names.end() ? std::to_string(err) : fmt::format("{} ({})", err, found->second);
}

std::string KindName(const PF_ParamDef& p)
{
    std::string kind;
    switch (p.param_type) {
    case PF_Param_LAYER: kind = "layer"; break;
    case PF_Param_SLIDER: kind = "slider"; break;
    case PF_Param_POPUP: kind = "popup"; break;
    case PF_Param_COLOR: kind = "colour"; break;
    case PF_Param_GROUP_START: kind = "group start"; break;
    case PF_Param_GROUP_END: kind = "group end"; break;
    default: kind = fmt::format("type {}", p.param_type); break;
    }
    if ((p.flags & PF_ParamFlag_SUPERVISE) != 0) {
        kind += ", supervised";
    }
    return kind;
}

// The type is checked first because p.u is a union, whose popup member means nothing for another
// kind.
std::vector<std::string> ChoiceLabels(const PF_ParamDef& p)
{
    if (p.param_type != PF_Param_POPUP) {
        return {};
    }
    // Needs the fx:: prefix, as the plain name would find this function first and hide the one in
    // the outer namespace.
    return fx::ChoiceLabels(p.u.pd.u.namesptr, p.u.pd.num_choices);
}

// Leaves alpha out, so the text has the R,G,B form that ParseSetting accepts, such as 0,255,0 for
// green.
std::string FormatColor(PF_Pixel color)
{
    return fmt::format("{},{},{}", color.red, color.green, color.blue);
}

// Checks a NAME=VALUE text against the parameter's kind and turns it into a Setting without
// changing the host; ApplySetting does that later. The branches either return a checked value or
// throw.
Setting ParseSetting(const EffectHost& host, const std::string& text)
{
    const auto [name, value] = SplitAssignment(text, "--set", "VALUE");
    Setting setting;
    setting.text = text;
    // Folding "not found" into 0 lets one test refuse both an unknown name and the input layer.
    setting.index = host.FindParam(name).value_or(0);
    if (setting.index == 0) {
        UnknownParameter(host, name, false);
    }
    const PF_ParamDef& p = host.param(setting.index);
    switch (p.param_type) {
    case PF_Param_SLIDER: {
        const auto number = ParseWhole(value);
        if (!number) {
            throw UsageError(fmt::format("\"{}\" wants a whole number from {}, got \"{}\"", p.name,
                                         RangeText(p), value));
        }
        // Tested before the cast to A_long, so a number too large for that type is refused rather
        // than cut short. Both ends of the range are allowed.
        if (*number < p.u.sd.valid_min || *number > p.u.sd.valid_max) {
            throw UsageError(fmt::format("\"{}\" = {} is outside its range, {}", p.name, *number,
                                         RangeText(p)));
        }
        setting.value = static_cast<A_long>(*number);
        return setting;
    }
    case PF_Param_POPUP: {
        // Labels are tried before numbers, so a numeric label wins: with the choices "2" and "4",
        // the value 2 selects choice 1. Only text that matches no label is read as a position.
        const auto labels = ChoiceLabels(p);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (Lower(labels[i]) == Lower(Trim(value))) {
                setting.value = static_cast<A_long>(i + 1);
                return setting;
            }
        }
        const auto number = ParseWhole(value);
        if (number && *number >= 1 && *number <= static_cast<long>(labels.size())) {
            setting.value = static_cast<A_long>(*number);
            return setting;
        }
        throw UsageError(fmt::format("\"{}\" has no choice \"{}\"; choices: {}", p.name, Trim(value),
                                     NumberedChoices(p)));
    }
    case PF_Param_COLOR: {
        if (Lower(Trim(value)) == "auto") {
            // The colour stays unset here; the render command estimates it from a frame before the
            // settings are applied.
            setting.automatic = true;
            return setting;
        }
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (;;) {
            const auto comma = value.find(',', start);
            parts.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
        std::vector<long> bytes;
        for (const auto& part : parts) {
            const auto number = ParseWhole(part);
            if (number && *number >= 0 && *number <= 255) {
                bytes.push_back(*number);
            }
        }
        // Both counts are needed: "0,300,0" has three parts but only two usable numbers, and
        // "1,2,3,400" has three usable numbers but four parts.
        if (parts.size() != 3 || bytes.size() != 3) {
            throw UsageError(fmt::format(
                "\"{}\" wants R,G,B (each 0 to 255) or auto, got \"{}\"", p.name, value));
        }
        setting.color = PF_Pixel{0, static_cast<A_u_char>(bytes[0]), static_cast<A_u_char>(bytes[1]),
                                 static_cast<A_u_char>(bytes[2])};
        return setting;
    }
    case PF_Param_LAYER:
        throw UsageError(fmt::format("\"{}\" is a layer; give its image with --layer \"{}=FILE\"",
                                     p.name, p.name));
    default:
        throw UsageError(fmt::format("\"{}\" cannot be set", p.name));
    }
}

std::pair<int, std::string> ParseLayer(const EffectHost& host, const std::string& text)
{
    const auto [name, file] = SplitAssignment(text, "--layer", "FILE");
    const int index = host.FindParam(name).value_or(0);
    // A parameter that exists but is no layer is refused like an unknown name, and the message
    // lists the layers there are.
    if (index == 0 || host.param(index).param_type != PF_Param_LAYER) {
        UnknownParameter(host, name, true);
    }
    if (Trim(file).empty()) {
        throw UsageError(fmt::format("--layer \"{}\" names no file", name));
    }
    return {index, file};
}

// Expects a Setting made by ParseSetting for the same parameters. It does not look at automatic,
// so an auto colour must have been replaced by a real one before the call.
void ApplySetting(EffectHost& host, const Setting& setting)
{
    const PF_ParamDef& p = host.param(setting.index);
    PF_Err err = PF_Err_NONE;
    switch (p.param_type) {
    case PF_Param_SLIDER: err = host.SetSlider(setting.index, setting.value); break;
    case PF_Param_POPUP: err = host.SetPopup(setting.index, setting.value); break;
    case PF_Param_COLOR: err = host.SetColor(setting.index, setting.color); break;
    default: break;
    }
    if (err != PF_Err_NONE) {
        throw Failure(fmt::format("setting \"{}\" failed with error {}", p.name, DescribeError(err)));
    }
}

// Parameter set-up is skipped, so an effect can still describe itself when that step would fail.
int CommandAbout(const std::string& effect)
{
    OpenedEffect opened = OpenEffect(effect, 1, false);
    std::string text;
    if (const PF_Err err = opened.host->About(text)) {
        throw Failure(fmt::format("{}: about failed with error {}", opened.name, DescribeError(err)));
    }
    // A bare carriage return on a terminal would write each line over the one before.
    std::replace(text.begin(), text.end(), '\r', '\n');
    if (text.empty() || text.back() != '\n') {
        text += '\n';
    }
    fmt::print("{}", text);
    return 0;
}

int CommandParams(const std::string& effect)
{
    OpenedEffect opened = OpenEffect(effect, 1);
    const EffectHost& host = *opened.host;

    std::vector<std::array<std::string, 6>> rows;
    rows.push_back({"#", "name", "kind", "range", "default", "choices"});
    rows.push_back({"0", "(input layer)", "layer", "", "", ""});
    for (int i = 1; i < host.param_count(); ++i) {
        const PF_ParamDef& p = host.param(i);
        std::array<std::string, 6> row{std::to_string(i), p.name, KindName(p), "", "", ""};
        switch (p.param_type) {
        case PF_Param_SLIDER:
            row[3] = RangeText(p);
            row[4] = std::to_string(p.u.sd.dephault);
            break;
        case PF_Param_POPUP: {
            const auto labels = ChoiceLabels(p);
            // The default is a position from 1, hence the minus one for the label: 2 with the
            // labels Red and Blue prints "2 (Blue)". A default outside the list is shown as a bare
            // number.
            const int d = p.u.pd.dephault;
            row[4] = d >= 1 && d <= static_cast<int>(labels.size())
                         ? fmt::format("{} ({})", d, labels[static_cast<std::size_t>(d - 1)])
                         : std::to_string(d);
            row[5] = NumberedChoices(p);
            break;
        }
        case PF_Param_COLOR: row[4] = FormatColor(p.u.cd.dephault); break;
        case PF_Param_LAYER: row[4] = "none"; break;
        case PF_Param_GROUP_END: row[1] = "(end of group)"; break;
        default: break;
        }
        rows.push_back(row);
    }

    // Widths can be settled only after the last row, so the rows are collected first and printed
    // in a second pass.
    std::array<std::size_t, 6> widths{};
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    fmt::print("{}: {} parameters, the input layer included\n", opened.name, host.param_count());
    for (const auto& row : rows) {
        std::string line = fmt::format("{:>{}}", row[0], widths[0]);
        for (std::size_t c = 1; c < row.size(); ++c) {
            line += fmt::format("  {:<{}}", row[c], widths[c]);
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        fmt::print("{}\n", line);
    }
    return 0;
}

}  // namespace fx::cli
