/*
 * Turns a text such as "A+B+C" into a chain of opened effects and renders frames through it. The
 * constructor splits and checks the text, opens one host per place and sizes the buffers and alert
 * counts that rendering shares. Parsing a setting or layer only reads the hosts and yields values
 * tagged with an effect's index; settings change a host only once they go through Apply, so that
 * comes before Render. Render hands each effect's output to the next and stops at the first error.
 */
#include "cli/stack.h"
#include "cli/text.h"

#include <algorithm>
#include <filesystem>

#include <fmt/core.h>

namespace fx::cli {

std::vector<std::string> SplitStack(const std::string& text)
{
    std::error_code error;
    // A file whose own name contains '+' stays one effect instead of being cut up. The error_code
    // overload keeps a failed file lookup from throwing; it then counts as not a file and the text
    // is split.
    if (text.find('+') == std::string::npos || std::filesystem::is_regular_file(text, error)) {
        return {text};
    }
    std::vector<std::string> names = Split(text, '+');
    // Trimming comes before the check for empty places, so "A+ +B" is refused just as "A++B" and
    // "A+" are.
    for (auto& name : names) {
        name = Trim(name);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) {
            throw UsageError(fmt::format("the stack \"{}\" has an empty place; write EFFECT+EFFECT+...", text));
        }
        // An effect's name (a plug-in path's file name without its extension)
        // is what --set and --layer address it by: one place for each name.
        for (std::size_t j = 0; j < i; ++j) {
            // Case is ignored because Find ignores it too and returns the first match: with both
            // "Glow" and "glow" in a stack, the second could not be reached by its prefix.
            if (Lower(EffectName(names[j])) == Lower(EffectName(names[i]))) {
                throw UsageError(fmt::format("the stack \"{}\" names {} twice", text, EffectName(names[i])));
            }
        }
    }
    return names;
}

std::string EffectName(const std::string& effect)
{
    // Only the last extension goes: a path ending in "Blur.v2.aex" gives "Blur.v2".
    return LooksLikePath(effect) ? std::filesystem::path(effect).stem().string() : effect;
}

EffectStack::EffectStack(const std::string& text, int threads)
{
    const std::vector<std::string> given = SplitStack(text);
    // One plug-in file once, under whatever names (links): its module is loaded once.
    std::vector<std::string> paths;
    for (const auto& effect : given) {
        paths.push_back(FindEffect(effect));
        // Compares the newest path with each earlier one, never with itself. If the file system
        // can't compare two paths, equivalent reports false and they count as different files.
        for (std::size_t j = 0; j + 1 < paths.size(); ++j) {
            std::error_code error;
            if (std::filesystem::equivalent(paths[j], paths.back(), error)) {
                throw UsageError(fmt::format("the stack \"{}\" holds the plug-in {} twice (as {} and {})", text,
                                             paths.back(), given[j], effect));
            }
        }
    }
    // Opening waits until all pairs of paths have been compared, so a stack refused for a
    // duplicate opens no effect.
    for (const auto& effect : given) {
        effects_.push_back(OpenEffect(effect, threads));
    }
    std::vector<std::string> names;
    for (const auto& e : effects_) {
        names.push_back(e.name);
    }
    name_ = Join(names, "+");
    alerts_.assign(effects_.size(), 0);
    // The subtraction can't wrap: SplitStack returns at least one name, since even an empty text
    // gives one piece. A single effect needs no buffer in between.
    between_.resize(effects_.size() - 1);
    if (effects_.size() < 2) {
        return;
    }
    for (auto& e : effects_) {
        if (const auto view = e.host->FindParam("View");
            view && e.host->param(*view).param_type == PF_Param_POPUP) {
            // Popup values count from 1, so the number of labels is also the value of the last
            // choice: four labels select 4.
            const int last = static_cast<int>(ChoiceLabels(e.host->param(*view)).size());
            if (last > 0) {
                e.host->SetPopup(*view, last);
            }
        }
    }
}

