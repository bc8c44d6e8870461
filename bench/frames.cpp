/*
 * Paints a synthetic screen shot and its clean plate together, pixel by pixel. One seeded
 * generator supplies all the grain in scan order, so the same size and seed give the same pair,
 * and adding or moving a draw changes every later pixel. The screen colour is worked out first and
 * stored in the plate; the frame then reuses it, alone or mixed with the subject.
 */
#include "bench/frames.h"

#include <algorithm>
#include <cstdlib>

namespace fx::bench {

namespace {

class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed * 2 + 1) {}
    std::uint32_t Next()
    {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        // Keeps the high bits, because the low bits of such a generator repeat after short
        // periods.
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // Both ends are included: a spread of 8 takes the remainder by 17 and gives -8 to 8.
    int Grain(int spread) { return static_cast<int>(Next() % (2u * spread + 1)) - spread; }

private:
    std::uint64_t state_;
};

A_u_char Clamp(int v)
{
    return static_cast<A_u_char>(std::clamp(v, 0, 255));
}

// Skin, hair, cloth with green spill, a white shirt, dark shadows.
const PF_Pixel kSubject[] = {
    {255, 200, 150, 120}, {255, 120, 180, 90}, {255, 140, 160, 100}, {255, 60, 45, 40},
    {255, 230, 230, 225}, {255, 90, 110, 170}, {255, 25, 30, 28},    {255, 170, 120, 90},
};

}  // namespace

Shot MakeShot(int width, int height, std::uint64_t seed)
{
    Shot shot{World(width, height), World(width, height)};
    Rng rng(seed);
    const long cx = width / 2;
    const long cy = height * 3 / 5;
    const long rx = std::max(1, width / 5);
    const long ry = std::max(1, height / 2);
    const long reach = std::max(1L, cx + cy);
    for (int y = 0; y < height; ++y) {
        PF_Pixel* frame = shot.frame.row(y).data();
        PF_Pixel* plate = shot.plate.row(y).data();
        for (int x = 0; x < width; ++x) {
            // Light falls off towards the corners; every channel has its grain.
            const int fall = static_cast<int>(30 * (std::labs(x - cx) + std::labs(y - cy)) / reach);
            const int r = kScreen.red - fall / 3 + rng.Grain(8);
            const int g = kScreen.green - fall + rng.Grain(8);
            const int b = kScreen.blue - fall / 2 + rng.Grain(8);
            plate[x] = PF_Pixel{255, Clamp(r), Clamp(g), Clamp(b)};

            // The subject: an ellipse whose outer band mixes with the screen.
            const long dx = x - cx;
            const long dy = y - cy;
            // Scaled so that 256 is the ellipse's edge. Up to 180 the subject is opaque, and from
            // there it fades out: q = 218 gives t = 38 * 255 / 76 = 127, about half.
            const long q = (dx * dx * ry * ry + dy * dy * rx * rx) * 256 / (rx * rx * ry * ry);
            const int t = q <= 180 ? 255 : q < 256 ? static_cast<int>((256 - q) * 255 / 76) : 0;
            if (t == 0) {
                // Copying the plate's pixel keeps the grain identical in both pictures outside the
                // subject.
                frame[x] = plate[x];
                continue;
            }
            const PF_Pixel& s = kSubject[(x / 7 + y / 11 + (x * y) / 97) % 8];
            const int sr = s.red + rng.Grain(6);
            const int sg = s.green + rng.Grain(6);
            const int sb = s.blue + rng.Grain(6);
            frame[x] = PF_Pixel{255, Clamp((r * (255 - t) + sr * t) / 255), Clamp((g * (255 - t) + sg * t) / 255),
                                Clamp((b * (255 - t) + sb * t) / 255)};
        }
    }
    return shot;
}

}  // namespace fx::bench
