// Writes one frei0r plug-in's panels for the video editors: a Kdenlive effect
// (or, for a two-input mixer, composition) description and a Shotcut filter
// folder. Built once per plug-in, with that plug-in's own ThisEffect(), so the
// panels show exactly the parameters, order, ranges, defaults and labels the
// adapter gives every frei0r host.
//
//   editor_files_corvane --kdenlive DIR --shotcut DIR
//
// writes DIR/effects/frei0r_corvane.xml (or DIR/transitions/...) and
// DIR/corvane/{meta,ui}.qml (filters only: Shotcut has no two-input filters).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "editors/editor_params.h"
#include "frei0r/adapter.h"

namespace fx::editors {
namespace {

namespace fs = std::filesystem;

// Escapes text for XML content and double-quoted attributes, so `a<b & c` becomes `a&lt;b &amp;
// c`. Working one character at a time keeps the ampersands it adds from being escaped again. A
// single quote passes unchanged.
std::string Xml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A QML (JavaScript) single-quoted string literal.
std::string Js(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        // A backslash goes before each quote and each backslash, so neither can end the literal
        // early. Nothing else is escaped: the text has to be a single line.
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

// Six lowercase digits in the order red, green, blue, without a prefix: 0, 128, 255 gives
// `0080ff`. Alpha is dropped, and callers add the `#` or `0x` their format wants.
std::string Hex(PF_Pixel c)
{
    // Six digits and the terminating zero need seven bytes.
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", c.red, c.green, c.blue);
    return text;
}

// An identifier for QML from a display name: "Gate 1/3" -> "gate13".
std::string Identifier(const std::string& name, std::size_t index)
{
    std::string out;
    bool upper = false;
    // Taken as unsigned char because the isalnum family is undefined for negative values, which a
    // plain char can hold outside ASCII.
    for (unsigned char c : name) {
        if (std::isalnum(c)) {
            // The first kept character is lowered, since a QML id may not start with a capital.
            // The first one after a gap is raised: "Matte Density" with index 4 becomes
            // `matteDensity4`.
            out += out.empty() ? static_cast<char>(std::tolower(c)) : upper ? static_cast<char>(std::toupper(c))
                                                                              : static_cast<char>(c);
            upper = false;
        } else {
            upper = true;
        }
    }
    // An id may not start with a digit or be empty, so "3 Way" turns into `p3Way` and a label
    // without letters or digits into `p`, before the index is added.
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) {
        out = "p" + out;
    }
    // The index keeps two parameters with the same label apart, and keeps a label such as "Preset"
    // from taking the fixed id `preset` that ShotcutUi uses.
    return out + std::to_string(index);
}

// The separator goes between items only. An empty list gives an empty string, which still makes a
// valid array inside the brackets ShotcutUi writes.
std::string Join(const std::vector<std::string>& items, const std::string& separator)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i == 0 ? "" : separator) + items[i];
    }
    return out;
}

// --- Kdenlive ---------------------------------------------------------------

