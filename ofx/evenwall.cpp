// Evenwall.ofx: the backing corrector as an OpenFX plug-in; its Correction
// Layer is an optional input clip of the general form.
#include "corrector/corrector.h"
#include "ofx/adapter.h"

extern "C" PF_Err EvenwallMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

const fx::ofx::EffectSpec& fx::ofx::ThisEffect()
{
    // Foreground, Matte, Corrected Foreground (the input's alpha).
    static const ViewAlpha views[] = {ViewAlpha::kAsInput, ViewAlpha::kOpaque, ViewAlpha::kAsInput};
    static const EffectSpec spec{"Evenwall", "org.corvane.Evenwall", EvenwallMain, CorrectorParamTable, views,
                                 "Correction Layer"};
    return spec;
}
