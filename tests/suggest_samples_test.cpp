// fxhost suggest: its settings against the best of the grid on the sample
// shots, and the frames it cannot suggest anything for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <numbers>
#include <memory>
#include <optional>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>

#include <string>
#include <utility>

#include <fmt/core.h>
#include <vector>

#include "cli/backing_estimate.h"
#include "images/image_io.h"
#include "suggest/suggest.h"
#include "suggest/suggest_measure.h"
#include "tests/support/fxhost_run.h"
#include "tests/support/harness.h"

namespace fx::test {
namespace {

// The stack a suggestion is measured on: the backing corrector only with the plate.
const char* SuggestStack(bool with_plate)
{
    return with_plate ? "Evenwall+Mottlex+Corvane" : "Mottlex+Corvane";
}

TEST(SuggestSamples, TheSuggestionComesCloseToTheBestOfTheGrid)
{
    struct Sample {
        fxsample::ScreenColor screen;
        bool uneven;
        fxsample::Grain grain;
        const char* stack;
        bool with_plate;  // without, the suggestion guesses one from the frame
    };
    const std::vector<Sample> samples = {
        {fxsample::ScreenColor::Green, true, fxsample::Grain::Heavy, "Evenwall+Mottlex+Corvane", true},
        {fxsample::ScreenColor::Blue, false, fxsample::Grain::Light, "Evenwall+Mottlex+Corvane", true},
        {fxsample::ScreenColor::Blue, true, fxsample::Grain::Light, "Mottlex+Corvane", false},
    };
    for (const Sample& s : samples) {
        fxsample::ShotOptions options;
        options.screen = s.screen;
        options.uneven = s.uneven;
        options.grain = s.grain;
        options.width = 192;
        options.height = 108;
        SCOPED_TRACE(std::string(fxsample::ScreenName(s.screen)) + (s.uneven ? " uneven " : " even ") + s.stack);
        const auto m = cli::MeasureSuggestion(options, s.stack, 2, s.with_plate);
        EXPECT_LE(m.suggested_sad, 1.2 * m.best_sad) << m.line;
        // Far better than the defaults, which leave grain and dim corners in the matte.
        EXPECT_LT(m.suggested_sad, 0.6 * m.defaults_sad) << m.line;
    }
}

// The varied set: what each seed draws is what the shot shows, and the shot
// is its true foreground over the plate by its true alpha.
TEST(SuggestSamples, VariedShotsAreComposedFromTheirTruth)
{
    int green = 0, small = 0, blurred = 0, clean = 0;
    for (std::uint64_t seed = 300; seed < 340; ++seed) {
        const fxsample::ShotOptions o = fxsample::VariedShot(seed, 96, 54);
        green += o.screen == fxsample::ScreenColor::Green;
        small += o.subject_scale < 0.7;
        blurred += o.motion_blur > 0;
        clean += !o.plate_grain;
        const auto [r, g, b] = *o.screen_rgb;
        EXPECT_GT(o.screen == fxsample::ScreenColor::Green ? g : b, std::max(o.screen == fxsample::ScreenColor::Green ? b : g, r))
            << fxsample::DescribeShot(o);
    }
    // Each kind turns up in a fair share of the seeds.
    EXPECT_EQ(green, 20);
    for (int count : {small, blurred, clean}) {
        EXPECT_GT(count, 4);
        EXPECT_LT(count, 36);
    }

    // A subject of one's own: an orange disc with a soft rim, twice as wide as high a picture.
    auto disc = std::make_shared<fxsample::Cutout>();
    disc->width = 120;
    disc->height = 60;
    for (int y = 0; y < disc->height; ++y) {
        for (int x = 0; x < disc->width; ++x) {
            const double r = std::hypot(x + 0.5 - 60.0, y + 0.5 - 30.0);
            disc->rgb.insert(disc->rgb.end(), {230, 140, 40});
            disc->alpha.push_back(static_cast<std::uint8_t>(std::lround(255.0 * std::clamp(22.0 - r, 0.0, 1.0))));
        }
    }
    struct Case {
        std::uint64_t seed;
        int motion_blur;
        bool plate_grain;
        bool cutout;
    };
    for (const Case& c : std::vector<Case>{{7, 0, false, false}, {7, 6, false, false}, {8, 0, true, false},
                                           {8, 4, true, true}}) {
        fxsample::ShotOptions o = fxsample::VariedShot(c.seed, 240, 135);
        o.motion_blur = c.motion_blur;
        o.plate_grain = c.plate_grain;
        if (c.cutout) {
            o.cutout = disc;
            o.subject_scale = 1.0;
        }
        SCOPED_TRACE(fxsample::DescribeShot(o));
        const auto a = fxsample::MakeSampleShot(o);
        const auto b = fxsample::MakeSampleShot(o);
        EXPECT_EQ(a.shot.pixels, b.shot.pixels);
        // shot - (foreground a + plate (1 - a)) is the grain alone: mean about 0,
        // spread about the grain's (and the plate's, when it has its own).
        double sum = 0, squares = 0;
        std::size_t n = 0, partial = 0;
        for (int y = 0; y < o.height; ++y) {
            for (int x = 0; x < o.width; ++x) {
                const double alpha = a.alpha.at(x, y, 0) / 255.0;
                partial += alpha > 0 && alpha < 1;
                const int channel = 1;  // green: its grain is grain_sigma
                const double composed = a.foreground.at(x, y, channel) * alpha + a.plate.at(x, y, channel) * (1 - alpha);
                const double d = a.shot.at(x, y, channel) - composed;
                sum += d;
                squares += d * d;
                ++n;
            }
        }
        if (c.cutout) {
            // The disc alone, 22 of 60 rows in radius, at the frame's height:
            // its area and nothing drawn beside it.
            double coverage = 0;
            for (std::uint8_t v : a.alpha.pixels) {
                coverage += v / 255.0;
            }
            const double radius = 22.0 * o.height / 60.0;
            EXPECT_NEAR(coverage, std::numbers::pi * radius * radius, 0.05 * std::numbers::pi * radius * radius);
            EXPECT_EQ(a.alpha.at(5, 5, 0), 0);
            EXPECT_EQ(a.foreground.at(o.width / 2, o.height / 2, 0), 230);
        }
        const double mean = sum / n, spread = std::sqrt(squares / n - mean * mean);
        EXPECT_LT(std::abs(mean), 0.5);
        const double expected = o.grain_sigma * (c.plate_grain ? std::sqrt(2.0) : 1.0);
        EXPECT_GT(spread, 0.6 * expected);
        EXPECT_LT(spread, 1.2 * expected + 0.5);
        if (c.motion_blur > 0) {
            // A smeared subject has a wider band of partial alpha than the sharp one.
            fxsample::ShotOptions sharp = o;
            sharp.motion_blur = 0;
            const auto s = fxsample::MakeSampleShot(sharp);
            std::size_t sharp_partial = 0;
            for (std::uint8_t v : s.alpha.pixels) {
                sharp_partial += v > 0 && v < 255;
            }
            EXPECT_GT(partial, sharp_partial * 3 / 2);
        }
    }
}

bool FfmpegEncodes()
{
    ScratchDir dir;
    const RunResult run = RunProgram("ffmpeg", {"-v", "error", "-hide_banner", "-encoders"}, dir);
    return run.status == 0 && run.out.find("libx264") != std::string::npos && run.out.find("mjpeg") != std::string::npos;
}

// The hard set draws what each kind says, and the truth stays the truth.
TEST(SuggestSamples, HardShotsDrawWhatTheySay)
{
    const auto spread = [](const fxsample::SampleShot& a, int channel, int x0, int y0, int x1, int y1) {
        double sum = 0, squares = 0;
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (a.alpha.at(x, y, 0) == 0) {
                    const double d = a.shot.at(x, y, channel) - a.plate.at(x, y, channel);
                    sum += d;
                    squares += d * d;
                    ++n;
                }
            }
        }
        return std::sqrt(squares / n - (sum / n) * (sum / n));
    };
    for (std::uint64_t seed = 700; seed < 714; ++seed) {
        const fxsample::ShotOptions o = fxsample::HardShot(seed, 240, 135);
        SCOPED_TRACE(fxsample::DescribeShot(o));
        const fxsample::ShotOptions varied = fxsample::VariedShot(seed, 240, 135);
        EXPECT_EQ(o.screen, varied.screen);
        const int backing = o.screen == fxsample::ScreenColor::Green ? 1 : 2;
        const auto a = fxsample::MakeSampleShot(o);
        switch (seed % 7) {
        case 0:  // grain of about 10 levels in the screen's channel, the plate's its own: sqrt(2) as much between them
            EXPECT_GT(spread(a, backing, 0, 0, 40, 40), 0.8 * 9.0 * std::sqrt(2.0));
            EXPECT_LT(spread(a, backing, 0, 0, 40, 40), 1.2 * 11.0 * std::sqrt(2.0));
            EXPECT_TRUE(o.plate_grain);
            break;
        case 1:
            EXPECT_LT((*o.screen_rgb)[backing], 80.0);
            EXPECT_LT(a.screen_rgb[static_cast<std::size_t>(backing)], 80);
            break;
        case 2: EXPECT_FALSE(o.uneven || o.falloff > 0); break;
        case 3: EXPECT_EQ(o.compression, fxsample::ShotOptions::Compression::H264); break;
        case 4: EXPECT_EQ(o.compression, fxsample::ShotOptions::Compression::Jpeg); break;
        case 5: {
            // The edge pixels lean to the screen's colour in the shot; the true foreground does not.
            fxsample::ShotOptions clean = o;
            clean.spill = 0;
            const auto b = fxsample::MakeSampleShot(clean);
            EXPECT_EQ(a.foreground.pixels, b.foreground.pixels);
            EXPECT_EQ(a.alpha.pixels, b.alpha.pixels);
            double lean = 0;
            int n = 0;
            for (std::size_t i = 0; i < a.alpha.pixels.size(); ++i) {
                if (a.alpha.pixels[i] > 32 && a.alpha.pixels[i] < 224) {
                    lean += a.shot.pixels[i * 4 + backing] - b.shot.pixels[i * 4 + backing];
                    ++n;
                }
            }
            EXPECT_GT(lean / n, 1.0);
            break;
        }
        default: {
            // The wall beyond the screen, in the shot and the plate alike, and marked.
            ASSERT_EQ(a.beyond.pixels.size(), a.alpha.pixels.size());
            EXPECT_EQ(a.beyond.at(0, 60, 0), 1);
            EXPECT_EQ(a.beyond.at(120, 134, 0), 0);
            EXPECT_LT(std::abs(a.plate.at(0, 60, 1) - 71), 20);
            EXPECT_LT(std::abs(a.shot.at(0, 60, 1) - a.plate.at(0, 60, 1)), 40);
            break;
        }
        }
    }
    if (!FfmpegEncodes()) {
        GTEST_SKIP() << "ffmpeg with libx264 and mjpeg is not installed";
    }
    // Stored and read back through ffmpeg: the same size, close to the
    // original, not the same; the same bytes every time.
    for (std::uint64_t seed : {703, 704}) {
        const fxsample::ShotOptions o = fxsample::HardShot(seed, 241, 135);
        SCOPED_TRACE(fxsample::DescribeShot(o));
        const auto lossless = fxsample::MakeSampleShot(o);
        const auto stored = cli::MakeMeasuredShot(o);
        EXPECT_EQ(stored.shot.pixels, cli::MakeMeasuredShot(o).shot.pixels);
        ASSERT_EQ(stored.shot.pixels.size(), lossless.shot.pixels.size());
        double error = 0;
        for (std::size_t i = 0; i < stored.shot.pixels.size(); ++i) {
            error += std::abs(stored.shot.pixels[i] - lossless.shot.pixels[i]);
        }
        error /= static_cast<double>(stored.shot.pixels.size());
        EXPECT_GT(error, 0.3);
        EXPECT_LT(error, 8.0);
        EXPECT_NE(stored.plate.pixels, lossless.plate.pixels);
        EXPECT_EQ(stored.alpha.pixels, lossless.alpha.pixels);
    }
}

