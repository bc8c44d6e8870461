// mottlex.so: the noise reducer as a frei0r filter.
#include "frei0r/adapter.h"
#include "noise/noise.h"

extern "C" PF_Err MottlexMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

const fx::frei0r::EffectSpec& fx::frei0r::ThisEffect()
{
    static const EffectSpec spec{"Mottlex", MottlexMain, NoiseParamTable};
    return spec;
}
