// Vector lanes for the row functions, and the choice of instruction set.
//
// The vectorised row functions do, lane by lane, exactly the operations of the
// straightforward per-pixel code, in the same order and with the same
// roundings: element-wise IEEE arithmetic gives the same results in a vector
// lane as in a scalar register, and the build allows no contraction into fused
// multiply-adds. The generic vectors below compile to SSE2 on the x86 baseline
// and to AVX2 inside functions marked FRAME_TARGET_AVX2.
#ifndef FRAME_SIMD_H
#define FRAME_SIMD_H

#include <stdint.h>
#include <string.h>

#include "frame/host.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#else
#error "the vector row functions are written for x86 (SSE2, AVX2)"
#endif

// Which code a row function runs: the straightforward per-pixel loop, the
// vector loop on the build's baseline instructions, or the vector loop on AVX2.
enum FrameKernelPath {
    FRAME_PATH_REFERENCE = 0,
    FRAME_PATH_VECTOR = 1,
    FRAME_PATH_AVX2 = 2
};

// AVX2 on Linux and on 64-bit Windows; the 32-bit Windows build keeps SSE2.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && (!defined(_WIN32) || defined(_WIN64))
#define FRAME_HAVE_AVX2_PATH 1
#define FRAME_TARGET_AVX2 __attribute__((target("avx2")))
// The entry of an AVX2 loop: everything it calls is inlined into it, so the
// AVX2 lane helpers land in AVX2 code even through templates without the target.
#define FRAME_AVX2_LOOP __attribute__((target("avx2"), flatten))
#else
#define FRAME_HAVE_AVX2_PATH 0
#define FRAME_TARGET_AVX2
#define FRAME_AVX2_LOOP
#endif

#define FRAME_ALWAYS_INLINE inline __attribute__((always_inline))
// A lambda handed to FrameWalkLanes must be inlined too: compiled on its own it
// would not get the instruction set of the function it is written in.
#define FRAME_LAMBDA_INLINE __attribute__((always_inline))

// The helpers below pass vectors by value but are always inlined, so no call
// with a vector argument exists whose ABI could differ between AVX and SSE code.
#pragma GCC diagnostic ignored "-Wpsabi"