// Colour stored once per 2x2 pixels and spread back by the decoder is told
// from colour kept per pixel, in a crop at an odd offset too.
TEST(SuggestSamples, ColourSharedOverTwoByTwoPixelsIsFound)
{
    const auto crop = [](const World& w, int dx, int dy) {
        World out(w.width() - dx, w.height() - dy, 0);
        for (int y = 0; y < out.height(); ++y) {
            for (int x = 0; x < out.width(); ++x) {
                out.at(x, y) = w.at(x + dx, y + dy);
            }
        }
        return out;
    };
    for (std::uint64_t seed = 700; seed < 714; ++seed) {
        const fxsample::ShotOptions o = fxsample::HardShot(seed, 240, 135);
        SCOPED_TRACE(fxsample::DescribeShot(o));
        const World lossless = cli::ToWorld(fxsample::MakeSampleShot(o).shot);
        EXPECT_FALSE(cli::ChromaShared(lossless));
        EXPECT_FALSE(cli::ChromaShared(crop(lossless, 1, 1)));
    }
    if (!FfmpegEncodes()) {
        GTEST_SKIP() << "ffmpeg with libx264 and mjpeg is not installed";
    }
    for (std::uint64_t seed : {703, 704, 710, 711}) {
        const fxsample::ShotOptions o = fxsample::HardShot(seed, 240, 135);
        SCOPED_TRACE(fxsample::DescribeShot(o));
        const auto stored = cli::MakeMeasuredShot(o);
        const World shot = cli::ToWorld(stored.shot);
        EXPECT_TRUE(cli::ChromaShared(shot));
        EXPECT_TRUE(cli::ChromaShared(crop(shot, 1, 0)));
        EXPECT_TRUE(cli::ChromaShared(crop(shot, 1, 1)));
        EXPECT_TRUE(cli::ChromaShared(cli::ToWorld(stored.plate)));
    }
    // A black frame has no colour to share.
    EXPECT_FALSE(cli::ChromaShared(World(16, 16, 0)));
}

// Shots of the varied set, with and without their plate, against an
// exhaustive search of the same sliders scored on the true alpha: seeds that
// were held out from the tuning when they were first measured, and shots that
// once misled the reference.
struct VariedCase {
    std::uint64_t seed;
    bool with_plate;
    const char* why;
    bool hard = false;  // of the hard set (HardShot)
};

void PrintTo(const VariedCase& c, std::ostream* os)
{
    *os << (c.hard ? "hard " : "") << "seed " << c.seed << (c.with_plate ? " with the plate: " : " no plate: ") << c.why;
}

