// The keyer's Composite view: backing removal, flare limit, clean-up and alpha.
#include <gtest/gtest.h>

#include "tests/support/keyer_session.h"

namespace fx::test {
namespace {

const PF_Pixel kGreen = Px(0, 40, 200, 60);  // backing level 133, level ratio 0.665; Gate 2 preset to 50
const PF_Pixel kBlue = Px(0, 30, 60, 220);   // backing level 152

struct CompositeCase {
    const char* what;
    std::vector<KeyerSetting> settings;
    PF_Pixel input;
    PF_Pixel output;
};

void ExpectComposite(PF_Pixel backing, const std::vector<CompositeCase>& cases)
{
    for (const CompositeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new session for each case, so a slider set by one row can't carry over into the next.
        KeyerSession keyer;
        keyer.Set(backing, c.settings);
        EXPECT_EQ(keyer.RenderPixel(KEYER_VIEW_COMPOSITE, c.input), c.output) << "input " << c.input;
    }
}

// Worked example, 120/180/90 at the defaults: the backing shows through by 180 - 120 = 60, a share
// of 60 / 133 = 0.451. Alpha is 255 x 0.549 = 139. Red loses 0.451 x 40 and ends at 101, blue
// loses 0.451 x 60 and ends at 62. Green would keep 89, but is held to the mean of 101 and 62,
// 81.5, which rounds up to 82. The half-bright backing gives 70 / 133, but is capped at 100 x
// 0.665 / 133 = 0.5, hence alpha 127.
TEST(KeyerComposite, GreenBackingAtDefaults)
{
    ExpectComposite(kGreen, {
        {"the backing", {}, Px(255, 40, 200, 60), Px(0, 0, 0, 0)},
        {"the backing at half brightness", {}, Px(255, 20, 100, 30), Px(127, 0, 0, 0)},
        {"skin tone, below the flare limit", {}, Px(255, 200, 150, 120), Px(255, 200, 150, 120)},
        {"green spill, limited to 81.5", {}, Px(255, 120, 180, 90), Px(139, 101, 82, 62)},
        {"light spill, limited to 111.5", {}, Px(255, 140, 160, 100), Px(216, 133, 112, 90)},
        {"mostly backing", {}, Px(255, 90, 230, 110), Px(24, 53, 49, 55)},
        {"half alpha scales the colour", {}, Px(128, 140, 160, 100), Px(108, 66, 56, 45)},
        {"white", {}, Px(255, 255, 255, 255), Px(255, 255, 255, 255)},
        {"alpha 0", {}, Px(0, 140, 160, 100), Px(0, 0, 0, 0)},
        // The per-row values are floats: kept in double, red would come out 16.
        {"per-row values are floats", {}, Px(255, 61, 225, 73), Px(0, 15, 0, 5)},
        // Brighter than the backing: the share is above 1 and is not capped.
        {"share above 1", {}, Px(255, 56, 247, 14), Px(0, 6, 0, 0)},
        {"share above 1 with Red Veil 100", {{KEYER_RED_VEIL, 100}}, Px(255, 40, 255, 60), Px(0, 52, 0, 0)},
    });
}

// The three balance rows share one input, which gives 216, 133, 112, 90 at the defaults, so only
// the backing channel may move. Clean Up 40 scales the share by 1.8 for alpha and by 1.2 for
// colour: 20 / 133 = 0.150 gives 255 x (1 - 0.271) = 185 and red 133 x (1 - 0.180) = 109. Red Veil
// 70 takes 20 off the backing's red, so less red is removed.
TEST(KeyerComposite, OneSettingChanged)
{
    ExpectComposite(kGreen, {
        {"White Balance 70", {{KEYER_WHITE_BALANCE, 70}}, Px(255, 140, 160, 100), Px(216, 133, 91, 90)},
        {"Gray Balance 80", {{KEYER_GRAY_BALANCE, 80}}, Px(255, 140, 160, 100), Px(216, 133, 82, 90)},
        {"Black Balance 30", {{KEYER_BLACK_BALANCE, 30}}, Px(255, 140, 160, 100), Px(216, 133, 122, 90)},
        {"Clean Up 40", {{KEYER_CLEAN_UP, 40}}, Px(255, 140, 160, 100), Px(185, 109, 91, 73)},
        {"Clean Up 40, spill", {{KEYER_CLEAN_UP, 40}}, Px(255, 120, 180, 90), Px(47, 46, 37, 28)},
        {"Clean Up 40, half-bright backing", {{KEYER_CLEAN_UP, 40}}, Px(255, 20, 100, 30), Px(25, 0, 0, 0)},
        {"Red Veil 70, spill", {{KEYER_RED_VEIL, 70}}, Px(255, 120, 180, 90), Px(139, 110, 86, 62)},
        {"Red Veil 70, half-bright backing", {{KEYER_RED_VEIL, 70}}, Px(255, 20, 100, 30), Px(127, 9, 0, 0)},
        {"Gate 1/3 50 where P > Q", {{KEYER_GATE_1_3, 50}}, Px(255, 90, 230, 110), Px(24, 53, 49, 55)},
        {"Gate 1/3 50 where P <= Q", {{KEYER_GATE_1_3, 50}}, Px(255, 150, 170, 100), Px(216, 143, 117, 90)},
        {"Gate 1/3 100 where P <= Q", {}, Px(255, 150, 170, 100), Px(216, 143, 117, 90)},
        {"the second other channel's term is rounded to float", {{KEYER_RED_DENSITY, 70}},
         Px(255, 204, 196, 27), Px(153, 188, 96, 3)},
        {"the limit is rounded to float", {{KEYER_RED_DENSITY, 60}, {KEYER_BLUE_DENSITY, 80}},
         Px(200, 36, 104, 20), Px(95, 11, 0, 0)},
        // The composite truncates the whole difference: trunc(150 - 4.12) = 145, where the
        // Matte view's adjusted value would be 146.
        {"Black Gloss 2 lowers the foreground's backing channel", {{KEYER_BLACK_GLOSS_2, 20}},
         Px(255, 200, 150, 120), Px(255, 200, 145, 120)},
    });
}

// A blue backing presets Gate 2 to 0. In the Red Veil row blue therefore stays at 84, although the
// mean of red 73 and green 88 is only 80.5.
TEST(KeyerComposite, BlueBacking)
{
    ExpectComposite(kBlue, {
        {"the backing", {}, Px(255, 30, 60, 220), Px(0, 0, 0, 0)},
        {"bluish foreground", {}, Px(255, 100, 120, 200), Px(120, 84, 88, 84)},
        {"bright blue", {}, Px(255, 60, 90, 240), Px(3, 30, 30, 22)},
        {"Red Veil 30", {{KEYER_RED_VEIL, 30}}, Px(255, 100, 120, 200), Px(120, 73, 88, 84)},
    });
}

TEST(KeyerComposite, WalksTheWholeRowInOneCall)
{
    KeyerSession keyer;
    keyer.Set(kGreen);
    const std::vector<PF_Pixel> row = keyer.RenderRow(
        KEYER_VIEW_COMPOSITE, {Px(255, 40, 200, 60), Px(255, 120, 180, 90), Px(255, 200, 150, 120),
                               Px(128, 140, 160, 100)});
    EXPECT_EQ(row, (std::vector<PF_Pixel>{Px(0, 0, 0, 0), Px(139, 101, 82, 62), Px(255, 200, 150, 120),
                                          Px(108, 66, 56, 45)}));
    // The row function steps through the pixels itself, so four pixels still take a single iterate
    // call.
    EXPECT_EQ(keyer.host().log().iterate.size(), 1u);
}

}  // namespace
}  // namespace fx::test
