// suggest-report: how close the suggested settings come to the best of the
// grid of tried settings, on the generated sample shots (green and blue, even
// and uneven screens, light and heavy grain), scored against the true alpha.
#include <cstdio>
#include <exception>

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include "host/suggest_measure.h"

// Takes the stack, sample size and seed from the command line, then measures 2 x 2 x 2 = 8 shots.
// One ShotOptions serves them all: size and seed stay fixed while the loops change screen,
// unevenness and grain. For each shot MeasureSuggestion gives the errors of the default, suggested
// and best settings, which become a table row and two ratios. The ratios also feed all_within,
// which picks the closing line and the exit status.
int main(int argc, char** argv)
{
    CLI::App app("suggest-report: the matte error (SAD, MSE) of fxhost suggest's settings on the sample "
                 "shots, against the best of the grid search over the same sliders",
                 "suggest-report");
    std::string stack = "Evenwall+Mottlex+Corvane";
    std::string size = "960x540";
    std::uint64_t seed = 1;
    bool verbose = false;
    app.add_option("--stack", stack, "The stack, ending in Corvane")->capture_default_str();
    app.add_option("--size", size, "Sample size, WIDTHxHEIGHT")->capture_default_str();
    app.add_option("--seed", seed, "Sample seed")->capture_default_str();
    app.add_flag("--verbose,-v", verbose, "Also print the suggested and the best settings");
    CLI11_PARSE(app, argc, argv);

    fxsample::ShotOptions shot;
    shot.seed = seed;
    // Both numbers must convert: "960x540" gives 2, while "960" alone gives 1 and ends with status
    // 2 before anything is measured.
    if (std::sscanf(size.c_str(), "%dx%d", &shot.width, &shot.height) != 2) {
        fmt::print(stderr, "suggest-report: --size wants WIDTHxHEIGHT\n");
        return 2;
    }
    try {
        fmt::print("{} on {}x{} samples (seed {}); SAD summed over pixels, MSE per pixel, alpha 0 to 1\n",
                   stack, shot.width, shot.height, seed);
        fmt::print("{:<7}{:<8}{:<7}{:>11}{:>11}{:>11}{:>8}{:>12}{:>12}{:>8}\n", "screen", "lit", "grain",
                   "default", "suggested", "grid best", "ratio", "sugg. MSE", "best MSE", "ratio");
        bool all_within = true;
        for (auto screen : {fxsample::ScreenColor::Green, fxsample::ScreenColor::Blue}) {
            for (bool uneven : {false, true}) {
                for (auto grain : {fxsample::Grain::Light, fxsample::Grain::Heavy}) {
                    shot.screen = screen;
                    shot.uneven = uneven;
                    shot.grain = grain;
                    const auto m = fx::cli::MeasureSuggestion(shot, stack);
                    // 1.0 means the suggestion equals the grid's best; below 1.0 it beats every
                    // setting the grid tried.
                    const double sad_ratio = m.suggested.sad / m.best_sad;
                    const double mse_ratio = m.suggested.mse / m.best_mse;
                    // Stays false once a shot misses. A suggested SAD of 105 against a best of 100
                    // (1.05) passes, but an MSE ratio of 1.2 on the same shot still fails the run.
                    all_within = all_within && sad_ratio <= 1.1 && mse_ratio <= 1.1;
                    fmt::print("{:<7}{:<8}{:<7}{:>11.1f}{:>11.1f}{:>11.1f}{:>8.3f}{:>12.6f}{:>12.6f}{:>8.3f}\n",
                               fxsample::ScreenName(screen), uneven ? "uneven" : "even",
                               grain == fxsample::Grain::Light ? "light" : "heavy", m.defaults.sad,
                               m.suggested.sad, m.best_sad, sad_ratio, m.suggested.mse, m.best_mse, mse_ratio);
                    if (verbose) {
                        fmt::print("      suggested: {}\n      best SAD:  {}\n", m.line, m.best_sad_line);
                    }
                    // Shows each row as soon as it is measured, even when stdout is a pipe or file
                    // and would be buffered.
                    std::fflush(stdout);
                }
            }
        }
        fmt::print("{}\n", all_within ? "every suggestion within 10% of the grid's best SAD and MSE"
                                      : "some suggestion is more than 10% off the grid's best");
        return all_within ? 0 : 1;
    } catch (const std::exception& e) {
        fmt::print(stderr, "suggest-report: {}\n", e.what());
        return 1;
    }
}
