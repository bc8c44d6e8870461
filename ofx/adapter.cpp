/*
 * Presents one linked effect, written for the PF_ interface, as an OpenFX image effect. The host's
 * actions arrive at MainEntry: load fetches the suites, the describe actions turn the effect's
 * table into parameters and clips, and create builds an Instance that later actions find by
 * handle. A render converts the clips to 8-bit ARGB worlds of the whole frame, runs the effect in
 * a RenderSlot, and writes the window back. Edits of colours go through a separate control host
 * under control_mutex. The suite pointers are shared, so the host record and load must come before
 * other actions.
 */
#include "ofx/adapter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "host/effect_text.h"
#include "host/effect_host.h"
#include "host/thread_pool.h"
#include "host/world.h"

#ifndef FX_OFX_VERSION_MAJOR
// The test looks at the major number alone, so a build that defines it has to define the minor and
// patch numbers too. With none defined the version is 0.0.0.
#define FX_OFX_VERSION_MAJOR 0
#define FX_OFX_VERSION_MINOR 0
#define FX_OFX_VERSION_PATCH 0
#endif

namespace fx::ofx {

using namespace ::ofx;

// Windows builds count the effect's alerts themselves (ofx/alert_win.cpp).
#ifdef _WIN32
int TakeAlerts();
#endif

namespace {

// Set before the load action, by the plug-in record's setHost or by SetHost. The pointer is kept
// and not a copy, so the host's record has to stay alive while the plug-in is in use.
const OfxHost* g_host = nullptr;
const OfxPropertySuiteV1* g_prop = nullptr;
const OfxImageEffectSuiteV1* g_effect = nullptr;
const OfxParameterSuiteV1* g_param = nullptr;
// Optional, unlike the three suites above: CheckSuites does not ask for it, and Tell writes to
// stderr when it is null.
const OfxMessageSuiteV1* g_message = nullptr;

// Parameters from the effect's table.

bool Declared(const FrameParamRow& row)
{
    // Layer rows become clips and group rows become groups, so neither has a value to read or set.
    // Their entries in Instance::params stay null.
    return row.kind == PF_Param_SLIDER || row.kind == PF_Param_POPUP || row.kind == PF_Param_COLOR;
}

// The script name of a row: its label without blanks or punctuation
// ("Gate 1/3" is Gate13).
std::string ParamName(const FrameParamRow& row)
{
    // The ranges are tested by hand so that the result does not depend on the locale. The host
    // knows a parameter by this name, so changing a label also changes the name that projects and
    // scripts refer to. Labels that differ in punctuation alone would collide.
    std::string name;
    for (const char* c = row.name; c != nullptr && *c != 0; ++c) {
        if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')) {
            name += *c;
        }
    }
    return name;
}

std::vector<std::string> ChoiceLabels(const FrameParamRow& row)
{
    // The fx:: prefix is needed: the bare name would find this one-argument function, which hides
    // the outer one.
    return fx::ChoiceLabels(row.choices, row.num_choices);
}

// Scales 0..255 to the 0..1 of the host's colours. ByteFromFloat undoes it: 200 becomes 0.7843,
// and 0.7843 * 255 + 0.5 truncates to 200 again. The comparisons in InstanceChanged and
// SupervisedEdit rest on this round trip.
double UnitFromByte(A_u_char b)
{
    return b / 255.0;
}

std::string Hex(PF_Pixel c)
{
    // Room for the #, six digits and the closing zero. Red 40, green 200, blue 60 gives #28C83C.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.red, c.green, c.blue);
    return text;
}

// Alpha is left out because the host's RGB parameters carry none; its value here depends on which
// record the pixel came from.
bool SameColour(PF_Pixel a, PF_Pixel b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Takes the first popup in the table as the view selector. With -1, OutputAlpha falls back to the
// first entry of the effect's view list.
int ViewRow(const EffectSpec& spec)
{
    for (std::size_t r = 0; r < spec.rows.size(); ++r) {
        if (spec.rows[r].kind == PF_Param_POPUP) {
            return static_cast<int>(r);
        }
    }
    return -1;
}

// Returns a table row, not a host index: callers add 1 to reach the parameter, as index 0 is the
// input. An effect without a second input gives -1.
int LayerRow(const EffectSpec& spec)
{
    for (std::size_t r = 0; r < spec.rows.size(); ++r) {
        if (spec.rows[r].kind == PF_Param_LAYER) {
            return static_cast<int>(r);
        }
    }
    return -1;
}

// The way out when there is no instance to attach a message to, as in load and describe, or no
// message suite.
void Complain(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", ThisEffect().name, text.c_str());
}

// Images.

enum class Depth { kByte, kShort, kFloat };
// ReadRow changes values for kPremultiplied alone; opaque and straight pixels reach the effect as
// they come.
enum class Alpha { kOpaque, kPremultiplied, kStraight };

// Holds a host image for the lifetime of the object. The destructor gives the handle back, after
// which data and row pointers are no longer valid, and copying is disabled because two copies
// would release one handle twice. Bounds are half open, and rows count upwards from y1.
struct Image {
    OfxPropertySetHandle handle = nullptr;
    char* data = nullptr;
    OfxRectI bounds{};
    std::ptrdiff_t rowbytes = 0;
    Depth depth = Depth::kByte;
    Alpha alpha = Alpha::kStraight;
    std::string identifier;  // the host's label of the picture; "" when none

    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image()
    {
        if (handle != nullptr) {
            g_effect->clipReleaseImage(handle);
        }
    }
    int pixel_bytes() const { return depth == Depth::kByte ? 4 : depth == Depth::kShort ? 8 : 16; }
    // Takes y in the clip's pixel coordinates, not from 0. The signed, pointer-sized product
    // allows negative row bytes and keeps tall, wide images from overflowing an int.
    char* row(int y) const { return data + static_cast<std::ptrdiff_t>(y - bounds.y1) * rowbytes; }
    bool contains_row(int y) const { return y >= bounds.y1 && y < bounds.y2; }
};

// Copies the string, whose memory belongs to the host. A null set, a failed read and a null value
// give "", so callers can compare the result with a known constant without checking a status.
std::string GetString(OfxPropertySetHandle props, const char* name, int index = 0)
{
    char* value = nullptr;
    if (props == nullptr || g_prop->propGetString(props, name, index, &value) != kStatOK || value == nullptr) {
        return "";
    }
    return value;
}

// Fetches a clip's image and reads its description; "" when it is usable,
// else why not.
std::string FetchImage(OfxImageClipHandle clip, OfxTime time, Image& image, const char* clip_name)
{
    if (g_effect->clipGetImage(clip, time, nullptr, &image.handle) != kStatOK || image.handle == nullptr) {
        // Cleared so that the destructor releases nothing, and so that Render can tell an image
        // that never came from one that came but cannot be used. Later failures keep the handle,
        // and the destructor returns it.
        image.handle = nullptr;
        return std::string("the host gave no ") + clip_name + " image";
    }
    void* data = nullptr;
    int bounds[4] = {};
    int rowbytes = 0;
    if (g_prop->propGetPointer(image.handle, kImagePropData, 0, &data) != kStatOK ||
        g_prop->propGetIntN(image.handle, kImagePropBounds, 4, bounds) != kStatOK ||
        g_prop->propGetInt(image.handle, kImagePropRowBytes, 0, &rowbytes) != kStatOK) {
        return std::string("the ") + clip_name + " image lacks its data, bounds or row bytes";
    }
    image.data = static_cast<char*>(data);
    image.bounds = OfxRectI{bounds[0], bounds[1], bounds[2], bounds[3]};
    image.rowbytes = rowbytes;
    const std::string depth = GetString(image.handle, kPropPixelDepth);
    if (depth == kBitDepthByte) {
        image.depth = Depth::kByte;
    } else if (depth == kBitDepthShort) {
        image.depth = Depth::kShort;
    } else if (depth == kBitDepthFloat) {
        image.depth = Depth::kFloat;
    } else {
        return std::string("the ") + clip_name + " image has depth \"" + depth +
               "\"; 8-bit, 16-bit and 32-bit float images are supported";
    }
    const std::string components = GetString(image.handle, kPropComponents);
    if (components != kComponentRGBA) {
        return std::string("the ") + clip_name + " image has components \"" + components +
               "\"; RGBA images are supported";
    }
    const std::string alpha = GetString(image.handle, kPropPreMultiplication);
    // A state that is neither of the two named ones, an unset one included, counts as straight, so
    // its colours are not divided by alpha.
    image.alpha = alpha == kImagePreMultiplied ? Alpha::kPremultiplied
                  : alpha == kImageOpaque      ? Alpha::kOpaque
                                               : Alpha::kStraight;
    // Empty bounds hold no pixels, so such an image may come without data.
    if (image.data == nullptr && image.bounds.x2 > image.bounds.x1 && image.bounds.y2 > image.bounds.y1) {
        return std::string("the ") + clip_name + " image has no data";
    }
    // Used as the reuse key for a converted plate. A host that sets none leaves "", which turns
    // reuse off.
    image.identifier = GetString(image.handle, kImagePropUniqueIdentifier);
    return "";
}

// Float RGBA pixels to 8-bit ARGB, by ByteFromFloat's rule, four pixels at a
// time in double precision as the scalar rule computes: MAXPD against 0 turns
// a NaN into 0 as the rule does, and truncation is floor for what is left.
int BytesFromFloatRow(const float* p, int n, PF_Pixel* out)
{
    // Counts the pixels done, a multiple of four. ReadRow finishes the rest with the scalar rule;
    // without SSE2 this returns 0 and the scalar loop does the whole row.
    int i = 0;
#ifdef __SSE2__
    const __m128d scale = _mm_set1_pd(255.0);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d zero = _mm_setzero_pd();
    const __m128d top = _mm_set1_pd(255.0);
    const auto pixel = [&](const float* q) {
        const __m128 v = _mm_loadu_ps(q);
        // Scale, add a half, truncate: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, which the
        // upper limit brings to 255.
        __m128d rg = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(v), scale), half);
        __m128d ba = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), scale), half);
        // The operand order matters. MAXPD returns its second operand when either is a NaN, so
        // zero has to stand second, and the maximum has to come before the minimum: a NaN that met
        // the minimum first would become 255.
        rg = _mm_min_pd(_mm_max_pd(rg, zero), top);
        ba = _mm_min_pd(_mm_max_pd(ba, zero), top);
        // Each conversion leaves its two integers in the low half, so joining the low halves gives
        // R, G, B, A.
        const __m128i rgba = _mm_unpacklo_epi64(_mm_cvttpd_epi32(rg), _mm_cvttpd_epi32(ba));
        return _mm_shuffle_epi32(rgba, _MM_SHUFFLE(2, 1, 0, 3));  // A, R, G, B
    };
    for (; i + 4 <= n; i += 4) {
        // The values are already within 0..255, so the saturating packs change none of them. They
        // narrow 32 bits to 16 and then to 8, keeping the four pixels in order.
        const __m128i a = _mm_packs_epi32(pixel(p + 4 * i), pixel(p + 4 * i + 4));
        const __m128i b = _mm_packs_epi32(pixel(p + 4 * i + 8), pixel(p + 4 * i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
#else
    (void)p;
    (void)n;
    (void)out;
#endif
    return i;
}

// 8-bit ARGB pixels to float RGBA, by FloatFromByte's rule (a float division
// by 255), four pixels at a time.
int FloatsFromByteRow(const PF_Pixel* in, int n, float* p)
{
    int i = 0;
#ifdef __SSE2__
    const __m128 scale = _mm_set1_ps(255.0f);
    const __m128i zero = _mm_setzero_si128();
    const auto put = [&](__m128i argb, float* q) {
        // Moves lanes A, R, G, B to R, G, B, A, the reverse of the shuffle in BytesFromFloatRow.
        const __m128i rgba = _mm_shuffle_epi32(argb, _MM_SHUFFLE(0, 3, 2, 1));
        _mm_storeu_ps(q, _mm_div_ps(_mm_cvtepi32_ps(rgba), scale));
    };
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Interleaving with zero widens unsigned bytes to 16 bits, and the unpacks below widen
        // those to 32, four lanes to a pixel.
        const __m128i lo = _mm_unpacklo_epi8(v, zero);
        const __m128i hi = _mm_unpackhi_epi8(v, zero);
        put(_mm_unpacklo_epi16(lo, zero), p + 4 * i);
        put(_mm_unpackhi_epi16(lo, zero), p + 4 * i + 4);
        put(_mm_unpacklo_epi16(hi, zero), p + 4 * i + 8);
        put(_mm_unpackhi_epi16(hi, zero), p + 4 * i + 12);
    }
#else
    (void)in;
    (void)n;
    (void)p;
#endif
    return i;
}

// One row of an image, x from x0 to x1 (all inside its bounds), as 8-bit
// ARGB, unpremultiplied where the image is premultiplied.
void ReadRow(const Image& image, int y, int x0, int x1, PF_Pixel* out)
{
    // The image may start at any x, so the offset is taken from its own left edge: x0 = 10 in an
    // image that starts at -5 is pixel 15 of the row.
    const char* base = image.row(y) + static_cast<std::ptrdiff_t>(x0 - image.bounds.x1) * image.pixel_bytes();
    const int n = x1 - x0;
    switch (image.depth) {
    case Depth::kByte: {
        if constexpr (std::endian::native == std::endian::little) {
            // R,G,B,A bytes read as one word; rotated, they are A,R,G,B.
            int i = 0;
#ifdef __SSE2__
            for (; i + 4 <= n; i += 4) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 4 * i));
                // In a little-endian word the bytes R, G, B, A read as AABBGGRR. Rotated left by 8
                // they are BBGGRRAA, which is stored as A, R, G, B, the order of PF_Pixel. SSE2
                // has no rotate, hence two shifts and an OR.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                                 _mm_or_si128(_mm_slli_epi32(v, 8), _mm_srli_epi32(v, 24)));
            }
#endif
            for (; i < n; ++i) {
                std::uint32_t v;
                // Copied through memcpy because the host's row need not be aligned for a 32-bit
                // read, and a cast pointer would break the aliasing rules.
                std::memcpy(&v, base + 4 * i, 4);
                v = std::rotl(v, 8);
                std::memcpy(out + i, &v, 4);
            }
        } else {
            const auto* p = reinterpret_cast<const std::uint8_t*>(base);
            for (int i = 0; i < n; ++i, p += 4) {
                out[i] = PF_Pixel{p[3], p[0], p[1], p[2]};
            }
        }
        break;
    }
    case Depth::kShort: {
        const auto* p = reinterpret_cast<const std::uint16_t*>(base);
        for (int i = 0; i < n; ++i, p += 4) {
            out[i] = PF_Pixel{ByteFromShort(p[3]), ByteFromShort(p[0]), ByteFromShort(p[1]), ByteFromShort(p[2])};
        }
        break;
    }
    case Depth::kFloat: {
        const auto* p = reinterpret_cast<const float*>(base);
        // Starts at the count the vector loop has done, so the two together cover the row once.
        for (int i = BytesFromFloatRow(p, n, out); i < n; ++i) {
            const float* q = p + 4 * static_cast<std::ptrdiff_t>(i);
            out[i] = PF_Pixel{ByteFromFloat(q[3]), ByteFromFloat(q[0]), ByteFromFloat(q[1]), ByteFromFloat(q[2])};
        }
        break;
    }
    }
    // Works on the converted bytes, so one step serves the three depths.
    if (image.alpha == Alpha::kPremultiplied) {
        for (int i = 0; i < n; ++i) {
            out[i] = Unpremultiply(out[i]);
        }
    }
}

