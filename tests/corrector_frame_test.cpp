// The backing corrector's render handler through the entry point: the record it
// hands to iterate, the correction layer's checkout and check-in, the fallbacks
// to Foreground with their alert, and the host errors.
#include <gtest/gtest.h>

#include <optional>

#include "corrector/corrector.h"
#include "tests/support/harness.h"

namespace fx::test {
namespace {

// Green leads here by 200 to 60, so the effect finds a backing channel and can draw Matte and
// Corrected.
const PF_Pixel kGreen = Px(0, 40, 200, 60);
// No channel leads in white, which is enough to force the fallback in any view but Foreground.
const PF_Pixel kWhite = Px(0, 255, 255, 255);
// Fills the output before a render, so a pixel nobody wrote can be told from one that was copied
// or computed.
const PF_Pixel kUntouched = Px(1, 2, 3, 4);

// What iterate was given, kept for checks after the render. The plate's world is copied by value
// because the layer is checked in before Render returns; the pointer still held in `record` must
// not be followed by then.
struct Seen {
    CorrectorFrameRecord record;
    PF_LayerDef correction_world;
    IterateCall call;
};

// One loaded effect with its input, plate and output. Call Set, then WithPlate if the case needs a
// plate, then Render; `seen` stays empty unless iterate ran. The log callback captures `this`, so
// an instance must stay where it was built.
class Evenwall {
public:
    // The first input pixel equals the plate, so it is pure backing under kGreen; in the second,
    // green does not lead, so it is all subject. The frame is two wide and one high, which the row
    // width and area checks below rely on.
    Evenwall() : host_(LoadEffect("Evenwall")), input_(RowOf({Px(255, 30, 150, 50), Px(128, 9, 8, 7)}))
    {
        // Runs inside the render, while the record and the plate it points to are still valid. A
        // later iterate would overwrite what an earlier one left.
        host_->log().on_iterate = [this](const IterateCall& call) {
            const auto* record = static_cast<const CorrectorFrameRecord*>(call.refcon);
            seen_ = Seen{*record, *record->correction_world, call};
        };
    }

    void Set(PF_Pixel backing, A_long view, A_long density = 50, A_long gloss = 0)
    {
        host_->SetColor(CORRECTOR_BACKING_COLOR, backing);
        host_->SetPopup(CORRECTOR_VIEW, view);
        host_->SetSlider(CORRECTOR_MATTE_DENSITY, density);
        host_->SetSlider(CORRECTOR_BLACK_GLOSS, gloss);
    }

    // The host gets the address of the fixture's own plate, and a checkout yields those same
    // pixels, so the plate has to live as long as the renders.
    void WithPlate() { host_->SetLayer(CORRECTOR_CORRECTION_LAYER, &plate_); }

    PF_Err Render(A_long time = 0)
    {
        // Refilled on each call, so nothing drawn by an earlier render can satisfy a later check.
        output_ = Solid(input_.width(), input_.height(), kUntouched);
        return host_->Render(input_, output_, time);
    }

