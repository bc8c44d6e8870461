// Mottlex matte, filter-area and mask rows: the worked examples, per record.
#include <gtest/gtest.h>

#include "noise/noise.h"
#include "tests/support/harness.h"
#include "tests/support/noise_settings.h"

namespace fx::test {
namespace {

using Settings = NoiseSettings;

void Apply(EffectHost& host, int view, const Settings& s)
{
    ApplyNoiseSettings(host, view, s);
}

World Render(const Settings& s, int view, const World& input, int fail_iterate = 0)
{
    auto host = LoadEffect("Mottlex");
    Apply(*host, view, s);
    host->failures().iterate = {fail_iterate, PF_Err_OUT_OF_MEMORY};
    World output = Solid(input.width(), input.height(), Px(1, 2, 3, 4));
    const PF_Err err = host->Render(input, output);
    EXPECT_EQ(err, fail_iterate == 0 ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY);
    return output;
}

struct PixelCase {
    PF_Pixel in;
    int matte;
    PF_Pixel filter_area;  // colour bytes; alpha is always 255
    int mask;
};

struct RecordCase {
    const char* name;
    Settings settings;
    std::vector<PixelCase> pixels;
};

const PF_Pixel kWhite = Px(255, 255, 255, 255);
const PF_Pixel kBlack = Px(255, 0, 0, 0);

TEST(NoiseKernels, MatteFilterAreaAndMaskOfTheWorkedExamples)
{
    const RecordCase cases[] = {
        {"green screen, Master Offset 10",
         {Px(0, 40, 180, 60), 50, 0, 10},
         {
             // m = min(95, 88.67), k = 0.7778: every excess negative.
             {Px(255, 30, 140, 45), 56, kWhite, 255},
             // The input's alpha plays no part.
             {Px(77, 30, 140, 45), 56, kWhite, 255},
             {Px(0, 30, 140, 45), 56, kWhite, 255},
             // m = 40, k = 0.3509: excesses 96, 87, 29.
             {Px(255, 120, 160, 60), 165, Px(255, 96, 87, 29), 0},
             // m = -150: no backing at all.
             {Px(255, 200, 50, 50), 255, kBlack, 0},
             {Px(255, 0, 0, 0), 255, kBlack, 0},
         }},
        {"green screen, Matte Density 10, Red Offset -50",
         {Px(0, 40, 180, 60), 10, 0, 0, -50},
         {
             // k = 0.9398; red 250 - trunc(-12.4) = 262 shows as 255.
             {Px(255, 250, 200, 10), 15, Px(255, 255, 31, 0), 0},
         }},
        {"red screen with gloss and offsets",
         {Px(0, 200, 30, 90), 50, 20, 10, -5, 7, 50},
         {
             // m = 50, k = 0.5263: excesses 40, 58, -67.
             {Px(255, 150, 90, 40), 120, Px(255, 40, 58, 0), 0},
             // m = 80.75, k = 0.85: within every offset.
             {Px(255, 170, 40, 70), 38, kWhite, 255},
         }},
        {"dark blue screen: level floored at 10",
         {Px(0, 0, 0, 5), 100, 100},
         {
             // m = 150, k = 15: the matte is black, blue rises 125 above 15 x 5.
             {Px(255, 0, 0, 200), 0, Px(255, 0, 0, 125), 0},
             // m = 0 exactly: no backing.
             {Px(255, 0, 0, 50), 255, kBlack, 0},
         }},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PF_Pixel> row;
        for (const PixelCase& p : c.pixels) {
            row.push_back(p.in);
        }
        const World input = RowOf(row);
        const World matte = Render(c.settings, NOISE_VIEW_MATTE, input);
        const World area = Render(c.settings, NOISE_VIEW_FILTER_AREA, input);
        // Stopping the Filtered Foreground after its first pass leaves the mask in the alpha bytes.
        const World mask = Render(c.settings, NOISE_VIEW_FILTERED_FOREGROUND, input, 2);
        for (std::size_t i = 0; i < c.pixels.size(); ++i) {
            const PixelCase& p = c.pixels[i];
            const int x = static_cast<int>(i);
            const int v = p.matte;
            EXPECT_EQ(matte.at(x, 0), Px(255, v, v, v)) << "pixel " << p.in;
            EXPECT_EQ(area.at(x, 0), p.filter_area) << "pixel " << p.in;
            EXPECT_EQ(mask.at(x, 0), Px(p.mask, 2, 3, 4)) << "pixel " << p.in;
        }
    }
}

TEST(NoiseKernels, MaskMatchesTheWhiteOfTheFilterArea)
{
    // A sweep of pixels around a green backing, with every offset in play.
    const Settings s = {Px(0, 40, 180, 60), 40, 6, 5, 3, -4, 8};
    World input(64, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 64; ++x) {
            input.at(x, y) = Px(255, (x * 37 + y * 11) % 120, 100 + (x * 13 + y * 29) % 100,
                                (x * 7 + y * 53) % 110);
        }
    }
    const World area = Render(s, NOISE_VIEW_FILTER_AREA, input);
    const World mask = Render(s, NOISE_VIEW_FILTERED_FOREGROUND, input, 2);
    int white = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool is_white = area.at(x, y) == kWhite;
            white += is_white;
            EXPECT_EQ(mask.at(x, y).alpha, is_white ? 255 : 0) << x << "," << y;
        }
    }
    EXPECT_GT(white, 0);
    EXPECT_LT(white, 64 * 16);
}

TEST(NoiseKernels, BackingChannelsPastTwoCountAsBlue)
{
    NoiseFrameRecord record{};
    record.backing_level = 128;
    record.level_ratio = 0.5;
    record.matte_density = 1;
    record.row_width = 1;
    PF_Pixel in = Px(255, 20, 30, 160);
    for (A_short channel : {2, 3, -1, 100}) {
        record.backing_channel = channel;
        EXPECT_EQ(BackingAmount(&record, &in), 80) << channel;  // min(160 - 30, 0.5 * 160)
        PF_Pixel out{};
        NoiseMatteRow(&record, 0, 0, &in, &out);
        EXPECT_EQ(out, Px(255, 95, 95, 95)) << channel;  // k = 0.625
    }
}

}  // namespace
}  // namespace fx::test
