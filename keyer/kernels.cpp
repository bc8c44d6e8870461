#include "keyer/keyer.h"

PF_Err KeyerMatteRow(void*, A_long, A_long, PF_Pixel*, PF_Pixel*)
{
    return PF_Err_NONE;
}

PF_Err KeyerClearPixel(void*, A_long, A_long, PF_Pixel*, PF_Pixel* out)
{
    out->alpha = 0;
    out->red = 0;
    out->green = 0;
    out->blue = 0;
    return PF_Err_NONE;
}

PF_Err KeyerCompositeRow(void*, A_long, A_long, PF_Pixel*, PF_Pixel*)
{
    return PF_Err_NONE;
}
