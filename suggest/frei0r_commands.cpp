/*
 * Turns a suggested stack of effects into ready command lines that run the same effects as frei0r
 * plugins in ffmpeg, melt and gst-launch-1.0. The suggestion's printed line is captured and parsed
 * into a job, whose settings are applied to an effect stack. Each effect is then reduced to one
 * list of values that favours no host, and a writer per host spells that list in its own syntax.
 * ffmpeg and melt address values by their position in the list, so its order and count must match
 * the plugin's parameters.
 */
#include "suggest/frei0r_commands.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <unistd.h>

#include "images/image_io.h"
#include "cli/stack.h"
#include "suggest/suggest.h"
#include "cli/text.h"

namespace fx::cli {

namespace {

// The frei0r side of a parameter: the adapters map a double in [0, 1] linearly
// onto the range, so these are the doubles that land on the same whole number.
std::string UnitText(double unit)
{
    // Four significant digits are off by at most 0.00005 for values up to 1, which is under half a
    // step while the range has fewer than 10000 steps.
    return fmt::format("{:.4g}", unit);
}

// Takes the value's share of the valid range: -20 in -100 to 100 gives 80 / 200 = 0.4. An empty
// range gives 0 instead of dividing by zero.
std::string SliderUnit(const PF_ParamDef& p, A_long value)
{
    const A_long low = p.u.sd.valid_min;
    const A_long high = p.u.sd.valid_max;
    return UnitText(high > low ? static_cast<double>(value - low) / (high - low) : 0.0);
}

// Choices count from 1, so the first maps to 0 and the last to 1: choice 2 of 3 gives 0.5. A
// single choice gives 0, as there is nothing to divide by.
std::string PopupUnit(const PF_ParamDef& p, A_long value)
{
    const int n = p.u.pd.num_choices;
    return UnitText(n > 1 ? static_cast<double>(value - 1) / (n - 1) : 0.0);
}

// Words the shell passes on as they are; anything else goes in single quotes.
std::string ShellWord(const std::string& text)
{
    // An empty word would vanish from the command and a leading # would start a shell comment, so
    // both are quoted although # is in the list.
    if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./=:,+-@%#") ==
                             std::string::npos && text.front() != '#') {
        return text;
    }
    return ShellQuote(text);
}

// Lower-cases letters and digits and turns each other byte into a dash, so "Key Color" becomes
// "key-color". The unsigned char keeps isalnum defined for bytes above 127.
std::string GstName(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        out += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '-';
    }
    return out;
}

// gst-launch-1.0 joins its arguments and splits them again, so a file name
// keeps its blanks only inside quotes of its own.
std::string GstFileProperty(const std::string& property, const std::string& file)
{
    // Besides blanks and quotes, the exclamation mark counts too: bare, it would read as the link
    // between two elements.
    if (file.find_first_of(" \t\"'\\!") == std::string::npos) {
        return ShellWord(property + "=" + file);
    }
    std::string quoted = "\"";
    for (char c : file) {
        quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    }
    // Two layers of quoting: the inner double quotes are for gst-launch, and ShellWord then quotes
    // the whole word because a double quote is not in its list.
    return ShellWord(property + "=" + quoted + "\"");
}

// One frei0r parameter of an effect: its position, its value in each host's
// form and whether a host must write it.
struct Frei0rValue {
    // Counts from 0 over the parameters that Describe keeps, not over the host's own indices.
    int position = 0;
    std::string name;
    std::string unit;       // the double, or the file name
    std::string dephault;   // what a new instance has, for ffmpeg's positional list
    PF_ParamType kind = PF_Param_SLIDER;
    // Kept as bytes beside the text, since melt wants a # prefix and GStreamer three separate
    // numbers.
    PF_Pixel color{};
    bool write = false;
    bool is_switch = false;  // a frei0r boolean: ffmpeg writes y or n, GStreamer true or false
};

// The values stand in order of position without gaps; FfmpegFilter relies on this when it stops
// early.
struct Frei0rEffect {
    std::string plugin;  // the frei0r file's name: "corvane"
    std::vector<Frei0rValue> values;
};

std::string Hex(PF_Pixel c, const char* prefix)
{
    return fmt::format("{}{:02X}{:02X}{:02X}", prefix, c.red, c.green, c.blue);
}

std::string ColorUnit(A_u_char byte)
{
    // Three decimals land on the same byte: 0.0005 * 255 is far below half a step.
    return fmt::format("{:.3f}", byte / 255.0);
}

