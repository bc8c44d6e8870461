// The frei0r plug-ins: ffmpeg's frei0r filter against fxhost on the same shot
// and settings, the two-input mixer, the parameter mapping and its clamping,
// and instances rendering side by side.
#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "corrector/corrector.h"
#include "host/effect_host.h"
#include "images/image_io.h"
#include "suggest/frei0r_commands.h"
#include "keyer/keyer.h"
#include "tests/support/forged_png.h"
#include "tests/support/harness.h"

// Entry points of the effects linked into this program. RenderLinked drives them directly for the
// frames the plug-ins are compared with. C linkage carries no parameter types, so the signature
// here has to match the definitions exactly.
extern "C" PF_Err CorvaneMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
extern "C" PF_Err EvenwallMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace fx::test {
namespace {

namespace fs = std::filesystem;

#if defined(FX_FREI0R_DIR)
const char* const kFrei0rDir = FX_FREI0R_DIR;
#else
// Null is the sign that SKIP_WITHOUT_FREI0R looks for. It is also why a test uses that macro
// before it builds a Frei0rPlugin, whose constructor makes a std::string from this pointer.
const char* const kFrei0rDir = nullptr;  // sanitizer builds leave the plug-ins out
#endif

// This is a macro and not a function because GTEST_SKIP returns from the function it is written
// in; inside a helper it would leave the helper and the test would run on.
#define SKIP_WITHOUT_FREI0R()                                         \
    if (kFrei0rDir == nullptr) {                                      \
        GTEST_SKIP() << "the frei0r plug-ins are not part of this build"; \
    }

constexpr int kWidth = 64;  // a multiple of 16, so ffmpeg's rows carry no padding
// Some expected texts spell these sizes out: the 64x40 frames and the 32x20 half-size plate in
// SayOnceWhatWentWrong have to change together with the two constants.
constexpr int kHeight = 40;

// --- Frames -----------------------------------------------------------------

// The backing alone: lit unevenly from the left, with grain.
World Plate(int width, int height, PF_Pixel backing, int seed)
{
    // The same size, backing and seed give the same picture again. Shot relies on that: it starts
    // from a Plate, so a test can make the matching clean plate with a second call.
    World w(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The light falls from 1.0 at the left edge to about 0.66 at the right and gains up to
            // 0.1 towards the bottom. A green of 200 is 200 at the top left and 165 in the middle
            // of the top row, before grain is added.
            const double lit = 1.0 - 0.35 * x / width + 0.1 * y / height;
            // The three channels use seeds one apart, so their grain is not the same pattern three
            // times.
            w.at(x, y) = PF_Pixel{255, ClampedByte(backing.red * lit + GrainAt(x, y, seed)),
                                  ClampedByte(backing.green * lit + GrainAt(x, y, seed + 1)),
                                  ClampedByte(backing.blue * lit + GrainAt(x, y, seed + 2))};
        }
    }
    return w;
}

// The backing with a subject in front: a disc with a soft edge, a dark
// shadow, a half-transparent corner and a transparent row, so that every view
// sees backing, edge and foreground pixels.
World Shot(PF_Pixel backing, int seed)
{
    // What the subject does not cover stays identical to the Plate of the same backing and seed,
    // which is what makes that plate a true clean plate for this shot.
    World w = Plate(kWidth, kHeight, backing, seed);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            PF_Pixel& p = w.at(x, y);
            // Signed distance from the rim of the disc: the centre is at (35.2, 20) and the radius
            // is 12 pixels, so the value is negative inside and grows outwards.
            const double d = std::hypot(x - 0.55 * kWidth, y - 0.5 * kHeight) - 0.3 * kHeight;
            // The subject is solid up to one pixel outside the rim and gone at three; at a
            // distance of 2 the cover is 1.5 - 1 = 0.5. This ramp gives the keyers their mixed
            // edge pixels.
            const double cover = std::clamp(1.5 - d / 2.0, 0.0, 1.0);
            const PF_Pixel skin{255, ClampedByte(205 + GrainAt(x, y, 9)), ClampedByte(150 + GrainAt(x, y, 10)),
                                ClampedByte(118 + GrainAt(x, y, 11))};
            // A plain linear blend: cover 0 leaves the backing, cover 1 gives the skin tone, and
            // 0.5 lands halfway between them.
            p.red = ClampedByte(p.red + cover * (skin.red - p.red));
            p.green = ClampedByte(p.green + cover * (skin.green - p.green));
            p.blue = ClampedByte(p.blue + cover * (skin.blue - p.blue));
            // The shadow is applied after the blend and covers x 5 to 13 and y 27 to 39. It
            // multiplies the three channels alike, so the backing keeps its hue and gets darker.
            if (x > 4 && x < 14 && y > 26) {
                p.red = ClampedByte(p.red * 0.45);
                p.green = ClampedByte(p.green * 0.45);
                p.blue = ClampedByte(p.blue * 0.45);
            }
            // Alpha alone changes here; the colour underneath stays as it was, as with the
            // transparent last row below. An effect that drops or multiplies by alpha is therefore
            // seen in the comparison.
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
    // Four bytes per pixel and no row padding: a 64x40 frame gives 10240 bytes, the length the
    // tests ask of a host's output.
    return bytes;
}

std::vector<std::uint32_t> RgbaFrame(const World& world)
{
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(world.width()) * world.height());
    // The pixels are written byte by byte in the order R, G, B, A, which is what the frei0r
    // RGBA8888 model means by a pixel in memory. Composing 32-bit numbers instead would depend on
    // the machine's byte order. Storage as uint32_t gives the alignment the update functions'
    // pointer type calls for.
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
        // The inverse of RgbaFrame: the bytes 40, 200, 60, 255 come out as 255, 40, 200, 60, so a
        // plug-in's frame can be compared with ArgbBytes directly.
        bytes.insert(bytes.end(), {b[3], b[0], b[1], b[2]});
    }
    return bytes;
}

// --- The plug-ins as a frei0r host loads them -------------------------------

