#include "keyer/keyer.h"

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

inline int ChannelOf(const PF_Pixel& p, int channel)
{
    return channel == 0 ? p.red : channel == 1 ? p.green : p.blue;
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
    key.x = kKeyerOtherX[key.backing];
    key.y = kKeyerOtherY[key.backing];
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
    const int c = ChannelOf(p, key.backing);
    int adjusted;
    if constexpr (truncation == GlossTruncation::Product) {
        adjusted = c - Trunc(static_cast<double>(255 - c) * key.gloss_2_scale);
    } else {
        adjusted = Trunc(c - static_cast<double>(255 - c) * key.gloss_2_scale);
    }
    if (adjusted < 0) {
        adjusted = 0;
    }
    const double other = KeyerOtherTerm(static_cast<float>(ChannelOf(p, key.x)), key.dx,
                                        static_cast<float>(ChannelOf(p, key.y)), key.dy);
    double matte = (adjusted - static_cast<double>(r.black_gloss)) - other * r.matte_density;
    // A darker copy of the backing shows backing only in proportion to its brightness.
    const float limit = static_cast<float>(adjusted * static_cast<double>(r.level_ratio));
    if (!(matte < limit)) {
        matte = limit;
    }
    return {adjusted, matte};
}

}  // namespace

PF_Err KeyerMatteRow(void* refcon, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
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

PF_Err KeyerCompositeRow(void* refcon, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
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