// Writes pixels x0..x1 of an image row; `in` null writes transparent black.
void WriteRow(const Image& image, int y, int x0, int x1, const PF_Pixel* in)
{
    // Expects x0..x1 inside the image's bounds. Equal ends write nothing, which Render relies on
    // for empty margins. The effect's values go out without any change for alpha; OutputAlpha
    // tells the host how to read them.
    char* base = image.row(y) + static_cast<std::ptrdiff_t>(x0 - image.bounds.x1) * image.pixel_bytes();
    const int n = x1 - x0;
    if (in == nullptr) {
        // Zero bytes mean 0 in each depth, since a float of zero bits is 0.0.
        std::memset(base, 0, static_cast<std::size_t>(n) * static_cast<std::size_t>(image.pixel_bytes()));
        return;
    }
    switch (image.depth) {
    case Depth::kByte: {
        if constexpr (std::endian::native == std::endian::little) {
            int i = 0;
#ifdef __SSE2__
            for (; i + 4 <= n; i += 4) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
                // The reverse rotation of ReadRow: A, R, G, B reads as BBGGRRAA and becomes
                // AABBGGRR, stored as R, G, B, A.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(base + 4 * i),
                                 _mm_or_si128(_mm_srli_epi32(v, 8), _mm_slli_epi32(v, 24)));
            }
#endif
            for (; i < n; ++i) {
                std::uint32_t v;
                std::memcpy(&v, in + i, 4);
                v = std::rotr(v, 8);
                std::memcpy(base + 4 * i, &v, 4);
            }
        } else {
            auto* p = reinterpret_cast<std::uint8_t*>(base);
            for (int i = 0; i < n; ++i, p += 4) {
                p[0] = in[i].red;
                p[1] = in[i].green;
                p[2] = in[i].blue;
                p[3] = in[i].alpha;
            }
        }
        break;
    }
    case Depth::kShort: {
        auto* p = reinterpret_cast<std::uint16_t*>(base);
        for (int i = 0; i < n; ++i, p += 4) {
            p[0] = static_cast<std::uint16_t>(ShortFromByte(in[i].red));
            p[1] = static_cast<std::uint16_t>(ShortFromByte(in[i].green));
            p[2] = static_cast<std::uint16_t>(ShortFromByte(in[i].blue));
            p[3] = static_cast<std::uint16_t>(ShortFromByte(in[i].alpha));
        }
        break;
    }
    case Depth::kFloat: {
        // Built on first use. The language makes initialisation of a local static wait for other
        // threads, which matters as bands of rows reach this at once; afterwards the table is just
        // read.
        static const auto table = [] {
            std::vector<float> t(256);
            for (int b = 0; b < 256; ++b) {
                t[static_cast<std::size_t>(b)] = FloatFromByte(static_cast<A_u_char>(b));
            }
            return t;
        }();
        auto* p = reinterpret_cast<float*>(base);
        // The table serves the last n % 4 pixels, or the whole row without SSE2.
        for (int i = FloatsFromByteRow(in, n, p); i < n; ++i) {
            float* q = p + 4 * static_cast<std::ptrdiff_t>(i);
            q[0] = table[in[i].red];
            q[1] = table[in[i].green];
            q[2] = table[in[i].blue];
            q[3] = table[in[i].alpha];
        }
        break;
    }
    }
}

