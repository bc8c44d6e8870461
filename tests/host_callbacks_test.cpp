// The stand-in host's iterate and copy, called as an effect calls them, on a
// pool of several threads and on worlds whose rows carry padding.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tests/support/harness.h"

namespace fx::test {
namespace {

// Shared through refcon by the callback calls of one iterate run. Those calls may come from
// several threads, so the counters are atomic; src is null when no source world is passed.
struct Visits {
    const World* src;
    const World* dst;
    int width;
    std::vector<std::atomic<int>>* calls;
    std::atomic<int> wrong_pointers{0};
};

// Counts its (x, y), checks both pixel pointers against the worlds, and marks
// the output pixel with its coordinates.
PF_Err Visit(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    Visits& v = *static_cast<Visits*>(refcon);
    // Without a source world the callback must get a null input pointer, not some pixel of the
    // output.
    const PF_Pixel* expected_in = v.src != nullptr ? &v.src->at(x, y) : nullptr;
    if (in != expected_in || out != &v.dst->at(x, y)) {
        ++v.wrong_pointers;
    }
    // Indexed by row without padding: (5, 3) at width 40 is element 125. A pixel visited twice
    // leaves 2 there.
    ++(*v.calls)[static_cast<std::size_t>(y * v.width + x)];
    *out = PF_Pixel{1, static_cast<A_u_char>(x), static_cast<A_u_char>(y), static_cast<A_u_char>(in ? in->red : 99)};
    return PF_Err_NONE;
}

TEST(HostCallbacks, IterateCallsEachPixelOfTheAreaOnceWithItsOwnPixels)
{
    auto host = LoadEffect("Corvane", true, 4);
    PF_InData* in_data = &host->in_data();
    // The padding differs between the two worlds, so a row step taken from the wrong one gives
    // wrong pointers from the second row on.
    World src(40, 30, 12);
    World dst(40, 30, 28);
    for (int y = 0; y < src.height(); ++y) {
        for (int x = 0; x < src.width(); ++x) {
            src.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(3 * x + y), 0, 0};
        }
    }
    for (const bool with_source : {true, false}) {
        SCOPED_TRACE(with_source ? "with a source world" : "without a source world");
        // Both passes start from blank pixels and zero counts, so the second cannot pass on marks
        // left by the first.
        dst.clear();
        std::vector<std::atomic<int>> calls(static_cast<std::size_t>(src.width() * src.height()));
        Visits visits{with_source ? &src : nullptr, &dst, src.width(), &calls};
        // Right and bottom are exclusive: 32 columns by 26 rows, clear of all four edges of the
        // world, so an iterate that ignored the area would be caught.
        PF_Rect area = HostRect(5, 3, 37, 29);
        ASSERT_EQ(in_data->utils->iterate(in_data, 0, 26, with_source ? &src.def() : nullptr, &area, &visits, Visit,
                                          &dst.def()),
                  PF_Err_NONE);
        EXPECT_EQ(visits.wrong_pointers.load(), 0);
        for (int y = 0; y < src.height(); ++y) {
            for (int x = 0; x < src.width(); ++x) {
                const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                ASSERT_EQ(calls[static_cast<std::size_t>(y * src.width() + x)].load(), inside ? 1 : 0)
                    << x << ", " << y;
                const PF_Pixel& p = dst.at(x, y);
                if (inside) {
                    EXPECT_EQ(p.red, x);
                    EXPECT_EQ(p.green, y);
                    EXPECT_EQ(p.blue, with_source ? src.at(x, y).red : 99);
                } else {
                    EXPECT_EQ(p.alpha, 0) << "outside the area, " << x << ", " << y;
                }
            }
        }
    }
}

TEST(HostCallbacks, CopyMovesEveryRowBetweenWorldsOfDifferentPadding)
{
    auto host = LoadEffect("Corvane", true, 4);
    World src(301, 97, 20);
    World dst(301, 97, 4);
    for (int y = 0; y < src.height(); ++y) {
        for (int x = 0; x < src.width(); ++x) {
            // A width of 301 does not fit a byte, so blue holds the high part of x: column 300
            // stores red 44 and blue 1, column 44 stores red 44 and blue 0.
            src.at(x, y) = PF_Pixel{static_cast<A_u_char>(y), static_cast<A_u_char>(x), static_cast<A_u_char>(x >> 8), 7};
        }
    }
    PF_InData* in_data = &host->in_data();
    // Both rectangles are null, and the whole frame is expected to be copied.
    ASSERT_EQ(in_data->utils->copy(in_data->effect_ref, &src.def(), &dst.def(), nullptr, nullptr), PF_Err_NONE);
    for (int y = 0; y < src.height(); ++y) {
        for (int x = 0; x < src.width(); ++x) {
            const PF_Pixel& a = src.at(x, y);
            const PF_Pixel& b = dst.at(x, y);
            ASSERT_TRUE(a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue)
                << x << ", " << y;
        }
    }
}

}  // namespace
}  // namespace fx::test
