/*
 * Runs an effect written for the PF_ host interface as a frei0r plugin. DescribePlugin turns the
 * effect's parameter table into frei0r parameters, each tied to a host parameter by index, and an
 * Instance uses those bindings to translate values in SetParam and GetParam. Update converts a
 * frame to ARGB, passes on the layer, renders and converts back, and it turns the effect's alerts
 * into lines on standard error. The facts given to an Instance must come from the same spec, since
 * both sides address parameters by table position.
 */
#include "frei0r/adapter.h"

// frei0r.h declares the interface without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>
#include <regex>
#include <stdexcept>

#include "host/effect_text.h"
#include "host/leading_channel.h"

namespace fx::frei0r {

namespace {

std::vector<std::string> ChoiceLabels(const FrameParamRow& row)
{
    // The qualifier is needed: the plain name would find the function being defined, which hides
    // the one in fx.
    return fx::ChoiceLabels(row.choices, row.num_choices);
}

// A null description becomes an empty string, since a std::string must not be built from a null
// pointer.
std::string Describe(const FrameParamRow& row)
{
    return row.description != nullptr ? row.description : "";
}

// "which picture to render: 0 Foreground, 0.333 Matte, ..." so that a user who
// only sees the explanation can pick a choice.
std::string PopupExplanation(const FrameParamRow& row)
{
    const auto labels = ChoiceLabels(row);
    std::string text = Describe(row) + ":";
    const int n = static_cast<int>(labels.size());
    // Choice i of n is shown at i / (n - 1), the point WholeFromUnit maps back to popup value i +
    // 1. Four choices give 0, 0.333, 0.667 and 1; a single choice gets 0 instead of a division by
    // zero.
    for (int i = 0; i < n; ++i) {
        char unit[16];
        std::snprintf(unit, sizeof unit, "%.3g", n > 1 ? static_cast<double>(i) / (n - 1) : 0.0);
        text += (i == 0 ? " " : ", ") + std::string(unit) + " " + labels[static_cast<std::size_t>(i)];
    }
    return text;
}

// Three significant digits without trailing zeros: 1/3 gives "0.333" and one half gives "0.5".
std::string UnitText(double unit)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.3g", unit);
    return text;
}

// A slider's description in the frei0r host's units: the slider values it
// quotes ("1.0 at 50", "below 50", "50 is neutral") become the 0-1 values a
// frei0r host shows, and the range they map onto is named.
std::string SliderExplanation(const FrameParamRow& row)
{
    const std::string text = Describe(row);
    // Groups 1 and 2 hold a keyword and the number after it, groups 3 and 4 a number and the words
    // after it; a match fills one pair or the other. The pattern is static so that it is compiled
    // once.
    static const std::regex quoted(R"((\b(?:at|below|above) )(-?\d+)\b|\b(-?\d+)( is neutral))");
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it) {
        const std::smatch& m = *it;
        // Copies the text between the previous match and this one unchanged; `last` marks how far
        // the description has been taken over.
        out.append(last, m[0].first);
        const bool before = m[2].matched;
        const A_long value = std::stoi(before ? m[2].str() : m[3].str());
        // With a range of -100 to 100, "below 50" becomes "below 0.75", since (50 + 100) / 200 is
        // 0.75.
        const std::string unit = UnitText(UnitFromWhole(value, row.valid_min, row.valid_max));
        out += before ? m[1].str() + unit : unit + m[4].str();
        last = m[0].second;
    }
    out.append(last, text.cend());
    out += " (0 to 1 maps onto " + std::to_string(row.valid_min) + " to " + std::to_string(row.valid_max);
    // Where 0 lies strictly inside the range, its position is named too: -100 to 100 ends in ",
    // 0.5 is 0)". With 0 at an end of the range, the position is plainly 0 or 1.
    if (row.valid_min < 0 && row.valid_max > 0) {
        out += ", " + UnitText(UnitFromWhole(0, row.valid_min, row.valid_max)) + " is 0";
    }
    return out + ")";
}

