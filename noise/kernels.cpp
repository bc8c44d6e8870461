#include <stddef.h>
#include <string.h>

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

namespace {

// The pixel's backing fraction k, its backing amount over the backing level,
// where the amount is above 0; false, k left as it is, elsewhere.
bool FractionAt(const RowConstants& row, const PF_Pixel* pixel, double* k)
{
    const double m = BackingAmount(row.record, pixel);
    if (!(m > 0)) {
        return false;
    }
    *k = m * row.inv;
    return true;
}

}  // namespace

PF_Err NoiseMatteRowReference(void* refcon, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    const RowConstants row = RowConstantsOf(refcon);
    for (A_long i = 0; i < row.record->row_width; ++i) {
        double k;
        int v = 255;
        if (FractionAt(row, &in[i], &k)) {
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
        double k;
        out[i].alpha = 255;
        if (!FractionAt(row, &in[i], &k) || k <= 0) {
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
        double k;
        const bool inside = FractionAt(row, &in[i], &k) && k > 0 && InFilterArea(ExcessAt(row.record, &in[i], k));
        out[i].alpha = inside ? 255 : 0;
    }
    return PF_Err_NONE;
}

namespace {

// The two outermost rows of the extent, which the grain filter leaves as they are.
bool FilterEdgeRow(const NoiseFilterRecord& filter, A_long y)
{
    const A_long p = y - filter.extent_top;
    return p <= 1 || p >= filter.frame.row_count - 2;
}

// The grain filter's verdict for one pixel away from the extent's edges.
PF_Pixel FilterPixel(const PF_Pixel* colour, const PF_Pixel* mask, A_long in_rowbytes, A_long out_rowbytes)
{
    if (mask->alpha == 0 || !MaskRow3Full(mask)) {
        return *colour;
    }
    if (!MaskRow5Full(mask)) {
        return MeanRow3(colour, in_rowbytes);
    }
    if (!MaskBox3Full(mask, out_rowbytes)) {
        return MeanRow5(colour, in_rowbytes);
    }
    if (!MaskBox5Full(mask, out_rowbytes)) {
        return MeanBox3(colour, in_rowbytes);
    }
    return MeanBox5(colour, in_rowbytes);
}

}  // namespace

PF_Err NoiseFilterRowReference(void* refcon, A_long, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    const NoiseFilterRecord* filter = static_cast<const NoiseFilterRecord*>(refcon);
    const NoiseFrameRecord* record = &filter->frame;
    const A_long in_rowbytes = filter->input_rowbytes;
    const A_long out_rowbytes = filter->output_rowbytes;
    const A_long width = record->row_width;

    // The two outermost rows and columns of the extent are never filtered, which
    // keeps every window, and every mask byte read, inside the extent.
    const bool edge_row = FilterEdgeRow(*filter, y);

    for (A_long i = 0; i < width; ++i) {
        const PF_Pixel result = edge_row || i <= 1 || i >= width - 2
                                    ? in[i]
                                    : FilterPixel(&in[i], &out[i], in_rowbytes, out_rowbytes);
        out[i].red = result.red;
        out[i].green = result.green;
        out[i].blue = result.blue;
    }
    return PF_Err_NONE;
}

PF_Err NoiseRestoreAlphaRowReference(void* refcon, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    const NoiseFrameRecord* record = static_cast<const NoiseFrameRecord*>(refcon);
    for (A_long i = 0; i < record->row_width; ++i) {
        out[i].alpha = in[i].alpha;
    }
    return PF_Err_NONE;
}

// The vector grain filter. Each pixel becomes four 16-bit lanes: its own mask
// bit (1 where the output's alpha is not 0) and the input's red, green and
// blue. Column sums over rows 0, -1..+1 and -2..+2 of a chunk of the row go to
// small buffers; sums of 1, 3 or 5 neighbouring columns then give, in one
// vector, the colour sum of every window and, in the mask lane, how many of
// its cells are in the filter area. A window's mask test passes exactly when
// the count is its number of cells: MaskRow3Full with the pixel's own mask
// is the row-3 count 3; after it, MaskRow5Full is the row-5 count 5,
// MaskBox3Full the 3x3 count 9 and MaskBox5Full the 5x5 count 25, the row's
// own cells being known full by then. The largest colour sum, 25 x 255, fits
// 16 bits.
namespace {

// Division of a window sum by its cell count: (sum * multiplier) >> (16 + shift),
// exact for every sum the window can reach (checked below).
struct MeanDivision {
    int cells;
    uint16_t multiplier;
    int shift;
};

constexpr MeanDivision kMeanRow3 = {3, 21846, 0};
constexpr MeanDivision kMeanRow5 = {5, 13108, 0};
constexpr MeanDivision kMeanBox3 = {9, 7282, 0};
constexpr MeanDivision kMeanBox5 = {25, 10486, 2};

constexpr bool DivisionExact(MeanDivision d)
{
    for (uint32_t sum = 0; sum <= 255u * d.cells; ++sum) {
        if (((sum * d.multiplier) >> (16 + d.shift)) != sum / d.cells) {
            return false;
        }
    }
    return true;
}
static_assert(DivisionExact(kMeanRow3) && DivisionExact(kMeanRow5) && DivisionExact(kMeanBox3) &&
              DivisionExact(kMeanBox5));

// Pixels per chunk of the row whose column sums are kept at once.
constexpr int kFilterChunk = 64;

struct FilterSse2Lanes {
    enum { P = 4 };  // pixels per byte vector; a lane vector holds P / 2
    typedef uint8_t B __attribute__((vector_size(16)));
    typedef uint32_t U __attribute__((vector_size(16)));
    typedef uint16_t W __attribute__((vector_size(16)));

    static FRAME_ALWAYS_INLINE B LoadB(const PF_Pixel* p) { return (B)_mm_loadu_si128((const __m128i*)p); }
    static FRAME_ALWAYS_INLINE void StoreB(PF_Pixel* p, B v) { _mm_storeu_si128((__m128i*)p, (__m128i)v); }
    static FRAME_ALWAYS_INLINE W LoadW(const uint16_t* p) { return (W)_mm_loadu_si128((const __m128i*)p); }
    static FRAME_ALWAYS_INLINE void StoreW(uint16_t* p, W v) { _mm_storeu_si128((__m128i*)p, (__m128i)v); }
    static FRAME_ALWAYS_INLINE void Widen(B b, W* low, W* high)
    {
        *low = (W)_mm_unpacklo_epi8((__m128i)b, _mm_setzero_si128());
        *high = (W)_mm_unpackhi_epi8((__m128i)b, _mm_setzero_si128());
    }
    // Every lane is at most 255 here, so the saturating pack keeps it.
    static FRAME_ALWAYS_INLINE B Narrow(W low, W high) { return (B)_mm_packus_epi16((__m128i)low, (__m128i)high); }
    static FRAME_ALWAYS_INLINE W MulHigh(W v, uint16_t m) { return (W)_mm_mulhi_epu16((__m128i)v, _mm_set1_epi16(m)); }
    // The first lane of each pixel in all four.
    static FRAME_ALWAYS_INLINE W SpreadFirst(W v)
    {
        return (W)_mm_shufflehi_epi16(_mm_shufflelo_epi16((__m128i)v, 0), 0);
    }
    // Whether every pixel word of a comparison holds.
    static FRAME_ALWAYS_INLINE bool AllWords(U m) { return _mm_movemask_epi8((__m128i)m) == 0xffff; }
};

#if FRAME_HAVE_AVX2_PATH
struct FilterAvx2Lanes {
    enum { P = 8 };
    typedef uint8_t B __attribute__((vector_size(32)));
    typedef uint32_t U __attribute__((vector_size(32)));
    typedef uint16_t W __attribute__((vector_size(32)));

    static inline FRAME_TARGET_AVX2 B LoadB(const PF_Pixel* p) { return (B)_mm256_loadu_si256((const __m256i*)p); }
    static inline FRAME_TARGET_AVX2 void StoreB(PF_Pixel* p, B v) { _mm256_storeu_si256((__m256i*)p, (__m256i)v); }
    static inline FRAME_TARGET_AVX2 W LoadW(const uint16_t* p) { return (W)_mm256_loadu_si256((const __m256i*)p); }
    static inline FRAME_TARGET_AVX2 void StoreW(uint16_t* p, W v) { _mm256_storeu_si256((__m256i*)p, (__m256i)v); }
    static inline FRAME_TARGET_AVX2 void Widen(B b, W* low, W* high)
    {
        *low = (W)_mm256_cvtepu8_epi16(_mm256_castsi256_si128((__m256i)b));
        *high = (W)_mm256_cvtepu8_epi16(_mm256_extracti128_si256((__m256i)b, 1));
    }
    // The pack works within 128-bit halves; the permutation puts the pixels back in order.
    static inline FRAME_TARGET_AVX2 B Narrow(W low, W high)
    {
        return (B)_mm256_permute4x64_epi64(_mm256_packus_epi16((__m256i)low, (__m256i)high), 0xD8);
    }
    static inline FRAME_TARGET_AVX2 W MulHigh(W v, uint16_t m)
    {
        return (W)_mm256_mulhi_epu16((__m256i)v, _mm256_set1_epi16(m));
    }
    static inline FRAME_TARGET_AVX2 W SpreadFirst(W v)
    {
        return (W)_mm256_shufflehi_epi16(_mm256_shufflelo_epi16((__m256i)v, 0), 0);
    }
    static inline FRAME_TARGET_AVX2 bool AllWords(U m) { return _mm256_movemask_epi8((__m256i)m) == -1; }
};
#endif

// The four lanes of one pixel column: rows 0, -1..+1 and -2..+2.
struct FilterColumn {
    uint16_t row[4];
    uint16_t box3[4];
    uint16_t box5[4];
};

FRAME_ALWAYS_INLINE void FilterColumnAt(const PF_Pixel* in, const PF_Pixel* out, A_long in_rowbytes,
                                        A_long out_rowbytes, uint16_t* row, uint16_t* box3, uint16_t* box5)
{
    uint16_t lanes[5][4];
    for (int dy = -2; dy <= 2; ++dy) {
        const PF_Pixel c = *RowAt(in, dy, in_rowbytes);
        lanes[dy + 2][0] = RowAt(out, dy, out_rowbytes)->alpha != 0 ? 1 : 0;
        lanes[dy + 2][1] = c.red;
        lanes[dy + 2][2] = c.green;
        lanes[dy + 2][3] = c.blue;
    }
    for (int j = 0; j < 4; ++j) {
        row[j] = lanes[2][j];
        box3[j] = static_cast<uint16_t>(lanes[1][j] + lanes[2][j] + lanes[3][j]);
        box5[j] = static_cast<uint16_t>(box3[j] + lanes[0][j] + lanes[4][j]);
    }
}

template <typename L>
FRAME_ALWAYS_INLINE typename L::B FilterSplat(uint32_t word)
{
    typename L::U u = {};
    return (typename L::B)(u + word);
}

// Pixels [first, first + count) of a row away from the extent's top and bottom
// edges, with first >= 2 and first + count <= width - 2.
template <typename L>
FRAME_ALWAYS_INLINE void FilterChunk(const PF_Pixel* in, PF_Pixel* out, A_long width, A_long in_rowbytes,
                                     A_long out_rowbytes, A_long first, int count)
{
    typedef typename L::B B;
    typedef typename L::W W;
    enum { P = L::P, H = L::P / 2, LANES = 4 * (kFilterChunk + 4 + L::P) };
    // Column k of the buffers is pixel first - 2 + k.
    uint16_t row[LANES];
    uint16_t box3[LANES];
    uint16_t box5[LANES];
    const int columns = count + 4;
    const PF_Pixel* in_at = in + first - 2;
    const PF_Pixel* out_at = out + first - 2;
    const B colour_bytes = FilterSplat<L>(0xffffff00u);
    const B alpha_bytes = FilterSplat<L>(0x000000ffu);
    const B one = FilterSplat<L>(0x00000001u);

    // Whole vectors of columns, past the ones needed where the row goes on,
    // so that a chunk's sums take no column on its own.
    int vector_columns = (columns + P - 1) / P * P;
    const A_long row_left = width - (first - 2);
    if (vector_columns > row_left) {
        vector_columns = static_cast<int>(row_left) / P * P;
    }
    int k = 0;
    for (; k < vector_columns; k += P) {
        W low[5];
        W high[5];
#pragma GCC unroll 5
        for (int dy = -2; dy <= 2; ++dy) {
            const B colour = L::LoadB(RowAt(in_at + k, dy, in_rowbytes));
            const B alpha = L::LoadB(RowAt(out_at + k, dy, out_rowbytes)) & alpha_bytes;
            const B lanes = (colour & colour_bytes) | (alpha < one ? alpha : one);
            L::Widen(lanes, &low[dy + 2], &high[dy + 2]);
        }
        const W low3 = low[1] + low[2] + low[3];
        const W high3 = high[1] + high[2] + high[3];
        L::StoreW(row + 4 * k, low[2]);
        L::StoreW(row + 4 * (k + H), high[2]);
        L::StoreW(box3 + 4 * k, low3);
        L::StoreW(box3 + 4 * (k + H), high3);
        L::StoreW(box5 + 4 * k, low3 + low[0] + low[4]);
        L::StoreW(box5 + 4 * (k + H), high3 + high[0] + high[4]);
    }
    for (; k < columns; ++k) {
        FilterColumnAt(in_at + k, out_at + k, in_rowbytes, out_rowbytes, row + 4 * k, box3 + 4 * k,
                       box5 + 4 * k);
    }

    // The verdict for the H pixels from pixel first + q: the mean of the largest
    // window whose cells are all in the filter area, or the pixel's own colour.
    const auto verdict = [&](int q) FRAME_LAMBDA_INLINE {
        const uint16_t* r = row + 4 * (q + 2);
        const uint16_t* b3 = box3 + 4 * (q + 2);
        const uint16_t* b5 = box5 + 4 * (q + 2);
        const W own = L::LoadW(r);
        const W row3 = (L::LoadW(r - 4) + own) + L::LoadW(r + 4);
        const W row5 = (row3 + L::LoadW(r - 8)) + L::LoadW(r + 8);
        const W sum3 = (L::LoadW(b3 - 4) + L::LoadW(b3)) + L::LoadW(b3 + 4);
        const W sum5 = (((L::LoadW(b5 - 8) + L::LoadW(b5 - 4)) + L::LoadW(b5)) + L::LoadW(b5 + 4)) + L::LoadW(b5 + 8);

        W result = L::MulHigh(sum5, kMeanBox5.multiplier) >> kMeanBox5.shift;
        result = L::SpreadFirst((W)(sum5 < 25)) ? L::MulHigh(sum3, kMeanBox3.multiplier) : result;
        result = L::SpreadFirst((W)(sum3 < 9)) ? L::MulHigh(row5, kMeanRow5.multiplier) : result;
        result = L::SpreadFirst((W)(row5 < 5)) ? L::MulHigh(row3, kMeanRow3.multiplier) : result;
        return L::SpreadFirst((W)(row3 < 3)) ? own : result;
    };

    int q = 0;
    for (; q + H <= count; q += H) {
        const W result = verdict(q);
        // Two lane vectors make one vector of pixels; the second may reach past
        // the chunk's end and is then left out.
        if (q + P <= count) {
            const W second = verdict(q + H);
            PF_Pixel* o = out + first + q;
            const B before = L::LoadB(o);
            L::StoreB(o, (before & alpha_bytes) | (L::Narrow(result, second) & colour_bytes));
            q += H;
        } else {
            PF_Pixel pixels[P] = {};
            PF_Pixel* o = out + first + q;
            memcpy(pixels, o, sizeof(PF_Pixel) * H);
            const B before = L::LoadB(pixels);
            L::StoreB(pixels, (before & alpha_bytes) | (L::Narrow(result, result) & colour_bytes));
            memcpy(o, pixels, sizeof(PF_Pixel) * H);
        }
    }
    for (; q < count; ++q) {
        const A_long i = first + q;
        const PF_Pixel result = FilterPixel(&in[i], &out[i], in_rowbytes, out_rowbytes);
        out[i].red = result.red;
        out[i].green = result.green;
        out[i].blue = result.blue;
    }
}

// Whether every pixel of [first, first + P) keeps its colour because its own
// mask or one beside it is 0 (the first test of the filter): then no window
// sum is needed. Reads the mask of pixels first - 1 to first + P.
template <typename L>
FRAME_ALWAYS_INLINE bool FilterGroupKeeps(const PF_Pixel* mask)
{
    typedef typename L::U U;
    const U left = (U)L::LoadB(mask - 1) & 0xffu;
    const U own = (U)L::LoadB(mask) & 0xffu;
    const U right = (U)L::LoadB(mask + 1) & 0xffu;
    return L::AllWords((U)((left == 0) | (own == 0) | (right == 0)));
}

// The middle of a row, pixels 2 to width - 3, in groups of P pixels: a group
// that keeps its colour takes the input's colour bytes at once; runs of the
// other groups go through FilterChunk, which sums their windows.
template <typename L>
FRAME_ALWAYS_INLINE void FilterMiddle(const NoiseFilterRecord& filter, PF_Pixel* in, PF_Pixel* out)
{
    typedef typename L::B B;
    enum { P = L::P };
    const A_long width = filter.frame.row_width;
    const A_long last = width - 2;
    const A_long in_rowbytes = filter.input_rowbytes;
    const A_long out_rowbytes = filter.output_rowbytes;
    if (last - 2 < P) {
        FilterChunk<L>(in, out, width, in_rowbytes, out_rowbytes, 2, static_cast<int>(last - 2));
        return;
    }
    const B colour_bytes = FilterSplat<L>(0xffffff00u);
    A_long run = -1;  // first pixel of the pending run of groups to filter, or -1
    const auto flush = [&](A_long end) FRAME_LAMBDA_INLINE {
        for (A_long first = run; first < end; first += kFilterChunk) {
            const A_long rest = end - first;
            FilterChunk<L>(in, out, width, in_rowbytes, out_rowbytes, first,
                           rest < kFilterChunk ? static_cast<int>(rest) : kFilterChunk);
        }
        run = -1;
    };
    // The groups tile [2, last); a last short group starts further left
    // instead: pixels it takes again get the same bytes, since the pass reads
    // only the input's colour and the output's alpha. The masks of a batch of
    // groups are tested before any of them is written: a load that overlaps a
    // store still on its way would wait for it.
    enum { BATCH = 64 };
    A_long firsts[BATCH];
    bool keeps[BATCH];
    for (A_long base = 2; base < last;) {
        int n = 0;
        for (; n < BATCH && base < last; ++n, base += P) {
            firsts[n] = base + P <= last ? base : last - P;
            keeps[n] = FilterGroupKeeps<L>(out + firsts[n]);
        }
        for (int j = 0; j < n; ++j) {
            const A_long first = firsts[j];
            if (keeps[j]) {
                if (run >= 0) {
                    flush(first);
                }
                const B before = L::LoadB(out + first);
                L::StoreB(out + first, (before & ~colour_bytes) | (L::LoadB(in + first) & colour_bytes));
            } else if (run < 0) {
                run = first;
            }
        }
    }
    if (run >= 0) {
        flush(last);
    }
}

void FilterMiddleVector(const NoiseFilterRecord& filter, PF_Pixel* in, PF_Pixel* out)
{
    FilterMiddle<FilterSse2Lanes>(filter, in, out);
}

#if FRAME_HAVE_AVX2_PATH
FRAME_AVX2_LOOP void FilterMiddleAvx2(const NoiseFilterRecord& filter, PF_Pixel* in, PF_Pixel* out)
{
    FilterMiddle<FilterAvx2Lanes>(filter, in, out);
}
#else
void FilterMiddleAvx2(const NoiseFilterRecord& filter, PF_Pixel* in, PF_Pixel* out)
{
    FilterMiddleVector(filter, in, out);
}
#endif

// The output's alpha bytes from the input's, the colour bytes kept.
template <typename L>
FRAME_ALWAYS_INLINE void RestoreAlpha(A_long width, const PF_Pixel* in, PF_Pixel* out)
{
    typedef typename L::B B;
    const B alpha_bytes = FilterSplat<L>(0x000000ffu);
    A_long i = 0;
    for (; i + L::P <= width; i += L::P) {
        L::StoreB(out + i, (L::LoadB(out + i) & ~alpha_bytes) | (L::LoadB(in + i) & alpha_bytes));
    }
    for (; i < width; ++i) {
        out[i].alpha = in[i].alpha;
    }
}

void RestoreAlphaVector(A_long width, const PF_Pixel* in, PF_Pixel* out)
{
    RestoreAlpha<FilterSse2Lanes>(width, in, out);
}

#if FRAME_HAVE_AVX2_PATH
FRAME_AVX2_LOOP void RestoreAlphaAvx2(A_long width, const PF_Pixel* in, PF_Pixel* out)
{
    RestoreAlpha<FilterAvx2Lanes>(width, in, out);
}
#else
void RestoreAlphaAvx2(A_long width, const PF_Pixel* in, PF_Pixel* out)
{
    RestoreAlphaVector(width, in, out);
}
#endif

}  // namespace

PF_Err NoiseFilterRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    const NoiseFilterRecord& filter = *static_cast<const NoiseFilterRecord*>(refcon);
    const A_long width = filter.frame.row_width;
    if (path == FRAME_PATH_REFERENCE || FilterEdgeRow(filter, y) || width <= 4) {
        return NoiseFilterRowReference(refcon, x, y, in, out);
    }
    // The two pixels at each end keep their colour.
    const A_long ends[4] = {0, 1, width - 2, width - 1};
    for (A_long i : ends) {
        out[i].red = in[i].red;
        out[i].green = in[i].green;
        out[i].blue = in[i].blue;
    }
    if (path == FRAME_PATH_AVX2) {
        FilterMiddleAvx2(filter, in, out);
    } else {
        FilterMiddleVector(filter, in, out);
    }
    return PF_Err_NONE;
}

PF_Err NoiseRestoreAlphaRowOn(FrameKernelPath path, void* refcon, A_long x, A_long y, PF_Pixel* in,
                              PF_Pixel* out)
{
    const NoiseFrameRecord& record = *static_cast<const NoiseFrameRecord*>(refcon);
    if (path == FRAME_PATH_REFERENCE) {
        return NoiseRestoreAlphaRowReference(refcon, x, y, in, out);
    }
    if (path == FRAME_PATH_AVX2) {
        RestoreAlphaAvx2(record.row_width, in, out);
    } else {
        RestoreAlphaVector(record.row_width, in, out);
    }
    return PF_Err_NONE;
}

PF_Err NoiseFilterRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return NoiseFilterRowOn(FrameFastestPath(), refcon, x, y, in, out);
}

