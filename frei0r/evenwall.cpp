// evenwall.so: the backing corrector as a frei0r filter that reads its
// correction layer from the image file named by a string parameter, for hosts
// without two-input effects (ffmpeg).
#include "corrector/corrector.h"
#include "frei0r/adapter.h"
#include "images/image_io.h"

extern "C" PF_Err EvenwallMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace {

std::optional<fx::World> ReadPlate(const std::string& path, std::string& error)
{
    try {
        return fx::ReadImage(path);
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

}  // namespace

const fx::frei0r::EffectSpec& fx::frei0r::ThisEffect()
{
    static const EffectSpec spec{"Evenwall", EvenwallMain, CorrectorParamTable, LayerSource::kFile,
                                 ReadPlate};
    return spec;
}
