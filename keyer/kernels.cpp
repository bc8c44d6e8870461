#include "keyer/keyer.h"

#include "frame/simd.h"

namespace {

// Truncation toward zero. Out-of-range slider values could push a product past
// the int range, where the conversion would be undefined; they are held at a
// bound first. With the sliders' own ranges every value lies far inside.
inline int Trunc(double v)
{
    if (!(v >= -1.0e9)) {
        v = -1.0e9;
    }
    if (v > 1.0e9) {
        v = 1.0e9;
    }
    return static_cast<int>(v);
}

// What both row functions take from the record once per call.
struct KeyerRowKey {
    int backing;  // 0 red, 1 green, 2 blue
    int x;        // first other channel
    int y;        // second other channel
    float dx;
    float dy;
    float gloss_2_scale;  // black_gloss_2 / 255, rounded to float
};

KeyerRowKey RowKeyOf(const KeyerFrameRecord& r)
{
    KeyerRowKey key;
    key.backing = r.backing_channel;
    key.x = kFrameOtherX[key.backing];
    key.y = kFrameOtherY[key.backing];
    key.dx = KeyerDensity(r, key.x);
    key.dy = KeyerDensity(r, key.y);
    key.gloss_2_scale = r.black_gloss_2 * kKeyerOneBy255;
    return key;
}

// The Matte view truncates only the Black Gloss 2 product when it lowers the
// pixel's backing channel; the Composite view truncates the whole difference.
// The two views can therefore differ by one level of the adjusted value.
enum class GlossTruncation { Product, Difference };

struct KeyerSignal {
    int adjusted;  // the pixel's backing-channel value after Black Gloss 2, at least 0
    double matte;  // the matte signal, limited by the level ratio
};

template <GlossTruncation truncation>
inline KeyerSignal KeyerMatteSignal(const KeyerFrameRecord& r, const KeyerRowKey& key, const PF_Pixel& p)
{
    const int c = FrameChannelValue(p, key.backing);
    int adjusted;
    if constexpr (truncation == GlossTruncation::Product) {
        adjusted = c - Trunc(static_cast<double>(255 - c) * key.gloss_2_scale);
    } else {
        adjusted = Trunc(c - static_cast<double>(255 - c) * key.gloss_2_scale);
    }
    if (adjusted < 0) {
        adjusted = 0;
    }
    const double other = KeyerOtherTerm(static_cast<float>(FrameChannelValue(p, key.x)), key.dx,
                                        static_cast<float>(FrameChannelValue(p, key.y)), key.dy);
    double matte = (adjusted - static_cast<double>(r.black_gloss)) - other * r.matte_density;
    // A darker copy of the backing shows backing only in proportion to its brightness.
    const float limit = static_cast<float>(adjusted * static_cast<double>(r.level_ratio));
    if (!(matte < limit)) {
        matte = limit;
    }
    return {adjusted, matte};
}

}  // namespace

PF_Err KeyerMatteRowReference(void* refcon, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    const KeyerFrameRecord& r = *static_cast<const KeyerFrameRecord*>(refcon);
    if (r.row_width <= 0) {
        return PF_Err_NONE;
    }
    const KeyerRowKey key = RowKeyOf(r);
    const float inv_level = 1.0f / r.backing_level;

    for (int i = 0; i < r.row_width; ++i, ++in, ++out) {
        const PF_Pixel p = *in;
        const KeyerSignal s = KeyerMatteSignal<GlossTruncation::Product>(r, key, p);
        double share = s.matte > 0 ? s.matte * inv_level : 0.0;
        share = share * r.clean_up_alpha;
        const double opacity = share < 1 ? 1 - share : 0.0;
        const A_u_char grey = static_cast<A_u_char>(Trunc(opacity * p.alpha));
        *out = PF_Pixel{255, grey, grey, grey};
    }
    return PF_Err_NONE;
}

PF_Err KeyerClearPixel(void*, A_long, A_long, PF_Pixel*, PF_Pixel* out)
{
    *out = PF_Pixel{0, 0, 0, 0};
    return PF_Err_NONE;
}