const VariedCase kVariedCases[] = {
    {101, true, "held out"},
    {102, true, "held out"},
    {103, false, "held out"},
    {104, false, "held out"},
    {301, true, "a board of a colour near the screen's, which the keyer leaves partly clear"},
    {304, true, "a 6-pixel motion blur over hair and skin of different colours"},
    {401, false, "a dim screen corner beside a guessed plate"},
    {501, true, "held out"},
    {502, true, "held out"},
    {503, false, "held out"},
    {504, false, "held out"},
    {701, true, "held out: a dark screen", true},
    {703, true, "held out: H.264", true},
    {707, true, "held out: heavy grain on the shot and the plate", true},
    {1104, true, "held out: spill", true},
    {1107, false, "held out: a dark screen", true},
    {1101, true, "even light: a dark board near the screen's colour, which the lenient setting keys out", true},
    {1101, false, "even light: a dark board near the screen's colour, which the lenient setting keys out", true},
    {706, false, "held out: a screen that fills part of the frame", true},
    {1105, false, "held out: a screen that fills part of the frame", true},
    {804, false, "a screen that fills part of the frame, falling off into a dim corner", true},
    {713, true, "a screen that fills part of the frame, fine hair beside the wall", true},
    {2617, false, "a subject that fills most of a part screen beside a grey wall, which leads in red by a few levels", true},
    {2652, false, "a part screen whose strip beside the wall solves partly opaque against the guessed plate", true},
    {1110, true, "JPEG, whose colour shared over 2x2 pixels spreads the edges into a halo", true},
    {809, true, "JPEG with heavy grain: the halo steepened away, not the grain with it", true},
    {815, true, "H.264 with grain: the halo steepened away, not the grain with it", true},
    {2153, true, "JPEG over a 4-pixel motion blur, which the luma shows: steepened less than a hard edge", true},
    {1607, true, "JPEG over a 4-pixel motion blur, which the luma shows: steepened less than a hard edge", true},
    {2453, true, "H.264 over hard edges, whose halo the solve leaves soft: steepened from a wider mean", true},
    {2824, true, "H.264 over a 4-pixel motion blur, whose steepened band comes out too opaque at its upper end", true},
    {2180, true, "H.264 whose screen blocks beside the subject solve as flat faint patches, which are no strands", true},
    {1303, true, "held out: a dark screen", true},
    {1304, false, "held out: even light", true},
    {1306, true, "held out: JPEG", true},
    {1308, false, "held out: a screen that fills part of the frame", true},
    {1502, false, "held out: JPEG", true},
    {1509, true, "held out: JPEG", true},
    {1503, true, "held out: spill", true},
    {1706, true, "held out: spill", true},
    {1707, false, "held out: a screen that fills part of the frame", true},
    {1802, true, "held out: H.264", true},
    {1807, true, "held out: a dark screen", true},
    {1814, false, "held out: a dark screen", true},
    {1905, false, "held out: a dark screen", true},
    {1913, false, "held out: an evenly lit screen", true},
    {1953, false, "held out: heavy grain on the shot", true},
    {1975, true, "held out: a dark screen", true},
    {1977, true, "held out: H.264", true},
    {1979, false, "held out: spill", true},
    {2004, true, "held out: a 7-pixel motion blur", true},
    {1997, true, "held out: an evenly lit screen", true},
    {1992, false, "held out: JPEG", true},
    {2705, true, "held out: H.264", true},
    {2714, false, "held out: a weak spill", true},
    {1622, true, "spill, which tints the subject's opaque rim toward the screen", true},
    {2077, false, "spill, which tints the subject's opaque rim toward the screen", true},
    {2182, true, "spill on hard edges, which tints the soft edge beyond the rim as well", true},
    {2336, false, "spill on hard edges, which tints the soft edge beyond the rim as well", true},
    {2014, true, "spill on a subject smeared by motion, which the rim shows where the edges run along the rows", true},
    {2000, true, "a weak spill that tints fewer of the rim's pixels, on edges as steep as a stronger spill's", true},
    {2483, false, "spill on a subject smeared by motion, which the rim shows where the edges run along the rows", true},
    {2532, false, "strong spill on a subject smeared by motion, against a guessed plate: solved for most of what the rim shows", true},
    {2038, true, "a dark screen with heavy grain: searched over its larger other channel's density", true},
    {2059, true, "a dark screen: searched over its larger other channel's density", true},
    {2038, false, "a dark screen with heavy grain and a guessed plate: searched over its larger other channel's density", true},
    {1, true, "a screen dark enough after its falloff to be searched over its larger other channel's density"},
    {2324, true, "heavy grain on a green screen: searched over the grain filter's Matte Density", true},
    {2310, true, "heavy grain on a green screen: searched over the grain filter's Matte Density", true},
};

class VariedShots : public testing::TestWithParam<VariedCase> {};

TEST_P(VariedShots, ComeCloseToTheExhaustiveBest)
{
    const VariedCase& c = GetParam();
    const fxsample::ShotOptions shot = c.hard ? fxsample::HardShot(c.seed, 240, 135) : fxsample::VariedShot(c.seed, 240, 135);
    SCOPED_TRACE(fxsample::DescribeShot(shot));
    if (shot.compression != fxsample::ShotOptions::Compression::None && !FfmpegEncodes()) {
        GTEST_SKIP() << "ffmpeg with libx264 and mjpeg is not installed";
    }
    const auto m = cli::MeasureSuggestion(shot, SuggestStack(c.with_plate), 0, c.with_plate);
    EXPECT_LE(m.suggested_sad, 1.1 * m.best_sad) << m.line << "\nbest: " << m.best_line;
    if (c.hard) {
        // The soft edge is no more too opaque or too clear than the best's.
        EXPECT_LE(std::abs(m.band_error - m.best_band_error), 10.0) << m.line << "\nbest: " << m.best_line;
    }
    // The score orders the candidates as the true alpha does, and the search
    // renders a small share of them.
    EXPECT_GT(m.spearman, 0.95);
    EXPECT_LT(m.tried * 10, m.grid);
}

INSTANTIATE_TEST_SUITE_P(SuggestSamples, VariedShots, testing::ValuesIn(kVariedCases),
                         [](const testing::TestParamInfo<VariedCase>& info) {
                             return std::string(info.param.hard ? "hard_" : "") + "seed_" + std::to_string(info.param.seed) +
                                    (info.param.with_plate ? "_plate" : "_no_plate");
                         });

// The reference matte against the true alpha over the counted pixels that
// `keep` takes: its shortfall from opaque summed where the true alpha is
// opaque, and its excess over the true alpha summed where that is partial.
struct ReferenceError {
    double opaque = 0.0, shortfall = 0.0, partial = 0.0, excess = 0.0;
};
template <typename Keep>
ReferenceError ReferenceAgainstTruth(const fxsample::SampleShot& sample, const cli::SuggestMeasure& m, Keep keep)
{
    ReferenceError e;
    for (std::size_t p = 0; p < sample.alpha.pixels.size(); ++p) {
        if (!cli::Counted(sample, p) || !keep(p)) {
            continue;
        }
        const int a = sample.alpha.pixels[p];
        if (a == 255) {
            e.opaque += 1.0;
            e.shortfall += 255.0 - m.reference_matte[p];
        } else if (a > 0) {
            e.partial += 1.0;
            e.excess += m.reference_matte[p] - a;
        }
    }
    return e;
}

