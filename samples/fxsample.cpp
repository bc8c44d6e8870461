// fxsample: the bundled sample shot, matte scores and contact sheets.
//   fxsample [--screen green|blue|both] [--even] [--grain light|heavy]
//            [--size WxH] [--seed N] [--out DIR]
//   fxsample metrics MATTE TRUE_ALPHA [--channel red|green|blue|alpha]
//   fxsample contact-sheet OUT NAME=IMAGE... [--scale F] [--columns N]
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <OpenImageIO/imagebuf.h>
#include <fmt/core.h>

#include "samples/contact_sheet.h"
#include "samples/matte_metrics.h"
#include "samples/sample_shot.h"

namespace fs = std::filesystem;

namespace {

// Throws when the write fails, which main turns into a message and exit code 1. The file extension
// picks the format, so the callers' .png names decide it.
void WriteImage(const fxsample::Image8& image, const fs::path& path)
{
    OIIO::ImageSpec spec(image.width, image.height, image.channels, OIIO::TypeDesc::UINT8);
    // The bytes are straight colour; write them as they are.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    // The buffer wraps the caller's pixels instead of copying them, so image has to outlive buf.
    // The constructor wants a mutable pointer, hence the cast; writing only reads through it.
    OIIO::ImageBuf buf(spec, const_cast<std::uint8_t*>(image.pixels.data()));
    if (!buf.write(path.string()))
        throw std::runtime_error("cannot write " + path.string() + ": " + buf.geterror());
}

// Takes the options by value because each pass overwrites the screen colour. The seed stays the
// same, so the green and blue shots show the same subject and the same grain pattern.
void Generate(fxsample::ShotOptions options, const std::string& screens, const fs::path& out)
{
    fs::create_directories(out);
    std::vector<fxsample::ScreenColor> colours;
    // Each test excludes the other colour, so "both" passes the two of them and gives green first,
    // then blue.
    if (screens != "blue") colours.push_back(fxsample::ScreenColor::Green);
    if (screens != "green") colours.push_back(fxsample::ScreenColor::Blue);
    for (fxsample::ScreenColor colour : colours) {
        options.screen = colour;
        fxsample::SampleShot shot = fxsample::MakeSampleShot(options);
        std::string name = fxsample::ScreenName(colour);
        fs::path shot_path = out / (name + "_shot.png");
        fs::path plate_path = out / (name + "_plate.png");
        fs::path alpha_path = out / (name + "_alpha.png");
        WriteImage(shot.shot, shot_path);
        WriteImage(shot.plate, plate_path);
        WriteImage(shot.alpha, alpha_path);
        fmt::print("{}: {} {} {} (screen {},{},{} where fully lit)\n", name, shot_path.string(),
                   plate_path.string(), alpha_path.string(), shot.screen_rgb[0],
                   shot.screen_rgb[1], shot.screen_rgb[2]);
    }
}

// Returns false for text of the wrong form, leaving width and height alone, and also for a side
// under 16, when both have already been overwritten: "8x600" sets 8 and 600 and then fails.
bool ParseSize(const std::string& text, int& width, int& height)
{
    std::smatch m;
    // Five digits at most keep each number at 99999 or below, so std::stoi cannot overflow.
    // regex_match has to consume the whole text, so "960x540px" is refused.
    static const std::regex pattern(R"((\d{1,5})[xX](\d{1,5}))");
    if (!std::regex_match(text, m, pattern)) return false;
    width = std::stoi(m[1]);
    height = std::stoi(m[2]);
    return width >= 16 && height >= 16;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"The bundled sample shot: a subject with soft edges and loose hair in front of\n"
                 "a grainy green or blue screen, its clean plate and the true alpha. Also scores\n"
                 "a matte against the true alpha and lays views out on a contact sheet.",
                 "fxsample"};
    // No subcommand at all is allowed and means generating a shot.
    app.require_subcommand(0, 1);

    fxsample::ShotOptions shot;
    std::string screens = "both", grain = "light", size = "960x540", out = ".";
    app.add_option("--screen", screens, "Screen colour")
        ->check(CLI::IsMember({"green", "blue", "both"}))
        ->capture_default_str();
    bool even = false;
    app.add_flag("--even", even, "Light the screen evenly (no falloff, seams or folds)");
    app.add_option("--grain", grain, "Camera grain")
        ->check(CLI::IsMember({"light", "heavy"}))
        ->capture_default_str();
    app.add_option("--size", size, "Frame size, WIDTHxHEIGHT")->capture_default_str();
    // Bound straight to the options struct, so the plain and the varied path below both read the
    // same seed.
    app.add_option("--seed", shot.seed, "Seed of the generator")->capture_default_str();
    bool varied = false;
    app.add_flag("--varied", varied,
                 "Write the shot of the varied set that --seed draws (screen hue and brightness, light, grain, "
                 "blur, subject size, hair, plate grain) as shot.png, plate.png, alpha.png; ignores --screen, "
                 "--even and --grain");
    app.add_option("--out", out, "Folder for SCREEN_shot.png, SCREEN_plate.png, SCREEN_alpha.png")
        ->capture_default_str();