std::string KdenliveParameter(const EditorParam& p)
{
    std::ostringstream x;
    const std::string name = std::to_string(p.index);
    // A Kdenlive 22.12 slider shows the frei0r value times its factor, and no
    // offset: a range that does not start at 0 (Mottlex's offsets, -50 to 50)
    // is a list of its whole numbers instead, each written as its own value.
    const bool listed = p.control == Control::kList || (p.control == Control::kSlider && p.low != 0);
    switch (listed ? Control::kList : p.control) {
    case Control::kList: {
        std::vector<std::string> values;
        std::vector<std::string> labels;
        // A slider whose range does not start at 0 comes through here too, so its `choices` must
        // be filled in like those of a real list. Values and labels are collected in step: the nth
        // label names the nth value.
        for (const auto& c : p.choices) {
            values.push_back(c.value);
            labels.push_back(Xml(c.label));
        }
        x << "    <parameter type=\"list\" name=\"" << name << "\" default=\"" << p.default_value << "\" paramlist=\""
          << Join(values, ";") << "\">\n"
          << "        <paramlistdisplay>" << Join(labels, ",") << "</paramlistdisplay>\n";
        break;
    }
    case Control::kSlider:
        // `default_value` is the frei0r value, while `low` and `high` are in the effect's own
        // range. For a range of 0 to 100 with a factor of 100, a default of 0.5 shows as 50.
        x << "    <parameter type=\"constant\" name=\"" << name << "\" default=\"" << p.default_value << "\" min=\""
          << p.low << "\" max=\"" << p.high << "\" factor=\"" << p.factor << "\" decimals=\"0\">\n";
        break;
    case Control::kColor:
        // Kdenlive writes and MLT reads 0xRRGGBBAA.
        x << "    <parameter type=\"color\" name=\"" << name << "\" default=\"0x" << Hex(p.color) << "ff\">\n";
        break;
    case Control::kSwitch:
        x << "    <parameter type=\"bool\" name=\"" << name << "\" default=\"" << p.default_value << "\">\n";
        break;
    case Control::kFile:
        x << "    <parameter type=\"url\" name=\"" << name << "\" default=\"\" filter=\"" << Xml(kImageFilter)
          << "|Image files\">\n";
        break;
    }
    // Each case above leaves its parameter element open; the name, the comment and the closing tag
    // are shared and written here.
    x << "        <name>" << Xml(p.label) << "</name>\n"
      << "        <comment>" << Xml(p.comment) << "</comment>\n"
      << "    </parameter>\n";
    return x.str();
}

// The root element depends on whether the plug-in is a mixer, and Main picks the folder by the
// same flag, so the two must change together.
std::string KdenliveDescription(const EditorEffect& e)
{
    std::ostringstream x;
    const char* root = e.mixer ? "transition" : "effect";
    // LC_NUMERIC="C" has the numbers read with a decimal point whatever the user's locale, which
    // the defaults written below rely on.
    x << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n"
      << "<!-- Written by the build from the plug-in's parameter table. -->\n"
      << "<" << root << " LC_NUMERIC=\"C\" tag=\"" << e.service << "\" id=\"" << e.service << "\">\n"
      << "    <name>" << Xml(e.title) << "</name>\n"
      << "    <description>" << Xml(e.description) << "</description>\n"
      << "    <author>The Corvane team</author>\n";
    for (const auto& p : e.params) {
        x << KdenliveParameter(p);
    }
    x << "</" << root << ">\n";
    return x.str();
}

// --- Shotcut ----------------------------------------------------------------

std::string ShotcutMeta(const EditorEffect& e)
{
    std::ostringstream q;
    // `ui.qml` is the name under which Main writes the ShotcutUi text into the same folder, so a
    // new name has to be given in both places.
    q << "// Written by the build from the plug-in's parameter table.\n"
      << "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\n"
      << "Metadata {\n"
      << "    type: Metadata.Filter\n"
      // The id projects name the filter by (shotcut:filter).
      << "    objectName: " << Js(e.plugin) << "\n"
      << "    name: " << Js(e.title) << "\n"
      << "    keywords: " << Js(e.keywords) << "\n"
      << "    mlt_service: " << Js(e.service) << "\n"
      << "    qml: 'ui.qml'\n"
      << "}\n";
    return q.str();
}

