// The keyer's per-frame record, backing analysis and view dispatch, seen through
// the entry point: what reaches iterate, what is copied, when the alert sounds.
#include <gtest/gtest.h>

#include "tests/support/keyer_session.h"

namespace fx::test {
namespace {

const PF_Pixel kGreen = Px(0, 40, 200, 60);
const PF_Pixel kBlue = Px(0, 30, 60, 220);

// Expected floats are written to nine digits, which name one float exactly: the
// record holds what the float constants give, e.g. 84.6000061 for a level of 84.6.
TEST(KeyerFrame, BackingAnalysis)
{
    // The default rows all fit (largest - second largest) x 0.95: (200 - 60) x 0.95 = 133, (220 -
    // 60) x 0.95 = 152, (90 - 60) x 0.95 = 28.5. The ratio is the level over the adjusted value,
    // 133 / 200 = 0.665. Black Gloss 2 at 40 takes (255 - 200) x 20 / 255 = 4.31 off the backing
    // channel first. In the last two rows the level is held at 10; an adjusted value of 0 still
    // gives a finite ratio of 1000, and 10 / 0.00392 gives 2550.
    const struct {
        const char* what;
        PF_Pixel backing;
        std::vector<KeyerSetting> settings;
        A_short channel;
        float adjusted;  // the record's field of the backing channel
        float level;
        float ratio;
    } cases[] = {
        {"green at defaults", kGreen, {}, 1, 200.0f, 133.0f, 0.665f},
        {"blue at defaults", kBlue, {}, 2, 220.0f, 152.0f, 0.6909091f},
        {"red", Px(0, 200, 60, 40), {}, 0, 200.0f, 133.0f, 0.665f},
        {"green, Black Gloss 2 40", kGreen, {{KEYER_BLACK_GLOSS_2, 40}}, 1, 195.686279f, 128.901962f, 0.658717453f},
        {"green, densities, gloss and shadow",
         kGreen,
         {{KEYER_MATTE_DENSITY, 100},
          {KEYER_BLACK_GLOSS, 20},
          {KEYER_RED_DENSITY, 60},
          {KEYER_GREEN_DENSITY, 80},
          {KEYER_BLUE_DENSITY, 80},
          {KEYER_SHADOW_NOISE, 0}},
         1, 200.0f, 84.6000061f, 0.423000038f},
        // The shadow factor is rounded to a float first; kept in double the level would be 128.800003.
        {"green, Shadow Noise 20", kGreen, {{KEYER_SHADOW_NOISE, 20}}, 1, 200.0f, 128.799988f, 0.643999934f},
        {"dim green", Px(0, 60, 90, 20), {}, 1, 90.0f, 28.5f, 0.316666663f},
        {"adjusted value negative", Px(0, 20, 30, 25), {{KEYER_BLACK_GLOSS_2, 100}}, 1, 0.0f, 10.0f, 1000.0f},
        {"adjusted value tiny", Px(0, 1, 0, 0), {{KEYER_BLACK_GLOSS_2, 2}}, 0, 0.00392150972f, 10.0f, 2550.03833f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyerSession keyer;
        keyer.Set(c.backing, c.settings);
        const auto record = keyer.RecordOfMatte();
        // Fatal, because the lines below dereference the optional.
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->backing_channel, c.channel);
        const float fields[3] = {record->backing_red, record->backing_green, record->backing_blue};
        // Black Gloss 2 may change the backing channel only; the other two must reach the record
        // as the plain byte values of the colour.
        for (int channel = 0; channel < 3; ++channel) {
            const int byte = channel == 0 ? c.backing.red : channel == 1 ? c.backing.green : c.backing.blue;
            EXPECT_EQ(fields[channel], channel == c.channel ? c.adjusted : static_cast<float>(byte));
        }
        // Compared exactly rather than within a tolerance: a step done in double instead of float
        // shows up only in the last digits.
        EXPECT_EQ(record->backing_level, c.level);
        EXPECT_EQ(record->level_ratio, c.ratio);
    }
}

// The defaults are the neutral values: gains of 1 and offsets of 0. Gate 2 is the exception, as
// its 0.5 comes from the preset a green backing triggers.
TEST(KeyerFrame, CoefficientsAtDefaultsAndFromTheSliders)
{
    KeyerSession keyer;
    keyer.Set(kGreen);
    auto record = keyer.RecordOfMatte();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->matte_density, 1.0f);
    EXPECT_EQ(record->clean_up_alpha, 1.0f);
    EXPECT_EQ(record->clean_up_color, 0.0f);
    EXPECT_EQ(record->white_balance, 1.0f);
    EXPECT_EQ(record->gray_balance, 0.0f);
    EXPECT_EQ(record->black_balance, 0.0f);
    EXPECT_EQ(record->gate_1_3, 1.0f);
    EXPECT_EQ(record->gate_2, 0.5f);
    EXPECT_EQ(record->red_veil, 0.0f);