    CLI::App* metrics = app.add_subcommand(
        "metrics", "Score a matte against the true alpha: SAD (summed absolute difference, in "
                   "alpha units) and MSE");
    std::string matte_path, truth_path, channel = "red";
    metrics->add_option("MATTE", matte_path, "The keyed matte")->required();
    metrics->add_option("TRUE_ALPHA", truth_path, "The true alpha (grey)")->required();
    metrics->add_option("--channel", channel,
                        "Channel of MATTE that holds the matte: red for a Matte view, alpha for "
                        "a Composite")
        ->check(CLI::IsMember({"red", "green", "blue", "alpha"}))
        ->capture_default_str();

    CLI::App* sheet = app.add_subcommand(
        "contact-sheet", "Lay views side by side, each named underneath; transparency shows as a "
                         "checkerboard");
    std::string sheet_path;
    std::vector<std::string> sheet_views;
    fxsample::SheetOptions sheet_options;
    sheet->add_option("OUT", sheet_path, "The sheet to write (PNG, JPEG, ...)")->required();
    // A vector option takes the remaining positional arguments, so the views follow OUT in the
    // order typed.
    sheet->add_option("VIEWS", sheet_views, "NAME=IMAGE, in order")->required();
    sheet->add_option("--scale", sheet_options.scale, "Scale of each view")
        ->check(CLI::Range(0.01, 4.0))
        ->capture_default_str();
    sheet->add_option("--columns", sheet_options.columns, "Views per row (0: all in one row)")
        ->check(CLI::NonNegativeNumber);

    // This macro returns from main on a parse error and for --help, with CLI11's own exit code.
    // The form of --size is not checked here but after parsing.
    CLI11_PARSE(app, argc, argv);
    try {
        if (*metrics) {
            // IsMember has limited the channel to these four keys, and the default is one of them,
            // so at() finds an entry. A new channel name has to be added in both places.
            static const std::map<std::string, fxsample::MatteChannel> channels{
                {"red", fxsample::MatteChannel::Red},
                {"green", fxsample::MatteChannel::Green},
                {"blue", fxsample::MatteChannel::Blue},
                {"alpha", fxsample::MatteChannel::Alpha}};
            fxsample::MatteScore score =
                fxsample::ScoreMatteFiles(matte_path, truth_path, channels.at(channel));
            fmt::print("sad={:.3f} sad/1000={:.4f} mse={:.6f} pixels={}\n", score.sad,
                       score.sad / 1000.0, score.mse, score.pixels);
        } else if (*sheet) {
            std::vector<fxsample::SheetView> views;
            for (const std::string& item : sheet_views) {
                // Splits at the first equals sign, so a path may contain one but a name may not:
                // "key=a=b.png" gives the name key and the path a=b.png.
                auto eq = item.find('=');
                if (eq == std::string::npos || eq == 0 || eq + 1 == item.size())
                    throw std::runtime_error("expected NAME=IMAGE, got \"" + item + "\"");
                views.push_back({item.substr(0, eq), item.substr(eq + 1)});
            }
            // Warnings go to stderr and leave the exit code at 0; an exception is what makes the
            // run fail.
            for (const std::string& warning :
                 fxsample::WriteContactSheet(sheet_path, views, sheet_options))
                fmt::print(stderr, "fxsample: warning: {}\n", warning);
        } else {
            if (!ParseSize(size, shot.width, shot.height))
                throw std::runtime_error("--size wants WIDTHxHEIGHT, at least 16x16, got " + size);
            // This path replaces the options with those drawn from the seed, keeping only seed and
            // size, and returns before the screen, light and grain settings are applied.
            if (varied) {
                const fxsample::ShotOptions options = fxsample::VariedShot(shot.seed, shot.width, shot.height);
                const fxsample::SampleShot made = fxsample::MakeSampleShot(options);
                fs::create_directories(out);
                WriteImage(made.shot, fs::path(out) / "shot.png");
                WriteImage(made.plate, fs::path(out) / "plate.png");
                WriteImage(made.alpha, fs::path(out) / "alpha.png");
                fmt::print("{}: {}\n", out, fxsample::DescribeShot(options));
                return 0;
            }
            // The flag is stated the other way round from the option it sets.
            shot.uneven = !even;
            shot.grain = grain == "heavy" ? fxsample::Grain::Heavy : fxsample::Grain::Light;
            Generate(shot, screens, out);
        }
    } catch (const std::exception& e) {
        // Failures of image writing, size parsing, scoring and the sheet end here. Images written
        // before the failure stay on disk.
        fmt::print(stderr, "fxsample: {}\n", e.what());
        return 1;
    }
    return 0;
}
