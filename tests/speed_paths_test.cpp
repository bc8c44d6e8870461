// The vectorised row functions against the straightforward ones: records made
// by the effects' own renders from random settings, random rows of pixels
// (screen colours with grain, foreground colours, anything at all), every
// path this processor can run, byte for byte.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstdio>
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

// Each test draws settings and a backing colour from a fixed seed, lets the linked effect render
// once through CaptureRecord, and keeps the record that render passed to iterate. It then changes
// the row size in a copy of that record and calls the row functions directly, first on the
// reference path and then on each fast path the machine offers. Single rows go through
// ExpectPathsAgree; the grain filter, which looks at neighbouring rows, runs over whole worlds
// that ExpectSameWorlds compares. All values of a test come from one generator in sequence, so an
// added or moved draw changes everything drawn after it.
extern "C" PF_Err CorvaneMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err MottlexMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err EvenwallMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace fx::test {
namespace {

// The reference path is left out because it supplies the expected bytes. Ask FramePathAvailable
// before running an entry: AVX2 instructions fault on a processor without them. A path added here
// needs a name in PathName too, or its failures are reported as "reference".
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
    // The output row starts with the same random pixels for every path, so a pixel that one path
    // writes and another leaves alone shows up as a difference.
    std::vector<PF_Pixel> expected = before;
    render(FRAME_PATH_REFERENCE, expected);
    for (FrameKernelPath path : kFastPaths) {
        // A path the machine lacks is passed over silently: the test still succeeds, having
        // compared fewer paths.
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
                // One wrong pixel is enough for a report. The return also drops the paths still to
                // come for this row, but ADD_FAILURE does not end the test, so later rows are
                // still compared.
                return;
            }
        }
    }
}

// Whether this processor and its system run AVX2 code, asked of the processor
// itself rather than of the compiler runtime the row functions consult: AVX2,
// and the system saving the 256-bit registers (XSAVE enabled, XMM and YMM state).
bool ProcessorRunsAvx2()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The OSXSAVE bit has to be tested before the xgetbv below, which is an illegal instruction
    // while the system has not enabled XSAVE.
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
        return false;
    }
    unsigned low = 0, high = 0;
    // With ecx 0 this reads XCR0, the register in which the system states which register sets it
    // saves on a task switch.
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    // Both bits must be set, hence the comparison with 6 rather than with zero: a value of 7
    // passes, while 3 (x87 and XMM only) gives 2 and is refused.
    if ((low & 6) != 6) {
        return false;
    }
    // AVX2 is reported in EBX of leaf 7, subleaf 0. The call returns 0 where the processor has no
    // such leaf, and the answer is then no.
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0;
}

// The run-time choice works in every build that has an AVX2 path (Linux and
// 64-bit Windows, also under wine); the 32-bit Windows build keeps SSE2.
TEST(SpeedPaths, Avx2IsChosenWhereTheProcessorRunsIt)
{
    // In a build without the AVX2 path the processor is not even asked, and the two checks below
    // then expect the path to be unavailable and the vector path to be the fastest.
    const bool avx2 = FRAME_HAVE_AVX2_PATH && ProcessorRunsAvx2();
    EXPECT_EQ(FramePathAvailable(FRAME_PATH_AVX2), avx2);
    EXPECT_EQ(FrameFastestPath(), avx2 ? FRAME_PATH_AVX2 : FRAME_PATH_VECTOR);
    std::printf("fastest row path on this machine: %s\n", PathName(FrameFastestPath()).c_str());
}