class Frei0rPlugin {
public:
    // RTLD_NOW makes a function that cannot be resolved fail here and not at its first call.
    // RTLD_LOCAL keeps the plug-in's names from being offered to libraries loaded later. If the
    // load fails, the text of dlerror becomes the exception, which googletest reports as the
    // test's failure.
    explicit Frei0rPlugin(const std::string& file)
        : handle_(dlopen((std::string(kFrei0rDir) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr) {
            throw std::runtime_error(dlerror());
        }
        // The functions are looked up before one of them is called. Both update functions are
        // required of all the plug-ins, so a filter has to export f0r_update2 as well, and a mixer
        // f0r_update.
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
        // Runs once per loaded plug-in, ahead of the description and construction calls; 1 is the
        // result that means success.
        if (init() != 1) {
            throw std::runtime_error("f0r_init failed");
        }
    }
    ~Frei0rPlugin()
    {
        // The order matters: f0r_deinit lives in the library that dlclose may unmap. Instances
        // have to be gone before this runs, which the tests get by declaring a Frei0rInstance
        // after its plug-in.
        deinit();
        dlclose(handle_);
    }
    // A copy would call f0r_deinit and dlclose a second time for the same handle.
    Frei0rPlugin(const Frei0rPlugin&) = delete;
    Frei0rPlugin& operator=(const Frei0rPlugin&) = delete;

    f0r_plugin_info_t Info() const
    {
        // Zeroed first, so that a field the plug-in leaves unset reads as 0 or null and not as
        // leftover memory.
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
        // The position found here is the index frei0r knows the parameter by. Searching by name
        // lets the tests survive a reordering, apart from the places where they state an index on
        // purpose.
        for (int i = 0; i < Info().num_params; ++i) {
            if (name == Param(i).name) {
                return i;
            }
        }
        // A misspelt name ends the test at once, instead of passing an index such as -1 on to the
        // plug-in.
        throw std::runtime_error("no frei0r parameter " + name);
    }
    // Null for a name the library does not offer, without an exception, since the test of the
    // exported interface asks for names that have to be absent.
    void* Symbol(const char* name) const { return dlsym(handle_, name); }

    // The raw functions are public so that a test can call the interface in ways Frei0rInstance
    // does not, for instance with a width of 0 or a parameter index of 99.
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
    // The function type is deduced from the member being filled, so the signature is stated once,
    // at its declaration. Nothing checks it against the library, so a member declared with the
    // wrong parameters would still bind.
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
    // Keeps a reference to the plug-in, which therefore has to outlive the instance. The size is
    // fixed here, and the frames given to Filter and Mix have to have the same size.
    Frei0rInstance(const Frei0rPlugin& plugin, int width = kWidth, int height = kHeight)
        : plugin_(plugin), instance_(plugin.construct(width, height))
    {
        if (instance_ == nullptr) {
            throw std::runtime_error("f0r_construct failed");
        }
    }
    ~Frei0rInstance() { plugin_.destruct(instance_); }
    // The instance is destroyed exactly once, in the destructor; a copy would hand the same
    // pointer to f0r_destruct again.
    Frei0rInstance(const Frei0rInstance&) = delete;
    Frei0rInstance& operator=(const Frei0rInstance&) = delete;

    void Set(const char* name, double value)
    {
        // frei0r takes the address of a value whose type follows from the parameter: a double for
        // numbers and for booleans, the colour struct for colours. The overload chosen by the
        // argument has to agree with what the plug-in declares, as nothing converts one into the
        // other.
        plugin_.set_param(instance_, &value, plugin_.Find(name));
    }
    void Set(const char* name, f0r_param_color_t value)
    {
        plugin_.set_param(instance_, &value, plugin_.Find(name));
    }
    void Set(const char* name, const char* value)
    {
        // A string parameter is passed as the address of a char pointer. The interface is not
        // const-correct, hence the cast. A null value arrives as a null text, which one test uses
        // to take a plate away again.
        f0r_param_string text = const_cast<char*>(value);
        plugin_.set_param(instance_, &text, plugin_.Find(name));
    }
    double Double(const char* name) const
    {
        // The start value lies outside 0 to 1, so a plug-in that writes nothing back cannot be
        // mistaken for one that answers 0.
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
        // The output has as many pixels as the input because frei0r plug-ins return frames of the
        // size the instance was constructed with.
        std::vector<std::uint32_t> out(in.size());
        plugin_.update(instance_, 0.0, in.data(), out.data());
        return ArgbFromRgba(out);
    }
    std::vector<std::uint8_t> Mix(const World& input, const World* second)
    {
        const auto in = RgbaFrame(input);
        // Without a second picture the plug-in gets a null pointer and not an empty or black
        // frame, since a missing plate and a black plate are different cases. The third input is
        // null as well, as a mixer of this kind has two.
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
    // Bytes to the 0 to 1 range of frei0r colours: 200 becomes about 0.7843, which the plug-in has
    // to bring back to exactly 200 for the frames to match.
    return {static_cast<float>(r / 255.0), static_cast<float>(g / 255.0), static_cast<float>(b / 255.0)};
}

// The effect linked into this program, set as fxhost sets it, rendered into a
// cleared output.
std::vector<std::uint8_t> RenderLinked(PF_EntryFunc entry, const World& input,
                                       const std::function<void(EffectHost&)>& set,
                                       const World* layer = nullptr)
{
    // The parameters have to exist before set can give them values, so the two setup calls come
    // first, then the settings, the layer and the render. set therefore receives a host that
    // already holds the effect's defaults.
    EffectHost host(Plugin::Linked(entry, "linked"), HostOptions{1});
    EXPECT_EQ(host.GlobalSetup(), PF_Err_NONE);
    EXPECT_EQ(host.ParamsSetup(), PF_Err_NONE);
    set(host);
    if (layer != nullptr) {
        // The index belongs to the corrector, so a layer is passed along with EvenwallMain;
        // callers that use another effect leave it null.
        host.SetLayer(CORRECTOR_CORRECTION_LAYER, layer);
    }
    World output(input.width(), input.height(), 0);
    EXPECT_EQ(host.Render(input, output), PF_Err_NONE);
    return ArgbBytes(output);
}

// --- ffmpeg against fxhost --------------------------------------------------

std::string Quote(const std::string& text)
{
    // Makes one shell word of paths, filter strings and settings with spaces. The text must not
    // hold a single quote itself, because that would end the word early.
    return "'" + text + "'";
}

// Runs a shell command and returns its standard output; fails the test on a
// nonzero exit status.
std::vector<std::uint8_t> RunCommand(const std::string& command)
{
    std::vector<std::uint8_t> out;
    // Standard output alone arrives in the pipe. A caller that wants the messages has to redirect
    // them in the command, as the tests of warnings do with 2>&1.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    std::uint8_t buffer[65536];
    // Reads until the program closes its output. Closing the pipe earlier could end a program that
    // is still writing and make a good run look like a failed one.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.insert(out.end(), buffer, buffer + n);
    }
    const int status = pclose(pipe);
    // A non-fatal check, so the bytes read so far still go back to the caller, whose own
    // comparison then adds to the picture.
    EXPECT_EQ(status, 0) << command;
    return out;
}

// Owns a folder of test pictures for the life of the process. The hosts run as separate programs
// and read them by path, and other outputs of the tests, such as logs and profiles, go into the
// same folder.
class Fixtures {
public:
    // The process id in the folder name keeps test programs that run at the same time from writing
    // over each other's files.
    Fixtures()
        : dir_(fs::temp_directory_path() / ("frei0r_test_" + std::to_string(getpid())))
    {
        fs::create_directories(dir_);
        // Same backing and seed as plate.png below, so the plate is this shot without its subject,
        // and the plate correction has real work to do.
        WriteImage(Path("green.png"), Shot(PF_Pixel{255, 40, 200, 60}, 1));
        WriteImage(Path("blue.png"), Shot(PF_Pixel{255, 30, 60, 200}, 2));
        WriteImage(Path("plate.png"), Plate(kWidth, kHeight, PF_Pixel{255, 40, 200, 60}, 1));
        // Half the size in both directions, for the cases in which plate and frame disagree.
        WriteImage(Path("small_plate.png"), Plate(kWidth / 2, kHeight / 2, PF_Pixel{255, 40, 200, 60}, 1));
    }
    ~Fixtures()
    {
        // The overload with an error code does not throw, which matters in a destructor; a folder
        // that cannot be removed is left where it is.
        std::error_code error;
        fs::remove_all(dir_, error);
    }
    // Joins the name to the folder and does not ask whether the file exists. missing.png relies on
    // that, and so do the outputs that are yet to be written.
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

private:
    fs::path dir_;
};

const Fixtures& SharedFixtures()
{
    // Built on the first call and removed when the process ends. Tests skipped before that point
    // write no pictures, and the others share one set of files.
    static const Fixtures fixtures;
    return fixtures;
}

// The same settings twice: as ffmpeg's positional list, separated by | in the plug-in's own
// parameter order, and as fxhost's named ones. Values left off the end of the list keep the
// plug-in's defaults, which is how a short list tests them.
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

// Used only where ffmpeg is there (not in builds without the adapters).
[[maybe_unused]] bool ShowsInput(const FfmpegCase& c)
{
    // Predicts whether the right picture is simply the input: in the Foreground view, when no
    // Backing Color is set (a single --set, the View), and for evenwall without a plate. It reads
    // the first --set, so a case has to name its View first.
    return c.sets.front() == "View=Foreground" || c.sets.size() == 1 ||
           (std::string(c.plugin) == "evenwall" && c.layer == nullptr);
}

std::string Substitute(std::string text, const Fixtures& fixtures)
{
    // The longer word has to be replaced first, because it contains the shorter one. The other way
    // round, SMALL_PLATE would become SMALL_ followed by the path of plate.png.
    for (const auto& [word, file] : {std::pair{"SMALL_PLATE", "small_plate.png"}, std::pair{"PLATE", "plate.png"}}) {
        // Each search starts again from the front, so it comes to an end because the inserted path
        // does not hold the word; the fixture names are in lower case for that reason.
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
    // Gate 2 at 0 on a green screen: only with the preset switched off (the last
    // parameter; ffmpeg writes booleans as y and n).
    {"corvane", "Corvane", "green.png", "1|0x28C83C|0.5|0|0|1|1|1|0|0.5|0.5|0.5|0.5|0.5|0.5|1|0|0.5|0.5|0.5|n",
     {"View=Composite", "Backing Color=40,200,60", "Gate 2=0"}, nullptr},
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

// The same shot goes through ffmpeg with the plug-in and through fxhost with the effect, each as
// its own process writing raw ARGB to its standard output. The two byte strings have to be
// identical, with no tolerance.
TEST_P(FfmpegAgainstFxhost, SameBytes)
{
    SKIP_WITHOUT_FREI0R();
#if !defined(FX_FFMPEG)
    GTEST_SKIP() << "no ffmpeg on this machine";
#else
    const std::string fxhost = std::string(FX_BIN_DIR) + "/fxhost";
    // The plug-ins can be built without the command line tool; there is nothing to compare with
    // then, so the case is skipped and not failed.
    if (!fs::exists(fxhost)) {
        GTEST_SKIP() << "no fxhost in this build";
    }
    const Fixtures& fixtures = SharedFixtures();
    const FfmpegCase& c = GetParam();
    const std::string shot = fixtures.Path(c.shot);

    // For the first case this reads frei0r=corvane:0|0x28C83C. The | would be a pipe to the shell,
    // which is one reason why the filter is quoted as a whole below.
    const std::string filter = std::string("frei0r=") + c.plugin + ":" + Substitute(c.params, fixtures);
    // FREI0R_PATH names our folder alone, so ffmpeg cannot pick up another plug-in of the same
    // name. Asking for argb makes its output the layout of ArgbBytes, and -v error keeps its
    // chatter down.
    const auto ffmpeg = RunCommand("FREI0R_PATH=" + Quote(kFrei0rDir) + " " + FX_FFMPEG +
                            " -nostdin -v error -i " + Quote(shot) + " -vf " + Quote(filter) +
                            " -f rawvideo -pix_fmt argb -");

    // With - as output fxhost writes the raw frame to standard output, four bytes per pixel, which
    // is what the size check below counts.
    std::string command = Quote(fxhost) + " render " + c.effect + " " + Quote(shot) + " - -q";
    // Passed on in the order of the case. Order has a meaning here: a Backing Color can bring a
    // preset along, and a later setting can replace it.
    for (const auto& set : c.sets) {
        command += " --set " + Quote(set);
    }
    if (c.layer != nullptr) {
        command += " --layer " + Quote(std::string("Correction Layer=") + fixtures.Path(c.layer));
    }
    const auto reference = RunCommand(command + " 2>/dev/null");

    // 64 x 40 x 4 is 10240 bytes. The size comes first, so that two empty outputs cannot pass as
    // equal.
    ASSERT_EQ(reference.size(), std::size_t{kWidth} * kHeight * 4);
    // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print thousands of bytes on a
    // mismatch, while the filter string says which case it was.
    EXPECT_TRUE(ffmpeg == reference) << filter;
    // Guards against agreement for the wrong reason. If both programs passed the frame through
    // untouched they would agree as well, so the result has to differ from the input exactly where
    // ShowsInput says so.
    EXPECT_EQ(reference == ArgbBytes(ReadImage(shot)), ShowsInput(c)) << filter;
#endif
}

INSTANTIATE_TEST_SUITE_P(EveryEffectAndView, FfmpegAgainstFxhost, testing::ValuesIn(kFfmpegCases),
                         [](const testing::TestParamInfo<FfmpegCase>& info) {
                             // googletest wants unique names made of letters, digits and
                             // underscores. The index makes them unique, as in corvane_0, but a
                             // row inserted in the middle renames the ones after it.
                             return std::string(info.param.plugin) + "_" + std::to_string(info.index);
                         });

// --- In-process ---------------------------------------------------------------

TEST(Frei0rPlugins, DescribeThemselvesAndExportOnlyTheInterface)
{
    // Reads what the four plug-ins say about themselves, the way a host does before it builds its
    // user interface. Saved projects depend on the positions and types checked here, since hosts
    // may store parameters by index.
    SKIP_WITHOUT_FREI0R();
    struct Expected {
        const char* file;
        int type;
        int num_params;
        const char* first_param;
        int first_type;
    };
    // The plate explains the difference between the last two rows. A frei0r filter has one input,
    // so evenwall.so takes its plate as a file name in an additional first parameter; the mixer
    // receives it as its second frame and has one parameter less.
    for (const Expected& e : {Expected{"corvane.so", F0R_PLUGIN_TYPE_FILTER, 21, "View", F0R_PARAM_DOUBLE},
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
        // These names exist inside the plug-ins' code or its support layer at most. A plug-in that
        // exported them could clash with another one in the same host, so a lookup from outside
        // has to find nothing.
        EXPECT_EQ(plugin.Symbol("MessageBeep"), nullptr);
        EXPECT_EQ(plugin.Symbol("CorvaneMain"), nullptr);
        EXPECT_EQ(plugin.Symbol("EvenwallMain"), nullptr);
    }
    Frei0rPlugin corvane("corvane.so");
    // The doubled backslash is C++ spelling; the text itself holds a single one.
    EXPECT_STREQ(corvane.Info().explanation, "Blue\\Green screen image compositor.");
    const f0r_param_info_t view = corvane.Param(corvane.Find("View"));
    EXPECT_STREQ(view.explanation,
                 "which picture to render: 0 Foreground, 0.333 Matte, 0.667 Background, 1 Composite");
    EXPECT_EQ(corvane.Param(corvane.Find("Backing Color")).type, F0R_PARAM_COLOR);
    // The effect's own parameters keep their positions; the preset switch comes last.
    EXPECT_EQ(corvane.Find("Gate 2"), 16);
    // The last of the 21 parameters. Put anywhere else, the switch would move the effect's own
    // parameters and change what a positional list in ffmpeg means.
    EXPECT_EQ(corvane.Find("Gate 2 Preset"), 20);
    EXPECT_EQ(corvane.Param(20).type, F0R_PARAM_BOOL);

    // Descriptions speak of the 0-1 values a frei0r host shows, and name the range.
    Frei0rPlugin mottlex("mottlex.so");
    // Holds a reference, so both plug-ins have to stay loaded while the table is used.
    struct Text {
        const Frei0rPlugin& plugin;
        const char* name;
        const char* explanation;
    };
    for (const Text& t : {
             Text{corvane, "Matte Density", "weight of the other channels in the matte signal (0 to 1 maps onto 0 to 100)"},
             Text{corvane, "BG Level Balance",
                  "transparency gain: 0.6 at 0, 1.0 at 0.5, 1.4 at 1 (0 to 1 maps onto 0 to 100)"},
             Text{corvane, "Clean Up Balance",
                  "below 0.5 less darkening, above 0.5 less transparency (0 to 1 maps onto 0 to 100)"},
             Text{corvane, "Red Veil",
                  "shifts the red taken out with the backing; 0.5 is neutral (0 to 1 maps onto 0 to 100)"},
             Text{mottlex, "Red Offset", "tolerance of red in the filter area (0 to 1 maps onto -50 to 50, 0.5 is 0)"},
         }) {
        // Compares the characters and not the pointers. The values in the texts are on the frei0r
        // scale: for BG Level Balance the neutral point reads 0.5, where the effect itself has 50.
        EXPECT_STREQ(t.plugin.Param(t.plugin.Find(t.name)).explanation, t.explanation);
    }
    // Index 16 is Gate 2. Its own description has to mention the switch, because the meaning of
    // the value 0 depends on it.
    EXPECT_NE(std::string(corvane.Param(16).explanation).find("Gate 2 Preset"), std::string::npos);
}

// Calls the mixer with two frames in memory and compares the result with the linked effect, which
// receives the plate as its layer. The third case leaves the plate out.
TEST(Frei0rPlugins, MixerTakesItsPlateFromTheSecondInput)
{
    SKIP_WITHOUT_FREI0R();
    Frei0rPlugin plugin("evenwall_mixer.so");
    const World shot = Shot(PF_Pixel{255, 40, 200, 60}, 3);
    // Seed 3 for both, so the plate matches the shot's background pixel for pixel.
    const World plate = Plate(kWidth, kHeight, PF_Pixel{255, 40, 200, 60}, 3);

    // view is the frei0r value and host_view the effect's popup choice. With three views choice k
    // lies at (k - 1) / 2, so 0.5 is the second, Matte, and 1.0 the third. Density and gloss are
    // on the effect's 0 to 100 scale.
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
        // The slider value goes down to the frei0r range here, and the plug-in has to map it back:
        // 60 becomes 0.6 and has to arrive as 60.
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
        // Without a plate the frame has to come through unchanged, and with one it must not, so
        // neither case can pass by the mixer doing nothing.
        EXPECT_EQ(mixed == ArgbBytes(shot), !c.with_plate);
    }
}

// One evenwall instance is taken through its plate states in a row: none yet, a good file, a
// missing file, and a good file withdrawn by a null text. Staying with the same instance shows
// whether an earlier plate is kept by mistake.
TEST(Frei0rPlugins, FilterReadsItsPlateFile)
{
    SKIP_WITHOUT_FREI0R();
    Frei0rPlugin plugin("evenwall.so");
    const Fixtures& fixtures = SharedFixtures();
    // Both pictures are read back from the files the plug-in is going to use, so the expected
    // frames are computed from the same pixels.
    const World shot = ReadImage(fixtures.Path("green.png"));
    const World plate = ReadImage(fixtures.Path("plate.png"));
    auto corrected = [&](EffectHost& host) {
        host.SetPopup(CORRECTOR_VIEW, CORRECTOR_VIEW_CORRECTED);
        host.SetColor(CORRECTOR_BACKING_COLOR, Px(0, 40, 200, 60));
    };
    const auto with_plate = RenderLinked(EvenwallMain, shot, corrected, &plate);
    const auto without = RenderLinked(EvenwallMain, shot, corrected);
    // Unless the plate makes a difference, the checks below could not tell a plate in use from a
    // plate ignored.
    ASSERT_FALSE(with_plate == without);

    Frei0rInstance filter(plugin);
    filter.Set("View", 1.0);
    filter.Set("Backing Color", Unit(40, 200, 60));
    EXPECT_TRUE(filter.Filter(shot) == without) << "no plate yet";
    const std::string path = fixtures.Path("plate.png");
    // path is a named string and still there when Filter runs. The missing.png path further down
    // is a temporary that ends with its own statement, so the plug-in must not count on the
    // caller's text staying alive until the next frame.
    filter.Set("Correction Layer", path.c_str());
    EXPECT_TRUE(filter.Filter(shot) == with_plate);
    // After the good plate, so a plug-in that held on to the old picture when the new file cannot
    // be read would fail here.
    filter.Set("Correction Layer", fixtures.Path("missing.png").c_str());
    EXPECT_TRUE(filter.Filter(shot) == without) << "an unreadable plate is no plate";
    // This file is readable and has the right size, so it would change the frame. The null that
    // follows has to cancel it before a frame is rendered.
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

    // The first four fields are what a host writes, the last four what the effect has to end up
    // with. The expected frame is rendered from the second group by the linked effect.
    struct Case {
        double density, clean_up;
        f0r_param_color_t color;
        double view;
        A_long host_density, host_clean_up;
        PF_Pixel host_color;
        A_long host_view;
    };
    // The rows cover rounding as well as clamping. A density of 0.495 is 49.5 and rounds to 50,
    // 0.004 gives 0, and a clean up of 0.005 gives 1. For the four views the value is multiplied
    // by 3: 0.16 gives 0.48 and stays at Foreground, 0.17 gives 0.51 and becomes Matte, and 0.5
    // gives 1.5 and becomes Background.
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
        // Reading back gives the value in use and not the one written: after 0.495 the plug-in
        // answers 0.5, and after NaN it answers 0.
        EXPECT_DOUBLE_EQ(keyer.Double("Matte Density"), c.host_density / 100.0);
        EXPECT_DOUBLE_EQ(keyer.Double("Clean Up"), c.host_clean_up / 100.0);
        // Four views lie at 0, 1/3, 2/3 and 1, so the third popup choice reads back as 2/3.
        EXPECT_DOUBLE_EQ(keyer.Double("View"), (c.host_view - 1) / 3.0);
        const f0r_param_color_t color = keyer.Color("Backing Color");
        // Colours travel as floats, hence the comparison within float rounding. The expected value
        // comes from the rounded byte.
        EXPECT_FLOAT_EQ(color.g, static_cast<float>(c.host_color.green / 255.0));
        const auto expected = RenderLinked(CorvaneMain, shot, [&](EffectHost& host) {
            host.SetPopup(KEYER_VIEW, c.host_view);
            host.SetColor(KEYER_BACKING_COLOR, c.host_color);
            host.SetSlider(KEYER_MATTE_DENSITY, c.host_density);
            host.SetSlider(KEYER_CLEAN_UP, c.host_clean_up);
        });
        // The frame is the real proof. The values read back above could be right while the effect
        // was given something else.
        EXPECT_TRUE(keyer.Filter(shot) == expected);
    }
}

// Hosts write parameters in any order and often every one of them, defaults
// included, every frame; Gate 2's default stands for the Backing Color's
// preset while Gate 2 Preset is on, so all of these end as fxhost's frame.
TEST(Frei0rPlugins, Gate2PresetSurvivesHostsThatWriteEveryDefault)
{
    SKIP_WITHOUT_FREI0R();
    Frei0rPlugin plugin("corvane.so");
    const World shot = Shot(PF_Pixel{255, 40, 200, 60}, 6);
    // One call a host makes. A Write with r left at -1 is a number or a switch; with r at 0 or
    // more it is a colour, and value is not used.
    struct Write {
        const char* name;
        double value;
        int r = -1, g = 0, b = 0;  // a colour when r >= 0
    };
    const Write green{"Backing Color", 0, 40, 200, 60};
    const Write blue{"Backing Color", 0, 30, 60, 200};
    const Write cyan{"Backing Color", 0, 30, 200, 200};  // green tied with blue: no backing channel
    struct Case {
        const char* what;
        std::vector<Write> writes;
        PF_Pixel color;
        A_long gate_2;  // what fxhost has after --set "Backing Color=..." [--set "Gate 2=..."]
    };
    // The rule behind the table: with the switch on, a Gate 2 of 0 stands for the colour's preset,
    // 50 for a green backing and 0 for a blue or a tied one, and another value is taken as it is.
    // With the switch off, 0 means 0. That is why {"Gate 2", 0.0} ends at 50 in one row and at 0
    // in another.
    const Case cases[] = {
        {"the colour alone", {green}, Px(0, 40, 200, 60), 50},
        {"the default written after the colour", {green, {"Gate 2", 0.0}, {"Gate 2 Preset", 1.0}}, Px(0, 40, 200, 60), 50},
        {"the default written before the colour", {{"Gate 2", 0.0}, green}, Px(0, 40, 200, 60), 50},
        {"the same writes every frame", {green, {"Gate 2", 0.0}, green, {"Gate 2", 0.0}}, Px(0, 40, 200, 60), 50},
        {"a value of the user's own", {green, {"Gate 2", 0.3}}, Px(0, 40, 200, 60), 30},
        {"the user's value outlives a new colour", {{"Gate 2", 0.3}, green, blue}, Px(0, 30, 60, 200), 30},
        {"back to the default is back to the preset", {green, {"Gate 2", 0.3}, {"Gate 2", 0.0}}, Px(0, 40, 200, 60), 50},
        {"a blue screen's preset", {green, blue}, Px(0, 30, 60, 200), 0},
        {"preset off: 0 is 0", {green, {"Gate 2 Preset", 0.0}, {"Gate 2", 0.0}}, Px(0, 40, 200, 60), 0},
        {"preset off and on again", {green, {"Gate 2 Preset", 0.0}, {"Gate 2 Preset", 1.0}}, Px(0, 40, 200, 60), 50},
        {"preset off keeps the user's value", {{"Gate 2 Preset", 0.0}, {"Gate 2", 0.7}, green}, Px(0, 40, 200, 60), 70},
        {"green tied with blue is not green", {green, cyan}, Px(0, 30, 200, 200), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frei0rInstance keyer(plugin);
        keyer.Set("View", 1.0);
        // These two begin at the plug-in's defaults, since several rows write neither parameter
        // and the values are read back all the same.
        double written_gate_2 = 0.0;
        double preset_on = 1.0;
        for (const Write& w : c.writes) {
            if (w.r >= 0) {
                keyer.Set(w.name, Unit(w.r, w.g, w.b));
            } else {
                // The writes that are not colours go to Gate 2 or to Gate 2 Preset, so one test of
                // the name is enough to remember the last value of each.
                keyer.Set(w.name, w.value);
                (std::string(w.name) == "Gate 2" ? written_gate_2 : preset_on) = w.value;
            }
        }
        // A host that reads a value back and writes it again changes nothing.
        EXPECT_EQ(keyer.Double("Gate 2"), written_gate_2);
        // Both values have to read back as they were written. While the preset is in force Gate 2
        // still answers 0 and not 0.5; a host that stored 0.5 would turn the preset into a value
        // of the user's own.
        EXPECT_EQ(keyer.Double("Gate 2 Preset"), preset_on);
        // Imitates a host that saves and restores its parameters. The frame below is rendered
        // after this write, so a change caused by it would be seen.
        keyer.Set("Gate 2", keyer.Double("Gate 2"));
        // The linked effect is given the final Gate 2 number outright, so the expected frame does
        // not depend on the preset logic under test.
        const auto expected = RenderLinked(CorvaneMain, shot, [&](EffectHost& host) {
            host.SetPopup(KEYER_VIEW, KEYER_VIEW_COMPOSITE);
            host.SetColor(KEYER_BACKING_COLOR, c.color);
            host.SetSlider(KEYER_GATE_2, c.gate_2);
        });
        EXPECT_TRUE(keyer.Filter(shot) == expected);
    }
}

// Four frames are rendered one after another for reference, one per view. Then four threads, each
// with its own instance of the same loaded plug-in, render them at the same time; state shared
// between instances would mix up the views.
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
    // One counter per thread, so no two threads write to the same element. int matters here: a
    // vector of bool packs its elements, and neighbours would share memory.
    std::vector<int> mismatches(std::size(views), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(views); ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs. The
        // rest is taken by reference and stays alive until the threads are joined below.
        threads.emplace_back([&, i] {
            Frei0rInstance keyer(plugin);
            // Twenty frames, with the settings written again before each, give the threads time to
            // overlap in the setters as well as in the rendering.
            for (int frame = 0; frame < 20; ++frame) {
                keyer.Set("View", views[i]);
                keyer.Set("Backing Color", Unit(40, 200, 60));
                // Adds 1 for each frame that differs from the one rendered alone. The threads only
                // count, and the assertions wait for the main thread.
                mismatches[i] += keyer.Filter(shot) != alone[i];
            }
        });
    }
    // The counters may be read once the threads that write them have ended.
    for (auto& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < std::size(views); ++i) {
        EXPECT_EQ(mismatches[i], 0) << "view " << views[i];
    }
}

// Calls the plug-in's functions directly, because Frei0rInstance would turn a refused size into an
// exception and look parameters up by name, which leaves no way to pass a bad index.
TEST(Frei0rPlugins, RefusesFramesItCannotHold)
{
    SKIP_WITHOUT_FREI0R();
    Frei0rPlugin plugin("mottlex.so");
    EXPECT_EQ(plugin.construct(0, 8), nullptr);
    // A height of 8 keeps the frame small in memory, so it is the width alone that has to be
    // refused.
    EXPECT_EQ(plugin.construct(40000, 8), nullptr);
    f0r_instance_t odd = plugin.construct(13, 7);  // not a multiple of 8, still fine
    ASSERT_NE(odd, nullptr);
    // 13 x 7 is 91 pixels of one opaque colour; the output starts as zeros, so a frame that was
    // not written cannot equal the input.
    std::vector<std::uint32_t> in(13 * 7, 0xFF2040C0u), out(13 * 7, 0);
    plugin.update(odd, 0.0, in.data(), out.data());
    // No parameter has been set, so this also pins down the default view: the picture comes out as
    // it went in.
    EXPECT_EQ(out, in) << "Foreground by default";
    double value = 0.5;
    // An index below the range, one above it and a null value must all be ignored. There is
    // nothing to compare; the test passes by getting past these calls.
    plugin.set_param(odd, &value, -1);
    plugin.set_param(odd, &value, 99);
    plugin.set_param(odd, nullptr, 0);
    // The instance was constructed without the wrapper, so it has to be released by hand, and
    // before the plug-in goes out of scope.
    plugin.destruct(odd);
}

// --- melt and gst-launch-1.0 against fxhost ---------------------------------

#if defined(FX_MELT)
const char* const kMelt = FX_MELT;
#else
// Null means that the build found no melt. ProgramPath passes it on, and the tests leave this host
// out and name it in their skip message.
const char* const kMelt = nullptr;
#endif
#if defined(FX_GST_LAUNCH)
const char* const kGstLaunch = FX_GST_LAUNCH;
#else
const char* const kGstLaunch = nullptr;
#endif

// Declared ahead because MissingHosts needs it here, while the definition stands further down with
// the tests that run shell commands.
const char* ProgramPath(const std::string& program);

// The hosts of `hosts` that this machine lacks, for the skip message a test
// ends with once the hosts there are have run.
std::string MissingHosts(std::initializer_list<const char*> hosts)
{
    std::string missing;
    for (const char* host : hosts) {
        if (ProgramPath(host) == nullptr) {
            missing += std::string(missing.empty() ? "" : ", ") + host;
        }
    }
    // Empty when all of the named hosts are there, which callers take as no reason to skip. With
    // both absent the text begins with: not on this machine: melt, gst-launch-1.0.
    return missing.empty() ? missing : "not on this machine: " + missing + " (scripts/install-deps.sh installs it)";
}

std::string Fxhost()
{
    return std::string(FX_BIN_DIR) + "/fxhost";
}

// The environment every host runs in: our plug-ins first, Debian's folder
// kept, and a GStreamer registry of the test's own.
std::string HostEnvironment(const Fixtures& fixtures)
{
    // Assignments for the front of a shell command; the space at the end separates them from the
    // program's name. The registry of its own makes GStreamer look at this build's plug-ins and
    // not at a list it stored in an earlier run.
    return "FREI0R_PATH=" + Quote(std::string(kFrei0rDir) + ":/usr/lib/frei0r-1") +
           " GST_REGISTRY=" + Quote(fixtures.Path("gst-registry.bin")) + " ";
}

// MLT scales every frame to its profile: one of the fixtures' size.
std::string MeltProfile(const Fixtures& fixtures)
{
    // Written on the first call and found again by later ones, since the fixture folder is shared
    // by the whole process.
    const std::string path = fixtures.Path("fixture.profile");
    if (!fs::exists(path)) {
        FILE* file = std::fopen(path.c_str(), "w");
        // The display aspect is given as 64:40 with square pixels, so it agrees with the frame
        // size and gives MLT no cause to resize or pad the picture, which would change its bytes.
        std::fprintf(file, "description=fixture\nwidth=%d\nheight=%d\nprogressive=1\nsample_aspect_num=1\n"
                           "sample_aspect_den=1\ndisplay_aspect_num=%d\ndisplay_aspect_den=%d\nframe_rate_num=25\n"
                           "frame_rate_den=1\ncolorspace=709\n",
                     kWidth, kHeight, kWidth, kHeight);
        std::fclose(file);
    }
    return path;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        // A file that is not there gives the same empty result as an empty file. RunMelt and
        // RunGst build on that: no output means no bytes, and these cannot equal a reference
        // frame.
        return bytes;
    }
    std::uint8_t buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(file);
    return bytes;
}

std::string ReadText(const fs::path& path)
{
    // Inherits the empty result for a missing file, so a log can be put into a failure message
    // without checking first that it exists.
    const auto bytes = ReadBytes(path.string());
    return std::string(bytes.begin(), bytes.end());
}

// One frei0r value as a test writes it: a double, a colour "R,G,B" in bytes,
// or a fixture file.
struct Frei0rSetting {
    std::string name;
    // Held as text because it ends up on a command line. MeltArguments and GstProperties give it
    // the spelling of their host, using the type the plug-in declares.
    std::string value;
};

// Three ways of writing parameters seen in hosts. kGiven passes the case's own settings alone, and
// melt gets those by index; the other two pass each declared parameter, so defaults are written
// out as well.
enum class Writing { kGiven, kEveryByName, kEveryByIndex };

const char* WritingName(Writing w)
{
    return w == Writing::kGiven ? "the given parameters" : w == Writing::kEveryByName ? "every parameter by name"
                                                                                      : "every parameter by index";
}

bool ParseBytes(const std::string& value, int rgb[3])
{
    // True when three numbers separated by commas could be read. Callers ask for a colour
    // parameter first, so plain numbers do not get here.
    return std::sscanf(value.c_str(), "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) == 3;
}

// The parameters a host writes: the given ones, or every one the plug-in
// declares, each with the given value or the default a new instance reports
// (which is where MLT and GStreamer take their defaults from).
std::vector<std::pair<int, Frei0rSetting>> Written(const Frei0rPlugin& plugin,
                                                   const std::vector<Frei0rSetting>& given, Writing writing,
                                                   const Fixtures& fixtures)
{
    std::vector<std::pair<int, Frei0rSetting>> out;
    // The given settings keep the order of the case, while the other branch goes through the
    // plug-in's own order. Between them the colour is written both before and after other
    // parameters.
    if (writing == Writing::kGiven) {
        for (const auto& g : given) {
            out.emplace_back(plugin.Find(g.name), Frei0rSetting{g.name, Substitute(g.value, fixtures)});
        }
        return out;
    }
    // A new instance that nothing has been written to, so what it answers are the defaults.
    Frei0rInstance fresh(plugin);
    for (int i = 0; i < plugin.Info().num_params; ++i) {
        const f0r_param_info_t info = plugin.Param(i);
        Frei0rSetting s{info.name, ""};
        // A linear search by name; a parameter that the case does not mention falls through to its
        // default below.
        const auto mine = std::find_if(given.begin(), given.end(), [&](const Frei0rSetting& g) { return g.name == info.name; });
        if (mine != given.end()) {
            s.value = Substitute(mine->value, fixtures);
        } else if (info.type == F0R_PARAM_COLOR) {
            const f0r_param_color_t c = fresh.Color(info.name);
            // Float back to a byte: 1.0 gives 255, so the white default becomes 255,255,255, the
            // same form in which the cases write their colours.
            s.value = std::to_string(std::lround(c.r * 255)) + "," + std::to_string(std::lround(c.g * 255)) + "," +
                      std::to_string(std::lround(c.b * 255));
        } else if (info.type == F0R_PARAM_STRING) {
            continue;  // no file: the host writes nothing, as for an empty field
        } else {
            char text[32];
            // Six digits without trailing zeros: 0.5 stays 0.5 and 1 stays 1. Gate 2 is written
            // here with its default of 0, and the colour's preset has to survive exactly that.
            std::snprintf(text, sizeof text, "%.6g", fresh.Double(info.name));
            s.value = text;
        }
        // The index goes along with the setting because melt may be given the number in place of
        // the name.
        out.emplace_back(i, s);
    }
    return out;
}

std::string MeltArguments(const Frei0rPlugin& plugin, const std::vector<std::pair<int, Frei0rSetting>>& written,
                          Writing writing)
{
    std::string args;
    for (const auto& [index, s] : written) {
        std::string value = s.value;
        int rgb[3];
        // MLT gets its colours as #RRGGBB: 40,200,60 becomes #28C83C. The buffer holds the seven
        // characters and the terminating zero, which is enough as long as the channels lie between
        // 0 and 255.
        if (plugin.Param(index).type == F0R_PARAM_COLOR && ParseBytes(value, rgb)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
            value = hex;
        }
        // By name the argument reads 'Backing Color=#28C83C', by index '1=#28C83C'. The quotes are
        // needed for the space in the name and for the #, which could otherwise begin a comment in
        // the shell.
        const std::string key = writing == Writing::kEveryByName ? s.name : std::to_string(index);
        args += " " + Quote(key + "=" + value);
    }
    return args;
}

std::string GstProperty(const std::string& name)
{
    std::string out;
    // unsigned char, because isalnum and tolower are undefined for the negative values a plain
    // char can have.
    for (unsigned char c : name) {
        // Follows GStreamer's property names: Backing Color becomes backing-color, and Gate 1/3
        // becomes gate-1-3.
        out += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '-';
    }
    return out;
}

std::string GstProperties(const Frei0rPlugin& plugin, const std::vector<std::pair<int, Frei0rSetting>>& written)
{
    std::string args;
    for (const auto& [index, s] : written) {
        const std::string property = GstProperty(s.name);
        int rgb[3];
        // GStreamer splits a colour into three properties that end in -r, -g and -b, each from 0
        // to 1. Six decimals are fine enough to come back to the same byte: 40 / 255 is written as
        // 0.156863, and times 255 that rounds to 40.
        if (plugin.Param(index).type == F0R_PARAM_COLOR && ParseBytes(s.value, rgb)) {
            char text[96];
            std::snprintf(text, sizeof text, " %s-r=%.6f %s-g=%.6f %s-b=%.6f", property.c_str(), rgb[0] / 255.0,
                          property.c_str(), rgb[1] / 255.0, property.c_str(), rgb[2] / 255.0);
            args += text;
        } else if (plugin.Param(index).type == F0R_PARAM_BOOL) {
            // A frei0r boolean is a double that counts as on from 0.5 upwards, while GStreamer
            // wants the words true and false.
            args += " " + property + (std::stod(s.value) >= 0.5 ? "=true" : "=false");
        } else {
            args += " " + Quote(property + "=" + s.value);
        }
    }
    return args;
}

// The first frame of a melt run, as raw ARGB.
std::vector<std::uint8_t> RunMelt(const Fixtures& fixtures, const std::string& producers, const std::string& rest)
{
    // Fixed names, so a run replaces the output and the log of the one before. A test that wants
    // the log reads it from melt.log before it calls RunMelt again.
    const std::string out = fixtures.Path("melt_out.raw");
    const std::string log = fixtures.Path("melt.log");
    // A render drops no frame it is late for (real_time=-1); the default does.
    const std::string command = HostEnvironment(fixtures) + kMelt + " -silent -verbose -profile " +
                                Quote(MeltProfile(fixtures)) + " " + producers + rest + " -consumer " +
                                Quote("avformat:" + out) + " f=rawvideo vcodec=rawvideo pix_fmt=argb real_time=-1 </dev/null >" +
                                Quote(log) + " 2>&1";
    // Now and then, on a busy machine, melt exits 0 having written nothing at
    // all, and says nothing of why. That is melt's, not the plug-in's: such a
    // run is tried again (at most twice more) and reported; a frame with
    // wrong bytes is never tried again.
    std::string missed;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // The old output goes first. Otherwise a run that wrote nothing would hand back the frame
        // of an earlier case, and that frame might even be the right one.
        std::remove(out.c_str());
        RunCommand(command);
        // Any bytes at all end the loop, right or wrong: the caller compares them, so a bad frame
        // is reported and not hidden by another attempt.
        if (auto bytes = ReadBytes(out); !bytes.empty()) {
            if (!missed.empty()) {
                std::cout << "melt wrote no frame before attempt " << attempt << "; it printed:\n" << missed;
            }
            return bytes;
        }
        // Collected now because the next attempt overwrites the log.
        missed += "--- attempt " + std::to_string(attempt) + "\n" + ReadText(log);
        // Waits one second after the first attempt and two after the second; after the third there
        // is nothing left to wait for.
        if (attempt < 3) {
            std::this_thread::sleep_for(std::chrono::seconds(attempt));  // past whatever else is busy just now
        }
    }
    // Reported here together with what melt printed, and the empty result makes the caller's
    // comparison fail as well.
    ADD_FAILURE() << "melt wrote no frame in three attempts; it printed:\n" << missed;
    return {};
}

std::vector<std::uint8_t> RunGst(const Fixtures& fixtures, const std::string& pipeline)
{
    const std::string out = fixtures.Path("gst_out.raw");
    // As in RunMelt, a stale file must not stand in for a frame this run failed to write.
    std::remove(out.c_str());
    // The caller's pipeline ends in a video stream; the part added here converts it to ARGB, the
    // layout of the reference, and writes it to the file. RunCommand checks the exit status, and
    // the frame comes back by way of the file.
    RunCommand(HostEnvironment(fixtures) + kGstLaunch + " -q " + pipeline +
               " ! videoconvert ! video/x-raw,format=ARGB ! filesink location=" + Quote(out) +
               " </dev/null >/dev/null 2>&1");
    return ReadBytes(out);
}

std::string GstImage(const std::string& path)
{
    // The front part of a pipeline: one PNG decoded and converted to a format that the next
    // element accepts.
    return "filesrc location=" + Quote(path) + " ! pngdec ! videoconvert";
}

std::vector<std::uint8_t> FxhostRender(const Fixtures& fixtures, const std::string& effect, const std::string& shot,
                                       const std::vector<std::string>& sets, const char* layer)
{
    // shot and layer are fixture names and not paths. The result is the raw ARGB frame that the
    // hosts' outputs are compared with.
    std::string command = Quote(Fxhost()) + " render " + effect + " " + Quote(fixtures.Path(shot)) + " - -q";
    for (const auto& set : sets) {
        command += " --set " + Quote(set);
    }
    if (layer != nullptr) {
        command += " --layer " + Quote(std::string("Correction Layer=") + fixtures.Path(layer));
    }
    return RunCommand(command + " 2>/dev/null");
}

// frei0r and sets describe the same picture on two scales. The shot is keyed by the plug-in inside
// a host with the first and by fxhost with the second.
struct HostCase {
    const char* plugin;
    const char* effect;
    const char* shot;
    std::vector<Frei0rSetting> frei0r;  // PLATE is the plate fixture
    std::vector<std::string> sets;      // fxhost's --set, in order
    const char* layer;                  // fxhost's Correction Layer fixture, or nullptr
};

void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << c.plugin;
    // Listed by name and value, so that a failing case can be recognised in the test output.
    for (const auto& s : c.frei0r) {
        *os << " " << s.name << "=" << s.value;
    }
}

