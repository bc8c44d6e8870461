#include <stddef.h>

#include "noise/noise.h"

#include "frame/simd.h"

namespace {

// Per row call: the record, and the one reciprocal that spares each pixel a
// division (backing_level is at least 10).
struct RowConstants {
    const NoiseFrameRecord* record;
    double inv;
};

RowConstants RowConstantsOf(void* refcon)
{
    const NoiseFrameRecord* record = static_cast<const NoiseFrameRecord*>(refcon);
    RowConstants constants = {record, 1.0 / record->backing_level};
    return constants;
}

// The three excesses at k, the only inputs of the filter-area verdict.
struct Excess {
    int red;
    int green;
    int blue;
};

Excess ExcessAt(const NoiseFrameRecord* r, const PF_Pixel* pixel, double k)
{
    Excess e = {BackingExcess(pixel->red, k, r->backing_red, r->red_offset),
                BackingExcess(pixel->green, k, r->backing_green, r->green_offset),
                BackingExcess(pixel->blue, k, r->backing_blue, r->blue_offset)};
    return e;
}

bool InFilterArea(const Excess& e)
{
    return e.red <= 0 && e.green <= 0 && e.blue <= 0;
}

A_u_char Clamp255(int value)
{
    return static_cast<A_u_char>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// The grain filter's windows. Cell (dx, dy) lies dx pixels along the row and dy
// rows further on in memory. Each world is stepped by its own rowbytes, so an
// output padded differently from the input is still read where it lies; the
// offset is worked out in the pointer's width, which no world the host accepts
// outgrows (16 bits would wrap at two rows of 16384 pixels).
const PF_Pixel* RowAt(const PF_Pixel* at, int dy, A_long rowbytes)
{
    const A_u_char* row = reinterpret_cast<const A_u_char*>(at) + static_cast<ptrdiff_t>(dy) * rowbytes;
    return reinterpret_cast<const PF_Pixel*>(row);
}

bool MaskSpanFull(const PF_Pixel* mask, int dx_first, int dx_last, int dy, A_long rowbytes)
{
    const PF_Pixel* row = RowAt(mask, dy, rowbytes);
    for (int dx = dx_first; dx <= dx_last; ++dx) {
        if (row[dx].alpha == 0) {
            return false;
        }
    }
    return true;
}

bool MaskRow3Full(const PF_Pixel* mask)
{
    return mask[-1].alpha != 0 && mask[1].alpha != 0;
}

bool MaskRow5Full(const PF_Pixel* mask)
{
    return mask[-2].alpha != 0 && mask[2].alpha != 0;
}

bool MaskBox3Full(const PF_Pixel* mask, A_long rowbytes)
{
    return MaskSpanFull(mask, -1, 1, -1, rowbytes) && MaskSpanFull(mask, -1, 1, 1, rowbytes);
}

bool MaskBox5Full(const PF_Pixel* mask, A_long rowbytes)
{
    return MaskSpanFull(mask, -2, 2, -2, rowbytes) && MaskSpanFull(mask, -2, 2, -1, rowbytes) &&
           MaskSpanFull(mask, -2, 2, 1, rowbytes) && MaskSpanFull(mask, -2, 2, 2, rowbytes);
}

// The mean colour of the window reaching `reach_x` cells left and right and
// `reach_y` rows up and down; sums of bytes are never negative, so the integer
// division truncates as the mean should.
PF_Pixel MeanOver(const PF_Pixel* colour, int reach_x, int reach_y, A_long rowbytes)
{
    int red = 0;
    int green = 0;
    int blue = 0;
    for (int dy = -reach_y; dy <= reach_y; ++dy) {
        const PF_Pixel* row = RowAt(colour, dy, rowbytes);
        for (int dx = -reach_x; dx <= reach_x; ++dx) {
            red += row[dx].red;
            green += row[dx].green;
            blue += row[dx].blue;
        }
    }
    const int cells = (2 * reach_x + 1) * (2 * reach_y + 1);
    PF_Pixel mean = {0, static_cast<A_u_char>(red / cells), static_cast<A_u_char>(green / cells),
                     static_cast<A_u_char>(blue / cells)};
    return mean;
}

PF_Pixel MeanRow3(const PF_Pixel* colour, A_long rowbytes)
{
    return MeanOver(colour, 1, 0, rowbytes);
}

PF_Pixel MeanRow5(const PF_Pixel* colour, A_long rowbytes)
{
    return MeanOver(colour, 2, 0, rowbytes);
}

PF_Pixel MeanBox3(const PF_Pixel* colour, A_long rowbytes)
{
    return MeanOver(colour, 1, 1, rowbytes);
}

PF_Pixel MeanBox5(const PF_Pixel* colour, A_long rowbytes)
{
    return MeanOver(colour, 2, 2, rowbytes);
}

}  // namespace

double BackingAmount(const NoiseFrameRecord* record, const PF_Pixel* pixel)
{
    int p;
    int o;
    if (record->backing_channel == 0) {
        p = pixel->red;
        o = pixel->green > pixel->blue ? pixel->green : pixel->blue;
    } else if (record->backing_channel == 1) {
        p = pixel->green;
        o = pixel->blue > pixel->red ? pixel->blue : pixel->red;
    } else {
        p = pixel->blue;
        o = pixel->green > pixel->red ? pixel->green : pixel->red;
    }
    const double d = (p - record->black_gloss) - record->matte_density * o;
    const double c = p * record->level_ratio;
    return d < c ? d : c;
}

// k is at most 255 (the backing amount is capped by level_ratio times a byte),
// so the truncated sum always fits an int.
int BackingExcess(int value, double k, double backing, double offset)
{
    return value - static_cast<int>(k * backing + offset);
}

PF_Err NoiseMatteRowReference(void* refcon, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    const RowConstants row = RowConstantsOf(refcon);
    for (A_long i = 0; i < row.record->row_width; ++i) {
        const double m = BackingAmount(row.record, &in[i]);
        int v = 255;
        if (m > 0) {
            const double k = m * row.inv;
            v = k < 1 ? static_cast<int>((1 - k) * 255) : 0;
        }
        out[i].alpha = 255;
        out[i].red = static_cast<A_u_char>(v);
        out[i].green = static_cast<A_u_char>(v);
        out[i].blue = static_cast<A_u_char>(v);
    }
    return PF_Err_NONE;
}

PF_Err NoiseFilterAreaRowReference(void* refcon, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    const RowConstants row = RowConstantsOf(refcon);
    for (A_long i = 0; i < row.record->row_width; ++i) {
        const double m = BackingAmount(row.record, &in[i]);
        const double k = m > 0 ? m * row.inv : 0;
        out[i].alpha = 255;
        if (k <= 0) {
            out[i].red = 0;
            out[i].green = 0;
            out[i].blue = 0;
            continue;
        }
        const Excess e = ExcessAt(row.record, &in[i], k);
        if (InFilterArea(e)) {
            out[i].red = 255;
            out[i].green = 255;
            out[i].blue = 255;
        } else {
            out[i].red = Clamp255(e.red);
            out[i].green = Clamp255(e.green);
            out[i].blue = Clamp255(e.blue);
        }
    }
    return PF_Err_NONE;
}

PF_Err NoiseMaskRowReference(void* refcon, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    const RowConstants row = RowConstantsOf(refcon);
    for (A_long i = 0; i < row.record->row_width; ++i) {
        const double m = BackingAmount(row.record, &in[i]);
        A_u_char mask = 0;
        if (m > 0) {
            const double k = m * row.inv;
            if (k > 0 && InFilterArea(ExcessAt(row.record, &in[i], k))) {
                mask = 255;
            }
        }
        out[i].alpha = mask;
    }
    return PF_Err_NONE;
}

PF_Err NoiseFilterRow(void* refcon, A_long, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    const NoiseFilterRecord* filter = static_cast<const NoiseFilterRecord*>(refcon);
    const NoiseFrameRecord* record = &filter->frame;
    const A_long in_rowbytes = filter->input_rowbytes;
    const A_long out_rowbytes = filter->output_rowbytes;
    const A_long width = record->row_width;

    // The two outermost rows and columns of the extent are never filtered, which
    // keeps every window, and every mask byte read, inside the extent.
    const A_long p = y - filter->extent_top;
    const bool edge_row = p <= 1 || p >= record->row_count - 2;

    for (A_long i = 0; i < width; ++i) {
        const PF_Pixel* colour = &in[i];
        const PF_Pixel* mask = &out[i];
        PF_Pixel result = *colour;
        if (edge_row || i <= 1 || i >= width - 2 || mask->alpha == 0 ||
            !MaskRow3Full(mask)) {
            // the input colour stays
        } else if (!MaskRow5Full(mask)) {
            result = MeanRow3(colour, in_rowbytes);
        } else if (!MaskBox3Full(mask, out_rowbytes)) {
            result = MeanRow5(colour, in_rowbytes);
        } else if (!MaskBox5Full(mask, out_rowbytes)) {
            result = MeanBox3(colour, in_rowbytes);
        } else {
            result = MeanBox5(colour, in_rowbytes);
        }
        out[i].red = result.red;
        out[i].green = result.green;
        out[i].blue = result.blue;
    }
    return PF_Err_NONE;
}

PF_Err NoiseRestoreAlphaRow(void* refcon, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    const NoiseFrameRecord* record = static_cast<const NoiseFrameRecord*>(refcon);
    for (A_long i = 0; i < record->row_width; ++i) {
        out[i].alpha = in[i].alpha;
    }
    return PF_Err_NONE;
}

// The vector loops of the matte, filter-area and mask rows: the same steps in
// double lanes. Every truncated sum is a whole number far inside the int range
// for any record the render makes; a record that could leave it takes the
// straightforward loop.
namespace {

struct NoiseLaneConstants {
    double black_gloss;
    double matte_density;
    double level_ratio;
    double inv;
    double backing[3];
    double offset[3];
};

NoiseLaneConstants NoiseLaneConstantsOf(const NoiseFrameRecord& r)
{
    NoiseLaneConstants k = {r.black_gloss, r.matte_density, r.level_ratio, 1.0 / r.backing_level,
                            {r.backing_red, r.backing_green, r.backing_blue},
                            {r.red_offset, r.green_offset, r.blue_offset}};
    return k;
}

bool NoiseVectorFits(const NoiseLaneConstants& k)
{
    const double fraction = 255.0 * __builtin_fabs(k.level_ratio) * __builtin_fabs(k.inv);
    double reach = 0;
    for (int j = 0; j < 3; ++j) {
        const double sum = fraction * __builtin_fabs(k.backing[j]) + __builtin_fabs(k.offset[j]);
        reach = sum > reach ? sum : reach;
    }
    return reach < 1.0e8;  // also false for a NaN
}

enum class NoiseView { Matte, FilterArea, Mask };

template <typename L, int B, NoiseView view>
FRAME_ALWAYS_INLINE void NoiseLanes(const NoiseLaneConstants& k, const PF_Pixel* in, PF_Pixel* out)
{
    typedef typename L::D D;
    typedef typename L::I I;
    typedef typename L::U U;
    // Channel order of the other two as BackingAmount takes them; the larger
    // of two bytes does not depend on the order.
    constexpr int O1 = B == 0 ? 1 : B == 1 ? 2 : 1;
    constexpr int O2 = B == 0 ? 2 : 0;
    const U px = L::Load(in);
    const D channel[3] = {L::ToDouble(FrameByteLanes<L>(px, 8)), L::ToDouble(FrameByteLanes<L>(px, 16)),
                          L::ToDouble(FrameByteLanes<L>(px, 24))};
    const D zero = FrameSplat<L>(0.0);
    const D p = channel[B];
    const D o = channel[O1] > channel[O2] ? channel[O1] : channel[O2];
    const D d = (p - k.black_gloss) - k.matte_density * o;
    const D c = p * k.level_ratio;
    const D m = d < c ? d : c;

    if constexpr (view == NoiseView::Matte) {
        const D fraction = m * k.inv;
        const D grey = fraction < 1 ? L::TruncKeep((1 - fraction) * 255) : zero;
        const D v = m > 0 ? grey : FrameSplat<L>(255.0);
        const I g = L::Trunc(v);
        L::Store(out, FramePackPixels<L>(g * 0 + 255, g, g, g));
        return;
    }

    const D fraction = m > 0 ? m * k.inv : zero;
    D excess[3];
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) {
        excess[j] = channel[j] - L::TruncKeep(fraction * k.backing[j] + k.offset[j]);
    }
    const auto backed = fraction > 0;
    const auto inside = backed & (excess[0] <= 0) & (excess[1] <= 0) & (excess[2] <= 0);

