// The bundled sample shot: a subject with soft edges and loose hair strands in
// front of a grainy blue or green screen, its clean plate and the true alpha.
// Everything comes from a seeded generator, so a seed always gives the same bytes.
#ifndef SAMPLES_SAMPLE_SHOT_H
#define SAMPLES_SAMPLE_SHOT_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fxsample {

enum class ScreenColor { Green, Blue };
enum class Grain { Light, Heavy };

struct ShotOptions {
    ScreenColor screen = ScreenColor::Green;
    bool uneven = true;  // vignette, light falloff, panel seams and folds
    Grain grain = Grain::Light;
    int width = 960;
    int height = 540;
    std::uint64_t seed = 1;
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
    // The screen's colour where it is lit as intended, before grain.
    std::array<int, 3> screen_rgb{};
};

SampleShot MakeSampleShot(const ShotOptions& options);

const char* ScreenName(ScreenColor screen);

}  // namespace fxsample

#endif
