/*
 * Lays out a set of image files as one labelled grid and writes it as an 8-bit picture. Each view
 * is loaded as premultiplied float RGBA and scaled, and the largest width and height found set a
 * common cell size. The views are then composited over a grey checkerboard, so that transparency
 * shows, and pasted into an RGB sheet. Unreadable input, failed layout and failed output throw,
 * whereas a missing font is reported in the returned warnings.
 */
#include "samples/contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

namespace fxsample {

namespace fs = std::filesystem;
namespace IBA = OIIO::ImageBufAlgo;

std::string FindLabelFont()
{
    const char* known[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/TTF/DejaVuSans.ttf",
        "/usr/share/fonts/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf",
        "/usr/local/share/fonts/DejaVuSans.ttf",
    };
    std::error_code ec;
    for (const char* path : known)
        if (fs::is_regular_file(path, ec)) return path;
    // Any DejaVu Sans, else any TrueType font at all.
    std::string fallback;
    for (const char* root : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
        if (!fs::is_directory(root, ec)) continue;
        // The error_code overloads keep an unreadable folder from throwing; an error ends the walk
        // of this root only.
        for (auto it = fs::recursive_directory_iterator(
                 root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.extension() != ".ttf") continue;
            if (p.filename() == "DejaVuSans.ttf") return p.string();
            // Keeping the smallest path makes the choice independent of the order in which the
            // directory is listed.
            if (fallback.empty() || p.string() < fallback) fallback = p.string();
        }
    }
    return fallback;
}

namespace {

// The view as RGBA, premultiplied (OIIO premultiplies what it reads), scaled.
OIIO::ImageBuf LoadView(const SheetView& view, double scale)
{
    OIIO::ImageBuf image(view.path);
    // The forced read loads the pixels now, as float, so a bad file fails here with its name and
    // not in a later operation.
    if (!image.read(0, 0, true, OIIO::TypeDesc::FLOAT))
        throw std::runtime_error("cannot read " + view.path + ": " + image.geterror());
    const OIIO::ImageSpec& spec = image.spec();
    OIIO::ImageBuf rgba;
    if (spec.nchannels == 1 || spec.nchannels == 2) {
        int alpha = spec.nchannels == 2 ? 1 : -1;
        // A channel index of -1 takes its value from fill, so grey without alpha becomes opaque
        // RGBA with the grey repeated in all three colours.
        int order[] = {0, 0, 0, alpha};
        float fill[] = {0, 0, 0, 1};
        rgba = IBA::channels(image, 4, order, fill);
    } else {
        int alpha = spec.alpha_channel >= 0 ? spec.alpha_channel : -1;
        int order[] = {0, 1, 2, alpha};
        float fill[] = {0, 0, 0, 1};
        rgba = IBA::channels(image, 4, order, fill);
    }
    if (rgba.has_error()) throw std::runtime_error(view.path + ": " + rgba.geterror());
    if (scale == 1.0) return rgba;
    // Rounds to the nearest pixel but keeps at least one: a width of 4 at scale 0.1 gives 0.4,
    // which would round to 0.
    int w = std::max(1, static_cast<int>(std::lround(spec.width * scale)));
    int h = std::max(1, static_cast<int>(std::lround(spec.height * scale)));
    OIIO::ImageBuf scaled = IBA::resize(rgba, "", 0.0f, OIIO::ROI(0, w, 0, h, 0, 1, 0, 4));
    if (scaled.has_error()) throw std::runtime_error(view.path + ": " + scaled.geterror());
    return scaled;
}

}  // namespace

std::vector<std::string> WriteContactSheet(const std::string& out_path,
                                           const std::vector<SheetView>& views,
                                           const SheetOptions& options)
{
    // Also protects the arithmetic below: with no views, columns would be 0 and the row count
    // would divide by it.
    if (views.empty()) throw std::runtime_error("no views for the contact sheet");
    std::vector<std::string> warnings;
    std::vector<OIIO::ImageBuf> tiles;
    int cell_w = 0, cell_h = 0;
    for (const SheetView& view : views) {
        tiles.push_back(LoadView(view, options.scale));
        cell_w = std::max(cell_w, tiles.back().spec().width);
        cell_h = std::max(cell_h, tiles.back().spec().height);
    }
    const int count = static_cast<int>(views.size());
    const int columns = options.columns > 0 ? std::min(options.columns, count) : count;
    // Rounds up, so 5 views in 3 columns give (5 + 2) / 3 = 2 rows.
    const int rows = (count + columns - 1) / columns;
    const int gap = std::max(4, cell_w / 60);
    const int font_size = std::clamp(cell_h / 14, 12, 32);
    const int band = font_size * 2;

    std::string font = FindLabelFont();
    if (font.empty()) warnings.push_back("no TrueType font found; the views are not labelled");
    const bool labels = !font.empty();
    // The label band takes the place of the gap between rows. Cells 540 high get a font size of 32
    // (540 / 14 = 38, clamped), a band of 64 and so rows of 604.
    const int row_h = cell_h + (labels ? band : gap);

    const int sheet_w = columns * cell_w + (columns + 1) * gap;
    const int sheet_h = rows * row_h + gap;
    const float background[] = {0.13f, 0.13f, 0.14f};
    OIIO::ImageBuf sheet(OIIO::ImageSpec(sheet_w, sheet_h, 3, OIIO::TypeDesc::FLOAT));
    IBA::fill(sheet, background);

    const int square = std::max(4, cell_h / 24);
    const float light[] = {0.62f, 0.62f, 0.62f, 1.0f};
    const float dark[] = {0.38f, 0.38f, 0.38f, 1.0f};
    const float white[] = {0.92f, 0.92f, 0.92f};
    for (int i = 0; i < count; ++i) {
        const OIIO::ImageSpec& spec = tiles[i].spec();
        OIIO::ImageBuf checker = IBA::checker(square, square, 1, light, dark, 0, 0, 0,
                                              OIIO::ROI(0, spec.width, 0, spec.height, 0, 1, 0, 4));
        // This needs premultiplied colour, which LoadView supplies. The checker is opaque, so the
        // result is too, and the paste below can leave alpha out.
        OIIO::ImageBuf shown = IBA::over(tiles[i], checker);
        // Smaller views are centred in their cell. With 3 columns, cells 960 wide and a gap of 16,
        // view 4 is in column 1, whose cell starts at 16 + 976 = 992.
        int x = gap + (i % columns) * (cell_w + gap) + (cell_w - spec.width) / 2;
        int y = gap + (i / columns) * row_h + (cell_h - spec.height) / 2;
        if (!IBA::paste(sheet, x, y, 0, 0, shown, OIIO::ROI(0, spec.width, 0, spec.height, 0, 1, 0, 3)))
            throw std::runtime_error("cannot lay out " + views[i].path + ": " + sheet.geterror());
        if (labels) {
            int cx = gap + (i % columns) * (cell_w + gap) + cell_w / 2;
            int cy = gap + (i / columns) * row_h + cell_h + band / 2;
            if (!IBA::render_text(sheet, cx, cy, views[i].name, font_size, font, white,
                                  IBA::TextAlignX::Center, IBA::TextAlignY::Center)) {
                warnings.push_back("cannot draw labels with " + font + ": " + sheet.geterror());
                break;
            }
        }
    }
    std::string extension = fs::path(out_path).extension().string();
    // The quality setting has to be on the sheet's spec before write, which passes the spec to the
    // file writer.
    if (extension == ".jpg" || extension == ".jpeg" || extension == ".JPG")
        sheet.specmod().attribute("Compression", "jpeg:85");
    if (!sheet.write(out_path, OIIO::TypeDesc::UINT8))
        throw std::runtime_error("cannot write " + out_path + ": " + sheet.geterror());
    return warnings;
}

}  // namespace fxsample
