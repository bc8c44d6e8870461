// Extents that hold no pixel, through the entry point in the stand-in host and
// through fxhost: at the frame's right or bottom edge, inside it, inverted. An
// empty extent draws nothing and hands the host no area: every iterated view of
// every effect returns PF_Err_NONE without calling iterate, Foreground still
// copies whole worlds, the layer is checked in, and the alert of a colour
// without a backing channel still sounds (with its whole-world copy).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "images/image_io.h"
#include "tests/support/fxhost_run.h"
#include "tests/support/harness.h"

namespace fx::test {
namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 5;
const PF_Pixel kGreen = Px(0, 40, 200, 60);
const PF_Pixel kWhite = Px(0, 255, 255, 255);
const PF_Pixel kUntouched = Px(1, 2, 3, 4);

struct Effect {
    const char* name;
    int views;  // View choices; 1 is Foreground
};
const Effect kEffects[] = {{"Corvane", 4}, {"Mottlex", 4}, {"Evenwall", 3}};

struct Extent {
    const char* what;
    PF_Rect rect;
    bool empty;
};
const Extent kExtents[] = {
    {"no width at the right edge", HostRect(8, 4, 8, 5), true},
    {"no width at the right edge, every row", HostRect(8, 0, 8, 5), true},
    {"no height at the bottom edge", HostRect(0, 5, 8, 5), true},
    {"the bottom right corner", HostRect(8, 5, 8, 5), true},
    {"no height inside", HostRect(2, 3, 6, 3), true},
    {"no width inside", HostRect(3, 1, 3, 4), true},
    {"right left of left", HostRect(6, 1, 2, 4), true},
    {"bottom above top", HostRect(1, 4, 6, 2), true},
    // Beside them, the thinnest extents that are not empty.
    {"the last column", HostRect(7, 0, 8, 5), false},
    {"the last row", HostRect(0, 4, 8, 5), false},
};

// A green screen with a few foreground pixels.
World Shot()
{
    World world(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            world.at(x, y) = (x + y) % 3 == 0 ? Px(255, 200, 150, 120) : Px(255, 35 + x, 190 + y, 55);
        }
    }
    return world;
}

bool Inside(const PF_Rect& r, const World& w)
{
    return r.left >= 0 && r.top >= 0 && r.right <= w.width() && r.bottom <= w.height();
}

struct Rendered {
    PF_Err err;
    World output;
};

Rendered Render(EffectHost& host, const World& input, const PF_Rect& extent)
{
    World output = Solid(input.width(), input.height(), kUntouched);
    output.def().extent_hint = extent;
    const PF_Err err = host.Render(input, output);
    return {err, std::move(output)};
}

std::unique_ptr<EffectHost> Open(const Effect& effect, int view, PF_Pixel backing, const World* plate)
{
    auto host = LoadEffect(effect.name);
    EXPECT_EQ(host->SetColor(*host->FindParam("Backing Color"), backing), PF_Err_NONE);
    EXPECT_EQ(host->SetPopup(*host->FindParam("View"), view), PF_Err_NONE);
    if (const auto layer = host->FindParam("Correction Layer")) {
        host->SetLayer(*layer, plate);
    }
    return host;
}

