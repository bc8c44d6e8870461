// The frei0r interface of one plug-in, over the effect that ThisEffect() names.
// No exception leaves these functions: a host that cannot make an instance gets
// a null one, and calls on a null instance do nothing.
// frei0r.h declares the interface without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <new>

#include "frei0r/adapter.h"
#include "images/image_io.h"

namespace {

using fx::frei0r::Instance;

const fx::frei0r::PluginFacts& Facts()
{
    // Computed once, then only read; C++ makes the first call thread-safe.
    static const fx::frei0r::PluginFacts facts = fx::frei0r::DescribePlugin(fx::frei0r::ThisEffect());
    return facts;
}

// The handle is the pointer that f0r_construct returned, so the cast goes back to the type it was
// made from.
Instance* AsInstance(f0r_instance_t instance)
{
    return static_cast<Instance*>(instance);
}

}  // namespace

#define FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

FREI0R_EXPORT int f0r_init()
{
    // Building the facts here turns a failure into a return of 0. The two info functions below
    // call Facts() without a try block and count on finding it ready. If the build throws, the
    // static stays unset and the next call tries again.
    try {
        Facts();
        return 1;
    } catch (...) {
        return 0;
    }
}

FREI0R_EXPORT void f0r_deinit() {}

FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info)
{
    if (info == nullptr) {
        return;
    }
    // The strings handed out belong to the static facts and spec, not to the host, and last until
    // the plug-in is unloaded.
    const auto& facts = Facts();
    info->name = fx::frei0r::ThisEffect().name;
    info->author = "The Corvane team";
    info->plugin_type = facts.plugin_type;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = facts.major_version;
    info->minor_version = facts.minor_version;
    info->num_params = static_cast<int>(facts.params.size());
    info->explanation = facts.explanation.c_str();
}

FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index)
{
    const auto& params = Facts().params;
    // A negative index has to be refused before the cast to size_t, which would make it a huge
    // number. An index out of range leaves `info` untouched.
    if (info == nullptr || param_index < 0 || param_index >= static_cast<int>(params.size())) {
        return;
    }
    const auto& param = params[static_cast<std::size_t>(param_index)];
    info->name = param.name.c_str();
    info->type = param.frei0r_type;
    info->explanation = param.explanation.c_str();
}

FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    constexpr unsigned int kMaxSide = fx::kMaxFrameSide;
    // The sizes are compared while still unsigned. Cast to int first, a width above INT_MAX could
    // turn negative and pass an upper limit.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        return nullptr;
    }
    try {
        return new Instance(fx::frei0r::ThisEffect(), Facts(), static_cast<int>(width),
                            static_cast<int>(height));
    } catch (...) {
        return nullptr;
    }
}

FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance)
{
    // delete does nothing on a null pointer, so this needs no check of its own.
    delete AsInstance(instance);
}

FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index)
{
    if (instance == nullptr) {
        return;
    }
    // The interface returns nothing here, so a failure has no way to reach the host and ends in
    // this handler.
    try {
        AsInstance(instance)->SetParam(param_index, param);
    } catch (...) {
    }
}

FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index)
{
    if (instance == nullptr) {
        return;
    }
    try {
        AsInstance(instance)->GetParam(param_index, param);
    } catch (...) {
    }
}

FREI0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                               const uint32_t* inframe2, const uint32_t*, uint32_t* outframe)
{
    if (instance == nullptr) {
        return;
    }
    try {
        AsInstance(instance)->Update(time, inframe1, inframe2, outframe);
    } catch (...) {
    }
}

FREI0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                              uint32_t* outframe)
{
    // The missing second input arrives in Instance::Update as a null layer, which is how a
    // filter's call differs from a mixer's.
    f0r_update2(instance, time, inframe, nullptr, nullptr, outframe);
}
