/*
 * Paints synthetic screen frames and reduces finished frames to one number. MakeScene walks the
 * pixels row by row, drawing all noise from a single generator, so every pixel depends on the
 * draws made before it. Adding, removing or reordering a draw therefore changes the rest of the
 * frame and every hash made from it. HashPixels reads a frame in the same row order.
 */
#include "tests/crosscheck/scenes.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace fx::check {

namespace {

// Foreground colours: skin, spill-tinted greens, bluish tones, white, near
// black; both orders of the two non-screen channels occur.
const PF_Pixel kForeground[] = {
    {255, 200, 150, 120}, {255, 120, 180, 90}, {255, 140, 160, 100}, {255, 90, 230, 110},
    {255, 150, 170, 100}, {255, 100, 120, 200}, {255, 60, 90, 240},  {255, 255, 255, 255},
    {255, 20, 30, 25},    {255, 230, 60, 50},  {255, 70, 140, 160},  {255, 128, 128, 128},
};

A_u_char Clamp(int v)
{
    return static_cast<A_u_char>(std::clamp(v, 0, 255));
}

}  // namespace

// Each pixel is built up in layers: darkened screen with grain, subject blended over it, alpha,
// then perhaps a speckle replacing everything.
World MakeScene(int width, int height, const SceneSpec& spec)
{
    World world(width, height);
    Rng rng(spec.seed);
    const int cx = width / 2;
    const int cy = height / 2;
    const int rx = std::max(1, width / 4);
    const int ry = std::max(1, height / 3);
    // The largest distance from the centre, so the darkening peaks at the corner: at 64 by 48,
    // pixel (0, 0) gives 24 * (32 + 24) / 56 = 24.
    const int reach = std::max(1, cx + cy);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int fall = spec.unevenness * (std::abs(x - cx) + std::abs(y - cy)) / reach;
            // One draw per statement fixes the order of the draws, which C++ leaves open between
            // function arguments.
            int r = spec.backing.red - fall + rng.Around(spec.grain);
            int g = spec.backing.green - fall + rng.Around(spec.grain);
            int b = spec.backing.blue - fall + rng.Around(spec.grain);
            if (spec.subject) {
                // q < 256 inside the ellipse; the outer part of it is the soft edge.
                const long dx = x - cx;
                const long dy = y - cy;
                // Squared ellipse distance scaled so that 256 is the rim. With both radii 16, a
                // pixel 14 columns from the centre gives q = 196 and a cover t of 60 * 255 / 96 =
                // 159.
                const long q = (dx * dx * ry * ry + dy * dy * rx * rx) * 256 / (long{rx} * rx * ry * ry);
                const int t = q <= 160 ? 255 : q < 256 ? static_cast<int>((256 - q) * 255 / 96) : 0;
                if (t > 0) {
                    const PF_Pixel& f = kForeground[(x / 3 + y / 5) % std::size(kForeground)];
                    const int fr = f.red + rng.Around(spec.grain / 2);
                    const int fg = f.green + rng.Around(spec.grain / 2);
                    const int fb = f.blue + rng.Around(spec.grain / 2);
                    r = (r * (255 - t) + fr * t) / 255;
                    g = (g * (255 - t) + fg * t) / 255;
                    b = (b * (255 - t) + fb * t) / 255;
                }
            }
            // A strip of falling alpha at the right edge.
            int alpha = x >= width - 4 ? (height > 1 ? y * 255 / (height - 1) : 255) : 255;
            PF_Pixel p{Clamp(alpha), Clamp(r), Clamp(g), Clamp(b)};
            // Without speckles the test stops before drawing, so the generator does not advance.
            if (spec.speckles && rng.Next() % 16 == 0) {
                const std::uint32_t v = rng.Next();
                p = PF_Pixel{static_cast<A_u_char>(v), static_cast<A_u_char>(v >> 8),
                             static_cast<A_u_char>(v >> 16), static_cast<A_u_char>(v >> 24)};
            }
            world.at(x, y) = p;
        }
    }
    return world;
}

std::uint64_t HashPixels(const World& world)
{
    std::uint64_t h = 0xcbf29ce484222325u;
    for (int y = 0; y < world.height(); ++y) {
        for (const PF_Pixel& p : world.row(y)) {
            // Channels are read by name, so the hash does not depend on how a pixel lies in
            // memory.
            for (A_u_char byte : {p.alpha, p.red, p.green, p.blue}) {
                h ^= byte;
                h *= 0x100000001b3u;
            }
        }
    }
    return h;
}

}  // namespace fx::check