// Reads the frame byte by byte as red, green, blue, alpha, so the result does not depend on the
// machine's byte order. Frame rows are packed at width * 4 bytes, and the buffer must hold the
// world's full width and height.
void ToArgb(const std::uint32_t* frame, World& world)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame);
    const std::size_t width = static_cast<std::size_t>(world.width());
    for (int y = 0; y < world.height(); ++y) {
        const std::uint8_t* src = bytes + static_cast<std::size_t>(y) * width * 4;
        for (PF_Pixel& p : world.row(y)) {
            p = PF_Pixel{src[3], src[0], src[1], src[2]};
            src += 4;
        }
    }
}

// The inverse of ToArgb, with the same packed rows; `frame` must have room for the whole world.
void ToRgba(const World& world, std::uint32_t* frame)
{
    auto* bytes = reinterpret_cast<std::uint8_t*>(frame);
    const std::size_t width = static_cast<std::size_t>(world.width());
    for (int y = 0; y < world.height(); ++y) {
        std::uint8_t* dst = bytes + static_cast<std::size_t>(y) * width * 4;
        for (const PF_Pixel& p : world.row(y)) {
            dst[0] = p.red;
            dst[1] = p.green;
            dst[2] = p.blue;
            dst[3] = p.alpha;
            dst += 4;
        }
    }
}

}  // namespace

// Clamps to the range and rounds to the nearest whole number, so a value made by UnitFromWhole
// comes back unchanged. With 1 to 4, the rounded text 0.333 still picks 2: floor(0.999 + 0.5) is
// 1, added to the low end.
A_long WholeFromUnit(double unit, A_long low, A_long high)
{
    // NaN is tested first because clamp would let it through, and converting it to an integer is
    // undefined.
    const double u = std::isnan(unit) ? 0.0 : std::clamp(unit, 0.0, 1.0);
    return low + static_cast<A_long>(std::floor(u * static_cast<double>(high - low) + 0.5));
}

// An empty range gives 0 instead of a division by zero. The result is not clamped, so a value
// outside the range gives one outside 0 to 1.
double UnitFromWhole(A_long value, A_long low, A_long high)
{
    return high > low ? static_cast<double>(value - low) / static_cast<double>(high - low) : 0.0;
}

// Rounds to the nearest byte: 0.5 gives floor(127.5 + 0.5) = 128. A byte that GetParam reported as
// a fraction of 255 therefore returns as the same byte.
A_u_char ByteFromUnit(float unit)
{
    const double u = std::isnan(unit) ? 0.0 : std::clamp(static_cast<double>(unit), 0.0, 1.0);
    return static_cast<A_u_char>(std::floor(u * 255.0 + 0.5));
}

