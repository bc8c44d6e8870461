// Mottlex frame preparation: the per-frame record, the backing analysis, the
// fallback to Foreground, the view dispatch and the chain of the three passes.
#include <gtest/gtest.h>

#include "noise/noise.h"
#include "tests/support/harness.h"
#include "tests/support/noise_settings.h"

// The definition is linked into this program and LinkedMottlex passes it to the host; the C
// linkage here has to agree with that definition.
extern "C" PF_Err MottlexMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                              PF_ParamDef* params[], PF_LayerDef* output, void* extra);

namespace fx::test {
namespace {

using Settings = NoiseSettings;

void Apply(EffectHost& host, int view, const Settings& s)
{
    ApplyNoiseSettings(host, view, s);
}

// The effect linked into this program, so that the row functions it hands to
// iterate can be told apart by address.
std::unique_ptr<EffectHost> LinkedMottlex()
{
    // Global set-up runs before parameter set-up, and the || skips the second call when the first
    // fails. Throwing here fails the calling test at once, before it can render with a
    // half-prepared host.
    auto host = std::make_unique<EffectHost>(Plugin::Linked(MottlexMain, "Mottlex"), HostOptions{1});
    if (host->GlobalSetup() != PF_Err_NONE || host->ParamsSetup() != PF_Err_NONE) {
        throw std::runtime_error("set-up of the linked Mottlex failed");
    }
    return host;
}

// Only the colour is given, so density, gloss and the offsets keep the defaults of NoiseSettings.
const Settings kGreenScreen = {Px(0, 40, 180, 60)};

// The expected levels fit 0.95 * (backing channel - density * 0.02 * larger other channel - gloss
// * 0.5), floored at 10. For the red screen that is 0.95 * (200 - 90 - 10) = 95. The ratio is the
// level over the backing channel, 95 / 200 = 0.475, and each colour's offset is its own plus the
// master: 10 - 5 = 5 for red.
TEST(NoiseRender, RecordHoldsTheWorkedExamples)
{
    const struct {
        Settings settings;
        int channel;
        double level;
        double ratio;
        double red_offset, green_offset, blue_offset;
    } cases[] = {
        {{Px(0, 40, 180, 60)}, 1, 114, 114.0 / 180, 0, 0, 0},
        {{Px(0, 200, 30, 90), 50, 20, 10, -5, 7, 50}, 0, 95, 0.475, 5, 17, 60},
        // The level formula goes negative; the floor of 10 holds.
        {{Px(0, 0, 0, 5), 100, 100}, 2, 10, 2, 0, 0, 0},
        {{Px(0, 0, 0, 5), 100, 100, 100, 50, -50, 0}, 2, 10, 2, 150, 50, 100},
        {{Px(0, 10, 20, 200), 0, 0, 0, -50, 50, 0}, 2, 190, 0.95, -50, 50, 0},
    };
    for (const auto& c : cases) {
        auto host = LoadEffect("Mottlex");
        Apply(*host, NOISE_VIEW_MATTE, c.settings);
        // The record is copied by value during the call, so the checks after Render don't depend
        // on how long the effect keeps the memory behind refcon.
        NoiseFrameRecord seen{};
        host->log().on_iterate = [&](const IterateCall& call) {
            seen = *static_cast<const NoiseFrameRecord*>(call.refcon);
        };
        World input(6, 4);
        World output(6, 4);
        ASSERT_EQ(host->Render(input, output), PF_Err_NONE);
        // Exactly one pass must have run, otherwise seen would hold whichever record came last, or
        // the zeroed one.
        ASSERT_EQ(host->log().iterate.size(), 1u);
        SCOPED_TRACE(testing::Message() << "backing " << c.settings.color);
        EXPECT_EQ(seen.backing_channel, c.channel);
        EXPECT_DOUBLE_EQ(seen.backing_level, c.level);
        EXPECT_DOUBLE_EQ(seen.level_ratio, c.ratio);
        EXPECT_EQ(seen.backing_red, c.settings.color.red);
        EXPECT_EQ(seen.backing_green, c.settings.color.green);
        EXPECT_EQ(seen.backing_blue, c.settings.color.blue);
        // These comparisons are exact, unlike the two for level and ratio above: density * 0.02
        // has to be formed by the same multiplication, as a rearranged one could differ in the
        // last bit.
        EXPECT_EQ(seen.matte_density, c.settings.density * 0.02);
        EXPECT_EQ(seen.black_gloss, c.settings.gloss * 0.5);
        EXPECT_EQ(seen.red_offset, c.red_offset);
        EXPECT_EQ(seen.green_offset, c.green_offset);
        EXPECT_EQ(seen.blue_offset, c.blue_offset);
        EXPECT_EQ(host->log().alerts, 0);
    }
}

TEST(NoiseRender, RecordCarriesExtentAndStridesBesideIt)
{
    auto host = LoadEffect("Mottlex");
    Apply(*host, NOISE_VIEW_FILTERED_FOREGROUND, kGreenScreen);
    std::vector<NoiseFilterRecord> seen;
    host->log().on_iterate = [&](const IterateCall& call) {
        // In this view refcon points to the larger NoiseFilterRecord for all three passes, with
        // the frame record as a member. The matte view is read as a plain NoiseFrameRecord, so
        // this cast must not be reused there.
        seen.push_back(*static_cast<const NoiseFilterRecord*>(call.refcon));
    };
    World input(30, 20, 8);
    // The paddings differ so that swapped strides would show: input rows take 30 * 4 + 8 = 128
    // bytes, output rows 30 * 4 + 400 = 520.
    World output(30, 20, 400);
    // An extent off the origin on both axes separates its size from its position: 27 - 3 = 24
    // pixels by 17 - 5 = 12 rows, starting at row 5.
    output.def().extent_hint = HostRect(3, 5, 27, 17);
    ASSERT_EQ(host->Render(input, output), PF_Err_NONE);
    ASSERT_EQ(seen.size(), 3u);
    for (const NoiseFilterRecord& r : seen) {
        EXPECT_EQ(r.frame.row_stride, 32);  // (30 * 4 + 8) / 4
        EXPECT_EQ(r.frame.row_width, 24);
        EXPECT_EQ(r.frame.row_count, 12);
        EXPECT_EQ(r.extent_top, 5);
        EXPECT_EQ(r.input_rowbytes, 128);
        EXPECT_EQ(r.output_rowbytes, 520);
    }
    // The iterated area is one column wide, 3 to 4, so the host calls the row function once per
    // row and that function walks the 24 pixels itself. Progress therefore counts 12 rows, not
    // pixels.
    for (const IterateCall& call : host->log().iterate) {
        EXPECT_EQ(call.progress_base, 0);
        EXPECT_EQ(call.progress_final, 12);
        EXPECT_EQ(call.area.left, 3);
        EXPECT_EQ(call.area.top, 5);
        EXPECT_EQ(call.area.right, 4);
        EXPECT_EQ(call.area.bottom, 17);
        EXPECT_EQ(call.src->data, input.def().data);
        EXPECT_EQ(call.dst, &output.def());
    }
}

TEST(NoiseRender, ViewsIterateTheirRowFunctionsInOrder)
{
    // Values 0 and 5 name no view. They must run no pass and make no copy, yet still report
    // success and leave the output as it was.
    const struct {
        int view;
        std::vector<PF_IteratePixelFunc> fns;
    } cases[] = {
        {NOISE_VIEW_MATTE, {NoiseMatteRow}},
        {NOISE_VIEW_FILTER_AREA, {NoiseFilterAreaRow}},
        {NOISE_VIEW_FILTERED_FOREGROUND, {NoiseMaskRow, NoiseFilterRow, NoiseRestoreAlphaRow}},
        {0, {}},
        {5, {}},
    };
    for (const auto& c : cases) {
        auto host = LinkedMottlex();
        Apply(*host, c.view, kGreenScreen);
        // Four by three is too small for any pixel to be averaged, but the filtered view still has
        // to run its three passes.
        World input = Solid(4, 3, Px(255, 30, 140, 45));
        World output = Solid(4, 3, Px(1, 2, 3, 4));
        ASSERT_EQ(host->Render(input, output), PF_Err_NONE) << "view " << c.view;
        // This has to be an ASSERT, because the loop below indexes the log by the expected count.
        ASSERT_EQ(host->log().iterate.size(), c.fns.size()) << "view " << c.view;
        for (std::size_t i = 0; i < c.fns.size(); ++i) {
            EXPECT_EQ(host->log().iterate[i].fn, c.fns[i]) << "view " << c.view << " pass " << i;
        }
        EXPECT_TRUE(host->log().copy.empty());
        if (c.fns.empty()) {
            EXPECT_TRUE(output.same_pixels(Solid(4, 3, Px(1, 2, 3, 4)))) << "view " << c.view;
        }
    }
}

TEST(NoiseRender, NoBackingChannelShowsTheInputAndAlertsOutsideForeground)
{
    // In each colour the highest value is shared by two or three channels, as with 200, 200, 10,
    // so no single channel can be picked as the backing.
    const PF_Pixel colors[] = {Px(0, 255, 255, 255), Px(0, 200, 200, 10), Px(0, 0, 0, 0),
                               Px(0, 10, 90, 90)};
    for (PF_Pixel color : colors) {
        for (int view = NOISE_VIEW_FOREGROUND; view <= NOISE_VIEW_FILTERED_FOREGROUND; ++view) {
            // A new host for each case starts the copy, iterate and alert logs from nothing, which
            // the exact counts below rely on.
            auto host = LoadEffect("Mottlex");
            Settings s;
            s.color = color;
            Apply(*host, view, s);
            World input = Solid(5, 3, Px(200, 30, 140, 45));
            World output = Solid(5, 3, Px(0, 0, 0, 0));
            EXPECT_EQ(host->Render(input, output), PF_Err_NONE);
            EXPECT_TRUE(output.same_pixels(input)) << color << " view " << view;
            EXPECT_EQ(host->log().copy.size(), 1u);
            EXPECT_TRUE(host->log().iterate.empty());
            EXPECT_EQ(host->log().alerts, view == NOISE_VIEW_FOREGROUND ? 0 : 1) << color << " view " << view;
        }
    }
}

TEST(NoiseRender, ForegroundCopiesTheWholeWorldWithItsResult)
{
    auto host = LoadEffect("Mottlex");
    Apply(*host, NOISE_VIEW_FOREGROUND, kGreenScreen);
    World input = Solid(6, 5, Px(9, 30, 140, 45));
    World output(6, 5);
    // The small extent is there to be ignored: the copy must fill all 6 x 5 pixels, not just the 2
    // x 2 inside it.
    output.def().extent_hint = HostRect(2, 1, 4, 3);
    ASSERT_EQ(host->Render(input, output), PF_Err_NONE);
    EXPECT_TRUE(output.same_pixels(input));
    EXPECT_EQ(host->log().alerts, 0);

    // The failing copy is counted over the life of the host. The Render above made copy 1, so
    // number 2 is the one the next Render makes.
    host->failures().copy = {2, PF_Err_OUT_OF_MEMORY};
    EXPECT_EQ(host->Render(input, output), PF_Err_OUT_OF_MEMORY);
}

// A failing pass is still logged but writes nothing, and no later pass may run. What remains in
// the output therefore shows how far the chain got: nothing, the mask alone, or the mask with the
// colours.
TEST(NoiseRender, FilteredForegroundStopsAtTheFirstFailingPass)
{
    // A backing pixel and a foreground pixel, so the mask left behind shows both.
    const PF_Pixel backing = Px(90, 30, 140, 45);
    // Alpha is 90 in both input pixels and 7 in the prefilled output, so neither can be mistaken
    // for a mask value of 0 or 255.
    const PF_Pixel foreground = Px(90, 200, 50, 50);
    const PF_Pixel untouched = Px(7, 1, 2, 3);
    for (int failing = 1; failing <= 3; ++failing) {
        auto host = LoadEffect("Mottlex");
        Settings s = kGreenScreen;
        s.master = 10;
        Apply(*host, NOISE_VIEW_FILTERED_FOREGROUND, s);
        host->failures().iterate = {failing, PF_Err_OUT_OF_MEMORY};
        World input = RowOf({backing, foreground});
        World output = Solid(2, 1, untouched);
        EXPECT_EQ(host->Render(input, output), PF_Err_OUT_OF_MEMORY) << failing;
        EXPECT_EQ(host->log().iterate.size(), static_cast<std::size_t>(failing));
        if (failing == 1) {
            EXPECT_TRUE(output.same_pixels(Solid(2, 1, untouched)));
            continue;
        }
        // The mask stays in the alpha bytes; the colours are written by the second pass.
        const PF_Pixel colours = failing == 2 ? untouched : backing;
        // With two pixels in one row there is no room for a window, so the second pass writes the
        // input colours unchanged and they can be compared directly.
        EXPECT_EQ(output.at(0, 0), Px(255, colours.red, colours.green, colours.blue)) << failing;
        const PF_Pixel other = failing == 2 ? untouched : foreground;
        EXPECT_EQ(output.at(1, 0), Px(0, other.red, other.green, other.blue)) << failing;
    }
}

// Foreground is left out of the views because it copies the whole world whatever the extent says.
TEST(NoiseRender, IteratedViewsWriteOnlyInsideTheExtent)
{
    const PF_Pixel before = Px(1, 2, 3, 4);
    const struct {
        PF_Rect extent;
    } cases[] = {
        {HostRect(1, 2, 5, 6)},
        {HostRect(0, 0, 7, 7)},
        {HostRect(3, 1, 3, 6)},  // no pixel in a row
    };
    for (const auto& c : cases) {
        for (int view = NOISE_VIEW_MATTE; view <= NOISE_VIEW_FILTERED_FOREGROUND; ++view) {
            auto host = LoadEffect("Mottlex");
            Apply(*host, view, kGreenScreen);
            // This pixel must give something other than the prefill in each of the three views,
            // since an unchanged pixel is how the check below recognises one that was not written.
            World input = Solid(7, 7, Px(255, 120, 160, 60));
            World output = Solid(7, 7, before);
            output.def().extent_hint = c.extent;
            ASSERT_EQ(host->Render(input, output), PF_Err_NONE);
            for (int y = 0; y < 7; ++y) {
                for (int x = 0; x < 7; ++x) {
                    // The extent is half open: right and bottom lie outside. With left and right
                    // both 3 no pixel qualifies, so the whole output has to stay as it was.
                    const bool inside = x >= c.extent.left && x < c.extent.right &&
                                        y >= c.extent.top && y < c.extent.bottom;
                    EXPECT_EQ(output.at(x, y) == before, !inside) << "view " << view << " at " << x << "," << y;
                }
            }
        }
    }
}

}  // namespace
}  // namespace fx::test
