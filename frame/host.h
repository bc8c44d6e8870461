// The host's effect interface, as far as these effects use it: the records the
// host passes to `main`, the callbacks reached through them, and the constants
// the effects rely on. Every record is laid out field for field as the host
// lays it out, for each target this suite is built for:
//
//  - 32-bit Windows (the .aex for 32-bit hosts): the 32-bit-era records, packed
//    to 2 bytes, with a 16-bit PF_Rect stored top, left, bottom, right;
//  - 64-bit Windows (the .aex for current hosts) and Linux on x86_64: the
//    current records, naturally aligned, with a 32-bit PF_Rect stored left,
//    top, right, bottom.
//
// Fields and callback slots we never touch are declared all the same, so that
// every field after them lands where the host put it; the checks at the end of
// this file refuse to build a layout with any offset or size out of place.
// The effects and the stand-in host in host/ share this one declaration.
#ifndef FRAME_HOST_H
#define FRAME_HOST_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define FRAME_HOST_32BIT_ERA 1
#elif defined(__x86_64__) || defined(_WIN64) || defined(__aarch64__)
#define FRAME_HOST_32BIT_ERA 0
#else
#error "the host records are laid out for 32-bit Windows and for 64-bit targets only"
#endif

// The interface version whose layout this header declares: what the stand-in
// host reports in in_data->version.
#if FRAME_HOST_32BIT_ERA
#define FRAME_HOST_SPEC_MAJOR 12
#define FRAME_HOST_SPEC_MINOR 11
#else
#define FRAME_HOST_SPEC_MAJOR 13
#define FRAME_HOST_SPEC_MINOR 0
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A_long is 32 bits on every target, LP64 Linux included: never `long`.
typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef uint8_t A_u_char;

typedef A_long PF_Err;
typedef A_long PF_Cmd;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamType;
typedef A_long PF_ParamFlags;
typedef A_long PF_ParamUIFlags;
typedef A_long PF_ChangeFlags;
typedef A_long PF_OutFlags;
typedef A_long PF_OutFlags2;
typedef A_long PF_InFlags;
typedef A_long PF_WorldFlags;
typedef A_long PF_Quality;
typedef A_long PF_Field;
typedef A_long PF_Fixed;
typedef void* PF_ProgPtr;
typedef void** PF_Handle;

// A callback slot these effects never call; the stand-in host leaves it null.
typedef void (*PF_UnusedCallback)(void);

enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_INVALID_INDEX = 513,
    PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
    PF_Err_INVALID_CALLBACK = 515,
    PF_Err_BAD_CALLBACK_PARAM = 516,
    PF_Interrupt_CANCEL = 517
};

enum {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_DO_DIALOG = 9,
    PF_Cmd_FRAME_SETUP = 10,
    PF_Cmd_RENDER = 11,
    PF_Cmd_FRAME_SETDOWN = 12,
    PF_Cmd_USER_CHANGED_PARAM = 13
};

enum {
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_COLOR = 5,
    PF_Param_POPUP = 7,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14
};

enum {
    PF_ParamFlag_COLLAPSE_TWIRLY = 0x20,
    PF_ParamFlag_SUPERVISE = 0x40
};

enum { PF_OutFlag_USE_OUTPUT_EXTENT = 0x40 };
// Current hosts render several frames at once only for effects that set this
// at global set-up (and carry the same value in their property list).
enum { PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 1 << 27 };
enum { PF_ChangeFlag_CHANGED_VALUE = 1 };
enum { PF_LayerDefault_MYSELF = -1, PF_LayerDefault_NONE = 0 };
enum { PF_Stage_RELEASE = 3 };

enum {
    PF_MAX_EFFECT_NAME_LEN = 31,
    PF_MAX_EFFECT_MSG_LEN = 255,
    PF_MAX_EFFECT_PARAM_NAME_LEN = 31,
    PF_MAX_PARAM_VALUE_LEN = 31,
    PF_MAX_PARAM_DESCRIPTION_LEN = 31
};

#if FRAME_HOST_32BIT_ERA
#pragma pack(push, 2)
#else
#pragma pack(push, 8)
#endif

typedef struct PF_Pixel {
    A_u_char alpha;
    A_u_char red;
    A_u_char green;
    A_u_char blue;
} PF_Pixel;

