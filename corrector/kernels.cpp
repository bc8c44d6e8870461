#include "corrector/corrector.h"

PF_Err CorrectorMatteRow(void*, A_long, A_long, PF_Pixel*, PF_Pixel*)
{
    return PF_Err_NONE;
}

PF_Err CorrectorCorrectedRow(void*, A_long, A_long, PF_Pixel*, PF_Pixel*)
{
    return PF_Err_NONE;
}