PluginFacts DescribePlugin(const EffectSpec& spec)
{
    PluginFacts facts;
    facts.plugin_type = spec.layer_source == LayerSource::kSecondInput ? F0R_PLUGIN_TYPE_MIXER2
                                                                       : F0R_PLUGIN_TYPE_FILTER;
    for (std::size_t r = 0; r < spec.rows.size(); ++r) {
        const FrameParamRow& row = spec.rows[r];
        ParamBinding binding;
        // Host parameter 0 is the input layer, so row r is parameter r + 1. Rows left out below
        // still count here, which is why a frei0r position and a host index can differ and the
        // binding has to carry the latter.
        binding.host_index = static_cast<int>(r) + 1;
        binding.kind = row.kind;
        binding.name = row.name;
        binding.explanation = Describe(row);
        switch (row.kind) {
        case PF_Param_SLIDER:
            binding.frei0r_type = F0R_PARAM_DOUBLE;
            binding.low = row.valid_min;
            binding.high = row.valid_max;
            binding.explanation = SliderExplanation(row);
            if (spec.preset != nullptr && binding.host_index == spec.preset->follower) {
                // The preset holds host indices, so the source's row is one lower.
                binding.explanation += "; its default, " +
                                       UnitText(UnitFromWhole(row.dephault, row.valid_min, row.valid_max)) +
                                       ", takes the " + spec.rows[static_cast<std::size_t>(spec.preset->source) - 1].name +
                                       "'s preset while " + spec.preset->switch_name + " is on";
            }
            break;
        case PF_Param_POPUP:
            binding.frei0r_type = F0R_PARAM_DOUBLE;
            // Popup values count from 1, so the unit range maps onto 1 to num_choices.
            binding.low = 1;
            binding.high = row.num_choices;
            binding.explanation = PopupExplanation(row);
            break;
        case PF_Param_COLOR:
            binding.frei0r_type = F0R_PARAM_COLOR;
            break;
        case PF_Param_LAYER:
            // A layer that does not come from a file has no value a user could set, so it gets no
            // frei0r parameter.
            if (spec.layer_source != LayerSource::kFile) {
                continue;
            }
            binding.frei0r_type = F0R_PARAM_STRING;
            binding.explanation += " (an image file)";
            break;
        default:
            continue;
        }
        facts.params.push_back(std::move(binding));
    }
    // Last, so that the effect's own parameters keep their frei0r positions.
    if (spec.preset != nullptr) {
        // The switch belongs to the adapter and not to the effect, so no host index is assigned;
        // SetParam and GetParam recognise it by index 0.
        ParamBinding binding;
        binding.frei0r_type = F0R_PARAM_BOOL;
        binding.name = spec.preset->switch_name;
        binding.explanation = spec.preset->switch_explanation;
        facts.params.push_back(std::move(binding));
    }

    // The about line and the version come from the effect itself.
    EffectHost host(Plugin::Linked(spec.entry, spec.name), HostOptions{1});
    std::string about;
    if (host.GlobalSetup() == PF_Err_NONE) {
        // The major number is read from bit 19 up and the minor from bits 15 to 18: 0x110600 gives
        // 2 and 2.
        const A_u_long version = host.out_data().my_version;
        facts.major_version = static_cast<int>((version >> 19) & 0x7F);
        facts.minor_version = static_cast<int>((version >> 15) & 0xF);
    }
    // Asked even when the set-up failed: each failure leaves just its own facts at their initial
    // values.
    if (host.About(about) == PF_Err_NONE) {
        facts.explanation = AboutSummary(about);
    }
    return facts;
}

// Brings the effect to the point where its parameters exist and can be set. Any failure throws
// std::runtime_error, so no half-prepared instance remains.
Instance::Instance(const EffectSpec& spec, const PluginFacts& facts, int width, int height)
    : spec_(spec),
      facts_(facts),
      host_(Plugin::Linked(spec.entry, spec.name)),
      input_(width, height, 0),
      output_(width, height, 0)
{
    if (const PF_Err err = host_.GlobalSetup()) {
        throw std::runtime_error("global set-up failed: " + std::to_string(err));
    }
    if (const PF_Err err = host_.ParamsSetup()) {
        throw std::runtime_error("parameter set-up failed: " + std::to_string(err));
    }
    // The bindings address the host's parameters by table position.
    if (host_.param_count() != static_cast<int>(spec_.rows.size()) + 1) {
        throw std::runtime_error("the effect declared another parameter list than its table");
    }
    // Allocated once at the frame size, because Update refills it by its own width and height for
    // every frame that brings a second input.
    if (spec_.layer_source == LayerSource::kSecondInput) {
        layer_ = World(width, height, 0);
    }
    // Both values start from what the effect declared, so until a source colour is set the switch
    // makes no difference to the follower.
    if (spec_.preset != nullptr) {
        follower_written_ = host_.param(spec_.preset->follower).u.sd.value;
        follower_preset_ = follower_written_;
    }
}

// Chooses the value the effect sees. The preset wins while the switch is on and the written value
// equals the table's default; any other written value stands. With default 50 and preset 30,
// writing 50 gives 30 and writing 60 gives 60. Call it only when the spec has a preset.
void Instance::ApplyFollower()
{
    const A_long dephault = spec_.rows[static_cast<std::size_t>(spec_.preset->follower) - 1].dephault;
    const bool preset = follow_preset_ && follower_written_ == dephault;
    host_.SetSlider(spec_.preset->follower, preset ? follower_preset_ : follower_written_);
}

