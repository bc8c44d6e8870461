// The backing corrector's Matte and Corrected Foreground rows, rendered through
// the entry point: pixel values, where the plate is read, and plates smaller
// than the output.
#include <gtest/gtest.h>

#include <optional>

#include "corrector/corrector.h"
#include "tests/support/harness.h"

namespace fx::test {
namespace {

struct Setting {
    PF_Pixel backing;
    A_long matte_density = 50;
    A_long black_gloss = 0;
};

// The worked examples' setting: green backing, level ratio 0.6175.
const Setting kGreen = {Px(0, 40, 200, 60), 50, 20};
const PF_Pixel kGreenPlate = Px(255, 30, 150, 50);
const PF_Pixel kUnbackedPlate = Px(255, 40, 50, 40);  // backing amount exactly 0 with kGreen
const PF_Pixel kUntouched = Px(1, 2, 3, 4);

class Evenwall {
public:
    explicit Evenwall(const Setting& s) : host_(LoadEffect("Evenwall"))
    {
        host_->SetColor(CORRECTOR_BACKING_COLOR, s.backing);
        host_->SetSlider(CORRECTOR_MATTE_DENSITY, s.matte_density);
        host_->SetSlider(CORRECTOR_BLACK_GLOSS, s.black_gloss);
    }

    // Renders `view` of `input` against `plate` into an output of the input's
    // size, prefilled with kUntouched, over `extent` (the whole world if unset).
    World Render(A_long view, const World& input, const World& plate, const PF_Rect* extent = nullptr)
    {
        host_->SetPopup(CORRECTOR_VIEW, view);
        host_->SetLayer(CORRECTOR_CORRECTION_LAYER, &plate);
        World output = Solid(input.width(), input.height(), kUntouched);
        if (extent != nullptr) {
            output.def().extent_hint = *extent;
        }
        EXPECT_EQ(host_->Render(input, output), PF_Err_NONE);
        EXPECT_EQ(host_->log().alerts, 0);
        return output;
    }

