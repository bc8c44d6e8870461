// Keying real fur: the lemur photo's estimated foreground and alpha composed
// over an uneven, grainy green screen, keyed by fxhost with its suggestion and
// with the keyer's defaults, and scored on the alpha it was composed with.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "images/image_io.h"
#include "samples/matte_metrics.h"
#include "tests/support/fxhost_run.h"

namespace fx::test {
namespace {

namespace fs = std::filesystem;

// CI keeps the shared data beside the clone; a developer machine under /work.
std::optional<fs::path> LemurFolder()
{
    for (const fs::path& folder : {fs::path(FX_SOURCE_DIR) / ".." / "shared" / "data" / "lemur",
                                  fs::path("/work/shared/data/lemur")}) {
        if (fs::exists(folder / "lemur_foreground.png") && fs::exists(folder / "lemur_alpha.png")) {
            return folder;
        }
    }
    return std::nullopt;
}

// splitmix64 of the pixel's place: grain that is the same on every platform.
double Grain(int x, int y, int channel, std::uint64_t stream)
{
    std::uint64_t z = (static_cast<std::uint64_t>(y) << 32 | static_cast<std::uint32_t>(x)) * 4 + channel;
    z = z * 0x9E3779B97F4A7C15ull ^ stream * 0xD1B54A32D192ED03ull;
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        z += 0x9E3779B97F4A7C15ull;
        std::uint64_t r = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        r = (r ^ (r >> 27)) * 0x94D049BB133111EBull;
        r ^= r >> 31;
        sum += static_cast<double>(r >> 11) * 0x1.0p-53;
    }
    return (sum - 2.0) * std::sqrt(3.0);  // zero mean, unit variance
}

// A green screen as the camera sees it: lit from the top left, falling off
// towards the corners, two panels of slightly different shade with a dark
// seam between them, and slow mottling.
std::array<double, 3> ScreenAt(int x, int y, int width, int height)
{
    const double u = (x + 0.5) / width, v = (y + 0.5) / height;
    const double rx = u - 0.45, ry = v - 0.4;
    double light = (1.0 - 0.5 * (rx * rx + ry * ry)) * (1.06 - 0.14 * u - 0.06 * v);
    light *= 1.0 + 0.025 * std::sin(7.0 * u + 2.0) * std::sin(5.0 * v + 1.0);
    light *= u > 0.62 ? 0.97 : 1.0;
    const double seam = (u - 0.62) * width / 1.5;
    light *= 1.0 - 0.08 * std::exp(-seam * seam);
    return {52.0 * light * (1.06 - 0.12 * u), 170.0 * light, 82.0 * light};
}

PF_Pixel Grained(const std::array<double, 3>& rgb, int x, int y, std::uint64_t stream)
{
    // As strong as fxsample's light grain, though unclumped; blue the noisiest.
    constexpr double kSigma[3] = {2.2, 1.8, 3.2};
    std::array<A_u_char, 3> out{};
    for (int c = 0; c < 3; ++c) {
        out[c] = static_cast<A_u_char>(std::clamp(std::lround(rgb[c] + kSigma[c] * Grain(x, y, c, stream)), 0L, 255L));
    }
    return PF_Pixel{255, out[0], out[1], out[2]};
}

struct LemurShot {
    World shot;
    World plate;
    World alpha;  // grey: the alpha the shot was composed with
};

// Half the photo's size, each pixel the 2x2 box below it (the colour weighted by
// alpha), so that the suggestion's grid stays quick under the sanitizers.
LemurShot MakeLemurShot(const fs::path& folder)
{
    const World foreground = ReadImage((folder / "lemur_foreground.png").string());
    const World alpha = ReadImage((folder / "lemur_alpha.png").string());
    const int width = foreground.width() / 2, height = foreground.height() / 2;
    LemurShot out{World(width, height), World(width, height), World(width, height)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double a_sum = 0.0, plain[3] = {}, weighted[3] = {};
            for (int j = 0; j < 2; ++j) {
                for (int i = 0; i < 2; ++i) {
                    const PF_Pixel f = foreground.at(2 * x + i, 2 * y + j);
                    const double a = alpha.at(2 * x + i, 2 * y + j).red / 255.0;
                    const double rgb[3] = {double(f.red), double(f.green), double(f.blue)};
                    a_sum += a;
                    for (int c = 0; c < 3; ++c) {
                        plain[c] += rgb[c];
                        weighted[c] += a * rgb[c];
                    }
                }
            }
            // Composed with the alpha as stored, so the stored alpha is the truth.
            const auto a8 = static_cast<A_u_char>(std::lround(a_sum / 4.0 * 255.0));
            const double a = a8 / 255.0;
            const std::array<double, 3> screen = ScreenAt(x, y, width, height);
            std::array<double, 3> rgb{};
            for (int c = 0; c < 3; ++c) {
                const double fg = a_sum > 0.0 ? weighted[c] / a_sum : plain[c] / 4.0;
                rgb[c] = fg * a + screen[c] * (1.0 - a);
            }
            out.shot.at(x, y) = Grained(rgb, x, y, 1);
            out.plate.at(x, y) = Grained(screen, x, y, 2);
            out.alpha.at(x, y) = PF_Pixel{255, a8, a8, a8};
        }
    }
    return out;
}