// The field order differs between the layouts, so a rect is never built from a
// positional list: HostRect(left, top, right, bottom) below says which is which
// on every target (in C++ a positional list does not compile).
#if FRAME_HOST_32BIT_ERA
// 16-bit coordinates: nothing above 32767. The effects' row widths and row
// counts are 16-bit as well, and fxhost refuses larger frames, so the limit is
// the same on every target.
typedef A_short PF_RectCoord;
#define FRAME_RECT_COORD_MAX 32767
typedef struct PF_Rect {
    A_short top;
    A_short left;
    A_short bottom;
    A_short right;
#ifdef __cplusplus
    PF_Rect() = default;
    PF_Rect(A_long, A_long, A_long, A_long) = delete;
#endif
} PF_Rect;

typedef struct PF_Point {
    A_short v;
    A_short h;
} PF_Point;
#else
typedef A_long PF_RectCoord;
#define FRAME_RECT_COORD_MAX 2147483647
typedef struct PF_Rect {
    A_long left;
    A_long top;
    A_long right;
    A_long bottom;
#ifdef __cplusplus
    PF_Rect() = default;
    PF_Rect(A_long, A_long, A_long, A_long) = delete;
#endif
} PF_Rect;

typedef struct PF_Point {
    A_long h;
    A_long v;
} PF_Point;
#endif

// A rect from its edges, in this order on every target. The 32-bit layout keeps
// 16 bits of each; callers stay within FRAME_RECT_COORD_MAX.
#ifdef __cplusplus
constexpr
#else
static
#endif
inline PF_Rect HostRect(A_long left, A_long top, A_long right, A_long bottom)
{
    PF_Rect r;
    r.left = (PF_RectCoord)left;
    r.top = (PF_RectCoord)top;
    r.right = (PF_RectCoord)right;
    r.bottom = (PF_RectCoord)bottom;
    return r;
}

typedef struct PF_RationalScale {
    A_long num;
    A_u_long den;
} PF_RationalScale;

typedef struct PF_SpecVersion {
    A_short major;
    A_short minor;
} PF_SpecVersion;

typedef struct PF_SoundFormatInfo {
    double rateF;
    A_short num_channels;
    A_short format;
    A_short sample_size;
} PF_SoundFormatInfo;

typedef struct PF_SoundWorld {
    PF_SoundFormatInfo fi;
    A_long num_samples;
    void* dataP;
} PF_SoundWorld;

// A world: `width` x `height` pixels, row y at data + y * rowbytes.
typedef struct PF_LayerDef {
#if FRAME_HOST_32BIT_ERA
    A_long reserved0;
    A_long reserved1;
#else
    void* reserved0;
    void* reserved1;
#endif
    PF_WorldFlags world_flags;
    PF_Pixel* data;
    A_long rowbytes;
    A_long width;
    A_long height;
    PF_Rect extent_hint;
#if FRAME_HOST_32BIT_ERA
    A_long platform_ref;
    A_long reserved[8];
#else
    void* platform_ref;
    A_long reserved_long1;
    void* reserved_long4;
    PF_RationalScale pix_aspect_ratio;
    void* reserved_long2;
    A_long origin_x;
    A_long origin_y;
    A_long reserved_long3;
#endif
    A_long dephault;  // as a layer parameter's declaration: PF_LayerDefault_NONE
} PF_LayerDef;

typedef PF_LayerDef PF_EffectWorld;

typedef struct PF_SliderDef {
    A_long value;
    char value_str[PF_MAX_PARAM_VALUE_LEN + 1];
    char value_desc[PF_MAX_PARAM_DESCRIPTION_LEN + 1];
    A_long valid_min;
    A_long valid_max;
    A_long slider_min;
    A_long slider_max;
    A_long dephault;
} PF_SliderDef;

typedef struct PF_PopupDef {
    A_long value;
    A_short num_choices;
    A_short dephault;
    union {
        const char* namesptr;
    } u;
} PF_PopupDef;

typedef struct PF_ColorDef {
    PF_Pixel value;
    PF_Pixel dephault;
} PF_ColorDef;

