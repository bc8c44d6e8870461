#include "corrector/corrector.h"

#include "frame/simd.h"

#include <stddef.h>

#include <type_traits>

namespace {

// What both row functions take from the record once per call.
struct CorrectorRowKey {
    int backing;  // 0 red, 1 green, 2 blue
    double black_gloss;
    double matte_density;
    float level_ratio;
};

CorrectorRowKey RowKeyOf(const CorrectorFrameRecord& r)
{
    CorrectorRowKey key;
    key.backing = r.backing_channel;
    key.black_gloss = r.black_gloss;
    key.matte_density = r.matte_density;
    key.level_ratio = r.level_ratio;
    return key;
}

// The backing channel less the black gloss and the density times the larger
// other channel, capped by the level ratio times the backing channel.
inline double BackingAmount(const CorrectorRowKey& key, const PF_Pixel& p)
{
    const int c = FrameChannelValue(p, key.backing);
    const double amount = (c - key.black_gloss) - key.matte_density * FrameLargerOther(p, key.backing);
    const float cap = static_cast<float>(static_cast<double>(key.level_ratio) * c);
    return amount < cap ? amount : cap;
}

// The share of the plate's backing that the input pixel shows; false where the
// plate pixel shows no backing.
inline bool BackingShare(const CorrectorRowKey& key, const PF_Pixel& in, const PF_Pixel& plate,
                         double* share)
{
    const double d = BackingAmount(key, plate);
    if (!(d > 0)) {
        return false;
    }
    const double n = BackingAmount(key, in);
    *share = (n > 0 ? n : 0.0) / d;
    return true;
}

// The input channel plus the truncated term, held to 0 to 255. The term has no
// upper bound (a plate with a tiny backing amount makes the share huge), so it
// is compared before any conversion: beyond +-256 the sum saturates anyway.
inline A_u_char CorrectChannel(int channel, double term)
{
    if (!(term < 256)) {
        return 255;
    }
    if (!(term > -256)) {
        return 0;
    }
    const int v = channel + static_cast<int>(term);
    return static_cast<A_u_char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

struct MatteView {
    static PF_Pixel Uncovered(const PF_Pixel&) { return PF_Pixel{255, 255, 255, 255}; }

    static PF_Pixel Backed(const CorrectorFrameRecord&, const PF_Pixel&, const PF_Pixel&, double u)
    {
        const double t = u * 255;
        const A_u_char m = static_cast<A_u_char>(t < 255 ? static_cast<int>(255 - t) : 0);
        return PF_Pixel{255, m, m, m};
    }
};

struct CorrectedView {
    static PF_Pixel Uncovered(const PF_Pixel& in) { return in; }

    static PF_Pixel Backed(const CorrectorFrameRecord& r, const PF_Pixel& in, const PF_Pixel& plate,
                           double u)
    {
        PF_Pixel out;
        out.alpha = in.alpha;
        out.red = CorrectChannel(in.red, u * (static_cast<double>(r.backing_red) - plate.red));
        out.green = CorrectChannel(in.green, u * (static_cast<double>(r.backing_green) - plate.green));
        out.blue = CorrectChannel(in.blue, u * (static_cast<double>(r.backing_blue) - plate.blue));
        return out;
    }
};

// Walks `row_width` pixels from (x, y). The plate pixel is the correction
// layer's pixel at the same row and column; where the layer does not reach (it
// may be smaller than the output extent) the pixel counts as a plate pixel
// without backing, so nothing outside the layer is read.
template <typename View>
void VectorSpan(FrameKernelPath path, const CorrectorFrameRecord& r, const PF_Pixel* in, const PF_Pixel* plate,
                PF_Pixel* out, A_long count);
bool CorrectorVectorFits(const CorrectorFrameRecord& r);

template <typename View>
PF_Err WalkRow(FrameKernelPath path, void* refcon, A_long x, A_long y, const PF_Pixel* in, PF_Pixel* out)
{
    const CorrectorFrameRecord& r = *static_cast<const CorrectorFrameRecord*>(refcon);
    const A_long width = r.row_width;
    if (width <= 0) {
        return PF_Err_NONE;
    }
    const PF_LayerDef& plate_world = *r.correction_world;

    // Pixels [first, last) of the row lie inside the correction layer.
    A_long first = 0;
    A_long last = 0;
    if (y >= 0 && y < plate_world.height) {
        first = x < 0 ? -x : 0;
        last = plate_world.width - x;
        if (first > width) {
            first = width;
        }
        if (last > width) {
            last = width;
        }
        if (last < first) {
            last = first;
        }
    }

    A_long k = 0;
    for (; k < first; ++k) {
        out[k] = View::Uncovered(in[k]);
    }
    if (k < last) {
        const CorrectorRowKey key = RowKeyOf(r);
        const PF_Pixel* plate_row = reinterpret_cast<const PF_Pixel*>(
            reinterpret_cast<const char*>(plate_world.data) +
            static_cast<ptrdiff_t>(y) * plate_world.rowbytes);
        if (path != FRAME_PATH_REFERENCE && CorrectorVectorFits(r)) {
            VectorSpan<View>(path, r, in + k, plate_row + x + k, out + k, last - k);
            k = last;
        }
        for (; k < last; ++k) {
            const PF_Pixel p = in[k];
            const PF_Pixel& plate = plate_row[x + k];
            double u;
            out[k] = BackingShare(key, p, plate, &u) ? View::Backed(r, p, plate, u) : View::Uncovered(p);
        }
    }
    for (; k < width; ++k) {
        out[k] = View::Uncovered(in[k]);
    }
    return PF_Err_NONE;
}

}  // namespace

// The vector loops: the backing amounts, the share and the correction of the
// per-pixel code above in double lanes, for the pixels the plate covers.
namespace {

struct CorrectorLaneConstants {
    double black_gloss;
    double matte_density;
    double level_ratio;
    double backing[3];
};

bool CorrectorVectorFits(const CorrectorFrameRecord& r)
{
    // Every value the lanes truncate is held to +-256 first; only the record's
    // own values must be numbers.
    const double sum = static_cast<double>(r.black_gloss) + r.matte_density + r.level_ratio + r.backing_red +
                       r.backing_green + r.backing_blue;
    return sum - sum == 0;
}

// The record's values spread over the lanes once per span. The colour
// channels are kept biased by 2^52 (see BiasedChannel): the Backing Color's
// too, so that its difference with a plate channel is exact without taking
// the bias off either.
template <typename L>
struct CorrectorLaneSplats {
    typename L::D black_gloss;
    typename L::D matte_density;
    typename L::D level_ratio;
    typename L::D biased_backing[3];
    typename L::D bias;
};

template <typename L>
FRAME_ALWAYS_INLINE CorrectorLaneSplats<L> CorrectorSplatsOf(const CorrectorLaneConstants& k)
{
    CorrectorLaneSplats<L> s = {FrameSplat<L>(k.black_gloss), FrameSplat<L>(k.matte_density),
                                FrameSplat<L>(k.level_ratio),
                                {FrameSplat<L>(k.backing[0] + 0x1p52), FrameSplat<L>(k.backing[1] + 0x1p52),
                                 FrameSplat<L>(k.backing[2] + 0x1p52)},
                                FrameSplat<L>(0x1p52)};
    return s;
}

// The backing amount from biased channels; the larger other channel is taken
// before the bias comes off, which keeps it exact.
template <typename L, int B>
FRAME_ALWAYS_INLINE typename L::D AmountLanes(const CorrectorLaneSplats<L>& k, const typename L::D (&biased)[3])
{
    typedef typename L::D D;
    constexpr int X = kFrameOtherX[B];
    constexpr int Y = kFrameOtherY[B];
    const D c = biased[B] - k.bias;
    const D o = L::Max(biased[X], biased[Y]) - k.bias;
    const D amount = (c - k.black_gloss) - k.matte_density * o;
    const D cap = L::Widen(L::Round(k.level_ratio * c));
    return L::Min(amount, cap);
}

template <typename L, int B, bool corrected>
FRAME_ALWAYS_INLINE void CorrectorLanes(const CorrectorLaneSplats<L>& k, const PF_Pixel* in, const PF_Pixel* plate,
                                        PF_Pixel* out)
{
    typedef typename L::D D;
    typedef typename L::U U;
    const U ip = L::Load(in);
    const U pp = L::Load(plate);
    const D channel[3] = {L::template BiasedChannel<1>(ip), L::template BiasedChannel<2>(ip),
                          L::template BiasedChannel<3>(ip)};
    const D plate_channel[3] = {L::template BiasedChannel<1>(pp), L::template BiasedChannel<2>(pp),
                                L::template BiasedChannel<3>(pp)};
    const D zero = FrameSplat<L>(0.0);
    const D d = AmountLanes<L, B>(k, plate_channel);
    const D n = AmountLanes<L, B>(k, channel);
    const auto backed = d > 0;
    // Lanes without plate backing divide by one instead and are replaced below.
    const D u = L::Max(n, zero) / (backed ? d : FrameSplat<L>(1.0));
    if constexpr (corrected) {
        D result[3];
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) {
            // A term of 256 or more (or not a number) saturates the channel,
            // as does any term far below -256: only the upper side needs the
            // cap, and then the biased sum is exact wherever it is not clamped.
            const D term = L::Min(u * (k.biased_backing[j] - plate_channel[j]), FrameSplat<L>(256.0));
            const D v = channel[j] + L::TruncKeep(term);
            result[j] = L::Min(L::Max(v, k.bias), k.bias + 255.0);
        }
        // The alpha byte is the input's.
        const U corrected_px = L::PackBiased(result[0], result[1], result[2]) | (ip & 0xffu);
        L::Store(out, L::Select(L::Words(backed), corrected_px, ip));
    } else {
        const D t = u * 255;
        D m = t < 255 ? L::TruncKeep(255 - t) : zero;
        m = backed ? m : FrameSplat<L>(255.0);
        L::Store(out, L::PackWhole(FrameSplat<L>(255.0), m, m, m));
    }
}

template <typename L, int B, bool corrected>
FRAME_ALWAYS_INLINE void CorrectorSpanOn(const CorrectorLaneConstants& constants, const PF_Pixel* in,
                                         const PF_Pixel* plate, PF_Pixel* out, A_long count)
{
    enum { N = L::N };
    const CorrectorLaneSplats<L> k = CorrectorSplatsOf<L>(constants);
    // The plate rides along as the second input: the walk handles in and out,
    // so the plate is stepped by hand.
    A_long i = 0;
    for (; i + N <= count; i += N) {
        CorrectorLanes<L, B, corrected>(k, in + i, plate + i, out + i);
    }
    if (i < count) {
        PF_Pixel in_tail[N] = {};
        PF_Pixel plate_tail[N] = {};
        PF_Pixel out_tail[N] = {};
        memcpy(in_tail, in + i, sizeof(PF_Pixel) * (count - i));
        memcpy(plate_tail, plate + i, sizeof(PF_Pixel) * (count - i));
        CorrectorLanes<L, B, corrected>(k, in_tail, plate_tail, out_tail);
        memcpy(out + i, out_tail, sizeof(PF_Pixel) * (count - i));
    }
}

template <typename L, bool corrected>
FRAME_ALWAYS_INLINE void CorrectorSpanLanes(const CorrectorFrameRecord& r, const PF_Pixel* in, const PF_Pixel* plate,
                                            PF_Pixel* out, A_long count)
{
    const CorrectorLaneConstants k = {r.black_gloss, r.matte_density, r.level_ratio,
                                      {r.backing_red, r.backing_green, r.backing_blue}};
    switch (r.backing_channel) {
    case 0: CorrectorSpanOn<L, 0, corrected>(k, in, plate, out, count); break;
    case 1: CorrectorSpanOn<L, 1, corrected>(k, in, plate, out, count); break;
    default: CorrectorSpanOn<L, 2, corrected>(k, in, plate, out, count); break;
    }
}

template <bool corrected>
void CorrectorSpanVector(const CorrectorFrameRecord& r, const PF_Pixel* in, const PF_Pixel* plate, PF_Pixel* out,
                         A_long count)
{
    CorrectorSpanLanes<FrameSse2Lanes, corrected>(r, in, plate, out, count);
}

#if FRAME_HAVE_AVX2_PATH
template <bool corrected>
FRAME_AVX2_LOOP void CorrectorSpanAvx2(const CorrectorFrameRecord& r, const PF_Pixel* in, const PF_Pixel* plate,
                                       PF_Pixel* out, A_long count)
{
    CorrectorSpanLanes<FrameAvx2Lanes, corrected>(r, in, plate, out, count);
}
#else
template <bool corrected>
void CorrectorSpanAvx2(const CorrectorFrameRecord& r, const PF_Pixel* in, const PF_Pixel* plate, PF_Pixel* out,
                       A_long count)
{
    CorrectorSpanVector<corrected>(r, in, plate, out, count);
}
#endif

template <typename View>
void VectorSpan(FrameKernelPath path, const CorrectorFrameRecord& r, const PF_Pixel* in, const PF_Pixel* plate,
                PF_Pixel* out, A_long count)
{
    constexpr bool corrected = std::is_same_v<View, CorrectedView>;
    if (path == FRAME_PATH_AVX2) {
        CorrectorSpanAvx2<corrected>(r, in, plate, out, count);
    } else {
        CorrectorSpanVector<corrected>(r, in, plate, out, count);
    }
}

}  // namespace

PF_Err CorrectorMatteRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return WalkRow<MatteView>(path, refcon, x, y, in, out);
}

PF_Err CorrectorCorrectedRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in,
                               PF_Pixel* out)
{
    return WalkRow<CorrectedView>(path, refcon, x, y, in, out);
}

PF_Err CorrectorMatteRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return CorrectorMatteRowOn(FrameFastestPath(), refcon, x, y, in, out);
}

PF_Err CorrectorCorrectedRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return CorrectorCorrectedRowOn(FrameFastestPath(), refcon, x, y, in, out);
}
