// fxhost: effects applied as one stack, each effect's output world the next
// one's input, and parameters addressed per effect ("Corvane:Black Gloss=20").
#ifndef CLI_STACK_H
#define CLI_STACK_H

#include <optional>
#include <string>
#include <vector>

#include "cli/fxhost.h"

namespace fx::cli {

// "Evenwall+Mottlex+Corvane": the effects in the order they are applied.
// Throws UsageError for an empty name or an effect named twice: by its name,
// or by a plug-in path whose file name (without its extension) is that name.
std::vector<std::string> SplitStack(const std::string& text);

// The name a stack's place goes by (in --set "NAME:..."): the effect's name,
// or a plug-in path's file name without its extension.
std::string EffectName(const std::string& effect);

// One setting for one effect of the stack.
struct StackSetting {
    std::size_t effect = 0;
    Setting setting;
};

struct StackLayer {
    std::size_t effect = 0;
    int index = 0;
    std::string file;
};

class EffectStack {
public:
    // Opens every effect. In a stack of two or more each effect starts at its
    // last View (its processed picture), so that the stack renders something
    // other than its input before any --set.
    explicit EffectStack(const std::string& text, int threads = 0);

    std::size_t size() const { return effects_.size(); }
    const std::string& name() const { return name_; }
    const std::string& effect_name(std::size_t i) const { return effects_.at(i).name; }
    const std::string& effect_path(std::size_t i) const { return effects_.at(i).path; }
    EffectHost& host(std::size_t i) { return *effects_.at(i).host; }
    const EffectHost& host(std::size_t i) const { return *effects_.at(i).host; }
    std::optional<std::size_t> Find(const std::string& effect) const;  // without regard to case

    // "NAME=VALUE" or "EFFECT:NAME=VALUE". Without a prefix the name is looked
    // up in every effect and set in each that declares it. Throws UsageError.
    std::vector<StackSetting> ParseSetting(const std::string& text) const;
    std::vector<StackLayer> ParseLayer(const std::string& text) const;

    // Applies settings in order; a colour marked automatic takes `automatic`.
    void Apply(const std::vector<StackSetting>& settings, std::optional<PF_Pixel> automatic = std::nullopt);

    // Renders `input` through every effect into `output`, whose extent_hint
    // every effect uses. The log of each host is cleared first, so it holds
    // this frame only; the alerts of each effect are in alerts().
    struct Outcome {
        PF_Err err = PF_Err_NONE;
        std::size_t failed = 0;  // the effect that returned err
    };
    Outcome Render(const World& input, World& output, A_long time = 0);
    const std::vector<int>& alerts() const { return alerts_; }

    // One effect of the stack on its own, with its log cleared first.
    PF_Err RenderEffect(std::size_t i, const World& input, World& output, A_long time = 0);

    void GlobalSetdown();

private:
    std::pair<std::optional<std::size_t>, std::string> SplitPrefix(const std::string& text,
                                                                   const char* option) const;

    std::string name_;
    std::vector<OpenedEffect> effects_;
    std::vector<World> between_;  // the outputs of all but the last effect
    std::vector<int> alerts_;
};

}  // namespace fx::cli

#endif
