#include "corrector/corrector.h"

PF_Err CorrectorRender(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*)
{
    return PF_Err_NONE;
}