PF_Err KeyerCompositeRowReference(void* refcon, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    const KeyerFrameRecord& r = *static_cast<const KeyerFrameRecord*>(refcon);
    if (r.row_width <= 0) {
        return PF_Err_NONE;
    }
    const KeyerRowKey key = RowKeyOf(r);
    const float inv_level = 1.0f / r.backing_level;
    // The colour taken out with the backing; a veil above 50 takes out less.
    const float removed[3] = {r.backing_red - r.red_veil, r.backing_green - r.green_veil,
                              r.backing_blue - r.blue_veil};
    const float black_scale = r.black_balance * kKeyerOneBy255;
    const float gray_scale = r.gray_balance * kKeyerOneBy65025;
    const float other_gate = 1.0f - r.gate_1_3;

    for (int i = 0; i < r.row_width; ++i, ++in, ++out) {
        const PF_Pixel p = *in;
        const KeyerSignal s = KeyerMatteSignal<GlossTruncation::Difference>(r, key, p);
        // The backing share stays double and is not capped at 1.
        const double share = s.matte > 0 ? s.matte * inv_level : 0.0;

        int channel[3] = {p.red, p.green, p.blue};
        channel[key.backing] = s.adjusted;
        for (int j = 0; j < 3; ++j) {
            const int v = Trunc(channel[j] - share * removed[j]);
            channel[j] = v > 0 ? v : 0;
        }

        // Flare limit on the backing channel.
        const int v = channel[key.backing];
        const int px = channel[key.x];
        const int qy = channel[key.y];
        const double s1 = static_cast<double>(255 - v) * black_scale + v;
        const double s2 = s1 * ((255.0f - s1) * gray_scale + 1);
        const double w = s2 * r.white_balance;
        const double limit =
            px > qy ? (static_cast<double>(px - qy) * r.gate_1_3 + static_cast<double>(px) * r.gate_1_3) +
                          static_cast<double>(qy) * other_gate
                    : (static_cast<double>(qy - px) * r.gate_2 + static_cast<double>(px) * r.gate_1_3) +
                          static_cast<double>(px) * other_gate;
        const double excess = w - limit;
        const int lowered = v - (excess > 0 ? Trunc(excess) : 0);
        channel[key.backing] = lowered > 0 ? lowered : 0;

        if (r.clean_up_color != 0) {
            double f = 1 - share * r.clean_up_color;
            if (f < 0) {
                f = 0;
            }
            for (int j = 0; j < 3; ++j) {
                channel[j] = Trunc(channel[j] * f);
            }
        }

        // Not rounded: at alpha 255 the scale is a little above 1 and keeps the value.
        const double alpha_scale = p.alpha * static_cast<double>(kKeyerOneBy255);
        for (int j = 0; j < 3; ++j) {
            const int c = Trunc(channel[j] * alpha_scale);
            channel[j] = c >= 255 ? 255 : c;
        }

        double opacity = share * r.clean_up_alpha;
        opacity = opacity < 1 ? 1 - opacity : 0.0;
        *out = PF_Pixel{static_cast<A_u_char>(Trunc(p.alpha * opacity)), static_cast<A_u_char>(channel[0]),
                        static_cast<A_u_char>(channel[1]), static_cast<A_u_char>(channel[2])};
    }
    return PF_Err_NONE;
}