// Without a plate the suggestion guesses one from the screen around the
// subject. A dark board near the screen's colour keys out partly, and the
// guess must not take its colour for the screen's there (a dim corner's
// blocks are guessed from the median of their screen area): else the board
// reads as partly clear, and so does the matte suggested for it.
TEST(SuggestSamples, AGuessedPlateDoesNotTakeADarkBoardForTheScreen)
{
    struct Case {
        int seed;
        const char* what;
    };
    for (const Case& c : {Case{2043, "beside the subject on a screen that fills part of the frame, falling off"},
                          Case{1101, "apart from the subject on an evenly lit screen"}}) {
        const fxsample::ShotOptions options = fxsample::HardShot(c.seed, 240, 135);
        SCOPED_TRACE(fmt::format("seed {}: a board {}; {}", c.seed, c.what, fxsample::DescribeShot(options)));
        const fxsample::SampleShot sample = cli::MakeMeasuredShot(options);
        const auto m = cli::MeasureSuggestion(sample, SuggestStack(false), 0, false, true);
        const ReferenceError e = ReferenceAgainstTruth(sample, m, [](std::size_t) { return true; });
        ASSERT_GT(e.opaque, 0.0);
        // The reference's mean shortfall from opaque, in levels, where the
        // subject (the board with it) is opaque: about 16 where the guess took
        // the board's colour.
        EXPECT_LT(e.shortfall / e.opaque, 5.0);
        EXPECT_LE(m.suggested_sad, 1.1 * m.best_sad) << m.line << "\nbest: " << m.best_line;
    }
}

// A hard shot as measured, and the reference that the suggestion builds for
// it from the frame alone, or from the frame and its plate.
struct ShotReference {
    fxsample::SampleShot sample;
    cli::Reference reference;
};

ShotReference ReferenceOf(const fxsample::ShotOptions& options, bool with_plate)
{
    ShotReference r{cli::MakeMeasuredShot(options), {}};
    const World frame = cli::ToWorld(r.sample.shot);
    const World plate = cli::ToWorld(r.sample.plate);
    const World* given = with_plate ? &plate : nullptr;
    const PF_Pixel backing = EstimateBackingColor(frame);
    cli::EffectStack stack(SuggestStack(with_plate));
    cli::StackSearch search(stack, frame, given, backing);
    r.reference = cli::BuildReference(search, frame, given, backing);
    return r;
}

// On a dark screen few pixels key out fully at the lenient setting, and a
// bluish prop near the screen's colour keys out in part: the guess must not
// take that part's colour for the screen's (the light on a screen scales its
// colour, and the prop's stands off that line), else the prop reads as partly
// clear in the reference.
TEST(SuggestSamples, AGuessedPlateDoesNotTakeAPropsKeyedPixelsForTheScreen)
{
    const fxsample::ShotOptions options = fxsample::HardShot(1107, 240, 135);
    SCOPED_TRACE(fxsample::DescribeShot(options));
    const auto [sample, reference] = ReferenceOf(options, false);
    // The reference's shortfall from opaque, summed where the subject (the
    // prop with it) is opaque, in pixels' worth: 87 where the guess took the
    // prop's colour for the screen's, 44 with the true plate.
    double shortfall = 0.0;
    for (std::size_t p = 0; p < sample.alpha.pixels.size(); ++p) {
        if (reference.counted[p] != 0 && sample.alpha.pixels[p] == 255) {
            shortfall += (255.0 - reference.opacity[p]) / 255.0;
        }
    }
    EXPECT_LT(shortfall, 55.0);
}

// The reference's opacity in pixels' worth where no strand of hair reaches
// (more than 8 pixels from any that the true alpha holds above 0), and of the
// faint strands (true alpha under 25%) what it keeps and what there is.
struct StrayOpacity {
    double away = 0.0, strands = 0.0, true_strands = 0.0;
};

StrayOpacity StrayOpacityOf(const fxsample::SampleShot& sample, const cli::Reference& reference)
{
    constexpr int kApart = 8;
    const int width = sample.shot.width, height = sample.shot.height;
    std::vector<std::uint8_t> apart(sample.alpha.pixels.size(), 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (sample.alpha.pixels[static_cast<std::size_t>(y) * width + x] == 0) {
                continue;
            }
            for (int py = std::max(0, y - kApart); py <= std::min(height - 1, y + kApart); ++py) {
                for (int px = std::max(0, x - kApart); px <= std::min(width - 1, x + kApart); ++px) {
                    apart[static_cast<std::size_t>(py) * width + px] = 0;
                }
            }
        }
    }
    StrayOpacity o;
    for (std::size_t p = 0; p < apart.size(); ++p) {
        if (reference.counted[p] == 0) {
            continue;
        }
        if (apart[p] != 0) {
            o.away += reference.opacity[p] / 255.0;
        }
        const int a = sample.alpha.pixels[p];
        if (a > 0 && a < 64) {
            o.strands += std::min(reference.opacity[p], static_cast<float>(a)) / 255.0;
            o.true_strands += a / 255.0;
        }
    }
    return o;
}

// Grain on a screen stored as H.264 or JPEG comes back in clumps of a block or
// so, which the solve reads as faint strands standing above the screen's
// noise; the search then favours the settings that leave the grain in. The
// reference must hold the screen clear away from the subject, where no strand
// of hair reaches, and keep the strands that grow from it.
TEST(SuggestSamples, SharedColourGrainIsNoStrandAwayFromTheSubject)
{
    if (!FfmpegEncodes()) {
        GTEST_SKIP() << "ffmpeg with libx264 and mjpeg is not installed";
    }
    for (const int seed : {2349, 2377, 2335, 2307}) {
        const fxsample::ShotOptions options = fxsample::HardShot(seed, 240, 135);
        SCOPED_TRACE(fxsample::DescribeShot(options));
        const auto [sample, reference] = ReferenceOf(options, true);
        ASSERT_TRUE(cli::ChromaShared(cli::ToWorld(sample.shot)));
        const StrayOpacity o = StrayOpacityOf(sample, reference);
        // 13 to 31 away where the clumps were read as strands; of the faint
        // strands' opacity 29 to 44% kept, 22 to 38% with the whole screen
        // area held clear.
        EXPECT_LT(o.away, 3.0);
        EXPECT_GT(o.strands, 0.25 * o.true_strands);
    }
}

// A plate guessed from the frame is smooth, and where the true one is not
// (falloff into a corner, light that varies over less than a block) the solve
// reads patches of the screen as faint strands standing above its noise, far
// from the subject. Against a guessed plate a strand counts only where it
// grows from the subject.
TEST(SuggestSamples, AGuessedPlatesMissesAreNoStrandAwayFromTheSubject)
{
    struct Case {
        int seed;
        double away;  // the most opacity away from the subject, in pixels' worth
    };
    // Away from the subject 70, 38, 36 and 29 where they were read as strands,
    // 48, 18, 28 and 21 now (the rest joins the band or the wall's edge); the
    // faint strands keep 60 to 87% of their opacity either way.
    for (const Case& c : {Case{2155, 58.0}, Case{1644, 28.0}, Case{2113, 32.0}, Case{2421, 25.0}}) {
        const fxsample::ShotOptions options = fxsample::HardShot(c.seed, 320, 180);
        SCOPED_TRACE(fxsample::DescribeShot(options));
        const auto [sample, reference] = ReferenceOf(options, false);
        const StrayOpacity o = StrayOpacityOf(sample, reference);
        EXPECT_LT(o.away, c.away);
        EXPECT_GT(o.strands, 0.5 * o.true_strands);
    }
}

