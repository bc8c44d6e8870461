#include "suggest/suggest_measure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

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

namespace {

std::vector<double> Ranks(const std::vector<double>& v)
{
    std::vector<std::size_t> order(v.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    std::vector<double> rank(v.size());
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) {
            ++j;
        }
        for (std::size_t k = i; k <= j; ++k) {
            rank[order[k]] = (static_cast<double>(i) + static_cast<double>(j)) / 2.0 + 1.0;
        }
        i = j + 1;
    }
    return rank;
}

}  // namespace

double Spearman(const std::vector<double>& a, const std::vector<double>& b)
{
    const std::vector<double> ra = Ranks(a), rb = Ranks(b);
    const double n = static_cast<double>(a.size());
    const double mean = (n + 1.0) / 2.0;
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < ra.size(); ++i) {
        ab += (ra[i] - mean) * (rb[i] - mean);
        aa += (ra[i] - mean) * (ra[i] - mean);
        bb += (rb[i] - mean) * (rb[i] - mean);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

double EdgeColourError(const World& picture, const fxsample::SampleShot& sample, bool premultiplied)
{
    double error = 0.0;
    std::size_t n = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const int a = sample.alpha.at(x, y, 0);
            if (a == 0 || a == 255) {
                continue;
            }
            const PF_Pixel& p = picture.at(x, y);
            const double scale = premultiplied ? 1.0 : p.alpha / 255.0;
            const double got[3] = {p.red * scale, p.green * scale, p.blue * scale};
            for (int c = 0; c < 3; ++c) {
                error += std::abs(got[c] - sample.foreground.at(x, y, c) * (a / 255.0));
            }
            n += 3;
        }
    }
    return n > 0 ? error / static_cast<double>(n) : 0.0;
}

SuggestMeasure MeasureSuggestion(const fxsample::ShotOptions& options, const std::string& stack_text, int threads,
                                 bool with_plate, bool keep_mattes)
{
    const fxsample::SampleShot sample = fxsample::MakeSampleShot(options);
    const World frame = ToWorld(sample.shot);
    const World plate = ToWorld(sample.plate);
    std::vector<float> truth(sample.alpha.pixels.size());
    for (std::size_t i = 0; i < truth.size(); ++i) {
        truth[i] = static_cast<float>(sample.alpha.pixels[i]);
    }

    EffectStack stack(stack_text, threads);
    const PF_Pixel backing = EstimateBackingColor(frame);
    const World* given = with_plate ? &plate : nullptr;
    StackSearch search(stack, frame, given, backing);
    const Reference reference = BuildReference(search, frame, given, backing);

    // Every candidate once: the suggestion's score and the true SAD of its matte.
    const std::vector<Candidate> grid = search.Grid();
    std::vector<double> score(grid.size()), sad(grid.size());
    search.ForEachMatte(grid, [&](std::size_t i, const std::vector<std::uint8_t>& matte) {
        score[i] = ScoreMatte(reference, matte);
        double error = 0.0;
        for (std::size_t p = 0; p < matte.size(); ++p) {
            error += std::abs(static_cast<float>(matte[p]) - truth[p]);
        }
        sad[i] = error / 255.0;
    });
    std::map<Candidate, std::size_t> index;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        index[grid[i]] = i;
    }
    const SearchResult found = SearchSettings(search.sliders(), [&](const std::vector<Candidate>& batch) {
        std::vector<double> scores;
        for (const Candidate& c : batch) {
            scores.push_back(score[index.at(c)]);
        }
        return scores;
    });

    SuggestMeasure measure;
    measure.stack = stack.name();
    measure.grid = grid.size();
    measure.tried = found.tried;
    const Suggestion suggestion{backing, found.best, 0.0, 0, found.tried};
    measure.line = SuggestionLine(search, suggestion, std::nullopt);
    measure.suggested_sad = sad[index.at(found.best)];
    measure.rank = 1 + static_cast<std::size_t>(
                           std::count_if(sad.begin(), sad.end(), [&](double v) { return v < measure.suggested_sad; }));
    const std::size_t best = static_cast<std::size_t>(std::min_element(sad.begin(), sad.end()) - sad.begin());
    measure.best_sad = sad[best];
    measure.best_line = SuggestionLine(search, Suggestion{backing, grid[best], 0.0, 0, 0}, std::nullopt);
    measure.spearman = Spearman(score, sad);

    const auto regions = [&](const auto& values) {
        SuggestMeasure::Regions r;
        for (std::size_t p = 0; p < truth.size(); ++p) {
            const double d = std::abs(static_cast<double>(values[p]) - truth[p]) / 255.0;
            (reference.screen[p] ? r.screen : reference.core[p] ? r.core : r.band) += d;
        }
        return r;
    };
    measure.suggested_regions = regions(search.Matte(found.best));
    measure.best_regions = regions(search.Matte(grid[best]));
    measure.reference_regions = regions(reference.opacity);
    if (keep_mattes) {
        measure.suggested_matte = search.Matte(found.best);
        measure.best_matte = search.Matte(grid[best]);
        for (std::size_t p = 0; p < truth.size(); ++p) {
            measure.reference_matte.push_back(static_cast<std::uint8_t>(std::lround(reference.opacity[p])));
            measure.region.push_back(reference.screen[p] ? 0 : reference.core[p] ? 2 : 1);
        }
    }

    Candidate defaults;
    for (const TunedSlider& s : search.sliders()) {
        const EffectHost& host = stack.host(s.effect);
        defaults.push_back(host.param(*host.FindParam(s.name)).u.sd.dephault);
    }
    const auto at_defaults = index.find(defaults);
    measure.defaults_sad = at_defaults != index.end() ? sad[at_defaults->second] : 0.0;

    // The suggested stack's Composite, as render draws it.
    EffectStack composite(stack_text, threads);
    std::vector<StackSetting> settings;
    for (const std::string& set : SuggestionSettings(search, suggestion)) {
        const auto parsed = composite.ParseSetting(set);
        settings.insert(settings.end(), parsed.begin(), parsed.end());
    }
    composite.Apply(settings);
    for (std::size_t e = 0; e < composite.size(); ++e) {
        EffectHost& host = composite.host(e);
        for (int i = 1; i < host.param_count(); ++i) {
            if (host.param(i).param_type == PF_Param_LAYER) {
                host.SetLayer(i, given);
            }
        }
    }
    World out(frame.width(), frame.height(), 0);
    composite.Render(frame, out);
    measure.edge_colour = EdgeColourError(out, sample, true);
    return measure;
}

}  // namespace fx::cli
