/*
 * Declares the keyer's controls to the host and presets one of them when the user picks a colour.
 * A constant table holds one row per parameter, and the setup call hands the whole table to the
 * shared frame helper. The render code later reads the values back by parameter index, so table
 * order and the KEYER_ indices must agree.
 */
#include "keyer/keyer.h"

namespace {

// Choices are separated by bars, and their number is repeated as the 4 in the View row. Popup
// values count from 1 in this order, which the switch in KeyerRender depends on.
const char kViewChoices[] = "Foreground|Matte|Background|Composite";

}  // namespace

// Both ranges are 0 to 100; KeyerCoefficients scales on that basis, so Matte Density 50 gives 50 *
// 0.02 = 1.
#define KEYER_SLIDER(name, dephault, description) \
    {PF_Param_SLIDER, name, 0, 100, 0, 100, dephault, {0, 0, 0, 0}, PF_ParamFlag_COLLAPSE_TWIRLY, nullptr, 0, description}
#define KEYER_GROUP_START(name) \
    {PF_Param_GROUP_START, name, 0, 0, 0, 0, 0, {0, 0, 0, 0}, 0, nullptr, 0, nullptr}
#define KEYER_GROUP_END \
    {PF_Param_GROUP_END, "", 0, 0, 0, 0, 0, {0, 0, 0, 0}, 0, nullptr, 0, nullptr}

// The input layer is parameter 0 and has no row, hence the minus one. Group starts and ends take
// an index too. A surplus row fails to compile, but a missing one leaves a zeroed row at the end.
const FrameParamRow KeyerParamTable[KEYER_NUM_PARAMS - 1] = {
    {PF_Param_POPUP, "View", 0, 0, 0, 0, KEYER_VIEW_FOREGROUND, {0, 0, 0, 0}, 0, kViewChoices, 4,
     "which picture to render"},
    {PF_Param_COLOR, "Backing Color", 0, 0, 0, 0, 0, {0, 255, 255, 255}, PF_ParamFlag_SUPERVISE,
     nullptr, 0, "the colour of the screen; presets Gate 2"},
    KEYER_GROUP_START("Matte Controls"),
    KEYER_SLIDER("Matte Density", 50, "weight of the other channels in the matte signal"),
    KEYER_SLIDER("Black Gloss", 0, "offset subtracted from the backing channel"),
    KEYER_SLIDER("Black Gloss 2", 0, "lowers the backing channel by its distance from 255"),
    KEYER_SLIDER("Red Density", 100, "weight of red when red is an other channel"),
    KEYER_SLIDER("Green Density", 100, "weight of green when green is an other channel"),
    KEYER_SLIDER("Blue Density", 100, "weight of blue when blue is an other channel"),
    KEYER_SLIDER("Clean Up", 0, "strength of the clean-up of backing areas"),
    KEYER_SLIDER("Clean Up Balance", 50, "below 50 less darkening, above 50 less transparency"),
    KEYER_SLIDER("BG Level Balance", 50, "transparency gain: 0.6 at 0, 1.0 at 50, 1.4 at 100"),
    KEYER_SLIDER("Shadow Noise", 50, "scales the backing level: 0.9 at 0, 1.0 at 100"),
    KEYER_GROUP_END,
    KEYER_GROUP_START("Flare Controls"),
    KEYER_SLIDER("White Balance", 50, "gain of the flare signal: 0.6 at 0, 1.4 at 100"),
    KEYER_SLIDER("Gray Balance", 50, "mid-tone bend of the flare signal"),
    KEYER_SLIDER("Black Balance", 50, "lift of the flare signal"),
    KEYER_SLIDER("Gate 1/3", 100, "flare limit where the first other channel is larger"),
    KEYER_SLIDER("Gate 2", 0, "flare limit where the first other channel is not larger"),
    KEYER_GROUP_END,
    KEYER_GROUP_START("Screen Controls"),
    KEYER_SLIDER("Red Veil", 50, "shifts the red taken out with the backing; 50 is neutral"),
    KEYER_SLIDER("Green Veil", 50, "shifts the green taken out with the backing"),
    KEYER_SLIDER("Blue Veil", 50, "shifts the blue taken out with the backing"),
    KEYER_GROUP_END,
};

PF_Err KeyerParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    return FrameDeclareParams(in_data, out_data, KeyerParamTable, KEYER_NUM_PARAMS - 1);
}

// The Gate 2 preset: a green screen wants half the flare gate, any other colour none.
PF_Err KeyerUserChangedParam(PF_InData*, PF_OutData*, PF_ParamDef* params[], PF_LayerDef*, void*)
{
    // The changed parameter's index is not checked: Backing Color is the only row with the
    // SUPERVISE flag.
    const PF_Pixel color = params[KEYER_BACKING_COLOR]->u.cd.value;
    // Strict comparisons make a tie count as not green: 0, 200, 200 gives 0.
    const bool green = color.green > color.red && color.green > color.blue;
    // This replaces any value the user had set; 50 becomes a gate_2 of 0.5 in KeyerCoefficients.
    params[KEYER_GATE_2]->u.sd.value = green ? 50 : 0;
    // Without this flag the host does not take up the new value.
    params[KEYER_GATE_2]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
    return PF_Err_NONE;
}
