// How good a suggestion is: its matte error on a generated sample shot against
// the best of the grid of every tried setting, both scored on the true alpha.
#ifndef SUGGEST_SUGGEST_MEASURE_H
#define SUGGEST_SUGGEST_MEASURE_H

#include <string>

#include "suggest/suggest.h"
#include "samples/matte_metrics.h"
#include "samples/sample_shot.h"

namespace fx::cli {

struct SuggestMeasure {
    std::string stack;
    std::string line;           // the suggestion as --set list
    fxsample::MatteScore suggested;
    fxsample::MatteScore defaults;  // the tuned sliders at their defaults
    double best_sad = 0.0;      // the grid's best of each, perhaps from different settings
    double best_mse = 0.0;
    double best_sad_mse = 0.0;  // the MSE of the grid's best SAD settings
    std::string best_sad_line;  // the grid's best SAD settings as --set list
    // The grid's settings closest to both bests at once: the least, over the
    // grid, of the larger of SAD / best_sad and MSE / best_mse. At most 1.1
    // when some setting is within 10% of the best SAD and of the best MSE.
    double closest_both = 0.0;
    std::string closest_both_line;
    std::size_t grid = 0;       // settings tried
};

// The sample through `stack`, with the Backing Color estimated from the shot.
// With `with_plate` its clean plate goes to every layer parameter and to the
// suggestion; without, neither sees it, as when suggest is given no --plate.
SuggestMeasure MeasureSuggestion(const fxsample::ShotOptions& shot, const std::string& stack, int threads = 0,
                                 bool with_plate = true);

World ToWorld(const fxsample::Image8& image);

}  // namespace fx::cli

#endif
