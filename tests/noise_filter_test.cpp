// Mottlex grain filter: the Filtered Foreground view, through the stand-in host.
#include <gtest/gtest.h>

#include <optional>

#include "noise/noise.h"
#include "tests/support/harness.h"

namespace fx::test {
namespace {

// Grain around a green backing (40, 180, 60): with Master Offset 30 every such
// pixel lies well inside the filter area; kForeground lies outside it.
PF_Pixel Grain(int x, int y)
{
    return Px(255 - (x + 2 * y) % 7 * 20, 26 + (x * 7 + y * 3) % 11, 134 + (x * 5 + y * 11) % 13,
              41 + (x * 3 + y * 7) % 9);
}

const PF_Pixel kForeground = Px(200, 200, 50, 50);
const PF_Pixel kUntouched = Px(3, 1, 2, 3);

World GrainWorld(int width, int height, int padding = kDefaultRowPadding)
{
    World world(width, height, padding);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            world.at(x, y) = Grain(x, y);
        }
    }
    return world;
}

// Renders a view (Filtered Foreground unless told) of `input` into an output
// prefilled with kUntouched.
World Filter(const World& input, int view = NOISE_VIEW_FILTERED_FOREGROUND,
             int output_padding = kDefaultRowPadding, std::optional<PF_Rect> extent = std::nullopt)
{
    auto host = LoadEffect("Mottlex");
    host->param(NOISE_VIEW).u.pd.value = view;
    host->param(NOISE_BACKING_COLOR).u.cd.value = Px(0, 40, 180, 60);
    host->param(NOISE_MASTER_OFFSET).u.sd.value = 30;
    World output(input.width(), input.height(), output_padding);
    output.fill(kUntouched);
    if (extent) {
        output.def().extent_hint = *extent;
    }
    EXPECT_EQ(host->Render(input, output), PF_Err_NONE);
    return output;
}

enum class Kind { Keep, Row3, Row5, Box3, Box5 };

const char* Name(Kind kind)
{
    const char* names[] = {"input colour", "MeanRow3", "MeanRow5", "MeanBox3", "MeanBox5"};
    return names[static_cast<int>(kind)];
}

// What pixel (x, y) should hold: its own alpha, and its colour or the mean of
// its window.
PF_Pixel Expected(const World& input, int x, int y, Kind kind)
{
    const int reach_x = kind == Kind::Keep ? 0 : kind == Kind::Row3 || kind == Kind::Box3 ? 1 : 2;
    const int reach_y = kind == Kind::Box3 ? 1 : kind == Kind::Box5 ? 2 : 0;
    int sum[3] = {0, 0, 0};
    for (int dy = -reach_y; dy <= reach_y; ++dy) {
        for (int dx = -reach_x; dx <= reach_x; ++dx) {
            const PF_Pixel& p = input.at(x + dx, y + dy);
            sum[0] += p.red;
            sum[1] += p.green;
            sum[2] += p.blue;
        }
    }
    const int cells = (2 * reach_x + 1) * (2 * reach_y + 1);
    return Px(input.at(x, y).alpha, sum[0] / cells, sum[1] / cells, sum[2] / cells);
}

TEST(NoiseFilter, GrainLiesInTheFilterArea)
{
    const World input = GrainWorld(40, 40);
    const World area = Filter(input, NOISE_VIEW_FILTER_AREA);
    EXPECT_TRUE(area.same_pixels(Solid(40, 40, Px(255, 255, 255, 255))));
    const World fg = Filter(RowOf({kForeground}), NOISE_VIEW_FILTER_AREA);
    EXPECT_NE(fg.at(0, 0), Px(255, 255, 255, 255));
}

TEST(NoiseFilter, ExtentsOfFourRowsOrColumnsPassTheInputThrough)
{
    const struct {
        int width, height;
    } cases[] = {{4, 12}, {12, 4}, {4, 4}, {1, 9}, {9, 1}, {3, 3}};
    for (const auto& c : cases) {
        const World input = GrainWorld(c.width, c.height);
        EXPECT_TRUE(Filter(input).same_pixels(input)) << c.width << " x " << c.height;
    }
}

