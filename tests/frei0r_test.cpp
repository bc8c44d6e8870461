// The frei0r plug-ins: ffmpeg's frei0r filter against fxhost on the same shot
// and settings, the two-input mixer, the parameter mapping and its clamping,
// and instances rendering side by side.
#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "corrector/corrector.h"
#include "host/effect_host.h"
#include "images/image_io.h"
#include "keyer/keyer.h"
#include "tests/support/harness.h"

extern "C" PF_Err CorvaneMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err EvenwallMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace fx::test {
namespace {

namespace fs = std::filesystem;

#if defined(FX_FREI0R_DIR)
const char* const kFrei0rDir = FX_FREI0R_DIR;
#else
const char* const kFrei0rDir = nullptr;  // sanitizer builds leave the plug-ins out
#endif

#define SKIP_WITHOUT_FREI0R()                                         \
    if (kFrei0rDir == nullptr) {                                      \
        GTEST_SKIP() << "the frei0r plug-ins are not part of this build"; \
    }

constexpr int kWidth = 64;  // a multiple of 16, so ffmpeg's rows carry no padding
constexpr int kHeight = 40;

// --- Frames -----------------------------------------------------------------

int Noise(int x, int y, int seed)
{
    const unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
                       static_cast<unsigned>(seed) * 83492791u;
    return static_cast<int>((h >> 7) % 17) - 8;
}

A_u_char Byte(double v)
{
    return static_cast<A_u_char>(std::clamp(v, 0.0, 255.0));
}

// The backing alone: lit unevenly from the left, with grain.
World Plate(int width, int height, PF_Pixel backing, int seed)
{
    World w(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double lit = 1.0 - 0.35 * x / width + 0.1 * y / height;
            w.at(x, y) = PF_Pixel{255, Byte(backing.red * lit + Noise(x, y, seed)),
                                  Byte(backing.green * lit + Noise(x, y, seed + 1)),
                                  Byte(backing.blue * lit + Noise(x, y, seed + 2))};
        }
    }
    return w;
}

// The backing with a subject in front: a disc with a soft edge, a dark
// shadow, a half-transparent corner and a transparent row, so that every view
// sees backing, edge and foreground pixels.
World Shot(PF_Pixel backing, int seed)
{
    World w = Plate(kWidth, kHeight, backing, seed);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            PF_Pixel& p = w.at(x, y);
            const double d = std::hypot(x - 0.55 * kWidth, y - 0.5 * kHeight) - 0.3 * kHeight;
            const double cover = std::clamp(1.5 - d / 2.0, 0.0, 1.0);
            const PF_Pixel skin{255, Byte(205 + Noise(x, y, 9)), Byte(150 + Noise(x, y, 10)),
                                Byte(118 + Noise(x, y, 11))};
            p.red = Byte(p.red + cover * (skin.red - p.red));
            p.green = Byte(p.green + cover * (skin.green - p.green));
            p.blue = Byte(p.blue + cover * (skin.blue - p.blue));
            if (x > 4 && x < 14 && y > 26) {
                p.red = Byte(p.red * 0.45);
                p.green = Byte(p.green * 0.45);
                p.blue = Byte(p.blue * 0.45);
            }
            if (x < 10 && y < 8) {
                p.alpha = 128;
            }
            if (y == kHeight - 1) {
                p.alpha = 0;
            }
        }
    }
    return w;
}

// Tight ARGB bytes, as ffmpeg's argb rawvideo and fxhost's raw output hold them.
std::vector<std::uint8_t> ArgbBytes(const World& world)
{
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < world.height(); ++y) {
        for (const PF_Pixel& p : world.row(y)) {
            bytes.insert(bytes.end(), {p.alpha, p.red, p.green, p.blue});
        }
    }
    return bytes;
}