OfxRectI Intersect(OfxRectI a, OfxRectI b)
{
    OfxRectI r{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
    if (r.x2 < r.x1) {
        r.x2 = r.x1;
    }
    if (r.y2 < r.y1) {
        r.y2 = r.y1;
    }
    return r;
}

// Fills a world of the frame's size from an image: world row 0 is the frame's
// top row; pixels the image does not cover are transparent black.
void FillWorld(const Image& image, OfxRectI frame, World& world, ThreadPool& pool)
{
    const int width = frame.x2 - frame.x1;
    const OfxRectI covered = Intersect(frame, image.bounds);
    // Each world row depends on one image row, so the bands can be filled in any order and at the
    // same time.
    pool.ForRange(frame.y2 - frame.y1, [&](long first, long last) {
        for (long r = first; r < last; ++r) {
            // The host's rows count upwards and the world's downwards. For a frame from y 0 to
            // 1080, world row 0 is y 1079 and row 1079 is y 0.
            const int y = frame.y2 - 1 - static_cast<int>(r);
            PF_Pixel* out = world.row(static_cast<int>(r)).data();
            if (y < covered.y1 || y >= covered.y2 || covered.x2 <= covered.x1) {
                std::memset(out, 0, static_cast<std::size_t>(width) * sizeof(PF_Pixel));
                continue;
            }
            const int left = covered.x1 - frame.x1;
            const int right = covered.x2 - frame.x1;
            // Margin, picture and margin together write the full row, so nothing of an earlier
            // frame remains and the world needs no clearing first. With a frame 0..100 and an
            // image 10..90, 10 pixels are cleared, 80 read and 10 cleared.
            std::memset(out, 0, static_cast<std::size_t>(left) * sizeof(PF_Pixel));
            ReadRow(image, y, covered.x1, covered.x2, out + left);
            std::memset(out + right, 0, static_cast<std::size_t>(width - right) * sizeof(PF_Pixel));
        }
    });
}

// What a converted image was made from: the host's label of the picture and
// everything that shapes the conversion. A host gives a changed picture a
// new label, so an equal key (with a label) means an equal converted world.
struct ConvertedFrom {
    // An empty label matches nothing in same_as, so assigning ConvertedFrom{} marks a world as
    // holding nothing reusable.
    std::string identifier;  // "" when nothing is held
    OfxRectI frame{};
    OfxRectI bounds{};
    std::ptrdiff_t rowbytes = 0;
    Depth depth = Depth::kByte;
    Alpha alpha = Alpha::kStraight;

    // The frame is part of the key because the same picture lands at other world pixels when the
    // frame moves or changes size.
    static ConvertedFrom Of(const Image& image, OfxRectI frame)
    {
        return ConvertedFrom{image.identifier, frame, image.bounds, image.rowbytes, image.depth, image.alpha};
    }
    bool same_as(const ConvertedFrom& o) const
    {
        const auto same_rect = [](OfxRectI a, OfxRectI b) {
            return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
        };
        return !identifier.empty() && identifier == o.identifier && same_rect(frame, o.frame) &&
               same_rect(bounds, o.bounds) && rowbytes == o.rowbytes && depth == o.depth && alpha == o.alpha;
    }
};

// Instances.

// What a render needs of its own: a stand-in host and worlds. Renders running
// at once each take one; a finished render gives it back.
struct RenderSlot {
    RenderSlot(const EffectSpec& spec)
        : host(Plugin::Linked(spec.entry, spec.name)), pool(0)
    {
    }
    // Linked to the effect here but not yet set up; Render runs SetupHost once for a new slot.
    EffectHost host;
    ThreadPool pool;
    World input;
    World output;
    // SetLayer gives the host the address of this world. The slot therefore stays in one place on
    // the heap, and what moves between a render and the idle list is its unique_ptr.
    World layer;
    ConvertedFrom layer_from;   // what `layer` holds, for reuse on the next frame
    bool output_clear = false;  // every byte of `output` is 0
};

// One preset taken: the supervised row's colour before and after, and the
// values it replaced (host index, value), for an undo.
struct PresetStep {
    int row = 0;
    PF_Pixel from{};
    PF_Pixel to{};
    // The first number is a row of the effect's table, counted as `row` is; SupervisedEdit adds 1
    // to reach the host's parameter.
    std::vector<std::pair<int, A_long>> before;
};

// What the plug-in keeps for one effect instance of the host. The handles are filled in by
// CreateInstance and then just read. Renders may run at once on one instance, so the idle slots
// and the told messages have a mutex each, apart from the one for edits.
struct Instance {
    OfxImageEffectHandle handle = nullptr;
    bool general = false;
    OfxParamSetHandle param_set = nullptr;
    std::vector<OfxParamHandle> params;  // per row; null for groups and layers
    OfxImageClipHandle source = nullptr;
    OfxImageClipHandle output = nullptr;
    OfxImageClipHandle layer = nullptr;  // general context, effects with a layer

    std::mutex slots_mutex;
    // Grows to as many slots as renders have overlapped, and the slots stay until the instance is
    // destroyed.
    std::vector<std::unique_ptr<RenderSlot>> idle;

    std::mutex told_mutex;
    std::vector<std::string> told;  // each cause told once per instance

    // The changed-parameter handling (main thread): the stand-in host that
    // runs the effect's own handler, the last colour seen per row, the
    // parameters changed in the current bracket, the presets taken.
    std::recursive_mutex control_mutex;
    std::unique_ptr<EffectHost> control;
    // One entry per table row, so that a row number is the index. Entries of rows that are not
    // colours are filled at creation but not consulted.
    std::vector<PF_Pixel> colours;
    bool in_bracket = false;
    std::vector<std::string> bracket_changes;
    std::vector<PresetStep> steps;
    // True while SupervisedEdit sets values. The host may answer each one with an instance-changed
    // action on the same thread, which is why control_mutex is recursive; the flag makes those
    // nested calls return without acting.
    bool applying = false;
};

std::mutex g_instances_mutex;
// Owns the instances through plain pointers: CreateInstance releases them into the map and
// DestroyInstance deletes them.
std::map<OfxImageEffectHandle, Instance*> g_instances;

// The lock covers the lookup and not the use of the result, so the host must not destroy an
// instance while another action runs on it.
Instance* Find(const void* handle)
{
    std::lock_guard<std::mutex> lock(g_instances_mutex);
    const auto it = g_instances.find(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)));
    return it == g_instances.end() ? nullptr : it->second;
}

void Tell(Instance& instance, const char* type, const std::string& text)
{
    {
        // Held for the list alone and released before the host is called, so a slow message or one
        // that calls back does not hold up other renders.
        std::lock_guard<std::mutex> lock(instance.told_mutex);
        // The whole text is the key. AlertCause puts the colour into it, so another unusable
        // colour is reported anew while the same one stays quiet from frame to frame.
        if (std::find(instance.told.begin(), instance.told.end(), text) != instance.told.end()) {
            return;
        }
        instance.told.push_back(text);
    }
    if (g_message != nullptr) {
        // The text goes through "%s" so that a percent sign in it is not read as a format.
        g_message->message(instance.handle, type, nullptr, "%s", (std::string(ThisEffect().name) + ": " + text).c_str());
    } else {
        Complain(text);
    }
}