// `set` holds the settings; `fresh` is the same effect as a new frei0r instance
// has it after only the colours were given (so with their presets).
Frei0rEffect Describe(const std::string& name, const EffectHost& set, const EffectHost& declared,
                      const EffectHost& fresh, const std::vector<StackLayer>& layers, std::size_t effect)
{
    Frei0rEffect out{Lower(name), {}};
    int position = 0;
    std::optional<std::string> preset_switch;
    // Index 0 is the effect's own input layer, which hosts supply themselves, so the parameters
    // start at 1.
    for (int i = 1; i < set.param_count(); ++i) {
        const PF_ParamDef& p = set.param(i);
        const PF_ParamDef& d = declared.param(i);
        const PF_ParamDef& f = fresh.param(i);
        Frei0rValue v;
        v.position = position;
        v.name = p.name;
        v.kind = static_cast<PF_ParamType>(p.param_type);
        switch (p.param_type) {
        case PF_Param_SLIDER:
            v.unit = SliderUnit(p, p.u.sd.value);
            v.dephault = SliderUnit(p, d.u.sd.value);
            // Compared with the fresh instance, not the declared default. If a colour's preset
            // moves a slider from 10 to 30 and the setting is 30, nothing is written and the
            // plugin's own preset does the work; a setting of 20 is written.
            v.write = p.u.sd.value != f.u.sd.value;
            // A preset moved the slider off its default; frei0r's default stands
            // for the preset, so the user's default needs the preset switched off.
            if (v.write && p.u.sd.value == d.u.sd.value) {
                preset_switch = std::string(p.name) + " Preset";
            }
            break;
        case PF_Param_POPUP:
            v.unit = PopupUnit(p, p.u.pd.value);
            v.dephault = PopupUnit(p, d.u.pd.value);
            v.write = p.u.pd.value != d.u.pd.value;
            break;
        case PF_Param_COLOR: {
            const PF_Pixel c = p.u.cd.value;
            const PF_Pixel dc = d.u.cd.value;
            v.color = c;
            v.unit = Hex(c, "0x");
            v.dephault = Hex(dc, "0x");
            // Alpha is left out of the comparison because no host's colour text carries it.
            v.write = c.red != dc.red || c.green != dc.green || c.blue != dc.blue;
            break;
        }
        // A layer without a file stays unwritten with both texts empty. If several entries name
        // the same parameter, the last file wins.
        case PF_Param_LAYER:
            for (const StackLayer& l : layers) {
                if (l.effect == effect && l.index == i) {
                    v.unit = l.file;
                    v.write = true;
                }
            }
            break;
        default:
            // Skips the increment below as well, so other parameter types take up no position.
            continue;
        }
        out.values.push_back(std::move(v));
        ++position;
    }
    if (preset_switch) {
        Frei0rValue v;
        // The loop has left the position one past the last parameter, which is where the switch
        // goes.
        v.position = position;
        v.name = *preset_switch;
        v.unit = "0";
        v.dephault = "1";
        v.write = true;
        v.is_switch = true;
        out.values.push_back(std::move(v));
    }
    return out;
}

// ffmpeg's list has no names, so each value up to the last written one must be present, unchanged
// ones as their defaults. With only position 2 written, positions 0 and 1 carry defaults and
// position 3 is left out. With nothing written, the plugin name stands alone.
std::string FfmpegFilter(const Frei0rEffect& e)
{
    int last = -1;
    for (const auto& v : e.values) {
        if (v.write) {
            last = v.position;
        }
    }
    std::string text = "frei0r=" + e.plugin;
    for (const auto& v : e.values) {
        if (v.position > last) {
            break;
        }
        const std::string value = v.write ? v.unit : v.dephault;
        text += (v.position == 0 ? ":" : "|") + (v.is_switch ? std::string(value == "1" ? "y" : "n") : value);
    }
    return text;
}

// Each value carries its position as the key, so unchanged ones can simply be left out. The preset
// switch goes out as a plain 0.
std::string MeltFilter(const Frei0rEffect& e)
{
    std::string text = "-filter frei0r." + e.plugin;
    for (const auto& v : e.values) {
        if (v.write) {
            const std::string value = v.kind == PF_Param_COLOR ? Hex(v.color, "#") : v.unit;
            text += " " + ShellWord(fmt::format("{}={}", v.position, value));
        }
    }
    return text;
}

std::string GstElement(const Frei0rEffect& e)
{
    std::string text = "frei0r-filter-" + e.plugin;
    for (const auto& v : e.values) {
        if (!v.write) {
            continue;
        }
        const std::string property = GstName(v.name);
        if (v.kind == PF_Param_COLOR) {
            // A colour is spread over three properties, such as key-color-r, key-color-g and
            // key-color-b.
            text += fmt::format(" {0}-r={1} {0}-g={2} {0}-b={3}", property, ColorUnit(v.color.red),
                                ColorUnit(v.color.green), ColorUnit(v.color.blue));
        } else if (v.is_switch) {
            // Tested by flag, since a switch keeps the slider kind it was created with.
            text += " " + property + (v.unit == "1" ? "=true" : "=false");
        } else if (v.kind == PF_Param_LAYER) {
            text += " " + GstFileProperty(property, v.unit);
        } else {
            text += " " + ShellWord(property + "=" + v.unit);
        }
    }
    return text;
}