std::vector<std::uint32_t> RgbaFrame(const World& world)
{
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(world.width()) * world.height());
    auto* b = reinterpret_cast<std::uint8_t*>(frame.data());
    for (int y = 0; y < world.height(); ++y) {
        for (const PF_Pixel& p : world.row(y)) {
            *b++ = p.red;
            *b++ = p.green;
            *b++ = p.blue;
            *b++ = p.alpha;
        }
    }
    return frame;
}

std::vector<std::uint8_t> ArgbFromRgba(const std::vector<std::uint32_t>& frame)
{
    std::vector<std::uint8_t> bytes;
    const auto* b = reinterpret_cast<const std::uint8_t*>(frame.data());
    for (std::size_t i = 0; i < frame.size(); ++i, b += 4) {
        bytes.insert(bytes.end(), {b[3], b[0], b[1], b[2]});
    }
    return bytes;
}

// --- The plug-ins as a frei0r host loads them -------------------------------

class Frei0rPlugin {
public:
    explicit Frei0rPlugin(const std::string& file)
        : handle_(dlopen((std::string(kFrei0rDir) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr) {
            throw std::runtime_error(dlerror());
        }
        Bind(init, "f0r_init");
        Bind(deinit, "f0r_deinit");
        Bind(plugin_info, "f0r_get_plugin_info");
        Bind(param_info, "f0r_get_param_info");
        Bind(construct, "f0r_construct");
        Bind(destruct, "f0r_destruct");
        Bind(set_param, "f0r_set_param_value");
        Bind(get_param, "f0r_get_param_value");
        Bind(update, "f0r_update");
        Bind(update2, "f0r_update2");
        if (init() != 1) {
            throw std::runtime_error("f0r_init failed");
        }
    }
    ~Frei0rPlugin()
    {
        deinit();
        dlclose(handle_);
    }
    Frei0rPlugin(const Frei0rPlugin&) = delete;
    Frei0rPlugin& operator=(const Frei0rPlugin&) = delete;

    f0r_plugin_info_t Info() const
    {
        f0r_plugin_info_t info{};
        plugin_info(&info);
        return info;
    }
    f0r_param_info_t Param(int index) const
    {
        f0r_param_info_t info{};
        param_info(&info, index);
        return info;
    }
    int Find(const std::string& name) const
    {
        for (int i = 0; i < Info().num_params; ++i) {
            if (name == Param(i).name) {
                return i;
            }
        }
        throw std::runtime_error("no frei0r parameter " + name);
    }
    void* Symbol(const char* name) const { return dlsym(handle_, name); }

    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    void (*plugin_info)(f0r_plugin_info_t*) = nullptr;
    void (*param_info)(f0r_param_info_t*, int) = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*set_param)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*get_param)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const std::uint32_t*, std::uint32_t*) = nullptr;
    void (*update2)(f0r_instance_t, double, const std::uint32_t*, const std::uint32_t*,
                    const std::uint32_t*, std::uint32_t*) = nullptr;

private:
    template <typename F>
    void Bind(F& f, const char* name)
    {
        f = reinterpret_cast<F>(dlsym(handle_, name));
        if (f == nullptr) {
            throw std::runtime_error(std::string("missing ") + name);
        }
    }

    void* handle_;
};

class Frei0rInstance {
public:
    Frei0rInstance(const Frei0rPlugin& plugin, int width = kWidth, int height = kHeight)
        : plugin_(plugin), instance_(plugin.construct(width, height))
    {
        if (instance_ == nullptr) {
            throw std::runtime_error("f0r_construct failed");
        }
    }
    ~Frei0rInstance() { plugin_.destruct(instance_); }
    Frei0rInstance(const Frei0rInstance&) = delete;
    Frei0rInstance& operator=(const Frei0rInstance&) = delete;