// Where the colour is shared over 2x2 pixels a block of the screen whose
// stored colour came out a little off reads as a flat patch of faint opacity,
// and next to the subject such patches join its band as strands of hair
// would: the search then favours the settings that leave them in. The
// reference holds the screen area clear where the true alpha is 0 (17 to 75
// pixels' worth of opacity there on the patchy shots here when the patches
// were kept), but keeps the part of a prop near the screen's colour that the
// lenient setting keys out, which solves flat as well (a third of its true
// opacity or more where it is kept whole, 0.1% where it was lowered too).
TEST(SuggestSamples, SharedColourBlocksAreNoStrandsBesideTheSubject)
{
    if (!FfmpegEncodes()) {
        GTEST_SKIP() << "ffmpeg with libx264 and mjpeg is not installed";
    }
    struct Case {
        int seed;
        bool prop;  // a prop in the screen area, else patches beside the subject
    };
    for (const Case c : {Case{2334, false}, Case{2369, false}, Case{2530, false}, Case{2551, false},
                         Case{2327, true}, Case{2321, true}}) {
        const fxsample::ShotOptions options = fxsample::HardShot(c.seed, 240, 135);
        SCOPED_TRACE(fxsample::DescribeShot(options));
        const auto [sample, reference] = ReferenceOf(options, true);
        ASSERT_TRUE(cli::ChromaShared(cli::ToWorld(sample.shot)));
        // In the screen area, in pixels' worth: the reference's opacity where
        // the true alpha is 0, and elsewhere the true alpha and as much of it
        // as the reference keeps.
        double clear = 0.0, kept = 0.0, opaque = 0.0;
        for (std::size_t p = 0; p < sample.alpha.pixels.size(); ++p) {
            if (reference.counted[p] == 0 || reference.screen[p] == 0) {
                continue;
            }
            const int a = sample.alpha.pixels[p];
            if (a == 0) {
                clear += reference.opacity[p] / 255.0;
            } else {
                kept += std::min(reference.opacity[p], static_cast<float>(a)) / 255.0;
                opaque += a / 255.0;
            }
        }
        if (c.prop) {
            EXPECT_GT(kept, 0.3 * opaque);
        } else {
            EXPECT_LT(clear, 12.0);
        }
    }
}

// Spill tints the subject's opaque rim toward the screen's colour, which the
// solve reads as partly clear: the reference must hold that rim opaque, else
// the search favours settings that key a little into the subject. On shots
// without spill the rim's partly opaque pixels (a blurred edge, a board near
// the screen's colour) must stay as solved: taken as opaque they key the soft
// edge too opaque.
struct RimCase {
    int seed;
    bool with_plate;
    bool spilled;
};

void PrintTo(const RimCase& c, std::ostream* os)
{
    *os << "hard seed " << c.seed << (c.with_plate ? " with the plate, " : " no plate, ")
        << (c.spilled ? "spilled" : "not spilled");
}

class SpilledRim : public testing::TestWithParam<RimCase> {};

TEST_P(SpilledRim, TheReferenceHoldsOnlyASpilledRimOpaque)
{
    const RimCase& c = GetParam();
    const fxsample::ShotOptions options = fxsample::HardShot(c.seed, 240, 135);
    SCOPED_TRACE(fxsample::DescribeShot(options));
    const fxsample::SampleShot sample = cli::MakeMeasuredShot(options);
    const auto m = cli::MeasureSuggestion(sample, SuggestStack(c.with_plate), 0, c.with_plate, true);
    // Between the screen and the sure subject.
    const ReferenceError e = ReferenceAgainstTruth(sample, m, [&](std::size_t p) { return m.region[p] == 1; });
    ASSERT_GT(e.opaque, 0.0);
    ASSERT_GT(e.partial, 0.0);
    if (c.spilled) {
        // The mean shortfall from opaque where the subject is opaque, in
        // levels: 15 to 20 where the rim was read as it was solved.
        EXPECT_LT(e.shortfall / e.opaque, 5.0);
    } else {
        // The mean excess over the true alpha where it is partial, in
        // levels: 1 to 2 as solved, 4 to 6 with the rim taken as opaque.
        EXPECT_LT(e.excess / e.partial, 3.0);
    }
    EXPECT_LE(m.suggested_sad, 1.1 * m.best_sad) << m.line << "\nbest: " << m.best_line;
}

INSTANTIATE_TEST_SUITE_P(SuggestSamples, SpilledRim,
                         testing::Values(RimCase{2035, true, true}, RimCase{1636, false, true},
                                         RimCase{1101, true, false}, RimCase{1105, false, false},
                                         RimCase{2036, true, false}),
                         [](const testing::TestParamInfo<RimCase>& info) {
                             return std::string(info.param.spilled ? "spilled_" : "unspilled_") + "seed_" +
                                    std::to_string(info.param.seed) +
                                    (info.param.with_plate ? "_plate" : "_no_plate");
                         });

// The reference's band (where the true alpha is 25 to 75%) must be neither
// too clear nor too opaque where the solve alone misreads it:
// - the spill that tints the rim tints the soft edge beyond it as well, which
//   the solve then reads too clear (18 to 23 levels on the spilled hard edges
//   here); solved again for the spill that the rim shows, it is not, and
//   unspilled shots keep their band as solved;
// - on a subject smeared along the rows by motion, the rim next to the sure
//   subject is partly transparent, spilled or not, but the edges along the
//   rows stay sharp and show the spill there: solved alone, the band of the
//   blurred spilled shots here is 13 to 19 levels too clear (3 or 4 now),
//   and the blurred unspilled ones keep theirs, against their plate or a
//   guessed one (whose smooth screen leaves the rim along the rows of
//   unspilled 2151 reading 0.24, next to the spilled shots' 0.25 to 0.35);
// - on a dim screen the grain is large against the distance from the
//   subject's colours to the backing: of many nearby subject colours, the one
//   that best fits a soft edge's pixel is the one its grain leans towards,
//   and the band read so alone is 12 to 18 levels too opaque on the dim shots
//   here (2 to 6 now).
// The search follows the reference's band to settings too clear or too
// opaque there.
struct BandCase {
    int seed;
    bool with_plate;
    const char* what;
};

void PrintTo(const BandCase& c, std::ostream* os)
{
    *os << "hard seed " << c.seed << (c.with_plate ? " with the plate, " : " no plate, ") << c.what;
}

class ReferenceBand : public testing::TestWithParam<BandCase> {};

TEST_P(ReferenceBand, IsNeitherTooClearNorTooOpaque)
{
    const BandCase& c = GetParam();
    const fxsample::ShotOptions options = fxsample::HardShot(c.seed, 240, 135);
    SCOPED_TRACE(fxsample::DescribeShot(options));
    const auto [sample, reference] = ReferenceOf(options, c.with_plate);
    EXPECT_LT(std::abs(cli::BandError(reference.opacity, sample)), 8.0);
}

INSTANTIATE_TEST_SUITE_P(SuggestSamples, ReferenceBand,
                         testing::Values(BandCase{2336, true, "spilled"}, BandCase{2182, true, "spilled"},
                                         BandCase{2343, false, "spilled"}, BandCase{2077, false, "spilled"},
                                         BandCase{1101, true, "unspilled"}, BandCase{2347, true, "unspilled"},
                                         BandCase{1105, false, "unspilled"}, BandCase{2318, false, "dim"},
                                         BandCase{2346, false, "dim"}, BandCase{2318, true, "dim"},
                                         BandCase{2325, true, "dim"}, BandCase{2364, true, "blurred_spilled"},
                                         BandCase{2315, true, "blurred_spilled"}, BandCase{2483, true, "blurred_spilled"},
                                         BandCase{2364, false, "blurred_spilled"}, BandCase{2084, false, "blurred_spilled"},
                                         BandCase{2109, true, "blurred_unspilled"}, BandCase{2165, true, "blurred_unspilled"},
                                         BandCase{2109, false, "blurred_unspilled"}, BandCase{2165, false, "blurred_unspilled"},
                                         BandCase{2151, false, "blurred_unspilled"}),
                         [](const testing::TestParamInfo<BandCase>& info) {
                             return std::string(info.param.what) + "_seed_" + std::to_string(info.param.seed) +
                                    (info.param.with_plate ? "_plate" : "_no_plate");
                         });