// The vector loops. Each lane does the per-pixel steps above exactly, in the
// same order and precision; only the truncations need care: the straightforward
// code holds a value at +-1e9 before it converts it, which the vector loop does
// not, so a row whose coefficients could drive any value that far takes the
// straightforward loop instead (only slider values far outside their ranges do).
namespace {

// Whether every value the steps can reach with this record stays well inside
// the int range: each bound below is an upper bound of a truncated value.
bool KeyerVectorFits(const KeyerFrameRecord& r, const KeyerRowKey& key, float inv_level)
{
    constexpr double kSafe = 1.0e8;
    const double adjusted = 255.0 * (1.0 + __builtin_fabs(key.gloss_2_scale));
    const double other = 255.0 * (1.0 + __builtin_fabs(key.dx) + __builtin_fabs(key.dy));
    const double matte = adjusted + __builtin_fabs(r.black_gloss) + other * __builtin_fabs(r.matte_density);
    // The backing share.
    const double share = adjusted * __builtin_fabs(r.level_ratio) * __builtin_fabs(inv_level) + 1;
    double removed = __builtin_fabs(r.backing_red) + __builtin_fabs(r.red_veil);
    removed += __builtin_fabs(r.backing_green) + __builtin_fabs(r.green_veil);
    removed += __builtin_fabs(r.backing_blue) + __builtin_fabs(r.blue_veil);
    // A channel after the backing removal.
    const double c = adjusted + share * removed;
    const double s1 = (255 + c) * __builtin_fabs(r.black_balance * kKeyerOneBy255) + c;
    const double s2 = s1 * ((255 + s1) * __builtin_fabs(r.gray_balance * kKeyerOneBy65025) + 1);
    const double w = s2 * __builtin_fabs(r.white_balance);
    const double gate = c * (3 * __builtin_fabs(r.gate_1_3) + __builtin_fabs(r.gate_2) + 1);
    const double cleaned = c * (1 + share * __builtin_fabs(r.clean_up_color));
    const double opacity = 255 * (1 + share * __builtin_fabs(r.clean_up_alpha));
    // Written so that a NaN anywhere fails the test.
    return matte < kSafe && share < kSafe && c < 1.0e7 && w + gate < kSafe && cleaned < kSafe && opacity < kSafe;
}

// What the vector loops take from the record, once per row call, as the
// doubles (and the one float) the per-pixel steps use. Kept in locals: the
// record itself could be written through the output pointer as far as the
// compiler knows, so it would be read again for every pixel.
struct KeyerLaneConstants {
    double gloss_2_scale;
    double dx;
    float dy;
    double black_gloss;
    double matte_density;
    double level_ratio;
    double inv_level;
    double clean_up_alpha;
    double clean_up_color;
    double removed[3];
    double black_scale;
    double gray_scale;
    double white_balance;
    double gate_1_3;
    double gate_2;
    double other_gate;
};

KeyerLaneConstants KeyerLaneConstantsOf(const KeyerFrameRecord& r, const KeyerRowKey& key, float inv_level)
{
    KeyerLaneConstants k;
    k.gloss_2_scale = key.gloss_2_scale;
    k.dx = key.dx;
    k.dy = key.dy;
    k.black_gloss = r.black_gloss;
    k.matte_density = r.matte_density;
    k.level_ratio = r.level_ratio;
    k.inv_level = inv_level;
    k.clean_up_alpha = r.clean_up_alpha;
    k.clean_up_color = r.clean_up_color;
    k.removed[0] = r.backing_red - r.red_veil;
    k.removed[1] = r.backing_green - r.green_veil;
    k.removed[2] = r.backing_blue - r.blue_veil;
    k.black_scale = r.black_balance * kKeyerOneBy255;
    k.gray_scale = r.gray_balance * kKeyerOneBy65025;
    k.white_balance = r.white_balance;
    k.gate_1_3 = r.gate_1_3;
    k.gate_2 = r.gate_2;
    k.other_gate = 1.0f - r.gate_1_3;
    return k;
}

// The matte signal of L::N pixels: their adjusted backing values and the limited signal.
template <typename L>
FRAME_ALWAYS_INLINE void KeyerSignalLanes(const KeyerLaneConstants& k, typename L::I c, typename L::I x,
                                          typename L::I y, typename L::I* adjusted_out, typename L::D* matte_out)
{
    typedef typename L::D D;
    typedef typename L::I I;
    // Only the Black Gloss 2 product is truncated, as in the Matte view.
    I adjusted = c - L::Trunc(L::ToDouble(255 - c) * k.gloss_2_scale);
    adjusted = adjusted < 0 ? 0 : adjusted;

    // KeyerOtherTerm, lane by lane.
    const D xv = L::ToDouble(x);
    const D yv = L::ToDouble(y);
    const D xd = xv * k.dx;
    const D yd = L::Widen(L::ToFloat(y) * k.dy);
    const D low = xv < yv ? xv : yv;
    const D x_pick = xd > low ? xd : low;
    const D y_pick = yd > low ? yd : low;
    const D other = xd > yd ? x_pick : y_pick;

    const D ad = L::ToDouble(adjusted);
    D matte = (ad - k.black_gloss) - other * k.matte_density;
    const D limit = L::Widen(L::Round(ad * k.level_ratio));
    matte = matte < limit ? matte : limit;
    *adjusted_out = adjusted;
    *matte_out = matte;
}

template <typename L, int B>
FRAME_ALWAYS_INLINE void KeyerMatteLanes(const KeyerLaneConstants& k, const PF_Pixel* in, PF_Pixel* out)
{
    typedef typename L::D D;
    typedef typename L::I I;
    typedef typename L::U U;
    const U px = L::Load(in);
    const I alpha = FrameByteLanes<L>(px, 0);
    const I c = FrameByteLanes<L>(px, 8 + 8 * B);
    const I x = FrameByteLanes<L>(px, 8 + 8 * kFrameOtherX[B]);
    const I y = FrameByteLanes<L>(px, 8 + 8 * kFrameOtherY[B]);
    I adjusted;
    D matte;
    KeyerSignalLanes<L>(k, c, x, y, &adjusted, &matte);
    const D zero = FrameSplat<L>(0.0);
    D share = matte > 0 ? matte * k.inv_level : zero;
    share = share * k.clean_up_alpha;
    const D opacity = share < 1 ? 1 - share : zero;
    const I grey = L::Trunc(opacity * L::ToDouble(alpha));
    const I opaque = alpha * 0 + 255;
    L::Store(out, FramePackPixels<L>(opaque, grey, grey, grey));
}

// Settings that leave a step of the composite doing nothing, so that the
// vector loop can leave the step out; each test below says why the step then
// gives back its input exactly.
enum KeyerCompositeForm {
    // Black Gloss 2 above 0: with a zero scale, (255 - c) * 0 is +0 or -0 and
    // c minus it is c, a whole number that truncation keeps.
    KEYER_FORM_GLOSS_2 = 1,
    // Black, Gray or White Balance away from 50: with zero balance scales the
    // products are +0 or -0, s1 = v and s2 = s1 * 1 = v, and a white balance
    // of exactly 1 keeps s2.
    KEYER_FORM_FLARE_CURVE = 2,
    KEYER_FORM_CLEAN_UP = 4
};

int KeyerCompositeFormOf(const KeyerLaneConstants& k)
{
    return (k.gloss_2_scale != 0 ? KEYER_FORM_GLOSS_2 : 0) |
           (k.black_scale != 0 || k.gray_scale != 0 || k.white_balance != 1 ? KEYER_FORM_FLARE_CURVE : 0) |
           (k.clean_up_color != 0 ? KEYER_FORM_CLEAN_UP : 0);
}

// The channels are whole numbers throughout, so they stay in double lanes and
// each truncation keeps its result there; the pixel's values, the limit's
// rounding to float and the output are the only conversions.
template <typename L, int B, int form>
FRAME_ALWAYS_INLINE void KeyerCompositeLanes(const KeyerLaneConstants& k, const PF_Pixel* in, PF_Pixel* out)
{
    typedef typename L::D D;
    typedef typename L::I I;
    typedef typename L::U U;
    constexpr int X = kFrameOtherX[B];
    constexpr int Y = kFrameOtherY[B];
    const U px = L::Load(in);
    const I y_byte = FrameByteLanes<L>(px, 8 + 8 * Y);
    D channel[3] = {L::template Channel<1>(px), L::template Channel<2>(px), L::template Channel<3>(px)};
    const D zero = FrameSplat<L>(0.0);

    // The matte signal (KeyerSignalLanes, with the whole difference truncated).
    const D c = channel[B];
    D adjusted = c;
    if constexpr ((form & KEYER_FORM_GLOSS_2) != 0) {
        adjusted = L::TruncKeep(c - (255.0 - c) * k.gloss_2_scale);
        adjusted = L::Max(zero, adjusted);  // adjusted < 0 ? 0 : adjusted
    }
    const D xv = channel[X];
    const D yv = channel[Y];
    const D xd = xv * k.dx;
    const D yd = L::Widen(L::ToFloat(y_byte) * k.dy);
    const D low = L::Min(xv, yv);
    const D x_pick = L::Max(xd, low);
    const D y_pick = L::Max(yd, low);
    const D other = xd > yd ? x_pick : y_pick;
    D matte = (adjusted - k.black_gloss) - other * k.matte_density;
    const D matte_limit = L::Widen(L::Round(adjusted * k.level_ratio));
    matte = L::Min(matte, matte_limit);
    const D share = matte > 0 ? matte * k.inv_level : zero;
    // Where no pixel shows backing, the removal, the clean-up and the opacity
    // give back their inputs: channel - (+-0) is the channel, 1 - 0 * f is 1.
    const bool keyed = !L::All(share == 0.0);

    channel[B] = adjusted;
    if (keyed) {
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) {
            channel[j] = L::Max(L::TruncKeep(channel[j] - share * k.removed[j]), zero);
        }
    }

