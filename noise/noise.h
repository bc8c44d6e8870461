// Mottlex, the noise reducer: parameters, per-frame record and row functions.
#ifndef NOISE_NOISE_H
#define NOISE_NOISE_H

#include "frame/frame.h"

enum {
    NOISE_INPUT = 0,
    NOISE_VIEW,
    NOISE_BACKING_COLOR,
    NOISE_MATTE_DENSITY,
    NOISE_BLACK_GLOSS,
    NOISE_MASTER_OFFSET,
    NOISE_RED_OFFSET,
    NOISE_GREEN_OFFSET,
    NOISE_BLUE_OFFSET,
    NOISE_NUM_PARAMS
};

enum {
    NOISE_VIEW_FOREGROUND = 1,
    NOISE_VIEW_MATTE = 2,
    NOISE_VIEW_FILTER_AREA = 3,
    NOISE_VIEW_FILTERED_FOREGROUND = 4
};

extern const FrameParamRow NoiseParamTable[NOISE_NUM_PARAMS - 1];

struct NoiseFrameRecord {
    double backing_level;
    double backing_red;
    double backing_green;
    double backing_blue;
    double level_ratio;
    double matte_density;
    double black_gloss;
    double red_offset;
    double green_offset;
    double blue_offset;
    A_short row_stride;
    A_short row_width;
    A_short row_count;
    A_short backing_channel;
};

PF_Err NoiseParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        PF_LayerDef* output);
PF_Err NoiseRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* output);

#endif