// Under heavy grain a soft edge blurred wide varies over a few pixels no
// more than the grain does, and stands apart from the plate in colour, as a
// flat board near the screen's colour does; it is a ramp, though, and not
// surely subject. Taken for subject, the reference reads the band opaque
// (about 40 levels too opaque in the mean on these shots) and the search
// follows it to settings too opaque there.
struct WideBlurCase {
    int seed;
    bool with_plate;
    double band;  // the most the reference's band may be too opaque, in levels
};

void PrintTo(const WideBlurCase& c, std::ostream* os)
{
    *os << "hard seed " << c.seed << (c.with_plate ? " with the plate" : " no plate") << ", the reference's band under "
        << c.band << " levels too opaque";
}

class WideBlur : public testing::TestWithParam<WideBlurCase> {};

TEST_P(WideBlur, UnderHeavyGrainIsNoSolidPatch)
{
    const WideBlurCase& c = GetParam();
    const fxsample::ShotOptions options = fxsample::HardShot(c.seed, 240, 135);
    SCOPED_TRACE(fxsample::DescribeShot(options));
    const auto m = cli::MeasureSuggestion(options, SuggestStack(c.with_plate), 0, c.with_plate);
    EXPECT_LT(m.reference_band_error, c.band);
    EXPECT_LE(m.suggested_sad, 1.1 * m.best_sad) << m.line << "\nbest: " << m.best_line;
}

INSTANTIATE_TEST_SUITE_P(SuggestSamples, WideBlur,
                         testing::Values(WideBlurCase{2184, true, 25.0}, WideBlurCase{2184, false, 25.0},
                                         WideBlurCase{2156, true, 21.0}),
                         [](const testing::TestParamInfo<WideBlurCase>& info) {
                             return "seed_" + std::to_string(info.param.seed) +
                                    (info.param.with_plate ? "_plate" : "_no_plate");
                         });

TEST(SuggestSamples, TheSearchReachesABestOffItsCoarseGridAndAsksOnce)
{
    std::vector<cli::TunedSlider> sliders(3);
    for (int s = 0; s < 3; ++s) {
        for (int v = 0; v <= 100; v += 5) {
            sliders[s].values.push_back(v);
        }
    }
    // A valley along which two sliders trade against each other, its floor at
    // (35, 60, 85): none of them a coarse value.
    std::set<cli::Candidate> asked;
    bool twice = false;
    const auto score = [&](const std::vector<cli::Candidate>& batch) {
        std::vector<double> out;
        for (const cli::Candidate& c : batch) {
            twice = twice || !asked.insert(c).second;
            const double along = (c[0] - 35) + (c[1] - 60), across = (c[0] - 35) - (c[1] - 60);
            out.push_back(0.1 * along * along + 4.0 * across * across + std::abs(c[2] - 85.0));
        }
        return out;
    };
    const cli::SearchResult found = cli::SearchSettings(sliders, score);
    EXPECT_EQ(found.best, (cli::Candidate{35, 60, 85}));
    EXPECT_FALSE(twice);
    EXPECT_EQ(found.tried, asked.size());
    EXPECT_LT(found.tried, 21u * 21u * 21u / 10u);
}

