// The keyer's Matte and Background views: the opacity as a grey level, and a
// transparent frame.
#include <gtest/gtest.h>

#include "tests/support/keyer_session.h"

namespace fx::test {
namespace {

const PF_Pixel kGreen = Px(0, 40, 200, 60);  // backing level 133, level ratio 0.665
const PF_Pixel kBlue = Px(0, 30, 60, 220);   // backing level 152

struct MatteCase {
    const char* what;
    PF_Pixel backing;
    std::vector<KeyerSetting> settings;
    PF_Pixel input;
    int grey;
};

TEST(KeyerMatte, GreyLevelIsTheOpacityTimesTheInputAlpha)
{
    const MatteCase cases[] = {
        {"the backing itself", kGreen, {}, Px(255, 40, 200, 60), 0},
        {"the backing at half brightness, limited by the level ratio", kGreen, {}, Px(255, 20, 100, 30), 127},
        {"skin tone", kGreen, {}, Px(255, 200, 150, 120), 255},
        {"foreground with green spill", kGreen, {}, Px(255, 120, 180, 90), 139},
        {"backing at half alpha", kGreen, {}, Px(128, 40, 200, 60), 0},
        {"alpha 200", kGreen, {}, Px(200, 60, 210, 80), 4},
        {"black", kGreen, {}, Px(255, 0, 0, 0), 255},
        {"white", kGreen, {}, Px(255, 255, 255, 255), 255},
        {"transparent foreground", kGreen, {}, Px(0, 200, 150, 120), 0},
        {"blue: the backing", kBlue, {}, Px(255, 30, 60, 220), 0},
        {"blue: the backing at half brightness", kBlue, {}, Px(255, 15, 30, 110), 127},
        {"blue: bluish foreground", kBlue, {}, Px(255, 100, 120, 200), 120},
        {"blue: pale foreground", kBlue, {}, Px(255, 180, 170, 200), 221},
        {"red backing", Px(0, 200, 60, 40), {}, Px(255, 180, 90, 120), 139},
        // Clean Up 40 raises the transparency gain to 1.8.
        {"clean-up", kGreen, {{KEYER_CLEAN_UP, 40}}, Px(255, 120, 180, 90), 47},
        // 40 - trunc(215 x 50 / 255) = 40 - 42: held at 0, so no backing shows.
        {"Black Gloss 2 pushes the backing channel below 0", kGreen, {{KEYER_BLACK_GLOSS_2, 100}},
         Px(255, 10, 40, 20), 255},
        // Red weighs 204 x 0.7 = 142.800003 as a float; unrounded it would give 152.
        {"the second other channel's term is rounded to float", kGreen, {{KEYER_RED_DENSITY, 70}},
         Px(255, 204, 196, 27), 153},
        // The limit 104 x 0.423 is rounded to float; unrounded it would give 96.
        {"the limit is rounded to float", kGreen, {{KEYER_RED_DENSITY, 60}, {KEYER_BLUE_DENSITY, 80}},
         Px(200, 36, 104, 20), 95},
        // Only the gloss product is truncated: 180 - trunc(2.94) = 178 (177 would give 144).
        {"Black Gloss 2 truncates the product", kGreen, {{KEYER_BLACK_GLOSS_2, 20}}, Px(255, 120, 180, 90), 142},
    };
    for (const MatteCase& c : cases) {
        SCOPED_TRACE(c.what);
        KeyerSession keyer;
        keyer.Set(c.backing, c.settings);
        const PF_Pixel out = keyer.RenderPixel(KEYER_VIEW_MATTE, c.input);
        EXPECT_EQ(out, Px(255, c.grey, c.grey, c.grey));
    }
}

TEST(KeyerMatte, WalksTheWholeRowInOneCall)
{
    KeyerSession keyer;
    keyer.Set(kGreen);
    const std::vector<PF_Pixel> row = keyer.RenderRow(
        KEYER_VIEW_MATTE, {Px(255, 40, 200, 60), Px(255, 20, 100, 30), Px(255, 200, 150, 120),
                           Px(255, 120, 180, 90), Px(200, 60, 210, 80)});
    EXPECT_EQ(row, (std::vector<PF_Pixel>{Px(255, 0, 0, 0), Px(255, 127, 127, 127), Px(255, 255, 255, 255),
                                          Px(255, 139, 139, 139), Px(255, 4, 4, 4)}));
    EXPECT_EQ(keyer.host().log().iterate.size(), 1u);
}

TEST(KeyerBackground, ClearsEveryPixelOfTheExtent)
{
    KeyerSession keyer;
    keyer.Set(kGreen);
    const std::vector<PF_Pixel> row = keyer.RenderRow(
        KEYER_VIEW_BACKGROUND, {Px(255, 40, 200, 60), Px(0, 0, 0, 0), Px(255, 255, 255, 255), Px(9, 1, 2, 3)});
    EXPECT_EQ(row, std::vector<PF_Pixel>(4, Px(0, 0, 0, 0)));
}

}  // namespace
}  // namespace fx::test
