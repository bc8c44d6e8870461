// Corvane, the keyer: parameters, per-frame record and row functions.
#ifndef KEYER_KEYER_H
#define KEYER_KEYER_H

#include "frame/frame.h"

enum {
    KEYER_INPUT = 0,
    KEYER_VIEW,
    KEYER_BACKING_COLOR,
    KEYER_MATTE_GROUP_START,
    KEYER_MATTE_DENSITY,
    KEYER_BLACK_GLOSS,
    KEYER_BLACK_GLOSS_2,
    KEYER_RED_DENSITY,
    KEYER_GREEN_DENSITY,
    KEYER_BLUE_DENSITY,
    KEYER_CLEAN_UP,
    KEYER_CLEAN_UP_BALANCE,
    KEYER_BG_LEVEL_BALANCE,
    KEYER_SHADOW_NOISE,
    KEYER_MATTE_GROUP_END,
    KEYER_FLARE_GROUP_START,
    KEYER_WHITE_BALANCE,
    KEYER_GRAY_BALANCE,
    KEYER_BLACK_BALANCE,
    KEYER_GATE_1_3,
    KEYER_GATE_2,
    KEYER_FLARE_GROUP_END,
    KEYER_SCREEN_GROUP_START,
    KEYER_RED_VEIL,
    KEYER_GREEN_VEIL,
    KEYER_BLUE_VEIL,
    KEYER_SCREEN_GROUP_END,
    KEYER_NUM_PARAMS
};

enum {
    KEYER_VIEW_FOREGROUND = 1,
    KEYER_VIEW_MATTE = 2,
    KEYER_VIEW_BACKGROUND = 3,
    KEYER_VIEW_COMPOSITE = 4
};

// The declared parameters, indices 1 to KEYER_NUM_PARAMS - 1, in order.
extern const FrameParamRow KeyerParamTable[KEYER_NUM_PARAMS - 1];

struct KeyerFrameRecord {
    float backing_level;
    float backing_red;
    float backing_green;
    float backing_blue;
    float level_ratio;
    float matte_density;
    float black_gloss;
    float black_gloss_2;
    float red_density;
    float green_density;
    float blue_density;
    float clean_up_color;
    float clean_up_alpha;
    float white_balance;
    float gray_balance;
    float black_balance;
    float gate_1_3;
    float gate_2;
    float red_veil;
    float green_veil;
    float blue_veil;
    A_short backing_channel;
    A_short row_width;
};

PF_Err KeyerParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        PF_LayerDef* output);
PF_Err KeyerUserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                             PF_LayerDef* output, void* extra);
PF_Err KeyerRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* output);

PF_Err KeyerMatteRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err KeyerClearPixel(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err KeyerCompositeRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);

#endif