// Reads the value of row r at `time` into the stand-in host's record.
void ReadParam(const Instance& instance, int r, OfxTime time, PF_ParamDef& def)
{
    const FrameParamRow& row = ThisEffect().rows[static_cast<std::size_t>(r)];
    const OfxParamHandle param = instance.params[static_cast<std::size_t>(r)];
    // Groups and layers have no handle, and the record keeps what it held.
    if (param == nullptr) {
        return;
    }
    switch (row.kind) {
    case PF_Param_SLIDER: {
        // Starts as the table's default, which stands if the host writes no value. The suite call
        // is variadic, so the pointer type has to fit the parameter: int for sliders and choices,
        // double for colours.
        int v = row.dephault;
        g_param->paramGetValueAtTime(param, time, &v);
        // Brings a value outside the table's range to its nearest end before the effect sees it.
        def.u.sd.value = std::clamp<A_long>(v, row.valid_min, row.valid_max);
        break;
    }
    case PF_Param_POPUP: {
        // The host counts choices from 0 and the effect from 1: a default of 1 goes in as 0, and
        // the host's 3 comes out as 4. The clamp keeps the result within the listed choices.
        int v = row.dephault - 1;
        g_param->paramGetValueAtTime(param, time, &v);
        def.u.pd.value = std::clamp<A_long>(v + 1, 1, row.num_choices);
        break;
    }
    case PF_Param_COLOR: {
        double c[3] = {UnitFromByte(row.color.red), UnitFromByte(row.color.green), UnitFromByte(row.color.blue)};
        g_param->paramGetValueAtTime(param, time, &c[0], &c[1], &c[2]);
        // Sets the three colours and leaves alpha as it was.
        def.u.cd.value.red = ByteFromFloat(c[0]);
        def.u.cd.value.green = ByteFromFloat(c[1]);
        def.u.cd.value.blue = ByteFromFloat(c[2]);
        break;
    }
    default:
        break;
    }
}

void ReadParams(const Instance& instance, OfxTime time, EffectHost& host)
{
    for (std::size_t r = 0; r < ThisEffect().rows.size(); ++r) {
        // Row r is parameter r + 1, as index 0 is the input layer.
        ReadParam(instance, static_cast<int>(r), time, host.param(static_cast<int>(r) + 1));
    }
}

bool SetupHost(EffectHost& host)
{
    // Global set-up has to come before the parameters, and the first failure stops the chain. The
    // count must be the rows plus the input, 9 for 8 rows; otherwise row + 1 would reach the wrong
    // parameter elsewhere.
    return host.GlobalSetup() == PF_Err_NONE && host.ParamsSetup() == PF_Err_NONE &&
           host.param_count() == static_cast<int>(ThisEffect().rows.size()) + 1;
}

// Why the effect sounded its alert, from its settings and inputs.
std::string AlertCause(const Instance& instance, const EffectHost& host, bool has_layer)
{
    const EffectSpec& spec = ThisEffect();
    for (std::size_t r = 0; r < spec.rows.size(); ++r) {
        if (spec.rows[r].kind != PF_Param_COLOR) {
            continue;
        }
        // Taken from the host that just rendered, so the message names the colour the effect used
        // at that frame's time.
        const PF_Pixel c = host.param(static_cast<int>(r) + 1).u.cd.value;
        // A negative channel means the largest value is shared, as in 200, 200, 60. Colours are
        // checked before the layer, so with both causes present the colour is the one told.
        if (FrameBackingChannel(c) < 0) {
            return std::string(spec.rows[r].name) + " " + Hex(c) +
                   " has no channel larger than both others, so the input passes through unchanged; set it to "
                   "the screen's colour (#28C83C for a green screen)";
        }
    }
    const int layer = LayerRow(spec);
    if (layer >= 0 && !has_layer) {
        const std::string name = spec.rows[static_cast<std::size_t>(layer)].name;
        // A filter instance has no plate clip to connect, so the advice differs from that for a
        // general one.
        if (!instance.general) {
            return "the filter form has no " + name + " input, so the input passes through unchanged; use " +
                   spec.name + " where the host offers its general form and connect the clean plate to " + name;
        }
        return "the " + name + " input is not connected, so the input passes through unchanged; connect the "
               "clean plate to " + name;
    }
    return "the effect sounded its alert; check its settings";
}

// The frame: the Source clip's region of definition in pixels at this render scale.
bool SourceFrame(const Instance& instance, OfxTime time, OfxPointD scale, OfxRectI& frame)
{
    OfxRectD rod{};
    if (g_effect->clipGetRegionOfDefinition(instance.source, time, &rod) != kStatOK) {
        return false;
    }
    double par = 1.0;
    OfxPropertySetHandle props = nullptr;
    if (g_effect->clipGetPropertySet(instance.source, &props) == kStatOK &&
        g_prop->propGetDouble(props, kImagePropPixelAspectRatio, 0, &par) != kStatOK) {
        par = 1.0;
    }
    // Written as a negated comparison so that a NaN is caught along with zero and negative ratios,
    // before par is used as a divisor.
    if (!(par > 0.0)) {
        par = 1.0;
    }
    // Clamped before the cast because converting a double outside int's range is undefined, and
    // regions can be unbounded. The limit also keeps a width within int: from -1e9 to 1e9 is 2e9,
    // below 2147483647.
    const auto lo = [](double v) { return static_cast<int>(std::floor(std::clamp(v, -1e9, 1e9))); };
    const auto hi = [](double v) { return static_cast<int>(std::ceil(std::clamp(v, -1e9, 1e9))); };
    // Low edges round down and high edges up, so a partly covered pixel belongs to the frame. The
    // region is in square-pixel units, hence the division in x: an edge at 1920 with scale 0.5 and
    // ratio 2 lands at 480.
    frame = OfxRectI{lo(rod.x1 * scale.x / par), lo(rod.y1 * scale.y), hi(rod.x2 * scale.x / par),
                     hi(rod.y2 * scale.y)};
    // An inverted region becomes an empty frame, which Render handles on its own path.
    frame.x2 = std::max(frame.x2, frame.x1);
    frame.y2 = std::max(frame.y2, frame.y1);
    return true;
}

// A null clip, as in the filter form, and a failed query both count as not connected.
bool Connected(OfxImageClipHandle clip)
{
    if (clip == nullptr) {
        return false;
    }
    OfxPropertySetHandle props = nullptr;
    int connected = 0;
    return g_effect->clipGetPropertySet(clip, &props) == kStatOK &&
           g_prop->propGetInt(props, kClipPropConnected, 0, &connected) == kStatOK && connected != 0;
}

// Reports the error and passes the status through, so a caller can return in one statement. Tell
// drops a repeated text, but the status is returned all the same.
OfxStatus Fail(Instance& instance, OfxStatus status, const std::string& text)
{
    Tell(instance, kMessageError, text);
    return status;
}

