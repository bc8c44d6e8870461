// The OpenFX plug-ins: one effect hosted through the stand-in host behind the
// OFX image-effect interface. Each bundle's small file names its effect with
// an EffectSpec; the actions, parameters, clips and pixel conversions are
// shared. Every render runs the effect's own entry point on 8-bit worlds, so
// the pixels are those of fxhost.
#ifndef OFX_ADAPTER_H
#define OFX_ADAPTER_H

#include <span>

#include "frame/frame.h"
#include "ofx/ofx_api.h"

namespace fx::ofx {

// What a view writes into the alpha channel, for the output's declared
// premultiplication state.
enum class ViewAlpha {
    kAsInput,        // the input's alpha with straight colour (unpremultiplied, or opaque)
    kOpaque,         // alpha 255 everywhere
    kPremultiplied,  // colour already multiplied by the alpha it writes
};

struct EffectSpec {
    const char* name;        // the label hosts show
    const char* identifier;  // reverse-domain plug-in identifier
    PF_EntryFunc entry;      // the effect, linked in
    std::span<const FrameParamRow> rows;  // its parameter table, host indices 1..
    std::span<const ViewAlpha> views;     // per choice of its View popup
    // The effect's layer parameter becomes an optional input clip of this
    // name in the general context; in the filter context the layer is absent.
    const char* layer_clip = nullptr;
};

// Defined once by each plug-in file.
const EffectSpec& ThisEffect();

// The plug-in record the bundle exports, and the host the bundle was given.
OfxPlugin* ThisPlugin();
OfxStatus SetHost(const OfxHost* host);

// The conversion rules, shared by every depth (see the README).
// A 16-bit value as a byte: round(v * 255 / 65535), halves up.
inline A_u_char ByteFromShort(unsigned v)
{
    return static_cast<A_u_char>((v * 255u + 32767u) / 65535u);
}
// A float in 0-1 as a byte: floor(v * 255 + 0.5) in double, clamped to
// 0..255; NaN counts as 0.
inline A_u_char ByteFromFloat(double v)
{
    // Written without branches so that rows of pixels vectorise: a NaN fails
    // the first comparison, and truncation is floor for what is left.
    double scaled = v * 255.0 + 0.5;
    scaled = scaled > 0.0 ? scaled : 0.0;
    scaled = scaled < 255.0 ? scaled : 255.0;
    return static_cast<A_u_char>(static_cast<int>(scaled));
}
inline unsigned ShortFromByte(A_u_char b)
{
    return b * 257u;
}
inline float FloatFromByte(A_u_char b)
{
    return static_cast<float>(b) / 255.0f;
}
// Unpremultiplies a premultiplied byte pixel: each colour byte becomes
// round(c * 255 / a), at most 255; at alpha 0 the colour is 0.
inline PF_Pixel Unpremultiply(PF_Pixel p)
{
    if (p.alpha == 0) {
        return PF_Pixel{0, 0, 0, 0};
    }
    if (p.alpha == 255) {
        return p;
    }
    const unsigned a = p.alpha;
    const auto un = [a](unsigned c) {
        const unsigned v = (c * 255u + a / 2u) / a;
        return static_cast<A_u_char>(v > 255u ? 255u : v);
    };
    return PF_Pixel{p.alpha, un(p.red), un(p.green), un(p.blue)};
}

}  // namespace fx::ofx

#endif
