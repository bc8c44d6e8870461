// Frames for the benchmarks: a grainy, unevenly lit screen with a subject,
// made in a moment from a fixed seed, and its clean plate.
#ifndef BENCH_FRAMES_H
#define BENCH_FRAMES_H

#include <cstdint>

#include "host/world.h"

namespace fx::bench {

// The green screen's colour where it is lit as intended.
inline constexpr PF_Pixel kScreen{255, 52, 170, 82};

struct Shot {
    World frame;  // screen, subject with soft edges, grain
    World plate;  // the same screen without the subject
};

Shot MakeShot(int width, int height, std::uint64_t seed = 1);

}  // namespace fx::bench

#endif