// Fetches the images, takes a slot, fills its worlds, runs the effect on the whole frame, writes
// out the window and puts the slot back. Calls may overlap on one instance: the worlds belong to
// the slot, and the instance's shared lists are reached under their mutexes.
OfxStatus Render(Instance& instance, OfxPropertySetHandle in_args)
{
    const EffectSpec& spec = ThisEffect();
    OfxTime time = 0;
    int window[4] = {};
    double scale[2] = {1, 1};
    g_prop->propGetDouble(in_args, kPropTime, 0, &time);
    // The window is required, while time and scale keep their starting values of 0 and 1 if the
    // host sets none.
    if (g_prop->propGetIntN(in_args, kPropRenderWindow, 4, window) != kStatOK) {
        return Fail(instance, kStatErrValue, "the host gave no render window");
    }
    g_prop->propGetDoubleN(in_args, kPropRenderScale, 2, scale);

    OfxRectI frame{};
    if (!SourceFrame(instance, time, OfxPointD{scale[0], scale[1]}, frame)) {
        return Fail(instance, kStatFailed, "the host gave no region of definition for Source");
    }
    // Row widths and counts are 16-bit in the effect, so a larger frame would wrap there. It is
    // refused before an image is fetched.
    if (frame.x2 - frame.x1 > 32767 || frame.y2 - frame.y1 > 32767) {
        return Fail(instance, kStatErrUnsupported, "frames up to 32767 pixels wide and high are supported");
    }
    // Declared in this scope so that each return below releases what was fetched.
    Image source;
    Image output;
    if (const std::string why = FetchImage(instance.source, time, source, kSourceClip); !why.empty()) {
        // No handle means the image could not be had; a handle means it came in a form that is not
        // supported.
        return Fail(instance, source.handle == nullptr ? kStatFailed : kStatErrUnsupported, why);
    }
    if (const std::string why = FetchImage(instance.output, time, output, kOutputClip); !why.empty()) {
        return Fail(instance, output.handle == nullptr ? kStatFailed : kStatErrUnsupported, why);
    }
    const int width = frame.x2 - frame.x1;
    const int height = frame.y2 - frame.y1;
    if (width == 0 || height == 0) {
        // An empty frame: nothing for the effect to do; the window is transparent black.
        const OfxRectI area = Intersect(OfxRectI{window[0], window[1], window[2], window[3]}, output.bounds);
        for (int y = area.y1; y < area.y2; ++y) {
            WriteRow(output, y, area.x1, area.x2, nullptr);
        }
        return kStatOK;
    }
    Image plate;
    bool has_layer = false;
    if (instance.layer != nullptr && Connected(instance.layer)) {
        const std::string why = FetchImage(instance.layer, time, plate, spec.layer_clip);
        // A plate that came but cannot be read is an error. If none came, the render goes on as
        // though the clip were not connected.
        if (!why.empty() && plate.handle != nullptr) {
            return Fail(instance, kStatErrUnsupported, why);
        }
        has_layer = why.empty();
    }

    std::unique_ptr<RenderSlot> slot;
    {
        // Held just for the pop. From then on the slot belongs to this call, so the render itself
        // runs without the lock.
        std::lock_guard<std::mutex> lock(instance.slots_mutex);
        if (!instance.idle.empty()) {
            slot = std::move(instance.idle.back());
            instance.idle.pop_back();
        }
    }
    if (!slot) {
        // Made when the other slots are in use or none exists yet. A slot whose set-up fails is
        // dropped here and does not reach the idle list.
        slot = std::make_unique<RenderSlot>(spec);
        if (!SetupHost(slot->host)) {
            return Fail(instance, kStatFailed, "the effect's set-up failed");
        }
    }

    // Worlds are kept while the frame's size stays the same. The layer is not handled here, since
    // the frame in its key forces a new fill.
    if (slot->input.width() != width || slot->input.height() != height) {
        slot->input = World(width, height, 0);
        slot->output = World(width, height, 0);
        slot->output_clear = true;
    }
    FillWorld(source, frame, slot->input, slot->pool);
    ReadParams(instance, time, slot->host);
    if (const int layer = LayerRow(spec); layer >= 0) {
        if (has_layer) {
            // A still plate comes labelled the same every frame: its
            // converted world is kept. No label, no reuse.
            const ConvertedFrom from = ConvertedFrom::Of(plate, frame);
            if (!from.same_as(slot->layer_from)) {
                // The key is emptied before `layer` is touched and set after the fill, so it does
                // not describe a world that is half converted.
                slot->layer_from = ConvertedFrom{};
                if (slot->layer.width() != width || slot->layer.height() != height) {
                    slot->layer = World(width, height, 0);
                }
                FillWorld(plate, frame, slot->layer, slot->pool);
                slot->layer_from = from;
            }
        }
        // Set on each render because the slot may last have served a frame with the other state;
        // null takes a disconnected plate away from the effect.
        slot->host.SetLayer(layer + 1, has_layer ? &slot->layer : nullptr);
    }

    // Like fxhost, every frame starts from a cleared output over the whole
    // frame. The rows are cleared as they are copied out after each render,
    // while they are in the cache, so this is only needed after a failure.
    World& result = slot->output;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(PF_Pixel);
    if (!slot->output_clear) {
        slot->pool.ForRange(height, [&](long first, long last) {
            for (long r = first; r < last; ++r) {
                std::memset(result.row(static_cast<int>(r)).data(), 0, row_bytes);
            }
        });
    }
    // Marked dirty before the effect runs and clean again after the copy-out. If the effect
    // returns an error, the flag stays false and the slot's next render clears the world first.
    slot->output_clear = false;
    result.reset_extent();
    const double ticks = std::floor(time);
    // The effect's time is a whole, non-negative A_long: 12.7 becomes 12, and -3, a NaN or an
    // infinity becomes 0. The clamp precedes the cast because an out-of-range conversion is
    // undefined.
    const A_long now = static_cast<A_long>(std::clamp(std::isfinite(ticks) ? ticks : 0.0, 0.0, 2147483647.0));
    const PF_Err err = slot->host.Render(slot->input, slot->output, now);
#ifdef _WIN32
    const int alerts = TakeAlerts();
#else
    const int alerts = slot->host.log().alerts;
#endif
    // Emptied after the count is read, so the slot's next render does not report these alerts
    // again.
    slot->host.log().Clear();
    if (alerts > 0) {
        // A warning leaves the status alone: the picture is still written below if the effect
        // returned no error.
        Tell(instance, kMessageWarning, AlertCause(instance, slot->host, has_layer));
    }

    OfxStatus status = kStatOK;
    if (err != PF_Err_NONE) {
        status = Fail(instance, kStatFailed, "the effect failed with error " + std::to_string(err));
    } else {
        // `area` is what may be written, the window cut to the output's bounds, and `inside` is
        // the part of it the frame covers. The rest of `area` becomes transparent black.
        const OfxRectI area = Intersect(OfxRectI{window[0], window[1], window[2], window[3]}, output.bounds);
        const OfxRectI inside = Intersect(area, frame);
        slot->pool.ForRange(area.y2 - area.y1, [&](long first, long last) {
            for (long i = first; i < last; ++i) {
                const int y = area.y1 + static_cast<int>(i);
                if (y < inside.y1 || y >= inside.y2 || inside.x2 <= inside.x1) {
                    WriteRow(output, y, area.x1, area.x2, nullptr);
                    continue;
                }
                PF_Pixel* row = result.row(frame.y2 - 1 - y).data();
                // With an area 0..120 and a frame 10..100, this clears 0..10, copies 10..100 and
                // clears 100..120. A margin of no width writes nothing.
                WriteRow(output, y, area.x1, inside.x1, nullptr);
                WriteRow(output, y, inside.x1, inside.x2, row + (inside.x1 - frame.x1));
                WriteRow(output, y, inside.x2, area.x2, nullptr);
                // Clears the full frame width, including pixels left or right of the window. It
                // has to follow the copy, which reads this row.
                std::memset(row, 0, row_bytes);
            }
        });
        // Frame rows outside the window are cleared for the next render too
        // (none where the window spans the frame's rows, the usual case).
        if (inside.x2 <= inside.x1 || inside.y1 > frame.y1 || inside.y2 < frame.y2) {
            slot->pool.ForRange(height, [&](long first, long last) {
                for (long r = first; r < last; ++r) {
                    const int y = frame.y2 - 1 - static_cast<int>(r);
                    if (y < inside.y1 || y >= inside.y2 || inside.x2 <= inside.x1) {
                        std::memset(result.row(static_cast<int>(r)).data(), 0, row_bytes);
                    }
                }
            });
        }
        // By now each frame row has been cleared by one of the two passes.
        slot->output_clear = true;
    }

    std::lock_guard<std::mutex> lock(instance.slots_mutex);
    // Reached after an effect error too, so the slot is kept; its output_clear flag tells the next
    // render what to do.
    instance.idle.push_back(std::move(slot));
    return status;
}

// Describing.

OfxStatus CheckSuites()
{
    // Describe and create ask again, so a host that carries on after a failed load gets a status
    // back and not a call through a null suite.
    if (g_host == nullptr) {
        Complain("the host gave no host record (OfxSetHost or setHost was not called)");
        return kStatErrMissingHostFeature;
    }
    if (g_prop == nullptr || g_effect == nullptr || g_param == nullptr) {
        Complain(std::string("the host lacks ") +
                 (g_prop == nullptr ? "OfxPropertySuite v1" : g_effect == nullptr ? "OfxImageEffectSuite v1"
                                                                                   : "OfxParameterSuite v1") +
                 ", which the plug-in needs");
        return kStatErrMissingHostFeature;
    }
    return kStatOK;
}

OfxStatus Load()
{
    if (g_host == nullptr || g_host->fetchSuite == nullptr) {
        Complain("the host gave no host record (OfxSetHost or setHost was not called)");
        return kStatErrMissingHostFeature;
    }
    // A suite the host does not have comes back null. The four are fetched first, and CheckSuites
    // then decides which of them have to be there.
    g_prop = static_cast<const OfxPropertySuiteV1*>(g_host->fetchSuite(g_host->host, kPropertySuite, 1));
    g_effect = static_cast<const OfxImageEffectSuiteV1*>(g_host->fetchSuite(g_host->host, kImageEffectSuite, 1));
    g_param = static_cast<const OfxParameterSuiteV1*>(g_host->fetchSuite(g_host->host, kParameterSuite, 1));
    g_message = static_cast<const OfxMessageSuiteV1*>(g_host->fetchSuite(g_host->host, kMessageSuite, 1));
    return CheckSuites();
}

