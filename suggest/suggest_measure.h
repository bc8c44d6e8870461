// How good a suggestion is on a generated shot: its matte error against the
// best that an exhaustive search of the same sliders finds, both scored on the
// true alpha, and how well the suggestion's score ranks the candidates.
#ifndef SUGGEST_SUGGEST_MEASURE_H
#define SUGGEST_SUGGEST_MEASURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "suggest/suggest.h"
#include "samples/matte_metrics.h"
#include "samples/sample_shot.h"

namespace fx::cli {

struct SuggestMeasure {
    std::string stack;
    std::string line;           // the suggestion as --set list
    double suggested_sad = 0.0;
    double defaults_sad = 0.0;  // the tuned sliders at their defaults
    double best_sad = 0.0;      // the exhaustive search's best, on the true alpha
    std::string best_line;
    std::size_t rank = 0;       // the suggestion's place among all candidates by true SAD, 1 the best
    std::size_t grid = 0;       // candidates of the exhaustive search
    std::size_t tried = 0;      // candidates the suggestion's search rendered
    double spearman = 0.0;      // rank correlation of the suggestion's score with the true SAD
    // The suggested stack's Composite against the true colour at the edge: the
    // mean absolute difference of the premultiplied colour over the pixels of
    // partial true alpha, in levels.
    double edge_colour = 0.0;
    double best_edge_colour = 0.0;  // the same for the exhaustive search's best
    // The mean signed error (matte minus true alpha, in levels 0 to 255) where
    // the true alpha is between 25% and 75%: above 0 the soft edge is keyed
    // too opaque. The suggestion's and the best's.
    double band_error = 0.0, best_band_error = 0.0, reference_band_error = 0.0;
    // Scores against the reference: the suggestion's, the best's, the lowest of
    // every candidate, and the true SAD of the candidate that scores lowest.
    double suggested_score = 0.0, best_score = 0.0, lowest_score = 0.0, lowest_sad = 0.0;
    // The true SAD of the suggestion and of the best, and the reference's own,
    // in the sure screen, the sure subject and the band between.
    struct Regions {
        double screen = 0, band = 0, core = 0;
    };
    Regions suggested_regions, best_regions, reference_regions;
    // With keep_mattes: the suggested and the best candidate's mattes and the
    // reference, 0 to 255 per pixel, and the region of each pixel (0 screen,
    // 1 band, 2 subject).
    std::vector<std::uint8_t> suggested_matte, best_matte, reference_matte, region;
};

// The shot as MakeSampleShot draws it, its shot and plate then stored and
// read back as the options' compression asks (ffmpeg: JPEG or H.264, 4:2:0).
fxsample::SampleShot MakeMeasuredShot(const fxsample::ShotOptions& options);

// The shot through `stack`, with the Backing Color estimated from the shot.
// With `with_plate` its clean plate goes to every layer parameter and to the
// suggestion; without, neither sees it, as when suggest is given no --plate.
// Every candidate is rendered once: its matte is scored both ways.
SuggestMeasure MeasureSuggestion(const fxsample::ShotOptions& shot, const std::string& stack, int threads = 0,
                                 bool with_plate = true, bool keep_mattes = false);
// The same on a shot already drawn (MakeMeasuredShot), for callers that also
// read the shot itself.
SuggestMeasure MeasureSuggestion(const fxsample::SampleShot& sample, const std::string& stack, int threads = 0,
                                 bool with_plate = true, bool keep_mattes = false);

// The premultiplied colour error at the edge (see SuggestMeasure) of a picture
// whose colour is premultiplied (`premultiplied`) or straight. Pixels beyond
// the screen (SampleShot::beyond) count in neither this nor any SAD.
bool Counted(const fxsample::SampleShot& sample, std::size_t pixel);
double EdgeColourError(const World& picture, const fxsample::SampleShot& sample, bool premultiplied);
// The mean signed error of a matte in the 25-75% band (see SuggestMeasure).
template <class Values>
double BandError(const Values& matte, const fxsample::SampleShot& sample)
{
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t p = 0; p < sample.alpha.pixels.size(); ++p) {
        const int a = sample.alpha.pixels[p];
        if (a >= 64 && a <= 191 && Counted(sample, p)) {
            sum += static_cast<double>(matte[p]) - a;
            ++n;
        }
    }
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

// Spearman's rank correlation of two equally long lists, ties ranked by their mean.
double Spearman(const std::vector<double>& a, const std::vector<double>& b);

World ToWorld(const fxsample::Image8& image);

}  // namespace fx::cli

#endif
