// The cost of the OpenFX path: a 1080p frame of each effect's heaviest view
// rendered through its Linux bundle in our test host (8-bit and 32-bit float
// RGBA images), against the same frame in fxhost and against the effect alone.
//
// "fxhost" is fxhost render's own work for one frame of a raw ARGB stream held
// in memory (an in-memory file): the frame read into the stand-in host's world
// by fxhost's stream reader, the output world cleared, the render, and the
// result written out by fxhost's stream writer. The plate is a still image,
// which fxhost reads once for the whole run; through OpenFX it comes with every
// frame under the same unique identifier, as a host hands a still image
// ("ofx-byte-unlabelled": without one, so the plug-in converts it every frame).
// "effect" is the render alone on
// worlds already in the effect's layout (a cleared output, then the effect).
// The "1-thread" cases hold oneTBB, which all paths use, to one thread: on a
// busy machine they compare the work itself rather than the free cores.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/frames.h"
#include "corrector/corrector.h"
#include "host/effect_host.h"
#include "images/image_io.h"
#include "keyer/keyer.h"
#include "noise/noise.h"
#include "tests/ofx/cases.h"

extern "C" PF_Err CorvaneMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err MottlexMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err EvenwallMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace fx::bench {
namespace {

using namespace fx::ofxtest;
using namespace ::ofx;

struct Case {
    const char* effect;
    PF_EntryFunc entry;
    const char* view_name;
    int view;
    bool layer;
};

const Case kCases[] = {
    {"Corvane", CorvaneMain, "Composite", KEYER_VIEW_COMPOSITE, false},
    {"Mottlex", MottlexMain, "FilteredForeground", NOISE_VIEW_FILTERED_FOREGROUND, false},
    {"Evenwall", EvenwallMain, "CorrectedForeground", CORRECTOR_VIEW_CORRECTED, true},
};

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const Shot& TheShot()
{
    static const Shot shot = MakeShot(kWidth, kHeight);
    return shot;
}

Picture PictureOfWorld(const World& world)
{
    Picture p{world.width(), world.height(), std::vector<std::uint8_t>(static_cast<std::size_t>(world.width()) * world.height() * 4)};
    for (int y = 0; y < world.height(); ++y) {
        for (int x = 0; x < world.width(); ++x) {
            const PF_Pixel px = world.at(x, y);
            std::uint8_t* out = &p.rgba[(static_cast<std::size_t>(y) * world.width() + x) * 4];
            out[0] = px.red;
            out[1] = px.green;
            out[2] = px.blue;
            out[3] = px.alpha;
        }
    }
    return p;
}

std::vector<Setting> SettingsOf(const Case& c)
{
    return {{"Backing Color", {kScreen.red, kScreen.green, kScreen.blue}}, {"View", {c.view}}};
}

// A stand-in host with the case's settings (and plate), ready to render.
std::unique_ptr<EffectHost> HostFor(const Case& c)
{
    auto host = std::make_unique<EffectHost>(Plugin::Linked(c.entry, c.effect));
    if (host->GlobalSetup() != PF_Err_NONE || host->ParamsSetup() != PF_Err_NONE) {
        return nullptr;
    }
    for (const Setting& s : SettingsOf(c)) {
        const int index = host->FindParam(s.label).value();
        if (s.value.size() == 3) {
            host->param(index).u.cd.value = PF_Pixel{0, static_cast<A_u_char>(s.value[0]),
                                                     static_cast<A_u_char>(s.value[1]), static_cast<A_u_char>(s.value[2])};
        } else {
            host->param(index).u.pd.value = s.value[0];
        }
    }
    if (c.layer) {
        host->SetLayer(CORRECTOR_CORRECTION_LAYER, &TheShot().plate);
    }
    return host;
}

std::unique_ptr<tbb::global_control> Limit(bool one_thread)
{
    if (!one_thread) {
        return nullptr;
    }
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
}

// The effect alone: worlds already in its layout, no frame in or out.
void EffectOnly(benchmark::State& state, const Case& c, bool one_thread)
{
    const auto limit = Limit(one_thread);
    const Shot& shot = TheShot();
    const auto host = HostFor(c);
    if (!host) {
        state.SkipWithError("set-up failed");
        return;
    }
    World output(kWidth, kHeight, 0);
    for (auto _ : state) {
        output.clear();
        output.reset_extent();
        if (host->Render(shot.frame, output) != PF_Err_NONE) {
            state.SkipWithError("render failed");
            return;
        }
        host->log().Clear();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// An in-memory file, closed at the end.
struct MemoryFile {
    MemoryFile() : fd(::memfd_create("fx_ofx_bench", 0)) {}
    ~MemoryFile()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd;
};

// fxhost render's work for one frame of a raw ARGB stream held in memory:
// read into the input world, output cleared, render, output written.
void Fxhost(benchmark::State& state, const Case& c, bool one_thread)
{
    const auto limit = Limit(one_thread);
    const auto host = HostFor(c);
    if (!host) {
        state.SkipWithError("set-up failed");
        return;
    }
    MemoryFile in;
    MemoryFile out;
    if (in.fd < 0 || out.fd < 0) {
        state.SkipWithError("memfd_create failed");
        return;
    }
    try {
        RawFrameWriter(in.fd).Write(TheShot().frame);
        RawFrameReader reader(in.fd, kWidth, kHeight);
        RawFrameWriter writer(out.fd);
        World input(kWidth, kHeight, 0);
        World output(kWidth, kHeight, 0);
        for (auto _ : state) {
            if (::lseek(in.fd, 0, SEEK_SET) != 0 || !reader.Read(input)) {
                state.SkipWithError("reading the frame failed");
                return;
            }
            output.clear();
            output.reset_extent();
            if (host->Render(input, output) != PF_Err_NONE) {
                state.SkipWithError("render failed");
                return;
            }
            host->log().Clear();
            if (::lseek(out.fd, 0, SEEK_SET) != 0) {
                state.SkipWithError("seeking the output failed");
                return;
            }
            writer.Write(output);
            benchmark::ClobberMemory();
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void ThroughOfx(benchmark::State& state, const Case& c, const char* depth, bool one_thread,
                bool labelled = true)
{
    const auto limit = Limit(one_thread);
    const Shot& shot = TheShot();
    Bundle bundle(BundleBinary(FX_OFX_DIR, c.effect, FX_OFX_ARCH));
    if (!bundle.error().empty()) {
        state.SkipWithError(bundle.error().c_str());
        return;
    }
    Image source = ImageOf(PictureOfWorld(shot.frame), depth);
    Image plate = ImageOf(PictureOfWorld(shot.plate), depth);
    if (labelled) {
        plate.identifier = "bench-plate";
    }
    Image output = MakeImage(OfxRectI{0, 0, kWidth, kHeight}, depth);
    auto instance = bundle.Make(kContextGeneral, SettingsOf(c), kWidth, kHeight, &source, &output,
                                c.layer ? &plate : nullptr);
    if (instance == nullptr) {
        state.SkipWithError("create instance failed");
        return;
    }
    for (auto _ : state) {
        if (instance->Render(OfxRectI{0, 0, kWidth, kHeight}) != kStatOK) {
            state.SkipWithError("render failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

const bool kRegistered = [] {
    for (const bool one : {false, true}) {
        for (const Case& c : kCases) {
            const std::string name =
                std::string(c.effect) + "/" + c.view_name + "/1080p/" + (one ? "1-thread/" : "all-cores/");
            benchmark::RegisterBenchmark((name + "fxhost").c_str(),
                                         [&c, one](benchmark::State& s) { Fxhost(s, c, one); })
                ->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark((name + "ofx-byte").c_str(),
                                         [&c, one](benchmark::State& s) { ThroughOfx(s, c, kBitDepthByte, one); })
                ->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark((name + "ofx-float").c_str(),
                                         [&c, one](benchmark::State& s) { ThroughOfx(s, c, kBitDepthFloat, one); })
                ->Unit(benchmark::kMillisecond)->UseRealTime();
            if (c.layer) {
                benchmark::RegisterBenchmark(
                    (name + "ofx-byte-unlabelled").c_str(),
                    [&c, one](benchmark::State& s) { ThroughOfx(s, c, kBitDepthByte, one, false); })
                    ->Unit(benchmark::kMillisecond)->UseRealTime();
            }
            benchmark::RegisterBenchmark((name + "effect").c_str(),
                                         [&c, one](benchmark::State& s) { EffectOnly(s, c, one); })
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
    return true;
}();

}  // namespace
}  // namespace fx::bench

BENCHMARK_MAIN();
