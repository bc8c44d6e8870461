/*
 * Scores a suggested key against a generated shot whose true alpha is known. The shot is drawn,
 * its pictures go through ffmpeg's lossy coding if asked, and MeasureSuggestion then takes every
 * candidate of the search grid and stores two numbers for it: its score against an estimated
 * reference and its summed absolute difference (SAD) from the true alpha. The suggestion's search
 * runs on the stored scores, so it and the exhaustive best are judged on the same mattes. Regions,
 * band error and edge colour then say where the two differ.
 */
#include "suggest/suggest_measure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/core.h>

#include "cli/backing_estimate.h"
#include "images/image_io.h"

namespace fx::cli {

// PF_Pixel takes alpha first, while the image keeps it as channel 3; a picture without four
// channels becomes opaque. Channels 0 to 2 are read in either case, so a one-channel picture such
// as the true alpha cannot pass through here.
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

// Ranks start at 1, and equal values share the mean of the places they fill. For {5, 3, 5} the 3
// sorts first and gets rank 1; the fives hold positions 1 and 2 counted from 0, so each gets (1 +
// 2) / 2 + 1 = 2.5.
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
    // Ranks 1 to n average (n + 1) / 2, and ties leave that unchanged because shared ranks keep
    // the same sum: 1, 2.5 and 2.5 still average 2.
    const double mean = (n + 1.0) / 2.0;
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < ra.size(); ++i) {
        ab += (ra[i] - mean) * (rb[i] - mean);
        aa += (ra[i] - mean) * (ra[i] - mean);
        bb += (rb[i] - mean) * (rb[i] - mean);
    }
    // A list of equal values, or one with fewer than two entries, has no spread in rank; returning
    // 0 avoids a division by zero.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// `pixel` is the row-major index y * width + x. An empty mask lets every pixel count; otherwise a
// nonzero mask byte takes its pixel out.
bool Counted(const fxsample::SampleShot& sample, std::size_t pixel)
{
    return sample.beyond.pixels.empty() || sample.beyond.pixels[pixel] == 0;
}

namespace {

// An RGBA picture stored by ffmpeg as JPEG or H.264 (4:2:0, padded to even
// sides) and read back. The files live in a temporary folder of our own, so
// nothing outside reaches the commands.
void RoundTrip(fxsample::Image8& image, const fxsample::ShotOptions& o)
{
    char folder[] = "/tmp/suggest-measure-XXXXXX";
    if (!mkdtemp(folder)) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    const std::filesystem::path dir = folder;
    const std::string in = (dir / "in.png").string(), raw = (dir / "out.rgba").string();
    WriteImage(in, ToWorld(image));
    const bool jpeg = o.compression == fxsample::ShotOptions::Compression::Jpeg;
    const std::string coded = (dir / (jpeg ? "coded.jpg" : "coded.mp4")).string();
    const std::string encode =
        jpeg ? fmt::format("-c:v mjpeg -q:v {} -pix_fmt yuvj420p", o.quality)
             : fmt::format("-c:v libx264 -preset medium -crf {} -pix_fmt yuv420p -threads 1", o.quality);
    // A 481x270 picture is stored as 482x270 and cropped back from the top left. The conversion to
    // rgba has to come before the crop: on 4:2:0 video, crop rounds sizes down to whole chroma
    // samples, which would lose the odd column.
    const std::string commands[] = {
        fmt::format("ffmpeg -v error -nostdin -y -i '{}' -vf 'pad=ceil(iw/2)*2:ceil(ih/2)*2' {} '{}'", in, encode, coded),
        fmt::format("ffmpeg -v error -nostdin -y -i '{}' -vf 'format=rgba,crop={}:{}:0:0' -frames:v 1 -f rawvideo '{}'",
                    coded, image.width, image.height, raw),
    };
    for (const std::string& command : commands) {
        if (std::system(command.c_str()) != 0) {
            std::filesystem::remove_all(dir);
            throw std::runtime_error(fmt::format("ffmpeg failed: {}", command));
        }
    }
    std::ifstream file(raw, std::ios::binary);
    // Sized by the picture as it came in, which must therefore have four channels already to match
    // the width * height * 4 bytes of the raw file.
    std::vector<std::uint8_t> rgba(image.pixels.size());
    file.read(reinterpret_cast<char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
    const bool whole = file.gcount() == static_cast<std::streamsize>(rgba.size());
    std::filesystem::remove_all(dir);
    if (!whole) {
        throw std::runtime_error("ffmpeg read back a short picture");
    }
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i + 3] = 255;
    }
    image.pixels = std::move(rgba);
}

}  // namespace

