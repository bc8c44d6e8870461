// Corvane, the keyer: parameters, per-frame record and row functions.
#ifndef KEYER_KEYER_H
#define KEYER_KEYER_H

#include <bit>

#include "frame/frame.h"
#include "frame/simd.h"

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

// Constants of the keyer's arithmetic, as 32-bit floats. The clean-up constant is
// one step below the float nearest to 0.03; 1/255 and 1/65025 are the nearest floats.
constexpr float kKeyerCleanUpScale = 0x1.eb851cp-6f;  // 0.029999997, bits 0x3CF5C28E
constexpr float kKeyerOneBy255 = 0x1.010102p-8f;
constexpr float kKeyerOneBy65025 = 0x1.020304p-16f;
static_assert(kKeyerOneBy255 == 1.0f / 255 && kKeyerOneBy65025 == 1.0f / 65025);
static_assert(std::bit_cast<uint32_t>(kKeyerCleanUpScale) == 0x3CF5C28Eu);

// A density slider's value as the record keeps it.
inline float KeyerDensityOfSlider(double value)
{
    return static_cast<float>(value * 0.01f);
}

inline float KeyerDensity(const KeyerFrameRecord& record, int channel)
{
    return channel == 0 ? record.red_density
                        : channel == 1 ? record.green_density : record.blue_density;
}

// The part of the backing's colour that the two other channels explain: the
// largest of x * dx, y * dy and min(x, y). y * dy is rounded to a float before the
// comparison, x * dx is not; the result keeps whichever it picked.
inline double KeyerOtherTerm(float x, float dx, float y, float dy)
{
    const double xd = static_cast<double>(x) * dx;
    const double yd = static_cast<float>(y * dy);
    const double low = x < y ? x : y;
    if (xd > yd) {
        return xd > low ? xd : low;
    }
    return yd > low ? yd : low;
}

// Finds the backing channel of `color` and fills backing_red/green/blue,
// backing_channel, backing_level and level_ratio from it and the coefficients
// already in the record. Returns false when no channel is strictly the largest.
bool KeyerBackingAnalysis(KeyerFrameRecord* record, PF_Pixel color, float shadow_factor);

PF_Err KeyerMatteRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err KeyerClearPixel(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err KeyerCompositeRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);

// The row functions on a chosen path (see frame/simd.h); the plain row functions
// take the fastest this processor has. All paths give the same bytes.
PF_Err KeyerMatteRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
PF_Err KeyerCompositeRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in,
                           PF_Pixel* out);

#endif