    void Set(const char* name, double value)
    {
        plugin_.set_param(instance_, &value, plugin_.Find(name));
    }
    void Set(const char* name, f0r_param_color_t value)
    {
        plugin_.set_param(instance_, &value, plugin_.Find(name));
    }
    void Set(const char* name, const char* value)
    {
        f0r_param_string text = const_cast<char*>(value);
        plugin_.set_param(instance_, &text, plugin_.Find(name));
    }
    double Double(const char* name) const
    {
        double value = -1;
        plugin_.get_param(instance_, &value, plugin_.Find(name));
        return value;
    }
    f0r_param_color_t Color(const char* name) const
    {
        f0r_param_color_t value{-1, -1, -1};
        plugin_.get_param(instance_, &value, plugin_.Find(name));
        return value;
    }
    std::vector<std::uint8_t> Filter(const World& input)
    {
        const auto in = RgbaFrame(input);
        std::vector<std::uint32_t> out(in.size());
        plugin_.update(instance_, 0.0, in.data(), out.data());
        return ArgbFromRgba(out);
    }
    std::vector<std::uint8_t> Mix(const World& input, const World* second)
    {
        const auto in = RgbaFrame(input);
        const auto in2 = second ? RgbaFrame(*second) : std::vector<std::uint32_t>();
        std::vector<std::uint32_t> out(in.size());
        plugin_.update2(instance_, 0.0, in.data(), second ? in2.data() : nullptr, nullptr, out.data());
        return ArgbFromRgba(out);
    }

private:
    const Frei0rPlugin& plugin_;
    f0r_instance_t instance_;
};

f0r_param_color_t Unit(int r, int g, int b)
{
    return {static_cast<float>(r / 255.0), static_cast<float>(g / 255.0), static_cast<float>(b / 255.0)};
}

// The effect linked into this program, set as fxhost sets it, rendered into a
// cleared output.
std::vector<std::uint8_t> RenderLinked(PF_EntryFunc entry, const World& input,
                                       const std::function<void(EffectHost&)>& set,
                                       const World* layer = nullptr)
{
    EffectHost host(Plugin::Linked(entry, "linked"), HostOptions{1});
    EXPECT_EQ(host.GlobalSetup(), PF_Err_NONE);
    EXPECT_EQ(host.ParamsSetup(), PF_Err_NONE);
    set(host);
    if (layer != nullptr) {
        host.SetLayer(CORRECTOR_CORRECTION_LAYER, layer);
    }
    World output(input.width(), input.height(), 0);
    EXPECT_EQ(host.Render(input, output), PF_Err_NONE);
    return ArgbBytes(output);
}

// --- ffmpeg against fxhost --------------------------------------------------

std::string Quote(const std::string& text)
{
    return "'" + text + "'";
}

// Runs a shell command and returns its standard output; fails the test on a
// nonzero exit status.
std::vector<std::uint8_t> RunCommand(const std::string& command)
{
    std::vector<std::uint8_t> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    std::uint8_t buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.insert(out.end(), buffer, buffer + n);
    }
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return out;
}

class Fixtures {
public:
    Fixtures()
        : dir_(fs::temp_directory_path() / ("frei0r_test_" + std::to_string(getpid())))
    {
        fs::create_directories(dir_);
        WriteImage(Path("green.png"), Shot(PF_Pixel{255, 40, 200, 60}, 1));
        WriteImage(Path("blue.png"), Shot(PF_Pixel{255, 30, 60, 200}, 2));
        WriteImage(Path("plate.png"), Plate(kWidth, kHeight, PF_Pixel{255, 40, 200, 60}, 1));
        WriteImage(Path("small_plate.png"), Plate(kWidth / 2, kHeight / 2, PF_Pixel{255, 40, 200, 60}, 1));
    }
    ~Fixtures()
    {
        std::error_code error;
        fs::remove_all(dir_, error);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

private:
    fs::path dir_;
};

const Fixtures& SharedFixtures()
{
    static const Fixtures fixtures;
    return fixtures;
}

struct FfmpegCase {
    const char* plugin;           // frei0r file name, without .so
    const char* effect;           // fxhost's name for it
    const char* shot;             // fixture
    std::string params;           // ffmpeg filter_params; PLATE, SMALL_PLATE are fixtures
    std::vector<std::string> sets;  // fxhost --set, in the same order
    const char* layer;            // fxhost --layer "Correction Layer=..." fixture, or nullptr
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FfmpegCase& c, std::ostream* os)
{
    *os << c.plugin << ":" << c.params;
}

bool ShowsInput(const FfmpegCase& c)
{
    return c.sets.front() == "View=Foreground" || c.sets.size() == 1 ||
           (std::string(c.plugin) == "evenwall" && c.layer == nullptr);
}

std::string Substitute(std::string text, const Fixtures& fixtures)
{
    for (const auto& [word, file] : {std::pair{"SMALL_PLATE", "small_plate.png"}, std::pair{"PLATE", "plate.png"}}) {
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word)) {
            text.replace(at, std::strlen(word), fixtures.Path(file));
        }
    }
    return text;
}