TEST(SuggestSamples, HelpSaysWhatItSearchesAndHowItCompares)
{
    ScratchDir dir;
    const RunResult help = RunFxhost({"suggest", "--help"}, dir);
    ASSERT_EQ(help.status, 0) << help.err;
    for (const char* text : {"Master Offset     0, 5,", "Clean Up          0,", "Red, Green or Blue Density  0,",
                             "Mottlex Matte Density       0, 50", "Coarse to fine", "sum of absolute differences"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(help.out.find("squared"), std::string::npos);
}

TEST(SuggestSamples, RankCorrelation)
{
    struct Case {
        std::vector<double> a, b;
        double rho;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3, 4}, {10, 20, 30, 40}, 1.0},
        {{1, 2, 3, 4}, {4, 3, 2, 1}, -1.0},
        {{1, 2, 3, 4, 5}, {2, 1, 4, 3, 5}, 0.8},
        {{1, 1, 2, 3}, {5, 5, 6, 7}, 1.0},  // ties ranked by their mean
        {{1, 2, 3}, {7, 7, 7}, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(cli::Spearman(c.a, c.b), c.rho, 1e-12);
    }
}

TEST(SuggestSamples, APrintedSuggestionRendersAsApplyDoes)
{
    ScratchDir dir;
    fxsample::ShotOptions options;
    options.width = 96;
    options.height = 64;
    const auto sample = fxsample::MakeSampleShot(options);
    WriteImage(dir / "shot.png", cli::ToWorld(sample.shot));
    WriteImage(dir / "plate.png", cli::ToWorld(sample.plate));
    const RunResult run = RunFxhost({"suggest", dir / "shot.png", "--plate", dir / "plate.png", "--apply",
                                     dir / "applied.png"},
                                    dir);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    for (const char* name : {"Backing Color=", "Mottlex:Master Offset=", "Corvane:Matte Density=",
                             "Corvane:Black Gloss=", "Corvane:BG Level Balance=", "Corvane:Shadow Noise=",
                             "Correction Layer="}) {
        EXPECT_NE(run.out.find(name), std::string::npos) << name << "\n" << run.out;
    }
    // The line, split at its quotes, as a shell would pass it.
    std::vector<std::string> args{"render", "Evenwall+Mottlex+Corvane", dir / "shot.png", dir / "pasted.png",
                                  "--quiet"};
    std::string word;
    bool quoted = false;
    for (char c : run.out) {
        if (c == '"') {
            quoted = !quoted;
        } else if ((c == ' ' || c == '\n') && !quoted) {
            if (!word.empty()) {
                args.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    const RunResult pasted = RunFxhost(args, dir);
    ASSERT_EQ(pasted.status, 0) << pasted.err;
    EXPECT_TRUE(ReadImage(dir / "pasted.png").same_pixels(ReadImage(dir / "applied.png")));

    // A plate of another size is cut or padded to the frame's, as render fits it.
    const World full = ReadImage(dir / "plate.png");
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{80, 64}, {96, 72}}) {
        SCOPED_TRACE(fmt::format("plate {}x{}", width, height));
        World plate(width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                plate.at(x, y) = full.at(std::min(x, full.width() - 1), std::min(y, full.height() - 1));
            }
        }
        WriteImage(dir / "other_plate.png", plate);
        const RunResult fitted = RunFxhost({"suggest", dir / "shot.png", "--plate", dir / "other_plate.png"}, dir);
        ASSERT_EQ(fitted.status, 0) << fitted.err;
        EXPECT_NE(fitted.err.find(fmt::format("fxhost: warning: \"Correction Layer\": {} is {}x{}, the input 96x64; "
                                              "it is cut or padded with transparent black to fit",
                                              dir / "other_plate.png", width, height)),
                  std::string::npos)
            << fitted.err;
        EXPECT_NE(fitted.out.find("Correction Layer="), std::string::npos) << fitted.out;
    }

    // A plate for a stack without Evenwall only helps find the screen: it is not
    // passed on as a layer, so the line renders and --apply works.
    const RunResult unlayered = RunFxhost({"suggest", dir / "shot.png", "--plate", dir / "plate.png", "--stack",
                                           "Mottlex+Corvane", "--apply", dir / "unlayered.png"},
                                          dir);
    ASSERT_EQ(unlayered.status, 0) << unlayered.err;
    EXPECT_EQ(unlayered.out.find("Correction Layer"), std::string::npos) << unlayered.out;
    EXPECT_TRUE(std::filesystem::exists(dir / "unlayered.png"));

    const RunResult without = RunFxhost({"suggest", dir / "shot.png"}, dir);
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_NE(without.err.find("Mottlex+Corvane"), std::string::npos) << without.err;
    EXPECT_EQ(without.out.find("Correction Layer"), std::string::npos) << without.out;
}

// fxhost suggest on a hard shot of 160x90 written as PNG, with its plate or without.
RunResult SuggestOnHardShot(std::uint64_t seed, bool with_plate)
{
    ScratchDir dir;
    const auto sample = fxsample::MakeSampleShot(fxsample::HardShot(seed, 160, 90));
    WriteImage(dir / "shot.png", cli::ToWorld(sample.shot));
    WriteImage(dir / "plate.png", cli::ToWorld(sample.plate));
    std::vector<std::string> args{"suggest", dir / "shot.png"};
    if (with_plate) {
        args.insert(args.end(), {"--plate", dir / "plate.png"});
    }
    return RunFxhost(args, dir);
}

// On a dark screen the larger of the backing colour's other two channels
// stands only a little below its backing channel, and the keyer's gain cannot
// lift the grain out of the little backing level left: the suggestion also
// tries that channel's density (lower, the matte leaves the channel out), and
// takes it where it keys the grain out, with the plate or without it. A
// brighter screen keeps the sliders it had, and the printed line names no
// channel density.
TEST(SuggestSamples, ADarkScreenIsAlsoSearchedOverItsLargerOtherChannelsDensity)
{
    struct Case {
        std::uint64_t seed;
        bool dark;
        bool with_plate;
    };
    const Case cases[] = {
        {2017, true, true},   // blue 19,40,68
        {2038, true, true},   // green 18,70,46, heavy grain
        {2008, false, true},  // green 47,171,48
        {2017, true, false},
        {2038, true, false},
        {2008, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("hard seed {}, {}", c.seed, c.with_plate ? "with the plate" : "no plate"));
        const RunResult run = SuggestOnHardShot(c.seed, c.with_plate);
        ASSERT_EQ(run.status, 0) << run.err;
        int backing[3] = {0, 0, 0};
        const auto at = run.out.find("Backing Color=");
        ASSERT_NE(at, std::string::npos) << run.out;
        ASSERT_EQ(std::sscanf(run.out.c_str() + at, "Backing Color=%d,%d,%d", &backing[0], &backing[1], &backing[2]), 3)
            << run.out;
        const int channel = static_cast<int>(std::max_element(backing, backing + 3) - backing);
        const int a = (channel + 1) % 3, b = (channel + 2) % 3;
        const int larger = backing[a] >= backing[b] ? a : b;
        EXPECT_EQ(backing[channel] - backing[larger] < 40, c.dark) << run.out;
        const char* names[3] = {"Corvane:Red Density=", "Corvane:Green Density=", "Corvane:Blue Density="};
        for (int n = 0; n < 3; ++n) {
            const auto found = run.out.find(names[n]);
            if (!c.dark || n != larger) {
                EXPECT_EQ(found, std::string::npos) << names[n] << "\n" << run.out;
                continue;
            }
            ASSERT_NE(found, std::string::npos) << names[n] << "\n" << run.out;
            EXPECT_LT(std::atoi(run.out.c_str() + found + std::strlen(names[n])), 100) << run.out;
        }
    }
}

// On a screen whose grain is large against its backing level the grain
// filter's own Matte Density is searched as well, with a plate: below its
// default it takes the whole grainy screen into the filter area. A cleaner
// screen, or the same shot without its plate, leaves it at its default (it is
// not in the line).
TEST(SuggestSamples, AGrainyScreenIsAlsoSearchedOverTheGrainFiltersMatteDensity)
{
    struct Case {
        std::uint64_t seed;
        bool searched;
        bool with_plate;
    };
    const Case cases[] = {
        {2310, true, true},    // green 80,161,72, heavy grain
        {2324, true, true},    // green 52,168,117, heavy grain
        {2008, false, true},   // green 47,171,48, light grain
        {2310, false, false},
    };
    const std::string name = "Mottlex:Matte Density=";
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("hard seed {}, {}", c.seed, c.with_plate ? "with the plate" : "no plate"));
        const RunResult run = SuggestOnHardShot(c.seed, c.with_plate);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto found = run.out.find(name);
        if (!c.searched) {
            EXPECT_EQ(found, std::string::npos) << run.out;
            continue;
        }
        ASSERT_NE(found, std::string::npos) << run.out;
        EXPECT_LT(std::atoi(run.out.c_str() + found + name.size()), 50) << run.out;
    }
}

