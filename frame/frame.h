// What the three effects share beyond the host interface: the handler form,
// the parameter table row and its declaration routine, and the system alert.
#ifndef FRAME_FRAME_H
#define FRAME_FRAME_H

#include "frame/host.h"

typedef PF_Err (*FrameHandler)(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                               PF_LayerDef* output);

// One row of an effect's parameter table. `dephault` is a slider's default or a
// popup's default choice (from 1); `color` is a colour's default.
struct FrameParamRow {
    PF_ParamType kind;
    const char* name;
    A_long valid_min;
    A_long valid_max;
    A_long slider_min;
    A_long slider_max;
    A_long dephault;
    PF_Pixel color;
    PF_ParamFlags flags;
    const char* choices;
    A_short num_choices;
    const char* description;
};

// Declares `count` rows through the host's add_param, one reused record, and
// sets num_params to count + 1. Returns the first add_param error unchanged.
PF_Err FrameDeclareParams(PF_InData* in_data, PF_OutData* out_data, const FrameParamRow* rows,
                          int count);

// The backing channel of a colour: the one channel strictly larger than both
// others, tested in the order red (0), green (1), blue (2); -1 when the largest
// value is shared (white, grey, black, or two equal leading channels).
inline int FrameBackingChannel(PF_Pixel color)
{
    if (color.red > color.green && color.red > color.blue) {
        return 0;
    }
    if (color.green > color.red && color.green > color.blue) {
        return 1;
    }
    if (color.blue > color.red && color.blue > color.green) {
        return 2;
    }
    return -1;
}

// A colour's value in channel 0 red, 1 green or 2 blue.
inline int FrameChannelValue(PF_Pixel color, int channel)
{
    return channel == 0 ? color.red : channel == 1 ? color.green : color.blue;
}

// The first (X) and second (Y) other channel of each backing channel, 0 red,
// 1 green, 2 blue. The larger of the two does not depend on their order.
constexpr A_short kFrameOtherX[3] = {1, 2, 1};
constexpr A_short kFrameOtherY[3] = {2, 0, 0};

// The larger of a colour's two channels other than `channel`.
inline int FrameLargerOther(PF_Pixel color, int channel)
{
    const int a = channel == 0 ? color.green : color.red;
    const int b = channel == 2 ? color.green : color.blue;
    return a > b ? a : b;
}

// The backing level of a backing colour from its backing channel's value `p`
// and its larger other channel `o`: ((p - black_gloss) - matte_density * o)
// times `factor`, worked out in double and held at 10 or above.
inline double FrameBackingLevel(int p, int o, double black_gloss, double matte_density, double factor)
{
    const double level = ((p - black_gloss) - matte_density * o) * factor;
    return level < 10 ? 10 : level;
}

// Whether an extent holds no pixel: no width or no height, or right left of
// left, or bottom above top. The iterated views then call iterate not at all:
// their one-column row area would start at `left`, which for an extent at the
// world's right edge lies outside the world.
inline bool FrameExtentIsEmpty(const PF_Rect& extent)
{
    return extent.right <= extent.left || extent.bottom <= extent.top;
}

// A slider's whole-number value.
inline double FrameSliderValue(PF_ParamDef* params[], int index)
{
    return static_cast<double>(params[index]->u.sd.value);
}

// The system alert: MessageBeep(MB_OK) on Windows, the host's hook elsewhere.
void FrameSystemAlert();

#endif