// When adding a row, convert the values by the range of the parameter. Those from 0 to 100 are
// divided by 100, so 12 is 0.12. The colour offsets run from -50 to 50, so 5 is 0.55 and 10 is
// 0.6. A View is its place among the choices: the third of four is 0.6667.
const HostCase kHostCases[] = {
    // Only the colour: Gate 2 takes the green screen's preset, whatever else is written.
    {"corvane", "Corvane", "green.png", {{"View", "1"}, {"Backing Color", "40,200,60"}},
     {"View=Composite", "Backing Color=40,200,60"}, nullptr},
    {"corvane", "Corvane", "green.png",
     {{"View", "0.3333"}, {"Backing Color", "40,200,60"}, {"Matte Density", "0.6"}, {"Black Gloss", "0.1"},
      {"Clean Up", "0.3"}, {"Shadow Noise", "0.2"}},
     {"View=Matte", "Backing Color=40,200,60", "Matte Density=60", "Black Gloss=10", "Clean Up=30", "Shadow Noise=20"},
     nullptr},
    {"corvane", "Corvane", "green.png",
     {{"View", "1"}, {"Backing Color", "40,200,60"}, {"Gate 2", "0.25"}, {"Red Veil", "0.6"}, {"White Balance", "0.45"}},
     {"View=Composite", "Backing Color=40,200,60", "Gate 2=25", "Red Veil=60", "White Balance=45"}, nullptr},
    {"corvane", "Corvane", "green.png", {{"View", "1"}, {"Backing Color", "40,200,60"}, {"Gate 2 Preset", "0"}},
     {"View=Composite", "Backing Color=40,200,60", "Gate 2=0"}, nullptr},
    {"corvane", "Corvane", "blue.png", {{"View", "1"}, {"Backing Color", "30,60,200"}, {"BG Level Balance", "0.7"}},
     {"View=Composite", "Backing Color=30,60,200", "BG Level Balance=70"}, nullptr},
    {"mottlex", "Mottlex", "blue.png",
     {{"View", "1"}, {"Backing Color", "30,60,200"}, {"Master Offset", "0.12"}, {"Red Offset", "0.55"},
      {"Blue Offset", "0.6"}},
     {"View=Filtered Foreground", "Backing Color=30,60,200", "Master Offset=12", "Red Offset=5", "Blue Offset=10"},
     nullptr},
    {"mottlex", "Mottlex", "blue.png", {{"View", "0.6667"}, {"Backing Color", "30,60,200"}, {"Matte Density", "0.4"}},
     {"View=Filter Area", "Backing Color=30,60,200", "Matte Density=40"}, nullptr},
    {"evenwall", "Evenwall", "green.png",
     {{"Correction Layer", "PLATE"}, {"View", "1"}, {"Backing Color", "40,200,60"}, {"Black Gloss", "0.1"}},
     {"View=Corrected Foreground", "Backing Color=40,200,60", "Black Gloss=10"}, "plate.png"},
    {"evenwall", "Evenwall", "green.png",
     {{"Correction Layer", "PLATE"}, {"View", "0.5"}, {"Backing Color", "40,200,60"}, {"Matte Density", "0.6"}},
     {"View=Matte", "Backing Color=40,200,60", "Matte Density=60"}, "plate.png"},
};