// The host index of the first layer row, or 0 if there is none; 0 is free for this because it is
// the input layer.
int Instance::LayerIndex() const
{
    for (std::size_t r = 0; r < spec_.rows.size(); ++r) {
        if (spec_.rows[r].kind == PF_Param_LAYER) {
            return static_cast<int>(r) + 1;
        }
    }
    return 0;
}

void Instance::SetParam(int index, const void* value)
{
    // An unknown index or a null value is ignored, leaving the settings as they were.
    if (index < 0 || index >= static_cast<int>(facts_.params.size()) || value == nullptr) {
        return;
    }
    const ParamBinding& b = facts_.params[static_cast<std::size_t>(index)];
    const PresetFollower* preset = spec_.preset;
    if (b.host_index == 0) {
        // frei0r passes booleans as doubles, with 0.5 and above meaning true.
        follow_preset_ = *static_cast<const double*>(value) >= 0.5;
        ApplyFollower();
        return;
    }
    PF_ParamDef& p = host_.param(b.host_index);
    switch (b.kind) {
    case PF_Param_SLIDER:
        if (preset != nullptr && b.host_index == preset->follower) {
            // The written value is kept apart from the one in the host, so that a later preset or
            // a turn of the switch can still be weighed against it.
            follower_written_ = WholeFromUnit(*static_cast<const double*>(value), b.low, b.high);
            ApplyFollower();
        } else {
            host_.SetSlider(b.host_index, WholeFromUnit(*static_cast<const double*>(value), b.low, b.high));
        }
        break;
    case PF_Param_POPUP:
        host_.SetPopup(b.host_index, WholeFromUnit(*static_cast<const double*>(value), b.low, b.high));
        break;
    case PF_Param_COLOR: {
        const auto& c = *static_cast<const f0r_param_color_t*>(value);
        // Starts from the stored colour to keep its alpha, which frei0r colours do not carry.
        PF_Pixel color = p.u.cd.value;
        color.red = ByteFromUnit(c.r);
        color.green = ByteFromUnit(c.g);
        color.blue = ByteFromUnit(c.b);
        // Hosts such as MLT set every parameter before every frame; only a new
        // colour is a user's change (a supervised colour presets other values).
        const PF_Pixel& now = p.u.cd.value;
        if (color.red != now.red || color.green != now.green || color.blue != now.blue) {
            host_.SetColor(b.host_index, color);
            if (preset != nullptr && b.host_index == preset->source) {
                // Setting the source colour can make the effect preset the follower. That value
                // must be picked up before ApplyFollower, which may write the user's own value
                // over it.
                follower_preset_ = host_.param(preset->follower).u.sd.value;
                ApplyFollower();
            }
        }
        break;
    }
    case PF_Param_LAYER:
        SetLayerFile(*static_cast<const f0r_param_string*>(value));
        break;
    default:
        break;
    }
}

void Instance::GetParam(int index, void* value)
{
    if (index < 0 || index >= static_cast<int>(facts_.params.size()) || value == nullptr) {
        return;
    }
    const ParamBinding& b = facts_.params[static_cast<std::size_t>(index)];
    if (b.host_index == 0) {
        *static_cast<double*>(value) = follow_preset_ ? 1.0 : 0.0;
        return;
    }
    const PF_ParamDef& p = host_.param(b.host_index);
    switch (b.kind) {
    case PF_Param_SLIDER: {
        // The follower reads back as written, so that a host that reads a value
        // and writes it back keeps the preset.
        const bool follower = spec_.preset != nullptr && b.host_index == spec_.preset->follower;
        *static_cast<double*>(value) = UnitFromWhole(follower ? follower_written_ : p.u.sd.value, b.low, b.high);
        break;
    }
    case PF_Param_POPUP:
        *static_cast<double*>(value) = UnitFromWhole(p.u.pd.value, b.low, b.high);
        break;
    case PF_Param_COLOR: {
        auto& c = *static_cast<f0r_param_color_t*>(value);
        // Fractions of 255, which ByteFromUnit turns back into the same bytes, so a host writing
        // back what it read does not count as a colour change.
        c.r = static_cast<float>(p.u.cd.value.red / 255.0);
        c.g = static_cast<float>(p.u.cd.value.green / 255.0);
        c.b = static_cast<float>(p.u.cd.value.blue / 255.0);
        break;
    }
    // Hands out the instance's own buffer, not a copy; the pointer holds until SetLayerFile stores
    // another path.
    case PF_Param_LAYER:
        *static_cast<f0r_param_string*>(value) = layer_path_.data();
        break;
    default:
        break;
    }
}