// Views are written as the View double: choice k of n is (k - 1) / (n - 1).
const FfmpegCase kFfmpegCases[] = {
    {"corvane", "Corvane", "green.png", "0|0x28C83C", {"View=Foreground", "Backing Color=40,200,60"}, nullptr},
    {"corvane", "Corvane", "green.png", "0.3333|0x28C83C|0.6|0.1|0.2",
     {"View=Matte", "Backing Color=40,200,60", "Matte Density=60", "Black Gloss=10", "Black Gloss 2=20"}, nullptr},
    {"corvane", "Corvane", "green.png", "0.6667|0x28C83C", {"View=Background", "Backing Color=40,200,60"}, nullptr},
    // Gate 2 comes after the list, so it keeps the preset of the green colour.
    {"corvane", "Corvane", "green.png", "1|0x28C83C|0.55|0.04|0|0.9|1|0.8|0.3|0.4|0.6|0.7",
     {"View=Composite", "Backing Color=40,200,60", "Matte Density=55", "Black Gloss=4", "Black Gloss 2=0",
      "Red Density=90", "Green Density=100", "Blue Density=80", "Clean Up=30", "Clean Up Balance=40",
      "BG Level Balance=60", "Shadow Noise=70"},
     nullptr},
    {"corvane", "Corvane", "green.png", "1|0.156863/0.784314/0.235294|0.5|0|0|1|1|1|0.2|0.5|0.5|0.5|0.45|0.65|0.35|0.9|0.25|0.6|0.4|0.55",
     {"View=Composite", "Backing Color=40,200,60", "Matte Density=50", "Black Gloss=0", "Black Gloss 2=0",
      "Red Density=100", "Green Density=100", "Blue Density=100", "Clean Up=20", "Clean Up Balance=50",
      "BG Level Balance=50", "Shadow Noise=50", "White Balance=45", "Gray Balance=65", "Black Balance=35",
      "Gate 1/3=90", "Gate 2=25", "Red Veil=60", "Green Veil=40", "Blue Veil=55"},
     nullptr},
    // The white default has no backing channel: Foreground, with the alert.
    {"corvane", "Corvane", "green.png", "1", {"View=Composite"}, nullptr},

    {"mottlex", "Mottlex", "blue.png", "0|0x1E3CC8", {"View=Foreground", "Backing Color=30,60,200"}, nullptr},
    {"mottlex", "Mottlex", "blue.png", "0.3333|0x1E3CC8|0.6|0.1",
     {"View=Matte", "Backing Color=30,60,200", "Matte Density=60", "Black Gloss=10"}, nullptr},
    {"mottlex", "Mottlex", "blue.png", "0.6667|0x1E3CC8|0.5|0|0.1|0.3|0.6|0.45",
     {"View=Filter Area", "Backing Color=30,60,200", "Matte Density=50", "Black Gloss=0", "Master Offset=10",
      "Red Offset=-20", "Green Offset=10", "Blue Offset=-5"},
     nullptr},
    {"mottlex", "Mottlex", "blue.png", "1|0x1E3CC8|0.5|0|0.12",
     {"View=Filtered Foreground", "Backing Color=30,60,200", "Matte Density=50", "Black Gloss=0",
      "Master Offset=12"},
     nullptr},
    {"mottlex", "Mottlex", "blue.png", "1|0x1E3CC8|0.45|0.06|0.05|0.7|0.4|0.55",
     {"View=Filtered Foreground", "Backing Color=30,60,200", "Matte Density=45", "Black Gloss=6",
      "Master Offset=5", "Red Offset=20", "Green Offset=-10", "Blue Offset=5"},
     nullptr},

    {"evenwall", "Evenwall", "green.png", "PLATE|0|0x28C83C", {"View=Foreground", "Backing Color=40,200,60"},
     "plate.png"},
    {"evenwall", "Evenwall", "green.png", "PLATE|0.5|0x28C83C|0.5|0.2",
     {"View=Matte", "Backing Color=40,200,60", "Matte Density=50", "Black Gloss=20"}, "plate.png"},
    {"evenwall", "Evenwall", "green.png", "PLATE|1|0x28C83C|0.6|0.1",
     {"View=Corrected Foreground", "Backing Color=40,200,60", "Matte Density=60", "Black Gloss=10"},
     "plate.png"},
    // A smaller plate is padded with transparent black, as fxhost pads it.
    {"evenwall", "Evenwall", "green.png", "SMALL_PLATE|1|0x28C83C",
     {"View=Corrected Foreground", "Backing Color=40,200,60"}, "small_plate.png"},
    // A plate that cannot be read is no layer: Foreground, with the alert.
    {"evenwall", "Evenwall", "green.png", "/nonexistent/plate.png|1|0x28C83C",
     {"View=Corrected Foreground", "Backing Color=40,200,60"}, nullptr},
};