std::string AboutLine()
{
    // A throwaway host, used for the about text alone. If the effect gives none, the description
    // is left empty and describing goes on.
    EffectHost host(Plugin::Linked(ThisEffect().entry, ThisEffect().name), HostOptions{1});
    std::string about;
    if (host.About(about) != PF_Err_NONE) {
        return "";
    }
    return AboutSummary(about);
}

OfxStatus Describe(OfxImageEffectHandle effect)
{
    if (const OfxStatus status = CheckSuites(); status != kStatOK) {
        return status;
    }
    OfxPropertySetHandle props = nullptr;
    if (g_effect->getPropertySet(effect, &props) != kStatOK) {
        return kStatErrBadHandle;
    }
    const EffectSpec& spec = ThisEffect();
    // The results of the property calls are not checked, so a host that lacks one of these
    // properties still gets the others.
    g_prop->propSetString(props, kPropLabel, 0, spec.name);
    g_prop->propSetString(props, kPluginPropGrouping, 0, "Keying");
    const int version[3] = {FX_OFX_VERSION_MAJOR, FX_OFX_VERSION_MINOR, FX_OFX_VERSION_PATCH};
    g_prop->propSetIntN(props, kPropVersion, 3, version);
    const std::string label = std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
                              std::to_string(version[2]);
    g_prop->propSetString(props, kPropVersionLabel, 0, label.c_str());
    const std::string about = AboutLine();
    g_prop->propSetString(props, kPropPluginDescription, 0, about.c_str());
    const char* const contexts[] = {kContextFilter, kContextGeneral};
    g_prop->propSetStringN(props, kPropSupportedContexts, 2, contexts);
    const char* const depths[] = {kBitDepthByte, kBitDepthShort, kBitDepthFloat};
    g_prop->propSetStringN(props, kPropSupportedPixelDepths, 3, depths);
    g_prop->propSetInt(props, kPluginPropSingleInstance, 0, 0);
    // Each render takes a stand-in host of its own, so renders may run at once
    // on any instances; the rows of one frame run on the plug-in's own pool.
    g_prop->propSetString(props, kPluginRenderThreadSafety, 0, kRenderFullySafe);
    g_prop->propSetInt(props, kPluginPropHostFrameThreading, 0, 0);
    // Every render runs the effect over the whole frame (its filters and its
    // extent are the frame's), so tiles would each cost a whole frame: hosts
    // are asked for whole images. A smaller render window still works.
    g_prop->propSetInt(props, kPropSupportsTiles, 0, 0);
    // Images may differ in size and origin: FillWorld places each one by its bounds within the
    // Source frame.
    g_prop->propSetInt(props, kPropSupportsMultiResolution, 0, 1);
    g_prop->propSetInt(props, kPropTemporalClipAccess, 0, 0);
    g_prop->propSetInt(props, kPropSupportsMultipleClipDepths, 0, 0);
    return kStatOK;
}

// Offers RGBA alone because FetchImage turns other components away. An optional clip may stay
// unconnected; Render then passes the effect no layer.
OfxStatus DefineClip(OfxImageEffectHandle effect, const char* name, bool optional)
{
    OfxPropertySetHandle props = nullptr;
    if (g_effect->clipDefine(effect, name, &props) != kStatOK || props == nullptr) {
        return kStatFailed;
    }
    g_prop->propSetString(props, kPropSupportedComponents, 0, kComponentRGBA);
    g_prop->propSetInt(props, kPropSupportsTiles, 0, 0);
    if (optional) {
        g_prop->propSetInt(props, kClipPropOptional, 0, 1);
    }
    return kStatOK;
}

OfxStatus DescribeInContext(OfxImageEffectHandle effect, OfxPropertySetHandle in_args)
{
    if (const OfxStatus status = CheckSuites(); status != kStatOK) {
        return status;
    }
    const EffectSpec& spec = ThisEffect();
    const std::string context = GetString(in_args, kPropContext);
    // Decides whether the plate clip is defined. CreateInstance reads the same property from the
    // instance, so the clip it looks up there is one defined here.
    const bool general = context == kContextGeneral;
    if (!general && context != kContextFilter) {
        return kStatErrUnsupported;
    }
    if (DefineClip(effect, kSourceClip, false) != kStatOK || DefineClip(effect, kOutputClip, false) != kStatOK) {
        return kStatFailed;
    }
    if (general && spec.layer_clip != nullptr && DefineClip(effect, spec.layer_clip, true) != kStatOK) {
        return kStatFailed;
    }

    OfxParamSetHandle params = nullptr;
    if (g_effect->getParamSet(effect, &params) != kStatOK) {
        return kStatErrBadHandle;
    }
    // The script name of the group that rows now fall into, empty outside a group. Rows are taken
    // in table order, so the start and end rows have to enclose their members.
    std::string group;
    std::vector<std::string> slaves;
    for (const FrameParamRow& row : spec.rows) {
        if (row.kind == PF_Param_GROUP_START) {
            group = ParamName(row);
            OfxPropertySetHandle p = nullptr;
            if (g_param->paramDefine(params, kParamTypeGroup, group.c_str(), &p) != kStatOK) {
                return kStatFailed;
            }
            g_prop->propSetString(p, kPropLabel, 0, row.name);
            g_prop->propSetInt(p, kParamPropGroupOpen, 0, 1);
            continue;
        }
        if (row.kind == PF_Param_GROUP_END) {
            group.clear();
            continue;
        }
        // The layer row is skipped here, as it was defined as a clip above.
        if (!Declared(row)) {
            continue;
        }
        // CreateInstance and InstanceChanged derive the name in the same way, which is how a host
        // parameter is matched to its row.
        const std::string name = ParamName(row);
        const char* type = row.kind == PF_Param_SLIDER  ? kParamTypeInteger
                           : row.kind == PF_Param_POPUP ? kParamTypeChoice
                                                        : kParamTypeRGB;
        OfxPropertySetHandle p = nullptr;
        if (g_param->paramDefine(params, type, name.c_str(), &p) != kStatOK || p == nullptr) {
            return kStatFailed;
        }
        g_prop->propSetString(p, kPropLabel, 0, row.name);
        if (row.description != nullptr) {
            g_prop->propSetString(p, kParamPropHint, 0, row.description);
        }
        if (!group.empty()) {
            g_prop->propSetString(p, kParamPropParent, 0, group.c_str());
        }
        switch (row.kind) {
        case PF_Param_SLIDER:
            g_prop->propSetInt(p, kParamPropDefault, 0, row.dephault);
            g_prop->propSetInt(p, kParamPropMin, 0, row.valid_min);
            g_prop->propSetInt(p, kParamPropMax, 0, row.valid_max);
            g_prop->propSetInt(p, kParamPropDisplayMin, 0, row.slider_min);
            g_prop->propSetInt(p, kParamPropDisplayMax, 0, row.slider_max);
            break;
        case PF_Param_POPUP: {
            const auto labels = ChoiceLabels(row);
            for (std::size_t i = 0; i < labels.size(); ++i) {
                g_prop->propSetString(p, kParamPropChoiceOption, static_cast<int>(i), labels[i].c_str());
            }
            // The host's choices count from 0, the table's from 1.
            g_prop->propSetInt(p, kParamPropDefault, 0, row.dephault - 1);
            // A view that cannot animate has one value for the whole clip, so OutputAlpha may read
            // it at time 0.
            g_prop->propSetInt(p, kParamPropAnimates, 0, 0);
            slaves.push_back(name);
            break;
        }
        default: {
            const double c[3] = {UnitFromByte(row.color.red), UnitFromByte(row.color.green),
                                 UnitFromByte(row.color.blue)};
            g_prop->propSetDoubleN(p, kParamPropDefault, 3, c);
            slaves.push_back(name);
            break;
        }
        }
    }
    // The view and the colours decide the output's alpha (get clip preferences).
    OfxPropertySetHandle props = nullptr;
    if (g_effect->getPropertySet(effect, &props) == kStatOK) {
        for (std::size_t i = 0; i < slaves.size(); ++i) {
            g_prop->propSetString(props, kPropClipPreferencesSlaveParam, static_cast<int>(i), slaves[i].c_str());
        }
    }
    return kStatOK;
}

// Instance actions.

