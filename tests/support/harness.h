// Test helpers: load a built plug-in into a stand-in host and drive it.
#ifndef TESTS_SUPPORT_HARNESS_H
#define TESTS_SUPPORT_HARNESS_H

#include <memory>
#include <string>
#include <vector>

#include "host/effect_host.h"

namespace fx::test {

// Path of a built plug-in by effect name ("Corvane", "Mottlex", "Evenwall").
std::string PluginPath(const std::string& effect);

// A host with the effect loaded from its library file, after GlobalSetup and
// ParamsSetup (unless `setup` is false), rows of iterate on `threads` threads.
std::unique_ptr<EffectHost> LoadEffect(const std::string& effect, bool setup = true, int threads = 2);

// A world of `width` x `height` filled with one pixel.
World Solid(int width, int height, PF_Pixel pixel);

// A 1-row world holding these pixels.
World RowOf(const std::vector<PF_Pixel>& pixels);

inline PF_Pixel Px(int a, int r, int g, int b)
{
    return PF_Pixel{static_cast<A_u_char>(a), static_cast<A_u_char>(r), static_cast<A_u_char>(g),
                    static_cast<A_u_char>(b)};
}

// Grain of -8..8 levels, the same for the same pixel and seed on every build.
inline int GrainAt(int x, int y, int seed)
{
    const unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
                       static_cast<unsigned>(seed) * 83492791u;
    return static_cast<int>((h >> 7) % 17) - 8;
}

// A level held to 0..255 and truncated, as the test pictures are drawn.
inline A_u_char ClampedByte(double v)
{
    return static_cast<A_u_char>(v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v);
}

}  // namespace fx::test

inline bool operator==(const PF_Pixel& a, const PF_Pixel& b)
{
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

#include <ostream>
inline std::ostream& operator<<(std::ostream& os, const PF_Pixel& p)
{
    return os << "(" << int(p.alpha) << ", " << int(p.red) << ", " << int(p.green) << ", "
              << int(p.blue) << ")";
}

#endif
