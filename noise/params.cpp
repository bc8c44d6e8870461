/*
 * Declares the effect's parameters by handing one table to the host at set-up. Table row r is
 * params[r + 1] at render time, because index 0 is the input layer, so the rows have to stay in
 * the order of the NOISE_ enum.
 */
#include "noise/noise.h"

namespace {

// The trailing blank belongs to the last label as the host has always shown it.
const char kViewChoices[] = "Foreground|Matte|Filter Area|Filtered Foreground ";

}  // namespace

// Passes low and high twice, so the valid range and the slider's range are equal.
#define NOISE_SLIDER(name, low, high, dephault, description) \
    {PF_Param_SLIDER, name, low, high, low, high, dephault, {0, 0, 0, 0}, PF_ParamFlag_COLLAPSE_TWIRLY, nullptr, 0, description}

const FrameParamRow NoiseParamTable[NOISE_NUM_PARAMS - 1] = {
    {PF_Param_POPUP, "View", 0, 0, 0, 0, NOISE_VIEW_FOREGROUND, {0, 0, 0, 0}, 0, kViewChoices, 4,
     "which picture to render"},
    {PF_Param_COLOR, "Backing Color", 0, 0, 0, 0, 0, {0, 255, 255, 255}, 0, nullptr, 0,
     "the colour of the screen"},
    NOISE_SLIDER("Matte Density", 0, 100, 50, "weight of the larger other channel"),
    NOISE_SLIDER("Black Gloss", 0, 100, 0, "offset taken off the backing channel"),
    NOISE_SLIDER("Master Offset", 0, 100, 0, "added to each channel offset"),
    NOISE_SLIDER("Red Offset", -50, 50, 0, "tolerance of red in the filter area"),
    NOISE_SLIDER("Green Offset", -50, 50, 0, "tolerance of green in the filter area"),
    NOISE_SLIDER("Blue Offset", -50, 50, 0, "tolerance of blue in the filter area"),
};

PF_Err NoiseParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    // The count leaves out the input layer, which has no row: 9 - 1 = 8.
    return FrameDeclareParams(in_data, out_data, NoiseParamTable, NOISE_NUM_PARAMS - 1);
}
