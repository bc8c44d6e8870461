// suggest-report: how close the suggested settings come to the best of the
// grid of tried settings, on the generated sample shots (green and blue, even
// and uneven screens, light and heavy grain), scored against the true alpha.
// The target: the suggestion's SAD within 10% of the grid's best. The MSE is
// shown beside it, with the MSE of the grid's best SAD settings, since the two
// measures often favour different settings; and whether any setting of the
// grid is within 10% of both bests at once, which no choice of settings can
// do better than.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include "suggest/suggest_measure.h"

int main(int argc, char** argv)
{
    CLI::App app("suggest-report: the matte error (SAD, MSE) of fxhost suggest's settings on the sample "
                 "shots, against the best of the grid search over the same sliders",
                 "suggest-report");
    std::optional<std::string> stack_option;
    std::string size = "960x540";
    std::uint64_t seed = 1;
    bool verbose = false;
    bool no_plate = false;
    app.add_option("--stack", stack_option,
                   "The stack, ending in Corvane (default Evenwall+Mottlex+Corvane, with --no-plate "
                   "Mottlex+Corvane)");
    app.add_flag("--no-plate", no_plate,
                 "Give neither the stack nor the suggestion the sample's clean plate, as suggest without "
                 "--plate");
    app.add_option("--size", size, "Sample size, WIDTHxHEIGHT")->capture_default_str();
    app.add_option("--seed", seed, "Sample seed")->capture_default_str();
    app.add_flag("--verbose,-v", verbose, "Also print the suggested and the best settings");
    CLI11_PARSE(app, argc, argv);

    fxsample::ShotOptions shot;
    shot.seed = seed;
    if (std::sscanf(size.c_str(), "%dx%d", &shot.width, &shot.height) != 2) {
        fmt::print(stderr, "suggest-report: --size wants WIDTHxHEIGHT\n");
        return 2;
    }
    const std::string stack =
        stack_option.value_or(no_plate ? "Mottlex+Corvane" : "Evenwall+Mottlex+Corvane");
    std::string lower = stack;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (no_plate && lower.find("evenwall") != std::string::npos) {
        fmt::print(stderr, "suggest-report: Evenwall needs the plate; leave it out of --stack with --no-plate\n");
        return 2;
    }
    try {
        fmt::print("{} on {}x{} samples (seed {}), {}; SAD summed over pixels, MSE per pixel, alpha 0 to 1\n",
                   stack, shot.width, shot.height, seed,
                   no_plate ? "no plate (the suggestion guesses one)" : "with the clean plate");
        fmt::print("{:<7}{:<8}{:<7}{:>10}{:>11}{:>11}{:>7}{:>11}{:>11}{:>11}{:>7}  {}\n", "screen", "lit", "grain",
                   "default", "suggested", "grid best", "ratio", "sugg. MSE", "MSE@best", "best MSE", "ratio",
                   "both");
        bool all_within = true;
        int both_possible = 0;
        int samples = 0;
        for (auto screen : {fxsample::ScreenColor::Green, fxsample::ScreenColor::Blue}) {
            for (bool uneven : {false, true}) {
                for (auto grain : {fxsample::Grain::Light, fxsample::Grain::Heavy}) {
                    shot.screen = screen;
                    shot.uneven = uneven;
                    shot.grain = grain;
                    const auto m = fx::cli::MeasureSuggestion(shot, stack, 0, !no_plate);
                    const double sad_ratio = m.suggested.sad / m.best_sad;
                    const double mse_ratio = m.suggested.mse / m.best_mse;
                    all_within = all_within && sad_ratio <= 1.1;
                    both_possible += m.closest_both <= 1.1;
                    ++samples;
                    fmt::print("{:<7}{:<8}{:<7}{:>10.1f}{:>11.1f}{:>11.1f}{:>7.3f}{:>11.6f}{:>11.6f}{:>11.6f}{:>7.3f}  "
                               "{:<4}{:.3f}\n",
                               fxsample::ScreenName(screen), uneven ? "uneven" : "even",
                               grain == fxsample::Grain::Light ? "light" : "heavy", m.defaults.sad,
                               m.suggested.sad, m.best_sad, sad_ratio, m.suggested.mse, m.best_sad_mse,
                               m.best_mse, mse_ratio, m.closest_both <= 1.1 ? "yes" : "no", m.closest_both);
                    if (verbose) {
                        fmt::print("      suggested: {}\n      best SAD:  {}\n      both:      {}\n", m.line,
                                   m.best_sad_line, m.closest_both_line);
                    }
                    std::fflush(stdout);
                }
            }
        }
        fmt::print("MSE@best: the MSE of the grid's best SAD settings\n"
                   "both: whether some setting of the grid is within 10% of the best SAD and the best MSE at "
                   "once, and the least over the grid of the larger of its two ratios ({} of {} samples)\n{}\n",
                   both_possible, samples,
                   all_within ? "every suggestion within 10% of the grid's best SAD"
                              : "some suggestion is more than 10% off the grid's best SAD");
        return all_within ? 0 : 1;
    } catch (const std::exception& e) {
        fmt::print(stderr, "suggest-report: {}\n", e.what());
        return 1;
    }
}
