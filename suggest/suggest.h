// The suggestion: settings for a stack that ends in the keyer, the sliders
// that matter most for the matte, chosen by looking at one frame (and the clean
// plate when there is one). It renders candidates through the command's stacks
// (cli/stack.h); suggest_measure.h scores it on generated shots whose true
// alpha is known, for suggest-report and the tests.
#ifndef SUGGEST_SUGGEST_H
#define SUGGEST_SUGGEST_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/stack.h"

namespace fx::cli {

// A slider the suggestion chooses, with the values it tries.
struct TunedSlider {
    std::size_t effect = 0;  // in the stack
    std::string effect_name;
    std::string name;
    std::vector<int> values;
};

// The values of the tuned sliders, in their order.
using Candidate = std::vector<int>;

// Renders one frame through the stack for many settings of the tuned sliders,
// reusing what the effects before the first changed one have drawn.
class StackSearch {
public:
    // The stack must end in Corvane. `plate` is given to every layer
    // parameter; `backing` goes to every Backing Color. Throws UsageError.
    StackSearch(EffectStack& stack, const World& frame, const World* plate, PF_Pixel backing);

    const std::vector<TunedSlider>& sliders() const { return sliders_; }
    // Every combination of the tried values.
    std::vector<Candidate> Grid() const;
    // The keyer's matte (opacity 0 to 255 per pixel, rows top to bottom) with these values.
    const std::vector<std::uint8_t>& Matte(const Candidate& candidate);

    int width() const { return frame_.width(); }
    int height() const { return frame_.height(); }

private:
    EffectStack& stack_;
    const World& frame_;
    std::vector<TunedSlider> sliders_;
    std::vector<std::optional<Candidate>> drawn_;  // per effect: the values its picture was drawn with
    std::vector<World> pictures_;
    std::vector<std::uint8_t> matte_;
};

struct Suggestion {
    PF_Pixel backing{};
    Candidate values;
    double screen_keyed = 0.0;    // share of the screen area at alpha 0
    std::size_t screen_pixels = 0;  // the size of the screen area
};

// The candidate whose matte comes closest (least absolute differences) to a
// reference matte: alpha 0 in the screen area, and elsewhere the opacity that
// best explains the frame as a blend of the subject's colour nearby and the
// plate's (least squares over the three channels). The screen area: pixels
// more than kScreenMargin pixels from any pixel that the keyer finds more than
// half opaque at its most lenient tried setting; the subject's colour: the
// mean of the pixels it finds opaque even then, within a few pixels. Without a
// plate, or where it is transparent, one is guessed from the screen area.
inline constexpr int kScreenMargin = 3;
Suggestion Suggest(StackSearch& search, const World& frame, const World* plate, PF_Pixel backing);

// The settings as --set takes them ("Corvane:Shadow Noise=0"), and as one
// line of --set options; with `plate` also the --layer.
std::vector<std::string> SuggestionSettings(const StackSearch& search, const Suggestion& suggestion);
std::string SuggestionLine(const StackSearch& search, const Suggestion& suggestion,
                           const std::optional<std::string>& plate);


struct SuggestOptions {
    std::string input;
    std::optional<std::string> plate;
    std::string stack = "Evenwall+Mottlex+Corvane";
    std::optional<std::string> apply;  // render the input with the suggestion into this
    int threads = 0;
};
int CommandSuggest(const SuggestOptions& options);

}  // namespace fx::cli

#endif
