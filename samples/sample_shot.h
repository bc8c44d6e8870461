// The bundled sample shot: a subject with soft edges and loose hair strands in
// front of a grainy blue or green screen, its clean plate and the true alpha.
// Everything comes from a seeded generator, so a seed always gives the same bytes.
#ifndef SAMPLES_SAMPLE_SHOT_H
#define SAMPLES_SAMPLE_SHOT_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fxsample {

enum class ScreenColor { Green, Blue };
enum class Grain { Light, Heavy };

// A subject of its own: a photo's foreground colour (RGB, not premultiplied)
// and its alpha, `width` by `height`.
struct Cutout {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> alpha;
};

struct ShotOptions {
    ScreenColor screen = ScreenColor::Green;
    bool uneven = true;  // vignette, light falloff, panel seams and folds
    Grain grain = Grain::Light;
    int width = 960;
    int height = 540;
    std::uint64_t seed = 1;

    // The rest vary the shot beyond the bundled sample; their defaults give it.
    // The screen's colour where it is lit as intended (red, green, blue, 0 to
    // 255); unset: the sample's green or blue. Its largest channel decides the
    // screen the shot counts as.
    std::optional<std::array<double, 3>> screen_rgb;
    double falloff = 0.0;        // the light falls by this share from the left edge to the right
    double grain_sigma = 0.0;    // the green channel's grain deviation in levels; 0: from `grain`
    bool plate_grain = true;     // without, the plate is the screen exactly
    int motion_blur = 0;         // the subject smeared over this many pixels across
    double subject_scale = 1.0;  // the subject's size; smaller ones stand at the bottom, off centre
    double hair = 1.0;           // how many loose strands, as a share of the sample's
    bool prop = false;           // a hard-edged object held beside the subject
    // In place of the drawn subject (and its hair and prop): this one, scaled
    // to the subject's canvas height and centred on it.
    std::shared_ptr<const Cutout> cutout;
};

// Interleaved 8-bit pixels, `channels` per pixel, rows top to bottom.
struct Image8 {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<std::uint8_t> pixels;

    std::uint8_t at(int x, int y, int c) const
    {
        return pixels[(static_cast<std::size_t>(y) * width + x) * channels + c];
    }
};

struct SampleShot {
    Image8 shot;   // RGBA, alpha 255
    Image8 plate;  // RGBA, alpha 255: the same screen without the subject
    Image8 alpha;  // one channel: the alpha the shot was composed with
    Image8 foreground;  // RGB: the subject's own colour, not premultiplied (0 where alpha is)
    // The screen's colour where it is lit as intended, before grain.
    std::array<int, 3> screen_rgb{};
};

SampleShot MakeSampleShot(const ShotOptions& options);

// A shot of the varied set: screen hue and brightness, uneven light, grain,
// motion blur, subject size, hair and hard edges, plate grain, all drawn from
// `seed`. Half of the seeds give a green screen, half a blue one.
ShotOptions VariedShot(std::uint64_t seed, int width, int height);
// One line naming what VariedShot drew, for reports.
std::string DescribeShot(const ShotOptions& options);

const char* ScreenName(ScreenColor screen);

}  // namespace fxsample

#endif