// A profile of the frame's size among MLT's own, with square pixels and
// progressive frames (25 a second where there is one); melt scales every
// frame to its profile.
std::optional<std::string> MeltProfile(int width, int height)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::optional<std::string> best;
    for (const char* dir : {"/usr/share/mlt-7/profiles", "/usr/local/share/mlt-7/profiles"}) {
        // With an error code, a missing directory gives an empty loop instead of an exception.
        for (const auto& entry : fs::directory_iterator(dir, error)) {
            std::ifstream file(entry.path());
            std::string line;
            // Reset for each file: sscanf leaves a number alone when the line starts with another
            // key, so a key the file lacks stays 0 and fails the match below.
            int w = 0, h = 0, progressive = 0, san = 0, sad = 0, rate = 0, rate_den = 0;
            while (std::getline(file, line)) {
                std::sscanf(line.c_str(), "width=%d", &w);
                std::sscanf(line.c_str(), "height=%d", &h);
                std::sscanf(line.c_str(), "progressive=%d", &progressive);
                std::sscanf(line.c_str(), "sample_aspect_num=%d", &san);
                std::sscanf(line.c_str(), "sample_aspect_den=%d", &sad);
                std::sscanf(line.c_str(), "frame_rate_num=%d", &rate);
                std::sscanf(line.c_str(), "frame_rate_den=%d", &rate_den);
            }
            // Sorted by "not 25 a second", then by name.
            const std::string name = (rate == 25 && rate_den == 1 ? "0" : "1") + entry.path().filename().string();
            if (w == width && h == height && progressive == 1 && san == 1 && sad == 1 &&
                (!best || name < *best)) {
                best = name;
            }
        }
    }
    if (best) {
        // Drops the sorting digit, leaving the bare file name that melt takes as a profile.
        best->erase(0, 1);
    }
    return best;
}

}  // namespace