class FfmpegAgainstFxhost : public testing::TestWithParam<FfmpegCase> {};

TEST_P(FfmpegAgainstFxhost, SameBytes)
{
    SKIP_WITHOUT_FREI0R();
#if !defined(FX_FFMPEG)
    GTEST_SKIP() << "no ffmpeg on this machine";
#else
    const std::string fxhost = std::string(FX_BIN_DIR) + "/fxhost";
    if (!fs::exists(fxhost)) {
        GTEST_SKIP() << "no fxhost in this build";
    }
    const Fixtures& fixtures = SharedFixtures();
    const FfmpegCase& c = GetParam();
    const std::string shot = fixtures.Path(c.shot);

    const std::string filter = std::string("frei0r=") + c.plugin + ":" + Substitute(c.params, fixtures);
    const auto ffmpeg = RunCommand("FREI0R_PATH=" + Quote(kFrei0rDir) + " " + FX_FFMPEG +
                            " -nostdin -v error -i " + Quote(shot) + " -vf " + Quote(filter) +
                            " -f rawvideo -pix_fmt argb -");

    std::string command = Quote(fxhost) + " render " + c.effect + " " + Quote(shot) + " - -q";
    for (const auto& set : c.sets) {
        command += " --set " + Quote(set);
    }
    if (c.layer != nullptr) {
        command += " --layer " + Quote(std::string("Correction Layer=") + fixtures.Path(c.layer));
    }
    const auto reference = RunCommand(command + " 2>/dev/null");

    ASSERT_EQ(reference.size(), std::size_t{kWidth} * kHeight * 4);
    EXPECT_TRUE(ffmpeg == reference) << filter;
    EXPECT_EQ(reference == ArgbBytes(ReadImage(shot)), ShowsInput(c)) << filter;
#endif
}

INSTANTIATE_TEST_SUITE_P(EveryEffectAndView, FfmpegAgainstFxhost, testing::ValuesIn(kFfmpegCases),
                         [](const testing::TestParamInfo<FfmpegCase>& info) {
                             return std::string(info.param.plugin) + "_" + std::to_string(info.index);
                         });

// --- In-process ---------------------------------------------------------------