PF_Err NoiseRestoreAlphaRow(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return NoiseRestoreAlphaRowOn(FrameFastestPath(), refcon, x, y, in, out);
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
    constexpr int X = kFrameOtherX[B];
    constexpr int Y = kFrameOtherY[B];
    const U px = L::Load(in);
    const D channel[3] = {L::template Channel<1>(px), L::template Channel<2>(px), L::template Channel<3>(px)};
    const D zero = FrameSplat<L>(0.0);
    const D p = channel[B];
    const D o = L::Max(channel[X], channel[Y]);
    const D d = (p - k.black_gloss) - k.matte_density * o;
    const D c = p * k.level_ratio;
    const D m = L::Min(d, c);

    if constexpr (view == NoiseView::Matte) {
        const D fraction = m * k.inv;
        const D grey = fraction < 1 ? L::TruncKeep((1 - fraction) * 255) : zero;
        const D v = m > 0 ? grey : FrameSplat<L>(255.0);
        const I g = L::Trunc(v);
        L::Store(out, FramePackPixels<L>(g * 0 + 255, g, g, g));
        return;
    }

    if constexpr (view == NoiseView::Mask) {
        // inv is positive, so the fraction is above 0 exactly where m is and
        // m * inv is; elsewhere the limits below are finite and not used.
        const D fraction = m * k.inv;
        // A channel byte is at most its truncated limit exactly when the
        // excess is at most 0 (both are whole numbers).
        auto inside = fraction > 0;
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) {
            inside &= channel[j] <= L::TruncKeep(fraction * k.backing[j] + k.offset[j]);
        }
        // Only the alpha byte is written; the colour bytes stay as they are.
        const U before = L::Load(out);
        L::Store(out, (before & ~0xffu) | (L::Words(inside) & 0xffu));
    } else {
        const D fraction = m > 0 ? m * k.inv : zero;
        const auto backed = fraction > 0;
        D excess[3];
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) {
            excess[j] = channel[j] - L::TruncKeep(fraction * k.backing[j] + k.offset[j]);
        }
        const auto inside = backed & (excess[0] <= 0) & (excess[1] <= 0) & (excess[2] <= 0);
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
FRAME_ALWAYS_INLINE void NoiseWalk(const NoiseFrameRecord& r, const NoiseLaneConstants& constants,
                                   const PF_Pixel* in, PF_Pixel* out)
{
    // A copy of its own, which no store to the output can touch, lets the
    // loop keep the constants in registers.
    const NoiseLaneConstants k = constants;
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
