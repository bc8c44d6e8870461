// Test frames made in code, the same bytes on every system: integer
// arithmetic only, from a fixed seed.
#ifndef TESTS_CROSSCHECK_SCENES_H
#define TESTS_CROSSCHECK_SCENES_H

#include <cstdint>

#include "host/world.h"

namespace fx::check {

class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed * 2 + 1) {}
    std::uint32_t Next()
    {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state_ >> 32);
    }
    // -spread to +spread.
    int Around(int spread) { return static_cast<int>(Next() % static_cast<std::uint32_t>(2 * spread + 1)) - spread; }

private:
    std::uint64_t state_;
};

struct SceneSpec {
    PF_Pixel backing;     // the screen's colour at its centre
    int grain = 10;       // each channel of the screen varies by up to this much
    int unevenness = 24;  // the screen darkens by up to this much towards its edges
    bool subject = true;  // an ellipse of foreground colours with a soft edge
    bool speckles = true; // one pixel in sixteen entirely random, alpha included
    std::uint64_t seed = 1;
};

World MakeScene(int width, int height, const SceneSpec& spec);

// 64-bit FNV-1a over every pixel of the world (alpha, red, green, blue), row by row.
std::uint64_t HashPixels(const World& world);

}  // namespace fx::check

#endif
