#include "suggest/suggest_measure.h"

#include <algorithm>
#include <limits>

#include "cli/backing_estimate.h"

namespace fx::cli {

World ToWorld(const fxsample::Image8& image)
{
    World world(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        auto row = world.row(y);
        for (int x = 0; x < image.width; ++x) {
            const auto c = [&](int channel) { return image.at(x, y, channel); };
            row[x] = PF_Pixel{image.channels == 4 ? c(3) : A_u_char{255}, c(0), c(1), c(2)};
        }
    }
    return world;
}

SuggestMeasure MeasureSuggestion(const fxsample::ShotOptions& options, const std::string& stack_text, int threads,
                                 bool with_plate)
{
    const fxsample::SampleShot sample = fxsample::MakeSampleShot(options);
    const World frame = ToWorld(sample.shot);
    const World plate = ToWorld(sample.plate);
    std::vector<float> truth(sample.alpha.pixels.size());
    for (std::size_t i = 0; i < truth.size(); ++i) {
        truth[i] = static_cast<float>(sample.alpha.pixels[i]) / 255.0f;
    }

    EffectStack stack(stack_text, threads);
    const PF_Pixel backing = EstimateBackingColor(frame);
    const World* given = with_plate ? &plate : nullptr;
    StackSearch search(stack, frame, given, backing);
    std::vector<float> matte(truth.size());
    const auto score = [&](const Candidate& c) {
        const auto& m = search.Matte(c);
        for (std::size_t i = 0; i < m.size(); ++i) {
            matte[i] = static_cast<float>(m[i]) / 255.0f;
        }
        return fxsample::ScoreMatte(matte, truth);
    };

    SuggestMeasure measure;
    measure.stack = stack.name();
    const Suggestion suggestion = Suggest(search, frame, given, backing);
    measure.line = SuggestionLine(search, suggestion, std::nullopt);
    measure.suggested = score(suggestion.values);

    Candidate defaults;
    for (const TunedSlider& s : search.sliders()) {
        const EffectHost& host = stack.host(s.effect);
        defaults.push_back(host.param(*host.FindParam(s.name)).u.sd.dephault);
    }
    measure.defaults = score(defaults);

    measure.best_sad = std::numeric_limits<double>::infinity();
    measure.best_mse = std::numeric_limits<double>::infinity();
    const std::vector<Candidate> grid = search.Grid();
    std::vector<fxsample::MatteScore> scores;
    for (const Candidate& c : grid) {
        const auto s = score(c);
        scores.push_back(s);
        if (s.sad < measure.best_sad) {
            measure.best_sad = s.sad;
            measure.best_sad_mse = s.mse;
            measure.best_sad_line = SuggestionLine(search, Suggestion{backing, c, 0.0, 0}, std::nullopt);
        }
        measure.best_mse = std::min(measure.best_mse, s.mse);
        ++measure.grid;
    }
    measure.closest_both = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const double worse = std::max(scores[i].sad / measure.best_sad, scores[i].mse / measure.best_mse);
        if (worse < measure.closest_both) {
            measure.closest_both = worse;
            measure.closest_both_line = SuggestionLine(search, Suggestion{backing, grid[i], 0.0, 0}, std::nullopt);
        }
    }
    return measure;
}

}  // namespace fx::cli