TEST(Frei0rPlugins, DescribeThemselvesAndExportOnlyTheInterface)
{
    SKIP_WITHOUT_FREI0R();
    struct Expected {
        const char* file;
        int type;
        int num_params;
        const char* first_param;
        int first_type;
    };
    for (const Expected& e : {Expected{"corvane.so", F0R_PLUGIN_TYPE_FILTER, 20, "View", F0R_PARAM_DOUBLE},
                              Expected{"mottlex.so", F0R_PLUGIN_TYPE_FILTER, 8, "View", F0R_PARAM_DOUBLE},
                              Expected{"evenwall.so", F0R_PLUGIN_TYPE_FILTER, 5, "Correction Layer", F0R_PARAM_STRING},
                              Expected{"evenwall_mixer.so", F0R_PLUGIN_TYPE_MIXER2, 4, "View", F0R_PARAM_DOUBLE}}) {
        SCOPED_TRACE(e.file);
        Frei0rPlugin plugin(e.file);
        const f0r_plugin_info_t info = plugin.Info();
        EXPECT_EQ(info.plugin_type, e.type);
        EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
        EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
        EXPECT_EQ(info.major_version, 2);
        EXPECT_EQ(info.minor_version, 2);
        EXPECT_EQ(info.num_params, e.num_params);
        EXPECT_STREQ(plugin.Param(0).name, e.first_param);
        EXPECT_EQ(plugin.Param(0).type, e.first_type);
        EXPECT_EQ(plugin.Symbol("MessageBeep"), nullptr);
        EXPECT_EQ(plugin.Symbol("CorvaneMain"), nullptr);
        EXPECT_EQ(plugin.Symbol("EvenwallMain"), nullptr);
    }
    Frei0rPlugin corvane("corvane.so");
    EXPECT_STREQ(corvane.Info().explanation, "Blue\\Green screen image compositor.");
    const f0r_param_info_t view = corvane.Param(corvane.Find("View"));
    EXPECT_STREQ(view.explanation,
                 "which picture to render: 0 Foreground, 0.333 Matte, 0.667 Background, 1 Composite");
    const f0r_param_info_t density = corvane.Param(corvane.Find("Matte Density"));
    EXPECT_STREQ(density.explanation, KeyerParamTable[KEYER_MATTE_DENSITY - 1].description);
    EXPECT_EQ(corvane.Param(corvane.Find("Backing Color")).type, F0R_PARAM_COLOR);
}

TEST(Frei0rPlugins, MixerTakesItsPlateFromTheSecondInput)
{
    SKIP_WITHOUT_FREI0R();
    Frei0rPlugin plugin("evenwall_mixer.so");
    const World shot = Shot(PF_Pixel{255, 40, 200, 60}, 3);
    const World plate = Plate(kWidth, kHeight, PF_Pixel{255, 40, 200, 60}, 3);

    struct Case {
        double view;
        A_long host_view;
        int density, gloss;
        bool with_plate;
    };
    for (const Case& c : {Case{0.5, CORRECTOR_VIEW_MATTE, 50, 20, true},
                          Case{1.0, CORRECTOR_VIEW_CORRECTED, 60, 10, true},
                          Case{1.0, CORRECTOR_VIEW_CORRECTED, 50, 0, false}}) {
        SCOPED_TRACE(testing::Message() << "view " << c.view << (c.with_plate ? " with" : " without") << " plate");
        Frei0rInstance mixer(plugin);
        mixer.Set("View", c.view);
        mixer.Set("Backing Color", Unit(40, 200, 60));
        mixer.Set("Matte Density", c.density / 100.0);
        mixer.Set("Black Gloss", c.gloss / 100.0);
        const auto mixed = mixer.Mix(shot, c.with_plate ? &plate : nullptr);
        const auto expected = RenderLinked(
            EvenwallMain, shot,
            [&](EffectHost& host) {
                host.SetPopup(CORRECTOR_VIEW, c.host_view);
                host.SetColor(CORRECTOR_BACKING_COLOR, Px(0, 40, 200, 60));
                host.SetSlider(CORRECTOR_MATTE_DENSITY, c.density);
                host.SetSlider(CORRECTOR_BLACK_GLOSS, c.gloss);
            },
            c.with_plate ? &plate : nullptr);
        EXPECT_TRUE(mixed == expected);
        EXPECT_EQ(mixed == ArgbBytes(shot), !c.with_plate);
    }
}

