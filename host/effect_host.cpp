/*
 * Drives an effect plug-in from the host's side: it fills the records an effect expects, sends
 * commands to the plug-in's entry point and answers the callbacks the effect makes meanwhile.
 * Commands pass through Send, which hands over the input record and a table of pointers into the
 * parameter list. The static callbacks find their way back to the object through effect_ref, log
 * what they were asked and can be told to fail at a chosen call. ParamsSetup has to run before
 * parameters are looked up, set or rendered with, since it builds the list they index. Copying and
 * per-pixel iteration are split by rows over the thread pool.
 */
#include "host/effect_host.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/thread_pool.h"

namespace fx {

namespace {

// The sprintf and beep hooks receive no host reference, so they find the host to count for here.
// It is null on a thread that is not inside Send; calls made there still work but go uncounted.
thread_local EffectHost* t_current_host = nullptr;

// Restores the previous host instead of null, so that a Send nested in another host's Send leaves
// the outer one current again.
class CurrentHost {
public:
    explicit CurrentHost(EffectHost* host) : previous_(t_current_host) { t_current_host = host; }
    ~CurrentHost() { t_current_host = previous_; }

private:
    EffectHost* previous_;
};

EffectHost* FromRef(PF_ProgPtr ref)
{
    return static_cast<EffectHost*>(ref);
}

// The callback is given no buffer size, so text is cut at PF_MAX_EFFECT_MSG_LEN characters plus
// the terminator. The result is the length the uncut text would have had.
int HostSprintf(char* buffer, const char* format, ...)
{
    if (t_current_host != nullptr) {
        ++t_current_host->log().sprintf;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
    va_end(args);
    return n;
}

char* HostStrcpy(char* dst, const char* src)
{
    return std::strcpy(dst, src);
}

// Right and bottom are exclusive: in a world 10 wide, right = 10 passes and 11 does not. Left and
// right are not compared with each other, so Iterate rules out empty areas first.
bool InsideWorld(const PF_Rect& r, const PF_EffectWorld& w)
{
    return r.left >= 0 && r.top >= 0 && r.right <= w.width && r.bottom <= w.height;
}

// Steps in bytes because a row may be longer than its pixels: with rowbytes 48, pixel (2, 3) lies
// at 3 * 48 + 2 * 4 = 152. Widening before the multiplication keeps large frames from overflowing
// A_long. The coordinates are not checked here.
PF_Pixel* PixelAt(PF_EffectWorld* world, A_long x, A_long y)
{
    if (world == nullptr || world->data == nullptr) {
        return nullptr;
    }
    auto* base = reinterpret_cast<std::uint8_t*>(world->data);
    return reinterpret_cast<PF_Pixel*>(base + static_cast<std::ptrdiff_t>(y) * world->rowbytes +
                                       static_cast<std::ptrdiff_t>(x) * 4);
}

}  // namespace

#ifndef _WIN32
// The alert hook that the effects find in the host process. On Windows they
// call the system's MessageBeep (the Windows test programs count those calls by
// redirecting the plug-in's import).
extern "C" int MessageBeep(unsigned int)
{
    if (t_current_host != nullptr) {
        ++t_current_host->log().alerts;
    }
    return 1;
}
#endif

// What this host reports as its application, a four-character code.
constexpr A_long kApplicationId = 'F' << 24 | 'X' << 16 | 'H' << 8 | 'S';

EffectHost::EffectHost(Plugin plugin, HostOptions options)
    : plugin_(std::move(plugin)), options_(options), pool_(std::make_unique<ThreadPool>(options.threads))
{
    // Every callback this host does not offer stays null, as every field it has
    // no value for stays 0: the records start value-initialised.
    utils_.copy = &EffectHost::Copy;
    utils_.iterate = &EffectHost::Iterate;
    utils_.ansi.sprintf = &HostSprintf;
    utils_.ansi.strcpy = &HostStrcpy;
    in_data_.inter.add_param = &EffectHost::AddParam;
    in_data_.inter.checkout_param = &EffectHost::CheckoutParam;
    in_data_.inter.checkin_param = &EffectHost::CheckinParam;
    // The input record now holds the addresses of this object and of its utils_, so the host has
    // to stay where it was constructed.
    in_data_.utils = &utils_;
    in_data_.effect_ref = this;
    in_data_.version.major = FRAME_HOST_SPEC_MAJOR;
    in_data_.version.minor = FRAME_HOST_SPEC_MINOR;
    in_data_.appl_id = kApplicationId;
    in_data_.num_params = 1;
    in_data_.time_step = 1;
    in_data_.local_time_step = 1;
    in_data_.total_time = 1;
    in_data_.time_scale = 25;
    in_data_.downsample_x = {1, 1};
    in_data_.downsample_y = {1, 1};
    in_data_.pixel_aspect_ratio = {1, 1};
    // Slot 0 is the effect's input layer, which Render fills; the parameters an effect adds start
    // at 1.
    params_.resize(1);
    params_[0].param_type = PF_Param_LAYER;
}

EffectHost::~EffectHost() = default;

PF_Err EffectHost::Send(PF_Cmd cmd, PF_LayerDef* output, void* extra)
{
    CurrentHost current(this);
    // Built anew for each command because AddParam can make params_ grow and move its records,
    // which invalidates pointers taken earlier.
    std::vector<PF_ParamDef*> pointers;
    pointers.reserve(params_.size());
    for (auto& p : params_) {
        pointers.push_back(&p);
    }
    return plugin_.entry()(cmd, &in_data_, &out_data_, pointers.data(), output, extra);
}

PF_Err EffectHost::About(std::string& text)
{
    // Without this, an effect that writes no message would appear to return the previous one.
    out_data_.return_msg[0] = 0;
    const PF_Err err = Send(PF_Cmd_ABOUT);
    text = out_data_.return_msg;
    return err;
}

PF_Err EffectHost::GlobalSetup()
{
    return Send(PF_Cmd_GLOBAL_SETUP);
}

PF_Err EffectHost::ParamsSetup()
{
    // Dropping everything but the input layer lets the setup be repeated without doubling the
    // parameters. Layers set earlier go too, as their indices belonged to the old list.
    params_.resize(1);
    layers_.clear();
    const PF_Err err = Send(PF_Cmd_PARAMS_SETUP);
    in_data_.num_params = param_count();
    return err;
}

std::optional<int> EffectHost::FindParam(const std::string& name) const
{
    const auto lower = [](std::string text) {
        for (char& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    };
    // An exact match wins wherever it stands; the first match in another case is only a fallback.
    // With "size" at 1 and "Size" at 2, "Size" gives 2 and "SIZE" gives 1.
    std::optional<int> other_case;
    for (int i = 1; i < param_count(); ++i) {
        const PF_ParamDef& p = params_[static_cast<std::size_t>(i)];
        if (p.param_type == PF_Param_GROUP_END || p.param_type == PF_Param_GROUP_START) {
            continue;
        }
        if (name == p.name) {
            return i;
        }
        if (!other_case && lower(name) == lower(p.name)) {
            other_case = i;
        }
    }
    return other_case;
}

PF_Err EffectHost::SupervisedChange(int index)
{
    if ((param(index).flags & PF_ParamFlag_SUPERVISE) == 0) {
        return PF_Err_NONE;
    }
    // A flag left from before would make an untouched record pass for a changed one.
    for (auto& p : params_) {
        p.uu.change_flags = 0;
    }
    // The host sends the command with copies and takes back only the values the
    // effect flagged as changed.
    std::vector<PF_ParamDef> before = params_;
    const PF_Err err = Send(PF_Cmd_USER_CHANGED_PARAM);
    // A flagged record is kept whole, even if the command returned an error; an unflagged one is
    // put back. The value the setter stored survives either way unless the effect flags a new one,
    // because the copy was taken after it.
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if ((params_[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) == 0) {
            params_[i] = before[i];
        }
        params_[i].uu.change_flags = 0;
    }
    return err;
}

PF_Err EffectHost::SetSlider(int index, A_long value)
{
    param(index).u.sd.value = value;
    return SupervisedChange(index);
}

PF_Err EffectHost::SetPopup(int index, A_long value)
{
    param(index).u.pd.value = value;
    return SupervisedChange(index);
}

PF_Err EffectHost::SetColor(int index, PF_Pixel value)
{
    param(index).u.cd.value = value;
    return SupervisedChange(index);
}

// Keeps the pointer, not the pixels, so the world must outlive every command that may check the
// layer out. Null disconnects the layer; an index outside the list makes at() throw.
void EffectHost::SetLayer(int index, const World* world)
{
    if (layers_.size() < params_.size()) {
        layers_.resize(params_.size(), nullptr);
    }
    layers_.at(static_cast<std::size_t>(index)) = world;
}

PF_Err EffectHost::Render(const World& input, World& output, A_long time)
{
    params_[0].param_type = PF_Param_LAYER;
    params_[0].u.ld = input.def();
    in_data_.width = input.width();
    in_data_.height = input.height();
    in_data_.extent_hint = output.def().extent_hint;
    in_data_.current_time = time;
    // The layer lasts at least up to the end of the frame rendered.
    const std::int64_t end = std::int64_t{time} + in_data_.time_step;
    // The total only grows: time 10 with step 1 raises it to 11, and rendering frame 3 afterwards
    // leaves it there. The 64-bit sum and the clamp keep a time near INT32_MAX from wrapping.
    if (end > in_data_.total_time) {
        in_data_.total_time = static_cast<A_long>(std::min<std::int64_t>(end, INT32_MAX));
    }
    return Send(PF_Cmd_RENDER, &output.def());
}

// Calls count from 1 and 0 means no failure. With call = 3, the first two calls pass, the third
// fails and the fourth passes again.
bool EffectHost::Fails(Failure& failure, int& counter)
{
    ++counter;
    return failure.call != 0 && counter == failure.call;
}

PF_Err EffectHost::AddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def)
{
    EffectHost* host = FromRef(ref);
    if (def == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The host keeps a copy of exactly its own record's size.
    PF_ParamDef copy;
    std::memcpy(&copy, def, sizeof(PF_ParamDef));
    // Logged before the failure test and the index check, so refused calls show up as well.
    host->log_.add_param.push_back(copy);
    host->log_.add_param_index.push_back(index);
    if (Fails(host->failures_.add_param, host->add_param_calls_)) {
        return host->failures_.add_param.error;
    }
    // Only appending, index -1, is supported.
    if (index != -1) {
        return PF_Err_INVALID_INDEX;
    }
    host->params_.push_back(copy);
    return PF_Err_NONE;
}

PF_Err EffectHost::CheckoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long what_time,
                                 A_long time_step, A_u_long time_scale, PF_ParamDef* param)
{
    EffectHost* host = FromRef(ref);
    host->log_.checkout.push_back({index, what_time, time_step, time_scale});
    if (Fails(host->failures_.checkout, host->checkout_calls_)) {
        return host->failures_.checkout.error;
    }
    // Index 0 is refused too: the input layer comes with the command, not by checkout. The
    // requested time is only logged, so a layer is the same at every time.
    if (param == nullptr || index <= 0 || index >= host->param_count() ||
        host->param(index).param_type != PF_Param_LAYER) {
        return PF_Err_INVALID_INDEX;
    }
    *param = host->param(index);
    // A layer with no world set is still a successful checkout, and the effect sees an empty
    // record with null data.
    param->u.ld = PF_LayerDef{};
    const std::size_t i = static_cast<std::size_t>(index);
    if (i < host->layers_.size() && host->layers_[i] != nullptr) {
        param->u.ld = host->layers_[i]->def();
    }
    return PF_Err_NONE;
}

PF_Err EffectHost::CheckinParam(PF_ProgPtr ref, PF_ParamDef*)
{
    ++FromRef(ref)->log_.checkin;
    return PF_Err_NONE;
}

PF_Err EffectHost::Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                        PF_Rect* dst_r)
{
    EffectHost* host = FromRef(ref);
    host->log_.copy.push_back({src, dst, src_r != nullptr, dst_r != nullptr});
    if (Fails(host->failures_.copy, host->copy_calls_)) {
        return host->failures_.copy.error;
    }
    if (src == nullptr || dst == nullptr || src_r != nullptr || dst_r != nullptr ||
        src->width != dst->width || src->height != dst->height) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Missing pixels are acceptable only where there are none to copy.
    if (src->data == nullptr || dst->data == nullptr) {
        return src->width == 0 || src->height == 0 ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
    }
    // Rows on the pool, as iterate runs them: one thread cannot fill the
    // memory bandwidth a large frame's copy can use.
    const std::size_t row_bytes = static_cast<std::size_t>(src->width) * 4;
    host->pool_->ForRange(src->height, [&](long first, long last) {
        for (long y = first; y < last; ++y) {
            const A_long row = static_cast<A_long>(y);
            std::memcpy(PixelAt(dst, 0, row), PixelAt(src, 0, row), row_bytes);
        }
    });
    return PF_Err_NONE;
}

PF_Err EffectHost::Iterate(PF_InData* in_data, A_long progress_base, A_long progress_final,
                           PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                           PF_IteratePixelFunc fn, PF_EffectWorld* dst)
{
    EffectHost* host = FromRef(in_data->effect_ref);
    const IterateCall call{progress_base, progress_final, src,
                           area ? *area : PF_Rect{}, refcon, fn, dst};
    host->log_.iterate.push_back(call);
    // The hook runs before the failure test and the argument checks, so it sees calls that are
    // then refused.
    if (host->log_.on_iterate) {
        host->log_.on_iterate(call);
    }
    if (Fails(host->failures_.iterate, host->iterate_calls_)) {
        return host->failures_.iterate.error;
    }
    if (fn == nullptr || dst == nullptr || dst->data == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const PF_Rect r = area ? *area : dst->extent_hint;
    // Tested before the bounds, so an empty area succeeds wherever it lies.
    if (r.right <= r.left || r.bottom <= r.top) {
        return PF_Err_NONE;
    }
    if (!InsideWorld(r, *dst) || (src != nullptr && src->data != nullptr && !InsideWorld(r, *src))) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }

    const long rows = r.bottom - r.top;
    std::atomic<PF_Err> first_error{PF_Err_NONE};
    std::atomic<long> done{0};
    std::mutex progress_mutex;
    const A_long span = progress_final - progress_base;
    // The lambda works on locals by reference, so ForRange must not return before the last row is
    // finished.
    host->pool_->ForRange(rows, [&](long first, long last) {
        for (long i = first; i < last; ++i) {
            // After an error no further row is started, but rows under way on other threads run on
            // and finished rows stay written. A relaxed read is enough, since seeing the error
            // late costs only extra rows.
            if (first_error.load(std::memory_order_relaxed) != PF_Err_NONE) {
                return;
            }
            const A_long y = r.top + static_cast<A_long>(i);
            // The pixels of a row lie 4 bytes apart; without a source world
            // the function gets null for every pixel.
            PF_Pixel* in_px = PixelAt(src, r.left, y);
            PF_Pixel* out_px = PixelAt(dst, r.left, y);
            // A step of 0 keeps a null source null along the whole row.
            const std::ptrdiff_t in_step = in_px != nullptr ? 1 : 0;
            for (A_long x = r.left; x < r.right; ++x, in_px += in_step, ++out_px) {
                const PF_Err err = fn(refcon, x, y, in_px, out_px);
                if (err != PF_Err_NONE) {
                    PF_Err expected = PF_Err_NONE;
                    // Replaces only PF_Err_NONE, so when several threads fail the first error
                    // stored is the one returned.
                    first_error.compare_exchange_strong(expected, err);
                    return;
                }
            }
            // Rows are counted only for a progress callback: the shared counter
            // would otherwise be written by every thread for every row.
            if (host->progress_) {
                const long now = done.fetch_add(1, std::memory_order_relaxed) + 1;
                // Keeps the callback from running on two threads at once. The count is taken
                // before the lock, so values can arrive out of order.
                std::lock_guard<std::mutex> lock(progress_mutex);
                // From 10 to 20 over 4 rows, the counts 1 to 4 give 12, 15, 17 and 20; the last
                // row lands exactly on progress_final.
                const A_long at = progress_base + static_cast<A_long>(span * now / rows);
                if (!host->progress_(at, progress_final)) {
                    PF_Err expected = PF_Err_NONE;
                    first_error.compare_exchange_strong(expected, PF_Interrupt_CANCEL);
                    return;
                }
            }
        }
    });
    return first_error.load();
}

}  // namespace fx