// The host's union holds more kinds of parameter than these effects declare;
// `reserved` gives it the host's size.
#if FRAME_HOST_32BIT_ERA
#define FRAME_PARAM_UNION_SIZE 92
#else
#define FRAME_PARAM_UNION_SIZE 120
#endif
typedef union PF_ParamDefUnion {
    PF_LayerDef ld;
    PF_SliderDef sd;
    PF_PopupDef pd;
    PF_ColorDef cd;
    A_u_char reserved[FRAME_PARAM_UNION_SIZE];
} PF_ParamDefUnion;

typedef struct PF_ParamDef {
    union {
        A_long id;
        PF_ChangeFlags change_flags;
    } uu;
    PF_ParamUIFlags ui_flags;
    A_short ui_width;
    A_short ui_height;
    PF_ParamType param_type;
    char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    PF_ParamFlags flags;
    A_long unused;
    PF_ParamDefUnion u;
} PF_ParamDef;

typedef PF_ParamDef* PF_ParamList[];

// A pixel function; row functions have the same form and walk the row themselves.
// `refcon` is passed through as the pointer it is: 64 bits on 64-bit targets.
typedef PF_Err (*PF_IteratePixelFunc)(void* refcon, A_long x, A_long y, PF_Pixel* in,
                                      PF_Pixel* out);

struct PF_InData;

typedef struct PF_InteractCallbacks {
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                             A_long time_step, A_u_long time_scale, PF_ParamDef* param);
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
    PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
    PF_UnusedCallback abort;
    PF_UnusedCallback progress;
    PF_UnusedCallback register_ui;
    PF_UnusedCallback checkout_layer_audio;
    PF_UnusedCallback checkin_layer_audio;
    PF_UnusedCallback get_audio_data;
    void* reserved_str[3];
    void* reserved[10];
} PF_InteractCallbacks;

typedef struct PF_ANSICallbacks {
    double (*atan)(double);
    double (*atan2)(double y, double x);
    double (*ceil)(double);
    double (*cos)(double);
    double (*exp)(double);
    double (*fabs)(double);
    double (*floor)(double);
    double (*fmod)(double x, double y);
    double (*hypot)(double x, double y);
    double (*log)(double);
    double (*log10)(double);
    double (*pow)(double x, double y);
    double (*sin)(double);
    double (*sqrt)(double);
    double (*tan)(double);
    int (*sprintf)(char* buffer, const char* format, ...);
    char* (*strcpy)(char* dst, const char* src);
    double (*asin)(double);
    double (*acos)(double);
    A_long ansi_procs[1];
} PF_ANSICallbacks;

typedef struct PF_ColorCallbacks {
    PF_UnusedCallback RGBtoHLS;
    PF_UnusedCallback HLStoRGB;
    PF_UnusedCallback RGBtoYIQ;
    PF_UnusedCallback YIQtoRGB;
    PF_UnusedCallback Luminance;
    PF_UnusedCallback Hue;
    PF_UnusedCallback Lightness;
    PF_UnusedCallback Saturation;
} PF_ColorCallbacks;

typedef struct PF_UtilCallbacks {
    PF_UnusedCallback begin_sampling;
    PF_UnusedCallback subpixel_sample;
    PF_UnusedCallback area_sample;
    PF_UnusedCallback get_batch_func;
    PF_UnusedCallback end_sampling;
    PF_UnusedCallback composite_rect;
    PF_UnusedCallback blend;
    PF_UnusedCallback convolve;
    PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                   PF_Rect* src_r, PF_Rect* dst_r);
    PF_UnusedCallback fill;
    PF_UnusedCallback gaussian_kernel;
    PF_Err (*iterate)(struct PF_InData* in_data, A_long progress_base, A_long progress_final,
                      PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                      PF_IteratePixelFunc pix_fn, PF_EffectWorld* dst);
    PF_UnusedCallback premultiply;
    PF_UnusedCallback premultiply_color;
    PF_UnusedCallback new_world;
#if FRAME_HOST_32BIT_ERA
    PF_UnusedCallback get_platform_refs;
