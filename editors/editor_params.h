// A frei0r plug-in's parameters as the video editors' panels show them: each
// frei0r parameter with the control that edits it, its range in the effect's
// own units and the frei0r value each setting writes. Worked out from the
// adapter's EffectSpec and DescribePlugin, never a second copy.
#ifndef EDITORS_EDITOR_PARAMS_H
#define EDITORS_EDITOR_PARAMS_H

#include <string>
#include <vector>

#include "frei0r/adapter.h"

namespace fx::editors {

enum class Control {
    kList,    // choices, each written as its frei0r double
    kSlider,  // whole numbers low..high, frei0r value = (v - low) / (high - low)
    kColor,
    kSwitch,  // a frei0r bool, written 0 or 1
    kFile,    // a frei0r string naming an image file
};

struct Choice {
    std::string value;  // the frei0r double, as written
    std::string label;
};

struct EditorParam {
    int index = 0;  // the frei0r parameter's position
    Control control = Control::kSlider;
    std::string label;
    std::string comment;
    std::string default_value;  // the frei0r value of the default, as written
    int low = 0;                // sliders: the effect's range
    int high = 0;
    int factor = 1;             // sliders: high - low; from 0, shown value = frei0r value * factor
    int default_whole = 0;      // sliders: the default as shown
    PF_Pixel color{};           // colours: the panel's default
    PF_Pixel plugin_color{};    // colours: the plug-in's own, for a value a project leaves out
    std::vector<Choice> choices;  // lists; sliders not from 0: every position
};

struct EditorEffect {
    std::string plugin;   // the plug-in's file name without .so
    std::string service;  // MLT's name for it, frei0r.<plugin>
    std::string title;
    std::string description;
    std::string keywords;
    bool mixer = false;
    std::vector<EditorParam> params;
};

// File patterns the plate chooser offers.
inline constexpr const char* kImageFilter = "*.png *.tif *.tiff *.exr *.dpx *.jpg *.jpeg *.tga *.bmp";

EditorEffect DescribeForEditors(const frei0r::EffectSpec& spec);

}  // namespace fx::editors

#endif
