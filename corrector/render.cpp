#include "corrector/corrector.h"

// Slider values are whole numbers; products with the float constants are worked
// out in double precision, left to right, and rounded to float where stored.
namespace {

// The fallback view: sounds the alert unless Foreground was chosen anyway.
A_short FallBackToForeground(A_short view)
{
    if (view != CORRECTOR_VIEW_FOREGROUND) {
        FrameSystemAlert();
    }
    return CORRECTOR_VIEW_FOREGROUND;
}

PF_Err RenderView(PF_InData* in_data, A_short view, PF_ParamDef* params[], PF_LayerDef* output,
                  CorrectorFrameRecord* record, PF_LayerDef* correction_world)
{
    PF_EffectWorld* input = &params[CORRECTOR_INPUT]->u.ld;
    PF_UtilCallbacks* utils = in_data->utils;

    // The extent's edges are 16-bit in the 32-bit host's rect, as the row width
    // and row count are on every target: frames stay within 32767 pixels.
    const PF_Rect& extent = output->extent_hint;
    record->row_width = static_cast<A_short>(extent.right - extent.left);
    const A_long rows = static_cast<A_short>(extent.bottom - extent.top);
    // The row functions walk each row themselves, so iterate sees one column.
    const PF_Rect area = HostRect(extent.left, extent.top, extent.left + 1, extent.bottom);
    // An empty extent leaves nothing to draw (the layer is checked in all the
    // same); Foreground copies whole worlds all the same.
    if (view != CORRECTOR_VIEW_FOREGROUND && FrameExtentIsEmpty(extent)) {
        return PF_Err_NONE;
    }

    switch (view) {
    case CORRECTOR_VIEW_FOREGROUND:
        return utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
    case CORRECTOR_VIEW_MATTE:
        record->correction_world = correction_world;
        return utils->iterate(in_data, 0, rows, input, &area, record, CorrectorMatteRow, output);
    case CORRECTOR_VIEW_CORRECTED:
        record->correction_world = correction_world;
        return utils->iterate(in_data, 0, rows, input, &area, record, CorrectorCorrectedRow, output);
    default:
        return PF_Err_NONE;
    }
}

}  // namespace

bool CorrectorBackingAnalysis(CorrectorFrameRecord* record, PF_Pixel color)
{
    const int channel = FrameBackingChannel(color);
    if (channel < 0) {
        return false;
    }
    const int p = FrameChannelValue(color, channel);
    const int q = FrameLargerOther(color, channel);

    record->backing_channel = static_cast<A_short>(channel);
    // The level stays in double; only the ratio is kept, rounded to float.
    const double level = FrameBackingLevel(p, q, record->black_gloss, record->matte_density, 0.95f);
    record->level_ratio = static_cast<float>(level / p);
    return true;
}

PF_Err CorrectorRender(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    // Held checked out until the check-in below; the record points into it.
    PF_ParamDef layer = {};
    const PF_Err checkout_err =
        in_data->inter.checkout_param(in_data->effect_ref, CORRECTOR_CORRECTION_LAYER,
                                      in_data->current_time, in_data->time_step,
                                      in_data->time_scale, &layer);
    if (checkout_err != PF_Err_NONE) {
        return checkout_err;
    }

    A_short view = static_cast<A_short>(params[CORRECTOR_VIEW]->u.pd.value);
    const PF_Pixel color = params[CORRECTOR_BACKING_COLOR]->u.cd.value;

    CorrectorFrameRecord record = {};
    record.backing_red = static_cast<float>(color.red);
    record.backing_green = static_cast<float>(color.green);
    record.backing_blue = static_cast<float>(color.blue);
    record.matte_density = static_cast<float>(FrameSliderValue(params, CORRECTOR_MATTE_DENSITY) * 0.02f);
    record.black_gloss = static_cast<float>(FrameSliderValue(params, CORRECTOR_BLACK_GLOSS) * 0.5f);

    // After a first fallback the view is Foreground, so a render alerts at most once.
    if (!CorrectorBackingAnalysis(&record, color)) {
        view = FallBackToForeground(view);
    }
    if (layer.u.ld.data == nullptr) {
        view = FallBackToForeground(view);
    }

    const PF_Err err = RenderView(in_data, view, params, output, &record, &layer.u.ld);
    const PF_Err checkin_err = in_data->inter.checkin_param(in_data->effect_ref, &layer);
    return err != PF_Err_NONE ? err : checkin_err;
}
