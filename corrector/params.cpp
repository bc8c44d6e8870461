/*
 * Declares the corrector's parameters to the host from one constant table: a layer, a popup, a
 * colour and two sliders. CorrectorParamsSetup hands that table and its row count to
 * FrameDeclareParams.
 */
#include "corrector/corrector.h"

namespace {

const char kViewChoices[] = "Foreground|Matte|Corrected Foreground ";

}  // namespace

// Rows follow the parameter enum without CORRECTOR_INPUT, so row 0 is CORRECTOR_CORRECTION_LAYER.
// CorrectorRender reads params by those indices, so a moved row needs its enumerator moved too.
const FrameParamRow CorrectorParamTable[CORRECTOR_NUM_PARAMS - 1] = {
    {PF_Param_LAYER, "Correction Layer", 0, 0, 0, 0, 0, {0, 0, 0, 0}, 0, nullptr, 0,
     "a plate of the clean backing"},
    {PF_Param_POPUP, "View", 0, 0, 0, 0, CORRECTOR_VIEW_FOREGROUND, {0, 0, 0, 0}, 0, kViewChoices,
     3, "which picture to render"},
    {PF_Param_COLOR, "Backing Color", 0, 0, 0, 0, 0, {0, 255, 255, 255}, 0, nullptr, 0,
     "the ideal colour of the backing"},
    {PF_Param_SLIDER, "Matte Density", 0, 100, 0, 100, 50, {0, 0, 0, 0},
     PF_ParamFlag_COLLAPSE_TWIRLY, nullptr, 0, "weight of the larger other channel"},
    {PF_Param_SLIDER, "Black Gloss", 0, 100, 0, 100, 0, {0, 0, 0, 0},
     PF_ParamFlag_COLLAPSE_TWIRLY, nullptr, 0, "offset taken off the backing channel"},
};

PF_Err CorrectorParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[],
                            PF_LayerDef*)
{
    return FrameDeclareParams(in_data, out_data, CorrectorParamTable, CORRECTOR_NUM_PARAMS - 1);
}