    // Nearly every slider gets a value of its own, so a coefficient read from the wrong one would
    // show.
    keyer.Set(kGreen, {{KEYER_MATTE_DENSITY, 30},   {KEYER_BLACK_GLOSS, 7},    {KEYER_BLACK_GLOSS_2, 9},
                       {KEYER_RED_DENSITY, 60},     {KEYER_GREEN_DENSITY, 80}, {KEYER_BLUE_DENSITY, 33},
                       {KEYER_WHITE_BALANCE, 70},   {KEYER_GRAY_BALANCE, 80},  {KEYER_BLACK_BALANCE, 30},
                       {KEYER_GATE_1_3, 50},        {KEYER_GATE_2, 70},        {KEYER_RED_VEIL, 70},
                       {KEYER_GREEN_VEIL, 30},      {KEYER_BLUE_VEIL, 51}});
    record = keyer.RecordOfMatte();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->matte_density, 0.599999964f);
    // Both glosses are halved: 7 gives 3.5 and 9 gives 4.5.
    EXPECT_EQ(record->black_gloss, 3.5f);
    EXPECT_EQ(record->black_gloss_2, 4.5f);
    EXPECT_EQ(record->red_density, 0.599999964f);
    // 80 x 0.01f is exactly halfway between two floats; the tie goes to even.
    EXPECT_EQ(record->green_density, 0.79999995f);
    EXPECT_EQ(record->blue_density, 0.329999983f);
    EXPECT_EQ(record->white_balance, 1.16f);
    EXPECT_EQ(record->gray_balance, 120.0f);
    EXPECT_EQ(record->black_balance, -20.0f);
    EXPECT_EQ(record->gate_1_3, 0.5f);
    EXPECT_EQ(record->gate_2, 0.7f);
    // The veils count from the slider's middle, 50: 70 gives 20, 30 gives -20 and 51 gives 1.
    EXPECT_EQ(record->red_veil, 20.0f);
    EXPECT_EQ(record->green_veil, -20.0f);
    EXPECT_EQ(record->blue_veil, 1.0f);
}

TEST(KeyerFrame, CleanUpShares)
{
    // The colour share is Clean Up x 0.03, scaled down by balance / 50 while the balance is below
    // 50: 60 x 0.03 x 30 / 50 = 1.08. The alpha gain starts at 1 and adds Clean Up x 0.02, scaled
    // down by (100 - balance) / 50 above 50, plus (background level - 50) x 0.008. For 60, 80, 70
    // that is 1 + 1.2 x 0.4 + 0.16 = 1.64. At a balance of 50 both parts are at full strength.
    const struct {
        A_long clean_up, balance, bg_level;
        float color, alpha;
    } cases[] = {
        {60, 30, 70, 1.07999992f, 2.3599999f},
        {60, 80, 70, 1.79999983f, 1.63999999f},
        {60, 50, 50, 1.79999983f, 2.20000005f},
        {40, 50, 50, 1.19999993f, 1.79999995f},
        {100, 0, 0, 0.0f, 2.5999999f},
        {100, 100, 100, 2.99999976f, 1.39999998f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clean_up << " " << c.balance << " " << c.bg_level);
        KeyerSession keyer;
        keyer.Set(kGreen, {{KEYER_CLEAN_UP, c.clean_up},
                           {KEYER_CLEAN_UP_BALANCE, c.balance},
                           {KEYER_BG_LEVEL_BALANCE, c.bg_level}});
        const auto record = keyer.RecordOfMatte();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->clean_up_color, c.color);
        EXPECT_EQ(record->clean_up_alpha, c.alpha);
    }
}