fxsample::SampleShot MakeMeasuredShot(const fxsample::ShotOptions& options)
{
    // Only the shot and the plate take the loss. The true alpha and foreground stay as drawn, so
    // later errors include what the compression did to the key.
    fxsample::SampleShot sample = fxsample::MakeSampleShot(options);
    if (options.compression != fxsample::ShotOptions::Compression::None) {
        RoundTrip(sample.shot, options);
        RoundTrip(sample.plate, options);
    }
    return sample;
}

// Both sides are compared as colour times alpha. A straight pixel of 200 at alpha 128 counts as
// 100.4; against a true 200 at alpha 102, which gives 80, the error is 20.4. The mean is per
// channel, hence n grows by 3 a pixel, and it is 0 when no pixel qualifies.
double EdgeColourError(const World& picture, const fxsample::SampleShot& sample, bool premultiplied)
{
    double error = 0.0;
    std::size_t n = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const int a = sample.alpha.at(x, y, 0);
            if (a == 0 || a == 255 || !Counted(sample, static_cast<std::size_t>(y) * picture.width() + x)) {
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
    return MeasureSuggestion(MakeMeasuredShot(options), stack_text, threads, with_plate, keep_mattes);
}

SuggestMeasure MeasureSuggestion(const fxsample::SampleShot& sample, const std::string& stack_text, int threads,
                                 bool with_plate, bool keep_mattes)
{
    const World frame = ToWorld(sample.shot);
    const World plate = ToWorld(sample.plate);
    std::vector<float> truth(sample.alpha.pixels.size()), counted(truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i) {
        truth[i] = static_cast<float>(sample.alpha.pixels[i]);
        counted[i] = Counted(sample, i) ? 1.0f : 0.0f;
    }

    EffectStack stack(stack_text, threads);
    const PF_Pixel backing = EstimateBackingColor(frame);
    const World* given = with_plate ? &plate : nullptr;
    StackSearch search(stack, frame, given, backing);
    const Reference reference = BuildReference(search, frame, given, backing);

    // Every candidate once: the suggestion's score and the true SAD of its matte.
    const std::vector<Candidate> grid = search.Grid();
    std::vector<double> score(grid.size()), sad(grid.size());
    // Each call writes only to slot i, so the order in which mattes arrive does not matter.
    // Dividing by 255 gives alpha units: a matte of 200 where the truth is 149 adds 0.2.
    search.ForEachMatte(grid, [&](std::size_t i, const std::vector<std::uint8_t>& matte) {
        score[i] = ScoreMatte(reference, matte);
        double error = 0.0;
        for (std::size_t p = 0; p < matte.size(); ++p) {
            error += counted[p] * std::abs(static_cast<float>(matte[p]) - truth[p]);
        }
        sad[i] = error / 255.0;
    });
    std::map<Candidate, std::size_t> index;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        index[grid[i]] = i;
    }
    // Replays the suggestion's search on the stored scores instead of rendering again. Candidates
    // are matched by exact value, and `at` throws if the search asks for one that the grid does
    // not hold.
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
    // Only strictly smaller errors are counted, so ties share the better place: among errors 3, 1,
    // 2 and 2, a suggestion at 2 ranks second.
    measure.rank = 1 + static_cast<std::size_t>(
                           std::count_if(sad.begin(), sad.end(), [&](double v) { return v < measure.suggested_sad; }));
    const std::size_t best = static_cast<std::size_t>(std::min_element(sad.begin(), sad.end()) - sad.begin());
    measure.best_sad = sad[best];
    measure.best_line = SuggestionLine(search, Suggestion{backing, grid[best], 0.0, 0, 0}, std::nullopt);
    measure.spearman = Spearman(score, sad);
    measure.suggested_score = score[index.at(found.best)];
    measure.best_score = score[best];
    const std::size_t lowest = static_cast<std::size_t>(std::min_element(score.begin(), score.end()) - score.begin());
    measure.lowest_score = score[lowest];
    measure.lowest_sad = sad[lowest];

    // Splits the SAD by the reference's regions, not by the true alpha. Screen is tested first and
    // whatever is neither screen nor core falls to the band, so each pixel lands in exactly one
    // sum. `values` may be a byte matte or the reference's opacity.
    const auto regions = [&](const auto& values) {
        SuggestMeasure::Regions r;
        for (std::size_t p = 0; p < truth.size(); ++p) {
            const double d = counted[p] * std::abs(static_cast<double>(values[p]) - truth[p]) / 255.0;
            (reference.screen[p] ? r.screen : reference.core[p] ? r.core : r.band) += d;
        }
        return r;
    };
    measure.suggested_regions = regions(search.Matte(found.best));
    measure.band_error = BandError(search.Matte(found.best), sample);
    measure.best_regions = regions(search.Matte(grid[best]));
    measure.best_band_error = BandError(search.Matte(grid[best]), sample);
    measure.reference_band_error = BandError(reference.opacity, sample);
    measure.reference_regions = regions(reference.opacity);
    if (keep_mattes) {
        measure.suggested_matte = search.Matte(found.best);
        measure.best_matte = search.Matte(grid[best]);
        for (std::size_t p = 0; p < truth.size(); ++p) {
            measure.reference_matte.push_back(static_cast<std::uint8_t>(std::lround(reference.opacity[p])));
            measure.region.push_back(reference.screen[p] ? 0 : reference.core[p] ? 2 : 1);
        }
    }

    // Gathered in the order of the sliders to form a candidate that can be looked up. If the grid
    // has no such point, defaults_sad is 0, which then means not measured rather than a perfect
    // key.
    Candidate defaults;
    for (const TunedSlider& s : search.sliders()) {
        const EffectHost& host = stack.host(s.effect);
        defaults.push_back(host.param(*host.FindParam(s.name)).u.sd.dephault);
    }
    const auto at_defaults = index.find(defaults);
    measure.defaults_sad = at_defaults != index.end() ? sad[at_defaults->second] : 0.0;

    // The suggested and the best stack's Composite, as render draws them.
    const auto edge_colour = [&](const Candidate& values) {
        // A separate stack, so that the settings applied here leave `stack` as it was. The
        // candidate passes through its text form and is parsed back before it is applied.
        EffectStack composite(stack_text, threads);
        std::vector<StackSetting> settings;
        for (const std::string& set : SuggestionSettings(search, Suggestion{backing, values, 0.0, 0, 0})) {
            const auto parsed = composite.ParseSetting(set);
            settings.insert(settings.end(), parsed.begin(), parsed.end());
        }
        composite.Apply(settings);
        for (std::size_t e = 0; e < composite.size(); ++e) {
            EffectHost& host = composite.host(e);
            // By After Effects convention parameter 0 is the effect's input layer, so the plate
            // goes only to layer parameters after it.
            for (int i = 1; i < host.param_count(); ++i) {
                if (host.param(i).param_type == PF_Param_LAYER) {
                    host.SetLayer(i, given);
                }
            }
        }
        World out(frame.width(), frame.height(), 0);
        composite.Render(frame, out);
        return EdgeColourError(out, sample, true);
    };
    measure.edge_colour = edge_colour(found.best);
    measure.best_edge_colour = edge_colour(grid[best]);
    return measure;
}

}  // namespace fx::cli
