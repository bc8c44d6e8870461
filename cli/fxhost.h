// The fxhost command's work, over the stand-in host and image files: effects
// opened by name from the plug-in folder, parameters set by their display
// names (`--set`, `--layer`), effect stacks (stack.h), the backing colour
// estimate for `auto` (backing_estimate.h), and the about, params, pipl and
// render commands. The suggestion (suggest/) builds on this; the program's
// options and help are in fxhost/main.cpp.
#ifndef CLI_FXHOST_H
#define CLI_FXHOST_H

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/effect_host.h"

namespace fx::cli {

// A mistake on the command line; the program exits with status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Everything else that stops a command exits with status 1.
using Failure = std::runtime_error;

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The effect's library: a name found in the plug-in folder beside the program
// (without regard to case), or a path. Throws UsageError listing the effects found.
std::string FindEffect(const std::string& effect);
// A plug-in path rather than an effect's name: holds a `/` or ends in .so, .aex or .dll.
bool LooksLikePath(const std::string& effect);
// The effects in the plug-in folder, sorted.
std::vector<std::string> KnownEffects();

// A loaded effect after global set-up and, unless `params_setup` is false,
// parameter set-up. Throws Failure when the effect refuses either.
struct OpenedEffect {
    std::string name;  // as the user knows it: "Corvane", or the file's stem
    std::string path;  // the plug-in file it was loaded from
    std::unique_ptr<EffectHost> host;
};
OpenedEffect OpenEffect(const std::string& effect, int threads = 0, bool params_setup = true);

// "516 (bad callback parameter)".
std::string DescribeError(PF_Err err);

// Parameters, as the command line names them.
std::string KindName(const PF_ParamDef& param);
std::vector<std::string> ChoiceLabels(const PF_ParamDef& param);  // trimmed
std::string FormatColor(PF_Pixel color);  // "R,G,B"

// A `--set NAME=VALUE`, checked against the declared parameters.
struct Setting {
    std::string text;
    int index = 0;
    A_long value = 0;      // slider value or popup choice
    PF_Pixel color{};      // colour
    bool automatic = false;  // colour picked from the first frame
};
// "NAME=VALUE" as the trimmed name and the value; a usage error naming the
// option when there is no "=".
std::pair<std::string, std::string> SplitAssignment(const std::string& text, const char* option,
                                                    const char* value_word);

Setting ParseSetting(const EffectHost& host, const std::string& text);
// The quoted display names of the value parameters, or of the layer parameters.
std::vector<std::string> ParamNames(const EffectHost& host, bool layers);
std::string Join(const std::vector<std::string>& items, const std::string& separator = ", ");
// A `--layer NAME=FILE`: the layer parameter's index and the file.
std::pair<int, std::string> ParseLayer(const EffectHost& host, const std::string& text);
// Sets the value; a supervised parameter then gets its changed-parameter call.
void ApplySetting(EffectHost& host, const Setting& setting);

int CommandAbout(const std::string& effect);
int CommandParams(const std::string& effect);
int CommandPipl(const std::string& file);

struct RenderOptions {
    std::string effect;
    std::string input;
    std::string output;
    std::vector<std::string> sets;
    std::vector<std::string> layers;
    std::optional<PF_Rect> extent;
    std::optional<std::pair<int, int>> frames;  // first, last
    std::optional<std::pair<int, int>> size;    // width, height
    int threads = 0;
    bool quiet = false;
    bool skip_existing = false;  // leave output frames that exist alone
};
int CommandRender(const RenderOptions& options);

// Frame numbers, ascending, as runs: "1-3, 7, 9-12".
std::string FrameList(const std::vector<int>& numbers);

}  // namespace fx::cli

#endif