#endif
    PF_UnusedCallback dispose_world;
    PF_UnusedCallback iterate_origin;
    PF_UnusedCallback iterate_lut;
    PF_UnusedCallback transfer_rect;
    PF_UnusedCallback transform_world;
    PF_UnusedCallback host_new_handle;
    PF_UnusedCallback host_lock_handle;
    PF_UnusedCallback host_unlock_handle;
    PF_UnusedCallback host_dispose_handle;
    PF_UnusedCallback get_callback_addr;
    PF_UnusedCallback app;
    PF_ANSICallbacks ansi;
    PF_ColorCallbacks colorCB;
    PF_UnusedCallback get_platform_data;
#if FRAME_HOST_32BIT_ERA
    PF_UnusedCallback get_cgraf_data;
#endif
    PF_UnusedCallback host_get_handle_size;
    PF_UnusedCallback iterate_origin_non_clip_src;
    PF_UnusedCallback iterate_generic;
    PF_UnusedCallback host_resize_handle;
    PF_UnusedCallback subpixel_sample16;
    PF_UnusedCallback area_sample16;
    PF_UnusedCallback fill16;
    PF_UnusedCallback premultiply_color16;
    PF_UnusedCallback iterate16;
    PF_UnusedCallback iterate_origin16;
    PF_UnusedCallback iterate_origin_non_clip_src16;
    PF_UnusedCallback get_pixel_data8;
    PF_UnusedCallback get_pixel_data16;
    A_long reserved[1];
} PF_UtilCallbacks;

typedef struct PF_InData {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    PF_Quality quality;
    PF_SpecVersion version;
    A_long serial_num;
    A_long appl_id;
    A_long num_params;
    A_long reserved;
    A_long what_cpu;
    A_long what_fpu;
#if FRAME_HOST_32BIT_ERA
    void* qd_globals;
#endif
    A_long current_time;
    A_long time_step;
    A_long total_time;
    A_long local_time_step;
    A_u_long time_scale;
    PF_Field field;
    PF_Fixed shutter_angle;
    A_long width;
    A_long height;
    PF_Rect extent_hint;
    A_long output_origin_x;
    A_long output_origin_y;
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    PF_RationalScale pixel_aspect_ratio;
    PF_InFlags in_flags;
    PF_Handle global_data;
    PF_Handle sequence_data;
    PF_Handle frame_data;
    A_long start_sampL;
    A_long dur_sampL;
    A_long total_sampL;
    PF_SoundWorld src_snd;
    void* pica_basicP;
    A_long pre_effect_source_origin_x;
    A_long pre_effect_source_origin_y;
    PF_Fixed shutter_phase;
} PF_InData;

typedef struct PF_OutData {
    A_u_long my_version;
    char name[PF_MAX_EFFECT_NAME_LEN + 1];
    PF_Handle global_data;
    A_long num_params;
    PF_Handle sequence_data;
    A_long flat_sdata_size;
    PF_Handle frame_data;
    A_long width;
    A_long height;
    PF_Point origin;
    PF_OutFlags out_flags;
    char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
    A_long start_sampL;
    A_long dur_sampL;
    PF_SoundWorld dest_snd;
    PF_OutFlags2 out_flags2;
} PF_OutData;

#pragma pack(pop)

typedef PF_Err (*PF_EntryFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                               PF_ParamDef* params[], PF_LayerDef* output, void* extra);

#ifdef __cplusplus
}
#endif

// Every offset and size the effects or a host rely on, per target: a field out
// of place does not build.
#ifdef __cplusplus
#define FRAME_HOST_CHECK(cond) static_assert(cond, #cond)
#else
#define FRAME_HOST_CHECK(cond) _Static_assert(cond, #cond)
#endif
#if FRAME_HOST_32BIT_ERA
#define FRAME_HOST_AT(record, field, at32, at64) FRAME_HOST_CHECK(offsetof(record, field) == (at32))
#define FRAME_HOST_SIZE(record, size32, size64) FRAME_HOST_CHECK(sizeof(record) == (size32))
FRAME_HOST_CHECK(sizeof(void*) == 4);
#else
#define FRAME_HOST_AT(record, field, at32, at64) FRAME_HOST_CHECK(offsetof(record, field) == (at64))
#define FRAME_HOST_SIZE(record, size32, size64) FRAME_HOST_CHECK(sizeof(record) == (size64))
FRAME_HOST_CHECK(sizeof(void*) == 8);
#endif
FRAME_HOST_CHECK(sizeof(A_long) == 4 && sizeof(A_u_long) == 4 && sizeof(A_short) == 2);

