#include "noise/noise.h"

namespace {

// The channel offsets are whole-number sums of two sliders.
double Offset(PF_ParamDef* params[], int channel_index)
{
    return static_cast<double>(params[channel_index]->u.sd.value +
                               params[NOISE_MASTER_OFFSET]->u.sd.value);
}

}  // namespace

bool NoiseBackingAnalysis(NoiseFrameRecord* record, PF_Pixel color)
{
    const int channel = FrameBackingChannel(color);
    if (channel < 0) {
        return false;
    }
    const int p = FrameChannelValue(color, channel);
    const int o = FrameLargerOther(color, channel);

    record->backing_channel = static_cast<A_short>(channel);
    // The floor keeps the reciprocal the kernels take finite and positive.
    const double level = FrameBackingLevel(p, o, record->black_gloss, record->matte_density, 0.95);
    record->backing_level = level;
    record->level_ratio = level / p;
    return true;
}

PF_Err NoiseRender(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    PF_EffectWorld* input = &params[NOISE_INPUT]->u.ld;
    A_long view = params[NOISE_VIEW]->u.pd.value;
    const PF_Pixel color = params[NOISE_BACKING_COLOR]->u.cd.value;

    NoiseFilterRecord filter = {};
    NoiseFrameRecord* record = &filter.frame;
    record->backing_red = color.red;
    record->backing_green = color.green;
    record->backing_blue = color.blue;
    record->matte_density = FrameSliderValue(params, NOISE_MATTE_DENSITY) * 0.02;
    record->black_gloss = FrameSliderValue(params, NOISE_BLACK_GLOSS) * 0.5;
    record->red_offset = Offset(params, NOISE_RED_OFFSET);
    record->green_offset = Offset(params, NOISE_GREEN_OFFSET);
    record->blue_offset = Offset(params, NOISE_BLUE_OFFSET);
    record->row_stride = static_cast<A_short>(input->rowbytes / 4);

    if (!NoiseBackingAnalysis(record, color)) {
        if (view != NOISE_VIEW_FOREGROUND) {
            FrameSystemAlert();
        }
        view = NOISE_VIEW_FOREGROUND;
    }

    // The extent's edges are 16-bit in the 32-bit host's rect, as the row width
    // and row count are on every target: frames stay within 32767 pixels.
    const PF_Rect& extent = output->extent_hint;
    record->row_width = static_cast<A_short>(extent.right - extent.left);
    record->row_count = static_cast<A_short>(extent.bottom - extent.top);
    filter.extent_top = extent.top;
    filter.input_rowbytes = input->rowbytes;
    filter.output_rowbytes = output->rowbytes;

    const PF_Rect area = HostRect(extent.left, extent.top, extent.left + 1, extent.bottom);

    PF_UtilCallbacks* utils = in_data->utils;
    const A_long rows = record->row_count;
    // An empty extent leaves nothing to draw, in none of the three passes either;
    // Foreground copies whole worlds all the same.
    if (view != NOISE_VIEW_FOREGROUND && FrameExtentIsEmpty(extent)) {
        return PF_Err_NONE;
    }
    switch (view) {
    case NOISE_VIEW_FOREGROUND:
        return utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
    case NOISE_VIEW_MATTE:
        return utils->iterate(in_data, 0, rows, input, &area, record, NoiseMatteRow, output);
    case NOISE_VIEW_FILTER_AREA:
        return utils->iterate(in_data, 0, rows, input, &area, record, NoiseFilterAreaRow, output);
    case NOISE_VIEW_FILTERED_FOREGROUND: {
        // The passes hand their work on through the output world, so each runs
        // only after the one before finished the whole extent.
        PF_Err err = utils->iterate(in_data, 0, rows, input, &area, record, NoiseMaskRow, output);
        if (err == PF_Err_NONE) {
            err = utils->iterate(in_data, 0, rows, input, &area, record, NoiseFilterRow, output);
        }
        if (err == PF_Err_NONE) {
            err = utils->iterate(in_data, 0, rows, input, &area, record, NoiseRestoreAlphaRow, output);
        }
        return err;
    }
    default:
        return PF_Err_NONE;
    }
}
