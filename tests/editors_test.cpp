// The video editors' panels for the frei0r plug-ins: Kdenlive and Shotcut
// projects that use each effect, with values written as each panel writes
// them, rendered by melt and compared with fxhost's frame for the slider values
// the panel showed; and both editors started for real under Xvfb with the
// installed descriptions, checked from their own logs.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "images/image_io.h"
#include "tests/support/harness.h"

namespace fx::test {
namespace {

namespace fs = std::filesystem;

#if defined(FX_EDITORS_DIR) && defined(FX_FREI0R_DIR)
const char* const kEditorsDir = FX_EDITORS_DIR;  // the generated panels in the build tree
const char* const kPluginDir = FX_FREI0R_DIR;
#else
const char* const kEditorsDir = nullptr;  // sanitizer builds leave the plug-ins out
const char* const kPluginDir = nullptr;
#endif

constexpr int kWidth = 64;
constexpr int kHeight = 40;

// --- Programs and files -----------------------------------------------------

std::optional<std::string> Program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    const std::string text = ReadText(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

int Run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder of the test's own, removed afterwards.
class TempDir {
public:
    explicit TempDir(const std::string& name)
        : path_(fs::temp_directory_path() / (name + "_" + std::to_string(getpid())))
    {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// A process of the test's own, in a process group of its own so that it and
// whatever it starts are ended together; it never outlives the test.
class Child {
public:
    // Runs argv with `environment` added and its output in `log`.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const fs::path& log)
    {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(out, 1);
            dup2(out, 2);
            for (const auto& e : environment) {
                putenv(strdup(e.c_str()));
            }
            std::vector<char*> args;
            for (const auto& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pid_ > 0) {
            setpgid(pid_, pid_);
        }
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Whether the group's leader still runs.
    bool running()
    {
        if (pid_ <= 0 || reaped_) {
            return false;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            return false;
        }
        return true;
    }

    // Asks the whole group to end, then makes it, within a few seconds: the
    // editors outlive the `timeout` that leads their group, and must be gone
    // before their folders are removed.
    void Stop()
    {
        if (pid_ <= 0) {
            return;
        }
        kill(-pid_, SIGTERM);
        if (!GroupEnds(5)) {
            kill(-pid_, SIGKILL);
            GroupEnds(5);
        }
        pid_ = -1;
    }

private:
    bool GroupEnds(int seconds)
    {
        for (int i = 0; i < seconds * 10; ++i) {
            running();  // reaps the leader once it ends
            if (kill(-pid_, 0) != 0 && errno == ESRCH) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
};

// An X server of the test's own (Xvfb picks a free display and says which).
class XServer {
public:
    XServer()
    {
        const auto xvfb = Program("Xvfb");
        if (!xvfb) {
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            close(fds[0]);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execl(xvfb->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                  "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the display number once it accepts connections.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            display_ = ":" + number;
        }
    }
    ~XServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// --- Fixtures ---------------------------------------------------------------

// A backing lit unevenly, with grain; with `subject`, a soft-edged disc and a
// shadow in front. Opaque, as a camera's frames are.
World Picture(PF_Pixel backing, int seed, bool subject)
{
    World w(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double lit = 1.0 - 0.35 * x / kWidth + 0.1 * y / kHeight;
            PF_Pixel p{255, ClampedByte(backing.red * lit + GrainAt(x, y, seed)), ClampedByte(backing.green * lit + GrainAt(x, y, seed + 1)),
                       ClampedByte(backing.blue * lit + GrainAt(x, y, seed + 2))};
            if (subject) {
                const double d = std::hypot(x - 0.55 * kWidth, y - 0.5 * kHeight) - 0.3 * kHeight;
                const double cover = std::clamp(1.5 - d / 2.0, 0.0, 1.0);
                p.red = ClampedByte(p.red + cover * (205 + GrainAt(x, y, 9) - p.red));
                p.green = ClampedByte(p.green + cover * (150 + GrainAt(x, y, 10) - p.green));
                p.blue = ClampedByte(p.blue + cover * (118 + GrainAt(x, y, 11) - p.blue));
                if (x > 4 && x < 14 && y > 26) {
                    p.red = ClampedByte(p.red * 0.45);
                    p.green = ClampedByte(p.green * 0.45);
                    p.blue = ClampedByte(p.blue * 0.45);
                }
            }
            w.at(x, y) = p;
        }
    }
    return w;
}

class Shots {
public:
    Shots() : dir_("editors_test")
    {
        WriteImage(dir_ / "green.png", Picture(PF_Pixel{255, 40, 200, 60}, 1, true));
        WriteImage(dir_ / "blue.png", Picture(PF_Pixel{255, 30, 60, 200}, 2, true));
        WriteImage(dir_ / "plate.png", Picture(PF_Pixel{255, 40, 200, 60}, 1, false));
    }
    std::string Path(const std::string& name) const { return dir_ / name; }
    const fs::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
};

const Shots& SharedShots()
{
    static const Shots shots;
    return shots;
}

// --- The generated descriptions, read as the editors read them ---------------

std::string Attribute(const std::string& element, const std::string& name)
{
    const std::regex pattern("\\b" + name + "=\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(element, m, pattern) ? m[1].str() : std::string();
}

std::string Unescape(std::string text)
{
    for (const auto& [from, to] : {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&quot;", "\""},
                                   std::pair{"&amp;", "&"}}) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
            text.replace(at, std::strlen(from), to);
        }
    }
    return text;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, separator);) {
        items.push_back(item);
    }
    return items;
}

// One <parameter> of a Kdenlive description.
struct KdenliveParam {
    std::string name;  // the MLT property: the frei0r index
    std::string type;
    std::string label;
    std::string dephault;
    double factor = 1;
    double min = 0;
    double max = 0;
    std::vector<std::string> values;  // lists
    std::vector<std::string> labels;
};

std::vector<KdenliveParam> ReadKdenlive(const std::string& xml)
{
    std::vector<KdenliveParam> params;
    const std::regex parameter(R"(<parameter ([^>]*)>([\s\S]*?)</parameter>)");
    for (std::sregex_iterator it(xml.begin(), xml.end(), parameter), end; it != end; ++it) {
        const std::string attributes = (*it)[1].str();
        const std::string body = (*it)[2].str();
        KdenliveParam p;
        p.name = Attribute(attributes, "name");
        p.type = Attribute(attributes, "type");
        p.dephault = Attribute(attributes, "default");
        if (const std::string f = Attribute(attributes, "factor"); !f.empty()) {
            p.factor = std::stod(f);
        }
        p.min = std::atof(Attribute(attributes, "min").c_str());
        p.max = std::atof(Attribute(attributes, "max").c_str());
        p.values = Split(Attribute(attributes, "paramlist"), ';');
        std::smatch m;
        if (std::regex_search(body, m, std::regex("<name>([^<]*)</name>"))) {
            p.label = Unescape(m[1].str());
        }
        if (std::regex_search(body, m, std::regex("<paramlistdisplay>([^<]*)</paramlistdisplay>"))) {
            p.labels = Split(Unescape(m[1].str()), ',');
        }
        params.push_back(p);
    }
    return params;
}

std::string KdenliveFile(const std::string& plugin, bool mixer)
{
    return std::string(kEditorsDir) + "/kdenlive/" + (mixer ? "transitions" : "effects") + "/frei0r_" + plugin + ".xml";
}

// A setting as a panel shows it: a choice's label, a slider's number, a colour
// "R,G,B", on/off, or a file (PLATE: the plate fixture).
struct Shown {
    std::string label;
    std::string value;
};

bool ParseRgb(const std::string& value, int rgb[3])
{
    return std::sscanf(value.c_str(), "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) == 3;
}

// Both editors save a file inside the project's folder relative to it (MLT's
// XML writer takes the folder, the project's root, off every value that
// starts with it): the plate in the shots' folder is "plate.png".
std::string Substitute(const std::string& value)
{
    return value == "PLATE" ? "plate.png" : value;
}

// What Kdenlive's panel writes for a setting: a list's entry, a slider's
// number divided by the factor, a colour as 0xRRGGBBAA, a switch as 1 or 0.
std::string KdenliveWrites(const KdenliveParam& p, const std::string& shown)
{
    if (p.type == "list") {
        for (std::size_t k = 0; k < p.labels.size() && k < p.values.size(); ++k) {
            if (p.labels[k] == shown) {
                return p.values[k];
            }
        }
        ADD_FAILURE() << p.label << " offers no " << shown;
        return "";
    }
    if (p.type == "constant") {
        const double number = std::stod(shown);
        EXPECT_TRUE(number >= p.min && number <= p.max) << p.label << " " << shown << " is off the slider";
        char text[32];
        std::snprintf(text, sizeof text, "%g", number / p.factor);  // as Kdenlive 22.12 saves 33 of 100: 0.33
        return text;
    }
    if (p.type == "color") {
        int rgb[3] = {0, 0, 0};
        EXPECT_TRUE(ParseRgb(shown, rgb)) << shown;
        char text[16];
        std::snprintf(text, sizeof text, "0x%02x%02x%02xff", rgb[0], rgb[1], rgb[2]);
        return text;
    }
    if (p.type == "bool") {
        return shown == "on" ? "1" : "0";
    }
    return Substitute(shown);  // url
}

// One parameter of a Shotcut panel, read from its ui.qml: how the panel turns
// what it shows into the frei0r value it sets.
struct ShotcutParam {
    enum Kind { kSlider, kCombo, kColor, kCheck, kFile } kind = kSlider;
    int low = 0;
    int high = 0;
    std::vector<std::string> values;
    std::vector<std::string> labels;
    std::string dephault;
};

std::map<std::string, ShotcutParam> ReadShotcut(const std::string& qml)
{
    std::map<std::string, ShotcutParam> params;
    std::smatch m;
    const std::regex slider(R"(filter\.set\('(\d+)', unitOf\(value, (-?\d+), (-?\d+)\)\))");
    for (std::sregex_iterator it(qml.begin(), qml.end(), slider), end; it != end; ++it) {
        ShotcutParam& p = params[(*it)[1].str()];
        p.kind = ShotcutParam::kSlider;
        p.low = std::stoi((*it)[2].str());
        p.high = std::stoi((*it)[3].str());
    }
    const std::regex combo(
        R"(property var values: \[([^\]]*)\]\s*implicitWidth: \d+\s*model: \[([^\]]*)\]\s*onActivated: filter\.set\('(\d+)', values\[currentIndex\]\))");
    for (std::sregex_iterator it(qml.begin(), qml.end(), combo), end; it != end; ++it) {
        ShotcutParam& p = params[(*it)[3].str()];
        p.kind = ShotcutParam::kCombo;
        for (auto& v : Split((*it)[1].str(), ',')) {
            p.values.push_back(std::regex_replace(v, std::regex(" "), ""));
        }
        const std::string model = (*it)[2].str();
        const std::regex label(R"(qsTr\('([^']*)'\))");
        for (std::sregex_iterator l(model.begin(), model.end(), label); l != std::sregex_iterator(); ++l) {
            p.labels.push_back((*l)[1].str());
        }
    }
    const std::regex picker(R"(Shotcut\.ColorPicker \{[\s\S]*?filter\.set\('(\d+)', value\))");
    for (std::sregex_iterator it(qml.begin(), qml.end(), picker), end; it != end; ++it) {
        params[(*it)[1].str()].kind = ShotcutParam::kColor;
    }
    const std::regex check(R"(filter\.set\('(\d+)', checked \? 1 : 0\))");
    for (std::sregex_iterator it(qml.begin(), qml.end(), check), end; it != end; ++it) {
        params[(*it)[1].str()].kind = ShotcutParam::kCheck;
    }
    const std::regex file(R"(filter\.set\('(\d+)', \w+File\.url\))");
    for (std::sregex_iterator it(qml.begin(), qml.end(), file), end; it != end; ++it) {
        params[(*it)[1].str()].kind = ShotcutParam::kFile;
    }
    if (std::regex_search(qml, m, std::regex(R"(function setDefaults\(\) \{([\s\S]*?)\n    \})"))) {
        const std::string body = m[1].str();
        const std::regex set(R"(filter\.set\('(\d+)', '?([^');]*)'?\);)");
        for (std::sregex_iterator it(body.begin(), body.end(), set), end; it != end; ++it) {
            params[(*it)[1].str()].dephault = (*it)[2].str();
        }
    }
    return params;
}

// What Shotcut's panel writes: the slider's (value - low) / (high - low) as
// MLT keeps a double, a combo's value, the picker's "#rrggbb", 1 or 0.
std::string ShotcutWrites(const ShotcutParam& p, const std::string& shown, const std::string& label)
{
    char text[32];
    switch (p.kind) {
    case ShotcutParam::kSlider: {
        const int number = std::stoi(shown);
        EXPECT_TRUE(number >= p.low && number <= p.high) << label << " " << shown << " is off the slider";
        std::snprintf(text, sizeof text, "%g", static_cast<double>(number - p.low) / static_cast<double>(p.high - p.low));
        return text;
    }
    case ShotcutParam::kCombo:
        for (std::size_t k = 0; k < p.labels.size() && k < p.values.size(); ++k) {
            if (p.labels[k] == shown) {
                return p.values[k];
            }
        }
        ADD_FAILURE() << label << " offers no " << shown;
        return "";
    case ShotcutParam::kColor: {
        int rgb[3] = {0, 0, 0};
        EXPECT_TRUE(ParseRgb(shown, rgb)) << shown;
        std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
        return text;
    }
    case ShotcutParam::kCheck:
        return shown == "on" ? "1" : "0";
    case ShotcutParam::kFile:
        return Substitute(shown);
    }
    return "";
}

// --- Projects as each editor saves them ---------------------------------------

std::string Property(const std::string& name, const std::string& value)
{
    std::string escaped;
    for (char c : value) {
        escaped += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
    }
    return "    <property name=\"" + name + "\">" + escaped + "</property>\n";
}

std::string Profile()
{
    return " <profile description=\"fixture\" width=\"" + std::to_string(kWidth) + "\" height=\"" +
           std::to_string(kHeight) +
           "\" progressive=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\" display_aspect_num=\"" +
           std::to_string(kWidth) + "\" display_aspect_den=\"" + std::to_string(kHeight) +
           "\" frame_rate_num=\"25\" frame_rate_den=\"1\" colorspace=\"709\"/>\n";
}

std::string ImageProducer(const std::string& id, const std::string& file, const std::string& inside = "")
{
    return " <producer id=\"" + id + "\" in=\"00:00:00.000\" out=\"00:00:00.960\">\n" + Property("length", "25") +
           Property("eof", "pause") + Property("resource", file) + Property("mlt_service", "qimage") + inside +
           " </producer>\n";
}

// A Kdenlive 22.12 project: the bin, the black background track, a track per
// clip (each a tractor of two playlists), the compositions, then the internal
// compositing of every track over the background, as Kdenlive plants them.
std::string KdenliveProject(const std::vector<std::pair<std::string, std::string>>& tracks,
                            const std::string& compositions)
{
    std::string x = "<?xml version='1.0' encoding='utf-8'?>\n<mlt LC_NUMERIC=\"C\" producer=\"main_bin\" version=\"7.12.0\" root=\"" +
                    SharedShots().dir().string() + "\">\n";
    x += Profile();
    // The bin: a clip for each track, which the timeline's clips name by id.
    std::string bin;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const std::string n = std::to_string(t);
        x += ImageProducer("bin" + n, tracks[t].first, Property("kdenlive:id", std::to_string(t + 2)));
        bin += "  <entry producer=\"bin" + n + "\" in=\"00:00:00.000\" out=\"00:00:00.960\"/>\n";
    }
    x += " <playlist id=\"main_bin\">\n" + Property("kdenlive:docproperties.version", "1.04") +
         Property("xml_retain", "1") + bin + " </playlist>\n";
    x += " <producer id=\"black_track\" in=\"00:00:00.000\" out=\"00:00:00.960\">\n" + Property("length", "2147483647") +
         Property("eof", "continue") + Property("resource", "black") + Property("aspect_ratio", "1") +
         Property("mlt_service", "color") + Property("mlt_image_format", "rgba") + Property("set.test_audio", "0") +
         " </producer>\n";
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const std::string n = std::to_string(t);
        x += ImageProducer("producer" + n, tracks[t].first, Property("kdenlive:id", std::to_string(t + 2)));
        x += " <playlist id=\"playlist" + n + "a\">\n" + Property("kdenlive:audio_track", "0") + "  <entry producer=\"producer" +
             n + "\" in=\"00:00:00.000\" out=\"00:00:00.960\">\n" + Property("kdenlive:id", std::to_string(t + 2)) +
             tracks[t].second + "  </entry>\n </playlist>\n";
        x += " <playlist id=\"playlist" + n + "b\"/>\n";
        x += " <tractor id=\"tractor" + n + "\" in=\"00:00:00.000\" out=\"00:00:00.960\">\n" +
             Property("kdenlive:trackheight", "67") + "  <track hide=\"audio\" producer=\"playlist" + n +
             "a\"/>\n  <track hide=\"audio\" producer=\"playlist" + n + "b\"/>\n </tractor>\n";
    }
    x += " <tractor id=\"maintractor\" in=\"00:00:00.000\" out=\"00:00:00.960\">\n  <track producer=\"black_track\"/>\n";
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        x += "  <track producer=\"tractor" + std::to_string(t) + "\"/>\n";
    }
    x += compositions;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        x += "  <transition id=\"internal" + std::to_string(t) + "\">\n" + Property("a_track", "0") +
             Property("b_track", std::to_string(t + 1)) + Property("compositing", "0") + Property("distort", "0") +
             Property("rotate_center", "0") + Property("mlt_service", "qtblend") + Property("kdenlive:collapsed", "0") +
             Property("internal_added", "237") + Property("always_active", "1") + "  </transition>\n";
    }
    x += " </tractor>\n</mlt>\n";
    return x;
}

// A Shotcut 22.12 project: the black background, one video track with the
// clip and its filter, the audio mix and the (disabled) blend of the bottom
// video track.
std::string ShotcutProject(const std::string& shot, const std::string& filter)
{
    std::string x = "<?xml version=\"1.0\" standalone=\"no\"?>\n<mlt LC_NUMERIC=\"C\" version=\"7.12.0\" "
                    "title=\"Shotcut version 22.12.21\" producer=\"main_bin\" root=\"" +
                    SharedShots().dir().string() + "\">\n";
    x += Profile();
    x += " <playlist id=\"main_bin\">\n" + Property("xml_retain", "1") + " </playlist>\n";
    x += " <producer id=\"black\" in=\"00:00:00.000\" out=\"00:00:00.960\">\n" + Property("length", "25") +
         Property("eof", "pause") + Property("resource", "0") + Property("aspect_ratio", "1") +
         Property("mlt_service", "color") + Property("mlt_image_format", "rgba") + Property("set.test_audio", "0") +
         " </producer>\n";
    x += " <playlist id=\"background\">\n  <entry producer=\"black\" in=\"00:00:00.000\" out=\"00:00:00.960\"/>\n </playlist>\n";
    x += ImageProducer("producer0", shot, Property("shotcut:caption", fs::path(shot).filename().string()) + filter);
    x += " <playlist id=\"playlist0\">\n" + Property("shotcut:video", "1") + Property("shotcut:name", "V1") +
         "  <entry producer=\"producer0\" in=\"00:00:00.000\" out=\"00:00:00.960\"/>\n </playlist>\n";
    x += " <tractor id=\"tractor0\" title=\"Shotcut version 22.12.21\" in=\"00:00:00.000\" out=\"00:00:00.960\">\n" +
         Property("shotcut", "1") + "  <track producer=\"background\"/>\n  <track producer=\"playlist0\"/>\n";
    x += "  <transition id=\"transition0\">\n" + Property("a_track", "0") + Property("b_track", "1") +
         Property("mlt_service", "mix") + Property("always_active", "1") + Property("sum", "1") + "  </transition>\n";
    x += "  <transition id=\"transition1\">\n" + Property("a_track", "0") + Property("b_track", "1") +
         Property("version", "0.1") + Property("mlt_service", "frei0r.cairoblend") + Property("threads", "0") +
         Property("disable", "1") + "  </transition>\n";
    x += " </tractor>\n</mlt>\n";
    return x;
}

// --- Rendering --------------------------------------------------------------

std::string Fxhost()
{
    return std::string(FX_BIN_DIR) + "/fxhost";
}

std::vector<std::uint8_t> FxhostFrame(const TempDir& dir, const std::string& effect, const std::string& shot,
                                      const std::vector<std::string>& sets, const char* layer)
{
    std::string command = Quote(Fxhost()) + " render " + Quote(effect) + " " + Quote(SharedShots().Path(shot)) + " - -q";
    for (const auto& set : sets) {
        command += " --set " + Quote(set);
    }
    if (layer != nullptr) {
        command += " --layer " + Quote(std::string("Correction Layer=") + SharedShots().Path(layer));
    }
    // Raw ARGB on standard output.
    EXPECT_EQ(Run(command + " >" + Quote(dir / "fxhost.raw") + " 2>" + Quote(dir / "fxhost.log")), 0)
        << command << "\n" << ReadText(dir / "fxhost.log");
    return ReadBytes(dir / "fxhost.raw");
}

// The first frame melt renders of a project, as raw ARGB. Kdenlive's tracks are
// composited by MLT's Qt module, which wants an X display.
std::vector<std::uint8_t> MeltFrame(const TempDir& dir, const std::string& project, const std::string& display)
{
    const std::string out = dir / "melt.raw";
    const std::string log = dir / "melt.log";
    // From the projects' folder: MLT turns the clips' relative names back into
    // paths (by the project's root), but not a frei0r string such as the plate's.
    fs::create_directories(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    const std::string command = "cd " + Quote(SharedShots().dir().string()) + " && DISPLAY=" + Quote(display) +
                                " XDG_RUNTIME_DIR=" + Quote(dir / "run") +
                                " FREI0R_PATH=" + Quote(std::string(kPluginDir)) +
                                " timeout 120 melt -silent " + Quote(project) + " out=0 -consumer " +
                                Quote("avformat:" + out) +
                                " f=rawvideo vcodec=rawvideo pix_fmt=argb real_time=-1 </dev/null >" + Quote(log) +
                                " 2>&1";
    // Now and then, on a busy machine, melt exits having written nothing, and
    // says nothing of why: such a run is tried again (twice at most) and
    // reported; a frame with wrong bytes is never tried again.
    std::string missed;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        fs::remove(out);
        Run(command);
        if (auto bytes = ReadBytes(out); !bytes.empty()) {
            if (!missed.empty()) {
                std::cout << "melt wrote no frame before attempt " << attempt << "; it printed:\n" << missed;
            }
            return bytes;
        }
        missed += "--- attempt " + std::to_string(attempt) + "\n" + ReadText(log);
        if (attempt < 3) {
            std::this_thread::sleep_for(std::chrono::seconds(attempt));
        }
    }
    ADD_FAILURE() << "melt wrote no frame in three attempts; it printed:\n" << missed;
    return {};
}

// Pixels the effect left opaque must come out unchanged; the others are
// composited over the editor's black background, within rounding.
void ExpectOverBlack(const std::vector<std::uint8_t>& melt, const std::vector<std::uint8_t>& fxhost)
{
    ASSERT_EQ(melt.size(), fxhost.size());
    int wrong = 0;
    std::size_t first = melt.size();
    for (std::size_t i = 0; i < melt.size(); i += 4) {
        const int alpha = fxhost[i];
        bool same = melt[i] == 255;
        for (int c = 1; c < 4; ++c) {
            const double over = fxhost[i + c] * alpha / 255.0;
            same = same && (alpha == 255 ? melt[i + c] == fxhost[i + c] : std::abs(melt[i + c] - over) <= 1.0);
        }
        if (!same) {
            first = std::min(first, i);
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "first at pixel " << first / 4;
}

// --- melt renders of each editor's project against fxhost ---------------------

struct EditorCase {
    const char* plugin;
    const char* effect;  // fxhost's name
    const char* shot;
    std::vector<Shown> shown;       // the panel's settings
    std::vector<std::string> sets;  // fxhost's --set for the same
    const char* layer;              // fxhost's Correction Layer fixture, or nullptr
    bool mixer;                     // a composition of the shot and the plate's track
};

void PrintTo(const EditorCase& c, std::ostream* os)
{
    *os << c.plugin;
    for (const auto& s : c.shown) {
        *os << " " << s.label << "=" << s.value;
    }
}

const EditorCase kCases[] = {
    {"corvane", "Corvane", "green.png",
     {{"View", "Matte"}, {"Backing Color", "40,200,60"}, {"Matte Density", "60"}, {"Black Gloss", "10"},
      {"Clean Up", "30"}, {"Shadow Noise", "20"}},
     {"View=Matte", "Backing Color=40,200,60", "Matte Density=60", "Black Gloss=10", "Clean Up=30", "Shadow Noise=20"},
     nullptr, false},
    // Gate 2 left at 0 takes the green screen's preset, as fxhost presets it.
    {"corvane", "Corvane", "green.png",
     {{"View", "Composite"}, {"Backing Color", "40,200,60"}, {"Red Veil", "60"}, {"White Balance", "45"},
      {"Gate 1/3", "90"}},
     {"View=Composite", "Backing Color=40,200,60", "Red Veil=60", "White Balance=45", "Gate 1/3=90"}, nullptr, false},
    {"corvane", "Corvane", "green.png",
     {{"View", "Composite"}, {"Backing Color", "40,200,60"}, {"Gate 2", "25"}, {"BG Level Balance", "70"}},
     {"View=Composite", "Backing Color=40,200,60", "Gate 2=25", "BG Level Balance=70"}, nullptr, false},
    {"corvane", "Corvane", "green.png",
     {{"View", "Composite"}, {"Backing Color", "40,200,60"}, {"Gate 2 Preset", "off"}},
     {"View=Composite", "Backing Color=40,200,60", "Gate 2=0"}, nullptr, false},
    {"corvane", "Corvane", "blue.png",
     {{"View", "Foreground"}, {"Backing Color", "30,60,200"}, {"Clean Up Balance", "35"}},
     {"View=Foreground", "Backing Color=30,60,200", "Clean Up Balance=35"}, nullptr, false},
    {"mottlex", "Mottlex", "blue.png",
     {{"View", "Filtered Foreground"}, {"Backing Color", "30,60,200"}, {"Master Offset", "12"},
      {"Red Offset", "-20"}, {"Blue Offset", "10"}},
     {"View=Filtered Foreground", "Backing Color=30,60,200", "Master Offset=12", "Red Offset=-20", "Blue Offset=10"},
     nullptr, false},
    {"mottlex", "Mottlex", "green.png",
     {{"View", "Filter Area"}, {"Backing Color", "40,200,60"}, {"Matte Density", "40"}, {"Green Offset", "-50"}},
     {"View=Filter Area", "Backing Color=40,200,60", "Matte Density=40", "Green Offset=-50"}, nullptr, false},
    {"evenwall", "Evenwall", "green.png",
     {{"Correction Layer", "PLATE"}, {"View", "Corrected Foreground"}, {"Backing Color", "40,200,60"},
      {"Black Gloss", "10"}},
     {"View=Corrected Foreground", "Backing Color=40,200,60", "Black Gloss=10"}, "plate.png", false},
    {"evenwall", "Evenwall", "green.png",
     {{"Correction Layer", "PLATE"}, {"View", "Matte"}, {"Backing Color", "40,200,60"}, {"Matte Density", "60"}},
     {"View=Matte", "Backing Color=40,200,60", "Matte Density=60"}, "plate.png", false},
    {"evenwall_mixer", "Evenwall", "green.png",
     {{"View", "Corrected Foreground"}, {"Backing Color", "40,200,60"}, {"Matte Density", "60"}, {"Black Gloss", "10"}},
     {"View=Corrected Foreground", "Backing Color=40,200,60", "Matte Density=60", "Black Gloss=10"}, "plate.png",
     true},
};

class EditorProjects : public testing::TestWithParam<EditorCase> {};

std::optional<std::string> MissingForRenders()
{
    if (kEditorsDir == nullptr) {
        return "the frei0r plug-ins and their panels are not part of this build";
    }
    for (const char* program : {"melt", "Xvfb", "timeout"}) {
        if (!Program(program)) {
            return std::string(program) + " is not on this machine (scripts/install-deps.sh installs it)";
        }
    }
    return std::nullopt;
}

const XServer& SharedX()
{
    static const XServer x;
    return x;
}

TEST_P(EditorProjects, KdenliveProjectRendersAsFxhost)
{
    if (const auto missing = MissingForRenders()) {
        GTEST_SKIP() << *missing;
    }
    if (SharedX().display().empty()) {
        GTEST_SKIP() << "Xvfb did not start here";
    }
    const EditorCase& c = GetParam();
    TempDir dir("editors_kdenlive");
    const auto reference = FxhostFrame(dir, c.effect, c.shot, c.sets, c.layer);
    ASSERT_EQ(reference.size(), std::size_t{kWidth} * kHeight * 4);

    // Every parameter, as Kdenlive saves an effect: the panel's settings, the
    // description's defaults for the rest.
    const auto params = ReadKdenlive(ReadText(KdenliveFile(c.plugin, c.mixer)));
    ASSERT_FALSE(params.empty()) << KdenliveFile(c.plugin, c.mixer);
    const std::string service = std::string("frei0r.") + c.plugin;
    std::string properties = Property("mlt_service", service) + Property("kdenlive_id", service);
    for (const auto& s : c.shown) {
        EXPECT_TRUE(std::any_of(params.begin(), params.end(), [&](const KdenliveParam& p) { return p.label == s.label; }))
            << "the panel has no " << s.label;
    }
    for (const auto& p : params) {
        const auto mine = std::find_if(c.shown.begin(), c.shown.end(), [&](const Shown& s) { return s.label == p.label; });
        properties += Property(p.name, mine != c.shown.end() ? KdenliveWrites(p, mine->value) : p.dephault);
    }
    std::string project;
    if (c.mixer) {
        // The shot on the lower track, the plate on the one above, the
        // composition from the plate's track onto the shot's.
        const std::string composition = "  <transition id=\"composition0\" in=\"00:00:00.000\" out=\"00:00:00.960\">\n" +
                                        Property("a_track", "1") + Property("b_track", "2") + properties +
                                        "  </transition>\n";
        project = KdenliveProject({{c.shot, ""}, {c.layer, ""}}, composition);
    } else {
        project = KdenliveProject({{c.shot, "   <filter id=\"filter0\">\n" + properties + "   </filter>\n"}}, "");
    }
    WriteText(dir / "project.kdenlive", project);
    const auto melt = MeltFrame(dir, dir / "project.kdenlive", SharedX().display());
    SCOPED_TRACE(project);
    ExpectOverBlack(melt, reference);
}

TEST_P(EditorProjects, ShotcutProjectRendersAsFxhost)
{
    if (const auto missing = MissingForRenders()) {
        GTEST_SKIP() << *missing;
    }
    const EditorCase& c = GetParam();
    if (c.mixer) {
        GTEST_SKIP() << "Shotcut offers no two-input filters: the mixer has no Shotcut panel";
    }
    if (SharedX().display().empty()) {
        GTEST_SKIP() << "Xvfb did not start here";
    }
    TempDir dir("editors_shotcut");
    const auto reference = FxhostFrame(dir, c.effect, c.shot, c.sets, c.layer);
    ASSERT_EQ(reference.size(), std::size_t{kWidth} * kHeight * 4);

    // Shotcut's panel sets every parameter when it is added; labels and
    // indices are the same as in the Kdenlive description.
    const auto labels = ReadKdenlive(ReadText(KdenliveFile(c.plugin, false)));
    const std::string ui = ReadText(std::string(kEditorsDir) + "/shotcut/" + c.plugin + "/ui.qml");
    const auto params = ReadShotcut(ui);
    ASSERT_EQ(params.size(), labels.size()) << "ui.qml and the Kdenlive description list other parameters";
    std::string filter = "  <filter id=\"filter0\">\n" + Property("mlt_service", std::string("frei0r.") + c.plugin) +
                         Property("shotcut:filter", c.plugin);
    for (const auto& l : labels) {
        EXPECT_NE(ui.find("qsTr('" + l.label + "')"), std::string::npos) << "ui.qml shows no " << l.label;
        const auto it = params.find(l.name);
        ASSERT_NE(it, params.end()) << "ui.qml sets no parameter " << l.name;
        const auto mine = std::find_if(c.shown.begin(), c.shown.end(), [&](const Shown& s) { return s.label == l.label; });
        filter += Property(l.name, mine != c.shown.end() ? ShotcutWrites(it->second, mine->value, l.label)
                                                          : it->second.dephault);
    }
    filter += "  </filter>\n";
    const std::string project = ShotcutProject(c.shot, filter);
    WriteText(dir / "project.mlt", project);
    const auto melt = MeltFrame(dir, dir / "project.mlt", SharedX().display());
    // The bottom video track is not blended onto the background: the frame
    // keeps the effect's alpha.
    EXPECT_TRUE(melt == reference) << project;
}

INSTANTIATE_TEST_SUITE_P(EachEffect, EditorProjects, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EditorCase>& info) {
                             return std::string(info.param.plugin) + "_" + std::to_string(info.index);
                         });

// --- Projects the editors themselves saved --------------------------------------

// Projects saved by the editors after settings were changed in their panels
// (Kdenlive 22.12.3: Evenwall, Mottlex with Master Offset typed as 33 and Red
// Offset picked as -19, Corvane; the Evenwall Mixer composition; Shotcut
// 22.12.22: Evenwall with Black Gloss typed as 20), kept as saved but for
// Kdenlive's root folder, rendered from their folder as an editor renders them.
struct SavedProject {
    const char* file;  // in tests/editors
    const char* effect;
    std::vector<std::string> sets;
    bool over_black;  // Kdenlive composites its tracks over black
};

const SavedProject kSavedProjects[] = {
    {"saved_by_kdenlive_22.12.kdenlive", "Evenwall+Mottlex+Corvane",
     {"Evenwall:View=Corrected Foreground", "Evenwall:Backing Color=40,200,60", "Evenwall:Matte Density=60",
      "Evenwall:Black Gloss=10", "Mottlex:View=Filtered Foreground", "Mottlex:Backing Color=40,200,60",
      "Mottlex:Master Offset=33", "Mottlex:Red Offset=-19", "Mottlex:Blue Offset=10", "Corvane:View=Composite",
      "Corvane:Backing Color=40,200,60", "Corvane:Matte Density=60", "Corvane:Black Gloss=10", "Corvane:Clean Up=30",
      "Corvane:Shadow Noise=20"},
     true},
    // The mixer as a composition from the plate's track onto the shot's, Black
    // Gloss typed as 20: Kdenlive puts it before its tracks' compositing.
    {"saved_by_kdenlive_22.12_mixer.kdenlive", "Evenwall",
     {"View=Corrected Foreground", "Backing Color=40,200,60", "Matte Density=60", "Black Gloss=20"}, true},
    {"saved_by_shotcut_22.12.mlt", "Evenwall",
     {"View=Corrected Foreground", "Backing Color=40,200,60", "Matte Density=60", "Black Gloss=20"}, false},
};

TEST(Editors, ProjectsTheEditorsSavedRenderAsFxhost)
{
    if (const auto missing = MissingForRenders()) {
        GTEST_SKIP() << *missing;
    }
    if (SharedX().display().empty()) {
        GTEST_SKIP() << "Xvfb did not start here";
    }
    for (const SavedProject& saved : kSavedProjects) {
        SCOPED_TRACE(saved.file);
        TempDir dir("editors_saved");
        const auto reference = FxhostFrame(dir, saved.effect, "green.png", saved.sets, "plate.png");
        ASSERT_EQ(reference.size(), std::size_t{kWidth} * kHeight * 4);
        std::string project = ReadText(fs::path(FX_SOURCE_DIR) / "tests/editors" / saved.file);
        ASSERT_FALSE(project.empty());
        for (auto at = project.find("@ROOT@"); at != std::string::npos; at = project.find("@ROOT@")) {
            project.replace(at, 6, SharedShots().dir().string());
        }
        // Beside the shots: Shotcut's project names its files relative to its own folder.
        const fs::path copy = SharedShots().dir() / saved.file;
        WriteText(copy, project);
        const auto melt = MeltFrame(dir, copy.string(), SharedX().display());
        fs::remove(copy);
        if (saved.over_black) {
            ExpectOverBlack(melt, reference);
        } else {
            EXPECT_TRUE(melt == reference);
        }
    }
}

// --- Every value a panel can write, through the plug-in ------------------------

// A plug-in loaded as a frei0r host loads it, with one instance.
class Plugin {
public:
    explicit Plugin(const std::string& name)
        : handle_(dlopen((std::string(kPluginDir) + "/" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr) {
            throw std::runtime_error(dlerror());
        }
        init_ = reinterpret_cast<int (*)()>(dlsym(handle_, "f0r_init"));
        construct_ = reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(dlsym(handle_, "f0r_construct"));
        destruct_ = reinterpret_cast<void (*)(f0r_instance_t)>(dlsym(handle_, "f0r_destruct"));
        set_ = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(dlsym(handle_, "f0r_set_param_value"));
        get_ = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(dlsym(handle_, "f0r_get_param_value"));
        if (init_ == nullptr || construct_ == nullptr || destruct_ == nullptr || set_ == nullptr || get_ == nullptr ||
            init_() != 1 || (instance_ = construct_(kWidth, kHeight)) == nullptr) {
            throw std::runtime_error(name + " does not load as a frei0r plug-in");
        }
    }
    ~Plugin()
    {
        destruct_(instance_);
        dlclose(handle_);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // The value as written, parsed as MLT parses a double, set and read back:
    // the plug-in answers with the setting it took, as a frei0r value.
    double Through(int index, const std::string& written)
    {
        double value = std::strtod(written.c_str(), nullptr);
        set_(instance_, &value, index);
        double back = -1;
        get_(instance_, &back, index);
        return back;
    }

private:
    void* handle_;
    int (*init_)() = nullptr;
    f0r_instance_t (*construct_)(unsigned, unsigned) = nullptr;
    void (*destruct_)(f0r_instance_t) = nullptr;
    void (*set_)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*get_)(f0r_instance_t, f0r_param_t, int) = nullptr;
    f0r_instance_t instance_ = nullptr;
};

// Each slider position and list entry of both editors' panels, as the panel
// writes it, becomes exactly that setting in the plug-in: the descriptions'
// factors and lists agree with the plug-ins' rounding onto whole numbers.
TEST(Editors, EveryPanelValueBecomesThatSetting)
{
    if (kEditorsDir == nullptr) {
        GTEST_SKIP() << "the frei0r plug-ins and their panels are not part of this build";
    }
    for (const auto& [plugin, mixer] : {std::pair{"corvane", false}, std::pair{"mottlex", false},
                                        std::pair{"evenwall", false}, std::pair{"evenwall_mixer", true}}) {
        SCOPED_TRACE(plugin);
        Plugin loaded(plugin);
        const auto kdenlive = ReadKdenlive(ReadText(KdenliveFile(plugin, mixer)));
        ASSERT_FALSE(kdenlive.empty());
        for (const auto& p : kdenlive) {
            SCOPED_TRACE(p.label);
            const int index = std::stoi(p.name);
            if (p.type == "constant") {
                for (int v = static_cast<int>(p.min); v <= static_cast<int>(p.max); ++v) {
                    char text[32];
                    std::snprintf(text, sizeof text, "%.6f", v / p.factor);
                    EXPECT_EQ(loaded.Through(index, text), static_cast<double>(v) / (p.max - p.min)) << v;
                    std::snprintf(text, sizeof text, "%.6g", v / p.factor);
                    EXPECT_EQ(loaded.Through(index, text), static_cast<double>(v) / (p.max - p.min)) << v;
                }
            } else if (p.type == "list") {
                ASSERT_EQ(p.values.size(), p.labels.size());
                const double last = static_cast<double>(p.values.size() - 1);
                for (std::size_t k = 0; k < p.values.size(); ++k) {
                    EXPECT_EQ(loaded.Through(index, p.values[k]), static_cast<double>(k) / last) << p.labels[k];
                    // Lists of numbers are a slider's whole range in steps of one.
                    if (const char* first = p.labels.front().c_str(); std::isdigit(first[std::strlen(first) - 1])) {
                        EXPECT_EQ(std::stoi(p.labels[k]) - std::stoi(p.labels.front()), static_cast<int>(k));
                    }
                }
                EXPECT_NE(std::find(p.values.begin(), p.values.end(), p.dephault), p.values.end())
                    << "the default " << p.dephault << " is none of the entries";
            }
        }
        if (mixer) {
            continue;
        }
        for (const auto& [name, p] : ReadShotcut(ReadText(std::string(kEditorsDir) + "/shotcut/" + plugin + "/ui.qml"))) {
            SCOPED_TRACE("Shotcut " + name);
            if (p.kind != ShotcutParam::kSlider) {
                continue;
            }
            for (int v = p.low; v <= p.high; ++v) {
                const std::string text = ShotcutWrites(p, std::to_string(v), name);
                EXPECT_EQ(loaded.Through(std::stoi(name), text),
                          static_cast<double>(v - p.low) / static_cast<double>(p.high - p.low))
                    << v;
            }
        }
    }
}

// --- The editors themselves, started under Xvfb with the installed files ------

#if defined(FX_CMAKE_COMMAND) && defined(FX_BUILD_DIR)
const char* const kCmake = FX_CMAKE_COMMAND;
const char* const kBuildDir = FX_BUILD_DIR;
#else
const char* const kCmake = nullptr;
const char* const kBuildDir = nullptr;
#endif

// The build installed into a prefix of the test's own, as `cmake --install`
// installs it for a user.
class Installed {
public:
    Installed() : dir_("editors_install")
    {
        const std::string command = Quote(kCmake) + " --install " + Quote(kBuildDir) + " --prefix " +
                                    Quote(prefix().string()) + " >" + Quote(dir_ / "install.log") + " 2>&1";
        ok_ = Run(command) == 0;
        log_ = ReadText(dir_ / "install.log");
    }
    bool ok() const { return ok_; }
    const std::string& log() const { return log_; }
    fs::path prefix() const { return dir_.path() / "prefix"; }
    fs::path home() const { return dir_.path() / "home"; }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    bool ok_ = false;
    std::string log_;
};

// The environment an editor runs in: the test's display and home, our
// plug-ins first and Debian's kept.
std::vector<std::string> EditorEnvironment(const Installed& installed, const std::string& display)
{
    const fs::path home = installed.home();
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    return {"DISPLAY=" + display,
            "HOME=" + home.string(),
            "XDG_CONFIG_HOME=" + (home / ".config").string(),
            "XDG_DATA_HOME=" + (home / ".local/share").string(),
            "XDG_CACHE_HOME=" + (home / ".cache").string(),
            "XDG_RUNTIME_DIR=" + (home / "run").string(),
            // Kdenlive keeps a lock file there while it runs (a stopped one
            // leaves it, and the next start asks whether to reset everything).
            "TMPDIR=" + (home / "run").string(),
            "FREI0R_PATH=" + (installed.prefix() / "lib/frei0r-1").string() + ":/usr/lib/frei0r-1",
            "QT_LOGGING_RULES=default.debug=true"};
}

// Waits, at most `seconds`, until `done` holds for the log or the program ends.
bool WaitForLog(Child& child, const fs::path& log, int seconds, const std::function<bool(const std::string&)>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done(ReadText(log))) {
            return true;
        }
        if (!child.running()) {
            return done(ReadText(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return done(ReadText(log));
}

std::string LastLines(const std::string& text, int count)
{
    std::size_t at = text.size();
    for (int n = 0; n <= count && at != std::string::npos && at > 0; ++n) {
        at = text.rfind('\n', at - 1);
    }
    return at == std::string::npos ? text : text.substr(at + 1);
}

std::optional<std::string> MissingForEditor(const char* editor)
{
    if (kEditorsDir == nullptr || kCmake == nullptr) {
        return "the frei0r plug-ins and their panels are not part of this build";
    }
    for (const char* program : {editor, "Xvfb", "dbus-run-session"}) {
        if (!Program(program)) {
            return std::string(program) + " is not on this machine (scripts/install-deps.sh installs it)";
        }
    }
    return std::nullopt;
}

struct Asset {
    const char* service;
    const char* file;  // under share/kdenlive
};

const Asset kAssets[] = {
    {"frei0r.corvane", "effects/frei0r_corvane.xml"},
    {"frei0r.mottlex", "effects/frei0r_mottlex.xml"},
    {"frei0r.evenwall", "effects/frei0r_evenwall.xml"},
    {"frei0r.evenwall_mixer", "transitions/frei0r_evenwall_mixer.xml"},
};

// Kdenlive builds each effect's panel model when it opens a project that uses
// it, and logs the parameters it found in the description; with no value in
// the project, each takes the description's default (a green Backing Color
// here, where the plug-ins' own metadata say white).
TEST(Editors, KdenliveReadsEveryDescriptionWithAllItsParameters)
{
    if (const auto missing = MissingForEditor("kdenlive")) {
        GTEST_SKIP() << *missing;
    }
    if (SharedX().display().empty()) {
        GTEST_SKIP() << "Xvfb did not start here";
    }
    const Installed installed;
    ASSERT_TRUE(installed.ok()) << installed.log();
    std::map<std::string, std::size_t> counts;
    for (const Asset& a : kAssets) {
        const fs::path file = installed.prefix() / "share/kdenlive" / a.file;
        ASSERT_TRUE(fs::exists(file)) << file << " was not installed";
        counts[a.service] = ReadKdenlive(ReadText(file)).size();
    }

    std::string filters;
    for (const char* service : {"frei0r.corvane", "frei0r.mottlex", "frei0r.evenwall"}) {
        filters += "   <filter id=\"" + std::string(service).substr(7) + "\">\n" + Property("mlt_service", service) +
                   Property("kdenlive_id", service) + "   </filter>\n";
    }
    const std::string composition = "  <transition id=\"composition0\" in=\"00:00:00.000\" out=\"00:00:00.960\">\n" +
                                    Property("a_track", "1") + Property("b_track", "2") +
                                    Property("mlt_service", "frei0r.evenwall_mixer") +
                                    Property("kdenlive_id", "frei0r.evenwall_mixer") + "  </transition>\n";
    const std::string project = installed.dir() / "project.kdenlive";
    WriteText(project, KdenliveProject({{"green.png", filters}, {"plate.png", ""}}, composition));

    auto environment = EditorEnvironment(installed, SharedX().display());
    environment.push_back("XDG_DATA_DIRS=" + (installed.prefix() / "share").string() + ":/usr/share");
    const fs::path log = installed.dir() / "kdenlive.log";
    Child kdenlive({"timeout", "180", "dbus-run-session", "--", "kdenlive", project}, environment, log);
    const auto all_read = [&](const std::string& text) {
        return std::all_of(std::begin(kAssets), std::end(kAssets), [&](const Asset& a) {
            return text.find("END parsing of  \"" + std::string(a.service) + "\"") != std::string::npos;
        });
    };
    const bool read = WaitForLog(kdenlive, log, 150, all_read);
    kdenlive.Stop();
    const std::string text = ReadText(log);
    if (!read && text.find("LOCALE: Document uses") == std::string::npos) {
        GTEST_SKIP() << "Kdenlive did not get as far as opening a project here; it printed:\n" << LastLines(text, 15);
    }
    for (const Asset& a : kAssets) {
        SCOPED_TRACE(a.service);
        const std::string n = std::to_string(counts[a.service]);
        const std::string opening = "XML parsing of  \"" + std::string(a.service) + "\" . found " + n + " parameters";
        const std::string closing = "END parsing of  \"" + std::string(a.service) + "\" . Number of found parameters " + n;
        const auto from = text.find(opening);
        const auto to = text.find(closing, from == std::string::npos ? 0 : from);
        ASSERT_NE(from, std::string::npos) << "no \"" << opening << "\" in Kdenlive's log:\n" << LastLines(text, 40);
        ASSERT_NE(to, std::string::npos) << "no \"" << closing << "\" in Kdenlive's log:\n" << LastLines(text, 40);
        EXPECT_NE(text.substr(from, to - from).find("parsed: \"0x28c83cff\""), std::string::npos)
            << "Kdenlive did not take the description's green Backing Color:\n" << text.substr(from, to - from);
    }
}

// Shotcut lists a filter for each folder of its qml/filters folder, read only
// beside its own program: the test runs a copy of it from the prefix, with
// Shotcut's own filters linked in beside ours.
TEST(Editors, ShotcutAddsEachFilterFolder)
{
    if (const auto missing = MissingForEditor("shotcut")) {
        GTEST_SKIP() << *missing;
    }
    if (!fs::is_directory("/usr/share/shotcut/qml")) {
        GTEST_SKIP() << "Shotcut's own files are not in /usr/share/shotcut";
    }
    if (SharedX().display().empty()) {
        GTEST_SKIP() << "Xvfb did not start here";
    }
    const Installed installed;
    ASSERT_TRUE(installed.ok()) << installed.log();
    const fs::path share = installed.prefix() / "share/shotcut";
    for (const char* plugin : {"corvane", "mottlex", "evenwall"}) {
        for (const char* file : {"meta.qml", "ui.qml"}) {
            ASSERT_TRUE(fs::exists(share / "qml/filters" / plugin / file)) << plugin << "/" << file << " was not installed";
        }
    }
    EXPECT_FALSE(fs::exists(share / "qml/filters/evenwall_mixer")) << "Shotcut has no two-input filters";
    fs::create_directories(installed.prefix() / "bin");
    fs::copy_file(*Program("shotcut"), installed.prefix() / "bin/shotcut");
    for (const auto& [from, to] : {std::pair{fs::path("/usr/share/shotcut"), share},
                                   std::pair{fs::path("/usr/share/shotcut/qml"), share / "qml"},
                                   std::pair{fs::path("/usr/share/shotcut/qml/filters"), share / "qml/filters"}}) {
        for (const auto& entry : fs::directory_iterator(from)) {
            if (!fs::exists(to / entry.path().filename())) {
                fs::create_directory_symlink(entry.path(), to / entry.path().filename());
            }
        }
    }
    // A clip with the keyer on it, as Shotcut saves one.
    const std::string clip = installed.dir() / "clip.mlt";
    WriteText(clip, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mlt LC_NUMERIC=\"C\" version=\"7.12.0\" producer=\"producer0\">\n" +
                        Profile() +
                        ImageProducer("producer0", SharedShots().Path("green.png"),
                                      "  <filter id=\"filter0\">\n" + Property("mlt_service", "frei0r.corvane") +
                                          Property("shotcut:filter", "corvane") + Property("1", "#28c83c") +
                                          "  </filter>\n") +
                        "</mlt>\n");

    const fs::path log = installed.dir() / "shotcut.log";
    Child shotcut({"timeout", "180", "dbus-run-session", "--", (installed.prefix() / "bin/shotcut").string(), clip},
                  EditorEnvironment(installed, SharedX().display()), log);
    // Shotcut adds a filter once its meta.qml loads and MLT has its service.
    const auto line = [](const char* title) { return "added filter \"" + std::string(title) + "\""; };
    const auto all_read = [&](const std::string& text) {
        return text.find(line("Corvane")) != std::string::npos && text.find(line("Mottlex")) != std::string::npos &&
               text.find(line("Evenwall")) != std::string::npos;
    };
    const bool read = WaitForLog(shotcut, log, 150, all_read);
    // A moment more, for the clip and whatever Shotcut says of it.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    shotcut.Stop();
    const std::string text = ReadText(log);
    if (!read && text.find("reading filter metadata") == std::string::npos) {
        GTEST_SKIP() << "Shotcut did not get as far as reading its filters here; it printed:\n" << LastLines(text, 15);
    }
    for (const auto& [plugin, title] : {std::pair{"corvane", "Corvane"}, std::pair{"mottlex", "Mottlex"},
                                        std::pair{"evenwall", "Evenwall"}}) {
        EXPECT_NE(text.find(line(title)), std::string::npos) << "Shotcut did not add " << title << ":\n"
                                                             << LastLines(text, 40);
        // QML errors name the file they are in.
        const std::regex error(std::string("filters/") + plugin + "/(meta|ui)\\.qml:\\d+");
        EXPECT_FALSE(std::regex_search(text, error)) << "Shotcut found errors in " << plugin << "'s files:\n" << text;
    }
}

}  // namespace
}  // namespace fx::test
