// suggest-report: how close the suggested settings come to the best that an
// exhaustive search of the same sliders finds, on generated shots (varied
// screens, light, grain, blur, subjects and plates, drawn from seeds), scored
// against the true alpha; how well the suggestion's score ranks the
// candidates; and, with --peers, ffmpeg's chromakey and colorkey at their
// best setting of a broad grid beside it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include "cli/backing_estimate.h"
#include "images/image_io.h"
#include "suggest/suggest_measure.h"

namespace {

// The winning run of one ffmpeg keyer. The edge colour error belongs to the run with the lowest
// SAD, so another setting of the grid may have a lower one.
struct PeerResult {
    double sad = 0.0;
    double edge_colour = 0.0;
    std::string setting;
};

// ffmpeg's keyer `filter` over its grid, the best by true SAD. The shot is a
// file in our own temporary folder; nothing of the user's reaches the command.
PeerResult RunPeer(const std::string& filter, const std::filesystem::path& shot, const fxsample::SampleShot& sample,
                   PF_Pixel backing)
{
    PeerResult best;
    // A negative value marks that no run has been kept yet, since a sum of absolute differences
    // cannot fall below 0.
    best.sad = -1.0;
    const std::size_t pixels = static_cast<std::size_t>(sample.shot.width) * sample.shot.height;
    // Nine similarities by seven blends make 63 ffmpeg runs for each keyer on each shot, which is
    // why the peers are slow to measure.
    for (double similarity : {0.02, 0.05, 0.08, 0.12, 0.16, 0.2, 0.25, 0.3, 0.4}) {
        for (double blend : {0.0, 0.02, 0.05, 0.1, 0.15, 0.2, 0.3}) {
            // The colour is written as six hex digits, padded so that small values keep their
            // place: a backing of 0, 177, 64 becomes 0x00B140. The backing's alpha is not used.
            const std::string setting = fmt::format("{}=color=0x{:02X}{:02X}{:02X}:similarity={}:blend={}", filter,
                                                    backing.red, backing.green, backing.blue, similarity, blend);
            const std::string command = fmt::format("ffmpeg -v error -nostdin -i '{}' -vf '{},format=rgba' -f rawvideo "
                                                    "-pix_fmt rgba pipe:",
                                                    shot.string(), setting);
            FILE* pipe = popen(command.c_str(), "r");
            if (!pipe) {
                throw std::runtime_error("cannot run ffmpeg");
            }
            std::vector<unsigned char> rgba(pixels * 4);
            // The pipe is read before pclose, which waits for ffmpeg to end; waiting first could
            // leave ffmpeg blocked on a full pipe. Both the byte count and the exit status must be
            // right, because a failed run can still have written part of a picture.
            const std::size_t got = std::fread(rgba.data(), 1, rgba.size(), pipe);
            const int status = pclose(pipe);
            if (got != rgba.size() || status != 0) {
                throw std::runtime_error(fmt::format("ffmpeg failed: {}", command));
            }
            fx::World picture(sample.shot.width, sample.shot.height);
            double sad = 0.0;
            for (int y = 0; y < sample.shot.height; ++y) {
                for (int x = 0; x < sample.shot.width; ++x) {
                    const unsigned char* p = &rgba[(static_cast<std::size_t>(y) * sample.shot.width + x) * 4];
                    // ffmpeg delivers red, green, blue, alpha, and PF_Pixel wants alpha first.
                    picture.at(x, y) = PF_Pixel{p[3], p[0], p[1], p[2]};
                    if (fx::cli::Counted(sample, static_cast<std::size_t>(y) * sample.shot.width + x)) {
                        sad += std::abs(p[3] - static_cast<double>(sample.alpha.at(x, y, 0))) / 255.0;
                    }
                }
            }
            // An equal SAD keeps the earlier setting. The edge error is worked out only for a new
            // best, and the picture is passed as straight colour, so EdgeColourError multiplies it
            // by the keyer's alpha itself.
            if (best.sad < 0 || sad < best.sad) {
                best.sad = sad;
                best.setting = setting;
                best.edge_colour = fx::cli::EdgeColourError(picture, sample, false);
            }
        }
    }
    return best;
}

// Turns "1-3,7" into 1, 2, 3, 7. The first part ends at the comma at position 3, its dash splits
// it into 1 and 3, and the next part starts at position 4. Order and duplicates are kept, and a
// range that runs backwards adds nothing. An empty or non-numeric part makes std::stoull throw,
// which main reports as a usage error.
std::vector<std::uint64_t> ParseSeeds(const std::string& text)
{
    std::vector<std::uint64_t> seeds;
    std::size_t at = 0;
    while (at < text.size()) {
        // With no comma left, find returns npos and min turns that into the end of the text; `at`
        // then lands past the end and the loop stops.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        const std::size_t dash = part.find('-');
        const std::uint64_t first = std::stoull(part.substr(0, dash));
        const std::uint64_t last = dash == std::string::npos ? first : std::stoull(part.substr(dash + 1));
        for (std::uint64_t s = first; s <= last; ++s) {
            seeds.push_back(s);
        }
        at = comma + 1;
    }
    return seeds;
}

// The subject's alpha is the red channel of the second picture, so that file should be a grey
// image; the alpha channels of both files are ignored. Pixels are stored row by row, three bytes
// of colour and one of alpha each, which only pairs up if the two sizes match.
std::shared_ptr<const fxsample::Cutout> ReadCutout(const std::string& colour_path, const std::string& alpha_path)
{
    const fx::World colour = fx::ReadImage(colour_path);
    const fx::World alpha = fx::ReadImage(alpha_path);
    if (alpha.width() != colour.width() || alpha.height() != colour.height()) {
        throw std::runtime_error(fmt::format("{} is {}x{} and {} is {}x{}: the subject's alpha must be its colour's size",
                                             alpha_path, alpha.width(), alpha.height(), colour_path, colour.width(),
                                             colour.height()));
    }
    auto cutout = std::make_shared<fxsample::Cutout>();
    cutout->width = colour.width();
    cutout->height = colour.height();
    for (int y = 0; y < colour.height(); ++y) {
        for (int x = 0; x < colour.width(); ++x) {
            const PF_Pixel& c = colour.at(x, y);
            cutout->rgb.insert(cutout->rgb.end(), {c.red, c.green, c.blue});
            cutout->alpha.push_back(alpha.at(x, y).red);
        }
    }
    return cutout;
}

// Shows one byte per pixel as an opaque grey picture. `values` must hold at least width * height
// entries in row order.
fx::World Gray(const std::vector<std::uint8_t>& values, int width, int height)
{
    fx::World world(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const A_u_char v = values[static_cast<std::size_t>(y) * width + x];
            world.at(x, y) = PF_Pixel{255, v, v, v};
        }
    }
    return world;
}

