// The stand-in host: what any program that loads our plug-ins needs, and
// nothing about a command line. EffectHost plays the compositing host for one
// effect instance: it builds the records the effect receives, answers its
// callbacks (parameters, layer checkout, copy, iterate on a thread pool),
// keeps the declared parameters and their current values, and runs renders.
// Beside it in this folder: worlds (world.h), loading a plug-in file or a
// linked-in entry point (plugin.h), reading the property list out of a Windows
// plug-in on any system (pe_resource.h) and the pool (thread_pool.h). It builds
// on frame/host.h alone, on every target, the Windows test programs included.
#ifndef HOST_EFFECT_HOST_H
#define HOST_EFFECT_HOST_H

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/host.h"
#include "host/plugin.h"
#include "host/world.h"

namespace fx {

class ThreadPool;

// Make the n-th call (counting from 1 over the host's lifetime) of a callback fail.
struct Failure {
    int call = 0;  // 0: never
    PF_Err error = PF_Err_INTERNAL_STRUCT_DAMAGED;
};

struct FailurePlan {
    Failure add_param;
    Failure checkout;
    Failure copy;
    Failure iterate;
};

struct IterateCall {
    A_long progress_base;
    A_long progress_final;
    PF_EffectWorld* src;
    PF_Rect area;
    void* refcon;
    PF_IteratePixelFunc fn;
    PF_EffectWorld* dst;
};

struct CopyCall {
    PF_EffectWorld* src;
    PF_EffectWorld* dst;
    bool src_rect;
    bool dst_rect;
};

struct CheckoutCall {
    PF_ParamIndex index;
    A_long what_time;
    A_long time_step;
    A_u_long time_scale;
};

// What one host has seen; tests read it, fxhost reports the alerts.
struct CallLog {
    std::vector<PF_ParamDef> add_param;  // records exactly as received
    std::vector<PF_ParamIndex> add_param_index;
    std::vector<IterateCall> iterate;
    std::vector<CopyCall> copy;
    std::vector<CheckoutCall> checkout;
    int checkin = 0;
    int sprintf = 0;
    int alerts = 0;
    // Called for every iterate; may inspect the refcon while it is alive.
    std::function<void(const IterateCall&)> on_iterate;

    // Forgets every call and count, keeping the iterate hook: hosts that render
    // long runs of frames keep one frame's log.
    void Clear()
    {
        auto hook = std::move(on_iterate);
        *this = CallLog{};
        on_iterate = std::move(hook);
    }
};

struct HostOptions {
    int threads = 0;  // rows of iterate run on this many threads; 0: all cores
};

class EffectHost {
public:
    explicit EffectHost(Plugin plugin, HostOptions options = {});
    ~EffectHost();
    EffectHost(const EffectHost&) = delete;
    EffectHost& operator=(const EffectHost&) = delete;

    // Sends one command with the host's records, as the real host would.
    PF_Err Send(PF_Cmd cmd, PF_LayerDef* output = nullptr, void* extra = nullptr);

    // About text with carriage returns as sent; GlobalSetup; ParamsSetup, which
    // also sets every current value to its declared default.
    PF_Err About(std::string& text);
    PF_Err GlobalSetup();
    PF_Err ParamsSetup();

    PF_OutData& out_data() { return out_data_; }
    PF_InData& in_data() { return in_data_; }
    CallLog& log() { return log_; }
    FailurePlan& failures() { return failures_; }

    // Index 0 is the input layer; 1.. are the declared parameters as received.
    int param_count() const { return static_cast<int>(params_.size()); }
    PF_ParamDef& param(int index) { return params_.at(static_cast<std::size_t>(index)); }
    const PF_ParamDef& param(int index) const { return params_.at(static_cast<std::size_t>(index)); }
    // A declared parameter by its display name: an exact match, else one that
    // differs only in case. Groups have no name to find.
    std::optional<int> FindParam(const std::string& name) const;

    // Setting a supervised parameter sends PF_Cmd_USER_CHANGED_PARAM and takes
    // every value the effect flagged as changed.
    PF_Err SetSlider(int index, A_long value);
    PF_Err SetPopup(int index, A_long value);
    PF_Err SetColor(int index, PF_Pixel value);
    // The world a layer parameter is checked out with; nullptr: no layer.
    void SetLayer(int index, const World* world);

    // Renders one frame of `input` into `output` (its extent_hint is used as set).
    PF_Err Render(const World& input, World& output, A_long time = 0);

    // Progress of iterate calls: done rows and total; returning false cancels.
    void set_progress(std::function<bool(A_long done, A_long total)> progress)
    {
        progress_ = std::move(progress);
    }

    // Callbacks seen from the effect side.
    static PF_Err AddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def);
    static PF_Err CheckoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long what_time,
                                A_long time_step, A_u_long time_scale, PF_ParamDef* param);
    static PF_Err CheckinParam(PF_ProgPtr ref, PF_ParamDef* param);
    static PF_Err Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                       PF_Rect* dst_r);
    static PF_Err Iterate(PF_InData* in_data, A_long progress_base, A_long progress_final,
                          PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                          PF_IteratePixelFunc fn, PF_EffectWorld* dst);

private:
    PF_Err SupervisedChange(int index);
    static bool Fails(Failure& failure, int& counter);

    Plugin plugin_;
    HostOptions options_;
    std::unique_ptr<ThreadPool> pool_;
    PF_UtilCallbacks utils_{};
    PF_InData in_data_{};
    PF_OutData out_data_{};
    std::vector<PF_ParamDef> params_;
    std::vector<const World*> layers_;
    CallLog log_;
    FailurePlan failures_;
    int add_param_calls_ = 0;
    int checkout_calls_ = 0;
    int copy_calls_ = 0;
    int iterate_calls_ = 0;
    std::function<bool(A_long, A_long)> progress_;
};

}  // namespace fx

#endif