    // Flare limit on the backing channel. The two forms of the gate share
    // P * gate_1_3; their first products are |P - Q| times gate_1_3 or gate_2
    // (P - Q and Q - P are whole numbers, so the difference is exact either way).
    const D v = channel[B];
    const D p = channel[X];
    const D q = channel[Y];
    D w = v;
    if constexpr ((form & KEYER_FORM_FLARE_CURVE) != 0) {
        const D s1 = (255.0 - v) * k.black_scale + v;
        const D s2 = s1 * ((255.0 - s1) * k.gray_scale + 1);
        w = s2 * k.white_balance;
    }
    const auto first_larger = p > q;
    const D gap = first_larger ? p - q : q - p;
    const D gap_gate = first_larger ? FrameSplat<L>(k.gate_1_3) : FrameSplat<L>(k.gate_2);
    const D last = first_larger ? q : p;
    const D limit = (gap * gap_gate + p * k.gate_1_3) + last * k.other_gate;
    const D excess = w - limit;
    // Truncating zero gives zero, so the cut can be taken from the held excess.
    channel[B] = L::Max(v - L::TruncKeep(L::Max(excess, zero)), zero);

    if constexpr ((form & KEYER_FORM_CLEAN_UP) != 0) {
        if (keyed) {
            D f = 1 - share * k.clean_up_color;
            f = L::Max(zero, f);  // f < 0 ? 0 : f
#pragma GCC unroll 3
            for (int j = 0; j < 3; ++j) {
                channel[j] = L::TruncKeep(channel[j] * f);
            }
        }
    }

