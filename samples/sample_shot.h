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
    // The screen's light thrown back onto the subject: near its edges the
    // subject's colour in the shot moves up to this share of the way to the
    // screen's. The true foreground stays the subject's own colour, which is
    // what a keyer should give back.
    double spill = 0.0;
    // The screen covers only this part of the frame (its left, top and right
    // edges as shares of the width and height; it reaches the bottom); beyond
    // it the studio's grey wall, in the shot and the plate alike. Unset: all.
    std::optional<std::array<double, 3>> screen_extent;
    // How the shot and the plate are stored: losslessly, or as JPEG or H.264
    // with 4:2:0 chroma. MakeSampleShot only records it: the measurement
    // encodes and decodes both through ffmpeg.
    enum class Compression { None, Jpeg, H264 };
    Compression compression = Compression::None;
    int quality = 0;  // JPEG: ffmpeg's -q:v (2 best to 31); H.264: its -crf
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
    // One channel, 1 where the frame shows the studio beyond the screen's
    // extent (ShotOptions::screen_extent), which no keyer is asked to key
    // (a garbage matte's work); empty when the screen fills the frame.
    Image8 beyond;
};

SampleShot MakeSampleShot(const ShotOptions& options);

// A shot of the varied set: screen hue and brightness, uneven light, grain,
// motion blur, subject size, hair and hard edges, plate grain, all drawn from
// `seed`. Half of the seeds give a green screen, half a blue one.
ShotOptions VariedShot(std::uint64_t seed, int width, int height);
// A shot of the hard set: a varied shot made harder in one of seven ways,
// by `seed` % 7: 0 heavy grain (about 10 levels in the screen's channel) with
// a plate of its own grain, 1 a dark screen (its channel below 80) with heavy
// grain, 2 an evenly lit screen, 3 H.264 and 4 JPEG compression (4:2:0), 5
// spill on the subject's edges, 6 a screen that fills only part of the frame.
ShotOptions HardShot(std::uint64_t seed, int width, int height);
// One line naming what VariedShot or HardShot drew, for reports.
std::string DescribeShot(const ShotOptions& options);

const char* ScreenName(ScreenColor screen);

}  // namespace fxsample

#endif
