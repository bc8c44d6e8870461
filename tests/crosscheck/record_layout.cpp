// record_layout: prints the byte offset of every host record field and the size
// of every record the effects and the stand-in host rely on, as this build lays
// them out, one "NAME<TAB>BYTES" a line: o_RECORD__FIELD for offsets, s_RECORD
// for sizes. Built natively and for both Windows targets, so that each layout
// can be compared with the host's published tables (layout_compare.cmake).
#include <cstddef>
#include <cstdio>

#include "frame/host.h"

namespace {

// The width of size_t differs between targets, so the value is cast to unsigned and printed with
// %u, giving one format everywhere. Offsets and sizes of these records are far below the limit of
// 32 bits.
void Print(const char* name, std::size_t bytes)
{
    std::printf("%s\t%u\n", name, static_cast<unsigned>(bytes));
}

}  // namespace

// The operands are turned into text as written, so a nested field keeps its dot: AT(PF_InData,
// inter.abort) prints the name o_PF_InData__inter.abort.
#define AT(record, field) Print("o_" #record "__" #field, offsetof(record, field))
// The size includes any padding after the last field, which no offset line would reveal.
#define SIZE(record) Print("s_" #record, sizeof(record))

// Only prints; it judges nothing and returns 0 for any layout. A field added to a record changes
// the output only once it gets a line here.
int main()
{
    // Offsets of nested members count from the start of the outer record, not from inter.
    AT(PF_InData, inter.checkout_param);
    AT(PF_InData, inter.checkin_param);
    AT(PF_InData, inter.add_param);
    AT(PF_InData, inter.abort);
    AT(PF_InData, inter.progress);
    AT(PF_InData, utils);
    AT(PF_InData, effect_ref);
    AT(PF_InData, quality);
    AT(PF_InData, version);
    AT(PF_InData, num_params);
    AT(PF_InData, what_fpu);
    AT(PF_InData, current_time);
    AT(PF_InData, time_step);
    AT(PF_InData, total_time);
    AT(PF_InData, local_time_step);
    AT(PF_InData, time_scale);
    AT(PF_InData, field);
    AT(PF_InData, width);
    AT(PF_InData, height);
    AT(PF_InData, extent_hint);
    AT(PF_InData, downsample_x);
    AT(PF_InData, in_flags);
    AT(PF_InData, global_data);
    AT(PF_InData, src_snd);
    AT(PF_InData, pica_basicP);
    AT(PF_InData, shutter_phase);

    AT(PF_OutData, my_version);
    AT(PF_OutData, name);
    AT(PF_OutData, global_data);
    AT(PF_OutData, num_params);
    AT(PF_OutData, sequence_data);
    AT(PF_OutData, width);
    AT(PF_OutData, origin);
    AT(PF_OutData, out_flags);
    AT(PF_OutData, return_msg);
    AT(PF_OutData, start_sampL);
    AT(PF_OutData, dest_snd);
    AT(PF_OutData, out_flags2);

    AT(PF_ParamDef, uu);
    AT(PF_ParamDef, ui_flags);
    AT(PF_ParamDef, ui_width);
    AT(PF_ParamDef, ui_height);
    AT(PF_ParamDef, param_type);
    AT(PF_ParamDef, name);
    AT(PF_ParamDef, flags);
    AT(PF_ParamDef, unused);
    // The start of the union shared by all parameter kinds; its members' own layouts are printed
    // further down from their separate records.
    AT(PF_ParamDef, u);

    AT(PF_LayerDef, reserved0);
    AT(PF_LayerDef, world_flags);
    AT(PF_LayerDef, data);
    AT(PF_LayerDef, rowbytes);
    AT(PF_LayerDef, width);
    AT(PF_LayerDef, height);
    AT(PF_LayerDef, extent_hint);
    AT(PF_LayerDef, platform_ref);
    AT(PF_LayerDef, dephault);

    AT(PF_SliderDef, value);
    AT(PF_SliderDef, value_str);
    AT(PF_SliderDef, value_desc);
    AT(PF_SliderDef, valid_min);
    AT(PF_SliderDef, valid_max);
    AT(PF_SliderDef, slider_min);
    AT(PF_SliderDef, slider_max);
    AT(PF_SliderDef, dephault);
    AT(PF_PopupDef, value);
    AT(PF_PopupDef, num_choices);
    AT(PF_PopupDef, dephault);
    AT(PF_PopupDef, u.namesptr);
    AT(PF_ColorDef, value);
    AT(PF_ColorDef, dephault);
    AT(PF_Pixel, alpha);
    AT(PF_Pixel, red);
    AT(PF_Pixel, green);
    AT(PF_Pixel, blue);
    AT(PF_Rect, left);
    AT(PF_Rect, top);
    AT(PF_Rect, right);
    AT(PF_Rect, bottom);

    AT(PF_UtilCallbacks, copy);
    AT(PF_UtilCallbacks, iterate);
    AT(PF_UtilCallbacks, host_new_handle);
    AT(PF_UtilCallbacks, get_callback_addr);
    AT(PF_UtilCallbacks, app);
    AT(PF_UtilCallbacks, ansi);
    // Printed here from the start of PF_UtilCallbacks and again below from the start of
    // PF_ANSICallbacks. The two differ by exactly the offset of ansi.
    AT(PF_UtilCallbacks, ansi.sprintf);
    AT(PF_UtilCallbacks, ansi.strcpy);
    AT(PF_UtilCallbacks, colorCB);
    AT(PF_UtilCallbacks, get_platform_data);
    AT(PF_UtilCallbacks, iterate_origin_non_clip_src);
    AT(PF_UtilCallbacks, area_sample16);
    AT(PF_UtilCallbacks, reserved);
    AT(PF_ANSICallbacks, sprintf);
    AT(PF_ANSICallbacks, strcpy);

    // Some records, such as PF_SoundWorld and PF_InteractCallbacks, are checked by size alone and
    // have no offset lines above.
    SIZE(PF_ANSICallbacks);
    SIZE(PF_ColorDef);
    SIZE(PF_InData);
    SIZE(PF_InteractCallbacks);
    SIZE(PF_LayerDef);
    SIZE(PF_OutData);
    SIZE(PF_ParamDef);
    SIZE(PF_ParamDefUnion);
    SIZE(PF_Pixel);
    SIZE(PF_PopupDef);
    SIZE(PF_Rect);
    SIZE(PF_SliderDef);
    SIZE(PF_SoundWorld);
    SIZE(PF_UtilCallbacks);
    return 0;
}
