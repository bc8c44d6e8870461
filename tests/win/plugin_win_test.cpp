// The Windows plug-in files as a Windows host meets them: loaded with
// LoadLibrary, the property resource found by type, id and language, the
// entry point found by the name the property list gives for this processor
// ('wx86' in the 32-bit build, '8664' in the 64-bit build) and driven through
// the stand-in host.
//
// Usage: plugin_win_test [PLUGIN_DIR]   (default: the plugins folder next to it)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/effect_host.h"
#include "host/pe_resource.h"
#include "tests/crosscheck/alerts.h"
#include "tests/crosscheck/plugin_path.h"
#include "tests/win/expected_pipl.h"

namespace {

#ifdef _WIN64
// The expected resource bytes depend on this choice. It has to agree with the other _WIN64
// branches below, which pick the entry point key and the out_flags2 expectation.
constexpr fx::test::PiplTarget kTarget = fx::test::PiplTarget::X64;
#else
constexpr fx::test::PiplTarget kTarget = fx::test::PiplTarget::Win32;
#endif

// A failed check is printed and counted, but nothing is thrown or stopped. A caller whose next
// steps depend on the result has to test the condition again and return by itself.
struct Tally {
    int passed = 0;
    int failed = 0;

    void Check(bool ok, const std::string& effect, const std::string& what)
    {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            std::printf("FAILED: %s: %s\n", effect.c_str(), what.c_str());
        }
    }
};

struct Expected {
    const char* description;  // last line of the about text
    // Compared twice: with the num_params the plug-in reports and with the number of parameters
    // the host received.
    int num_params;
    int view_index;
};

Expected ExpectedFor(const std::string& effect)
{
    if (effect == "Corvane") {
        return {"Blue\\Green screen image compositor.", 27, 1};
    }
    if (effect == "Mottlex") {
        return {"Blue\\Green screen noise reducer.", 9, 1};
    }
    // Every other name ends up here, so an effect added to kPiplNames is held to these values
    // until it gets a branch of its own.
    return {"Correct screen imperfections.", 6, 2};
}

std::string ExeFolder()
{
    char buffer[MAX_PATH];
    // The returned length excludes the terminator, and the string is built from it rather than
    // from a terminating zero. On failure n is 0, the path is empty, and the function returns an
    // empty string.
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    std::string path(buffer, n);
    return path.substr(0, path.find_last_of("\\/"));
}

void CheckResource(Tally& t, HMODULE module, const fx::test::PiplNames& names)
{
    const std::string effect = names.effect;
    HRSRC found = FindResourceExA(module, "PIPL", MAKEINTRESOURCEA(16000), 0x0409);
    t.Check(found != nullptr, effect, "FindResourceExA finds PIPL 16000 in language 0x0409");
    if (found == nullptr) {
        return;
    }
    // The resource memory belongs to the module and is not freed here. The pointer stays valid
    // only while the module is loaded, which is why main calls FreeLibrary after the checks.
    HGLOBAL loaded = LoadResource(module, found);
    const auto* bytes = static_cast<const std::uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    const DWORD size = SizeofResource(module, found);
    const std::vector<std::uint8_t> expected = fx::test::ExpectedPipl(names, kTarget);
    // The order matters: memcmp runs only once the pointer is known to be non-null and the sizes
    // equal, so it cannot read past the resource.
    t.Check(bytes != nullptr && size == expected.size() &&
                std::memcmp(bytes, expected.data(), expected.size()) == 0,
            effect, "the PIPL resource holds the expected " + std::to_string(expected.size()) +
                        " bytes (found " + std::to_string(size) + ")");
    t.Check(FindResourceExA(module, "PIPL", MAKEINTRESOURCEA(16000), 0x0407) == nullptr, effect,
            "no PIPL in another language");
    if (bytes == nullptr) {
        return;
    }

    // The entry point of this processor's property, which the stand-in host
    // also goes by: the exported main.
    const fx::PiplInfo pipl = fx::DecodePipl(std::vector<std::uint8_t>(bytes, bytes + size));
#ifdef _WIN64
    const std::string entry = pipl.entry_point_x64;
    const char* key = "8664";
#else
    const std::string entry = pipl.entry_point;
    const char* key = "wx86";
#endif
    t.Check(entry == "main", effect, std::string("'") + key + "' names the entry point main");
    // Two null addresses would also compare equal. That main is exported at all is checked
    // separately, before this function is called.
    t.Check(GetProcAddress(module, entry.c_str()) == GetProcAddress(module, "main"), effect,
            std::string("'") + key + "' leads to the exported main");
}