    const D ad = L::template Channel<0>(px);
    const D full = FrameSplat<L>(255.0);
    if (L::All(ad == 255.0)) {
        // At full alpha the scale is a little above 1 and keeps every channel
        // below 10^7 (the reach test holds them there), so only the cap acts.
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) {
            channel[j] = L::Min(full, channel[j]);  // channel >= 255 ? 255 : channel
        }
    } else {
        const D alpha_scale = ad * static_cast<double>(kKeyerOneBy255);
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) {
            channel[j] = L::Min(full, L::TruncKeep(channel[j] * alpha_scale));
        }
    }

    D out_alpha = ad;
    if (keyed) {
        D opacity = share * k.clean_up_alpha;
        opacity = opacity < 1 ? 1 - opacity : zero;
        out_alpha = L::TruncKeep(ad * opacity);
    }
    L::Store(out, L::PackWhole(out_alpha, channel[0], channel[1], channel[2]));
}

template <typename L, int B>
FRAME_ALWAYS_INLINE void KeyerMatteWalkOn(const KeyerLaneConstants& k, A_long width, const PF_Pixel* in,
                                          PF_Pixel* out)
{
    FrameWalkLanes<L>(in, out, width, [&](const PF_Pixel* i, PF_Pixel* o) FRAME_LAMBDA_INLINE {
        KeyerMatteLanes<L, B>(k, i, o);
    });
}

template <typename L, int B, int form>
FRAME_ALWAYS_INLINE void KeyerCompositeWalkOn(const KeyerLaneConstants& k, A_long width, const PF_Pixel* in,
                                              PF_Pixel* out)
{
    FrameWalkLanes<L>(in, out, width, [&](const PF_Pixel* i, PF_Pixel* o) FRAME_LAMBDA_INLINE {
        KeyerCompositeLanes<L, B, form>(k, i, o);
    });
}

