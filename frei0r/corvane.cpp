// corvane.so: the keyer as a frei0r filter.
#include "frei0r/adapter.h"
#include "keyer/keyer.h"

extern "C" PF_Err CorvaneMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

const fx::frei0r::EffectSpec& fx::frei0r::ThisEffect()
{
    static const EffectSpec spec{"Corvane", CorvaneMain, KeyerParamTable};
    return spec;
}
