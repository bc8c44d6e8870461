// Megapixels per second of every view of the three effects on a grainy screen
// shot: the row functions driven directly on one thread ("rows"), and whole
// renders through the stand-in host's iterate on one thread and on all cores.
// A multi-threaded copy of the same frame is the yardstick for the last.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/frames.h"
#include "corrector/corrector.h"
#include "host/effect_host.h"
#include "host/thread_pool.h"
#include "keyer/keyer.h"
#include "noise/noise.h"

// All three effects are linked into the benchmark, and their entry points reach the host through
// Plugin::Linked.
extern "C" PF_Err CorvaneMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err MottlexMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err EvenwallMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace fx::bench {
namespace {

// One benchmarked view of one effect. The three index fields are parameter indexes handed to the
// host's setters, while `view` is the popup value set at view_index. The text of `effect` also
// decides which record type RecordSize assumes.
struct View {
    const char* effect;
    PF_EntryFunc entry;
    int view_index;
    int color_index;
    int layer_index;  // 0: none
    const char* name;
    A_long view;
};

// ThreePassFloorBenchmark picks its entry by position, kViews[7], so an entry added or moved ahead
// of it changes what that benchmark sets up.
const View kViews[] = {
    {"Corvane", CorvaneMain, KEYER_VIEW, KEYER_BACKING_COLOR, 0, "Foreground", KEYER_VIEW_FOREGROUND},
    {"Corvane", CorvaneMain, KEYER_VIEW, KEYER_BACKING_COLOR, 0, "Matte", KEYER_VIEW_MATTE},
    {"Corvane", CorvaneMain, KEYER_VIEW, KEYER_BACKING_COLOR, 0, "Background", KEYER_VIEW_BACKGROUND},
    {"Corvane", CorvaneMain, KEYER_VIEW, KEYER_BACKING_COLOR, 0, "Composite", KEYER_VIEW_COMPOSITE},
    {"Mottlex", MottlexMain, NOISE_VIEW, NOISE_BACKING_COLOR, 0, "Foreground", NOISE_VIEW_FOREGROUND},
    {"Mottlex", MottlexMain, NOISE_VIEW, NOISE_BACKING_COLOR, 0, "Matte", NOISE_VIEW_MATTE},
    {"Mottlex", MottlexMain, NOISE_VIEW, NOISE_BACKING_COLOR, 0, "FilterArea", NOISE_VIEW_FILTER_AREA},
    {"Mottlex", MottlexMain, NOISE_VIEW, NOISE_BACKING_COLOR, 0, "FilteredForeground",
     NOISE_VIEW_FILTERED_FOREGROUND},
    {"Evenwall", EvenwallMain, CORRECTOR_VIEW, CORRECTOR_BACKING_COLOR, CORRECTOR_CORRECTION_LAYER,
     "Foreground", CORRECTOR_VIEW_FOREGROUND},
    {"Evenwall", EvenwallMain, CORRECTOR_VIEW, CORRECTOR_BACKING_COLOR, CORRECTOR_CORRECTION_LAYER, "Matte",
     CORRECTOR_VIEW_MATTE},
    {"Evenwall", EvenwallMain, CORRECTOR_VIEW, CORRECTOR_BACKING_COLOR, CORRECTOR_CORRECTION_LAYER,
     "CorrectedForeground", CORRECTOR_VIEW_CORRECTED},
};

struct Size {
    const char* name;
    int width;
    int height;
};

const Size kSizes[] = {{"1080p", 1920, 1080}, {"2160p", 3840, 2160}};

const Shot& ShotOf(const Size& size)
{
    // Shots are made on first use and kept until the program ends, so their making stays out of
    // the timed loops and the plate addresses given to hosts stay valid. Slot 0 is for width 1920
    // and slot 1 for any other width, which fits the two entries of kSizes; a third size would
    // need its own slot.
    static std::unique_ptr<Shot> shots[2];
    const int i = size.width == 1920 ? 0 : 1;
    if (!shots[i]) {
        shots[i] = std::make_unique<Shot>(MakeShot(size.width, size.height));
    }
    return *shots[i];
}

// Runs global set-up, then parameter set-up, and only then sets values. Returns null when either
// set-up call fails. The screen colour is the one MakeShot paints with, and the plate is passed by
// address, so the shot must outlive the host.
std::unique_ptr<EffectHost> HostFor(const View& view, const Shot& shot, int threads)
{
    auto host = std::make_unique<EffectHost>(Plugin::Linked(view.entry, view.effect), HostOptions{threads});
    if (host->GlobalSetup() != PF_Err_NONE || host->ParamsSetup() != PF_Err_NONE) {
        return nullptr;
    }
    host->SetColor(view.color_index, kScreen);
    host->SetPopup(view.view_index, view.view);
    if (view.layer_index != 0) {
        host->SetLayer(view.layer_index, &shot.plate);
    }
    return host;
}

void SetRate(benchmark::State& state, const Size& size)
{
    // The value is the work of one iteration; the library multiplies it by the iteration count and
    // divides by the time. A 1080p frame counts as 2.0736, so 10 ms per iteration reads as about
    // 207 Mpx/s.
    state.counters["Mpx/s"] = benchmark::Counter(1e-6 * size.width * size.height,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// One iterate call as the render made it, with its own copy of the record.
struct Pass {
    IterateCall call;
    // Empty when the call had a null refcon.
    std::vector<unsigned char> record;
};

PF_Pixel* PixelAt(PF_EffectWorld* world, A_long x, A_long y)
{
    // Rows are stepped by rowbytes, which may exceed the pixel width, and a pixel takes 4 bytes.
    // With rowbytes 7680, x = 10 and y = 2 give byte offset 15400.
    return reinterpret_cast<PF_Pixel*>(reinterpret_cast<char*>(world->data) +
                                       static_cast<std::ptrdiff_t>(y) * world->rowbytes + 4 * x);
}

// The records outlive the render only as copies; the backing corrector's points
// at the checked-out layer, which the copy points at the plate itself.
std::size_t RecordSize(const View& view)
{
    const std::string effect = view.effect;
    // This many bytes are read from the refcon, so each size must match the record that effect
    // passes to iterate. Any name other than the first two gets the corrector's size.
    return effect == "Corvane" ? sizeof(KeyerFrameRecord)
                               : effect == "Mottlex" ? sizeof(NoiseFilterRecord) : sizeof(CorrectorFrameRecord);
}

// Renders once, untimed, to capture the iterate calls the effect makes, then times calling their
// functions directly, without the host's iterate or its thread pool.
void RowsBenchmark(benchmark::State& state, View view, Size size)
{
    const Shot& shot = ShotOf(size);
    auto host = HostFor(view, shot, 1);
    World output(size.width, size.height);
    std::vector<Pass> passes;
    host->log().on_iterate = [&](const IterateCall& call) {
        Pass pass{call, {}};
        if (call.refcon != nullptr) {
            const auto* bytes = static_cast<const unsigned char*>(call.refcon);
            // The record is copied inside the hook, while the render still keeps it alive.
            pass.record.assign(bytes, bytes + RecordSize(view));
        }
        passes.push_back(std::move(pass));
    };
    // A copy, because rendering and the row functions take non-const pixels while the cached shot
    // is shared between benchmarks.
    World input = shot.frame;
    if (host->Render(input, output) != PF_Err_NONE || passes.empty()) {
        state.SkipWithError("the render made no iterate call");
        return;
    }
    for (Pass& pass : passes) {
        if (std::string(view.effect) == "Evenwall" && !pass.record.empty()) {
            auto* record = reinterpret_cast<CorrectorFrameRecord*>(pass.record.data());
            record->correction_world = const_cast<PF_LayerDef*>(&shot.plate.def());
        }
    }
    for (auto _ : state) {
        // The passes are replayed in the order the render made them, since a later pass can build
        // on what an earlier one left in the output.
        for (Pass& pass : passes) {
            const PF_Rect& r = pass.call.area;
            // The refcon saved in the call belongs to the finished render, so the copied record is
            // passed instead, or null if there was none.
            void* refcon = pass.record.empty() ? nullptr : pass.record.data();
            // The area excludes its right and bottom edges. An area one column wide therefore
            // gives a single call per row.
            for (A_long y = r.top; y < r.bottom; ++y) {
                for (A_long x = r.left; x < r.right; ++x) {
                    pass.call.fn(refcon, x, y, PixelAt(&input.def(), x, y), PixelAt(&output.def(), x, y));
                }
            }
        }
        // Makes the compiler treat the written pixels as observed, so that it can't drop the work
        // being timed.
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
}

// Host, input and output are set up before the loop, so only Render is timed. A thread count of 0
// stands for all cores.
void IterateBenchmark(benchmark::State& state, View view, Size size, int threads)
{
    const Shot& shot = ShotOf(size);
    auto host = HostFor(view, shot, threads);
    World input = shot.frame;
    World output(size.width, size.height);
    for (auto _ : state) {
        if (host->Render(input, output) != PF_Err_NONE) {
            state.SkipWithError("render failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
}

// The yardstick: the frame copied row by row on the same pool.
void CopyBenchmark(benchmark::State& state, Size size, int threads)
{
    const Shot& shot = ShotOf(size);
    World output(size.width, size.height);
    // Built before the loop so that starting threads isn't timed.
    ThreadPool pool(threads);
    const World& input = shot.frame;
    for (auto _ : state) {
        // Each call gets a half-open range of rows. The copy takes width * 4 bytes per row, 7680
        // at 1080p, and leaves out any row padding.
        pool.ForRange(size.height, [&](long first, long last) {
            for (long y = first; y < last; ++y) {
                std::memcpy(output.row(static_cast<int>(y)).data(), input.row(static_cast<int>(y)).data(),
                            static_cast<std::size_t>(size.width) * 4);
            }
        });
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
}

// What any three-pass view costs at least: three iterate passes of the
// cheapest row there is (the output's alpha bytes from the input's), each
// reading the input and the output and writing the output once.
void ThreePassFloorBenchmark(benchmark::State& state, Size size, int threads)
{
    const Shot& shot = ShotOf(size);
    const View& noise = kViews[7];  // Mottlex, Filtered Foreground: any effect serves
    // The effect is never rendered here; the host only supplies the in_data and the iterate
    // callback.
    auto host = HostFor(noise, shot, threads);
    World input = shot.frame;
    World output(size.width, size.height);
    NoiseFilterRecord record = {};
    record.frame.row_width = static_cast<A_short>(size.width);
    record.frame.row_count = static_cast<A_short>(size.height);
    // One column wide, so iterate calls the row function once per row and the record carries the
    // real width. At 1080p that is 1080 calls a pass and 3240 an iteration.
    PF_Rect area = HostRect(0, 0, 1, size.height);
    PF_InData* in_data = &host->in_data();
    for (auto _ : state) {
        for (int pass = 0; pass < 3; ++pass) {
            if (in_data->utils->iterate(in_data, 0, size.height, &input.def(), &area, &record,
                                        NoiseRestoreAlphaRow, &output.def()) != PF_Err_NONE) {
                state.SkipWithError("iterate failed");
                return;
            }
        }
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
}

// Registers `run` for one thread and for all cores, as `name`/threads:1 and
// `name`/threads:all, timed by the wall clock.
template <typename Run, typename... Args>
void RegisterOnOneAndAllCores(const std::string& name, Run run, Args... args)
{
    for (const int threads : {1, 0}) {
        const std::string full = name + (threads == 1 ? "/threads:1" : "/threads:all");
        benchmark::RegisterBenchmark(full.c_str(), run, args..., threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

// Names run effect, view, size, then kind, as in "Corvane/Matte/1080p/rows", which lets a filter
// pick out any group.
void RegisterAll()
{
    for (const Size& size : kSizes) {
        for (const View& view : kViews) {
            const std::string name = std::string(view.effect) + "/" + view.name + "/" + size.name;
            // Views whose value is 1 get only the iterate cases; RowsBenchmark needs a render that
            // makes at least one iterate call.
            if (view.view != 1) {
                benchmark::RegisterBenchmark((name + "/rows").c_str(), RowsBenchmark, view, size)
                    ->Unit(benchmark::kMillisecond);
            }
            RegisterOnOneAndAllCores(name + "/iterate", IterateBenchmark, view, size);
        }
        RegisterOnOneAndAllCores(std::string("Copy/") + size.name, CopyBenchmark, size);
        RegisterOnOneAndAllCores(std::string("ThreePassFloor/") + size.name, ThreePassFloorBenchmark, size);
    }
}

}  // namespace
}  // namespace fx::bench

int main(int argc, char** argv)
{
    fx::bench::RegisterAll();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever is left is a mistake and
    // ends the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