TEST(KeyerFrame, NoBackingChannelAlertsOncePerFrameAndShowsTheInput)
{
    // None of these has a single largest channel: three are greys, and in the other three two
    // channels tie at 200. A tie is not settled in favour of either channel.
    const PF_Pixel colors[] = {Px(0, 255, 255, 255), Px(0, 128, 128, 128), Px(0, 0, 0, 0),
                               Px(0, 200, 200, 10),  Px(0, 10, 200, 200),  Px(0, 200, 10, 200)};
    const World input = RowOf({Px(255, 40, 200, 60), Px(128, 1, 2, 3), Px(0, 9, 8, 7)});
    for (const PF_Pixel color : colors) {
        SCOPED_TRACE(testing::Message() << color);
        for (A_long view : {KEYER_VIEW_FOREGROUND, KEYER_VIEW_MATTE, KEYER_VIEW_BACKGROUND,
                            KEYER_VIEW_COMPOSITE}) {
            SCOPED_TRACE(view);
            KeyerSession keyer;
            keyer.Set(color);
            keyer.View(view);
            // The second frame shows that the alert is raised again for each render and not just
            // once per session. The log isn't cleared in between, so the expected count equals the
            // frame number.
            for (int frame = 1; frame <= 2; ++frame) {
                World output(input.width(), 1);
                // Filled with a colour the input doesn't contain, so a render that wrote nothing
                // can't pass for a copy.
                output.fill(Px(7, 7, 7, 7));
                EXPECT_EQ(keyer.host().Render(input, output), PF_Err_NONE);
                EXPECT_TRUE(output.same_pixels(input));
                // The Foreground view shows the input without needing a key, so it has nothing to
                // alert about.
                EXPECT_EQ(keyer.host().log().alerts, view == KEYER_VIEW_FOREGROUND ? 0 : frame);
            }
            // One copy for each of the two frames; with no backing channel the row functions must
            // not run at all.
            EXPECT_EQ(keyer.host().log().copy.size(), 2u);
            EXPECT_TRUE(keyer.host().log().iterate.empty());
        }
    }
}

