#include "corrector/corrector.h"

#include <stddef.h>

namespace {

// A channel by its byte offset in the pixel: 1 red, 2 green, 3 blue (alpha is 0).
inline int ByteOf(const PF_Pixel& p, int offset)
{
    return reinterpret_cast<const A_u_char*>(&p)[offset];
}

// What both row functions take from the record once per call.
struct CorrectorRowKey {
    int backing;  // byte offset of the backing channel
    int other_1;
    int other_2;
    double black_gloss;
    double matte_density;
    float level_ratio;
};

// Per backing channel (0 red, 1 green, 2 blue): the byte offsets of that
// channel and of the two others.
const int kOffsets[3][3] = {{1, 2, 3}, {2, 3, 1}, {3, 2, 1}};

CorrectorRowKey RowKeyOf(const CorrectorFrameRecord& r)
{
    const int channel = r.backing_channel;
    CorrectorRowKey key;
    key.backing = kOffsets[channel][0];
    key.other_1 = kOffsets[channel][1];
    key.other_2 = kOffsets[channel][2];
    key.black_gloss = r.black_gloss;
    key.matte_density = r.matte_density;
    key.level_ratio = r.level_ratio;
    return key;
}

// The backing channel less the black gloss and the density times the larger
// other channel, capped by the level ratio times the backing channel.
inline double BackingAmount(const CorrectorRowKey& key, const PF_Pixel& p)
{
    const int c = ByteOf(p, key.backing);
    const int o1 = ByteOf(p, key.other_1);
    const int o2 = ByteOf(p, key.other_2);
    const double amount = (c - key.black_gloss) - key.matte_density * (o1 > o2 ? o1 : o2);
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
PF_Err WalkRow(void* refcon, A_long x, A_long y, const PF_Pixel* in, PF_Pixel* out)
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

PF_Err CorrectorMatteRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return WalkRow<MatteView>(refcon, x, y, in, out);
}

PF_Err CorrectorCorrectedRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return WalkRow<CorrectedView>(refcon, x, y, in, out);
}