TEST(EmptyExtent, EveryViewOfEveryEffectDrawsNothingAndIteratesNothing)
{
    const World input = Shot();
    const World plate = Solid(kWidth, kHeight, Px(255, 30, 185, 50));
    for (const Effect& effect : kEffects) {
        for (int view = 1; view <= effect.views; ++view) {
            for (const Extent& extent : kExtents) {
                SCOPED_TRACE(fmt::format("{} view {}, {}", effect.name, view, extent.what));
                auto host = Open(effect, view, kGreen, &plate);
                const Rendered r = Render(*host, input, extent.rect);
                const CallLog& log = host->log();
                EXPECT_EQ(r.err, PF_Err_NONE);
                EXPECT_EQ(log.alerts, 0);
                for (const IterateCall& call : log.iterate) {
                    EXPECT_TRUE(Inside(call.area, input))
                        << "area " << call.area.left << "," << call.area.top << "," << call.area.right << ","
                        << call.area.bottom;
                }
                if (effect.name == std::string("Evenwall")) {
                    EXPECT_EQ(log.checkout.size(), 1u);
                    EXPECT_EQ(log.checkin, 1);
                }
                if (view == 1) {
                    // Foreground is the host's copy of whole worlds, whatever the extent.
                    EXPECT_EQ(log.copy.size(), 1u);
                    EXPECT_TRUE(r.output.same_pixels(input));
                    continue;
                }
                EXPECT_TRUE(log.copy.empty());
                if (extent.empty) {
                    EXPECT_TRUE(log.iterate.empty());
                    EXPECT_TRUE(r.output.same_pixels(Solid(kWidth, kHeight, kUntouched)));
                    continue;
                }
                EXPECT_FALSE(log.iterate.empty());
                for (int y = 0; y < kHeight; ++y) {
                    for (int x = 0; x < kWidth; ++x) {
                        const bool inside = x >= extent.rect.left && x < extent.rect.right &&
                                            y >= extent.rect.top && y < extent.rect.bottom;
                        if (!inside) {
                            EXPECT_EQ(r.output.at(x, y), kUntouched) << "at " << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

// The alert belongs to the colour, not to the extent: with an empty extent a
// colour without a backing channel still sounds it once and shows the input
// (the whole-world copy, as on every other extent); so does Evenwall without
// its layer, which it still checks in.
TEST(EmptyExtent, TheFallbackToForegroundStillAlertsAndCopies)
{
    const World input = Shot();
    const World plate = Solid(kWidth, kHeight, Px(255, 30, 185, 50));
    struct Fallback {
        const char* what;
        PF_Pixel backing;
        bool plate;
    };
    const Fallback fallbacks[] = {{"white Backing Color", kWhite, true}, {"no Correction Layer", kGreen, false}};
    for (const Effect& effect : kEffects) {
        for (const Fallback& f : fallbacks) {
            if (!f.plate && effect.name != std::string("Evenwall")) {
                continue;
            }
            for (int view = 1; view <= effect.views; ++view) {
                for (const Extent& extent : kExtents) {
                    if (!extent.empty) {
                        continue;
                    }
                    SCOPED_TRACE(fmt::format("{}, {}, view {}, {}", effect.name, f.what, view, extent.what));
                    auto host = Open(effect, view, f.backing, f.plate ? &plate : nullptr);
                    const Rendered r = Render(*host, input, extent.rect);
                    EXPECT_EQ(r.err, PF_Err_NONE);
                    EXPECT_EQ(host->log().alerts, view == 1 ? 0 : 1);
                    EXPECT_EQ(host->log().copy.size(), 1u);
                    EXPECT_TRUE(host->log().iterate.empty());
                    EXPECT_TRUE(r.output.same_pixels(input));
                    if (effect.name == std::string("Evenwall")) {
                        EXPECT_EQ(host->log().checkin, 1);
                    }
                }
            }
        }
    }
}

// A host error still comes back, and the layer is still checked in, when the
// extent is empty: Foreground's copy fails as on any extent; the iterated views
// make no call that could fail.
TEST(EmptyExtent, EvenwallChecksItsLayerInOnEveryPath)
{
    const World input = Shot();
    const World plate = Solid(kWidth, kHeight, Px(255, 30, 185, 50));
    for (int view = 1; view <= 3; ++view) {
        SCOPED_TRACE(view);
        auto host = Open(kEffects[2], view, kGreen, &plate);
        host->failures().copy = {1, PF_Err_OUT_OF_MEMORY};
        host->failures().iterate = {1, PF_Err_OUT_OF_MEMORY};
        const Rendered r = Render(*host, input, HostRect(8, 4, 8, 5));
        EXPECT_EQ(r.err, view == 1 ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE);
        EXPECT_EQ(host->log().checkin, 1);
    }
}

// Random extents, edges drawn often: every render succeeds, iterate sees only
// areas inside the world, nothing outside the extent changes, and inside it
// the views that work pixel by pixel give the whole frame's pixels.
TEST(EmptyExtent, RandomExtentsAgreeWithTheWholeFrame)
{
    std::mt19937 random(24);
    const World input = Shot();
    const World plate = Solid(kWidth, kHeight, Px(255, 30, 185, 50));
    auto coordinate = [&](int size) {
        const int pick = static_cast<int>(random() % 4);
        return pick == 0 ? 0 : pick == 1 ? size : static_cast<int>(random() % static_cast<unsigned>(size + 1));
    };
    int empty = 0;
    for (int n = 0; n < 300; ++n) {
        const Effect& effect = kEffects[random() % 3];
        const int view = 2 + static_cast<int>(random() % static_cast<unsigned>(effect.views - 1));
        const PF_Rect extent = HostRect(coordinate(kWidth), coordinate(kHeight), coordinate(kWidth),
                                        coordinate(kHeight));
        SCOPED_TRACE(fmt::format("{} view {}, extent {},{},{},{}", effect.name, view, extent.left, extent.top,
                                 extent.right, extent.bottom));
        empty += extent.right <= extent.left || extent.bottom <= extent.top;
        auto host = Open(effect, view, kGreen, &plate);
        const Rendered whole = Render(*host, input, HostRect(0, 0, kWidth, kHeight));
        host->log().Clear();
        const Rendered r = Render(*host, input, extent);
        ASSERT_EQ(r.err, PF_Err_NONE);
        for (const IterateCall& call : host->log().iterate) {
            EXPECT_TRUE(Inside(call.area, input));
        }
        // Mottlex's filter leaves the extent's outer rows and columns alone, so
        // its pixels depend on where the extent lies.
        const bool per_pixel = !(effect.name == std::string("Mottlex") && view == 4);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const bool inside = x >= extent.left && x < extent.right && y >= extent.top && y < extent.bottom;
                if (!inside) {
                    ASSERT_EQ(r.output.at(x, y), kUntouched) << "at " << x << "," << y;
                } else if (per_pixel) {
                    ASSERT_EQ(r.output.at(x, y), whole.output.at(x, y)) << "at " << x << "," << y;
                }
            }
        }
    }
    EXPECT_GT(empty, 30) << "the draw should hold many empty extents";
}

// A user's command line: an extent of no width at the right edge of an
// 8-pixel-wide frame renders, through fxhost, the output fxhost starts every
// frame with (transparent black), with nothing on standard error.
TEST(EmptyExtent, FxhostRendersAnEmptyExtentAtTheRightEdge)
{
    ScratchDir dir;
    const World input = Shot();
    WriteImage(dir / "in.png", input);
    WriteImage(dir / "plate.png", Solid(kWidth, kHeight, Px(255, 30, 185, 50)));
    for (const Effect& effect : kEffects) {
        for (int view = 1; view <= effect.views; ++view) {
            SCOPED_TRACE(fmt::format("{} view {}", effect.name, view));
            std::vector<std::string> args{"render", effect.name, dir / "in.png", dir / "out.png",
                                          "--extent", "8,4,8,5", "--set", "Backing Color=40,200,60",
                                          "--set", fmt::format("View={}", view)};
            if (effect.name == std::string("Evenwall")) {
                args.insert(args.end(), {"--layer", "Correction Layer=" + dir / "plate.png"});
            }
            const RunResult run = RunFxhost(args, dir);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const World output = ReadImage(dir / "out.png");
            EXPECT_TRUE(output.same_pixels(view == 1 ? input : World(kWidth, kHeight)));
        }
    }
}

}  // namespace
}  // namespace fx::test