TEST(Frei0rPlugins, FilterReadsItsPlateFile)
{
    SKIP_WITHOUT_FREI0R();
    Frei0rPlugin plugin("evenwall.so");
    const Fixtures& fixtures = SharedFixtures();
    const World shot = ReadImage(fixtures.Path("green.png"));
    const World plate = ReadImage(fixtures.Path("plate.png"));
    auto corrected = [&](EffectHost& host) {
        host.SetPopup(CORRECTOR_VIEW, CORRECTOR_VIEW_CORRECTED);
        host.SetColor(CORRECTOR_BACKING_COLOR, Px(0, 40, 200, 60));
    };
    const auto with_plate = RenderLinked(EvenwallMain, shot, corrected, &plate);
    const auto without = RenderLinked(EvenwallMain, shot, corrected);
    ASSERT_FALSE(with_plate == without);

    Frei0rInstance filter(plugin);
    filter.Set("View", 1.0);
    filter.Set("Backing Color", Unit(40, 200, 60));
    EXPECT_TRUE(filter.Filter(shot) == without) << "no plate yet";
    const std::string path = fixtures.Path("plate.png");
    filter.Set("Correction Layer", path.c_str());
    EXPECT_TRUE(filter.Filter(shot) == with_plate);
    filter.Set("Correction Layer", fixtures.Path("missing.png").c_str());
    EXPECT_TRUE(filter.Filter(shot) == without) << "an unreadable plate is no plate";
    filter.Set("Correction Layer", fixtures.Path("green.png").c_str());
    filter.Set("Correction Layer", nullptr);
    EXPECT_TRUE(filter.Filter(shot) == without);
}

// What the keyer receives for bad values from a frei0r host: every double is
// clamped to [0, 1] (NaN counts as 0) before it is mapped onto the range.
TEST(Frei0rPlugins, BadValuesAreClamped)
{
    SKIP_WITHOUT_FREI0R();
    Frei0rPlugin plugin("corvane.so");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const float fnan = std::numeric_limits<float>::quiet_NaN();

    struct Case {
        double density, clean_up;
        f0r_param_color_t color;
        double view;
        A_long host_density, host_clean_up;
        PF_Pixel host_color;
        A_long host_view;
    };
    const Case cases[] = {
        {nan, inf, {fnan, 2.0f, -1.0f}, nan, 0, 100, Px(0, 0, 255, 0), KEYER_VIEW_FOREGROUND},
        {-3.0, 7.0, {26 / 255.0f, 230 / 255.0f, fnan}, 5.0, 0, 100, Px(0, 26, 230, 0), KEYER_VIEW_COMPOSITE},
        {0.495, -inf, Unit(51, 179, 77), 0.5, 50, 0, Px(0, 51, 179, 77), KEYER_VIEW_BACKGROUND},
        {0.004, 0.005, Unit(51, 179, 77), 0.16, 0, 1, Px(0, 51, 179, 77), KEYER_VIEW_FOREGROUND},
        {0.6, 0.3, Unit(51, 179, 77), 0.17, 60, 30, Px(0, 51, 179, 77), KEYER_VIEW_MATTE},
    };
    const World shot = Shot(PF_Pixel{255, 40, 200, 60}, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "density " << c.density << ", clean up " << c.clean_up
                                        << ", view " << c.view);
        Frei0rInstance keyer(plugin);
        keyer.Set("View", c.view);
        keyer.Set("Backing Color", c.color);
        keyer.Set("Matte Density", c.density);
        keyer.Set("Clean Up", c.clean_up);
        EXPECT_DOUBLE_EQ(keyer.Double("Matte Density"), c.host_density / 100.0);
        EXPECT_DOUBLE_EQ(keyer.Double("Clean Up"), c.host_clean_up / 100.0);
        EXPECT_DOUBLE_EQ(keyer.Double("View"), (c.host_view - 1) / 3.0);
        const f0r_param_color_t color = keyer.Color("Backing Color");
        EXPECT_FLOAT_EQ(color.g, static_cast<float>(c.host_color.green / 255.0));
        const auto expected = RenderLinked(CorvaneMain, shot, [&](EffectHost& host) {
            host.SetPopup(KEYER_VIEW, c.host_view);
            host.SetColor(KEYER_BACKING_COLOR, c.host_color);
            host.SetSlider(KEYER_MATTE_DENSITY, c.host_density);
            host.SetSlider(KEYER_CLEAN_UP, c.host_clean_up);
        });
        EXPECT_TRUE(keyer.Filter(shot) == expected);
    }
}