// A frame whose suggestion would not fit in memory is refused before the
// search starts, in one line; within a smaller budget the search draws fewer
// upstream pictures and then fewer mattes at once.
// The search scores a candidate from the distinct pixels of the keyer's
// input: the same number as the whole frame's matte scored, and the same
// mattes, whatever the cores and the groups of candidates kept at once. A
// screen over part of the frame (pixels that do not count) and soft edges
// (a reference between 0 and 255) take both ways of summing; a heavy-grain
// screen with its plate is searched over the grain filter's density too (more
// settings before the keyer, and many colours); a flat patch of one colour
// weighs more than the many light colours do, and a frame whose alpha varies
// (which the effects before the keyer keep) has its colours told apart with
// their alpha. Colours the keyer's matte cannot tell apart are keyed once:
// with the other channels' densities away from 100 (which set what the keyer
// cannot tell apart), and with a density searched (which would change that
// from one candidate to the next), the same scores.
TEST(SuggestSamples, ScoresFromDistinctPixelsAreTheWholeMattesScores)
{
    struct Case {
        const char* what;
        fxsample::ShotOptions shot;
        std::function<void(World& frame, World& plate, PF_Pixel backing)> change;
        bool part_screen = false;
        std::vector<std::pair<std::string, int>> keyer = {};  // sliders set before the search
        bool density_searched = false;
    };
    const Case cases[] = {
        {"a screen over part of the frame", fxsample::HardShot(706, 200, 112), nullptr, true},
        {"heavy grain", fxsample::HardShot(2310, 200, 112), nullptr},
        {"a flat patch of the screen's colour", fxsample::HardShot(706, 200, 112),
         [](World& frame, World& plate, PF_Pixel backing) {
             for (int y = 4; y < 74; ++y) {
                 for (int x = 110; x < 196; ++x) {
                     frame.at(x, y) = backing;
                     plate.at(x, y) = backing;
                 }
             }
         }},
        {"alpha that varies", fxsample::HardShot(706, 200, 112),
         [](World& frame, World&, PF_Pixel) {
             for (int y = 0; y < frame.height(); ++y) {
                 for (int x = 0; x < frame.width(); x += 3) {
                     frame.at(x, y).alpha = 254;
                 }
             }
         }},
        {"the other channels' densities away from 100", fxsample::HardShot(2310, 200, 112), nullptr, false,
         {{"Red Density", 70}, {"Green Density", 45}, {"Blue Density", 35}}},
        {"an other channel's density searched", fxsample::HardShot(2301, 200, 112), nullptr, false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}: {}", c.what, fxsample::DescribeShot(c.shot)));
        const fxsample::SampleShot sample = cli::MakeMeasuredShot(c.shot);
        World frame = cli::ToWorld(sample.shot);
        World plate = cli::ToWorld(sample.plate);
        const PF_Pixel backing = EstimateBackingColor(frame);
        if (c.change) {
            c.change(frame, plate, backing);
        }
        std::vector<double> first_scores;
        for (const std::optional<cli::SuggestPlan> plan :
             {std::optional<cli::SuggestPlan>{}, std::optional<cli::SuggestPlan>{{3, 1, 0}}, std::optional<cli::SuggestPlan>{{2, 4, 0}}}) {
            SCOPED_TRACE(plan ? fmt::format("{} threads, {} inputs", plan->threads, plan->inputs) : "as planned");
            cli::EffectStack stack("Evenwall+Mottlex+Corvane", 2);
            EffectHost& keyer = stack.host(stack.size() - 1);
            for (const auto& [name, value] : c.keyer) {
                ASSERT_EQ(keyer.SetSlider(*keyer.FindParam(name), value), PF_Err_NONE) << name;
            }
            cli::StackSearch search(stack, frame, &plate, backing, plan);
            const cli::Reference reference = cli::BuildReference(search, frame, &plate, backing);
            const bool density_searched =
                std::any_of(search.sliders().begin(), search.sliders().end(), [](const cli::TunedSlider& s) {
                    return s.effect_name == "Corvane" && s.name != "Matte Density" &&
                           s.name.find("Density") != std::string::npos;
                });
            ASSERT_EQ(density_searched, c.density_searched);
            if (c.part_screen) {
                ASSERT_NE(std::count(reference.counted.begin(), reference.counted.end(), std::uint8_t{0}), 0);
            }
            ASSERT_TRUE(std::any_of(reference.opacity.begin(), reference.opacity.end(),
                                    [](float v) { return v > 0.0f && v < 255.0f && v != std::floor(v); }));
            // Every Master Offset, in batches that come back to groups seen before.
            const std::vector<cli::Candidate> grid = search.Grid();
            constexpr std::size_t stride = 613;
            std::vector<std::vector<cli::Candidate>> batches(3);
            for (std::size_t i = 0; i < grid.size(); i += stride) {
                batches[(i / stride) % 3].push_back(grid[i]);
            }
            std::reverse(batches[1].begin(), batches[1].end());
            batches.push_back(batches[0]);
            std::vector<double> scores;
            for (const auto& batch : batches) {
                const std::vector<double> got = search.Scores(batch, reference);
                ASSERT_EQ(got.size(), batch.size());
                std::vector<std::vector<std::uint8_t>> mattes(batch.size());
                search.ForEachMatte(batch, [&](std::size_t i, const std::vector<std::uint8_t>& m) { mattes[i] = m; });
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    const std::vector<std::uint8_t>& whole = search.Matte(batch[i]);
                    EXPECT_EQ(got[i], cli::ScoreMatte(reference, whole)) << "candidate " << i;
                    EXPECT_TRUE(mattes[i] == whole) << "candidate " << i;
                }
                scores.insert(scores.end(), got.begin(), got.end());
            }
            if (first_scores.empty()) {
                first_scores = scores;
            }
            EXPECT_EQ(scores, first_scores);
        }
    }
}

TEST(SuggestSamples, TheSearchIsPlannedWithinTheMemoryThereIs)
{
    constexpr std::uint64_t kGB = 1000000000;
    const cli::SuggestPlan full = cli::PlanSuggestMemory(1920, 1080, 15, 11, 23 * kGB);
    EXPECT_EQ(full.threads, 15);
    EXPECT_EQ(full.inputs, 11);
    const std::uint64_t pixels = 1920 * 1080;
    const cli::SuggestPlan fewer_inputs =
        cli::PlanSuggestMemory(1920, 1080, 15, 11, cli::SuggestMemory(pixels, 15, 11) - 1);
    EXPECT_EQ(fewer_inputs.threads, 15);
    EXPECT_LT(fewer_inputs.inputs, 11);
    const cli::SuggestPlan fewer_threads =
        cli::PlanSuggestMemory(1920, 1080, 15, 11, cli::SuggestMemory(pixels, 12, 1));
    EXPECT_EQ(fewer_threads.threads, 12);
    EXPECT_EQ(fewer_threads.inputs, 1);
    const cli::SuggestPlan least = cli::PlanSuggestMemory(1920, 1080, 15, 11, cli::SuggestMemory(pixels, 1, 1));
    EXPECT_EQ(least.inputs, 1);
    EXPECT_LE(least.bytes, cli::SuggestMemory(pixels, 1, 1));
    EXPECT_THROW(cli::PlanSuggestMemory(1920, 1080, 15, 11, cli::SuggestMemory(pixels, 1, 1) - 1), std::exception);
    // Far more than a pixel's four bytes: 20000x20000 does not fit in 23 GB.
    EXPECT_GT(cli::SuggestMemory(20000ull * 20000, 1, 1), 30 * kGB);
    try {
        cli::PlanSuggestMemory(20000, 20000, 15, 11, 23 * kGB);
        ADD_FAILURE() << "a 20000x20000 frame was planned within 23 GB";
    } catch (const std::exception& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("a 20000x20000 frame needs about"), std::string::npos) << what;
        EXPECT_NE(what.find("23.0 GB is available"), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
    EXPECT_TRUE(cli::AvailableMemory().has_value());
}

TEST(SuggestSamples, FxhostRefusesAFrameTooLargeForItsAddressSpace)
{
    ScratchDir dir;
    if (const auto why = AddressLimitUnavailable(dir)) {
        GTEST_SKIP() << *why;
    }
    // 6000x6000 pixels (a small file): more than 3 GB to suggest for, and a
    // 2.5 GB address space. Refused before the search, not out of memory in it.
    World frame = Solid(6000, 6000, Px(255, 40, 170, 60));
    for (int y = 2000; y < 4000; ++y) {
        for (int x = 2000; x < 4000; ++x) {
            frame.at(x, y) = Px(255, 200, 150, 120);
        }
    }
    WriteImage(dir / "big.png", frame);
    const RunResult run =
        RunProgram("prlimit", {"--as=2500000000", FxhostPath(), "suggest", dir / "big.png", "--stack", "Mottlex+Corvane"}, dir);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.rfind("fxhost: error: a 6000x6000 frame needs about", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(SuggestSamples, AFrameWithoutAScreenColourFailsPlainly)
{
    ScratchDir dir;
    World stripes(12, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 12; ++x) {
            stripes.at(x, y) = x % 2 == 0 ? Px(255, 40, 200, 60) : Px(255, 40, 60, 200);
        }
    }
    const std::vector<std::pair<std::string, World>> frames = {
        {"grey.png", Solid(12, 8, Px(255, 128, 128, 128))},
        {"stripes.png", stripes},  // as much green as blue
    };
    for (const auto& [name, frame] : frames) {
        SCOPED_TRACE(name);
        WriteImage(dir / name, frame);
        const RunResult run = RunFxhost({"suggest", dir / name, "--stack", "Mottlex+Corvane"}, dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("fxhost: error: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find("no channel dominates"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    const RunResult keyerless = RunFxhost({"suggest", dir / "grey.png", "--stack", "Corvane+Mottlex"}, dir);
    EXPECT_EQ(keyerless.status, 2) << keyerless.err;
}

}  // namespace
}  // namespace fx::test