// Whether this processor can run `path`. Reads the compiler runtime's CPU
// description, filled once when the library loads.
inline bool FramePathAvailable(FrameKernelPath path)
{
    switch (path) {
    case FRAME_PATH_REFERENCE:
    case FRAME_PATH_VECTOR:
        return true;
    case FRAME_PATH_AVX2:
#if FRAME_HAVE_AVX2_PATH
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

inline FrameKernelPath FrameFastestPath()
{
    return FramePathAvailable(FRAME_PATH_AVX2) ? FRAME_PATH_AVX2 : FRAME_PATH_VECTOR;
}

// The lanes a comparison of two vectors gives.
template <typename V>
struct FrameMaskOf {
    typedef decltype(V{} < V{}) type;
};

// The lanes of one instruction set. Arithmetic, comparisons and selections use
// the compiler's vector operators; conversions between lanes of different
// widths go through the intrinsics, which the compiler would otherwise split.
// In the SSE2 lanes only the low two int, float and pixel lanes are used.
struct FrameSse2Lanes {
    enum { N = 2 };
    typedef double D __attribute__((vector_size(16)));
    typedef float F __attribute__((vector_size(16)));
    typedef int32_t I __attribute__((vector_size(16)));
    typedef uint32_t U __attribute__((vector_size(16)));

    static FRAME_ALWAYS_INLINE U Load(const PF_Pixel* p) { return (U)_mm_loadl_epi64((const __m128i*)p); }
    static FRAME_ALWAYS_INLINE void Store(PF_Pixel* p, U v) { _mm_storel_epi64((__m128i*)p, (__m128i)v); }
    static FRAME_ALWAYS_INLINE D ToDouble(I v) { return _mm_cvtepi32_pd((__m128i)v); }
    // Truncation toward zero; the caller keeps values inside the int range.
    static FRAME_ALWAYS_INLINE I Trunc(D v) { return (I)_mm_cvttpd_epi32(v); }
    static FRAME_ALWAYS_INLINE D Widen(F v) { return _mm_cvtps_pd(v); }
    static FRAME_ALWAYS_INLINE F Round(D v) { return _mm_cvtpd_ps(v); }
    static FRAME_ALWAYS_INLINE F ToFloat(I v) { return _mm_cvtepi32_ps((__m128i)v); }
    // Truncation toward zero kept in double lanes.
    static FRAME_ALWAYS_INLINE D TruncKeep(D v) { return ToDouble(Trunc(v)); }
    // Whether every used lane of a double comparison holds.
    static FRAME_ALWAYS_INLINE bool All(typename FrameMaskOf<D>::type m)
    {
        return _mm_movemask_pd((__m128d)m) == 3;
    }
    // a > b ? a : b and a < b ? a : b, lane by lane, in one instruction each;
    // the order of the operands decides what signed zeros and NaNs give.
    static FRAME_ALWAYS_INLINE D Max(D a, D b) { return _mm_max_pd(a, b); }
    static FRAME_ALWAYS_INLINE D Min(D a, D b) { return _mm_min_pd(a, b); }
    // Channel byte `Byte` of each pixel word as a double.
    template <int Byte>
    static FRAME_ALWAYS_INLINE D Channel(U v)
    {
        return ToDouble((I)((v >> (8 * Byte)) & 0xffu));
    }
    // The same plus 2^52: the byte then stands in the low bits of its lane.
    template <int Byte>
    static FRAME_ALWAYS_INLINE D BiasedChannel(U v)
    {
        const D magic = {0x1p52, 0x1p52};
        return Channel<Byte>(v) + magic;
    }
    // Each 64-bit lane narrowed to its low 32 bits: a double comparison gives
    // one all-ones or all-zeros word per pixel.
    static FRAME_ALWAYS_INLINE U LowWords(__m128i lanes) { return (U)_mm_shuffle_epi32(lanes, _MM_SHUFFLE(2, 0, 2, 0)); }
    static FRAME_ALWAYS_INLINE U Words(typename FrameMaskOf<D>::type m) { return LowWords((__m128i)m); }
    // The low bytes of three biased lanes (2^52 plus a whole number 0 to 255)
    // moved to bytes 1, 2 and 3 of the lane's low word; the exponents leave the
    // low word, and byte 0 stays 0.
    static FRAME_ALWAYS_INLINE __m128i Spread(D red, D green, D blue)
    {
        const __m128i r = _mm_slli_epi64((__m128i)red, 8);
        const __m128i g = _mm_slli_epi64((__m128i)green, 16);
        const __m128i b = _mm_slli_epi64((__m128i)blue, 24);
        return _mm_or_si128(r, _mm_or_si128(g, b));
    }
    // Pixel words from three biased lanes; the alpha byte is 0.
    static FRAME_ALWAYS_INLINE U PackBiased(D red, D green, D blue) { return LowWords(Spread(red, green, blue)); }
    // mask ? a : b, word by word, for masks of whole words.
    static FRAME_ALWAYS_INLINE U Select(U mask, U a, U b) { return (mask & a) | (~mask & b); }
    // Pixel words from whole numbers 0 to 255 in double lanes: adding 2^52
    // leaves each number in the low bits of its lane.
    static FRAME_ALWAYS_INLINE U PackWhole(D alpha, D red, D green, D blue)
    {
        const D magic = {0x1p52, 0x1p52};
        return LowWords(_mm_or_si128((__m128i)(alpha + magic), Spread(red + magic, green + magic, blue + magic)));
    }
};

#if FRAME_HAVE_AVX2_PATH
struct FrameAvx2Lanes {
    enum { N = 4 };
    typedef double D __attribute__((vector_size(32)));
    typedef float F __attribute__((vector_size(16)));
    typedef int32_t I __attribute__((vector_size(16)));
    typedef uint32_t U __attribute__((vector_size(16)));

    static inline FRAME_TARGET_AVX2 U Load(const PF_Pixel* p)
    {
        return (U)_mm_loadu_si128((const __m128i*)p);
    }
    static inline FRAME_TARGET_AVX2 void Store(PF_Pixel* p, U v)
    {
        _mm_storeu_si128((__m128i*)p, (__m128i)v);
    }
    static inline FRAME_TARGET_AVX2 D ToDouble(I v) { return _mm256_cvtepi32_pd((__m128i)v); }
    static inline FRAME_TARGET_AVX2 I Trunc(D v) { return (I)_mm256_cvttpd_epi32(v); }
    static inline FRAME_TARGET_AVX2 D Widen(F v) { return _mm256_cvtps_pd(v); }
    static inline FRAME_TARGET_AVX2 F Round(D v) { return _mm256_cvtpd_ps(v); }
    static inline FRAME_TARGET_AVX2 F ToFloat(I v) { return _mm_cvtepi32_ps((__m128i)v); }
    static inline FRAME_TARGET_AVX2 D TruncKeep(D v) { return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    static inline FRAME_TARGET_AVX2 bool All(typename FrameMaskOf<D>::type m)
    {
        return _mm256_movemask_pd((__m256d)m) == 15;
    }
    static inline FRAME_TARGET_AVX2 D Max(D a, D b) { return _mm256_max_pd(a, b); }
    static inline FRAME_TARGET_AVX2 D Min(D a, D b) { return _mm256_min_pd(a, b); }
    // The byte lands in the low bits of a lane whose exponent makes it 2^52
    // plus the byte, and 2^52 is taken off again: exact, and no conversion.
    template <int Byte>
    static inline FRAME_TARGET_AVX2 D Channel(U v)
    {
        const D magic = {0x1p52, 0x1p52, 0x1p52, 0x1p52};
        return BiasedChannel<Byte>(v) - magic;
    }
    template <int Byte>
    static inline FRAME_TARGET_AVX2 D BiasedChannel(U v)
    {
        const __m256i both = _mm256_broadcastsi128_si256((__m128i)v);
        const __m256i pick = _mm256_setr_epi8(Byte, -1, -1, -1, -1, -1, -1, -1, 4 + Byte, -1, -1, -1, -1, -1, -1, -1,
                                              8 + Byte, -1, -1, -1, -1, -1, -1, -1, 12 + Byte, -1, -1, -1, -1, -1,
                                              -1, -1);
        const __m256i exponent = _mm256_set1_epi64x(0x4330000000000000LL);
        return (D)_mm256_or_si256(_mm256_shuffle_epi8(both, pick), exponent);
    }
    static inline FRAME_TARGET_AVX2 U LowWords(__m256i lanes)
    {
        const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
        return (U)_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(lanes, low_halves));
    }
    static inline FRAME_TARGET_AVX2 U Words(typename FrameMaskOf<D>::type m) { return LowWords((__m256i)m); }
    static inline FRAME_TARGET_AVX2 __m256i Spread(D red, D green, D blue)
    {
        const __m256i r = _mm256_slli_epi64((__m256i)red, 8);
        const __m256i g = _mm256_slli_epi64((__m256i)green, 16);
        const __m256i b = _mm256_slli_epi64((__m256i)blue, 24);
        return _mm256_or_si256(r, _mm256_or_si256(g, b));
    }
    static inline FRAME_TARGET_AVX2 U PackBiased(D red, D green, D blue) { return LowWords(Spread(red, green, blue)); }
    static inline FRAME_TARGET_AVX2 U Select(U mask, U a, U b)
    {
        return (U)_mm_blendv_epi8((__m128i)b, (__m128i)a, (__m128i)mask);
    }
    static inline FRAME_TARGET_AVX2 U PackWhole(D alpha, D red, D green, D blue)
    {
        const D magic = {0x1p52, 0x1p52, 0x1p52, 0x1p52};
        return LowWords(_mm256_or_si256((__m256i)(alpha + magic), Spread(red + magic, green + magic, blue + magic)));
    }
};
#endif

// Byte `shift` / 8 of each pixel word, as ints.
template <typename L>
FRAME_ALWAYS_INLINE typename L::I FrameByteLanes(typename L::U v, int shift)
{
    return (typename L::I)((v >> shift) & 0xffu);
}

// Assembles pixel words from four int lanes, each taken modulo 256 as a byte
// store would.
template <typename L>
FRAME_ALWAYS_INLINE typename L::U FramePackPixels(typename L::I alpha, typename L::I red, typename L::I green,
                                                  typename L::I blue)
{
    typedef typename L::U U;
    return ((U)alpha & 0xffu) | (((U)red & 0xffu) << 8) | (((U)green & 0xffu) << 16) | (((U)blue & 0xffu) << 24);
}

template <typename L>
FRAME_ALWAYS_INLINE typename L::D FrameSplat(double v)
{
    typename L::D d = {};
    return d + v;
}

// Runs `body` over `width` pixels, N at a time; the last few pixels go through
// a buffer of N, so every pixel takes the same vector code.
template <typename L, typename Body>
FRAME_ALWAYS_INLINE void FrameWalkLanes(const PF_Pixel* in, PF_Pixel* out, A_long width, Body body)
{
    enum { N = L::N };
    A_long i = 0;
    for (; i + N <= width; i += N) {
        body(in + i, out + i);
    }
    if (i < width) {
        PF_Pixel in_tail[N] = {};
        PF_Pixel out_tail[N] = {};
        const A_long rest = width - i;
        memcpy(in_tail, in + i, sizeof(PF_Pixel) * rest);
        memcpy(out_tail, out + i, sizeof(PF_Pixel) * rest);
        body(in_tail, out_tail);
        memcpy(out + i, out_tail, sizeof(PF_Pixel) * rest);
    }
}

#endif
