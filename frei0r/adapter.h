// The frei0r adapters: one effect hosted through the stand-in host behind the
// frei0r plug-in interface. Each plug-in file names its effect with an
// EffectSpec; everything else is shared.
#ifndef FREI0R_ADAPTER_H
#define FREI0R_ADAPTER_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "host/effect_host.h"
#include "host/world.h"

namespace fx::frei0r {

// Where an effect with a layer parameter gets its layer from.
enum class LayerSource {
    kNone,         // the effect has no layer parameter
    kFile,         // a string parameter naming an image file (filters)
    kSecondInput,  // the second input frame (two-input mixers)
};

// Reads an image file into a world; nullopt when the file cannot be read, with
// the reason in `error`.
using LayerReader = std::optional<World> (*)(const std::string& path, std::string& error);

// A slider that a supervised parameter presets (Corvane's Gate 2, preset by its
// Backing Color). Hosts such as GStreamer and MLT projects write every
// parameter, defaults included, so a preset taken once would be overwritten by
// the default. Instead the follower's default value stands for "the preset of
// the current source value" while an extra switch, the plug-in's last
// parameter, is on; any other value is the user's own.
struct PresetFollower {
    int source = 0;    // host index of the supervised parameter
    int follower = 0;  // host index of the slider it presets
    const char* switch_name = nullptr;
    const char* switch_explanation = nullptr;
};

struct EffectSpec {
    const char* name;                      // frei0r effect name
    PF_EntryFunc entry;                    // the effect, linked in
    std::span<const FrameParamRow> rows;   // its parameter table, host indices 1..
    LayerSource layer_source = LayerSource::kNone;
    LayerReader read_layer = nullptr;      // for LayerSource::kFile
    const PresetFollower* preset = nullptr;
};

// Defined once by each plug-in file.
const EffectSpec& ThisEffect();

// One frei0r parameter and the host parameter behind it.
struct ParamBinding {
    int host_index = 0;  // 0: the preset switch, which is the adapter's own
    PF_ParamType kind = PF_Param_SLIDER;
    int frei0r_type = 0;
    // Sliders: the valid range; popups: 1 to the number of choices.
    A_long low = 0;
    A_long high = 0;
    std::string name;
    std::string explanation;
};

// What a plug-in tells its host before any instance exists.
struct PluginFacts {
    int plugin_type = 0;
    int major_version = 0;
    int minor_version = 0;
    std::string explanation;  // the effect's about line
    std::vector<ParamBinding> params;
};

// Worked out once from the effect and its table.
PluginFacts DescribePlugin(const EffectSpec& spec);

// A frei0r double in [0, 1] mapped linearly onto low..high and rounded to the
// nearest whole number, halves up; NaN counts as 0 and everything is clamped.
A_long WholeFromUnit(double unit, A_long low, A_long high);
double UnitFromWhole(A_long value, A_long low, A_long high);
// A frei0r colour component in [0, 1] as a byte, rounded to nearest; NaN is 0.
A_u_char ByteFromUnit(float unit);

// One frei0r instance: its own stand-in host, worlds and layer.
class Instance {
public:
    Instance(const EffectSpec& spec, const PluginFacts& facts, int width, int height);

    void SetParam(int index, const void* value);
    void GetParam(int index, void* value);
    // `layer` is the second input of a mixer, or nullptr.
    void Update(double time, const std::uint32_t* frame, const std::uint32_t* layer,
                std::uint32_t* out);

private:
    void SetLayerFile(const char* path);
    int LayerIndex() const;
    void ApplyFollower();
    // Why a frame came out without effect, or "" when nothing explains it.
    std::string AlertCause() const;
    void WarnOnce(const std::string& text);
    void CheckBackingColor();

    const EffectSpec& spec_;
    const PluginFacts& facts_;
    EffectHost host_;
    World input_;
    World output_;
    World layer_;
    bool layer_ready_ = false;  // layer_ holds a usable plate
    std::string layer_path_;
    std::string layer_error_;   // why layer_path_ could not be read
    int plate_width_ = 0;       // the plate file's own size
    int plate_height_ = 0;
    // The preset follower: whether the switch is on, the value the frei0r host
    // last wrote and the preset of the current source value.
    bool follow_preset_ = true;
    A_long follower_written_ = 0;
    A_long follower_preset_ = 0;
    std::vector<std::string> warned_;  // each told once per instance
    // The Backing Color last checked against a frame's screen, so that a frame
    // is counted once per colour, not once per frame.
    std::optional<PF_Pixel> checked_colour_;
};

}  // namespace fx::frei0r

#endif
