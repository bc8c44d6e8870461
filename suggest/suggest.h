// The suggestion: settings for a stack that ends in the keyer, the sliders
// that matter most for the matte, chosen by looking at one frame (and the clean
// plate when there is one). It renders candidates through the command's stacks
// (cli/stack.h); suggest_measure.h scores it on generated shots whose true
// alpha is known, for suggest-report and the tests.
#ifndef SUGGEST_SUGGEST_H
#define SUGGEST_SUGGEST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/stack.h"

namespace fx::cli {

// A slider the suggestion chooses, with the values it may take, ascending.
struct TunedSlider {
    std::size_t effect = 0;  // in the stack
    std::string effect_name;
    std::string name;
    std::vector<int> values;
};

// The values of the tuned sliders, in their order.
using Candidate = std::vector<int>;

// What a suggestion for a frame of `pixels` needs in memory, in bytes, when
// `threads` keyers draw at once and the pictures of up to `inputs` settings of
// the effects before the keyer are kept at once.
std::uint64_t SuggestMemory(std::uint64_t pixels, int threads, int inputs);

// How the search is run within the memory there is.
struct SuggestPlan {
    int threads = 1;  // keyers drawing at once
    int inputs = 1;   // upstream pictures kept at once
    std::uint64_t bytes = 0;
};
// The most threads and inputs (up to `threads` and `inputs`) whose need fits
// in `available` bytes, inputs given up before threads; the suggestions are
// the same either way. Throws Failure, in one line, when even one thread and
// one input do not fit.
SuggestPlan PlanSuggestMemory(int width, int height, int threads, int inputs, std::uint64_t available);

// The memory this process may still take, in bytes: the least of the
// machine's available memory, the address-space and data limits (less what is
// in use) and the control group's limit; nullopt when none can be read.
std::optional<std::uint64_t> AvailableMemory();

struct Reference;

// Renders one frame through the stack for many settings of the tuned sliders.
// The effects before the keyer are drawn once per setting of their own
// sliders; the keyer's mattes are drawn on every core, each by its own copy of
// the keyer.
class StackSearch {
public:
    // The stack must end in Corvane. `plate` is given to every layer
    // parameter; `backing` goes to every Backing Color. Throws UsageError.
    // Checks first that the search fits in the memory there is
    // (PlanSuggestMemory), and throws Failure when it does not; or runs as
    // `plan` says (as a machine short of memory would: the same results).
    StackSearch(EffectStack& stack, const World& frame, const World* plate, PF_Pixel backing,
                std::optional<SuggestPlan> plan = std::nullopt);
    ~StackSearch();

    const SuggestPlan& plan() const { return plan_; }

    const std::vector<TunedSlider>& sliders() const { return sliders_; }
    // Every combination of the sliders' values: what an exhaustive search tries.
    std::vector<Candidate> Grid() const;
    // The keyer's matte (opacity 0 to 255 per pixel, rows top to bottom) with these values.
    const std::vector<std::uint8_t>& Matte(const Candidate& candidate);
    // Calls visit(i, matte) once for each candidates[i], from several threads
    // at once; the matte is valid during the call only.
    using MatteVisit = std::function<void(std::size_t, const std::vector<std::uint8_t>&)>;
    void ForEachMatte(const std::vector<Candidate>& candidates, const MatteVisit& visit);
    // ScoreMatte(reference, Matte(c)) for each candidate c, the same numbers,
    // with the keyer drawing each distinct pixel of its input once. What it
    // learns of each setting of the effects before the keyer is kept while
    // calls pass the same reference object, which must not change meanwhile.
    std::vector<double> Scores(const std::vector<Candidate>& candidates, const Reference& reference);

    int width() const { return frame_.width(); }
    int height() const { return frame_.height(); }
    // ChromaShared(frame), read once.
    bool chroma_shared() const { return chroma_shared_; }

private:
    struct Worker;
    struct Distinct;
    struct Scored;
    const World& Prefix(const Candidate& candidate);  // the keyer's input with these values
    Worker& OwnWorker();
    Candidate Upstream(const Candidate& candidate) const;  // its values of the effects before the keyer
    // The keyer's matte of each distinct pixel, for each candidate: the
    // candidates grouped by Upstream; prepare(first, g) makes ready the
    // distinct pixels of group g (whose first candidate is `first`) and
    // returns them, valid until the next call with slot 0 (slot: g's place
    // among the groups kept at once); visit(i, slot, out) is called from
    // several threads at once, `out` the keyer's picture of those pixels.
    using PrepareGroup = std::function<const Distinct&(const Candidate&, std::size_t)>;
    using LutVisit = std::function<void(std::size_t, std::size_t, const World&)>;
    void ForEachLut(const std::vector<Candidate>& candidates, const PrepareGroup& prepare,
                    const LutVisit& visit);

    EffectStack& stack_;
    const World& frame_;
    bool chroma_shared_;
    SuggestPlan plan_;
    std::vector<TunedSlider> sliders_;
    std::vector<std::optional<Candidate>> drawn_;  // per effect: the values its picture was drawn with
    std::vector<World> pictures_;
    std::vector<std::uint8_t> matte_;
    struct Workers;
    std::unique_ptr<Workers> workers_;
    std::unique_ptr<Scored> scored_;
};

// What a candidate's matte is compared with, built from the frame and the
// plate alone: an opacity per pixel and how much each pixel counts.
struct Reference {
    std::vector<float> opacity;  // 0 to 255
    std::vector<std::uint8_t> counted;  // 1 where a pixel counts, 0 beyond the screen's extent
    std::vector<std::uint8_t> screen;  // 1 where the frame surely shows only the screen
    std::vector<std::uint8_t> core;    // 1 where it surely shows only the subject
    std::size_t screen_pixels = 0;
};
Reference BuildReference(StackSearch& search, const World& frame, const World* plate, PF_Pixel backing);
// Whether the frame's colour was stored once per 2x2 pixels (4:2:0, as H.264
// and JPEG store it) and spread back over them: the reference then steepens
// the edges that a solve from that colour spreads.
bool ChromaShared(const World& frame);
// The sum of absolute differences between the matte and the reference over
// the pixels that count: exact where the reference is 0 or 255, the others
// summed in a fixed order, so the same matte always scores the same.
double ScoreMatte(const Reference& reference, const std::vector<std::uint8_t>& matte);

// The search over the sliders' values, coarse to fine: every combination of
// a few values spread over each slider's range, then around the best few a
// pattern search that halves its steps down to neighbouring values, then every
// pair of sliders over all their values through the best, and last every
// combination of neighbouring values around the best. `score` is asked
// for a batch of candidates at a time and never twice for the same one.
using BatchScore = std::function<std::vector<double>(const std::vector<Candidate>&)>;
struct SearchResult {
    Candidate best;
    double score = 0.0;
    std::size_t tried = 0;
};
SearchResult SearchSettings(const std::vector<TunedSlider>& sliders, const BatchScore& score);

struct Suggestion {
    PF_Pixel backing{};
    Candidate values;
    double screen_keyed = 0.0;    // share of the screen area at alpha 0
    std::size_t screen_pixels = 0;  // the size of the screen area
    std::size_t tried = 0;        // candidates rendered
};

// The candidate whose matte comes closest to the reference (BuildReference),
// found by SearchSettings.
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