std::optional<std::size_t> EffectStack::Find(const std::string& effect) const
{
    for (std::size_t i = 0; i < effects_.size(); ++i) {
        if (Lower(effects_[i].name) == Lower(effect)) {
            return i;
        }
    }
    return std::nullopt;
}

std::pair<std::optional<std::size_t>, std::string> EffectStack::SplitPrefix(const std::string& text,
                                                                          const char* option) const
{
    const auto equals = text.find('=');
    const auto colon = text.find(':');
    // A colon after the first '=' belongs to the value, so "Map=C:/a.png" has no prefix, while
    // "Corvane:Black Gloss=20" splits into "Corvane" and "Black Gloss=20".
    if (colon == std::string::npos || (equals != std::string::npos && colon > equals)) {
        return {std::nullopt, text};
    }
    const std::string prefix = Trim(text.substr(0, colon));
    if (const auto found = Find(prefix)) {
        return {found, text.substr(colon + 1)};
    }
    std::vector<std::string> prefixes;
    for (const auto& e : effects_) {
        prefixes.push_back(e.name + ":");
    }
    const auto known = KnownEffects();
    // Tells a real effect that this stack lacks from a name that is no known effect, so that each
    // gets its own message.
    const bool is_effect = std::any_of(known.begin(), known.end(),
                                       [&](const std::string& k) { return Lower(k) == Lower(prefix); });
    if (is_effect) {
        throw UsageError(fmt::format("{} \"{}\": {} is not in the stack {}; prefixes: {}", option, text, prefix,
                                     name_, Join(prefixes)));
    }
    throw UsageError(fmt::format("{} \"{}\": unknown effect \"{}\"; prefixes: {}", option, text, prefix,
                                 Join(prefixes)));
}

std::vector<StackSetting> EffectStack::ParseSetting(const std::string& text) const
{
    const auto [prefixed, rest] = SplitPrefix(text, "--set");
    if (prefixed) {
        return {{*prefixed, fx::cli::ParseSetting(host(*prefixed), rest)}};
    }
    if (effects_.size() == 1) {
        return {{0, fx::cli::ParseSetting(host(0), rest)}};
    }
    const std::string name = SplitAssignment(rest, "--set", "VALUE").first;
    std::vector<std::size_t> declaring_effects;
    std::vector<std::string> declaring;
    for (std::size_t i = 0; i < effects_.size(); ++i) {
        if (host(i).FindParam(name)) {
            declaring_effects.push_back(i);
            declaring.push_back(effects_[i].name);
        }
    }
    std::vector<StackSetting> settings;
    // The same text is parsed once per declaring effect, as each host judges the value by its own
    // parameter. One refusal throws away the whole list, so a setting never reaches just some of
    // the effects. With several declaring effects the message also shows how to address one by
    // prefix.
    for (const std::size_t i : declaring_effects) {
        try {
            settings.push_back({i, fx::cli::ParseSetting(host(i), rest)});
        } catch (const UsageError& e) {
            if (declaring.size() == 1) {
                throw;
            }
            throw UsageError(fmt::format("{}: {} (without a prefix \"{}\" goes to {}; write e.g. \"{}:{}\")",
                                         effects_[i].name, e.what(), name, Join(declaring), declaring.back(),
                                         Trim(rest)));
        }
    }
    if (settings.empty()) {
        std::vector<std::string> lists;
        for (const auto& e : effects_) {
            lists.push_back(fmt::format("{}: {}", e.name, Join(ParamNames(*e.host, false))));
        }
        throw UsageError(
            fmt::format("no effect of the stack declares \"{}\"; parameters of {}", name, Join(lists, "; ")));
    }
    return settings;
}