// Reads option and value pairs from left to right and skips options other than --set and --layer
// together with their values. For --set "A=1" --layer m.png, the first value runs between the
// quotes, and the search resumes behind the closing one, at --layer.
Frei0rJob ParseSuggestionLine(const std::string& line)
{
    Frei0rJob job;
    std::size_t at = 0;
    while ((at = line.find("--", at)) != std::string::npos) {
        const auto space = line.find(' ', at);
        if (space == std::string::npos) {
            break;
        }
        const std::string option = line.substr(at, space - at);
        std::size_t start = space + 1;
        std::size_t end;
        std::string value;
        if (start < line.size() && line[start] == '"') {
            // A quoted value ends only at a quote followed by another option, so quotes inside it
            // survive; the last value on the line ends at the line's last quote.
            end = line.find("\" --", start + 1);
            if (end == std::string::npos) {
                end = line.rfind('"');
            }
            value = line.substr(start + 1, end - start - 1);
            ++end;
        } else {
            end = line.find(' ', start);
            value = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        if (option == "--set") {
            job.sets.push_back(value);
        } else if (option == "--layer") {
            job.layers.push_back(value);
        }
        // Stops at the end of the line, and makes sure that each round moves forward.
        if (end == std::string::npos || end <= at) {
            break;
        }
        at = end;
    }
    return job;
}

std::string Frei0rCommands(const Frei0rJob& job)
{
    EffectStack stack(job.stack, 1);
    std::vector<StackSetting> settings;
    for (const auto& set : job.sets) {
        const auto parsed = stack.ParseSetting(set);
        settings.insert(settings.end(), parsed.begin(), parsed.end());
    }
    stack.Apply(settings);
    std::vector<StackLayer> layers;
    for (const auto& layer : job.layers) {
        const auto parsed = stack.ParseLayer(layer);
        layers.insert(layers.end(), parsed.begin(), parsed.end());
    }

    std::vector<Frei0rEffect> effects;
    for (std::size_t e = 0; e < stack.size(); ++e) {
        const EffectHost& set = stack.host(e);
        // Two more instances are needed beside the set one: this one keeps the untouched defaults,
        // while the other receives the changed colours, which may move its sliders through
        // presets.
        const OpenedEffect declared = OpenEffect(stack.effect_path(e), 1);
        const OpenedEffect fresh = OpenEffect(stack.effect_path(e), 1);
        for (int i = 1; i < set.param_count(); ++i) {
            const PF_ParamDef& p = set.param(i);
            const PF_ParamDef& d = declared.host->param(i);
            if (p.param_type == PF_Param_COLOR && std::memcmp(&p.u.cd.value, &d.u.cd.value, sizeof(PF_Pixel)) != 0) {
                fresh.host->SetColor(i, p.u.cd.value);
            }
        }
        effects.push_back(Describe(stack.effect_name(e), set, *declared.host, *fresh.host, layers, e));
    }

    for (const auto& layer : layers) {
        // Only a warning on standard error; the commands are still printed with the name as it is.
        if (layer.file.find_first_of("\\':,;[]|=") != std::string::npos) {
            fmt::print(stderr,
                       "fxhost: warning: ffmpeg reads \\ ' : , ; [ ] | = in a filter's values as its own syntax; "
                       "rename {} or escape them for ffmpeg\n",
                       layer.file);
        }
    }
    std::string vf;
    std::string melt;
    std::string gst;
    for (const auto& e : effects) {
        // The comma chains the effects in stack order, each one working on the result of the one
        // before.
        vf += (vf.empty() ? "" : ",") + FfmpegFilter(e);
        melt += " " + MeltFilter(e);
        gst += " ! " + GstElement(e);
    }
    std::string text;
    text += "# ffmpeg\n";
    text += fmt::format("ffmpeg -i {} -vf {} -update 1 {}\n", ShellWord(job.input), ShellWord(vf), ShellWord(job.output));
    text += "# melt (MLT: Kdenlive, Shotcut)\n";
    std::string profile;
    if (const auto found = MeltProfile(job.width, job.height)) {
        profile = *found;
    } else {
        // No installed profile fits, so the commands first write one into the current directory.
        // The doubled backslashes leave \n for the shell's printf to expand. The display aspect is
        // the size in lowest terms: 1920 by 1080 has the divisor 120 and gives 16 to 9.
        profile = "shot.profile";
        text += fmt::format("printf 'description=shot\\nwidth={}\\nheight={}\\nprogressive=1\\nsample_aspect_num=1\\nsample_aspect_den=1\\n"
                            "display_aspect_num={}\\ndisplay_aspect_den={}\\nframe_rate_num=25\\nframe_rate_den=1\\n"
                            "colorspace=709\\n' > shot.profile\n",
                            job.width, job.height, job.width / std::gcd(job.width, job.height),
                            job.height / std::gcd(job.width, job.height));
    }
    // out=0 ends after the first frame, and the negative real_time keeps melt from dropping
    // frames.
    text += fmt::format("melt -profile {} {} out=0{} -consumer avformat:{} vcodec=png pix_fmt=rgba update=1 real_time=-1\n", profile,
                        ShellWord(job.input), melt, ShellWord(job.output));
    text += "# gst-launch-1.0 (GStreamer)\n";
    text += fmt::format("gst-launch-1.0 filesrc {} ! decodebin ! videoconvert{} ! videoconvert ! pngenc ! "
                        "filesink {}\n",
                        GstFileProperty("location", job.input), gst, GstFileProperty("location", job.output));
    return text;
}

int CommandSuggestFrei0r(const SuggestOptions& options)
{
    // The suggestion prints its --set line on standard output; read it back
    // from a temporary file instead of changing how it is made.
    std::FILE* capture = std::tmpfile();
    if (capture == nullptr) {
        throw Failure("cannot make a temporary file for the suggestion");
    }
    // Text already buffered must reach the real output before the descriptor is swapped, or it
    // would land in the capture and be read as the suggestion.
    std::fflush(stdout);
    const int saved = dup(fileno(stdout));
    dup2(fileno(capture), fileno(stdout));
    int status = 0;
    try {
        status = CommandSuggest(options);
    } catch (...) {
        // Flushed while standard output still points at the capture, so that leftover text does
        // not appear on the real output; the descriptor is restored before the exception goes on.
        std::fflush(stdout);
        dup2(saved, fileno(stdout));
        close(saved);
        std::fclose(capture);
        throw;
    }
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    // The duplicated descriptor shares its file offset, which now stands behind the written text,
    // so reading must start over.
    std::rewind(capture);
    std::string line;
    // Only the first line is read; it is the one expected to hold the options.
    for (int c; (c = std::fgetc(capture)) != EOF && c != '\n';) {
        line += static_cast<char>(c);
    }
    std::fclose(capture);
    // A failed suggestion passes its status on, and what it printed on standard output is dropped.
    if (status != 0) {
        return status;
    }

    Frei0rJob job = ParseSuggestionLine(line);
    // Without a plate the suggestion leaves Evenwall out, and gives no --layer.
    auto names = SplitStack(options.stack);
    if (job.layers.empty()) {
        std::erase_if(names, [](const std::string& n) { return Lower(n) == "evenwall"; });
    }
    job.stack = Join(names, "+");
    job.input = options.input;
    job.output = options.apply.value_or("keyed.png");
    // Read only for its size, which picks or describes the melt profile.
    const World frame = ReadImage(options.input);
    job.width = frame.width();
    job.height = frame.height();
    fmt::print("{}", Frei0rCommands(job));
    return 0;
}

}  // namespace fx::cli