// The mattes and regions in `m` must have been kept: without keep_mattes those lists are empty and
// Gray would read past their end. main ties both to the same condition, a non-empty --pictures.
void WritePictures(const std::filesystem::path& folder, std::uint64_t seed, const fxsample::SampleShot& sample,
                   const fx::cli::SuggestMeasure& m)
{
    std::filesystem::create_directories(folder);
    const int width = sample.shot.width, height = sample.shot.height;
    const auto path = [&](const char* what) { return (folder / fmt::format("{}_{}.png", seed, what)).string(); };
    fx::WriteImage(path("shot"), fx::cli::ToWorld(sample.shot));
    fx::WriteImage(path("plate"), fx::cli::ToWorld(sample.plate));
    fx::WriteImage(path("truth"), Gray(sample.alpha.pixels, width, height));
    fxsample::Image8 foreground = sample.foreground;
    fx::WriteImage(path("foreground"), fx::cli::ToWorld(foreground));
    fx::WriteImage(path("reference"), Gray(m.reference_matte, width, height));
    fx::WriteImage(path("suggested"), Gray(m.suggested_matte, width, height));
    fx::WriteImage(path("best"), Gray(m.best_matte, width, height));
    std::vector<std::uint8_t> regions;
    for (std::uint8_t r : m.region) {
        // Spreads the region codes over the visible range: 0, 1 and 2 become 0, 127 and 254.
        regions.push_back(static_cast<std::uint8_t>(r * 127));
    }
    fx::WriteImage(path("regions"), Gray(regions, width, height));
}

}  // namespace