void Instance::SetLayerFile(const char* path)
{
    const std::string wanted = path != nullptr ? path : "";
    // Hosts that set every parameter before every frame would otherwise have the file read again
    // each time. It also means a file that could not be read is not tried again until the path
    // changes.
    if (wanted == layer_path_) {
        return;
    }
    // The old plate is dropped before the new one is read, so a failed read leaves no plate
    // instead of the previous one.
    layer_path_ = wanted;
    layer_ready_ = false;
    layer_error_.clear();
    layer_ = World();
    if (wanted.empty() || spec_.read_layer == nullptr) {
        return;
    }
    if (auto plate = spec_.read_layer(wanted, layer_error_)) {
        // The effect reads its layer at the frame's own rows and columns; as in
        // fxhost, a plate of another size is cut or padded to fit.
        plate_width_ = plate->width();
        plate_height_ = plate->height();
        layer_ = plate->fitted_to(input_.width(), input_.height());
        layer_ready_ = true;
    }
}

// Works out a likely cause from the current settings, as the alert itself carries none. Colours
// are checked first, then the plate file, then the second input, and the first match is returned;
// an empty string sends Update to its general message.
std::string Instance::AlertCause() const
{
    const char* const fix_colour = "; set it to the screen's colour (#28C83C for a green screen)";
    for (const ParamBinding& b : facts_.params) {
        if (b.host_index == 0 || b.kind != PF_Param_COLOR) {
            continue;
        }
        const PF_Pixel c = host_.param(b.host_index).u.cd.value;
        if (FrameBackingChannel(c) < 0) {
            // Room for "#", six hex digits and the terminator.
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%02X%02X%02X", c.red, c.green, c.blue);
            return b.name + " " + hex + " has no channel larger than both others, so frames pass through unchanged" +
                   fix_colour;
        }
    }
    const std::string layer = LayerIndex() != 0 ? spec_.rows[static_cast<std::size_t>(LayerIndex()) - 1].name : "";
    if (spec_.layer_source == LayerSource::kFile && !layer_ready_) {
        if (layer_path_.empty()) {
            return layer + " names no image file, so frames pass through unchanged; give the clean plate's file as " +
                   layer;
        }
        return layer + " \"" + layer_path_ + "\" cannot be read (" + layer_error_ +
               "), so frames pass through unchanged; give the clean plate's image file as " + layer;
    }
    if (spec_.layer_source == LayerSource::kSecondInput) {
        return "the second input (the clean plate, its " + layer +
               ") is missing, so frames pass through unchanged; connect the plate as the second input";
    }
    return "";
}

// Warnings are compared by their whole text, so a repeat on every frame is printed once, while the
// same problem with another colour or path is reported anew. The list belongs to the instance.
void Instance::WarnOnce(const std::string& text)
{
    if (std::find(warned_.begin(), warned_.end(), text) != warned_.end()) {
        return;
    }
    warned_.push_back(text);
    // frei0r has no error channel; one line on standard error is what its hosts show.
    std::fprintf(stderr, "%s: %s\n", spec_.name, text.c_str());
}

