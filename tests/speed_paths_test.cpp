// The vectorised row functions against the straightforward ones: records made
// by the effects' own renders from random settings, random rows of pixels
// (screen colours with grain, foreground colours, anything at all), every
// path this processor can run, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "corrector/corrector.h"
#include "frame/simd.h"
#include "host/effect_host.h"
#include "keyer/keyer.h"
#include "noise/noise.h"
#include "tests/speed_support.h"

extern "C" PF_Err CorvaneMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err MottlexMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err EvenwallMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace fx::test {
namespace {

const FrameKernelPath kFastPaths[] = {FRAME_PATH_VECTOR, FRAME_PATH_AVX2};

std::string PathName(FrameKernelPath path)
{
    return path == FRAME_PATH_AVX2 ? "avx2" : path == FRAME_PATH_VECTOR ? "vector" : "reference";
}

// Runs `render` with each path on a copy of `before` and compares with the
// reference path's bytes.
void ExpectPathsAgree(const std::vector<PF_Pixel>& before,
                      const std::function<void(FrameKernelPath, std::vector<PF_Pixel>&)>& render,
                      const std::string& what)
{
    std::vector<PF_Pixel> expected = before;
    render(FRAME_PATH_REFERENCE, expected);
    for (FrameKernelPath path : kFastPaths) {
        if (!FramePathAvailable(path)) {
            continue;
        }
        std::vector<PF_Pixel> got = before;
        render(path, got);
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (std::memcmp(&got[i], &expected[i], sizeof(PF_Pixel)) != 0) {
                ADD_FAILURE() << what << ", path " << PathName(path) << ", pixel " << i << ": got ("
                              << int(got[i].alpha) << ", " << int(got[i].red) << ", " << int(got[i].green)
                              << ", " << int(got[i].blue) << "), expected (" << int(expected[i].alpha) << ", "
                              << int(expected[i].red) << ", " << int(expected[i].green) << ", "
                              << int(expected[i].blue) << ")";
                return;
            }
        }
    }
}

TEST(SpeedPaths, KeyerMatteAndCompositeAgreeWithTheStraightforwardRows)
{
    RandomSettings random(11);
    for (int round = 0; round < 300; ++round) {
        const PF_Pixel backing = random.BackingColor();
        const auto record = CaptureRecord<KeyerFrameRecord>(
            CorvaneMain, backing, KEYER_VIEW, KEYER_VIEW_COMPOSITE, KEYER_BACKING_COLOR,
            random.Sliders(KeyerParamTable, KEYER_NUM_PARAMS - 1));
        ASSERT_TRUE(record.has_value());
        for (int row = 0; row < 4; ++row) {
            KeyerFrameRecord r = *record;
            const std::vector<PF_Pixel> in = random.Row(backing, random.Width());
            r.row_width = static_cast<A_short>(in.size());
            const std::vector<PF_Pixel> before = random.Row(backing, in.size());
            const std::string what = "round " + std::to_string(round) + " " + random.Describe();
            ExpectPathsAgree(before, [&](FrameKernelPath path, std::vector<PF_Pixel>& out) {
                KeyerCompositeRowOn(path, &r, 0, 0, const_cast<PF_Pixel*>(in.data()), out.data());
            }, "composite " + what);
            ExpectPathsAgree(before, [&](FrameKernelPath path, std::vector<PF_Pixel>& out) {
                KeyerMatteRowOn(path, &r, 0, 0, const_cast<PF_Pixel*>(in.data()), out.data());
            }, "matte " + what);
        }
    }
}

TEST(SpeedPaths, NoiseMatteFilterAreaAndMaskAgreeWithTheStraightforwardRows)
{
    RandomSettings random(12);
    for (int round = 0; round < 300; ++round) {
        const PF_Pixel backing = random.BackingColor();
        const auto record = CaptureRecord<NoiseFilterRecord>(
            MottlexMain, backing, NOISE_VIEW, NOISE_VIEW_FILTERED_FOREGROUND, NOISE_BACKING_COLOR,
            random.Sliders(NoiseParamTable, NOISE_NUM_PARAMS - 1));
        ASSERT_TRUE(record.has_value());
        for (int row = 0; row < 4; ++row) {
            NoiseFrameRecord r = record->frame;
            const std::vector<PF_Pixel> in = random.Row(backing, random.Width());
            r.row_width = static_cast<A_short>(in.size());
            const std::vector<PF_Pixel> before = random.Row(backing, in.size());
            const std::string what = "round " + std::to_string(round) + " " + random.Describe();
            PF_Pixel* pixels = const_cast<PF_Pixel*>(in.data());
            ExpectPathsAgree(before, [&](FrameKernelPath path, std::vector<PF_Pixel>& out) {
                NoiseMatteRowOn(path, &r, 0, 0, pixels, out.data());
            }, "matte " + what);
            ExpectPathsAgree(before, [&](FrameKernelPath path, std::vector<PF_Pixel>& out) {
                NoiseFilterAreaRowOn(path, &r, 0, 0, pixels, out.data());
            }, "filter area " + what);
            ExpectPathsAgree(before, [&](FrameKernelPath path, std::vector<PF_Pixel>& out) {
                NoiseMaskRowOn(path, &r, 0, 0, pixels, out.data());
            }, "mask " + what);
        }
    }
}

// Rows of a plate a little narrower and shorter than some extents, at several
// columns, so that the parts the plate does not cover come up too.
TEST(SpeedPaths, CorrectorMatteAndCorrectedAgreeWithTheStraightforwardRows)
{
    RandomSettings random(13);
    for (int round = 0; round < 300; ++round) {
        const PF_Pixel backing = random.BackingColor();
        World plate(64, 3);
        for (int y = 0; y < plate.height(); ++y) {
            for (PF_Pixel& p : plate.row(y)) {
                p = random.Pixel(backing);
            }
        }
        const auto record = CaptureRecord<CorrectorFrameRecord>(
            EvenwallMain, backing, CORRECTOR_VIEW, CORRECTOR_VIEW_CORRECTED, CORRECTOR_BACKING_COLOR,
            random.Sliders(CorrectorParamTable, CORRECTOR_NUM_PARAMS - 1), &plate, CORRECTOR_CORRECTION_LAYER);
        ASSERT_TRUE(record.has_value());
        for (int row = 0; row < 4; ++row) {
            CorrectorFrameRecord r = *record;
            r.correction_world = &plate.def();
            const std::vector<PF_Pixel> in = random.Row(backing, random.Width());
            r.row_width = static_cast<A_short>(in.size());
            const A_long x = random.Uniform(-3, 20);
            const A_long y = random.Uniform(0, 3);
            const std::vector<PF_Pixel> before = random.Row(backing, in.size());
            const std::string what = "round " + std::to_string(round) + " " + random.Describe();
            PF_Pixel* pixels = const_cast<PF_Pixel*>(in.data());
            ExpectPathsAgree(before, [&](FrameKernelPath path, std::vector<PF_Pixel>& out) {
                CorrectorCorrectedRowOn(path, &r, x, y, pixels, out.data());
            }, "corrected " + what);
            ExpectPathsAgree(before, [&](FrameKernelPath path, std::vector<PF_Pixel>& out) {
                CorrectorMatteRowOn(path, &r, x, y, pixels, out.data());
            }, "matte " + what);
        }
    }
}

}  // namespace
}  // namespace fx::test
