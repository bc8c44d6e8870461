// Evenwall, the backing corrector: parameters, per-frame record and row functions.
#ifndef CORRECTOR_CORRECTOR_H
#define CORRECTOR_CORRECTOR_H

#include "frame/frame.h"
#include "frame/simd.h"

enum {
    CORRECTOR_INPUT = 0,
    CORRECTOR_CORRECTION_LAYER,
    CORRECTOR_VIEW,
    CORRECTOR_BACKING_COLOR,
    CORRECTOR_MATTE_DENSITY,
    CORRECTOR_BLACK_GLOSS,
    CORRECTOR_NUM_PARAMS
};

enum {
    CORRECTOR_VIEW_FOREGROUND = 1,
    CORRECTOR_VIEW_MATTE = 2,
    CORRECTOR_VIEW_CORRECTED = 3
};

extern const FrameParamRow CorrectorParamTable[CORRECTOR_NUM_PARAMS - 1];

struct CorrectorFrameRecord {
    PF_LayerDef* correction_world;
    float backing_red;
    float backing_green;
    float backing_blue;
    float matte_density;
    float black_gloss;
    float level_ratio;
    A_short backing_channel;
    A_short row_width;
};

// The backing analysis of the Backing Color: finds the backing channel and sets
// `backing_channel` and `level_ratio` from it and from `matte_density` and
// `black_gloss`, which must be set. Returns false, leaving both unset, when no
// channel is strictly larger than the other two.
bool CorrectorBackingAnalysis(CorrectorFrameRecord* record, PF_Pixel color);

PF_Err CorrectorParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                            PF_LayerDef* output);
PF_Err CorrectorRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                       PF_LayerDef* output);

PF_Err CorrectorMatteRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err CorrectorCorrectedRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);

// The row functions on a chosen path (see frame/simd.h); the plain row functions
// take the fastest this processor has. All paths give the same bytes.
PF_Err CorrectorMatteRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err CorrectorCorrectedRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in,
                               PF_Pixel* out);

#endif