// Builds the panel in several passes over the parameters: ids and preset keys, setDefaults,
// setControls, file dialogs, then the grid of controls. The QML parts refer to each other by id,
// so an id changed in one pass must change in the others.
std::string ShotcutUi(const EditorEffect& e)
{
    std::ostringstream q;
    // `ids` runs parallel to `e.params`, and every later pass looks up `ids[i]` for `e.params[i]`.
    std::vector<std::string> ids;
    std::vector<std::string> preset;
    for (std::size_t i = 0; i < e.params.size(); ++i) {
        ids.push_back(Identifier(e.params[i].label, e.params[i].index));
        // File parameters stay out of the preset list, so a saved preset does not carry an image
        // path.
        if (e.params[i].control != Control::kFile) {
            preset.push_back(Js(std::to_string(e.params[i].index)));
        }
    }
    // The height allows 60 pixels plus 32 per parameter: five parameters give 220. wholeOf clamps
    // the unit value and rounds it to a whole step: 0.25 over -50 to 50 gives -50 + floor(25.5) =
    // -25. unitAt tests for an empty string first, because getDouble alone could not tell a
    // missing parameter from a stored 0.
    q << "// Written by the build from the plug-in's parameter table. Sliders show the\n"
      << "// effect's own range; the frei0r value is (value - low) / (high - low).\n"
      << "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Dialogs 1.2\n"
      << "import QtQuick.Layouts 1.12\nimport Shotcut.Controls 1.0 as Shotcut\nimport org.shotcut.qml 1.0 as Shotcut\n\n"
      << "Item {\n"
      << "    id: root\n"
      << "    property var presetParameters: [" << Join(preset, ", ") << "]\n"
      << "    property url settingsOpenPath: 'file:///' + settings.openPath\n"
      << "    signal fileOpened(string path)\n"
      << "    width: 350\n"
      << "    height: " << 60 + 32 * e.params.size() << "\n"
      << "    onFileOpened: settings.openPath = path\n\n"
      << "    function unitOf(value, low, high) { return (value - low) / (high - low); }\n"
      << "    // As the plug-in reads it: the nearest whole step, halves up.\n"
      << "    function wholeOf(unit, low, high) { return low + Math.floor(Math.min(Math.max(unit, 0), 1) * (high - low) + 0.5); }\n"
      << "    // A parameter a project leaves out renders with the plug-in's own default.\n"
      << "    function unitAt(key, fallback) { return filter.get(key) === '' ? fallback : filter.getDouble(key); }\n\n"
      << "    function setDefaults() {\n";
    // These are the values a new filter starts with. Numbers go in unquoted, so `default_value`
    // must be text that JavaScript reads as a number; an empty string stands for no file.
    for (std::size_t i = 0; i < e.params.size(); ++i) {
        const EditorParam& p = e.params[i];
        const std::string key = Js(std::to_string(p.index));
        if (p.control == Control::kColor) {
            q << "        filter.set(" << key << ", '#" << Hex(p.color) << "');\n";
        } else if (p.control == Control::kFile) {
            q << "        filter.set(" << key << ", '');\n";
        } else {
            q << "        filter.set(" << key << ", " << p.default_value << ");\n";
        }
    }
    // setControls copies the filter's values into the controls. It runs when the panel opens and
    // again after a preset is chosen, so each kind of control needs a case here.
    q << "    }\n\n    function setControls() {\n";
    for (std::size_t i = 0; i < e.params.size(); ++i) {
        const EditorParam& p = e.params[i];
        const std::string key = Js(std::to_string(p.index));
        switch (p.control) {
        case Control::kList:
            // The unit value is spread over the indices: with three choices, 0.5 gives floor(0.5 *
            // 2 + 0.5) = 1, the second entry. The list needs at least one choice, as `size() - 1`
            // is unsigned.
            q << "        " << ids[i] << ".currentIndex = wholeOf(unitAt(" << key << ", " << p.default_value << "), 0, "
              << p.choices.size() - 1 << ");\n";
            break;
        case Control::kSlider:
            q << "        " << ids[i] << ".value = wholeOf(unitAt(" << key << ", " << p.default_value << "), " << p.low
              << ", " << p.high
              << ");\n";
            break;
        case Control::kColor:
            // The fallback is `plugin_color`, not the `color` that setDefaults writes: a project
            // without this parameter renders with the plug-in's own default, and the picker has to
            // show that one.
            q << "        " << ids[i] << ".value = filter.get(" << key << ") === '' ? '#" << Hex(p.plugin_color)
              << "' : filter.get(" << key << ");\n";
            break;
        case Control::kSwitch:
            // The frei0r value is a number, so anything from 0.5 up counts as on.
            q << "        " << ids[i] << ".checked = unitAt(" << key << ", " << p.default_value << ") >= 0.5;\n";
            break;
        case Control::kFile:
            // The File object gets its url first, because the label text on the next line is taken
            // from it.
            q << "        " << ids[i] << "File.url = filter.get(" << key << ");\n"
              << "        " << ids[i] << ".text = " << ids[i] << "File.url === '' ? qsTr('No file: frames pass through') : "
              << ids[i] << "File.fileName;\n";
            break;
        }
    }
    // The defaults are set before savePreset so that they are what it stores. setControls comes
    // last and outside the condition, so a reopened filter shows its saved values as well.
    q << "    }\n\n"
      << "    Component.onCompleted: {\n"
      << "        if (filter.isNew) {\n"
      << "            setDefaults();\n"
      << "            filter.savePreset(presetParameters);\n"
      << "        }\n"
      << "        setControls();\n"
      << "    }\n\n"
      << "    SystemPalette {\n        id: activePalette\n        colorGroup: SystemPalette.Active\n    }\n\n";
    // Only file parameters need objects outside the grid: a File that holds the chosen path and a
    // dialog. Their ids are the parameter's id with `File` or `Dialog` added, which setControls
    // and the Open button use.
    for (std::size_t i = 0; i < e.params.size(); ++i) {
        const EditorParam& p = e.params[i];
        if (p.control != Control::kFile) {
            continue;
        }
        const std::string key = Js(std::to_string(p.index));
        // On acceptance the File's url is set first, since its path and file name are read right
        // after. fileOpened passes the path to the root handler, which keeps it in
        // `settings.openPath`, where the panel takes its starting folder from.
        q << "    Shotcut.File {\n        id: " << ids[i] << "File\n    }\n\n"
          << "    FileDialog {\n"
          << "        id: " << ids[i] << "Dialog\n"
          << "        title: " << Js(p.label) << "\n"
          << "        modality: application.dialogModality\n"
          << "        selectMultiple: false\n        selectFolder: false\n        selectExisting: true\n"
          << "        folder: settingsOpenPath\n"
          << "        nameFilters: ['Image files (" << kImageFilter << ")', 'All files (*)']\n"
          << "        onAccepted: {\n"
          << "            " << ids[i] << "File.url = " << ids[i] << "Dialog.fileUrl;\n"
          << "            root.fileOpened(" << ids[i] << "File.path);\n"
          << "            filter.set(" << key << ", " << ids[i] << "File.url);\n"
          << "            " << ids[i] << ".text = " << ids[i] << "File.fileName;\n"
          << "        }\n"
          << "    }\n\n";
    }
    // The grid has three columns: label, control and undo button. Each parameter must therefore
    // write exactly three items, or the rows after it shift; the preset control spans two columns
    // to fill its row.
    q << "    GridLayout {\n"
      << "        columns: 3\n"
      << "        anchors.fill: parent\n"
      << "        anchors.margins: 8\n\n"
      << "        Label {\n            text: qsTr('Preset')\n            Layout.alignment: Qt.AlignRight\n        }\n"
      << "        Shotcut.Preset {\n"
      << "            id: preset\n"
      << "            Layout.columnSpan: 2\n"
      << "            parameters: presetParameters\n"
      << "            onPresetSelected: setControls()\n"
      << "        }\n\n";
    for (std::size_t i = 0; i < e.params.size(); ++i) {
        const EditorParam& p = e.params[i];
        const std::string key = Js(std::to_string(p.index));
        const std::string& id = ids[i];
        if (p.control != Control::kSwitch) {
            q << "        Label {\n"
              << "            text: qsTr(" << Js(p.label) << ")\n"
              << "            Layout.alignment: Qt.AlignRight\n"
              << "            Shotcut.HoverTip {\n                text: " << Js(p.comment) << "\n            }\n"
              << "        }\n";
        } else {
            // A check box carries its own label and hover tip, so an empty Label holds the first
            // column.
            q << "        Label {\n        }\n";
        }
        switch (p.control) {
        case Control::kList: {
            std::vector<std::string> labels;
            std::vector<std::string> values;
            for (const auto& c : p.choices) {
                labels.push_back("qsTr(" + Js(c.label) + ")");
                values.push_back(c.value);
            }
            // onActivated answers the user's choice only, not an index set by script. So the undo
            // button must write the filter and move the index itself, and setControls can set the
            // index without writing anything back.
            q << "        Shotcut.ComboBox {\n"
              << "            id: " << id << "\n"
              << "            property var values: [" << Join(values, ", ") << "]\n"
              << "            implicitWidth: 180\n"
              << "            model: [" << Join(labels, ", ") << "]\n"
              << "            onActivated: filter.set(" << key << ", values[currentIndex])\n"
              << "        }\n"
              << "        Shotcut.UndoButton {\n"
              << "            onClicked: {\n"
              << "                filter.set(" << key << ", " << p.default_value << ");\n"
              << "                " << id << ".currentIndex = wholeOf(" << p.default_value << ", 0, "
              << p.choices.size() - 1 << ");\n"
              << "            }\n"
              << "        }\n\n";
            break;
        }
        case Control::kSlider:
            // onValueChanged also fires when script sets the value, so the undo button sets just
            // the slider, and in whole steps (`default_whole`), and the handler stores the frei0r
            // value. unitOf is the inverse of wholeOf: 25 in -50 to 50 gives 75 / 100 = 0.75.
            // `low` and `high` must differ, as it divides by their distance.
            q << "        Shotcut.SliderSpinner {\n"
              << "            id: " << id << "\n"
              << "            minimumValue: " << p.low << "\n"
              << "            maximumValue: " << p.high << "\n"
              << "            decimals: 0\n"
              << "            onValueChanged: filter.set(" << key << ", unitOf(value, " << p.low << ", " << p.high
              << "))\n"
              << "        }\n"
              << "        Shotcut.UndoButton {\n"
              << "            onClicked: " << id << ".value = " << p.default_whole << "\n"
              << "        }\n\n";
            break;
        case Control::kColor:
            // isReady holds back value changes made while the picker is still being built, so its
            // initial colour does not overwrite the stored one. The filter is disabled during a
            // pick so that the colour comes from the untouched picture; both a cancelled pick and
            // a new value enable it again.
            q << "        Shotcut.ColorPicker {\n"
              << "            id: " << id << "\n"
              << "            property bool isReady: false\n"
              << "            Component.onCompleted: isReady = true\n"
              << "            onValueChanged: {\n"
              << "                if (isReady) {\n"
              << "                    filter.set(" << key << ", value);\n"
              << "                    filter.set('disable', 0);\n"
              << "                }\n"
              << "            }\n"
              << "            onPickStarted: filter.set('disable', 1)\n"
              << "            onPickCancelled: filter.set('disable', 0)\n"
              << "        }\n"
              << "        Shotcut.UndoButton {\n"
              << "            onClicked: " << id << ".value = '#" << Hex(p.color) << "'\n"
              << "        }\n\n";
            break;
        case Control::kSwitch:
            // The stored value is 1 or 0, and the change handler writes it for the undo button
            // too. The default is compared as text: just "1" means on, so a default spelled "1.0"
            // would reset the box to unchecked.
            q << "        CheckBox {\n"
              << "            id: " << id << "\n"
              << "            text: qsTr(" << Js(p.label) << ")\n"
              << "            onCheckedChanged: filter.set(" << key << ", checked ? 1 : 0)\n"
              << "            Shotcut.HoverTip {\n                text: " << Js(p.comment) << "\n            }\n"
              << "        }\n"
              << "        Shotcut.UndoButton {\n"
              << "            onClicked: " << id << ".checked = " << (p.default_value == "1" ? "true" : "false") << "\n"
              << "        }\n\n";
            break;
        case Control::kFile:
            // The plain id belongs to the label with the file name, which setControls and the
            // dialog also write. No binding links the filter value, the File object and that
            // label, so undo clears all three.
            q << "        RowLayout {\n"
              << "            Shotcut.Button {\n"
              << "                text: qsTr('Open...')\n"
              << "                onClicked: " << id << "Dialog.open()\n"
              << "            }\n"
              << "            Label {\n"
              << "                id: " << id << "\n"
              << "                Layout.fillWidth: true\n"
              << "                elide: Text.ElideMiddle\n"
              << "            }\n"
              << "        }\n"
              << "        Shotcut.UndoButton {\n"
              << "            onClicked: {\n"
              << "                filter.set(" << key << ", '');\n"
              << "                " << id << "File.url = '';\n"
              << "                " << id << ".text = qsTr('No file: frames pass through');\n"
              << "            }\n"
              << "        }\n\n";
            break;
        }
    }
    // The last item takes up the spare height and so keeps the rows together at the top. The
    // closing braces end the grid and the root item.
    q << "        Item {\n            Layout.fillHeight: true\n            Layout.columnSpan: 3\n        }\n"
      << "    }\n}\n";
    return q.str();
}