TEST(Frei0rPlugins, NewBackingColorPresetsGate2)
{
    SKIP_WITHOUT_FREI0R();
    Frei0rPlugin plugin("corvane.so");
    Frei0rInstance keyer(plugin);
    EXPECT_EQ(keyer.Double("Gate 2"), 0.0);
    keyer.Set("Backing Color", Unit(40, 200, 60));
    EXPECT_EQ(keyer.Double("Gate 2"), 0.5) << "a green screen presets half the gate";
    keyer.Set("Gate 2", 0.3);
    keyer.Set("Backing Color", Unit(40, 200, 60));
    EXPECT_EQ(keyer.Double("Gate 2"), 0.3) << "the same colour again is no change";
    keyer.Set("Backing Color", Unit(30, 60, 200));
    EXPECT_EQ(keyer.Double("Gate 2"), 0.0) << "a blue screen presets no gate";
    keyer.Set("Gate 2", 0.8);
    keyer.Set("Backing Color", Unit(30, 200, 200));
    EXPECT_EQ(keyer.Double("Gate 2"), 0.0) << "green tied with blue is not green";
}

TEST(Frei0rPlugins, InstancesRenderSideBySide)
{
    SKIP_WITHOUT_FREI0R();
    Frei0rPlugin plugin("corvane.so");
    const World shot = Shot(PF_Pixel{255, 40, 200, 60}, 5);
    const double views[] = {0.0, 1.0 / 3, 2.0 / 3, 1.0};
    std::vector<std::vector<std::uint8_t>> alone;
    for (double view : views) {
        Frei0rInstance keyer(plugin);
        keyer.Set("View", view);
        keyer.Set("Backing Color", Unit(40, 200, 60));
        alone.push_back(keyer.Filter(shot));
    }
    std::vector<int> mismatches(std::size(views), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(views); ++i) {
        threads.emplace_back([&, i] {
            Frei0rInstance keyer(plugin);
            for (int frame = 0; frame < 20; ++frame) {
                keyer.Set("View", views[i]);
                keyer.Set("Backing Color", Unit(40, 200, 60));
                mismatches[i] += keyer.Filter(shot) != alone[i];
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < std::size(views); ++i) {
        EXPECT_EQ(mismatches[i], 0) << "view " << views[i];
    }
}

TEST(Frei0rPlugins, RefusesFramesItCannotHold)
{
    SKIP_WITHOUT_FREI0R();
    Frei0rPlugin plugin("mottlex.so");
    EXPECT_EQ(plugin.construct(0, 8), nullptr);
    EXPECT_EQ(plugin.construct(40000, 8), nullptr);
    f0r_instance_t odd = plugin.construct(13, 7);  // not a multiple of 8, still fine
    ASSERT_NE(odd, nullptr);
    std::vector<std::uint32_t> in(13 * 7, 0xFF2040C0u), out(13 * 7, 0);
    plugin.update(odd, 0.0, in.data(), out.data());
    EXPECT_EQ(out, in) << "Foreground by default";
    double value = 0.5;
    plugin.set_param(odd, &value, -1);
    plugin.set_param(odd, &value, 99);
    plugin.set_param(odd, nullptr, 0);
    plugin.destruct(odd);
}

}  // namespace
}  // namespace fx::test