FRAME_HOST_AT(PF_InData, inter.checkout_param, 0, 0);
FRAME_HOST_AT(PF_InData, inter.checkin_param, 4, 8);
FRAME_HOST_AT(PF_InData, inter.add_param, 8, 16);
FRAME_HOST_AT(PF_InData, inter.abort, 12, 24);
FRAME_HOST_AT(PF_InData, inter.progress, 16, 32);
FRAME_HOST_AT(PF_InData, utils, 88, 176);
FRAME_HOST_AT(PF_InData, effect_ref, 92, 184);
FRAME_HOST_AT(PF_InData, quality, 96, 192);
FRAME_HOST_AT(PF_InData, version, 100, 196);
FRAME_HOST_AT(PF_InData, num_params, 112, 208);
FRAME_HOST_AT(PF_InData, what_fpu, 124, 220);
FRAME_HOST_AT(PF_InData, current_time, 132, 224);
FRAME_HOST_AT(PF_InData, time_step, 136, 228);
FRAME_HOST_AT(PF_InData, total_time, 140, 232);
FRAME_HOST_AT(PF_InData, local_time_step, 144, 236);
FRAME_HOST_AT(PF_InData, time_scale, 148, 240);
FRAME_HOST_AT(PF_InData, field, 152, 244);
FRAME_HOST_AT(PF_InData, width, 160, 252);
FRAME_HOST_AT(PF_InData, height, 164, 256);
FRAME_HOST_AT(PF_InData, extent_hint, 168, 260);
FRAME_HOST_AT(PF_InData, downsample_x, 184, 284);
FRAME_HOST_AT(PF_InData, in_flags, 208, 308);
FRAME_HOST_AT(PF_InData, global_data, 212, 312);
FRAME_HOST_AT(PF_InData, src_snd, 236, 352);
FRAME_HOST_AT(PF_InData, pica_basicP, 258, 384);
FRAME_HOST_AT(PF_InData, shutter_phase, 270, 400);
FRAME_HOST_SIZE(PF_InData, 274, 408);
FRAME_HOST_SIZE(PF_InteractCallbacks, 88, 176);

FRAME_HOST_AT(PF_OutData, my_version, 0, 0);
FRAME_HOST_AT(PF_OutData, name, 4, 4);
FRAME_HOST_AT(PF_OutData, global_data, 36, 40);
FRAME_HOST_AT(PF_OutData, num_params, 40, 48);
FRAME_HOST_AT(PF_OutData, sequence_data, 44, 56);
FRAME_HOST_AT(PF_OutData, width, 56, 80);
FRAME_HOST_AT(PF_OutData, origin, 64, 88);
FRAME_HOST_AT(PF_OutData, out_flags, 68, 96);
FRAME_HOST_AT(PF_OutData, return_msg, 72, 100);
FRAME_HOST_AT(PF_OutData, start_sampL, 328, 356);
FRAME_HOST_AT(PF_OutData, dest_snd, 336, 368);
FRAME_HOST_AT(PF_OutData, out_flags2, 358, 400);
FRAME_HOST_SIZE(PF_OutData, 362, 408);

FRAME_HOST_AT(PF_ParamDef, uu, 0, 0);
FRAME_HOST_AT(PF_ParamDef, ui_flags, 4, 4);
FRAME_HOST_AT(PF_ParamDef, ui_width, 8, 8);
FRAME_HOST_AT(PF_ParamDef, ui_height, 10, 10);
FRAME_HOST_AT(PF_ParamDef, param_type, 12, 12);
FRAME_HOST_AT(PF_ParamDef, name, 16, 16);
FRAME_HOST_AT(PF_ParamDef, flags, 48, 48);
FRAME_HOST_AT(PF_ParamDef, unused, 52, 52);
FRAME_HOST_AT(PF_ParamDef, u, 56, 56);
FRAME_HOST_SIZE(PF_ParamDef, 148, 176);
FRAME_HOST_SIZE(PF_ParamDefUnion, 92, 120);