OfxStatus CreateInstance(OfxImageEffectHandle effect)
{
    const EffectSpec& spec = ThisEffect();
    // Owned by the unique_ptr until the last step, so each early return frees the instance.
    auto instance = std::make_unique<Instance>();
    instance->handle = effect;
    OfxPropertySetHandle props = nullptr;
    if (g_effect->getPropertySet(effect, &props) != kStatOK ||
        g_effect->getParamSet(effect, &instance->param_set) != kStatOK) {
        return kStatErrBadHandle;
    }
    instance->general = GetString(props, kPropContext) == kContextGeneral;
    // One entry per row, with nulls for groups and layers, keeps the row number usable as the
    // index.
    instance->params.assign(spec.rows.size(), nullptr);
    instance->colours.assign(spec.rows.size(), PF_Pixel{});
    for (std::size_t r = 0; r < spec.rows.size(); ++r) {
        if (!Declared(spec.rows[r])) {
            continue;
        }
        OfxPropertySetHandle p = nullptr;
        if (g_param->paramGetHandle(instance->param_set, ParamName(spec.rows[r]).c_str(), &instance->params[r], &p) !=
                kStatOK ||
            instance->params[r] == nullptr) {
            Complain("the host lost the parameter " + ParamName(spec.rows[r]));
            return kStatFailed;
        }
    }
    OfxPropertySetHandle clip_props = nullptr;
    if (g_effect->clipGetHandle(effect, kSourceClip, &instance->source, &clip_props) != kStatOK ||
        g_effect->clipGetHandle(effect, kOutputClip, &instance->output, &clip_props) != kStatOK) {
        Complain("the host gave no Source or Output clip");
        return kStatFailed;
    }
    if (instance->general && spec.layer_clip != nullptr &&
        g_effect->clipGetHandle(effect, spec.layer_clip, &instance->layer, &clip_props) != kStatOK) {
        // A plate clip that cannot be had is not fatal: Connected treats the null as unconnected
        // and Render goes on without it.
        instance->layer = nullptr;
    }
    // Separate from the render slots, so an edit does not disturb the parameters of a render that
    // is running.
    instance->control = std::make_unique<EffectHost>(Plugin::Linked(spec.entry, spec.name), HostOptions{1});
    if (!SetupHost(*instance->control)) {
        Complain("the effect's set-up failed");
        return kStatFailed;
    }
    // The values the instance starts with are the project's: nothing is preset.
    ReadParams(*instance, 0, *instance->control);
    for (std::size_t r = 0; r < spec.rows.size(); ++r) {
        // Read back through the same byte conversion as later edits, so a host that resends an
        // unchanged colour compares equal in InstanceChanged.
        instance->colours[r] = instance->control->param(static_cast<int>(r) + 1).u.cd.value;
    }
    std::lock_guard<std::mutex> lock(g_instances_mutex);
    g_instances[effect] = instance.release();
    return kStatOK;
}

OfxStatus DestroyInstance(const void* handle)
{
    // No host suite is called here: some hosts fail on that.
    std::lock_guard<std::mutex> lock(g_instances_mutex);
    const auto it = g_instances.find(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)));
    if (it == g_instances.end()) {
        return kStatErrBadHandle;
    }
    // Frees the control host and the idle slots with it. Actions on this instance must have ended,
    // because they hold the plain pointer Find returned.
    delete it->second;
    g_instances.erase(it);
    return kStatOK;
}

// The inverse of ReadParam: choices go back to counting from 0 and colour bytes to 0..1. The suite
// call is variadic, so the casts to int are needed; an A_long of another size would not match what
// the host reads.
void SetHostValue(Instance& instance, int r, const PF_ParamDef& def)
{
    const FrameParamRow& row = ThisEffect().rows[static_cast<std::size_t>(r)];
    const OfxParamHandle param = instance.params[static_cast<std::size_t>(r)];
    switch (row.kind) {
    case PF_Param_SLIDER:
        g_param->paramSetValue(param, static_cast<int>(def.u.sd.value));
        break;
    case PF_Param_POPUP:
        g_param->paramSetValue(param, static_cast<int>(def.u.pd.value - 1));
        break;
    case PF_Param_COLOR:
        g_param->paramSetValue(param, UnitFromByte(def.u.cd.value.red), UnitFromByte(def.u.cd.value.green),
                               UnitFromByte(def.u.cd.value.blue));
        break;
    default:
        break;
    }
}

// Meant for slider and popup rows; the caller filters out the other kinds, which would be read as
// a popup.
A_long ValueOf(const FrameParamRow& row, const PF_ParamDef& def)
{
    return row.kind == PF_Param_SLIDER ? def.u.sd.value : def.u.pd.value;
}

// A user's edit of a supervised colour: runs the effect's own changed-parameter
// handler in the control host and sets every value it changed, as the effect's
// host does. Returning the colour to the one before the last preset is taken as
// the undo of that preset and restores what it replaced.
void SupervisedEdit(Instance& instance, int r, PF_Pixel colour, OfxTime time)
{
    const EffectSpec& spec = ThisEffect();
    EffectHost& control = *instance.control;
    const PF_Pixel last = instance.colours[static_cast<std::size_t>(r)];
    // Stored before the work, so that the early returns below also leave the new colour as the
    // last one seen.
    instance.colours[static_cast<std::size_t>(r)] = colour;

    std::vector<std::pair<int, A_long>> changes;  // row, value
    // Suppose an edit from blue to green took a preset, giving a step from blue to green. If the
    // last colour is green and the new one blue on the same row, the edit reverses that step, so
    // the saved values go back and the handler does not run.
    if (!instance.steps.empty() && instance.steps.back().row == r && SameColour(instance.steps.back().to, last) &&
        SameColour(instance.steps.back().from, colour)) {
        changes = instance.steps.back().before;
        instance.steps.pop_back();
    } else {
        ReadParams(instance, time, control);
        // A copy of the parameters before the handler runs, the input at index 0 included, so row
        // i is before[i + 1].
        std::vector<PF_ParamDef> before;
        for (int i = 0; i < control.param_count(); ++i) {
            before.push_back(control.param(i));
        }
        // Starts from the control host's pixel so that its alpha is kept.
        PF_Pixel value = control.param(r + 1).u.cd.value;
        value.red = colour.red;
        value.green = colour.green;
        value.blue = colour.blue;
        // Runs the effect's handler, which may change other parameters of the control host. On an
        // error nothing is sent to the host and no step is recorded.
        if (control.SetColor(r + 1, value) != PF_Err_NONE) {
            return;
        }
        PresetStep step{r, last, colour, {}};
        for (std::size_t i = 0; i < spec.rows.size(); ++i) {
            const FrameParamRow& row = spec.rows[i];
            if (static_cast<int>(i) == r || (row.kind != PF_Param_SLIDER && row.kind != PF_Param_POPUP)) {
                continue;
            }
            const A_long old_value = ValueOf(row, before[i + 1]);
            const A_long new_value = ValueOf(row, control.param(static_cast<int>(i) + 1));
            // Just the differences are kept. A slider moved from 50 to 70 puts 50 into the step,
            // for an undo, and 70 into the changes to send.
            if (new_value != old_value) {
                step.before.emplace_back(static_cast<int>(i), old_value);
                changes.emplace_back(static_cast<int>(i), new_value);
            }
        }
        instance.steps.push_back(std::move(step));
        // Bounds the history at 64 steps by dropping the oldest; an undo beyond that is treated as
        // a new edit.
        if (instance.steps.size() > 64) {
            instance.steps.erase(instance.steps.begin());
        }
    }
    if (changes.empty()) {
        return;
    }
    // Raised before the first call into the host, since the host may report each change back at
    // once, and lowered after the edit has ended.
    instance.applying = true;
    // Brackets the sets so that the host can treat them as one undo step.
    g_param->paramEditBegin(instance.param_set, "preset");
    for (const auto& [row, value] : changes) {
        // A copy serves as the carrier, with the one value overwritten. After an undo the control
        // host itself keeps older values, which the next ReadParams replaces.
        PF_ParamDef def = control.param(row + 1);
        if (spec.rows[static_cast<std::size_t>(row)].kind == PF_Param_SLIDER) {
            def.u.sd.value = value;
        } else {
            def.u.pd.value = value;
        }
        SetHostValue(instance, row, def);
    }
    g_param->paramEditEnd(instance.param_set);
    instance.applying = false;
}