TEST(KeyerFrame, ViewsReachCopyOrIterateWithTheirArguments)
{
    KeyerSession keyer;
    keyer.Set(kGreen);
    World input = Solid(20, 10, Px(255, 40, 200, 60));
    World output(20, 10);
    EffectHost& host = keyer.host();
    A_short row_width = -1;
    // The record is read while iterate is running, so the test doesn't depend on the refcon's
    // target outliving the render.
    host.log().on_iterate = [&](const IterateCall& call) {
        if (call.refcon != nullptr) {
            row_width = static_cast<const KeyerFrameRecord*>(call.refcon)->row_width;
        }
    };

    // Matte and Composite hand iterate an area one pixel wide and ten high: one call per line,
    // with the function covering the other columns itself from the record's row_width of 20.
    // Background works pixel by pixel, so it gets the full width and needs no record.
    const struct {
        A_long view;
        PF_Rect area;
        bool record;
    } cases[] = {
        {KEYER_VIEW_MATTE, HostRect(0, 0, 1, 10), true},
        {KEYER_VIEW_COMPOSITE, HostRect(0, 0, 1, 10), true},
        {KEYER_VIEW_BACKGROUND, HostRect(0, 0, 20, 10), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        keyer.View(c.view);
        // Emptied for each view, so that entry 0 below belongs to this render; row_width goes back
        // to -1 so that a value left by the previous view can't satisfy the check.
        host.log().iterate.clear();
        row_width = -1;
        ASSERT_EQ(host.Render(input, output), PF_Err_NONE);
        ASSERT_EQ(host.log().iterate.size(), 1u);
        const IterateCall& call = host.log().iterate[0];
        EXPECT_EQ(call.progress_base, 0);
        EXPECT_EQ(call.progress_final, 10);
        // Compares addresses: iterate must get the host's own input and output worlds, not copies
        // of their descriptions.
        EXPECT_EQ(call.src, &host.param(KEYER_INPUT).u.ld);
        EXPECT_EQ(call.dst, &output.def());
        EXPECT_EQ(call.area.left, c.area.left);
        EXPECT_EQ(call.area.top, c.area.top);
        EXPECT_EQ(call.area.right, c.area.right);
        EXPECT_EQ(call.area.bottom, c.area.bottom);
        EXPECT_EQ(call.refcon != nullptr, c.record);
        EXPECT_EQ(row_width, c.record ? 20 : -1);
    }
    EXPECT_TRUE(host.log().copy.empty());

    keyer.View(KEYER_VIEW_FOREGROUND);
    output.fill(Px(7, 7, 7, 7));
    ASSERT_EQ(host.Render(input, output), PF_Err_NONE);
    ASSERT_EQ(host.log().copy.size(), 1u);
    // With neither rectangle given, the copy covers the whole frame.
    EXPECT_FALSE(host.log().copy[0].src_rect || host.log().copy[0].dst_rect);
    EXPECT_TRUE(output.same_pixels(input));

    // A View value past the popup's choices draws nothing.
    host.log().iterate.clear();
    output.fill(Px(7, 7, 7, 7));
    // Written straight into the parameter, since 5 isn't one of the popup's choices.
    host.param(KEYER_VIEW).u.pd.value = 5;
    EXPECT_EQ(host.Render(input, output), PF_Err_NONE);
    EXPECT_TRUE(output.same_pixels(Solid(20, 10, Px(7, 7, 7, 7))));
    EXPECT_EQ(host.log().alerts, 0);
}

// The input is a checkerboard, so a source or destination that is off by one column or row swaps
// the two expected colours and fails. The Background view clears both, so there only the edges of
// the extent are tested.
TEST(KeyerFrame, WritesOnlyInsideAnExtentAwayFromTheOrigin)
{
    const PF_Pixel untouched = Px(7, 7, 7, 7);
    const PF_Pixel backing = Px(255, 40, 200, 60);
    const PF_Pixel skin = Px(255, 200, 150, 120);
    World input(9, 6);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 9; ++x) {
            input.at(x, y) = (x + y) % 2 == 0 ? backing : skin;
        }
    }
    for (A_long view : {KEYER_VIEW_MATTE, KEYER_VIEW_BACKGROUND, KEYER_VIEW_COMPOSITE}) {
        SCOPED_TRACE(view);
        KeyerSession keyer;
        keyer.Set(kGreen);
        // The expected colours come from one-pixel renders of the same session, so this test is
        // about placement and doesn't repeat the key's arithmetic.
        const PF_Pixel from_backing = keyer.RenderPixel(view, backing);
        const PF_Pixel from_skin = keyer.RenderPixel(view, skin);
        World output(9, 6);
        output.fill(untouched);
        // Right and bottom are exclusive: columns 2 to 6 and rows 1 to 3 are written, and
        // everything around them must keep its fill.
        output.def().extent_hint = HostRect(2, 1, 7, 4);
        ASSERT_EQ(keyer.host().Render(input, output), PF_Err_NONE);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 9; ++x) {
                const bool inside = x >= 2 && x < 7 && y >= 1 && y < 4;
                const PF_Pixel expected = !inside ? untouched : (x + y) % 2 == 0 ? from_backing : from_skin;
                EXPECT_EQ(output.at(x, y), expected) << "at " << x << ", " << y;
            }
        }
    }
}