std::vector<StackLayer> EffectStack::ParseLayer(const std::string& text) const
{
    const auto [prefixed, rest] = SplitPrefix(text, "--layer");
    if (prefixed || effects_.size() == 1) {
        const std::size_t i = prefixed.value_or(0);
        const auto [index, file] = fx::cli::ParseLayer(host(i), rest);
        return {{i, index, file}};
    }
    const std::string name = SplitAssignment(rest, "--layer", "FILE").first;
    std::vector<StackLayer> layers;
    std::vector<std::string> lists;
    for (std::size_t i = 0; i < effects_.size(); ++i) {
        const auto names = ParamNames(host(i), true);
        if (!names.empty()) {
            lists.push_back(fmt::format("{}: {}", effects_[i].name, Join(names)));
        }
        const auto index = host(i).FindParam(name);
        // An effect that uses the name for another kind of parameter is passed over, not treated
        // as an error.
        if (index && host(i).param(*index).param_type == PF_Param_LAYER) {
            const auto [layer, file] = fx::cli::ParseLayer(host(i), rest);
            layers.push_back({i, layer, file});
        }
    }
    if (layers.empty()) {
        throw UsageError(fmt::format("no effect of the stack has a layer parameter \"{}\"; layer parameters: {}",
                                     name, lists.empty() ? "none" : Join(lists, "; ")));
    }
    return layers;
}

void EffectStack::Apply(const std::vector<StackSetting>& settings, std::optional<PF_Pixel> automatic)
{
    // Each setting is copied, so filling in the automatic colour leaves the caller's list as it
    // was and the same list can be applied again with another colour.
    for (StackSetting s : settings) {
        if (s.setting.automatic) {
            if (!automatic) {
                throw Failure(fmt::format("\"{}\"=auto has no colour to take", host(s.effect).param(s.setting.index).name));
            }
            s.setting.color = *automatic;
        }
        ApplySetting(host(s.effect), s.setting);
    }
}

PF_Err EffectStack::RenderEffect(std::size_t i, const World& input, World& output, A_long time)
{
    EffectHost& h = host(i);
    h.log().Clear();
    const PF_Err err = h.Render(input, output, time);
    // Read even when the render fails, so the count includes what the failing effect logged.
    alerts_[i] = h.log().alerts;
    return err;
}

EffectStack::Outcome EffectStack::Render(const World& input, World& output, A_long time)
{
    // With three effects the picture goes from input to between_[0], between_[1] and output; a
    // single effect goes straight from input to output.
    const World* in = &input;
    for (std::size_t i = 0; i < effects_.size(); ++i) {
        World* out = &output;
        if (i + 1 < effects_.size()) {
            // Each picture in between starts as the output does: transparent black
            // outside the extent, as a file written by a render of its own would be.
            World& between = between_[i];
            // Buffers are kept from frame to frame and replaced only when the input's size
            // changes. A kept one is cleared, or the previous frame would show wherever the effect
            // doesn't write.
            if (between.width() != input.width() || between.height() != input.height()) {
                between = World(input.width(), input.height(), 0);
            } else {
                between.clear();
            }
            // Set after the buffer may have been replaced, because assigning a new World would
            // overwrite the hint.
            between.def().extent_hint = output.def().extent_hint;
            out = &between;
        }
        if (const PF_Err err = RenderEffect(i, *in, *out, time); err != PF_Err_NONE) {
            // Later effects did not run, so their counts from an earlier frame are zeroed. If
            // effect 1 of three fails, only alerts_[2] is reset; output has not been rendered to,
            // as only the last effect writes there.
            std::fill(alerts_.begin() + static_cast<std::ptrdiff_t>(i) + 1, alerts_.end(), 0);
            return {err, i};
        }
        in = out;
    }
    return {};
}

void EffectStack::GlobalSetdown()
{
    // No other method of this class sends this command, so the caller decides when rendering is
    // over.
    for (auto& e : effects_) {
        e.host->Send(PF_Cmd_GLOBAL_SETDOWN);
    }
}

}  // namespace fx::cli