OfxStatus InstanceChanged(Instance& instance, OfxPropertySetHandle in_args)
{
    const EffectSpec& spec = ThisEffect();
    // Changes of clips and other things are left to the host's default handling.
    if (GetString(in_args, kPropType) != kTypeParameter) {
        return kStatReplyDefault;
    }
    std::lock_guard<std::recursive_mutex> lock(instance.control_mutex);
    // Tested under the lock, which a nested call on the same thread can take again. Values set by
    // the plug-in itself or changed by time do not count as edits.
    if (instance.applying || GetString(in_args, kPropChangeReason) != kChangeUserEdited) {
        return kStatOK;
    }
    const std::string name = GetString(in_args, kPropName);
    OfxTime time = 0;
    g_prop->propGetDouble(in_args, kPropTime, 0, &time);
    // Repeated changes of this same parameter in one bracket, as in a drag, do not count as
    // others. That keeps a colour being dragged on the path that runs the handler.
    const bool others_changed =
        std::any_of(instance.bracket_changes.begin(), instance.bracket_changes.end(),
                    [&](const std::string& other) { return other != name; });
    if (instance.in_bracket) {
        instance.bracket_changes.push_back(name);
    }
    for (std::size_t r = 0; r < spec.rows.size(); ++r) {
        const FrameParamRow& row = spec.rows[r];
        // Just colours the effect marked as supervised have a handler to run; edits of other
        // parameters end here without effect.
        if (row.kind != PF_Param_COLOR || (row.flags & PF_ParamFlag_SUPERVISE) == 0 || ParamName(row) != name) {
            continue;
        }
        PF_ParamDef def{};
        ReadParam(instance, static_cast<int>(r), time, def);
        const PF_Pixel colour = def.u.cd.value;
        // A host that sends values it already had (every parameter on load)
        // changes nothing; one that sets several values at once (a project or
        // preset loaded, an undo of several) keeps every value it sets.
        if (SameColour(colour, instance.colours[r])) {
            return kStatOK;
        }
        if (others_changed) {
            instance.colours[r] = colour;
            return kStatOK;
        }
        SupervisedEdit(instance, static_cast<int>(r), colour, time);
    }
    return kStatOK;
}

const char* OutputAlpha(Instance& instance)
{
    const EffectSpec& spec = ThisEffect();
    EffectHost& control = *instance.control;
    std::lock_guard<std::recursive_mutex> lock(instance.control_mutex);
    ReadParams(instance, 0, control);
    // The same conditions that AlertCause names. The effect then passes its input through whatever
    // the view says, so the alpha is that of the first view.
    bool falls_back = false;
    for (std::size_t r = 0; r < spec.rows.size(); ++r) {
        if (spec.rows[r].kind == PF_Param_COLOR && FrameBackingChannel(control.param(static_cast<int>(r) + 1).u.cd.value) < 0) {
            falls_back = true;
        }
    }
    if (LayerRow(spec) >= 0 && !Connected(instance.layer)) {
        falls_back = true;
    }
    const int view_row = ViewRow(spec);
    // The popup counts from 1 and the view list from 0, so a popup value of 2 is entry 1. An index
    // beyond the list is treated as kAsInput below.
    const int view = falls_back || view_row < 0 ? 0 : control.param(view_row + 1).u.pd.value - 1;
    const ViewAlpha alpha = view >= 0 && view < static_cast<int>(spec.views.size())
                                ? spec.views[static_cast<std::size_t>(view)]
                                : ViewAlpha::kAsInput;
    if (alpha == ViewAlpha::kOpaque) {
        return kImageOpaque;
    }
    if (alpha == ViewAlpha::kPremultiplied) {
        return kImagePreMultiplied;
    }
    OfxPropertySetHandle props = nullptr;
    if (g_effect->clipGetPropertySet(instance.source, &props) == kStatOK &&
        GetString(props, kPropPreMultiplication) == kImageOpaque) {
        return kImageOpaque;
    }
    // A premultiplied source also ends here, because ReadRow has already divided its colours by
    // alpha and the effect's output is straight.
    return kImageUnPreMultiplied;
}

OfxStatus RegionOfDefinition(Instance& instance, OfxPropertySetHandle in_args, OfxPropertySetHandle out_args)
{
    OfxTime time = 0;
    g_prop->propGetDouble(in_args, kPropTime, 0, &time);
    OfxRectD rod{};
    if (g_effect->clipGetRegionOfDefinition(instance.source, time, &rod) != kStatOK) {
        return kStatReplyDefault;
    }
    const double r[4] = {rod.x1, rod.y1, rod.x2, rod.y2};
    // The output covers what Source covers; a plate does not widen it. Both regions are in the
    // same units, so no scale is applied. If Source gives none, the host's default is used.
    g_prop->propSetDoubleN(out_args, kPropRegionOfDefinition, 4, r);
    return kStatOK;
}

// The effect reads its whole frame (Mottlex's filter, Evenwall's plate), so
// every input is wanted whole.
OfxStatus RegionsOfInterest(Instance& instance, OfxPropertySetHandle in_args, OfxPropertySetHandle out_args)
{
    OfxTime time = 0;
    g_prop->propGetDouble(in_args, kPropTime, 0, &time);
    // Asks for the clip's full region whatever part the host wants rendered. A clip without a
    // region is left out, and the host's own choice stands for it.
    const auto want = [&](OfxImageClipHandle clip, const char* name) {
        OfxRectD rod{};
        if (clip == nullptr || g_effect->clipGetRegionOfDefinition(clip, time, &rod) != kStatOK) {
            return;
        }
        const double r[4] = {rod.x1, rod.y1, rod.x2, rod.y2};
        g_prop->propSetDoubleN(out_args, (std::string(kClipPropRoIPrefix) + name).c_str(), 4, r);
    };
    want(instance.source, kSourceClip);
    if (instance.layer != nullptr) {
        want(instance.layer, ThisEffect().layer_clip);
    }
    return kStatOK;
}

// Sends an action to its handler. The caller is the host, across a C interface, so no exception
// may leave this function: the catches turn it into a status and a line on stderr.
OfxStatus MainEntry(const char* action, const void* handle, OfxPropertySetHandle in_args,
                    OfxPropertySetHandle out_args)
{
    if (action == nullptr) {
        return kStatErrValue;
    }
    const std::string a = action;
    try {
        if (a == kActionLoad) {
            return Load();
        }
        if (a == kActionUnload) {
            return kStatOK;
        }
        if (a == kActionDescribe) {
            return Describe(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)));
        }
        if (a == kActionDescribeInContext) {
            return DescribeInContext(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)), in_args);
        }
        if (a == kActionCreateInstance) {
            if (const OfxStatus status = CheckSuites(); status != kStatOK) {
                return status;
            }
            return CreateInstance(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)));
        }
        if (a == kActionDestroyInstance) {
            return DestroyInstance(handle);
        }
        // The actions below need an instance. A handle that is not in the map gets the default
        // reply, as an unknown action does at the end.
        Instance* instance = Find(handle);
        if (instance == nullptr) {
            return kStatReplyDefault;
        }
        if (a == kActionRender) {
            return Render(*instance, in_args);
        }
        if (a == kActionBeginInstanceChanged || a == kActionEndInstanceChanged) {
            std::lock_guard<std::recursive_mutex> lock(instance->control_mutex);
            // Brackets the host opens around the plug-in's own sets are ignored, so they do not
            // end the user's bracket or empty its list.
            if (!instance->applying) {
                instance->in_bracket = a == kActionBeginInstanceChanged;
                instance->bracket_changes.clear();
            }
            return kStatOK;
        }
        if (a == kActionInstanceChanged) {
            return InstanceChanged(*instance, in_args);
        }
        if (a == kActionGetClipPreferences) {
            g_prop->propSetString(out_args, kPropPreMultiplication, 0, OutputAlpha(*instance));
            return kStatOK;
        }
        if (a == kActionGetRegionOfDefinition) {
            return RegionOfDefinition(*instance, in_args, out_args);
        }
        if (a == kActionGetRegionsOfInterest) {
            return RegionsOfInterest(*instance, in_args, out_args);
        }
    } catch (const std::bad_alloc&) {
        Complain(std::string(action) + " failed: out of memory");
        return kStatErrMemory;
    } catch (const std::exception& e) {
        Complain(std::string(action) + " failed: " + e.what());
        return kStatErrFatal;
    } catch (...) {
        Complain(std::string(action) + " failed");
        return kStatErrFatal;
    }
    return kStatReplyDefault;
}

void SetHostRecord(OfxHost* host)
{
    g_host = host;
}

}  // namespace

OfxPlugin* ThisPlugin()
{
    // Static because the host keeps the pointer for as long as the plug-in is loaded. It is filled
    // on the first call and the same record is returned afterwards.
    static OfxPlugin plugin{kImageEffectPluginApi, kImageEffectPluginApiVersion, ThisEffect().identifier,
                            FX_OFX_VERSION_MAJOR, FX_OFX_VERSION_MINOR, &SetHostRecord, &MainEntry};
    return &plugin;
}

OfxStatus SetHost(const OfxHost* host)
{
    // Sets the same pointer as SetHostRecord, so a host may use either way in, and the later call
    // wins.
    g_host = host;
    return kStatOK;
}

}  // namespace fx::ofx
