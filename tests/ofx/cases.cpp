/*
 * Supplies the OFX tests with repeatable pictures and with plug-in instances ready to render. The
 * pictures come from a seeded generator, so the same size and seed give the same bytes. A Bundle
 * opens, loads and describes a plug-in once, recording how far it got, and Make then builds
 * instances from it. Settings reach an instance by label, reduced to a script name, and are
 * applied along with the clips before the instance is created.
 */
#include "tests/ofx/cases.h"

#include <cmath>

namespace fx::ofxtest {

using namespace ::ofx;

namespace {

// A linear congruential generator that relies on unsigned wrap-around. The low eight bits are
// dropped because they repeat with short periods. The range must be above zero, as it is used as a
// divisor.
struct Random {
    unsigned state;
    int Next(int range)
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<unsigned>(range));
    }
};

std::uint8_t Clamp(int v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

// Rows are packed RGBA with no padding. The draws happen in a fixed order, six per pixel and a
// seventh in the partial-alpha corner, so adding, removing or reordering a Next call changes every
// later pixel.
Picture TestPicture(int width, int height, unsigned seed)
{
    Picture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    Random r{seed};
    const double cx = width * 0.45;
    const double cy = height * 0.55;
    const double radius = std::min(width, height) * 0.3;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // Distance is measured in radii. In a 100 x 100 picture the centre is (45, 55) and the
            // radius 30.
            const double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) / radius;
            // Screen 40,200,60 with grain and a falloff; the subject mixes in over a soft edge.
            const int light = -(x * 30) / std::max(width, 1);
            // The light falls from 0 at the left to nearly -30 at the right. Halfway it is -15,
            // giving green 185 and, as the division truncates, red 33 before grain.
            int red = 40 + light / 2 + r.Next(17) - 8;
            int green = 200 + light + r.Next(21) - 10;
            int blue = 60 + r.Next(17) - 8;
            // Full subject inside 0.8 radii, then a linear ramp down to none at 1.0; at 0.9 the
            // mix is half and half.
            const double subject = d < 0.8 ? 1.0 : d < 1.0 ? (1.0 - d) / 0.2 : 0.0;
            red = static_cast<int>(red * (1 - subject) + (190 + r.Next(30)) * subject);
            green = static_cast<int>(green * (1 - subject) + (120 + r.Next(30)) * subject);
            blue = static_cast<int>(blue * (1 - subject) + (90 + r.Next(30)) * subject);
            px[0] = Clamp(red);
            px[1] = Clamp(green);
            px[2] = Clamp(blue);
            // Partial alpha in one corner, 0 in a few pixels.
            px[3] = x < width / 5 && y < height / 4 ? Clamp(80 + r.Next(176)) : 255;
            // Runs after the alpha draw, so these zeros don't shift the random sequence.
            if (x == width - 2 && y % 7 == 0) {
                px[3] = 0;
            }
        }
    }
    return p;
}

// A screen with no subject, finer grain of -4 to 4 and opaque alpha; its light also falls towards
// higher rows, by up to 12.
Picture TestPlate(int width, int height, unsigned seed)
{
    Picture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    Random r{seed};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            const int light = -(x * 30) / std::max(width, 1) - (y * 12) / std::max(height, 1);
            px[0] = Clamp(40 + light / 2 + r.Next(9) - 4);
            px[1] = Clamp(200 + light + r.Next(9) - 4);
            px[2] = Clamp(60 + r.Next(9) - 4);
            px[3] = 255;
        }
    }
    return p;
}

// Keeps ASCII letters and digits only, so "Master Offset" becomes "MasterOffset". The result must
// equal the parameter name the plug-in defines, because Apply looks it up by that.
std::string ScriptName(const std::string& label)
{
    std::string name;
    for (char c : label) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            name += c;
        }
    }
    return name;
}

std::string BundleBinary(const std::string& dir, const std::string& effect, const std::string& arch)
{
    return dir + "/" + effect + ".ofx.bundle/Contents/" + arch + "/" + effect + ".ofx";
}

// Each step needs the one before, so the first failure ends the set-up. Failed load and describe
// statuses are kept in load_ and describe_ while error_ stays empty; callers have to look at all
// three.
Bundle::Bundle(const std::string& path, Options options) : host_(options)
{
    error_ = host_.Open(path);
    if (!error_.empty()) {
        return;
    }
    // plugin_ is assigned inside the condition, and only once the count is known to be one.
    if (host_.plugin_count() != 1 || (plugin_ = host_.plugin(0)) == nullptr) {
        error_ = "the bundle does not hold one plug-in";
        return;
    }
    load_ = host_.Load(plugin_);
    if (load_ != kStatOK) {
        return;
    }
    describe_ = host_.Describe(plugin_);
    if (describe_ != kStatOK) {
        return;
    }
    for (const char* context : {kContextFilter, kContextGeneral}) {
        if (host_.DescribeInContext(plugin_, context) != kStatOK) {
            error_ = std::string("describe in context failed for ") + context;
        }
    }
}

// Settings use 0 to 255 for colours and count choices from 1, whereas OFX wants 0 to 1 and counts
// from 0: 255 becomes 1.0 and choice 1 becomes 0. Too few values make at() throw.
void Apply(Instance& instance, const Setting& s)
{
    Param& p = instance.param(ScriptName(s.label));
    if (p.type == kParamTypeRGB) {
        for (int i = 0; i < 3; ++i) {
            p.colour[i] = s.value.at(static_cast<std::size_t>(i)) / 255.0;
        }
    } else if (p.type == kParamTypeChoice) {
        p.int_value = s.value.at(0) - 1;
    } else {
        p.int_value = s.value.at(0);
    }
}

// The clips keep the image pointers as given, so the images must outlive the instance's use of
// them. Returns null when creation fails.
std::unique_ptr<Instance> Bundle::Make(const std::string& context, const std::vector<Setting>& settings, int width,
                                       int height, Image* source, Image* output, Image* plate)
{
    auto instance = host_.NewInstance(plugin_, context);
    for (const Setting& s : settings) {
        Apply(*instance, s);
    }
    const OfxRectD frame{0, 0, static_cast<double>(width), static_cast<double>(height)};
    for (auto& clip : instance->effect().clips) {
        clip->rod = frame;
        if (clip->name == kSourceClip) {
            clip->image = source;
        } else if (clip->name == kOutputClip) {
            clip->image = output;
        } else {
            // Any clip that is neither source nor output gets the plate; a null image leaves its
            // clip marked unconnected.
            clip->image = plate;
        }
        clip->SetInt(kClipPropConnected, clip->image != nullptr ? 1 : 0);
        if (clip->image != nullptr) {
            clip->SetString(kPropPreMultiplication, clip->image->premultiplication);
        }
    }
    // Create comes last so that the plug-in finds its parameters and clips already set.
    if (instance->Create() != kStatOK) {
        return nullptr;
    }
    return instance;
}

}  // namespace fx::ofxtest