TEST(NoiseFilter, FiveByFiveAreaFiltersOnlyItsCentre)
{
    const World input = GrainWorld(5, 5);
    const World output = Filter(input);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            const Kind kind = x == 2 && y == 2 ? Kind::Box5 : Kind::Keep;
            EXPECT_EQ(output.at(x, y), Expected(input, x, y, kind)) << x << "," << y;
        }
    }
    EXPECT_NE(output.at(2, 2), input.at(2, 2));
}

TEST(NoiseFilter, OneRowAreaGetsRowMeansTowardItsMiddle)
{
    // Row 3, columns 3 to 10, is the only backing in a foreground frame.
    World input = Solid(14, 7, kForeground);
    for (int x = 3; x <= 10; ++x) {
        input.at(x, 3) = Grain(x, 3);
    }
    const World output = Filter(input);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 14; ++x) {
            Kind kind = Kind::Keep;
            if (y == 3 && (x == 4 || x == 9)) {
                kind = Kind::Row3;
            } else if (y == 3 && x >= 5 && x <= 8) {
                kind = Kind::Row5;
            }
            EXPECT_EQ(output.at(x, y), Expected(input, x, y, kind)) << x << "," << y << " " << Name(kind);
        }
    }
}

TEST(NoiseFilter, BlockAreaTakesTheLargestWindowItCovers)
{
    // A 7 x 7 block of backing, columns and rows 2 to 8, in a foreground frame.
    World input = Solid(11, 11, kForeground);
    for (int y = 2; y <= 8; ++y) {
        for (int x = 2; x <= 8; ++x) {
            input.at(x, y) = Grain(x, y);
        }
    }
    const World output = Filter(input);
    const struct {
        int x, y;
        Kind kind;
    } cases[] = {
        {2, 2, Kind::Keep},  // a row neighbour is outside the area
        {2, 5, Kind::Keep},
        {3, 2, Kind::Row3},  // the 1x5 row reaches outside
        {3, 5, Kind::Row3},
        {4, 2, Kind::Row5},  // the row above is outside
        {5, 8, Kind::Row5},
        {4, 3, Kind::Box3},  // the 5x5 block reaches row 1
        {6, 3, Kind::Box3},
        {7, 6, Kind::Row3},  // column 9 is outside
        {4, 4, Kind::Box5},
        {5, 5, Kind::Box5},
        {6, 6, Kind::Box5},
        {0, 0, Kind::Keep},
        {9, 5, Kind::Keep},  // foreground
    };
    for (const auto& c : cases) {
        EXPECT_EQ(output.at(c.x, c.y), Expected(input, c.x, c.y, c.kind))
            << c.x << "," << c.y << " " << Name(c.kind);
    }
}

TEST(NoiseFilter, FullAreaGivesFiveByFiveMeansAwayFromTheEdges)
{
    const World input = GrainWorld(13, 9);
    const World output = Filter(input);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 13; ++x) {
            const bool inner = x >= 2 && x <= 10 && y >= 2 && y <= 6;
            const Kind kind = inner ? Kind::Box5 : Kind::Keep;
            EXPECT_EQ(output.at(x, y), Expected(input, x, y, kind)) << x << "," << y;
        }
    }
}

TEST(NoiseFilter, MeansTruncate)
{
    const struct {
        int red_sum;  // of the 5x5 window: 40 in every cell, 41 in the first red_sum - 1000
        int red;
    } cases[] = {{1000, 40}, {1012, 40}, {1022, 40}, {1024, 40}, {1025, 41}};
    for (const auto& c : cases) {
        World input = GrainWorld(5, 5);
        for (int i = 0; i < 25; ++i) {
            input.at(i % 5, i / 5).red = static_cast<A_u_char>(i < c.red_sum - 1000 ? 41 : 40);
        }
        EXPECT_EQ(Filter(input).at(2, 2).red, c.red) << c.red_sum;
    }
}

TEST(NoiseFilter, ThirdPassRestoresTheInputAlpha)
{
    // Backing, whose mask was 255, and foreground, whose mask was 0, each with
    // alphas the mask never held.
    World input = GrainWorld(9, 8);
    for (int x = 0; x < 9; ++x) {
        input.at(x, 6) = Px(x * 30, 200, 50, 50);
    }
    const World output = Filter(input);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 9; ++x) {
            EXPECT_EQ(output.at(x, y).alpha, input.at(x, y).alpha) << x << "," << y;
        }
    }
}