template <typename L, int B>
FRAME_ALWAYS_INLINE void KeyerCompositeWalkForm(const KeyerLaneConstants& k, A_long width, const PF_Pixel* in,
                                                PF_Pixel* out)
{
    switch (KeyerCompositeFormOf(k)) {
    case 0: KeyerCompositeWalkOn<L, B, 0>(k, width, in, out); break;
    case 1: KeyerCompositeWalkOn<L, B, 1>(k, width, in, out); break;
    case 2: KeyerCompositeWalkOn<L, B, 2>(k, width, in, out); break;
    case 3: KeyerCompositeWalkOn<L, B, 3>(k, width, in, out); break;
    case 4: KeyerCompositeWalkOn<L, B, 4>(k, width, in, out); break;
    case 5: KeyerCompositeWalkOn<L, B, 5>(k, width, in, out); break;
    case 6: KeyerCompositeWalkOn<L, B, 6>(k, width, in, out); break;
    default: KeyerCompositeWalkOn<L, B, 7>(k, width, in, out); break;
    }
}

enum class KeyerView { Matte, Composite };

template <typename L, KeyerView view>
FRAME_ALWAYS_INLINE void KeyerWalk(const KeyerLaneConstants& constants, int backing, A_long width,
                                   const PF_Pixel* in, PF_Pixel* out)
{
    // A copy of its own, which no store to the output can touch, lets the
    // loop keep the constants in registers.
    const KeyerLaneConstants k = constants;
    if constexpr (view == KeyerView::Matte) {
        switch (backing) {
        case 0: KeyerMatteWalkOn<L, 0>(k, width, in, out); break;
        case 1: KeyerMatteWalkOn<L, 1>(k, width, in, out); break;
        default: KeyerMatteWalkOn<L, 2>(k, width, in, out); break;
        }
    } else {
        switch (backing) {
        case 0: KeyerCompositeWalkForm<L, 0>(k, width, in, out); break;
        case 1: KeyerCompositeWalkForm<L, 1>(k, width, in, out); break;
        default: KeyerCompositeWalkForm<L, 2>(k, width, in, out); break;
        }
    }
}

template <KeyerView view>
void KeyerVector(const KeyerLaneConstants& k, int backing, A_long width, const PF_Pixel* in, PF_Pixel* out)
{
    KeyerWalk<FrameSse2Lanes, view>(k, backing, width, in, out);
}

#if FRAME_HAVE_AVX2_PATH
template <KeyerView view>
FRAME_AVX2_LOOP void KeyerAvx2(const KeyerLaneConstants& k, int backing, A_long width, const PF_Pixel* in,
                               PF_Pixel* out)
{
    KeyerWalk<FrameAvx2Lanes, view>(k, backing, width, in, out);
}
#else
template <KeyerView view>
void KeyerAvx2(const KeyerLaneConstants& k, int backing, A_long width, const PF_Pixel* in, PF_Pixel* out)
{
    KeyerVector<view>(k, backing, width, in, out);
}
#endif

template <KeyerView view>
PF_Err KeyerRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out,
                  PF_IteratePixelFunc reference)
{
    const KeyerFrameRecord& r = *static_cast<const KeyerFrameRecord*>(refcon);
    if (r.row_width <= 0) {
        return PF_Err_NONE;
    }
    if (path == FRAME_PATH_REFERENCE) {
        return reference(refcon, x, y, in, out);
    }
    const KeyerRowKey key = RowKeyOf(r);
    const float inv_level = 1.0f / r.backing_level;
    if (!KeyerVectorFits(r, key, inv_level)) {
        return reference(refcon, x, y, in, out);
    }
    const KeyerLaneConstants k = KeyerLaneConstantsOf(r, key, inv_level);
    if (path == FRAME_PATH_AVX2) {
        KeyerAvx2<view>(k, key.backing, r.row_width, in, out);
    } else {
        KeyerVector<view>(k, key.backing, r.row_width, in, out);
    }
    return PF_Err_NONE;
}

}  // namespace

PF_Err KeyerMatteRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return KeyerRowOn<KeyerView::Matte>(path, refcon, x, y, in, out, KeyerMatteRowReference);
}

PF_Err KeyerCompositeRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in,
                           PF_Pixel* out)
{
    return KeyerRowOn<KeyerView::Composite>(path, refcon, x, y, in, out, KeyerCompositeRowReference);
}

PF_Err KeyerMatteRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return KeyerMatteRowOn(FrameFastestPath(), refcon, x, y, in, out);
}

PF_Err KeyerCompositeRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return KeyerCompositeRowOn(FrameFastestPath(), refcon, x, y, in, out);
}