FRAME_HOST_AT(PF_LayerDef, reserved0, 0, 0);
FRAME_HOST_AT(PF_LayerDef, world_flags, 8, 16);
FRAME_HOST_AT(PF_LayerDef, data, 12, 24);
FRAME_HOST_AT(PF_LayerDef, rowbytes, 16, 32);
FRAME_HOST_AT(PF_LayerDef, width, 20, 36);
FRAME_HOST_AT(PF_LayerDef, height, 24, 40);
FRAME_HOST_AT(PF_LayerDef, extent_hint, 28, 44);
FRAME_HOST_AT(PF_LayerDef, platform_ref, 36, 64);
FRAME_HOST_AT(PF_LayerDef, dephault, 72, 116);
FRAME_HOST_SIZE(PF_LayerDef, 76, 120);

FRAME_HOST_AT(PF_SliderDef, value, 0, 0);
FRAME_HOST_AT(PF_SliderDef, value_str, 4, 4);
FRAME_HOST_AT(PF_SliderDef, value_desc, 36, 36);
FRAME_HOST_AT(PF_SliderDef, valid_min, 68, 68);
FRAME_HOST_AT(PF_SliderDef, valid_max, 72, 72);
FRAME_HOST_AT(PF_SliderDef, slider_min, 76, 76);
FRAME_HOST_AT(PF_SliderDef, slider_max, 80, 80);
FRAME_HOST_AT(PF_SliderDef, dephault, 84, 84);
FRAME_HOST_SIZE(PF_SliderDef, 88, 88);
FRAME_HOST_AT(PF_PopupDef, value, 0, 0);
FRAME_HOST_AT(PF_PopupDef, num_choices, 4, 4);
FRAME_HOST_AT(PF_PopupDef, dephault, 6, 6);
FRAME_HOST_AT(PF_PopupDef, u.namesptr, 8, 8);
FRAME_HOST_SIZE(PF_PopupDef, 12, 16);
FRAME_HOST_AT(PF_ColorDef, value, 0, 0);
FRAME_HOST_AT(PF_ColorDef, dephault, 4, 4);
FRAME_HOST_SIZE(PF_ColorDef, 8, 8);
FRAME_HOST_SIZE(PF_Pixel, 4, 4);

FRAME_HOST_AT(PF_Rect, left, 2, 0);
FRAME_HOST_AT(PF_Rect, top, 0, 4);
FRAME_HOST_AT(PF_Rect, right, 6, 8);
FRAME_HOST_AT(PF_Rect, bottom, 4, 12);
FRAME_HOST_SIZE(PF_Rect, 8, 16);
FRAME_HOST_SIZE(PF_SoundWorld, 22, 32);

FRAME_HOST_AT(PF_UtilCallbacks, copy, 32, 64);
FRAME_HOST_AT(PF_UtilCallbacks, iterate, 44, 88);
FRAME_HOST_AT(PF_UtilCallbacks, host_new_handle, 84, 160);
FRAME_HOST_AT(PF_UtilCallbacks, get_callback_addr, 100, 192);
FRAME_HOST_AT(PF_UtilCallbacks, app, 104, 200);
FRAME_HOST_AT(PF_UtilCallbacks, ansi, 108, 208);
FRAME_HOST_AT(PF_UtilCallbacks, ansi.sprintf, 168, 328);
FRAME_HOST_AT(PF_UtilCallbacks, ansi.strcpy, 172, 336);
FRAME_HOST_AT(PF_UtilCallbacks, colorCB, 188, 368);
FRAME_HOST_AT(PF_UtilCallbacks, get_platform_data, 220, 432);
FRAME_HOST_AT(PF_UtilCallbacks, iterate_origin_non_clip_src, 232, 448);
FRAME_HOST_AT(PF_UtilCallbacks, area_sample16, 248, 480);
FRAME_HOST_AT(PF_UtilCallbacks, reserved, 280, 544);
FRAME_HOST_SIZE(PF_UtilCallbacks, 284, 552);
FRAME_HOST_AT(PF_ANSICallbacks, sprintf, 60, 120);
FRAME_HOST_AT(PF_ANSICallbacks, strcpy, 64, 128);
FRAME_HOST_SIZE(PF_ANSICallbacks, 80, 160);

#undef FRAME_HOST_AT
#undef FRAME_HOST_SIZE
#undef FRAME_HOST_CHECK

#endif
