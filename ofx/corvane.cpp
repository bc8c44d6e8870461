// Corvane.ofx: the keyer as an OpenFX plug-in.
#include "keyer/keyer.h"
#include "ofx/adapter.h"

extern "C" PF_Err CorvaneMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

const fx::ofx::EffectSpec& fx::ofx::ThisEffect()
{
    // Foreground, Matte, Background (transparent black), Composite.
    static const ViewAlpha views[] = {ViewAlpha::kAsInput, ViewAlpha::kOpaque, ViewAlpha::kPremultiplied,
                                      ViewAlpha::kPremultiplied};
    static const EffectSpec spec{"Corvane", "org.corvane.Corvane", CorvaneMain, KeyerParamTable, views};
    return spec;
}