void CheckEntryPoint(Tally& t, const std::string& path, const std::string& effect)
{
    const Expected expected = ExpectedFor(effect);
    fx::EffectHost host(fx::Plugin::Load(path), fx::HostOptions{2});

    std::string about;
    t.Check(host.About(about) == PF_Err_NONE, effect, "About returns no error");
    // The about text separates its lines with '\r'. For Corvane the part before the first one must
    // be "Corvane, v2.2".
    t.Check(about.substr(0, about.find('\r')) == effect + ", v2.2", effect,
            "About's first line is the name and v2.2");
    // Without any '\r', rfind gives npos, and adding 1 wraps to 0, so the whole text is compared.
    t.Check(about.substr(about.rfind('\r') + 1) == expected.description, effect,
            "About's last line is the description");

    // Bits set beforehand show whether GlobalSetup adds its flags or overwrites the field: 0x1
    // with 0x40 added must read 0x41, while a plain assignment would lose the 0x1.
    host.out_data().out_flags = 0x1;
    host.out_data().out_flags2 = 0x2;
    t.Check(host.GlobalSetup() == PF_Err_NONE, effect, "GlobalSetup returns no error");
    t.Check(host.out_data().my_version == fx::test::kPiplVersion, effect, "my_version is 0x110600");
    t.Check(host.out_data().out_flags == (0x1 | fx::test::kPiplGlobalOutFlags), effect,
            "out_flags gains 0x40 and keeps its bits");
#ifdef _WIN64
    t.Check(host.out_data().out_flags2 == static_cast<A_long>(0x2 | fx::test::kPiplGlobalOutFlags2), effect,
            "out_flags2 gains threaded rendering, as 'eGL2' says, and keeps its bits");
#else
    t.Check(host.out_data().out_flags2 == 0x2, effect, "out_flags2 is left as it was");
#endif

    t.Check(host.ParamsSetup() == PF_Err_NONE, effect, "ParamsSetup returns no error");
    t.Check(host.out_data().num_params == expected.num_params, effect,
            "num_params is " + std::to_string(expected.num_params));
    t.Check(host.param_count() == expected.num_params, effect, "every declaration reached the host");
    const PF_ParamDef& view = host.param(expected.view_index);
    t.Check(view.param_type == PF_Param_POPUP && std::strcmp(view.name, "View") == 0, effect,
            "the View popup sits at index " + std::to_string(expected.view_index));

    // The default white Backing Color has no backing channel: the Matte view
    // sounds the alert through user32 and shows the input.
    t.Check(fx::check::CountAlerts(path), effect, "the plug-in imports MessageBeep from user32");
    // Taken before the view changes and the frame is rendered, so the later check measures the
    // increase and does not depend on the counter starting at zero.
    const int alerts = fx::check::Alerts(host);
    // Popup values count from 1, so 2 is the second entry.
    t.Check(host.SetPopup(expected.view_index, 2) == PF_Err_NONE, effect, "View set to Matte");
    fx::World input(8, 4);
    // The channels run alpha, red, green, blue: an opaque green. All four values differ, so
    // swapped channels would show up in the comparison.
    input.fill(PF_Pixel{255, 40, 200, 60});
    fx::World output(8, 4);
    t.Check(host.Render(input, output) == PF_Err_NONE, effect, "Render returns no error");
    t.Check(fx::check::Alerts(host) == alerts + 1, effect, "one alert for a colour without backing channel");
    t.Check(output.same_pixels(input), effect, "the input is shown unchanged");
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? fx::check::SystemPath(argv[1]) : ExeFolder() + "\\plugins";
    Tally total;
    for (const auto& names : fx::test::kPiplNames) {
        const std::string effect = names.effect;
        const std::string path = folder + "\\" + effect + ".aex";
        // A fresh tally for each effect gives its own summary line; the counts are added to the
        // total at the end of the pass.
        Tally t;
        HMODULE module = LoadLibraryA(path.c_str());
        t.Check(module != nullptr, effect, "LoadLibraryA loads " + path);
        if (module != nullptr) {
            t.Check(GetProcAddress(module, "main") != nullptr, effect, "GetProcAddress finds main");
            // An exception becomes one failed check, so the module is still freed and the next
            // effect still runs. Checks after the throwing point are not counted at all.
            try {
                CheckResource(t, module, names);
                CheckEntryPoint(t, path, effect);
            } catch (const std::exception& e) {
                t.Check(false, effect, std::string("no exception: ") + e.what());
            }
            FreeLibrary(module);
        }
        std::printf("%s: %d passed, %d failed\n", effect.c_str(), t.passed, t.failed);
        total.passed += t.passed;
        total.failed += t.failed;
    }
    std::printf("total: %d passed, %d failed\n", total.passed, total.failed);
    // A plug-in that cannot be loaded adds one failure and skips its remaining checks, so a
    // missing file also gives exit code 1.
    return total.failed == 0 ? 0 : 1;
}