// Returns 2 for a --size or --seeds it cannot use, 1 when something throws or the worst ratio is
// over the limit, and 0 otherwise, so a script can use the run as a check.
int main(int argc, char** argv)
{
    CLI::App app("suggest-report: the matte error (SAD) of fxhost suggest's settings on generated shots, against "
                 "the best of an exhaustive search over the same sliders, both scored on the true alpha",
                 "suggest-report");
    std::string size = "480x270";
    std::string seeds_text = "1-8";
    bool verbose = false;
    bool no_plate = false;
    bool peers = false;
    bool hard = false;
    app.add_flag("--no-plate", no_plate,
                 "Give neither the stack nor the suggestion the shot's clean plate, as suggest without --plate");
    app.add_option("--size", size, "Shot size, WIDTHxHEIGHT")->capture_default_str();
    app.add_option("--seeds", seeds_text, "Shots of the varied set, as 1-8 or 101,105")->capture_default_str();
    app.add_flag("--peers", peers, "Also key each shot with ffmpeg's chromakey and colorkey (their best setting of a "
                                   "grid of similarity and blend)");
    app.add_flag("--hard", hard, "Shots of the hard set in place of the varied one: heavy grain with a grainy plate, "
                                 "dark screens, evenly lit ones, H.264 and JPEG (4:2:0, through ffmpeg), spill on the "
                                 "subject's edges, screens that fill part of the frame (by seed % 7)");
    app.add_flag("--verbose,-v", verbose, "Also print the suggested and the best settings");
    std::string cutout_colour, cutout_alpha;
    auto* colour_option = app.add_option("--subject-colour", cutout_colour,
                                         "A subject of your own in place of the drawn one: its colour (an image "
                                         "file, not premultiplied), composed by --subject-alpha over each seed's "
                                         "screen with that seed's light, grain, blur and size");
    app.add_option("--subject-alpha", cutout_alpha, "The alpha of --subject-colour (an image file of its size)")
        ->needs(colour_option);
    // The second half of a mutual need, set here because --subject-alpha has to exist before it
    // can be looked up. Either option without the other is a parse error, so ReadCutout gets both
    // paths or is not called.
    colour_option->needs(app.get_option("--subject-alpha"));
    std::string pictures;
    app.add_option("--pictures", pictures,
                   "Write into this folder, per seed, SEED_shot.png, SEED_plate.png, SEED_truth.png (the true alpha), SEED_foreground.png "
                   "(the subject's true colour), SEED_reference.png "
                   "(what the suggestion scores against), SEED_suggested.png and SEED_best.png (the mattes) and "
                   "SEED_regions.png (screen black, band grey, subject white)");
    CLI11_PARSE(app, argc, argv);

    int width = 0, height = 0;
    // Both numbers must be read and be at least 16, so "480" alone and "8x8" are turned down.
    if (std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2 || width < 16 || height < 16) {
        fmt::print(stderr, "suggest-report: --size wants WIDTHxHEIGHT\n");
        return 2;
    }
    std::vector<std::uint64_t> seeds;
    try {
        seeds = ParseSeeds(seeds_text);
    } catch (const std::exception&) {
        fmt::print(stderr, "suggest-report: --seeds wants numbers and ranges, as 1-8 or 101,105\n");
        return 2;
    }
    // Evenwall is in the stack only when the plate is handed over, so the SADs of runs with and
    // without --no-plate come from different stacks and different grids.
    const std::string stack = no_plate ? "Mottlex+Corvane" : "Evenwall+Mottlex+Corvane";
    try {
        std::shared_ptr<const fxsample::Cutout> cutout;
        if (!cutout_colour.empty()) {
            cutout = ReadCutout(cutout_colour, cutout_alpha);
        }
        std::filesystem::path scratch;
        if (peers) {
            // mkdtemp fills in the X's in place, so this has to be a writable array and not a
            // string literal.
            char folder[] = "/tmp/suggest-report-XXXXXX";
            if (!mkdtemp(folder)) {
                throw std::runtime_error("cannot make a temporary folder");
            }
            scratch = folder;
        }
        fmt::print("{} on {}x{} {}shots, {}; SAD summed over pixels, alpha 0 to 1; band: mean signed error in levels "
                   "where the true alpha is 25-75% (above 0: too opaque); edge: premultiplied colour error in levels "
                   "where the true alpha is partial; beyond a screen that fills part of the frame nothing counts\n",
                   stack, width, height, hard ? "hard " : "", no_plate ? "no plate (the suggestion guesses one)" : "with the clean plate");
        // These widths mirror the row format in the loop below, and the four peer columns do the
        // same; change them together or the table goes out of line.
        fmt::print("{:>5} {:>9} {:>9} {:>9} {:>6} {:>11} {:>6} {:>5} {:>6} {:>6} {:>6} {:>6}", "seed", "default",
                   "suggested", "best", "ratio", "rank", "rho", "tried", "band", "best", "edge", "best");
        if (peers) {
            fmt::print(" {:>10} {:>6} {:>10} {:>6}", "chromakey", "edge", "colorkey", "edge");
        }
        fmt::print("\n");
        double worst = 0.0, rho_sum = 0.0, worst_band = 0.0;
        int beat_chromakey = 0, edge_below = 0;
        for (std::uint64_t seed : seeds) {
            fxsample::ShotOptions shot = hard ? fxsample::HardShot(seed, width, height)
                                              : fxsample::VariedShot(seed, width, height);
            // One cutout is shared by all the seeds. Without --subject-colour the pointer is null
            // and the drawn subject stays.
            shot.cutout = cutout;
            const fxsample::SampleShot sample = fx::cli::MakeMeasuredShot(shot);
            // Measured on the sample already drawn, so that the pictures and the peers below see
            // the very same pixels.
            const auto m = fx::cli::MeasureSuggestion(sample, stack, 0, !no_plate, !pictures.empty());
            if (!pictures.empty()) {
                WritePictures(pictures, seed, sample, m);
            }
            // The suggestion is itself a candidate of the grid, so the ratio is not below 1, and
            // 1.000 means that it matched the best. For example, 105 against 100 gives 1.050.
            const double ratio = m.suggested_sad / m.best_sad;
            worst = std::max(worst, ratio);
            // Compares two signed errors, so opposite signs add up: 6 levels too opaque against a
            // best of -2 counts as 8.
            worst_band = std::max(worst_band, std::abs(m.band_error - m.best_band_error));
            rho_sum += m.spearman;
            fmt::print("{:>5} {:>9.1f} {:>9.1f} {:>9.1f} {:>6.3f} {:>11} {:>6.3f} {:>5} {:>6.1f} {:>6.1f} {:>6.2f} {:>6.2f}",
                       seed, m.defaults_sad, m.suggested_sad, m.best_sad, ratio, fmt::format("{}/{}", m.rank, m.grid),
                       m.spearman, m.tried, m.band_error, m.best_band_error, m.edge_colour, m.best_edge_colour);
            if (peers) {
                // The same file name serves every seed and both keyers. It has to be written
                // before RunPeer starts, as ffmpeg reads it from disk. The backing is estimated
                // from the same picture as in MeasureSuggestion, so the peers key on the same
                // colour as the suggestion.
                const auto file = scratch / "shot.png";
                const fx::World picture = fx::cli::ToWorld(sample.shot);
                fx::WriteImage(file.string(), picture);
                const PF_Pixel backing = fx::EstimateBackingColor(picture);
                const PeerResult chroma = RunPeer("chromakey", file, sample, backing);
                const PeerResult color = RunPeer("colorkey", file, sample, backing);
                // A tie in SAD counts for the suggestion, while the edge colour must be strictly
                // below both peers.
                beat_chromakey += m.suggested_sad <= chroma.sad;
                edge_below += m.edge_colour < chroma.edge_colour && m.edge_colour < color.edge_colour;
                fmt::print(" {:>10.1f} {:>6.2f} {:>10.1f} {:>6.2f}", chroma.sad, chroma.edge_colour, color.sad,
                           color.edge_colour);
                if (verbose) {
                    fmt::print("\n      chromakey: {}\n      colorkey:  {}", chroma.setting, color.setting);
                }
            }
            // The table row has been left open until here so that the peer columns could join it.
            fmt::print("\n      {}\n", fxsample::DescribeShot(shot));
            if (verbose) {
                fmt::print("      suggested: {}\n      best:      {}\n", m.line, m.best_line);
                const auto show = [](const char* what, const auto& r) {
                    fmt::print("      {:<10} SAD in screen {:.1f}, band {:.1f}, subject {:.1f}\n", what, r.screen,
                               r.band, r.core);
                };
                show("suggested", m.suggested_regions);
                show("best", m.best_regions);
                show("reference", m.reference_regions);
                fmt::print("      band error: suggested {:.1f}, best {:.1f}, reference {:.1f}\n", m.band_error,
                           m.best_band_error, m.reference_band_error);
                fmt::print("      score: suggested {:.1f}, best {:.1f}, lowest {:.1f} (its SAD {:.1f})\n", m.suggested_score,
                           m.best_score, m.lowest_score, m.lowest_sad);
            }
            // Output to a file or pipe is held back in a buffer; flushing shows each seed as soon
            // as it is done.
            std::fflush(stdout);
        }
        fmt::print("ratio: suggested SAD / best SAD of the exhaustive search; rank: the suggestion's place among its "
                   "candidates by true SAD; rho: Spearman's rank correlation of the suggestion's score with the true "
                   "SAD over all candidates; tried: candidates the suggestion rendered\n");
        fmt::print("worst ratio {:.3f}, mean rho {:.3f}, band error at most {:.1f} levels from the best's{}\n", worst,
                   rho_sum / static_cast<double>(seeds.size()), worst_band,
                   peers ? fmt::format("; at or below chromakey's SAD on {} of {} shots, edge colour below both "
                                       "peers on {} of {}",
                                       beat_chromakey, seeds.size(), edge_below, seeds.size())
                         : "");
        // The scratch folder can go only now, since every seed has reused it.
        if (peers) {
            std::filesystem::remove_all(scratch);
        }
        // The worst seed decides, not the mean: a single shot whose suggested SAD is more than 10%
        // above the best makes the run fail, however well the others did.
        return worst <= 1.1 ? 0 : 1;
    } catch (const std::exception& e) {
        fmt::print(stderr, "suggest-report: {}\n", e.what());
        return 1;
    }
}