// Creates missing folders first, and replaces a file already at `path`. Failures are thrown, and
// main reports them.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // Written beside and renamed, so that no half-written file is left.
    const fs::path part = path.string() + ".part";
    {
        // Binary mode keeps line ends the same on every platform. The inner block closes the
        // stream before the rename, which some systems refuse while the file is open.
        std::ofstream out(part, std::ios::binary);
        out << text;
        // Text may still sit in the stream's buffer, so it is flushed before the state is tested.
        // The test also catches a file that could not be opened, and the throw leaves the old file
        // at `path` in place.
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + part.string());
        }
    }
    // The part file lies in the target's own folder, so the rename stays within one file system.
    fs::rename(part, path);
}

// Returns 0 on success or after the help text and 2 for a bad argument. Nothing is written until
// every argument has been read, so a bad one leaves the folders as they were.
int Main(int argc, char** argv)
{
    fs::path kdenlive;
    fs::path shotcut;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option needs a value after it: a closing `--shotcut` without one falls through to the
        // unknown-argument branch. If an option is repeated, the last folder counts.
        if ((arg == "--kdenlive" || arg == "--shotcut") && i + 1 < argc) {
            (arg == "--kdenlive" ? kdenlive : shotcut) = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::cout << "usage: " << argv[0]
                      << " [--kdenlive DIR] [--shotcut DIR]\n"
                         "Writes this frei0r plug-in's Kdenlive description into DIR/effects (a filter) or\n"
                         "DIR/transitions (a mixer), and its Shotcut filter folder into DIR.\n";
            return 0;
        } else {
            std::cerr << argv[0] << ": unknown argument " << arg << " (see --help)\n";
            return 2;
        }
    }
    const EditorEffect e = DescribeForEditors(frei0r::ThisEffect());
    // Each output is optional; with neither folder given, the run succeeds and writes nothing.
    if (!kdenlive.empty()) {
        Write(kdenlive / (e.mixer ? "transitions" : "effects") / ("frei0r_" + e.plugin + ".xml"),
              KdenliveDescription(e));
    }
    // A mixer is passed over without a message and the exit code stays 0, so a build can give the
    // same arguments for every plug-in.
    if (!shotcut.empty() && !e.mixer) {
        Write(shotcut / e.plugin / "meta.qml", ShotcutMeta(e));
        Write(shotcut / e.plugin / "ui.qml", ShotcutUi(e));
    }
    return 0;
}

}  // namespace
}  // namespace fx::editors

int main(int argc, char** argv)
{
    try {
        return fx::editors::Main(argc, argv);
    } catch (const std::exception& e) {
        // Covers the error thrown by Write as well as std::filesystem's own, and exits with 1,
        // apart from the 2 used for bad arguments.
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 1;
    }
}