    EffectHost& host() { return *host_; }
    CallLog& log() { return host_->log(); }
    const World& input() const { return input_; }
    const World& plate() const { return plate_; }
    const World& output() const { return output_; }
    const std::optional<Seen>& seen() const { return seen_; }

private:
    std::unique_ptr<EffectHost> host_;
    World input_;
    World plate_ = Solid(2, 1, Px(255, 30, 150, 50));
    World output_;
    std::optional<Seen> seen_;
};

// Expected floats are written to nine digits, which name one float exactly.
TEST(CorrectorFrame, RecordFromTheBackingColorAndSliders)
{
    // The expected ratios follow one rule: level = 0.95 * (leading channel - matte_density *
    // larger other channel - black_gloss), at least 10, divided by the leading channel. The
    // sliders arrive scaled, density / 50 and gloss / 2. For density 35 and gloss 7 that is 0.95 *
    // (90 - 0.7 * 60 - 3.5) = 42.275, and 42.275 / 90 = 0.46972. Red by one step gives 0.95,
    // raised to 10, and 10 / 255 = 0.0392.
    const struct {
        const char* what;
        PF_Pixel backing;
        A_long density;
        A_long gloss;
        A_short channel;
        float matte_density;
        float black_gloss;
        float level_ratio;
    } cases[] = {
        // Level 123.5 of 200.
        {"green, worked example", kGreen, 50, 20, 1, 1.0f, 10.0f, 0.617500007f},
        {"pure blue at defaults", Px(0, 0, 0, 255), 50, 0, 2, 1.0f, 0.0f, 0.949999988f},
        {"level floored at 10", Px(0, 0, 0, 10), 50, 0, 2, 1.0f, 0.0f, 1.0f},
        {"red", Px(0, 200, 40, 60), 50, 0, 0, 1.0f, 0.0f, 0.664999962f},
        {"red by one step", Px(0, 255, 254, 0), 50, 0, 0, 1.0f, 0.0f, 0.0392156877f},
        {"density 35, gloss 7", Px(0, 10, 90, 60), 35, 7, 1, 0.699999988f, 3.5f, 0.469722211f},
        {"density 0, gloss 100", Px(0, 30, 60, 220), 0, 100, 2, 0.0f, 50.0f, 0.734090924f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Evenwall effect;
        // The record exists only if iterate runs, which takes a view other than Foreground, a
        // leading channel and a plate.
        effect.Set(c.backing, CORRECTOR_VIEW_MATTE, c.density, c.gloss);
        effect.WithPlate();
        ASSERT_EQ(effect.Render(), PF_Err_NONE);
        ASSERT_TRUE(effect.seen().has_value());
        const CorrectorFrameRecord& r = effect.seen()->record;
        EXPECT_EQ(r.backing_red, static_cast<float>(c.backing.red));
        EXPECT_EQ(r.backing_green, static_cast<float>(c.backing.green));
        EXPECT_EQ(r.backing_blue, static_cast<float>(c.backing.blue));
        EXPECT_EQ(r.matte_density, c.matte_density);
        EXPECT_EQ(r.black_gloss, c.black_gloss);
        EXPECT_EQ(r.backing_channel, c.channel);
        EXPECT_EQ(r.level_ratio, c.level_ratio);
    }
}

TEST(CorrectorFrame, IteratesOneColumnOfTheExtentWithTheCheckedOutPlate)
{
    for (A_long view : {CORRECTOR_VIEW_MATTE, CORRECTOR_VIEW_CORRECTED}) {
        SCOPED_TRACE(view);
        Evenwall effect;
        effect.Set(kGreen, view);
        effect.WithPlate();
        // A time other than the default 0 shows that the checkout asks for the plate at the frame
        // being rendered.
        ASSERT_EQ(effect.Render(40), PF_Err_NONE);

        ASSERT_EQ(effect.log().checkout.size(), 1u);
        const CheckoutCall& checkout = effect.log().checkout[0];
        EXPECT_EQ(checkout.index, CORRECTOR_CORRECTION_LAYER);
        EXPECT_EQ(checkout.what_time, 40);
        EXPECT_EQ(checkout.time_step, effect.host().in_data().time_step);
        EXPECT_EQ(checkout.time_scale, effect.host().in_data().time_scale);
        EXPECT_EQ(effect.log().checkin, 1);
        EXPECT_TRUE(effect.log().copy.empty());
        EXPECT_EQ(effect.log().alerts, 0);

        ASSERT_TRUE(effect.seen().has_value());
        const Seen& seen = *effect.seen();
        // Equal data pointers mean the rows read the host's plate directly, not a copy of it.
        EXPECT_EQ(seen.correction_world.data, effect.plate().def().data);
        EXPECT_EQ(seen.correction_world.rowbytes, effect.plate().rowbytes());
        EXPECT_EQ(seen.record.row_width, 2);
        EXPECT_EQ(seen.call.progress_base, 0);
        EXPECT_EQ(seen.call.progress_final, 1);
        EXPECT_EQ(seen.call.area.left, 0);
        // The area is one pixel wide although the frame is two: iterate calls the row function
        // once per row, and that function covers the remaining pixels itself through row_width.
        // Progress therefore counts rows.
        EXPECT_EQ(seen.call.area.right, 1);
        EXPECT_EQ(seen.call.area.top, 0);
        EXPECT_EQ(seen.call.area.bottom, 1);
        EXPECT_EQ(seen.call.src->data, effect.input().def().data);
        EXPECT_EQ(seen.call.dst->data, effect.output().def().data);
    }
}

TEST(CorrectorFrame, ExtentSetsRowWidthAndArea)
{
    Evenwall effect;
    effect.Set(kGreen, CORRECTOR_VIEW_CORRECTED);
    const World plate = Solid(9, 6, Px(255, 30, 150, 50));
    effect.host().SetLayer(CORRECTOR_CORRECTION_LAYER, &plate);
    const World input = Solid(9, 6, Px(255, 30, 150, 50));
    World output(9, 6);
    // The four edges all differ, so a swapped or ignored one shows up. Columns 3 to 8 give a row
    // width of 5 and rows 1 to 5 give 4 progress steps, while the iterated area is just column 3,
    // from 3 to 4.
    output.def().extent_hint = HostRect(3, 1, 8, 5);
    ASSERT_EQ(effect.host().Render(input, output), PF_Err_NONE);
    ASSERT_TRUE(effect.seen().has_value());
    EXPECT_EQ(effect.seen()->record.row_width, 5);
    EXPECT_EQ(effect.seen()->call.progress_final, 4);
    const PF_Rect area = effect.seen()->call.area;
    EXPECT_EQ(area.left, 3);
    EXPECT_EQ(area.top, 1);
    EXPECT_EQ(area.right, 4);
    EXPECT_EQ(area.bottom, 5);
}

TEST(CorrectorFrame, FallsBackToForegroundWithAtMostOneAlert)
{
    // An alert needs a view other than Foreground together with a missing plate or a backing
    // without a single leading channel. White without a plate has both faults and still alerts
    // once; the same settings in Foreground are silent, since a copy is what was asked for.
    const struct {
        const char* what;
        PF_Pixel backing;
        bool plate;
        A_long view;
        int alerts;
    } cases[] = {
        {"defaults", kWhite, false, CORRECTOR_VIEW_FOREGROUND, 0},
        {"Foreground, green, plate", kGreen, true, CORRECTOR_VIEW_FOREGROUND, 0},
        {"Foreground, green, no plate", kGreen, false, CORRECTOR_VIEW_FOREGROUND, 0},
        {"Matte, green and blue tie", Px(0, 20, 40, 40), true, CORRECTOR_VIEW_MATTE, 1},
        {"Corrected, grey", Px(0, 128, 128, 128), true, CORRECTOR_VIEW_CORRECTED, 1},
        {"Corrected, blue, no plate", Px(0, 30, 60, 220), false, CORRECTOR_VIEW_CORRECTED, 1},
        {"Matte, white, no plate", kWhite, false, CORRECTOR_VIEW_MATTE, 1},
        {"Corrected, white, no plate", kWhite, false, CORRECTOR_VIEW_CORRECTED, 1},
        // Any view but Foreground falls back, one outside the popup's range too.
        {"View 0, white", kWhite, true, 0, 1},
        {"View 4, green, no plate", kGreen, false, 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Evenwall effect;
        effect.Set(c.backing, c.view);
        if (c.plate) {
            effect.WithPlate();
        }
        ASSERT_EQ(effect.Render(), PF_Err_NONE);
        EXPECT_EQ(effect.log().alerts, c.alerts);
        EXPECT_EQ(effect.log().copy.size(), 1u);
        EXPECT_TRUE(effect.log().iterate.empty());
        // The layer is checked out and in again even when the view is Foreground or no plate is
        // set, so the pair must stay balanced on these paths too.
        EXPECT_EQ(effect.log().checkout.size(), 1u);
        EXPECT_EQ(effect.log().checkin, 1);
        EXPECT_TRUE(effect.output().same_pixels(effect.input()));
    }
}

TEST(CorrectorFrame, ViewOutsideOneToThreeDrawsNothing)
{
    // Backing and plate are both good here, so there is no reason to fall back, and a view that
    // matches no branch ends the render without copy, iterate or alert. The plate is still checked
    // in.
    for (A_long view : {0, 4, -1, 100}) {
        SCOPED_TRACE(view);
        Evenwall effect;
        effect.Set(kGreen, view);
        effect.WithPlate();
        ASSERT_EQ(effect.Render(), PF_Err_NONE);
        EXPECT_TRUE(effect.log().copy.empty());
        EXPECT_TRUE(effect.log().iterate.empty());
        EXPECT_EQ(effect.log().checkin, 1);
        EXPECT_EQ(effect.log().alerts, 0);
        EXPECT_TRUE(effect.output().same_pixels(Solid(2, 1, kUntouched)));
    }
}

TEST(CorrectorFrame, ViewIsTakenAsSixteenBits)
{
    Evenwall effect;
    // The low sixteen bits are the Matte view; taken whole, the number would be out of range and
    // draw nothing.
    effect.Set(kGreen, 0x10000 + CORRECTOR_VIEW_MATTE);
    effect.WithPlate();
    ASSERT_EQ(effect.Render(), PF_Err_NONE);
    // Opaque black can only be the matte of a pure backing pixel: Foreground would give 30,150,50,
    // Corrected 40,200,60, and no drawing 1,2,3,4.
    EXPECT_EQ(effect.output().at(0, 0), Px(255, 0, 0, 0));
}

TEST(CorrectorFrame, CheckoutFailureEndsTheRender)
{
    // Matte with a white backing and no plate would otherwise alert and copy.
    Evenwall effect;
    effect.Set(kWhite, CORRECTOR_VIEW_MATTE);
    effect.host().failures().checkout = {1, PF_Err_OUT_OF_MEMORY};
    EXPECT_EQ(effect.Render(), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(effect.log().checkout.size(), 1u);
    // A checkout that failed left nothing to give back, so a check-in here would be unbalanced.
    EXPECT_EQ(effect.log().checkin, 0);
    EXPECT_EQ(effect.log().alerts, 0);
    EXPECT_TRUE(effect.log().copy.empty());
    EXPECT_TRUE(effect.log().iterate.empty());
    EXPECT_TRUE(effect.output().same_pixels(Solid(2, 1, kUntouched)));
}

TEST(CorrectorFrame, CopyOrIterateErrorIsReturnedAfterTheCheckin)
{
    const struct {
        const char* what;
        A_long view;
        bool fail_copy;
    } cases[] = {
        {"Foreground, copy fails", CORRECTOR_VIEW_FOREGROUND, true},
        {"Matte, iterate cancelled", CORRECTOR_VIEW_MATTE, false},
        {"Corrected, iterate cancelled", CORRECTOR_VIEW_CORRECTED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Evenwall effect;
        effect.Set(kGreen, c.view);
        effect.WithPlate();
        // A reference, so the assignment below arms the failure in the host itself. It targets the
        // one call that the view makes: copy for Foreground, iterate for the other two.
        Failure& failure = c.fail_copy ? effect.host().failures().copy : effect.host().failures().iterate;
        failure = {1, PF_Interrupt_CANCEL};
        EXPECT_EQ(effect.Render(), PF_Interrupt_CANCEL);
        EXPECT_EQ(effect.log().checkin, 1);
        // The call that failed is the only one made: no retry, and no fallback copy after a
        // cancelled iterate.
        EXPECT_EQ(effect.log().copy.size() + effect.log().iterate.size(), 1u);
    }
}

}  // namespace
}  // namespace fx::test
