// fxhost suggest --frei0r: settings for a stack, as fxhost render takes them
// (--set "NAME=VALUE", --layer "NAME=FILE"), turned into ready commands for
// the frei0r hosts: ffmpeg, melt (MLT) and gst-launch-1.0 (GStreamer).
#ifndef SUGGEST_FREI0R_COMMANDS_H
#define SUGGEST_FREI0R_COMMANDS_H

#include <string>
#include <vector>

namespace fx::cli {

struct SuggestOptions;

struct Frei0rJob {
    std::string stack;               // "Evenwall+Mottlex+Corvane"
    std::vector<std::string> sets;   // "NAME=VALUE" or "EFFECT:NAME=VALUE", in order
    std::vector<std::string> layers; // "NAME=FILE"; the filter reads the plate from FILE
    std::string input;               // an image file
    std::string output;              // a PNG file
    int width = 0;                   // the input's size (melt needs a profile of it)
    int height = 0;
};

// One command per host, each on its own line after a "# HOST" line. The
// values are the frei0r doubles the adapters map onto the same whole numbers;
// parameters left at what a new frei0r instance has (after the colour's
// presets) are left out. Throws UsageError for settings the stack refuses.
std::string Frei0rCommands(const Frei0rJob& job);

// The --set and --layer items of a line that fxhost suggest prints.
Frei0rJob ParseSuggestionLine(const std::string& line);

// Runs the suggestion and prints its settings as frei0r commands instead.
int CommandSuggestFrei0r(const SuggestOptions& options);

}  // namespace fx::cli

#endif