TEST(SpeedPaths, KeyerMatteAndCompositeAgreeWithTheStraightforwardRows)
{
    RandomSettings random(11);
    for (int round = 0; round < 300; ++round) {
        const PF_Pixel backing = random.BackingColor();
        // CaptureRecord copies sizeof(Record) bytes from the first iterate call that has a refcon,
        // so the record type must be the one this view passes there. BackingColor has to be drawn
        // first, as Sliders writes the last backing into the description. Table row i describes
        // parameter i + 1, which is why the count is one less than the number of parameters.
        const auto record = CaptureRecord<KeyerFrameRecord>(
            CorvaneMain, backing, KEYER_VIEW, KEYER_VIEW_COMPOSITE, KEYER_BACKING_COLOR,
            random.Sliders(KeyerParamTable, KEYER_NUM_PARAMS - 1));
        // The record is empty when a setup call failed or the render made no iterate call with a
        // refcon; going on would dereference an empty optional.
        ASSERT_TRUE(record.has_value());
        for (int row = 0; row < 4; ++row) {
            KeyerFrameRecord r = *record;
            const std::vector<PF_Pixel> in = random.Row(backing, random.Width());
            // The record was captured from an 8 by 8 render, so its width must be replaced by that
            // of the row. Width gives 0 to 90, which fits A_short; at 0 there is no pixel to
            // compare.
            r.row_width = static_cast<A_short>(in.size());
            const std::vector<PF_Pixel> before = random.Row(backing, in.size());
            const std::string what = "round " + std::to_string(round) + " " + random.Describe();
            ExpectPathsAgree(before, [&](FrameKernelPath path, std::vector<PF_Pixel>& out) {
                // The cast only satisfies the signature. All paths and both comparisons share this
                // input row, so a row function must not write to it.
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
            // These three row functions take the frame record nested in the filter record, so only
            // that part is copied and resized.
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

// The whole world is compared, not just the filtered area, so a write outside the extent is caught
// as well. Both worlds must have the same size; row padding is not looked at.
void ExpectSameWorlds(const World& got, const World& expected, const std::string& what)
{
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            const PF_Pixel g = got.at(x, y);
            const PF_Pixel e = expected.at(x, y);
            if (std::memcmp(&g, &e, sizeof g) != 0) {
                ADD_FAILURE() << what << ", pixel " << x << ", " << y << ": got (" << int(g.alpha) << ", "
                              << int(g.red) << ", " << int(g.green) << ", " << int(g.blue) << "), expected ("
                              << int(e.alpha) << ", " << int(e.red) << ", " << int(e.green) << ", "
                              << int(e.blue) << ")";
                return;
            }
        }
    }
}

// Which window the grain filter takes at (x, y) of an extent, from the mask in
// the output's alpha bytes: 0 the input colour, 1 MeanRow3, 2 MeanRow5,
// 3 MeanBox3, 4 MeanBox5.
int FilterWindowAt(const World& output, const PF_Rect& extent, int x, int y)
{
    // True when the mask is set at every pixel from dx_first to dx_last of row y + dy. It does no
    // bounds check of its own.
    auto full = [&](int dx_first, int dx_last, int dy) {
        for (int dx = dx_first; dx <= dx_last; ++dx) {
            if (output.at(x + dx, y + dy).alpha == 0) {
                return false;
            }
        }
        return true;
    };
    // Two pixels along every edge keep the input colour: in an extent from 0 to 10, only 2 to 7
    // can be filtered, and an extent under five pixels wide or high has none. Testing this first
    // also keeps the reach of two pixels below inside the extent.
    if (y - extent.top <= 1 || y >= extent.bottom - 2 || x - extent.left <= 1 || x >= extent.right - 2 ||
        !full(-1, 1, 0)) {
        return 0;
    }
    // The windows are tried from small to large, and the first gap decides. A hole at (x - 2, y)
    // gives 1 even if the rows above and below are full; one at (x, y + 1) gives 2; one at (x + 2,
    // y - 2) gives 3.
    if (!full(-2, 2, 0)) {
        return 1;
    }
    if (!full(-1, 1, -1) || !full(-1, 1, 1)) {
        return 2;
    }
    if (!full(-2, 2, -2) || !full(-2, 2, -1) || !full(-2, 2, 1) || !full(-2, 2, 2)) {
        return 3;
    }
    return 4;
}

// Masks: random cells at several densities, the filter area with scattered
// holes, blocks and lines of it; widths across the vector chunks and their
// ends; extents that do not start at the world's corner; input and output with
// different row paddings.
TEST(SpeedPaths, NoiseFilterAndRestoreAlphaAgreeWithTheStraightforwardRows)
{
    RandomSettings random(14);
    const auto captured = CaptureRecord<NoiseFilterRecord>(
        MottlexMain, PF_Pixel{255, 40, 180, 60}, NOISE_VIEW, NOISE_VIEW_FILTERED_FOREGROUND, NOISE_BACKING_COLOR,
        {});
    ASSERT_TRUE(captured.has_value());
    int windows[5] = {0, 0, 0, 0, 0};
    for (int round = 0; round < 400; ++round) {
        // Some rows are wide enough that the vector filter tests its groups in
        // several batches and a run of groups to filter crosses from one to the next.
        const int shape = random.Uniform(0, 9);
        const int width = shape == 0 ? random.Uniform(1, 8) : shape == 1 ? random.Uniform(500, 1300) : random.Uniform(5, 150);
        const int height = random.Uniform(1, 9);
        const PF_Rect extent = HostRect(random.Uniform(0, 3), random.Uniform(0, 2), 0, 0);
        World input(width + extent.left + random.Uniform(0, 2), height + extent.top + random.Uniform(0, 2),
                    4 * random.Uniform(0, 3));
        World before(input.width(), input.height(), 4 * random.Uniform(0, 5));
        const PF_Rect area = HostRect(extent.left, extent.top, extent.left + width, extent.top + height);
        const int pattern = random.Uniform(0, 4);
        const int density = random.Uniform(50, 100);
        const int hole = random.Uniform(0, 40);
        // The corners are drawn independently, so the block may be empty: left 7 with right 3 puts
        // no pixel in the area. Pattern 3 uses only top and left, as a row and a column that
        // cross.
        const PF_Rect block = HostRect(random.Uniform(0, width), random.Uniform(0, height),
                                        random.Uniform(0, width + 1), random.Uniform(0, height + 1));
        for (int y = 0; y < input.height(); ++y) {
            for (int x = 0; x < input.width(); ++x) {
                input.at(x, y) = PF_Pixel{static_cast<A_u_char>(random.Uniform(0, 255)),
                                          static_cast<A_u_char>(random.Uniform(0, 255)),
                                          static_cast<A_u_char>(random.Uniform(0, 255)),
                                          static_cast<A_u_char>(random.Uniform(0, 255))};
                const int ax = x - area.left;
                const int ay = y - area.top;
                bool in_area = false;
                switch (pattern) {
                case 0: in_area = random.Uniform(1, 100) <= density; break;
                // The hole rate is per thousand, so 40 leaves out about 4 pixels in 100, whereas
                // the density of pattern 0 is a percentage.
                case 1: in_area = random.Uniform(0, 999) >= hole; break;
                case 2: in_area = ax >= block.left && ax < block.right && ay >= block.top && ay < block.bottom; break;
                case 3: in_area = ay == block.top || ax == block.left; break;
                default: in_area = true; break;
                }
                // Pattern 0 uses any alpha from 1 to 255, since a nonzero mask byte counts as
                // inside. The mask is also drawn beyond the extent, where it must not widen the
                // filtered area.
                before.at(x, y) = PF_Pixel{static_cast<A_u_char>(in_area ? (pattern == 0 ? random.Uniform(1, 255) : 255) : 0),
                                           static_cast<A_u_char>(random.Uniform(0, 255)),
                                           static_cast<A_u_char>(random.Uniform(0, 255)),
                                           static_cast<A_u_char>(random.Uniform(0, 255))};
            }
        }
        for (int y = area.top; y < area.bottom; ++y) {
            for (int x = area.left; x < area.right; ++x) {
                ++windows[FilterWindowAt(before, area, x, y)];
            }
        }
        // Only the geometry is replaced; the filter settings stay as captured. The row bytes must
        // match the worlds the row pointers point into, and those two differ in padding.
        NoiseFilterRecord r = *captured;
        r.frame.row_width = static_cast<A_short>(width);
        r.frame.row_count = static_cast<A_short>(height);
        r.extent_top = area.top;
        r.input_rowbytes = input.rowbytes();
        r.output_rowbytes = before.rowbytes();
        const auto run = [&](FrameKernelPath path) {
            World out = before;
            for (int y = area.top; y < area.bottom; ++y) {
                PF_Pixel* in_row = const_cast<PF_Pixel*>(&input.at(area.left, y));
                NoiseFilterRowOn(path, &r, area.left, y, in_row, &out.at(area.left, y));
            }
            // Alpha is restored in a second pass over a copy, after all rows are filtered, because
            // the mask in neighbouring rows decides a pixel's window. Returning both stages lets a
            // difference be traced to the filter or to the restoring.
            World restored = out;
            for (int y = area.top; y < area.bottom; ++y) {
                PF_Pixel* in_row = const_cast<PF_Pixel*>(&input.at(area.left, y));
                NoiseRestoreAlphaRowOn(path, &r, area.left, y, in_row, &restored.at(area.left, y));
            }
            return std::make_pair(out, restored);
        };
        const auto expected = run(FRAME_PATH_REFERENCE);
        for (FrameKernelPath path : kFastPaths) {
            if (!FramePathAvailable(path)) {
                continue;
            }
            const auto got = run(path);
            const std::string what = "round " + std::to_string(round) + ", path " + PathName(path) + ", " +
                                     std::to_string(width) + " x " + std::to_string(height) + ", pattern " +
                                     std::to_string(pattern);
            ExpectSameWorlds(got.first, expected.first, "filter, " + what);
            ExpectSameWorlds(got.second, expected.second, "restore alpha, " + what);
        }
    }
    // Guards the random patterns themselves: if a change to them made one window rare, the
    // comparisons above would still pass while hardly testing it.
    for (int window = 0; window < 5; ++window) {
        EXPECT_GT(windows[window], 200) << "window " << window << " came up too rarely";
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
            // The host that filled this record is gone once CaptureRecord returns, so the pointer
            // is set to the plate that lives through this round.
            r.correction_world = &plate.def();
            const std::vector<PF_Pixel> in = random.Row(backing, random.Width());
            r.row_width = static_cast<A_short>(in.size());
            // The plate covers columns 0 to 63 and rows 0 to 2. At x = 20 a row of 90 pixels runs
            // to column 109, leaving its last 46 uncovered; a negative x leaves up to three
            // uncovered at the start, and y = 3 misses the plate entirely.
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