// The pixels of true alpha 0 with no partly covered pixel within `margin`:
// the screen away from the fur, where a key must be fully transparent.
std::vector<bool> PureScreen(const World& alpha, int margin)
{
    const int width = alpha.width(), height = alpha.height();
    std::vector<bool> pure(static_cast<std::size_t>(width) * height, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (alpha.at(x, y).red == 0) {
                continue;
            }
            for (int j = std::max(0, y - margin); j <= std::min(height - 1, y + margin); ++j) {
                for (int i = std::max(0, x - margin); i <= std::min(width - 1, x + margin); ++i) {
                    pure[static_cast<std::size_t>(j) * width + i] = false;
                }
            }
        }
    }
    return pure;
}

// The shot, keyed once by the suggestion and once by the keyer alone at its
// defaults with the Backing Color the suggestion found (and its Composite view,
// whose alpha is the matte); shared by the tests below.
class LemurKey : public ::testing::Test {
protected:
    struct Keyed {
        ScratchDir dir;
        LemurShot shot;
        std::string suggestion;  // the printed line
        std::string error;       // why nothing was keyed
    };

    static void SetUpTestSuite()
    {
        const auto folder = LemurFolder();
        if (!folder) {
            return;
        }
        keyed_ = new Keyed{{}, MakeLemurShot(*folder), {}, {}};
        const ScratchDir& dir = keyed_->dir;
        WriteImage(dir / "shot.png", keyed_->shot.shot);
        WriteImage(dir / "plate.png", keyed_->shot.plate);
        WriteImage(dir / "alpha.png", keyed_->shot.alpha);
        const RunResult suggest =
            RunFxhost({"suggest", dir / "shot.png", "--plate", dir / "plate.png", "--apply", dir / "suggested.png"},
                      dir);
        keyed_->suggestion = suggest.out;
        if (suggest.status != 0) {
            keyed_->error = "suggest: " + suggest.err;
            return;
        }
        const auto at = suggest.out.find("Backing Color=");
        if (at == std::string::npos) {
            keyed_->error = "no Backing Color in: " + suggest.out;
            return;
        }
        const std::string backing = suggest.out.substr(at, suggest.out.find('"', at) - at);
        const RunResult defaults =
            RunFxhost({"render", "Corvane", dir / "shot.png", dir / "defaults.png", "--quiet", "--set", backing,
                       "--set", "View=Composite"},
                      dir);
        if (defaults.status != 0) {
            keyed_->error = "render: " + defaults.err;
        }
    }

    static void TearDownTestSuite()
    {
        delete keyed_;
        keyed_ = nullptr;
    }

    void SetUp() override
    {
        if (keyed_ == nullptr) {
            GTEST_SKIP() << "no lemur_foreground.png and lemur_alpha.png in " << FX_SOURCE_DIR
                         << "/../shared/data/lemur or /work/shared/data/lemur";
        }
        ASSERT_EQ(keyed_->error, "");
    }

    static fxsample::MatteScore Score(const std::string& name)
    {
        return fxsample::ScoreMatteFiles(keyed_->dir / name, keyed_->dir / "alpha.png",
                                         fxsample::MatteChannel::Alpha);
    }

    static inline Keyed* keyed_ = nullptr;
};

TEST_F(LemurKey, TheSuggestionKeysTheFurFarBetterThanTheDefaults)
{
    const fxsample::MatteScore suggested = Score("suggested.png");
    const fxsample::MatteScore defaults = Score("defaults.png");
    RecordProperty("suggested_sad", std::to_string(suggested.sad));
    RecordProperty("suggested_mse", std::to_string(suggested.mse));
    RecordProperty("defaults_sad", std::to_string(defaults.sad));
    RecordProperty("defaults_mse", std::to_string(defaults.mse));
    const std::string scores = "suggested SAD " + std::to_string(suggested.sad) + " MSE " +
                               std::to_string(suggested.mse) + ", defaults SAD " + std::to_string(defaults.sad) +
                               " MSE " + std::to_string(defaults.mse) + "\n" + keyed_->suggestion;
    EXPECT_LE(suggested.sad, 0.7 * defaults.sad) << scores;
    EXPECT_LT(suggested.mse, defaults.mse) << scores;
}

TEST_F(LemurKey, TheSuggestedCompositeIsClearOnTheScreenAwayFromTheFur)
{
    const World composite = ReadImage(keyed_->dir / "suggested.png");
    const World& alpha = keyed_->shot.alpha;
    ASSERT_EQ(composite.width(), alpha.width());
    ASSERT_EQ(composite.height(), alpha.height());
    const std::vector<bool> pure = PureScreen(alpha, 4);
    std::size_t screen = 0, clear = 0;
    int worst = 0;
    for (int y = 0; y < alpha.height(); ++y) {
        for (int x = 0; x < alpha.width(); ++x) {
            if (!pure[static_cast<std::size_t>(y) * alpha.width() + x]) {
                continue;
            }
            ++screen;
            clear += composite.at(x, y).alpha == 0;
            worst = std::max(worst, int(composite.at(x, y).alpha));
        }
    }
    // The photo's background is a good part of the frame.
    ASSERT_GT(screen, static_cast<std::size_t>(alpha.width()) * alpha.height() / 4);
    EXPECT_GE(static_cast<double>(clear), 0.99 * static_cast<double>(screen))
        << clear << " of " << screen << " screen pixels at alpha 0, the most opaque at " << worst << "\n"
        << keyed_->suggestion;
}

}  // namespace
}  // namespace fx::test