// An extent of no width (or less) is not iterated at all (see
// empty_extent_test.cpp); the row functions themselves still return at once
// for a row width of zero or less.
TEST(KeyerFrame, RowWidthZeroOrNegativeWritesNothing)
{
    for (A_long view : {KEYER_VIEW_MATTE, KEYER_VIEW_COMPOSITE}) {
        // With the left edge at 3, these give widths of 0 and -2.
        for (A_long right : {3, 1}) {
            KeyerSession keyer;
            keyer.Set(kGreen);
            keyer.View(view);
            World input = Solid(6, 4, Px(255, 40, 200, 60));
            World output = Solid(6, 4, Px(7, 7, 7, 7));
            output.def().extent_hint = HostRect(3, 0, right, 4);
            ASSERT_EQ(keyer.host().Render(input, output), PF_Err_NONE);
            EXPECT_TRUE(keyer.host().log().iterate.empty());
            EXPECT_TRUE(output.same_pixels(Solid(6, 4, Px(7, 7, 7, 7))));

            // The render above never reached iterate, so a valid record is fetched separately and
            // only its width is replaced. The row function is then called directly, with pointers
            // to the extent's first pixel.
            std::optional<KeyerFrameRecord> record = keyer.RecordOfMatte();
            ASSERT_TRUE(record);
            record->row_width = static_cast<A_short>(right - 3);
            const auto row = view == KEYER_VIEW_MATTE ? KeyerMatteRow : KeyerCompositeRow;
            EXPECT_EQ(row(&*record, 3, 0, &input.at(3, 0), &output.at(3, 0)), PF_Err_NONE);
            EXPECT_TRUE(output.same_pixels(Solid(6, 4, Px(7, 7, 7, 7))));
        }
    }
}

TEST(KeyerFrame, HostErrorsAreReturnedUnchanged)
{
    // Foreground goes through copy and the other views through iterate, so both are set to fail,
    // and whichever one the view uses must pass its error on.
    for (A_long view : {KEYER_VIEW_FOREGROUND, KEYER_VIEW_MATTE, KEYER_VIEW_BACKGROUND,
                        KEYER_VIEW_COMPOSITE}) {
        KeyerSession keyer;
        keyer.Set(kGreen);
        keyer.View(view);
        keyer.host().failures().copy = {1, PF_Err_OUT_OF_MEMORY};
        keyer.host().failures().iterate = {1, PF_Err_OUT_OF_MEMORY};
        World input = Solid(2, 2, Px(255, 1, 2, 3));
        World output(2, 2);
        EXPECT_EQ(keyer.host().Render(input, output), PF_Err_OUT_OF_MEMORY) << view;
    }
}

TEST(KeyerFrame, BackingColorPresetsGate2)
{
    // Only a colour whose green is strictly the largest gives 50, even at a value of 1. Blue, red,
    // greys and ties, including those with green at 200, give 0.
    const struct {
        PF_Pixel color;
        A_long gate_2;
    } cases[] = {
        {Px(0, 30, 200, 60), 50},  {Px(0, 30, 60, 200), 0},   {Px(0, 10, 200, 200), 0},
        {Px(0, 200, 200, 10), 0},  {Px(0, 255, 255, 255), 0}, {Px(0, 0, 0, 0), 0},
        {Px(0, 200, 30, 60), 0},   {Px(0, 0, 1, 0), 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.color);
        KeyerSession keyer;
        EffectHost& host = keyer.host();
        // The preset overwrites whatever the user had set, whichever way it goes.
        ASSERT_EQ(host.SetSlider(KEYER_GATE_2, 80), PF_Err_NONE);
        ASSERT_EQ(host.SetColor(KEYER_BACKING_COLOR, c.color), PF_Err_NONE);
        EXPECT_EQ(host.param(KEYER_GATE_2).u.sd.value, c.gate_2);
        // Moving the slider afterwards must stick: the preset is applied when the colour is set,
        // not whenever a parameter changes.
        ASSERT_EQ(host.SetSlider(KEYER_GATE_2, 30), PF_Err_NONE);
        EXPECT_EQ(host.param(KEYER_GATE_2).u.sd.value, 30);
        // Setting the same colour again still applies the preset, so the handler can't skip a
        // colour that hasn't changed.
        ASSERT_EQ(host.SetColor(KEYER_BACKING_COLOR, c.color), PF_Err_NONE);
        EXPECT_EQ(host.param(KEYER_GATE_2).u.sd.value, c.gate_2);
    }
}

}  // namespace
}  // namespace fx::test