    if constexpr (view == NoiseView::Mask) {
        // Only the alpha byte is written; the colour bytes stay as they are.
        const U before = L::Load(out);
        const I mask = L::Trunc(inside ? FrameSplat<L>(255.0) : zero);
        L::Store(out, (before & ~0xffu) | ((U)mask & 0xffu));
    } else {
        D colour[3];
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) {
            D e = excess[j] < 0 ? zero : excess[j];
            e = e > 255 ? FrameSplat<L>(255.0) : e;
            e = inside ? FrameSplat<L>(255.0) : e;
            colour[j] = backed ? e : zero;
        }
        const I r = L::Trunc(colour[0]);
        L::Store(out, FramePackPixels<L>(r * 0 + 255, r, L::Trunc(colour[1]), L::Trunc(colour[2])));
    }
}

template <typename L, NoiseView view>
FRAME_ALWAYS_INLINE void NoiseWalk(const NoiseFrameRecord& r, const NoiseLaneConstants& k, const PF_Pixel* in,
                                   PF_Pixel* out)
{
    switch (r.backing_channel) {
    case 0:
        FrameWalkLanes<L>(in, out, r.row_width, [&](const PF_Pixel* i, PF_Pixel* o) FRAME_LAMBDA_INLINE {
            NoiseLanes<L, 0, view>(k, i, o);
        });
        break;
    case 1:
        FrameWalkLanes<L>(in, out, r.row_width, [&](const PF_Pixel* i, PF_Pixel* o) FRAME_LAMBDA_INLINE {
            NoiseLanes<L, 1, view>(k, i, o);
        });
        break;
    default:
        FrameWalkLanes<L>(in, out, r.row_width, [&](const PF_Pixel* i, PF_Pixel* o) FRAME_LAMBDA_INLINE {
            NoiseLanes<L, 2, view>(k, i, o);
        });
        break;
    }
}

