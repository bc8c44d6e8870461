/*
 * Declares an effect's parameters to the host from a table, with one add_param call per row in
 * table order. A single PF_ParamDef serves all the rows, so what one row leaves in it can reach
 * the next, and the order of the table matters for flags as well as positions. The parameter count
 * is reported once the last row has been accepted.
 */
#include <string.h>

#include "frame/frame.h"

// Returns the host's error at the first row it refuses; num_params is then left untouched and
// later rows are not declared.
PF_Err FrameDeclareParams(PF_InData* in_data, PF_OutData* out_data, const FrameParamRow* rows,
                          int count)
{
    PF_ParamDef def;
    bool previous_was_slider = false;
    for (int i = 0; i < count; ++i) {
        const FrameParamRow& row = rows[i];
        const bool is_slider = row.kind == PF_Param_SLIDER;
        // A slider right after a slider reuses the record as it stands, so the
        // first slider of a run decides the flags of all of them.
        const bool cleared = !(is_slider && previous_was_slider);
        if (cleared) {
            memset(&def, 0, sizeof def);
        }
        def.param_type = row.kind;
        switch (row.kind) {
        case PF_Param_LAYER:
            in_data->utils->ansi.strcpy(def.name, row.name);
            def.u.ld.dephault = PF_LayerDefault_NONE;
            break;
        case PF_Param_POPUP:
            in_data->utils->ansi.strcpy(def.name, row.name);
            def.u.pd.value = row.dephault;
            def.u.pd.dephault = static_cast<A_short>(row.dephault);
            def.u.pd.num_choices = row.num_choices;
            def.u.pd.u.namesptr = row.choices;
            def.flags |= row.flags;
            break;
        case PF_Param_COLOR:
            in_data->utils->ansi.strcpy(def.name, row.name);
            def.u.cd.value = row.color;
            // Alpha becomes 0 whatever the table holds, and the default is copied afterwards so
            // that both agree.
            def.u.cd.value.alpha = 0;
            def.u.cd.dephault = def.u.cd.value;
            def.flags |= row.flags & PF_ParamFlag_SUPERVISE;
            break;
        case PF_Param_GROUP_START:
            in_data->utils->ansi.strcpy(def.name, row.name);
            break;
        case PF_Param_GROUP_END:
            break;
        case PF_Param_SLIDER:
            in_data->utils->ansi.strcpy(def.name, row.name);
            def.u.sd.value_str[0] = 0;
            def.u.sd.value_desc[0] = 0;
            def.u.sd.valid_min = row.valid_min;
            def.u.sd.valid_max = row.valid_max;
            def.u.sd.slider_min = row.slider_min;
            def.u.sd.slider_max = row.slider_max;
            def.u.sd.value = row.dephault;
            def.u.sd.dephault = row.dephault;
            if (cleared) {
                def.flags = row.flags;
            }
            break;
        default:
            break;
        }
        previous_was_slider = is_slider;
        const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
        if (err != PF_Err_NONE) {
            return err;
        }
    }
    // One more than the rows, because the input layer is parameter 0: row r is parameter r + 1.
    out_data->num_params = count + 1;
    return PF_Err_NONE;
}
