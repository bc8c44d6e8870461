// evenwall_mixer.so: the backing corrector as a frei0r two-input mixer; the
// first input is the shot, the second the clean plate (its correction layer).
#include "corrector/corrector.h"
#include "frei0r/adapter.h"

extern "C" PF_Err EvenwallMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

const fx::frei0r::EffectSpec& fx::frei0r::ThisEffect()
{
    static const EffectSpec spec{"Evenwall Mixer", EvenwallMain, CorrectorParamTable,
                                 LayerSource::kSecondInput};
    return spec;
}