    EffectHost& host() { return *host_; }

private:
    std::unique_ptr<EffectHost> host_;
};

TEST(CorrectorKernels, PixelValues)
{
    const struct {
        const char* what;
        Setting setting;
        PF_Pixel plate;
        PF_Pixel input;
        PF_Pixel corrected;
        PF_Pixel matte;
    } cases[] = {
        // The worked examples: plate amount 90.
        {"input equals plate", kGreen, kGreenPlate, Px(255, 30, 150, 50), Px(255, 40, 200, 60), Px(255, 0, 0, 0)},
        {"partly backing", kGreen, kGreenPlate, Px(255, 80, 110, 60), Px(255, 82, 121, 62), Px(255, 198, 198, 198)},
        {"subject hides backing", kGreen, kGreenPlate, Px(128, 20, 30, 25), Px(128, 20, 30, 25), Px(255, 255, 255, 255)},
        // More backing than the plate: the correction overshoots and is clamped.
        {"u above 1, clamped high", kGreen, kGreenPlate, Px(255, 20, 220, 40), Px(255, 35, 255, 55), Px(255, 0, 0, 0)},
        {"u above 1, clamped low", kGreen, Px(255, 90, 150, 50), Px(255, 5, 220, 40), Px(255, 0, 255, 67), Px(255, 0, 0, 0)},
        {"plate amount 0", kGreen, kUnbackedPlate, Px(77, 30, 150, 50), Px(77, 30, 150, 50), Px(255, 255, 255, 255)},
        {"dark plate", kGreen, Px(255, 10, 12, 10), Px(0, 30, 150, 50), Px(0, 30, 150, 50), Px(255, 255, 255, 255)},
        {"red backing", {Px(0, 200, 40, 60)}, Px(255, 180, 30, 50), Px(90, 180, 30, 50), Px(90, 200, 40, 60), Px(255, 0, 0, 0)},
        {"blue backing", {Px(0, 30, 60, 220)}, Px(255, 20, 40, 180), Px(255, 20, 40, 180), Px(255, 30, 60, 220), Px(255, 0, 0, 0)},
        // A plate amount of about 1.2e-7 makes u about 2e9: the terms saturate.
        {"tiny plate amount", {Px(0, 0, 200, 0), 35}, Px(255, 10, 7, 0), Px(255, 0, 255, 0), Px(255, 0, 255, 0), Px(255, 0, 0, 0)},
        {"tiny plate amount, both ways", {Px(0, 0, 200, 0), 35}, Px(255, 10, 7, 0), Px(255, 100, 255, 0), Px(255, 0, 255, 0), Px(255, 0, 0, 0)},
        // Both caps are rounded to float (0.95 and 19), so u falls just short of
        // 1/20 and the term 40u truncates to 1; unrounded it would be 2.
        {"caps rounded to float", {Px(0, 0, 60, 0)}, Px(255, 0, 20, 0), Px(255, 0, 1, 0), Px(255, 0, 2, 0), Px(255, 242, 242, 242)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Evenwall effect(c.setting);
        const World input = RowOf({c.input});
        const World plate = RowOf({c.plate});
        EXPECT_EQ(effect.Render(CORRECTOR_VIEW_CORRECTED, input, plate).at(0, 0), c.corrected);
        EXPECT_EQ(effect.Render(CORRECTOR_VIEW_MATTE, input, plate).at(0, 0), c.matte);
    }
}

// The plate is backed only where (x + 2y) % 3 is 0, so a plate read one column
// or one row off gives a different picture.
World PatternPlate(int width, int height)
{
    World plate(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            plate.at(x, y) = (x + 2 * y) % 3 == 0 ? kGreenPlate : kUnbackedPlate;
        }
    }
    return plate;
}

TEST(CorrectorKernels, PlateReadAtTheSameRowAndColumn)
{
    const World input = Solid(9, 5, kGreenPlate);
    const World plate = PatternPlate(9, 5);
    const PF_Rect extent = HostRect(2, 1, 8, 4);
    Evenwall effect(kGreen);
    const World corrected = effect.Render(CORRECTOR_VIEW_CORRECTED, input, plate, &extent);
    const World matte = effect.Render(CORRECTOR_VIEW_MATTE, input, plate, &extent);
    for (int y = 0; y < input.height(); ++y) {
        for (int x = 0; x < input.width(); ++x) {
            SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
            const bool inside = x >= 2 && x < 8 && y >= 1 && y < 4;
            const bool backed = (x + 2 * y) % 3 == 0;
            EXPECT_EQ(corrected.at(x, y), !inside ? kUntouched : backed ? Px(255, 40, 200, 60) : kGreenPlate);
            EXPECT_EQ(matte.at(x, y), !inside ? kUntouched : backed ? Px(255, 0, 0, 0) : Px(255, 255, 255, 255));
        }
    }
}

// A plate smaller than the extent: the pixels it covers are corrected as usual,
// the others are treated as plate pixels without backing. The plate's rows are
// tight, so a read past it leaves its buffer (the sanitizer build reports it).
TEST(CorrectorKernels, SmallerPlateIsReadOnlyWhereItReaches)
{
    const struct {
        const char* what;
        int plate_width;
        int plate_height;
        PF_Rect extent;
    } cases[] = {
        {"narrower and shorter", 3, 2, HostRect(0, 0, 7, 5)},
        {"extent starts inside the plate", 3, 2, HostRect(2, 1, 7, 5)},
        {"extent starts right of the plate", 3, 5, HostRect(4, 0, 7, 5)},
        {"extent starts below the plate", 7, 2, HostRect(0, 3, 7, 5)},
        {"one pixel", 1, 1, HostRect(0, 0, 7, 5)},
    };
    const World input = Solid(7, 5, kGreenPlate);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World plate(c.plate_width, c.plate_height, 0);
        plate.fill(kGreenPlate);
        Evenwall effect(kGreen);
        const World corrected = effect.Render(CORRECTOR_VIEW_CORRECTED, input, plate, &c.extent);
        const World matte = effect.Render(CORRECTOR_VIEW_MATTE, input, plate, &c.extent);
        for (int y = 0; y < input.height(); ++y) {
            for (int x = 0; x < input.width(); ++x) {
                SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
                const bool inside = x >= c.extent.left && x < c.extent.right && y >= c.extent.top &&
                                    y < c.extent.bottom;
                const bool covered = x < c.plate_width && y < c.plate_height;
                EXPECT_EQ(corrected.at(x, y),
                          !inside ? kUntouched : covered ? Px(255, 40, 200, 60) : kGreenPlate);
                EXPECT_EQ(matte.at(x, y),
                          !inside ? kUntouched : covered ? Px(255, 0, 0, 0) : Px(255, 255, 255, 255));
            }
        }
    }
}

// An extent of no width is not iterated at all (see empty_extent_test.cpp);
// the row functions themselves still write nothing for a row width of 0.
TEST(CorrectorKernels, EmptyExtentRowsWriteNothing)
{
    World input = Solid(4, 3, kGreenPlate);
    const World plate = Solid(4, 3, kGreenPlate);
    const PF_Rect extent = HostRect(2, 0, 2, 3);
    for (A_long view : {CORRECTOR_VIEW_MATTE, CORRECTOR_VIEW_CORRECTED}) {
        Evenwall effect(kGreen);
        World output = effect.Render(view, input, plate, &extent);
        EXPECT_TRUE(output.same_pixels(Solid(4, 3, kUntouched)));
        EXPECT_TRUE(effect.host().log().iterate.empty());

        std::optional<CorrectorFrameRecord> record;
        effect.host().log().on_iterate = [&](const IterateCall& call) {
            record = *static_cast<const CorrectorFrameRecord*>(call.refcon);
        };
        effect.Render(view, input, plate);
        ASSERT_TRUE(record);
        record->row_width = 0;
        record->correction_world = nullptr;  // the checked-out layer is gone; a row of no width never reads it
        const auto row = view == CORRECTOR_VIEW_MATTE ? CorrectorMatteRow : CorrectorCorrectedRow;
        EXPECT_EQ(row(&*record, 2, 0, &input.at(2, 0), &output.at(2, 0)), PF_Err_NONE);
        EXPECT_TRUE(output.same_pixels(Solid(4, 3, kUntouched)));
    }
}

}  // namespace
}  // namespace fx::test
