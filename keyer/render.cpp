#include "keyer/keyer.h"

// Slider values are whole numbers; every product with a constant is worked out in
// double precision, left to right, and rounded to float only where a field is set.
namespace {

// Fills the coefficient fields; returns the shadow factor, which the backing
// analysis needs but the record does not keep.
float KeyerCoefficients(PF_ParamDef* params[], KeyerFrameRecord* r)
{
    r->matte_density = static_cast<float>(FrameSliderValue(params, KEYER_MATTE_DENSITY) * 0.02f);
    r->black_gloss = static_cast<float>(FrameSliderValue(params, KEYER_BLACK_GLOSS) * 0.5f);
    r->black_gloss_2 = static_cast<float>(FrameSliderValue(params, KEYER_BLACK_GLOSS_2) * 0.5f);
    r->red_density = KeyerDensityOfSlider(FrameSliderValue(params, KEYER_RED_DENSITY));
    r->green_density = KeyerDensityOfSlider(FrameSliderValue(params, KEYER_GREEN_DENSITY));
    r->blue_density = KeyerDensityOfSlider(FrameSliderValue(params, KEYER_BLUE_DENSITY));

    const float shadow_factor = static_cast<float>(FrameSliderValue(params, KEYER_SHADOW_NOISE) * 0.001f + 0.9f);

    const double clean_up = FrameSliderValue(params, KEYER_CLEAN_UP);
    r->clean_up_color = static_cast<float>(clean_up * kKeyerCleanUpScale);
    r->clean_up_alpha = static_cast<float>(clean_up * 0.02f);
    const double balance = FrameSliderValue(params, KEYER_CLEAN_UP_BALANCE);
    if (balance > 50) {
        r->clean_up_alpha = static_cast<float>((100.0f - balance) * r->clean_up_alpha * 0.02f);
    } else if (balance < 50) {
        r->clean_up_color = static_cast<float>(balance * r->clean_up_color * 0.02f);
    }
    // The BG Level factor is added in double to the already rounded field.
    const double bg_level = FrameSliderValue(params, KEYER_BG_LEVEL_BALANCE) * 0.02f * 0.4f + 0.6f;
    r->clean_up_alpha = static_cast<float>(bg_level + r->clean_up_alpha);

    r->white_balance = static_cast<float>(FrameSliderValue(params, KEYER_WHITE_BALANCE) * 0.02f * 0.4f + 0.6f);
    r->gray_balance = static_cast<float>((FrameSliderValue(params, KEYER_GRAY_BALANCE) - 50) * 4.0f);
    r->black_balance = static_cast<float>(FrameSliderValue(params, KEYER_BLACK_BALANCE) - 50);
    r->gate_1_3 = static_cast<float>(FrameSliderValue(params, KEYER_GATE_1_3) * 0.01f);
    r->gate_2 = static_cast<float>(FrameSliderValue(params, KEYER_GATE_2) * 0.01f);
    r->red_veil = static_cast<float>(FrameSliderValue(params, KEYER_RED_VEIL) - 50);
    r->green_veil = static_cast<float>(FrameSliderValue(params, KEYER_GREEN_VEIL) - 50);
    r->blue_veil = static_cast<float>(FrameSliderValue(params, KEYER_BLUE_VEIL) - 50);
    return shadow_factor;
}

float* BackingField(KeyerFrameRecord* r, int channel)
{
    return channel == 0 ? &r->backing_red : channel == 1 ? &r->backing_green : &r->backing_blue;
}

}  // namespace

bool KeyerBackingAnalysis(KeyerFrameRecord* r, PF_Pixel color, float shadow_factor)
{
    const int red = color.red;
    const int green = color.green;
    const int blue = color.blue;
    r->backing_red = static_cast<float>(red);
    r->backing_green = static_cast<float>(green);
    r->backing_blue = static_cast<float>(blue);

    const int channel = FrameBackingChannel(color);
    if (channel < 0) {
        return false;
    }
    r->backing_channel = static_cast<A_short>(channel);

    // Black Gloss 2 lowers a dark backing channel more than a bright one.
    const int c = FrameChannelValue(color, channel);
    float* adjusted = BackingField(r, channel);
    *adjusted = static_cast<float>(c - static_cast<double>(255 - c) * r->black_gloss_2 * kKeyerOneBy255);
    if (!(*adjusted > 0)) {
        *adjusted = 0;
        r->backing_level = 10;
        r->level_ratio = 1000;
        return true;
    }

    const int x = kFrameOtherX[channel];
    const int y = kFrameOtherY[channel];
    const double other = KeyerOtherTerm(*BackingField(r, x), KeyerDensity(*r, x),
                                        *BackingField(r, y), KeyerDensity(*r, y));
    const double level =
        ((static_cast<double>(*adjusted) - r->black_gloss) - other * r->matte_density) * shadow_factor;
    r->backing_level = level < 10 ? 10.0f : static_cast<float>(level);
    r->level_ratio = static_cast<float>(static_cast<double>(r->backing_level) / *adjusted);
    return true;
}

PF_Err KeyerRender(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    const A_long view = params[KEYER_VIEW]->u.pd.value;
    const PF_Pixel color = params[KEYER_BACKING_COLOR]->u.cd.value;
    PF_EffectWorld* input = &params[KEYER_INPUT]->u.ld;

    KeyerFrameRecord record = {};
    const float shadow_factor = KeyerCoefficients(params, &record);
    if (!KeyerBackingAnalysis(&record, color, shadow_factor)) {
        if (view != KEYER_VIEW_FOREGROUND) {
            FrameSystemAlert();
        }
        return in_data->utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
    }

    // The extent's edges are 16-bit in the 32-bit host's rect, as the row width
    // and row count are on every target: frames stay within 32767 pixels.
    const PF_Rect extent = output->extent_hint;
    const A_short rows = static_cast<A_short>(extent.bottom - extent.top);
    // The row functions walk each row themselves, so iterate sees one column.
    const PF_Rect row_area = HostRect(extent.left, extent.top, extent.left + 1, extent.bottom);
    PF_UtilCallbacks* utils = in_data->utils;
    // An empty extent leaves nothing to draw; Foreground copies whole worlds all the same.
    if (view != KEYER_VIEW_FOREGROUND && FrameExtentIsEmpty(extent)) {
        return PF_Err_NONE;
    }

    switch (view) {
    case KEYER_VIEW_FOREGROUND:
        return utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
    case KEYER_VIEW_MATTE:
        record.row_width = static_cast<A_short>(extent.right - extent.left);
        return utils->iterate(in_data, 0, rows, input, &row_area, &record, KeyerMatteRow, output);
    case KEYER_VIEW_BACKGROUND:
        return utils->iterate(in_data, 0, rows, input, &output->extent_hint, nullptr, KeyerClearPixel,
                              output);
    case KEYER_VIEW_COMPOSITE:
        record.row_width = static_cast<A_short>(extent.right - extent.left);
        return utils->iterate(in_data, 0, rows, input, &row_area, &record, KeyerCompositeRow, output);
    default:
        return PF_Err_NONE;
    }
}
