// Mottlex.ofx: the noise reducer as an OpenFX plug-in.
#include "noise/noise.h"
#include "ofx/adapter.h"

extern "C" PF_Err MottlexMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

const fx::ofx::EffectSpec& fx::ofx::ThisEffect()
{
    // Foreground, Matte, Filter Area, Filtered Foreground (the input's alpha restored).
    static const ViewAlpha views[] = {ViewAlpha::kAsInput, ViewAlpha::kOpaque, ViewAlpha::kOpaque,
                                      ViewAlpha::kAsInput};
    static const EffectSpec spec{"Mottlex", "org.corvane.Mottlex", MottlexMain, NoiseParamTable, views};
    return spec;
}
