// Seconds for one suggestion (fxhost suggest's search and its reference) on a
// 1080p shot of the varied set, with the plate and without, and on a hard
// heavy-grain shot with its plate (where the search is wider). Run it on the
// cores you mean to measure, e.g. `taskset -c 0-5 build/bin/fx_suggest_bench`;
// it prints the settings it found, so that a speed change can be checked to
// keep them.
#include <benchmark/benchmark.h>

#include <string>

#include "cli/backing_estimate.h"
#include "suggest/suggest.h"
#include "suggest/suggest_measure.h"

namespace fx::bench {
namespace {

void SuggestBenchmark(benchmark::State& state, const fxsample::ShotOptions& options, bool with_plate)
{
    const fxsample::SampleShot sample = fxsample::MakeSampleShot(options);
    const World frame = cli::ToWorld(sample.shot);
    const World plate = cli::ToWorld(sample.plate);
    const PF_Pixel backing = EstimateBackingColor(frame);
    std::string line;
    for (auto _ : state) {
        cli::EffectStack stack(with_plate ? "Evenwall+Mottlex+Corvane" : "Mottlex+Corvane", 0);
        cli::StackSearch search(stack, frame, with_plate ? &plate : nullptr, backing);
        const cli::Suggestion suggestion = cli::Suggest(search, frame, with_plate ? &plate : nullptr, backing);
        line = cli::SuggestionLine(search, suggestion, std::nullopt);
        state.counters["tried"] = static_cast<double>(suggestion.tried);
    }
    state.SetLabel(line);
}

void RegisterAll()
{
    for (std::uint64_t seed : {3, 8}) {
        for (bool with_plate : {true, false}) {
            benchmark::RegisterBenchmark(
                ("Suggest/1080p/seed_" + std::to_string(seed) + (with_plate ? "/plate" : "/no_plate")).c_str(),
                [=](benchmark::State& state) {
                    SuggestBenchmark(state, fxsample::VariedShot(seed, 1920, 1080), with_plate);
                })
                ->Unit(benchmark::kSecond)
                ->UseRealTime()
                ->Iterations(2);
        }
    }
    // A heavy-grain screen of the hard set with its plate, where the search
    // also takes in the grain filter's Matte Density.
    benchmark::RegisterBenchmark("Suggest/1080p/hard_2310/plate",
                                 [](benchmark::State& state) {
                                     SuggestBenchmark(state, fxsample::HardShot(2310, 1920, 1080), true);
                                 })
        ->Unit(benchmark::kSecond)
        ->UseRealTime()
        ->Iterations(2);
}

}  // namespace
}  // namespace fx::bench

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    fx::bench::RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
