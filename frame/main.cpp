// The entry point of one deliverable. The build compiles this file once per
// deliverable with FRAME_DELIVERABLE set to its name; everything that differs
// between the three is in the table below.
#include "frame/frame.h"

#if defined(FRAME_DELIVERABLE_CORVANE)
#include "keyer/keyer.h"
#elif defined(FRAME_DELIVERABLE_MOTTLEX)
#include "noise/noise.h"
#elif defined(FRAME_DELIVERABLE_EVENWALL)
#include "corrector/corrector.h"
#else
#error "FRAME_DELIVERABLE_CORVANE, _MOTTLEX or _EVENWALL must be defined"
#endif

// Tests that link an effect into the test program name the entry point apart
// from the program's own main.
#ifndef FRAME_ENTRY_NAME
#define FRAME_ENTRY_NAME main
#endif

// Programs that link an effect in keep its entry point to themselves.
#ifndef FRAME_EXPORT
#if defined(_WIN32)
#define FRAME_EXPORT __declspec(dllexport)
#else
#define FRAME_EXPORT __attribute__((visibility("default")))
#endif
#endif

namespace {

const int kMajorVersion = 2;
const int kMinorVersion = 2;
const A_u_long kPackedVersion = 0x110600;  // 2.2, fix 0, release stage, build 0

typedef PF_Err (*CommandHandler)(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                 PF_LayerDef* output, void* extra);

struct Deliverable {
    const char* name;
    const char* about_text;  // four lines joined by carriage returns
};

PF_Err About(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                   PF_LayerDef* output);
PF_Err GlobalSetdown(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                     PF_LayerDef* output);

template <FrameHandler Handler>
PF_Err WithoutExtra(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                    PF_LayerDef* output, void*)
{
    return Handler(in_data, out_data, params, output);
}

#define ABOUT_CREDITS \
    "Keying tools for footage shot against blue and green screens.\r\r" \
    "Written by the Corvane team.\r"

#if defined(FRAME_DELIVERABLE_CORVANE)
const Deliverable kDeliverable = {"Corvane", ABOUT_CREDITS "Blue\\Green screen image compositor."};
const CommandHandler kCommands[] = {
    WithoutExtra<About>, WithoutExtra<GlobalSetup>, nullptr, WithoutExtra<GlobalSetdown>,
    WithoutExtra<KeyerParamsSetup>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    WithoutExtra<KeyerRender>, nullptr, KeyerUserChangedParam,
};
#elif defined(FRAME_DELIVERABLE_MOTTLEX)
const Deliverable kDeliverable = {"Mottlex", ABOUT_CREDITS "Blue\\Green screen noise reducer."};
const CommandHandler kCommands[] = {
    WithoutExtra<About>, WithoutExtra<GlobalSetup>, nullptr, WithoutExtra<GlobalSetdown>,
    WithoutExtra<NoiseParamsSetup>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    WithoutExtra<NoiseRender>,
};
#elif defined(FRAME_DELIVERABLE_EVENWALL)
const Deliverable kDeliverable = {"Evenwall", ABOUT_CREDITS "Correct screen imperfections."};
const CommandHandler kCommands[] = {
    WithoutExtra<About>, WithoutExtra<GlobalSetup>, nullptr, WithoutExtra<GlobalSetdown>,
    WithoutExtra<CorrectorParamsSetup>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    WithoutExtra<CorrectorRender>,
};
#endif

PF_Err About(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    in_data->utils->ansi.sprintf(out_data->return_msg, "%s, v%d.%d\r%s", kDeliverable.name,
                                 kMajorVersion, kMinorVersion, kDeliverable.about_text);
    return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_InData*, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    out_data->my_version = kPackedVersion;
    out_data->out_flags |= PF_OutFlag_USE_OUTPUT_EXTENT;
#if !FRAME_HOST_32BIT_ERA
    // The effects keep nothing between calls and lock nothing, so current hosts
    // may render several frames at once; the property list says the same.
    out_data->out_flags2 |= PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
#endif
    return PF_Err_NONE;
}

PF_Err GlobalSetdown(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*)
{
    return PF_Err_NONE;
}

}  // namespace

extern "C" FRAME_EXPORT PF_Err FRAME_ENTRY_NAME(PF_Cmd cmd, PF_InData* in_data,
                                                PF_OutData* out_data, PF_ParamDef* params[],
                                                PF_LayerDef* output, void* extra)
{
    const unsigned int command = static_cast<unsigned int>(cmd);
    if (command >= sizeof kCommands / sizeof kCommands[0] || kCommands[command] == nullptr) {
        return PF_Err_NONE;
    }
    return kCommands[command](in_data, out_data, params, output, extra);
}