template <NoiseView view>
void NoiseVector(const NoiseFrameRecord& r, const NoiseLaneConstants& k, const PF_Pixel* in, PF_Pixel* out)
{
    NoiseWalk<FrameSse2Lanes, view>(r, k, in, out);
}

#if FRAME_HAVE_AVX2_PATH
template <NoiseView view>
FRAME_AVX2_LOOP void NoiseAvx2(const NoiseFrameRecord& r, const NoiseLaneConstants& k, const PF_Pixel* in,
                               PF_Pixel* out)
{
    NoiseWalk<FrameAvx2Lanes, view>(r, k, in, out);
}
#else
template <NoiseView view>
void NoiseAvx2(const NoiseFrameRecord& r, const NoiseLaneConstants& k, const PF_Pixel* in, PF_Pixel* out)
{
    NoiseVector<view>(r, k, in, out);
}
#endif

template <NoiseView view>
PF_Err NoiseRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out,
                  PF_IteratePixelFunc reference)
{
    const NoiseFrameRecord& r = *static_cast<const NoiseFrameRecord*>(refcon);
    if (r.row_width <= 0) {
        return PF_Err_NONE;
    }
    const NoiseLaneConstants k = NoiseLaneConstantsOf(r);
    if (path == FRAME_PATH_REFERENCE || !NoiseVectorFits(k)) {
        return reference(refcon, x, y, in, out);
    }
    if (path == FRAME_PATH_AVX2) {
        NoiseAvx2<view>(r, k, in, out);
    } else {
        NoiseVector<view>(r, k, in, out);
    }
    return PF_Err_NONE;
}

}  // namespace

PF_Err NoiseMatteRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return NoiseRowOn<NoiseView::Matte>(path, refcon, x, y, in, out, NoiseMatteRowReference);
}

PF_Err NoiseFilterAreaRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return NoiseRowOn<NoiseView::FilterArea>(path, refcon, x, y, in, out, NoiseFilterAreaRowReference);
}

PF_Err NoiseMaskRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return NoiseRowOn<NoiseView::Mask>(path, refcon, x, y, in, out, NoiseMaskRowReference);
}

PF_Err NoiseMatteRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return NoiseMatteRowOn(FrameFastestPath(), refcon, x, y, in, out);
}

PF_Err NoiseFilterAreaRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return NoiseFilterAreaRowOn(FrameFastestPath(), refcon, x, y, in, out);
}

PF_Err NoiseMaskRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return NoiseMaskRowOn(FrameFastestPath(), refcon, x, y, in, out);
}