class HostsAgainstFxhost : public testing::TestWithParam<HostCase> {};

// fxhost renders the reference once. Each installed host then renders the same frame with the
// parameters written in up to three ways, and every time the bytes have to be the reference's: how
// a host writes its parameters must not matter.
TEST_P(HostsAgainstFxhost, SameBytesHoweverTheParametersAreWritten)
{
    SKIP_WITHOUT_FREI0R();
    if (kMelt == nullptr && kGstLaunch == nullptr) {
        GTEST_SKIP() << "neither melt nor gst-launch-1.0 on this machine (scripts/install-deps.sh installs them)";
    }
    const Fixtures& fixtures = SharedFixtures();
    const HostCase& c = GetParam();
    const auto reference = FxhostRender(fixtures, c.effect, c.shot, c.sets, c.layer);
    ASSERT_EQ(reference.size(), std::size_t{kWidth} * kHeight * 4);
    // Otherwise a host that did not apply the plug-in at all would pass.
    EXPECT_FALSE(reference == ArgbBytes(ReadImage(fixtures.Path(c.shot)))) << "the settings change the frame";

    // Loaded in this process to ask for names, order, types and defaults; the hosts load the file
    // again for themselves.
    Frei0rPlugin plugin(std::string(c.plugin) + ".so");
    for (Writing writing : {Writing::kGiven, Writing::kEveryByName, Writing::kEveryByIndex}) {
        SCOPED_TRACE(WritingName(writing));
        const auto written = Written(plugin, c.frei0r, writing, fixtures);
        if (kMelt != nullptr) {
            // out=0 ends the clip after frame 0, so that one frame comes out.
            const auto melt = RunMelt(fixtures, Quote(fixtures.Path(c.shot)) + " out=0",
                                      std::string(" -filter frei0r.") + c.plugin + MeltArguments(plugin, written, writing));
            // The size in the message tells an empty output from a frame with wrong pixels.
            EXPECT_TRUE(melt == reference) << "melt, " << melt.size() << " bytes";
        }
        // GStreamer names properties only, and writes every one of them anyway.
        if (kGstLaunch != nullptr && writing != Writing::kEveryByIndex) {
            const auto gst = RunGst(fixtures, GstImage(fixtures.Path(c.shot)) + " ! frei0r-filter-" + c.plugin +
                                                  GstProperties(plugin, written));
            EXPECT_TRUE(gst == reference) << "gst-launch-1.0, " << gst.size() << " bytes";
        }
    }
    // Comes last, so the hosts that are there have been tested in full. A skip does not cover up
    // failures recorded before it, and it keeps a run with a host missing from looking like a
    // complete one.
    if (const std::string missing = MissingHosts({"melt", "gst-launch-1.0"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
}

INSTANTIATE_TEST_SUITE_P(EachAdapter, HostsAgainstFxhost, testing::ValuesIn(kHostCases),
                         [](const testing::TestParamInfo<HostCase>& info) {
                             // Built like the names of the ffmpeg cases, and with the same
                             // consequence: the index follows the order of the table.
                             return std::string(info.param.plugin) + "_" + std::to_string(info.index);
                         });

// The mixer takes the plate as its second input: a transition between two
// tracks in MLT, a second sink pad in GStreamer.
TEST(Frei0rHosts, MixerTakesThePlateAsSecondInput)
{
    SKIP_WITHOUT_FREI0R();
    if (kMelt == nullptr && kGstLaunch == nullptr) {
        GTEST_SKIP() << "neither melt nor gst-launch-1.0 on this machine (scripts/install-deps.sh installs them)";
    }
    const Fixtures& fixtures = SharedFixtures();
    // Asked for the mixer's own parameters, whose indices are not those of evenwall.so: here View
    // is 0, since there is no Correction Layer in front of it.
    Frei0rPlugin plugin("evenwall_mixer.so");
    struct Case {
        std::vector<Frei0rSetting> frei0r;
        std::vector<std::string> sets;
    };
    const Case cases[] = {
        {{{"View", "1"}, {"Backing Color", "40,200,60"}, {"Black Gloss", "0.1"}},
         {"View=Corrected Foreground", "Backing Color=40,200,60", "Black Gloss=10"}},
        {{{"View", "0.5"}, {"Backing Color", "40,200,60"}, {"Matte Density", "0.6"}},
         {"View=Matte", "Backing Color=40,200,60", "Matte Density=60"}},
    };
    const std::string shot = fixtures.Path("green.png");
    const std::string plate = fixtures.Path("plate.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sets.front());
        // The reference comes from the Evenwall effect with the plate as its layer. The mixer has
        // to give the same frame although it receives the plate as a video input.
        const auto reference = FxhostRender(fixtures, "Evenwall", "green.png", c.sets, "plate.png");
        ASSERT_EQ(reference.size(), std::size_t{kWidth} * kHeight * 4);
        EXPECT_FALSE(reference == ArgbBytes(ReadImage(shot)));
        for (Writing writing : {Writing::kGiven, Writing::kEveryByName, Writing::kEveryByIndex}) {
            SCOPED_TRACE(WritingName(writing));
            const auto written = Written(plugin, c.frei0r, writing, fixtures);
            if (kMelt != nullptr) {
                // Track 0 is the shot and track 1 the plate, and the transition names them in that
                // order. Swapped, the plate would be corrected by the shot.
                const auto melt = RunMelt(fixtures, Quote(shot) + " out=0 -track " + Quote(plate) + " out=0",
                                          " -transition frei0r.evenwall_mixer a_track=0 b_track=1" +
                                              MeltArguments(plugin, written, writing));
                EXPECT_TRUE(melt == reference) << "melt, " << melt.size() << " bytes";
            }
            if (kGstLaunch != nullptr && writing != Writing::kEveryByIndex) {
                // The mixer is created first under the name mix. The two images are then linked to
                // its pads, sink_0 for the shot and sink_1 for the plate, and the mix. at the end
                // takes up its output, to which RunGst attaches the conversion and the file.
                const auto gst = RunGst(fixtures, "frei0r-mixer-evenwall-mixer name=mix" +
                                                      GstProperties(plugin, written) + " " + GstImage(shot) +
                                                      " ! mix.sink_0 " + GstImage(plate) + " ! mix.sink_1 mix.");
                EXPECT_TRUE(gst == reference) << "gst-launch-1.0, " << gst.size() << " bytes";
            }
        }
    }
    if (const std::string missing = MissingHosts({"melt", "gst-launch-1.0"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
}

// What the plug-ins say on standard error when a frame renders without
// effect because of the settings: one line per cause, however many frames.
TEST(Frei0rHosts, SayOnceWhatWentWrong)
{
    SKIP_WITHOUT_FREI0R();
#if !defined(FX_FFMPEG)
    GTEST_SKIP() << "no ffmpeg on this machine";
#else
    const Fixtures& fixtures = SharedFixtures();
    // A filter that cannot do its work, and the pieces its one message has to contain. Pieces are
    // compared and not the whole line, so the wording between them may change.
    struct Case {
        std::string filter;
        std::vector<std::string> words;  // the one line names these
    };
    const Case cases[] = {
        {"frei0r=corvane:1", {"Corvane: ", "Backing Color #FFFFFF", "set it to the screen's colour"}},
        {"frei0r=mottlex:1|0x808080", {"Mottlex: ", "Backing Color #808080"}},
        {"frei0r=evenwall:" + fixtures.Path("missing.png") + "|1|0x28C83C",
         {"Evenwall: ", "Correction Layer", "missing.png", "cannot be read"}},
        {"frei0r=evenwall:|1|0x28C83C", {"Evenwall: ", "Correction Layer names no image file"}},
        {"frei0r=evenwall:" + fixtures.Path("small_plate.png") + "|1|0x28C83C",
         {"Evenwall: ", "Correction Layer", "is 32x20 and the frames 64x40", "give a plate of the frames' size"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        // The still is looped into four frames, so a message printed per frame would show up four
        // times. The order of the redirections matters: standard error goes into the pipe first,
        // and only then is standard output thrown away.
        const auto err = RunCommand("FREI0R_PATH=" + Quote(kFrei0rDir) + " " + FX_FFMPEG +
                                    " -nostdin -v error -loop 1 -i " + Quote(fixtures.Path("green.png")) +
                                    " -frames:v 4 -vf " + Quote(c.filter) + " -f null - 2>&1 >/dev/null");
        const std::string text(err.begin(), err.end());
        // One newline in all, which covers ffmpeg's own errors too: the run has to succeed without
        // a word from ffmpeg itself.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        for (const auto& word : c.words) {
            EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
        }
    }
    // Settings that work say nothing.
    const auto quiet = RunCommand("FREI0R_PATH=" + Quote(kFrei0rDir) + " " + FX_FFMPEG + " -nostdin -v error -i " +
                                  Quote(fixtures.Path("green.png")) + " -vf " +
                                  Quote("frei0r=evenwall:" + fixtures.Path("plate.png") + "|1|0x28C83C") +
                                  " -f null - 2>&1 >/dev/null");
    // The counterpart to the cases above: with a plate of the right size and a proper colour,
    // nothing may be printed.
    EXPECT_TRUE(quiet.empty()) << std::string(quiet.begin(), quiet.end());
#endif
}

// A Backing Color led by another channel than the frame's screen: one line per
// instance, naming both channels, and the frames of the colour as given (as
// fxhost renders it); a right colour says nothing. In MLT the cause is
// usually its reading of 0x28C83C as 0x0028C83C (alpha 0x3C), a blue.
TEST(Frei0rHosts, SayOnceThatTheBackingColorLeadsWithAnotherChannel)
{
    SKIP_WITHOUT_FREI0R();
    const Fixtures& fixtures = SharedFixtures();
    const std::size_t frame_bytes = std::size_t{kWidth} * kHeight * 4;
    // Expects count frames in a row, each equal to the one reference. The shot is a still, so a
    // frame that differs would mean that the warning, or the look at the picture behind it, had
    // changed the rendering.
    auto expect_frames = [&](const std::vector<std::uint8_t>& frames, const std::vector<std::uint8_t>& reference,
                             std::size_t count) {
        ASSERT_EQ(reference.size(), frame_bytes);
        ASSERT_EQ(frames.size(), count * frame_bytes);
        for (std::size_t f = 0; f < count; ++f) {
            // Frame f begins f x 10240 bytes into the output; the size check before the loop
            // guarantees that the bytes are there.
            EXPECT_TRUE(std::equal(reference.begin(), reference.end(), frames.begin() + f * frame_bytes)) << f;
        }
    };
    // Gives the lines that contain word. An empty word is found in each line, so lines_of(err, "")
    // splits the text into all its lines.
    auto lines_of = [](const std::string& text, const std::string& word) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.find(word) != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    };
#if defined(FX_FFMPEG)
    struct Case {
        const char* plugin;
        const char* shot;
        std::string params;
        std::vector<std::string> sets;  // fxhost's, for the bytes
        const char* layer;
        // The beginning of the expected message. Empty means that the colour leads with the same
        // channel as the screen and nothing may be printed.
        std::string said;  // "" for nothing at all
    };
    const Case cases[] = {
        {"corvane", "green.png", "1|0x0028C8", {"View=Composite", "Backing Color=0,40,200"}, nullptr,
         "Corvane: Backing Color #0028C8 leads with blue but the frame's screen leads with green"},
        {"mottlex", "blue.png", "1|0xC83C28", {"View=Filtered Foreground", "Backing Color=200,60,40"}, nullptr,
         "Mottlex: Backing Color #C83C28 leads with red but the frame's screen leads with blue"},
        {"evenwall", "green.png", "PLATE|1|0x0028C8", {"View=Corrected Foreground", "Backing Color=0,40,200"},
         "plate.png", "Evenwall: Backing Color #0028C8 leads with blue but the frame's screen leads with green"},
        {"corvane", "green.png", "1|0x28C83C", {"View=Composite", "Backing Color=40,200,60"}, nullptr, ""},
        {"mottlex", "blue.png", "1|0x1E3CC8", {"View=Filtered Foreground", "Backing Color=30,60,200"}, nullptr, ""},
    };
    // Standard output is taken up by the frames here, so the messages go to a file.
    const std::string err_path = fixtures.Path("ffmpeg_err.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        // Six frames from a looped still: enough to tell one message per instance from one per
        // frame, and all six have to be rendered with the colour as given.
        const auto frames = RunCommand("FREI0R_PATH=" + Quote(kFrei0rDir) + " " + FX_FFMPEG +
                                       " -nostdin -v error -loop 1 -i " + Quote(fixtures.Path(c.shot)) +
                                       " -frames:v 6 -vf " +
                                       Quote(std::string("frei0r=") + c.plugin + ":" + Substitute(c.params, fixtures)) +
                                       " -f rawvideo -pix_fmt argb - 2>" + Quote(err_path));
        const std::string err = ReadText(err_path);
        if (c.said.empty()) {
            EXPECT_EQ(err, "");
        } else {
            const auto lines = lines_of(err, "");
            // Fatal, because lines[0] is read next and must exist.
            ASSERT_EQ(lines.size(), 1u) << err;
            // rfind with a start of 0 can match at the beginning alone, so this tests for a
            // prefix.
            EXPECT_EQ(lines[0].rfind(c.said, 0), 0u) << lines[0];
            // Beyond naming the problem, the line has to show the spelling of a colour that hosts
            // understand.
            EXPECT_NE(lines[0].find("#RRGGBB"), std::string::npos) << lines[0];
        }
        // The comparison wraps one side in std::string so that the characters are compared; two
        // char pointers would be compared as addresses.
        expect_frames(frames, FxhostRender(fixtures, c.plugin == std::string("corvane") ? "Corvane"
                                                     : c.plugin == std::string("mottlex") ? "Mottlex"
                                                                                            : "Evenwall",
                                           c.shot, c.sets, c.layer),
                      6);
    }
#endif
    // Here the wrong colour comes from its spelling. In 0x28C83C MLT takes the last byte as alpha,
    // so the plug-in receives 00 28 C8, and the reference is rendered with 0,40,200 to match.
    if (kMelt != nullptr) {
        // Six frames, two melt instances at most: told per instance, never per frame.
        const auto frames = RunMelt(fixtures, Quote(fixtures.Path("green.png")) + " out=5",
                                    " -filter frei0r.corvane 0=1 1=0x28C83C");
        // Read before the second melt run below replaces the log.
        const auto said = lines_of(ReadText(fixtures.Path("melt.log")), "Corvane: ");
        ASSERT_FALSE(said.empty());
        // Six frames were rendered, so six lines would mean one per frame. More than one is
        // allowed, as melt may make a second instance.
        EXPECT_LT(said.size(), 6u);
        for (const auto& line : said) {
            EXPECT_EQ(line.rfind("Corvane: Backing Color #0028C8 leads with blue but the frame's screen leads with "
                                 "green",
                                 0),
                      0u)
                << line;
        }
        expect_frames(frames,
                      FxhostRender(fixtures, "Corvane", "green.png", {"View=Composite", "Backing Color=0,40,200"},
                                   nullptr),
                      6);
        // The same colour with a # in front is read as intended, so the log has to hold no line
        // from the plug-in. The frames were compared in other tests and are not looked at.
        RunMelt(fixtures, Quote(fixtures.Path("green.png")) + " out=5", " -filter frei0r.corvane 0=1 " +
                                                                           Quote("1=#28C83C"));
        const std::string log = ReadText(fixtures.Path("melt.log"));
        EXPECT_TRUE(lines_of(log, "Corvane: ").empty()) << log;
    }
    if (const std::string missing = MissingHosts({"ffmpeg", "melt"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
}

// A Correction Layer that is no image file, a device that never ends or a PNG
// whose contents libpng would refuse: one line of the plug-in's own, in ffmpeg
// and in melt, and the host goes on (no hang, no libpng line).
TEST(Frei0rHosts, APlateThatCannotBeReadIsOneLineOfOurOwn)
{
    SKIP_WITHOUT_FREI0R();
    const Fixtures& fixtures = SharedFixtures();
    // A PNG header with a bit depth of 7, which the format does not have; the size is right, so
    // the depth is the one thing to object to.
    png::Header depth7;
    depth7.width = kWidth;
    depth7.height = kHeight;
    depth7.depth = 7;
    {
        // The chunks are put together by the PNG helpers, so the reader gets as far as the
        // header's contents and does not stop at something that is no PNG at all.
        const std::string bytes = png::File(depth7, {png::Chunk("IDAT", png::Zlib(std::string(100, 0)))});
        FILE* file = std::fopen(fixtures.Path("depth7_plate.png").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    // Each path goes with words its message must contain. /dev/zero can be opened and read without
    // end, so the plug-in has to notice what kind of file it is before it reads the contents.
    const std::vector<std::pair<std::string, std::string>> plates = {
        {"/dev/zero", "it is a character device"},
        {fixtures.Path("depth7_plate.png"), "bit depth 7 for colour type 2"},
    };
    // Set as soon as one host has been tried, so the test is skipped when there was none, and a
    // single host is enough to count.
    bool ran = false;
    for (const auto& [plate, why] : plates) {
        SCOPED_TRACE(plate);
#if defined(FX_FFMPEG)
        ran = true;
        // timeout turns a hang into a failure: after 120 seconds it ends ffmpeg and returns a
        // nonzero status, which RunCommand reports.
        const auto err = RunCommand("FREI0R_PATH=" + Quote(kFrei0rDir) + " timeout 120 " + FX_FFMPEG +
                                    " -nostdin -v error -loop 1 -i " + Quote(fixtures.Path("green.png")) +
                                    " -frames:v 4 -vf " + Quote("frei0r=evenwall:" + plate + "|1|0x28C83C") +
                                    " -f null - 2>&1 >/dev/null");
        const std::string text(err.begin(), err.end());
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        // The line has to begin with the plug-in's own words and name the file; the reason may
        // stand anywhere after that.
        EXPECT_EQ(text.rfind("Evenwall: Correction Layer \"" + plate + "\" cannot be read", 0), 0u) << text;
        EXPECT_NE(text.find(why), std::string::npos) << text;
#endif
        if (kMelt != nullptr) {
            ran = true;
            // By index for evenwall.so: 0 is the plate's file name, 1 the view and 2 the colour.
            // RunMelt also requires a frame, so the host has to go on rendering without the plate.
            RunMelt(fixtures, Quote(fixtures.Path("green.png")) + " out=0",
                    " -filter frei0r.evenwall " + Quote("0=" + plate) + " 1=1 " + Quote("2=#28C83C"));
            const std::string log = ReadText(fixtures.Path("melt.log"));
            EXPECT_NE(log.find("Evenwall: Correction Layer \"" + plate + "\" cannot be read"), std::string::npos)
                << log;
            EXPECT_NE(log.find(why), std::string::npos) << log;
            // libpng would print its own line if it were handed the file, so this shows that the
            // header is checked beforehand.
            EXPECT_EQ(log.find("libpng"), std::string::npos) << log;
        }
    }
    if (!ran) {
        GTEST_SKIP() << "neither ffmpeg nor melt on this machine (scripts/install-deps.sh installs them)";
    }
}

// --- Commands as a user runs them ---------------------------------------------

// Runs a shell script in `dir` with fxhost on the PATH and the plug-ins
// found; true when it exits 0.
bool RunScript(const Fixtures& fixtures, const fs::path& dir, const std::string& script)
{
    // The script and its log stay in dir. A caller can read the log after a failure, and a second
    // script in the same folder would replace both.
    const fs::path file = dir / "commands.sh";
    FILE* out = std::fopen(file.c_str(), "w");
    std::fputs(script.c_str(), out);
    std::fclose(out);
    // The commands name their files without a path, hence the cd. sh -e stops at the first command
    // that fails, so a failure in the middle is not hidden by a last command that works.
    const std::string command = "cd " + Quote(dir.string()) + " && PATH=" + Quote(std::string(FX_BIN_DIR)) +
                                ":\"$PATH\" " + HostEnvironment(fixtures) + "sh -e commands.sh </dev/null >log 2>&1";
    return std::system(command.c_str()) == 0;
}

// Which program a block of commands is for: the first word of its first line
// (melt's blocks start by writing a profile).
std::string ProgramOf(const std::string& block)
{
    // The word ends at a space or a line break, whichever comes first; a block without either is
    // taken whole.
    std::string word = block.substr(0, block.find_first_of(" \n"));
    return word == "printf" ? "melt" : word;
}

const char* ProgramPath(const std::string& program)
{
    // The path found by the build, by the name under which the README and the printed commands
    // know the program.
    if (program == "melt") {
        return kMelt;
    }
    if (program == "gst-launch-1.0") {
        return kGstLaunch;
    }
#if defined(FX_FFMPEG)
    if (program == "ffmpeg") {
        return FX_FFMPEG;
    }
#endif
    // The answer for a name not listed above and, in a build without ffmpeg, for ffmpeg too.
    // Callers take null as not installed.
    return nullptr;
}

// Every PNG the reference made, made the same by `dir`'s commands.
void ExpectSameImages(const fs::path& reference, const fs::path& dir)
{
    // Counted because a folder without results would otherwise pass without a single comparison.
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(reference)) {
        const fs::path made = entry.path();
        // The green_ files are the inputs that CopySample put there, so they would be equal in any
        // case.
        if (made.extension() != ".png" || made.filename().string().rfind("green_", 0) == 0) {
            continue;
        }
        SCOPED_TRACE(made.filename().string());
        ++compared;
        // Fatal, since ReadImage needs the file; the log shows why the commands did not make it.
        ASSERT_TRUE(fs::exists(dir / made.filename())) << ReadText(dir / "log");
        // Pixels are compared and not files: the programs encode PNGs in their own ways, so equal
        // pictures may differ in their bytes on disk.
        EXPECT_TRUE(ArgbBytes(ReadImage((dir / made.filename()).string())) == ArgbBytes(ReadImage(made.string())));
    }
    EXPECT_GT(compared, 0) << "the reference commands made no image";
}

void CopySample(const fs::path& sample, const fs::path& dir)
{
    fs::create_directories(dir);
    // Keeps the names that the commands use, so a block can run in its folder exactly as it is
    // printed.
    for (const char* file : {"green_shot.png", "green_plate.png"}) {
        fs::copy_file(sample / file, dir / file, fs::copy_options::overwrite_existing);
    }
}

// The README's frei0r section, run as written on the sample shot: each host's
// commands give the frames of the fxhost commands, byte for byte.
TEST(Frei0rHosts, ReadmeCommandsGiveFxhostsFrames)
{
    SKIP_WITHOUT_FREI0R();
    const Fixtures& fixtures = SharedFixtures();
    // The README is read from the source tree, so a change to its commands is tested without
    // touching this file.
    const std::string readme = ReadText(fs::path(FX_SOURCE_DIR) / "README.md");
    const auto start = readme.find("## frei0r plug-ins");
    ASSERT_NE(start, std::string::npos);
    // Ends at the next heading of the same level. In the last section no such heading is found;
    // the length is then far too large, and substr stops at the end of the text.
    const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
    std::vector<std::string> blocks;
    // Collects the contents of the sh blocks. The 6 added below is the length of the opening fence
    // with its line break, the 3 that of the closing one.
    for (auto at = section.find("```sh\n"); at != std::string::npos; at = section.find("```sh\n", at)) {
        at += 6;
        const auto end = section.find("```", at);
        blocks.push_back(section.substr(at, end - at));
        at = end + 3;
    }

    const fs::path root = fs::path(fixtures.Path("readme"));
    const fs::path sample = root / "sample";
    fs::create_directories(sample);
    ASSERT_EQ(std::system((Quote(std::string(FX_BIN_DIR) + "/fxsample") + " --out " + Quote(sample.string()) +
                           " --screen green >/dev/null")
                              .c_str()),
              0);
    const fs::path reference = root / "fxhost";
    std::vector<std::string> programs;
    for (const auto& block : blocks) {
        // programs runs parallel to blocks: programs[b] is the program that blocks[b] is for.
        programs.push_back(ProgramOf(block));
    }
    // The first block that begins with fxhost makes the reference images, and the other hosts'
    // images are held against these.
    const auto fxhost_block = std::find(programs.begin(), programs.end(), "fxhost");
    ASSERT_NE(fxhost_block, programs.end()) << "the section shows no fxhost commands";
    CopySample(sample, reference);
    ASSERT_TRUE(RunScript(fixtures, reference, blocks[static_cast<std::size_t>(fxhost_block - programs.begin())]))
        << ReadText(reference / "log");
    // The reference itself has to have done something; if it equalled the input, hosts that
    // changed nothing would pass.
    EXPECT_FALSE(ArgbBytes(ReadImage((reference / "keyed.png").string())) ==
                 ArgbBytes(ReadImage((sample / "green_shot.png").string())));

    for (const char* host : {"ffmpeg", "melt", "gst-launch-1.0"}) {
        SCOPED_TRACE(host);
        // Checked even for a host that is not installed: the README has to show commands for all
        // three.
        EXPECT_NE(std::find(programs.begin(), programs.end(), host), programs.end()) << "no commands for " << host;
        if (ProgramPath(host) == nullptr) {
            continue;
        }
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            if (programs[b] != host) {
                continue;
            }
            // A folder for each block, such as melt_2, so a block cannot pass on images left
            // behind by another.
            const fs::path dir = root / (std::string(host) + "_" + std::to_string(b));
            CopySample(sample, dir);
            ASSERT_TRUE(RunScript(fixtures, dir, blocks[b])) << blocks[b] << ReadText(dir / "log");
            ExpectSameImages(reference, dir);
        }
    }
    if (const std::string missing = MissingHosts({"ffmpeg", "melt", "gst-launch-1.0"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
}

// fxhost suggest --frei0r: the commands it prints give, in each host, the frame
// fxhost renders with the suggestion's --set line.
TEST(Frei0rHosts, SuggestPrintsCommandsForEachHost)
{
    SKIP_WITHOUT_FREI0R();
    const Fixtures& fixtures = SharedFixtures();
    const fs::path root = fs::path(fixtures.Path("suggest"));
    const fs::path sample = root / "sample";
    fs::create_directories(sample);
    // Smaller than the README's sample, as the same three effects run once for fxhost and again in
    // each host.
    ASSERT_EQ(std::system((Quote(std::string(FX_BIN_DIR) + "/fxsample") + " --out " + Quote(sample.string()) +
                           " --screen green --size 160x90 >/dev/null")
                              .c_str()),
              0);
    const fs::path reference = root / "fxhost";
    CopySample(sample, reference);
    // The suggestion is a piece of command line with quotes of its own, so eval is needed to have
    // the shell read them; a plain $line would be split at the spaces inside a setting. The second
    // call prints the commands for the hosts from the same picture.
    ASSERT_TRUE(RunScript(fixtures, reference,
                          "line=$(fxhost suggest green_shot.png --plate green_plate.png 2>/dev/null)\n"
                          "eval fxhost render Evenwall+Mottlex+Corvane green_shot.png keyed.png -q \"$line\"\n"
                          "fxhost suggest green_shot.png --plate green_plate.png --frei0r > frei0r.txt\n"))
        << ReadText(reference / "log");
    const std::string printed = ReadText(reference / "frei0r.txt");
    // The plate's relative name and the view 1 have to come first in evenwall's list. The relative
    // name also means that the commands work in any folder that holds the sample.
    EXPECT_NE(printed.find("frei0r=evenwall:green_plate.png|1|"), std::string::npos) << printed;

    // The lines under each "# HOST" heading.
    std::map<std::string, std::string> commands;
    std::string host;
    std::size_t at = 0;
    // Cuts the printed text into lines and files each under the latest heading, so commands ends
    // up with one script per host.
    while (at < printed.size()) {
        const auto end = printed.find('\n', at);
        const std::string line = printed.substr(at, end - at);
        // The last line may lack its line break; the position then moves to the end, which stops
        // the loop.
        at = end == std::string::npos ? printed.size() : end + 1;
        if (line.rfind("# ", 0) == 0) {
            // A heading is # and a space, then the host's name up to the next space; the rest of
            // the line is a remark.
            host = line.substr(2, line.find(' ', 2) - 2);
        } else {
            commands[host] += line + "\n";
        }
    }
    for (const char* h : {"ffmpeg", "melt", "gst-launch-1.0"}) {
        SCOPED_TRACE(h);
        // Asked for with count, because commands[h] further down would create an empty entry, and
        // an empty script runs without error.
        ASSERT_EQ(commands.count(h), 1u) << printed;
        if (ProgramPath(h) == nullptr) {
            continue;
        }
        const fs::path dir = root / h;
        CopySample(sample, dir);
        // The commands are run as they were printed, in a fresh copy of the sample, and their
        // images are then compared with the reference by pixel.
        ASSERT_TRUE(RunScript(fixtures, dir, commands[h])) << commands[h] << ReadText(dir / "log");
        ExpectSameImages(reference, dir);
    }
    if (const std::string missing = MissingHosts({"ffmpeg", "melt", "gst-launch-1.0"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
}

// The README's install folders: our plug-ins appear in every host beside the
// host's own frei0r plug-ins (Debian's frei0r-plugins, in /usr/lib/frei0r-1).
TEST(Frei0rHosts, InstallFoldersKeepTheHostsOwnPlugins)
{
    SKIP_WITHOUT_FREI0R();
    const Fixtures& fixtures = SharedFixtures();
    // One plug-in of Debian's package stands for the whole: if it is installed, a host that
    // searches that folder has to list it.
    const bool debian = fs::exists("/usr/lib/frei0r-1/bw0r.so");
    const fs::path home = fs::path(fixtures.Path("home"));
    // A home folder made for the test, so that the user's own is not touched. The hosts get it
    // through HOME.
    fs::create_directories(home / ".frei0r-1" / "lib");
    for (const char* file : {"corvane.so", "mottlex.so", "evenwall.so", "evenwall_mixer.so"}) {
        fs::copy_file(fs::path(kFrei0rDir) / file, home / ".frei0r-1" / "lib" / file,
                      fs::copy_options::overwrite_existing);
    }
    struct Layout {
        const char* what;
        std::string env;
        bool own_visible;  // the host's own plug-ins are still found
    };
    const std::string ours = Quote(kFrei0rDir);
    const Layout layouts[] = {
        {"copied to ~/.frei0r-1/lib", "env -u FREI0R_PATH HOME=" + Quote(home.string()) + " ", debian},
        {"FREI0R_PATH naming ours and Debian's folder", "env FREI0R_PATH=" + ours + ":/usr/lib/frei0r-1 ", debian},
        // What the README warns of: FREI0R_PATH replaces MLT's and GStreamer's folders.
        {"FREI0R_PATH naming ours alone", "env FREI0R_PATH=" + ours + " ", false},
    };
    // GStreamer remembers the plug-ins it found in its registry file. A new name for each layout
    // makes it search again and not answer from the layout before.
    int registry = 0;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const std::string& env = layout.env;
        // The list of filters has to contain our corvane, and the list of transitions our mixer,
        // because MLT sorts frei0r plug-ins by their kind.
        if (kMelt != nullptr) {
            const auto listed = RunCommand(env + kMelt + " -query filters 2>/dev/null");
            const std::string text(listed.begin(), listed.end());
            EXPECT_NE(text.find("- frei0r.corvane\n"), std::string::npos);
            // Compared as yes or no, so that it tests both directions: Debian's plug-in has to
            // appear in the first two layouts where it is installed, and must be absent when
            // FREI0R_PATH names our folder alone.
            EXPECT_EQ(text.find("- frei0r.bw0r\n") != std::string::npos, layout.own_visible);
            const auto transitions = RunCommand(env + kMelt + " -query transitions 2>/dev/null");
            EXPECT_NE(std::string(transitions.begin(), transitions.end()).find("- frei0r.evenwall_mixer\n"),
                      std::string::npos);
        }
        if (kGstLaunch != nullptr) {
            // gst-inspect-1.0 is expected next to gst-launch-1.0: /usr/bin/gst-launch-1.0 gives
            // /usr/bin/gst-inspect-1.0. Without a slash in the path rfind gives npos, adding 1
            // makes that 0, and the bare name is left to the PATH.
            const std::string inspect = std::string(kGstLaunch).substr(0, std::string(kGstLaunch).rfind('/') + 1) +
                                        "gst-inspect-1.0";
            const auto listed = RunCommand(env + "GST_REGISTRY=" +
                                           Quote(fixtures.Path("install-registry-" + std::to_string(++registry))) +
                                           " " + inspect + " frei0r 2>/dev/null");
            const std::string text(listed.begin(), listed.end());
            EXPECT_NE(text.find("frei0r-filter-corvane:"), std::string::npos) << text;
            EXPECT_NE(text.find("frei0r-mixer-evenwall-mixer:"), std::string::npos) << text;
            EXPECT_EQ(text.find("frei0r-filter-bw0r:") != std::string::npos, layout.own_visible) << text;
        }
#if defined(FX_FFMPEG)
        // No output is compared here: RunCommand fails the test if ffmpeg cannot load a plug-in.
        // bw0r is added to the chain in the layouts where it should be found.
        RunCommand(env + FX_FFMPEG + " -nostdin -v error -i " + Quote(fixtures.Path("green.png")) + " -vf " +
                   Quote(std::string("frei0r=corvane:1|0x28C83C") + (layout.own_visible ? ",frei0r=bw0r" : "")) +
                   " -f null - 2>&1");
#endif
    }
    // Without Debian's package the checks above could only show that bw0r is absent, so the test
    // says that half of its purpose was not covered.
    if (!debian) {
        GTEST_SKIP() << "Debian's frei0r-plugins is not installed (scripts/install-deps.sh installs it): only our "
                        "plug-ins were looked for";
    }
    if (const std::string missing = MissingHosts({"ffmpeg", "melt", "gst-launch-1.0"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
}

// The frei0r side of fxhost settings, in each host's spelling: only what a
// new instance does not already have, Gate 2's preset left to the colour
// unless a value of the user's own (even 0) needs the switch off.
TEST(Frei0rCommands, EachHostsSpellingOfTheSettings)
{
    // expected holds pieces of the printed commands for ffmpeg, melt and GStreamer; absent holds
    // spellings of parameters that should not have been written.
    struct Case {
        const char* stack;
        std::vector<std::string> sets;
        std::vector<std::string> layers;
        std::vector<std::string> expected;  // each in the printed commands
        std::vector<std::string> absent;
    };
    // ffmpeg's list is positional, so a Gate 2 of 40 at position 16 forces the defaults in front
    // of it to be written too, while melt says 16=0.4 and GStreamer gate-2=0.4. A Gate 2 of 0
    // needs the switch off as well: n at the end for ffmpeg, 20=0 and gate-2-preset=false for the
    // others. A Red Offset of -20 becomes (-20 + 50) / 100 = 0.3.
    const Case cases[] = {
        {"Corvane", {"Backing Color=40,200,60"}, {},
         {"-vf 'frei0r=corvane:0|0x28C83C' -update 1", "melt -profile atsc_1080p_25 shot.png out=0 -filter frei0r.corvane 1=#28C83C -consumer",
          "frei0r-filter-corvane backing-color-r=0.157 backing-color-g=0.784 backing-color-b=0.235 !"},
         {"gate-2", "16="}},
        {"Corvane", {"View=Composite", "Backing Color=40,200,60", "Gate 2=0"}, {},
         {"frei0r=corvane:1|0x28C83C|0.5|0|0|1|1|1|0|0.5|0.5|0.5|0.5|0.5|0.5|1|0|0.5|0.5|0.5|n'",
          "0=1 1=#28C83C 16=0 20=0 -consumer",
          "view=1 backing-color-r=0.157 backing-color-g=0.784 backing-color-b=0.235 gate-2=0 gate-2-preset=false !"},
         {}},
        {"Corvane", {"Backing Color=30,60,200", "Gate 2=40", "Matte Density=60"}, {},
         {"frei0r=corvane:0|0x1E3CC8|0.6|0|0|1|1|1|0|0.5|0.5|0.5|0.5|0.5|0.5|1|0.4'", "1=#1E3CC8 2=0.6 16=0.4 -consumer",
          "matte-density=0.6 gate-2=0.4 !"},
         {"gate-2-preset", "20="}},
        // In a stack every effect starts at its processed view.
        {"Evenwall+Mottlex", {"Backing Color=40,200,60", "Red Offset=-20"}, {"Correction Layer=my plate.png"},
         {"'frei0r=evenwall:my plate.png|1|0x28C83C,frei0r=mottlex:1|0x28C83C|0.5|0|0|0.3'",
          "-filter frei0r.evenwall '0=my plate.png' 1=1 2=#28C83C -filter frei0r.mottlex 0=1 1=#28C83C 5=0.3",
          "frei0r-filter-evenwall 'correction-layer=\"my plate.png\"' view=1 ", "red-offset=0.3"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stack + (" " + c.sets.back()));
        // A job is plain data: the stack, settings and layers as the user gave them, the two file
        // names and the frame size. No file is opened for it here, and shot.png need not exist.
        cli::Frei0rJob job;
        job.stack = c.stack;
        job.sets = c.sets;
        job.layers = c.layers;
        job.input = "shot.png";
        job.output = "keyed.png";
        job.width = 1920;
        job.height = 1080;
        // One text with the commands of all the hosts, so a piece is searched for in the whole of
        // it and not under its own heading.
        const std::string text = cli::Frei0rCommands(job);
        for (const auto& e : c.expected) {
            EXPECT_NE(text.find(e), std::string::npos) << e << "\nin\n" << text;
        }
        for (const auto& a : c.absent) {
            // A piece found here would mean that a default was written out, or that the switch was
            // set when the colour's preset should decide.
            EXPECT_EQ(text.find(a), std::string::npos) << a << "\nin\n" << text;
        }
    }
    // The line fxhost suggest prints, read back.
    const cli::Frei0rJob read = cli::ParseSuggestionLine(
        R"(--set "Backing Color=45,147,71" --set "Corvane:Matte Density=40" --layer "Correction Layer=a b.png")");
    // The quotes are gone and the spaces inside a setting are kept. The Corvane: prefix stays with
    // its setting, since it says which effect of the stack is meant.
    EXPECT_EQ(read.sets, (std::vector<std::string>{"Backing Color=45,147,71", "Corvane:Matte Density=40"}));
    // A space in the plate's file name must not cut it in two, as the name goes on into the hosts'
    // commands.
    EXPECT_EQ(read.layers, (std::vector<std::string>{"Correction Layer=a b.png"}));
}

}  // namespace
}  // namespace fx::test
