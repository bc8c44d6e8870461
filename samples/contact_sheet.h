// A row (or grid) of views with their names under each, transparent views
// shown over a checkerboard.
#ifndef SAMPLES_CONTACT_SHEET_H
#define SAMPLES_CONTACT_SHEET_H

#include <string>
#include <vector>

namespace fxsample {

struct SheetView {
    std::string name;
    std::string path;
};

struct SheetOptions {
    double scale = 1.0;  // of each view
    int columns = 0;     // 0: all views in one row
};

// The font file for the labels, or empty when none is found.
std::string FindLabelFont();

// Writes the sheet (format by extension). Returns warnings, for instance that
// the labels were left out because no font was found; throws
// std::runtime_error when an image cannot be read or the sheet not written.
std::vector<std::string> WriteContactSheet(const std::string& out_path,
                                           const std::vector<SheetView>& views,
                                           const SheetOptions& options);

}  // namespace fxsample

#endif