// A Backing Color led by another channel than the frame's screen (the channel
// that leads most of its pixels) cannot be right: MLT, for one, reads
// 0x28C83C as 0x0028C83C, a blue. Each colour is judged by the first frame
// that shows a screen; the pixels are rendered as they are.
void Instance::CheckBackingColor()
{
    for (const ParamBinding& b : facts_.params) {
        if (b.host_index == 0 || b.kind != PF_Param_COLOR) {
            continue;
        }
        const PF_Pixel c = host_.param(b.host_index).u.cd.value;
        const int lead = DominantChannel(c);
        // A colour with no leading channel cannot be compared here; AlertCause describes it if the
        // effect alerts. A colour already judged is skipped too, which saves counting the pixels
        // of every frame.
        if (lead < 0 || (checked_colour_ && checked_colour_->red == c.red && checked_colour_->green == c.green &&
                         checked_colour_->blue == c.blue)) {
            continue;
        }
        const int screen = CountChannelLeads(input_).most_common();
        if (screen < 0) {
            return;  // this frame shows no screen; the next one may
        }
        // Recorded only after a screen was found, so opening frames without one do not use up the
        // check.
        checked_colour_ = c;
        // For example, 0x0028C83C read as RGBA has red 00, green 28 and blue C8, so blue leads
        // where a green screen's pixels lead with green.
        if (lead != screen) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%02X%02X%02X", c.red, c.green, c.blue);
            WarnOnce(b.name + " " + hex + " leads with " + ChannelName(lead) + " but the frame's screen leads with " +
                     ChannelName(screen) + ", so the effect takes the wrong channel for the screen; set it to the "
                     "screen's colour, written #RRGGBB (MLT reads 0xRRGGBB as 0xRRGGBBAA)");
        }
    }
}

// Renders one frame; the buffers hold packed 32-bit pixels at the size given to the constructor.
// Without a frame or an output nothing is done, while a missing layer is allowed.
void Instance::Update(double time, const std::uint32_t* frame, const std::uint32_t* layer,
                      std::uint32_t* out)
{
    if (frame == nullptr || out == nullptr) {
        return;
    }
    ToArgb(frame, input_);
    CheckBackingColor();
    if (const int index = LayerIndex(); index != 0) {
        // Stays null when no plate is at hand, and SetLayer is still called with it, so the host
        // hears of the missing plate on this frame.
        const World* plate = nullptr;
        if (spec_.layer_source == LayerSource::kSecondInput && layer != nullptr) {
            ToArgb(layer, layer_);
            plate = &layer_;
        } else if (spec_.layer_source == LayerSource::kFile && layer_ready_) {
            plate = &layer_;
            if (plate_width_ != input_.width() || plate_height_ != input_.height()) {
                const std::string layer = spec_.rows[static_cast<std::size_t>(index) - 1].name;
                WarnOnce(layer + " \"" + layer_path_ + "\" is " + std::to_string(plate_width_) + "x" +
                         std::to_string(plate_height_) + " and the frames " + std::to_string(input_.width()) +
                         "x" + std::to_string(input_.height()) +
                         ", so it is cut or padded and pixels it does not cover stay uncorrected; give a plate of "
                         "the frames' size as " + layer);
            }
        }
        host_.SetLayer(index, plate);
    }
    // frei0r gives seconds and the effect takes ticks: 2.5 seconds at a scale of 600 is tick 1500.
    // An infinite or NaN time counts as 0.
    const double ticks = std::isfinite(time) ? time * host_.in_data().time_scale : 0.0;
    // Clamped while still a double, because converting a value outside the range of A_long is
    // undefined; negative times become 0.
    const A_long now = static_cast<A_long>(
        std::clamp(ticks, 0.0, static_cast<double>(std::numeric_limits<A_long>::max())));
    // Like fxhost, every frame starts from a cleared output.
    output_.clear();
    output_.reset_extent();
    const PF_Err err = host_.Render(input_, output_, now);
    // Must be read before the log is cleared below, or the alert would be lost.
    const bool alerted = host_.log().alerts > 0;
    // The host keeps a record of every call for tests; a long video must not grow it.
    host_.log().Clear();
    if (alerted) {
        const std::string cause = AlertCause();
        WarnOnce(cause.empty() ? "the effect sounded its alert; check its settings" : cause);
    }
    // Nothing has been written to `out` up to here, so `frame` is still intact even if the host
    // passes one buffer for both, and memmove allows that overlap.
    if (err != PF_Err_NONE) {
        // A frame the effect could not render passes through unchanged.
        std::memmove(out, frame, static_cast<std::size_t>(input_.width()) *
                                     static_cast<std::size_t>(input_.height()) * 4);
        return;
    }
    ToRgba(output_, out);
}

}  // namespace fx::frei0r
