// Mottlex, the noise reducer: parameters, per-frame record and row functions.
#ifndef NOISE_NOISE_H
#define NOISE_NOISE_H

#include "frame/frame.h"
#include "frame/simd.h"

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

// What the grain filter needs beyond the record, carried right after it. The
// record is the first member, so the refcon that points at the record also
// points at this; only NoiseFilterRow reads past the record.
// - extent_top: the host passes each row's y in the world; the filter counts
//   rows from the extent's top.
// - input_rowbytes, output_rowbytes: each world is stepped by its own rowbytes,
//   in 32-bit bytes, so rows two apart stay reachable in worlds of any width
//   the host accepts (the record's 16-bit row_stride wraps from 16384 pixels).
struct NoiseFilterRecord {
    NoiseFrameRecord frame;
    A_long extent_top;
    A_long input_rowbytes;
    A_long output_rowbytes;
};

PF_Err NoiseParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        PF_LayerDef* output);
PF_Err NoiseRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* output);

// Finds the backing channel of `color` and, with one, sets backing_channel,
// backing_level and level_ratio from the record's matte_density and black_gloss.
// Returns false, touching nothing, when the largest value is shared.
bool NoiseBackingAnalysis(NoiseFrameRecord* record, PF_Pixel color);

// The backing amount of a pixel, and the rise of one channel byte above the
// backing colour scaled by the backing fraction k, plus the channel's offset.
double BackingAmount(const NoiseFrameRecord* record, const PF_Pixel* pixel);
int BackingExcess(int value, double k, double backing, double offset);

// Row functions: refcon is the NoiseFrameRecord; NoiseFilterRow needs it to be
// the first member of a NoiseFilterRecord.
PF_Err NoiseMatteRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err NoiseFilterAreaRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err NoiseMaskRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err NoiseFilterRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err NoiseRestoreAlphaRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);

// The row functions on a chosen path (see frame/simd.h); the plain row functions
// take the fastest this processor has. All paths give the same bytes.
PF_Err NoiseMatteRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err NoiseFilterAreaRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err NoiseMaskRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err NoiseFilterRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err NoiseRestoreAlphaRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in,
                              PF_Pixel* out);

#endif
