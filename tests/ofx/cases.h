// What the OFX tests and ofxcheck share: a test picture, per-effect settings,
// and a driver that opens a bundle, makes an instance in a context and renders
// one picture through it.
#ifndef TESTS_OFX_CASES_H
#define TESTS_OFX_CASES_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/ofx/ofx_host.h"

namespace fx::ofxtest {

// A green screen with grain, a subject with soft edges and partial alpha.
Picture TestPicture(int width, int height, unsigned seed);
// A clean plate for it: the screen alone, lit unevenly.
Picture TestPlate(int width, int height, unsigned seed);

// A parameter by its label: a slider's value, a popup's choice (from 1) or a
// colour's three bytes.
struct Setting {
    std::string label;
    std::vector<int> value;
};

// The script name the plug-ins give a label: letters and digits only.
std::string ScriptName(const std::string& label);

// The path of a bundle's binary below `dir`.
std::string BundleBinary(const std::string& dir, const std::string& effect, const std::string& arch);

// One bundle loaded and described in both contexts.
class Bundle {
public:
    Bundle(const std::string& path, Options options = {});
    const std::string& error() const { return error_; }
    Host& host() { return host_; }
    OfxPlugin* plugin() { return plugin_; }
    OfxStatus load_status() const { return load_; }
    OfxStatus describe_status() const { return describe_; }

    // An instance in `context` with the settings in place (as a project
    // restores them, before create instance), clips wired to the images.
    std::unique_ptr<Instance> Make(const std::string& context, const std::vector<Setting>& settings, int width,
                                   int height, Image* source, Image* output, Image* plate = nullptr);

private:
    Host host_;
    std::string error_;
    OfxPlugin* plugin_ = nullptr;
    OfxStatus load_ = -1;
    OfxStatus describe_ = -1;
};

// Writes a setting into an instance's parameter without telling the plug-in.
void Apply(Instance& instance, const Setting& setting);

}  // namespace fx::ofxtest

#endif