TEST(NoiseFilter, ExtentAwayFromTheOriginFiltersLikeOneAtIt)
{
    // The frame around the extent is backing as well, and the output's alpha
    // there reads as mask 255: a window reaching outside the extent would show.
    const PF_Rect extent = HostRect(3, 4, 14, 13);
    const World input = GrainWorld(17, 16);
    const World output = Filter(input, NOISE_VIEW_FILTERED_FOREGROUND, kDefaultRowPadding, extent);

    const int width = extent.right - extent.left;
    const int height = extent.bottom - extent.top;
    World alone(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            alone.at(x, y) = input.at(extent.left + x, extent.top + y);
        }
    }
    const World expected = Filter(alone);
    for (int y = 0; y < input.height(); ++y) {
        for (int x = 0; x < input.width(); ++x) {
            const bool inside = x >= extent.left && x < extent.right && y >= extent.top && y < extent.bottom;
            const PF_Pixel want = inside ? expected.at(x - extent.left, y - extent.top) : kUntouched;
            EXPECT_EQ(output.at(x, y), want) << x << "," << y;
        }
    }
    // The rows next to the extent's top and bottom keep their colour.
    for (int x = extent.left; x < extent.right; ++x) {
        for (int y : {4, 5, 11, 12}) {
            EXPECT_EQ(output.at(x, y), input.at(x, y)) << x << "," << y;
        }
    }
}

TEST(NoiseFilter, OutputRowbytesOfItsOwnGiveTheSamePixels)
{
    // The block frame exercises every window; the rows it reads two apart
    // sit at different distances in the two worlds.
    World input = Solid(23, 17, kForeground);
    for (int y = 1; y <= 14; ++y) {
        for (int x = 3; x <= 20; ++x) {
            input.at(x, y) = (x * y) % 17 == 5 ? kForeground : Grain(x, y);
        }
    }
    for (int view = NOISE_VIEW_MATTE; view <= NOISE_VIEW_FILTERED_FOREGROUND; ++view) {
        const World equal = Filter(input, view, kDefaultRowPadding);
        for (int padding : {0, 4, 400}) {
            EXPECT_TRUE(Filter(input, view, padding).same_pixels(equal)) << "view " << view << " padding " << padding;
        }
        // And the other way round: an input padded more than its output.
        World padded(input.width(), input.height(), 256);
        for (int y = 0; y < input.height(); ++y) {
            for (int x = 0; x < input.width(); ++x) {
                padded.at(x, y) = input.at(x, y);
            }
        }
        EXPECT_TRUE(Filter(padded, view, 0).same_pixels(equal)) << "view " << view;
    }
}

TEST(NoiseFilter, WideFrameFiltersLikeANarrowOne)
{
    // 20000 pixels make rows of more than 65535 bytes: two rows apart no longer
    // fits 16 bits. The grain repeats every 20 columns, so both ends of the wide
    // frame hold the narrow frame's content.
    const int kWide = 20000;
    const int kNarrow = 20;
    World narrow(kNarrow, 5);
    World wide(kWide, 5);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < kWide; ++x) {
            wide.at(x, y) = Grain(x % kNarrow, y);
        }
        for (int x = 0; x < kNarrow; ++x) {
            narrow.at(x, y) = Grain(x, y);
        }
    }
    const World narrow_out = Filter(narrow);
    const World wide_out = Filter(wide);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < kNarrow; ++x) {
            // Left end: the narrow frame's right edge columns are filtered in the wide one.
            if (x < kNarrow - 2) {
                EXPECT_EQ(wide_out.at(x, y), narrow_out.at(x, y)) << x << "," << y;
            }
            if (x >= 2) {
                EXPECT_EQ(wide_out.at(kWide - kNarrow + x, y), narrow_out.at(x, y)) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(wide_out.at(10000, 2), Expected(wide, 10000, 2, Kind::Box5));
}

}  // namespace
}  // namespace fx::test
