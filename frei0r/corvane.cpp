// corvane.so: the keyer as a frei0r filter.
#include "frei0r/adapter.h"
#include "keyer/keyer.h"

extern "C" PF_Err CorvaneMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

const fx::frei0r::EffectSpec& fx::frei0r::ThisEffect()
{
    // Both statics live as long as the loaded plug-in, so the reference returned and the pointer
    // to gate_2 kept in spec stay valid. gate_2 is defined first because spec takes its address.
    static const PresetFollower gate_2{
        KEYER_BACKING_COLOR, KEYER_GATE_2, "Gate 2 Preset",
        "on (1, the default): a Gate 2 of 0 means the Backing Color's preset, 0.5 for a green screen and 0 "
        "otherwise; off (0): Gate 2 as given"};
    static const EffectSpec spec{"Corvane", CorvaneMain, KeyerParamTable, LayerSource::kNone, nullptr, &gate_2};
    return spec;
}
