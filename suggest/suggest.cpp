#include "suggest/suggest.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <cctype>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string_view>

#include <sys/resource.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <fstream>
#include <sstream>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <fmt/core.h>

#include "cli/backing_estimate.h"
#include "host/leading_channel.h"
#include "images/image_io.h"
#include "cli/text.h"
#include "keyer/keyer.h"

namespace fx::cli {

namespace {

// What the suggestion tunes, per effect, and the values it may take: the
// sliders that decide how much of the screen keys out and how much of the
// subject's edge stays. The ranges reach past where the best settings of the
// generated shots lie (none of them needed an end value).
struct TunedRow {
    const char* effect;
    const char* name;
    std::vector<int> values;
};

// Stands for the Red, Green or Blue Density of the screen's larger other
// channel (the larger of the backing colour's two channels other than its
// backing channel), searched only on a dark screen: one whose backing channel
// stands less than kDarkScreenLevel above that channel, in a frame that
// keeps its colour per pixel, with or without a plate. There the backing
// level left after it is small against the grain, and the strongest gain of
// the other sliders still leaves the grain opaque; at 0 the matte signal
// leaves the channel out (down to the smaller other channel), which lifts the
// backing level over the grain, while the subject's colours that the smaller
// channel explains key as before. On brighter screens the gain of the other
// sliders reaches far enough, and the density is left at its default; so it
// is in a frame whose colour is shared over 2x2 pixels, where on some dark
// shots the reference's steepened band favours a low density with too
// little gain over the best with more.
constexpr const char* kScreenOtherDensity = "the screen's larger other channel's Density";
constexpr int kDarkScreenLevel = 40;

// Stands for Mottlex's own Matte Density (the weight of the larger other
// channel in its filter area's matte signal), searched only on a grainy
// screen (ScreenGrainLevels below kGrainyScreenLevels) that is not dark (where
// the keyer's channel density is searched instead), with a plate, in a frame
// that keeps its colour per pixel. At its default the signal there is
// the backing channel less the other, whose grain together is large against
// the level left: grainy screen pixels fall out of the filter area and stay
// grainy, and the keyer's gain that clears them takes the subject's edge and
// holes in its grainy inside with it. Lower, the signal keeps more of the
// backing channel and the filter takes in the whole screen, so less gain
// clears it. Elsewhere it is left at its default.
constexpr const char* kGrainyScreenMatteDensity = "Matte Density on a grainy screen";

const TunedRow kTuned[] = {
    {"Mottlex", "Master Offset", {0, 5, 10, 15, 20, 30, 40, 55, 70, 85, 100}},
    {"Mottlex", kGrainyScreenMatteDensity, {0, 50}},
    {"Corvane", "Matte Density", {20, 30, 40, 50, 60, 70, 80, 90}},
    {"Corvane", "Black Gloss", {0, 10, 20, 30, 40, 60}},
    {"Corvane", "BG Level Balance", {20, 35, 50, 65, 80, 100}},
    {"Corvane", "Shadow Noise", {0, 50, 100}},
    {"Corvane", "Clean Up", {0, 10, 20, 30, 40, 60, 80, 100}},
    {"Corvane", kScreenOtherDensity, {0, 50, 100}},
};

// The keyer's density slider of the larger of `backing`'s two other
// channels where the screen is dark; none on a brighter screen, or where no
// channel of it is strictly the largest (the keyer then keys nothing).
std::optional<std::string> ScreenOtherDensity(PF_Pixel backing)
{
    const int channel = DominantChannel(backing);
    if (channel < 0) {
        return std::nullopt;
    }
    const int value[3] = {backing.red, backing.green, backing.blue};
    static const char* const kNames[3] = {"Red Density", "Green Density", "Blue Density"};
    const int a = (channel + 1) % 3, b = (channel + 2) % 3;
    if (value[channel] - std::max(value[a], value[b]) >= kDarkScreenLevel) {
        return std::nullopt;
    }
    // Of two equal channels either: the keyer's other term is then their
    // common value whatever one of their densities is.
    return std::string(kNames[value[a] >= value[b] ? a : b]);
}

// The screen's grain against its backing level, as the grain filter meets
// it: the backing channel less the larger other channel (the filter's matte
// signal at its default density) is read per pixel; the level is that of the
// backing colour, the grain the robust spread of the signal's step between
// neighbours in a row, over the pairs that both stand above half the level
// (the screen's pixels; the subject's stand below). 0 where the backing colour
// has no largest channel or no pair stands that high.
double ScreenGrainLevels(const World& frame, PF_Pixel backing)
{
    const int channel = DominantChannel(backing);
    if (channel < 0) {
        return 0.0;
    }
    const int value[3] = {backing.red, backing.green, backing.blue};
    const int a = (channel + 1) % 3, b = (channel + 2) % 3;
    const int level = value[channel] - std::max(value[a], value[b]);
    const auto signal = [&](const PF_Pixel& p) {
        const int v[3] = {p.red, p.green, p.blue};
        return v[channel] - std::max(v[a], v[b]);
    };
    // How many pairs step by each amount (0 to 510), and from those the
    // median step: the middle one of them in order.
    std::array<std::uint64_t, 511> steps{};
    for (int y = 0; y < frame.height(); ++y) {
        const auto row = frame.row(y);
        for (std::size_t x = 0; x + 1 < row.size(); ++x) {
            const int here = signal(row[x]), next = signal(row[x + 1]);
            if (2 * here > level && 2 * next > level) {
                ++steps[static_cast<std::size_t>(std::abs(next - here))];
            }
        }
    }
    const std::uint64_t pairs = std::accumulate(steps.begin(), steps.end(), std::uint64_t{0});
    if (pairs == 0) {
        return 0.0;
    }
    int middle = 0;
    for (std::uint64_t below = 0; below + steps[static_cast<std::size_t>(middle)] <= pairs / 2; ++middle) {
        below += steps[static_cast<std::size_t>(middle)];
    }
    // A normal grain of spread s steps by s times the square root of 2, and
    // the median absolute step is 0.6745 of that.
    const double spread = std::max(1.0, middle / (0.6745 * std::sqrt(2.0)));
    return level / spread;
}

// Below this many spreads of its grain (ScreenGrainLevels) a screen is
// grainy: at 320x180 the heavy-grain development shots of hard seeds
// 2301-2384 read 4.6 to 15.5 (9 of 12 below), the dark ones 3.8 to 7.3, most
// others 11 to 112 (the compressed ones over 25).
constexpr double kGrainyScreenLevels = 10.0;

// The screen area: pixels more than this far from any pixel that the keyer
// finds more than half opaque at its most lenient setting.
constexpr int kScreenMargin = 3;

// The most lenient of the tried settings: the one that calls the most pixels screen.
int Lenient(const std::string& name, const std::vector<int>& values)
{
    if (name == "BG Level Balance") {
        return values.back();
    }
    if (name == "Shadow Noise" || name == "Clean Up") {
        return values.front();
    }
    if (name == "Master Offset") {
        return 10;
    }
    // A dark screen's channel density at its default, as without it: less
    // keys out more of the screen's grain, but the subject's colours near the
    // screen's with it, which the reference holds opaque from this setting.
    if (name == "Red Density" || name == "Green Density" || name == "Blue Density") {
        return 100;
    }
    // Matte Density and Black Gloss at their defaults: more or less of either
    // makes a grainy screen key worse as well as the subject.
    return name == "Matte Density" ? 50 : 0;
}

int Index(const EffectHost& host, const std::string& name)
{
    const auto index = host.FindParam(name);
    if (!index) {
        throw Failure(fmt::format("the effect declares no \"{}\"", name));
    }
    return *index;
}

void Check(PF_Err err, const std::string& what)
{
    if (err != PF_Err_NONE) {
        throw Failure(fmt::format("{} returned error {}", what, DescribeError(err)));
    }
}

// The middle value of `values` (the upper of the two middle ones where their
// count is even), which it reorders; `values` holds one at least.
template <typename T>
T UpperMedian(std::vector<T>& values)
{
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// The same for levels of 0 to 255 from their counts (`n` in all): the one at
// the middle place in order is the least whose count, with those of all below
// it, passes it.
template <typename Count>
A_u_char MiddleLevel(const std::array<Count, 256>& counts, std::size_t n)
{
    std::size_t below = 0;
    int level = 0;
    while (below + counts[static_cast<std::size_t>(level)] <= n / 2) {
        below += counts[static_cast<std::size_t>(level++)];
    }
    return static_cast<A_u_char>(level);
}

// The same for many numbers, found on every core: the value that sorting
// would put at the middle place is the same however it is found. Each
// number's bits, made to order as the numbers do (0 and -0 alike), are
// counted 16 at a time from the top; the group of the same leading bits
// that holds the middle place is kept, and the next 16 bits of its numbers
// counted, until a few are left to order as above.
inline constexpr std::size_t kCountedMedian = std::size_t{1} << 16;

std::uint64_t OrderedBits(double v)
{
    const std::uint64_t bits = v == 0.0 ? 0 : std::bit_cast<std::uint64_t>(v);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

double UpperMedian(std::vector<double>& values)
{
    if (values.size() < kCountedMedian) {
        const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), mid, values.end());
        return *mid;
    }
    constexpr std::size_t kParts = 16;
    constexpr int kDigit = 16;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigit;
    std::size_t place = values.size() / 2;
    std::vector<double> kept;
    const std::vector<double>* from = &values;
    std::vector<std::vector<std::uint32_t>> counts(kParts, std::vector<std::uint32_t>(kBuckets));
    std::vector<std::vector<double>> parts(kParts);
    for (int shift = 64 - kDigit; from->size() >= kCountedMedian && shift >= 0; shift -= kDigit) {
        const std::vector<double>& in = *from;
        const std::size_t n = in.size();
        const auto part_range = [&](std::size_t part) {
            return std::pair{n * part / kParts, n * (part + 1) / kParts};
        };
        tbb::parallel_for(std::size_t{0}, kParts, [&](std::size_t part) {
            std::vector<std::uint32_t>& c = counts[part];
            std::fill(c.begin(), c.end(), 0u);
            const auto [begin, end] = part_range(part);
            for (std::size_t i = begin; i < end; ++i) {
                ++c[(OrderedBits(in[i]) >> shift) & (kBuckets - 1)];
            }
        });
        std::size_t bucket = 0, below = 0;
        for (;; ++bucket) {
            std::size_t here = 0;
            for (const std::vector<std::uint32_t>& c : counts) {
                here += c[bucket];
            }
            if (below + here > place) {
                break;
            }
            below += here;
        }
        place -= below;
        tbb::parallel_for(std::size_t{0}, kParts, [&](std::size_t part) {
            std::vector<double>& mine = parts[part];
            mine.clear();
            const auto [begin, end] = part_range(part);
            for (std::size_t i = begin; i < end; ++i) {
                if (((OrderedBits(in[i]) >> shift) & (kBuckets - 1)) == bucket) {
                    mine.push_back(in[i]);
                }
            }
        });
        std::vector<double> next;
        for (const std::vector<double>& mine : parts) {
            next.insert(next.end(), mine.begin(), mine.end());
        }
        kept = std::move(next);
        from = &kept;
    }
    const auto mid = kept.begin() + static_cast<std::ptrdiff_t>(place);
    std::nth_element(kept.begin(), mid, kept.end());
    return *mid;
}

// `value(x, y)` of the pixels of columns x0 to x1 - 1 and rows y0 to y1 - 1
// where `wanted(x, y)`, in the frame's order: each row's count first, then
// each row's values in their place, rows on every core.
template <typename Wanted, typename Value>
std::vector<double> InFrameOrder(int x0, int x1, int y0, int y1, const Wanted& wanted, const Value& value)
{
    const int rows = std::max(0, y1 - y0);
    std::vector<std::size_t> starts(static_cast<std::size_t>(rows) + 1);
    tbb::parallel_for(0, rows, [&](int r) {
        std::size_t n = 0;
        for (int x = x0; x < x1; ++x) {
            n += wanted(x, y0 + r) ? 1 : 0;
        }
        starts[static_cast<std::size_t>(r) + 1] = n;
    });
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    std::vector<double> values(starts.back());
    tbb::parallel_for(0, rows, [&](int r) {
        std::size_t at = starts[static_cast<std::size_t>(r)];
        for (int x = x0; x < x1; ++x) {
            if (wanted(x, y0 + r)) {
                values[at++] = value(x, y0 + r);
            }
        }
    });
    return values;
}

// Pixels of `mask` (1 or 0) grown by `radius` in every direction (a square):
// across the rows and then down the columns, bands of rows on every core.
std::vector<std::uint8_t> Grow(const std::vector<std::uint8_t>& mask, int width, int height, int radius)
{
    std::vector<std::uint8_t> across(mask.size()), grown(mask.size());
    const auto rows = [&](auto&& each) {
        tbb::parallel_for(tbb::blocked_range<int>(0, height, 16), [&](const tbb::blocked_range<int>& r) {
            for (int y = r.begin(); y != r.end(); ++y) {
                each(y, static_cast<std::size_t>(y) * width);
            }
        });
    };
    rows([&](int, std::size_t row) {
        const std::uint8_t* in = mask.data() + row;
        std::uint8_t* out = across.data() + row;
        for (int d = -radius; d <= radius; ++d) {
            for (int x = std::max(0, -d); x < std::min(width, width - d); ++x) {
                out[x] |= in[x + d];
            }
        }
        for (int x = 0; x < width; ++x) {
            out[x] = out[x] != 0;
        }
    });
    rows([&](int y, std::size_t row) {
        std::uint8_t* out = grown.data() + row;
        for (int dy = std::max(0, y - radius); dy <= std::min(height - 1, y + radius); ++dy) {
            const std::uint8_t* in = across.data() + static_cast<std::size_t>(dy) * width;
            for (int x = 0; x < width; ++x) {
                out[x] |= in[x];
            }
        }
    });
    return grown;
}

// Pixels of `mask` in 8-connected groups smaller than kSpeck, or than
// kSpeckShare of the largest group, set to 0: the screen's grain that the
// lenient setting leaves opaque here and there (on a dark screen with heavy
// grain in clumps far larger than a few pixels).
inline constexpr int kSpeck = 16;
inline constexpr double kSpeckShare = 0.05;

void DropSpecks(std::vector<std::uint8_t>& mask, int width, int height)
{
    std::vector<std::uint8_t> seen(mask.size());
    std::vector<std::size_t> group, stack;
    // Visits the 8-connected group of `mask` at `start` that `seen` has not met.
    const auto flood = [&](std::size_t start, auto&& visit) {
        stack.assign(1, start);
        seen[start] = 1;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            visit(i);
            const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) {
                        continue;
                    }
                    const std::size_t n = static_cast<std::size_t>(ny) * width + nx;
                    if (mask[n] != 0 && seen[n] == 0) {
                        seen[n] = 1;
                        stack.push_back(n);
                    }
                }
            }
        }
    };
    std::vector<std::pair<std::size_t, std::size_t>> groups;  // where each group starts, its size
    std::size_t largest = 0;
    for (std::size_t start = 0; start < mask.size(); ++start) {
        if (mask[start] == 0 || seen[start] != 0) {
            continue;
        }
        group.clear();
        flood(start, [&](std::size_t i) { group.push_back(i); });
        largest = std::max(largest, group.size());
        if (static_cast<int>(group.size()) < kSpeck) {
            for (std::size_t i : group) {
                mask[i] = 0;
            }
        } else {
            groups.emplace_back(start, group.size());
        }
    }
    std::fill(seen.begin(), seen.end(), std::uint8_t{0});
    for (const auto& [start, size] : groups) {
        if (static_cast<double>(size) < kSpeckShare * static_cast<double>(largest)) {
            flood(start, [&](std::size_t i) { mask[i] = 0; });
        }
    }
}

// How much a pixel shows of the backing: its backing channel above 0.8 of the
// larger other one. With the full weight a soft edge over a subject that keeps
// some of that channel seems more opaque than it is (measured on the samples).
double BackingExcess(const PF_Pixel& p, int channel)
{
    constexpr double k = 0.8;
    switch (channel) {
    case 0: return p.red - k * std::max(p.green, p.blue);
    case 1: return p.green - k * std::max(p.red, p.blue);
    default: return p.blue - k * std::max(p.red, p.green);
    }
}

// The subject's own colour around each pixel: the mean of the frame over the
// pixels of `core` (surely subject) within kForegroundRadius, from running sums;
// where none is that close, the mean over all of them. A soft edge is
// a blend of this colour and the plate's.
inline constexpr int kForegroundRadius = 12;
inline constexpr int kCoreMargin = 2;
// Pixels this far inside what the lenient setting calls subject are subject.
inline constexpr int kDeepMargin = 3;

struct Rgb {
    double r = 0, g = 0, b = 0;
};

// The opacity a that solves c = a * f + (1 - a) * back in least squares over
// the three channels, unclamped; f must stand apart from back.
double BlendOpacity(const Rgb& c, const Rgb& back, const Rgb& f)
{
    const double er = f.r - back.r, eg = f.g - back.g, eb = f.b - back.b;
    return ((c.r - back.r) * er + (c.g - back.g) * eg + (c.b - back.b) * eb) / (er * er + eg * eg + eb * eb);
}

double Channel(const PF_Pixel& p, int c)
{
    return c == 0 ? p.red : c == 1 ? p.green : p.blue;
}

std::vector<Rgb> LocalForeground(const World& frame, const std::vector<std::uint8_t>& core)
{
    const int width = frame.width();
    const int height = frame.height();
    const auto in_core = [&](int x, int y) { return core[static_cast<std::size_t>(y) * width + x] != 0; };
    // Per column, the count and colour sums of the core over the rows within
    // kForegroundRadius; per row, their running sums across. Whole numbers
    // throughout, so every box sum is exact.
    struct Sums {
        double n = 0, r = 0, g = 0, b = 0;
    };
    // The whole core's, counted in whole numbers row by row on every core.
    struct Count {
        std::uint64_t n = 0, r = 0, g = 0, b = 0;
    };
    std::vector<Count> row_counts(static_cast<std::size_t>(height));
    tbb::parallel_for(0, height, [&](int y) {
        Count& c = row_counts[static_cast<std::size_t>(y)];
        for (int x = 0; x < width; ++x) {
            if (in_core(x, y)) {
                const PF_Pixel& p = frame.at(x, y);
                c.n += 1;
                c.r += p.red;
                c.g += p.green;
                c.b += p.blue;
            }
        }
    });
    Count whole;
    for (const Count& c : row_counts) {
        whole = {whole.n + c.n, whole.r + c.r, whole.g + c.g, whole.b + c.b};
    }
    const Sums total{static_cast<double>(whole.n), static_cast<double>(whole.r), static_cast<double>(whole.g),
                     static_cast<double>(whole.b)};
    Rgb all;
    if (total.n > 0) {
        all = {total.r / total.n, total.g / total.n, total.b / total.n};
    }
    std::vector<Rgb> foreground(static_cast<std::size_t>(width) * height, all);
    // Bands of rows on every core, each starting its own column sums (the
    // same whole numbers as running them down the frame).
    constexpr int kBandRows = 32;
    const int bands = (height + kBandRows - 1) / kBandRows;
    tbb::parallel_for(0, bands, [&](int band) {
        std::vector<Sums> column(static_cast<std::size_t>(width)), across(static_cast<std::size_t>(width) + 1);
        const auto add_row = [&](int y, double sign) {
            for (int x = 0; x < width; ++x) {
                if (in_core(x, y)) {
                    const PF_Pixel& p = frame.at(x, y);
                    Sums& s = column[static_cast<std::size_t>(x)];
                    s.n += sign;
                    s.r += sign * p.red;
                    s.g += sign * p.green;
                    s.b += sign * p.blue;
                }
            }
        };
        const int first = band * kBandRows;
        for (int y = std::max(0, first - kForegroundRadius); y < std::min(height, first + kForegroundRadius); ++y) {
            add_row(y, 1.0);
        }
        for (int y = first; y < std::min(height, first + kBandRows); ++y) {
            if (y + kForegroundRadius < height) {
                add_row(y + kForegroundRadius, 1.0);
            }
            if (y > first && y - kForegroundRadius - 1 >= 0) {
                add_row(y - kForegroundRadius - 1, -1.0);
            }
            for (int x = 0; x < width; ++x) {
                const Sums& c = column[static_cast<std::size_t>(x)];
                const Sums& a = across[static_cast<std::size_t>(x)];
                across[static_cast<std::size_t>(x) + 1] = {a.n + c.n, a.r + c.r, a.g + c.g, a.b + c.b};
            }
            for (int x = 0; x < width; ++x) {
                const int x0 = std::max(0, x - kForegroundRadius), x1 = std::min(width, x + kForegroundRadius + 1);
                const Sums& lo = across[static_cast<std::size_t>(x0)];
                const Sums& hi = across[static_cast<std::size_t>(x1)];
                const double n = hi.n - lo.n;
                if (n > 0) {
                    foreground[static_cast<std::size_t>(y) * width + x] = {(hi.r - lo.r) / n, (hi.g - lo.g) / n,
                                                                            (hi.b - lo.b) / n};
                }
            }
        }
    });
    return foreground;
}

// The subject is seldom one colour: of the sure subject's colours near (x, y)
// (every kSampleStep-th pixel of `core` within kForegroundRadius) and their
// mean `mean`, the one whose blend with the plate's `back` comes closest to
// the pixel's `c`; its opacity, 0 to 1.
inline constexpr int kSampleStep = 2;
// Colours closer than this (squared distance) are not told apart by a blend solve.
inline constexpr double kSeparable = 24.0 * 24.0;

double BestBlend(const World& frame, const std::vector<std::uint8_t>& core, int x, int y, const Rgb& c, const Rgb& back,
                 const Rgb& mean)
{
    // The residual of the best blend with foreground (fr, fg, fb), its opacity in `a`;
    // negative when that colour is too close to the plate's to tell apart.
    const auto fit = [&](double fr, double fg, double fb, double& a) {
        const double dr = fr - back.r, dg = fg - back.g, db = fb - back.b;
        const double d2 = dr * dr + dg * dg + db * db;
        if (d2 < kSeparable) {
            return -1.0;
        }
        a = std::clamp(((c.r - back.r) * dr + (c.g - back.g) * dg + (c.b - back.b) * db) / d2, 0.0, 1.0);
        const double rr = c.r - back.r - a * dr, rg = c.g - back.g - a * dg, rb = c.b - back.b - a * db;
        return rr * rr + rg * rg + rb * rb;
    };
    const int width = frame.width(), height = frame.height();
    double a = 0.0;
    double best = fit(mean.r, mean.g, mean.b, a);
    double opacity = a;
    if (best < 0.0) {
        return opacity;  // no residual is below a negative one
    }
    const int y0 = std::max(0, y - kForegroundRadius), y1 = std::min(height - 1, y + kForegroundRadius);
    const int x0 = std::max(0, x - kForegroundRadius), x1 = std::min(width - 1, x + kForegroundRadius);
#ifdef __SSE2__
    // Two colours at once, each lane through fit's steps in fit's order; the
    // best then taken lane by lane in the colours' order.
    const __m128d back_r = _mm_set1_pd(back.r), back_g = _mm_set1_pd(back.g), back_b = _mm_set1_pd(back.b);
    const __m128d own_r = _mm_set1_pd(c.r - back.r), own_g = _mm_set1_pd(c.g - back.g), own_b = _mm_set1_pd(c.b - back.b);
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
    alignas(16) double qr[2], qg[2], qb[2];
    int held = 0;
    const auto take = [&](int n) {
        const __m128d dr = _mm_sub_pd(_mm_load_pd(qr), back_r);
        const __m128d dg = _mm_sub_pd(_mm_load_pd(qg), back_g);
        const __m128d db = _mm_sub_pd(_mm_load_pd(qb), back_b);
        const __m128d d2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dr, dr), _mm_mul_pd(dg, dg)), _mm_mul_pd(db, db));
        const __m128d along = _mm_add_pd(_mm_add_pd(_mm_mul_pd(own_r, dr), _mm_mul_pd(own_g, dg)), _mm_mul_pd(own_b, db));
        // std::clamp(v, 0, 1): 0 where v < 0, then 1 where 1 < v, else v itself (-0 kept).
        const __m128d share = _mm_min_pd(_mm_max_pd(zero, _mm_div_pd(along, d2)), one);
        const __m128d rr = _mm_sub_pd(own_r, _mm_mul_pd(share, dr));
        const __m128d rg = _mm_sub_pd(own_g, _mm_mul_pd(share, dg));
        const __m128d rb = _mm_sub_pd(own_b, _mm_mul_pd(share, db));
        const __m128d residual = _mm_add_pd(_mm_add_pd(_mm_mul_pd(rr, rr), _mm_mul_pd(rg, rg)), _mm_mul_pd(rb, rb));
        alignas(16) double d2s[2], shares[2], residuals[2];
        _mm_store_pd(d2s, d2);
        _mm_store_pd(shares, share);
        _mm_store_pd(residuals, residual);
        for (int k = 0; k < n; ++k) {
            if (!(d2s[k] < kSeparable) && residuals[k] >= 0.0 && residuals[k] < best) {
                best = residuals[k];
                opacity = shares[k];
            }
        }
    };
    for (int py = y0 + (kSampleStep - y0 % kSampleStep) % kSampleStep; py <= y1; py += kSampleStep) {
        const PF_Pixel* row = frame.row(py).data();
        const std::uint8_t* core_row = core.data() + static_cast<std::size_t>(py) * width;
        for (int px = x0 + (kSampleStep - x0 % kSampleStep) % kSampleStep; px <= x1; px += kSampleStep) {
            if (core_row[px] == 0) {
                continue;
            }
            qr[held] = row[px].red;
            qg[held] = row[px].green;
            qb[held] = row[px].blue;
            if (++held == 2) {
                take(2);
                held = 0;
            }
        }
    }
    if (held == 1) {
        qr[1] = qr[0];
        qg[1] = qg[0];
        qb[1] = qb[0];
        take(1);
    }
#else
    for (int py = y0 + (kSampleStep - y0 % kSampleStep) % kSampleStep; py <= y1; py += kSampleStep) {
        for (int px = x0 + (kSampleStep - x0 % kSampleStep) % kSampleStep; px <= x1; px += kSampleStep) {
            if (core[static_cast<std::size_t>(py) * width + px] == 0) {
                continue;
            }
            const PF_Pixel& q = frame.at(px, py);
            const double r = fit(q.red, q.green, q.blue, a);
            if (r >= 0.0 && r < best) {
                best = r;
                opacity = a;
            }
        }
    }
#endif
    return opacity;
}

// Colour stored once per 2x2 pixels (4:2:0, as H.264 and JPEG keep it) and
// spread back over them by the decoder: from one pixel to the next within the
// pixels of one stored sample the colour apart from the brightness hardly
// changes, from one sample to the next it changes as anywhere. Per direction
// and colour difference (blue and red less the luma), the squared steps
// between pixels 2k and 2k + 1 are summed apart from those between 2k + 1 and
// 2k + 2; the colour is shared where, in both directions and for both
// differences, one pairing's sum is under kSharedSteps of the other's (either
// pairing, so that a crop at an odd offset is found as well). Footage that
// keeps its colour per pixel gives sums about equal; a decoder that repeats
// the stored colour gives about 0, one that blends it bilinearly about 1/4.
constexpr double kSharedSteps = 0.5;

}  // namespace

bool ChromaShared(const World& frame)
{
    const int width = frame.width(), height = frame.height();
    if (width < 4 || height < 4) {
        return false;
    }
    // The blue or red times 1000 less the luma times 1000, in whole numbers.
    const auto difference = [](const PF_Pixel& p, int c) {
        const long luma = 299L * p.red + 587L * p.green + 114L * p.blue;
        return static_cast<double>((c == 0 ? 1000L * p.blue : 1000L * p.red) - luma);
    };
    // sums[direction][difference][pairing]
    double sums[2][2][2] = {};
    bool exact = false;
    // The squared steps are whole numbers, none below 0: where their exact
    // sums (rows on every core) stay under 2^53, every partial sum of adding
    // them one by one in doubles is exact too, and so are these.
    {
        std::vector<std::array<std::uint64_t, 8>> row_sums(static_cast<std::size_t>(height));
        tbb::parallel_for(0, height, [&](int y) {
            std::array<std::uint64_t, 8>& row = row_sums[static_cast<std::size_t>(y)];
            row.fill(0);
            const auto whole = [](const PF_Pixel& p, int c) {
                const std::int64_t luma = 299 * p.red + 587 * p.green + 114 * p.blue;
                return (c == 0 ? std::int64_t{1000} * p.blue : std::int64_t{1000} * p.red) - luma;
            };
            for (int x = 0; x < width; ++x) {
                const PF_Pixel& p = frame.at(x, y);
                for (int c = 0; c < 2; ++c) {
                    const std::int64_t here = whole(p, c);
                    if (x + 1 < width) {
                        const std::int64_t step = whole(frame.at(x + 1, y), c) - here;
                        row[static_cast<std::size_t>(c * 2 + x % 2)] += static_cast<std::uint64_t>(step * step);
                    }
                    if (y + 1 < height) {
                        const std::int64_t step = whole(frame.at(x, y + 1), c) - here;
                        row[static_cast<std::size_t>(4 + c * 2 + y % 2)] += static_cast<std::uint64_t>(step * step);
                    }
                }
            }
        });
        std::array<std::uint64_t, 8> total{};
        for (const std::array<std::uint64_t, 8>& row : row_sums) {
            for (std::size_t k = 0; k < 8; ++k) {
                total[k] += row[k];
            }
        }
        constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
        if (std::all_of(total.begin(), total.end(), [](std::uint64_t t) { return t < kExact; })) {
            for (int d = 0; d < 2; ++d) {
                for (int c = 0; c < 2; ++c) {
                    for (int k = 0; k < 2; ++k) {
                        sums[d][c][k] = static_cast<double>(total[static_cast<std::size_t>(d * 4 + c * 2 + k)]);
                    }
                }
            }
            exact = true;
        }
    }
    for (int y = 0; !exact && y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const PF_Pixel& p = frame.at(x, y);
            for (int c = 0; c < 2; ++c) {
                const double here = difference(p, c);
                if (x + 1 < width) {
                    const double step = difference(frame.at(x + 1, y), c) - here;
                    sums[0][c][x % 2] += step * step;
                }
                if (y + 1 < height) {
                    const double step = difference(frame.at(x, y + 1), c) - here;
                    sums[1][c][y % 2] += step * step;
                }
            }
        }
    }
    for (const auto& direction : sums) {
        for (const auto& pairings : direction) {
            const double low = std::min(pairings[0], pairings[1]), high = std::max(pairings[0], pairings[1]);
            if (!(high > 0.0) || low >= kSharedSteps * high) {
                return false;
            }
        }
    }
    return true;
}

namespace {

// Between the screen area and the sure subject.
bool InBand(const std::vector<std::uint8_t>& near_subject, const std::vector<std::uint8_t>& core, std::size_t i)
{
    return near_subject[i] != 0 && core[i] == 0;
}

// In the band and solved partly opaque (between 10% and 90%): the pixels
// whose ramp tells how wide the edges are.
bool PartlyOpaqueInBand(const std::vector<std::uint8_t>& near_subject, const std::vector<std::uint8_t>& core,
                        const std::vector<float>& matte, std::size_t i)
{
    return InBand(near_subject, core, i) && matte[i] > 0.1f * 255.0f && matte[i] < 0.9f * 255.0f;
}

// The median slope (opacity per pixel, 0 to 1) of `matte` over the band's
// partly opaque pixels (solved between 10% and 90%), the sure subject counted
// opaque; none where there are no such pixels.
std::optional<double> MedianBandSlope(const std::vector<std::uint8_t>& near_subject,
                                      const std::vector<std::uint8_t>& core, int width, int height,
                                      const std::vector<float>& matte)
{
    const auto opacity = [&](int x, int y) {
        const std::size_t i = static_cast<std::size_t>(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1);
        return core[i] != 0 ? 255.0 : static_cast<double>(matte[i]);
    };
    std::vector<double> slopes;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            if (PartlyOpaqueInBand(near_subject, core, matte, i)) {
                const double gx = (opacity(x + 1, y) - opacity(x - 1, y)) / 2.0;
                const double gy = (opacity(x, y + 1) - opacity(x, y - 1)) / 2.0;
                slopes.push_back(std::sqrt(gx * gx + gy * gy) / 255.0);
            }
        }
    }
    if (slopes.empty()) {
        return std::nullopt;
    }
    return UpperMedian(slopes);
}

// The sharpness of the luma's edges along the rows, over the band's pixels
// that the solve reads as partly opaque (10% to 90%): per pixel the largest
// step from one pixel to the next within kLumaReach pixels either side, as a
// share of the luma's whole change over that stretch, where the change is at
// least kLumaContrast levels; of those shares the median and the upper
// quartile; none where no pixel has as much. 4:2:0 footage keeps the luma per
// pixel, so a hard edge steps within a pixel or two (medians of 0.335 to 0.84
// on the samples) where a subject smeared by motion ramps evenly over the
// smear (0.22 to 0.34 at blurs of 4 to 7 pixels). A light smear of 3 pixels
// still reads 0.35 to 0.39 by the median, as the softest sharp subjects do,
// but none of its edges steps hard: its upper quartile is 0.42 to 0.50 (at
// blurs of 4 to 7 at most 0.50 too), where sharp subjects reach 0.41 to 1.08,
// most above 0.55. Along the rows only: a pan smears the subject across the
// frame, and its edges along the smear stay sharp, so that the steps down the
// columns tell little (0.29 to 0.45 on the blurred shots, from 0.29 up on the
// sharp ones).
inline constexpr int kLumaReach = 4;
inline constexpr double kLumaContrast = 16.0;

struct LumaSharpness {
    double median = 0.0;
    double upper_quartile = 0.0;
};

std::optional<LumaSharpness> RowLumaSharpness(const World& frame, const std::vector<std::uint8_t>& near_subject,
                                              const std::vector<std::uint8_t>& core, const std::vector<float>& matte)
{
    const int width = frame.width(), height = frame.height();
    const auto luma = [&](int x, int y) {
        const PF_Pixel& p = frame.at(std::clamp(x, 0, width - 1), y);
        return 0.299 * p.red + 0.587 * p.green + 0.114 * p.blue;
    };
    std::vector<double> shares;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            if (!PartlyOpaqueInBand(near_subject, core, matte, i)) {
                continue;
            }
            const double change = luma(x + kLumaReach, y) - luma(x - kLumaReach, y);
            if (std::abs(change) < kLumaContrast) {
                continue;
            }
            double largest = 0.0;
            for (int k = -kLumaReach; k < kLumaReach; ++k) {
                const double step = luma(x + k + 1, y) - luma(x + k, y);
                largest = std::max(largest, change > 0.0 ? step : -step);
            }
            shares.push_back(largest / std::abs(change));
        }
    }
    if (shares.empty()) {
        return std::nullopt;
    }
    LumaSharpness sharpness;
    const auto quartile = shares.begin() + static_cast<std::ptrdiff_t>(3 * (shares.size() - 1) / 4);
    std::nth_element(shares.begin(), quartile, shares.end());
    sharpness.upper_quartile = *quartile;
    sharpness.median = UpperMedian(shares);
    return sharpness;
}

// Where the colour is shared over 2x2 pixels the solve, which reads opacity
// from colour, spreads a hard edge over four or five pixels: too clear just
// inside it, too opaque just outside, and the search then favours the
// settings that leave the same halo. Between screen and surely-subject the
// reference is then pushed away from its own mean over kEdgeRadius
// (surely-subject counted opaque) by kEdgeGain times the difference: an edge
// as steep as the subject's outline, while a stretch of even partial opacity
// keeps its level. What is pushed is the solve's mean over the pixel's 3x3
// neighbours, not its own value: pushed as it is, the grain of each pixel
// grows with the gain, and the search then favours the settings that keep
// the same grain (no smoothing at all) over those closer to the edge.
//
// A subject smeared by motion has soft edges of its own, and steepened as
// hard as a sharp one its band comes out too opaque (the search then keys
// the blur as if it were the halo). The solve cannot tell the two apart,
// both ramp over four to seven pixels there, but the luma, kept per pixel,
// can (RowLumaSharpness): at a median sharpness of kSoftLuma or less the gain
// is kSoftGain, rising to the full kEdgeGain at kSharpLuma (measured on 76
// compressed shots: blurs of 4 to 7 pixels at 0.22 to 0.34 but one of 22,
// sharp subjects at 0.335 and above; at gain 0 nearly every blurred shot
// comes out worse than at 4 or 5). Where the luma shows no edge of enough
// contrast, the median slope of the solve over the band's partly opaque
// pixels stands in: under kHardSlope (full opacity per pixel) the gain
// falls, to none at kSoftSlope.
//
// A pixel above its mean is pushed up by kEdgeRise of the gain only: a thin
// strand of fur stands above its mean as the inside of an edge does, and
// pushed up as hard the band comes out too opaque (measured on 52 compressed
// shots: 7.3 levels more than the exhaustive best's on average, 4.8 at this
// share, with the same SAD; at half the gain 3.5, but fewer shots close).
//
// Where the edges step hard (the full gain, and an upper quartile of the
// luma's sharpness of kHardLuma or more) but the steepened band is still
// soft (under kSoftEdgeOpaque of its pixels pushed fully opaque), the band is
// steepened again from the solve, pushed away from its mean over
// kHardEdgeRadius: from the mean over kEdgeRadius the pair of pixels either
// side of such an edge stays too soft (on two H.264 shots 0.27 to 0.32 opaque
// just outside the edge where the truth is 0.09, 0.66 to 0.68 just inside it
// where it is 0.93 to 0.95), and the search then keys the band too opaque or
// leaves the halo. The wider mean pushes a faint strand beside the edge down
// as well, so each pixel keeps at least kKeptOfNearer of what the first
// steepening gave it (pushed down all the way, the reference lost three
// quarters of the faint hair on some JPEG shots; kept whole, where the second
// steepening only pushes up, 7 of 29 bands went more than 10 levels off the
// exhaustive best's). A light smear reads as sharp by the median but not by
// the upper quartile, and pushed from the wider mean its band comes out too
// opaque (two JPEG shots blurred by 3 pixels went from 1.04 to 1.12 and 1.29
// times the exhaustive best's error). Where a quarter or more of the band
// already comes out opaque, the wider mean moved the band's level about at
// random (on 148 compressed shots 11 bands went more than 10 levels off the
// exhaustive best's, 15 came within).
//
// Last, the steepened band's upper part, between kHighBand and fully opaque,
// is drawn towards kHighBand, keeping kHighBandKept of its height above it:
// steepened, the pixels just inside an edge come out more opaque than they
// are (on the compressed development shots those at 208 to 247 were truly
// 197 to 231), and the search then favours the settings that key the soft
// edge too opaque. Measured on 81 compressed shots at 320x180: with the
// plate 4 bands came within 10 levels of the exhaustive best's and one went
// off (52 to 55 within), as many shots within 1.10 of its error, a lower
// sum of errors; without the plate 2 bands came within and 2 went off (one
// only as the best's band is itself 74 levels too opaque), one shot more
// within 1.10 (JPEG 2363, 1.17 to 1.07). Keeping 0.6, with the plate 6
// bands came within and 3 went off, and an H.264 shot went past 1.10 (1.05
// to 1.18). It leaves the hardest edges under the heaviest compression as
// they were: there the luma reads as a 3-pixel blur does, and the band is
// steepened too little.
inline constexpr int kEdgeRadius = 2;
inline constexpr int kHardEdgeRadius = 3;
inline constexpr double kHardLuma = 0.54;
inline constexpr double kSoftEdgeOpaque = 0.26;
inline constexpr float kKeptOfNearer = 0.5f;
inline constexpr double kEdgeGain = 10.0;
inline constexpr double kEdgeRise = 0.7;
inline constexpr double kSoftGain = 5.0;
inline constexpr double kSoftLuma = 0.33;
inline constexpr double kSharpLuma = 0.37;
inline constexpr double kHardSlope = 0.17;  // a ramp over about 6 pixels
inline constexpr double kSoftSlope = 0.15;  // a ramp over about 7
inline constexpr float kHighBand = 192.0f;
inline constexpr float kHighBandKept = 0.8f;

void SteepenSharedChromaEdges(const World& frame, const std::vector<std::uint8_t>& near_subject,
                              const std::vector<std::uint8_t>& core, int width, int height, std::vector<float>& matte)
{
    const std::optional<double> slope = MedianBandSlope(near_subject, core, width, height, matte);
    if (!slope) {
        return;
    }
    const auto band = [&](std::size_t i) { return InBand(near_subject, core, i); };
    // The solve, the sure subject counted opaque.
    const std::vector<float> solved = matte;
    const auto opacity = [&](std::size_t i) { return core[i] != 0 ? 255.0 : static_cast<double>(solved[i]); };
    double gain = kEdgeGain * std::clamp((*slope - kSoftSlope) / (kHardSlope - kSoftSlope), 0.0, 1.0);
    bool hard = false;
    if (const std::optional<LumaSharpness> sharpness = RowLumaSharpness(frame, near_subject, core, matte)) {
        const double sharp = std::clamp((sharpness->median - kSoftLuma) / (kSharpLuma - kSoftLuma), 0.0, 1.0);
        gain = kSoftGain + (kEdgeGain - kSoftGain) * sharp;
        hard = sharp >= 1.0 && sharpness->upper_quartile >= kHardLuma;
    }
    const auto steepen = [&](int reach) {
        tbb::parallel_for(tbb::blocked_range<int>(0, height), [&](const tbb::blocked_range<int>& rows) {
            for (int y = rows.begin(); y != rows.end(); ++y) {
                for (int x = 0; x < width; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * width + x;
                    if (!band(i)) {
                        continue;
                    }
                    const auto mean = [&](int radius) {
                        double sum = 0.0;
                        int n = 0;
                        for (int py = std::max(0, y - radius); py <= std::min(height - 1, y + radius); ++py) {
                            for (int px = std::max(0, x - radius); px <= std::min(width - 1, x + radius); ++px) {
                                sum += opacity(static_cast<std::size_t>(py) * width + px);
                                ++n;
                            }
                        }
                        return sum / n;
                    };
                    const double own = mean(1);
                    const double apart = own - mean(reach);
                    matte[i] = static_cast<float>(
                        std::clamp(own + gain * (apart > 0.0 ? kEdgeRise : 1.0) * apart, 0.0, 255.0));
                }
            }
        });
    };
    steepen(kEdgeRadius);
    if (hard) {
        std::size_t in_band = 0, opaque = 0;
        for (std::size_t i = 0; i < matte.size(); ++i) {
            if (band(i)) {
                ++in_band;
                opaque += matte[i] >= 255.0f ? 1 : 0;
            }
        }
        if (static_cast<double>(opaque) < kSoftEdgeOpaque * static_cast<double>(in_band)) {
            const std::vector<float> nearer = matte;
            steepen(kHardEdgeRadius);
            for (std::size_t i = 0; i < matte.size(); ++i) {
                matte[i] = std::max(matte[i], kKeptOfNearer * nearer[i]);
            }
        }
    }
    for (std::size_t i = 0; i < matte.size(); ++i) {
        if (band(i) && matte[i] > kHighBand && matte[i] < 255.0f) {
            matte[i] = kHighBand + (matte[i] - kHighBand) * kHighBandKept;
        }
    }
}

// Light of the screen thrown onto the subject's edge (spill) tints its rim
// toward the screen's colour, most where the rim is most open to the screen.
// A tinted opaque pixel is a blend of the subject's colour and the plate's, as
// a soft edge is, so the solve reads the opaque rim just outside the sure
// subject as 80 to 95% opaque, and the search then favours the settings that
// key a little into the subject. Within kRimReach pixels of the sure subject
// a pixel solved at least kRimOpaque is then taken as opaque.
//
// Only on a frame whose rim shows the tint, on hard edges, above little
// grain: elsewhere the pixels solved that high next to the sure subject are
// as often truly partial, and filled they key soft edges too opaque. Of the
// rim's pixels solved at least kRimOpaque, at least kTintedShare are solved
// under kRimClear (measured on the samples: 38 to 61% on spilled hard edges,
// at most 28% on unspilled ones with little grain, whose opaque rim solves
// to about 1); the median slope over the band's partly opaque pixels is at
// least kRimHardSlope (0.23 to 0.59 on spilled hard edges; a blurred edge,
// whose truly partial pixels next to the sure subject solve 80 to 95% opaque
// as well, ramps more gently: 0.15 to 0.21 at blurs of 5 to 7 pixels); and
// the spread of the solve in the screen area is at most kRimGrain (grain
// that spreads the solve of an opaque pixel over the tinted range leaves its
// share telling nothing; spilled shots measured at most 0.073). Where the colour is
// shared over 2x2 pixels the edges are steepened in place of this
// (SteepenSharedChromaEdges): filled as well, JPEG shots were keyed too opaque.
//
// The same light tints the soft edge beyond the rim, and there the solve
// reads a pixel of opacity a as a * (1 - s), s the share of its colour that
// the spill replaced (see UndoSpillInBand); left so, the band comes out 6 to
// 25 levels too clear on the samples' spilled hard edges, and the search
// follows it. Where the rim's pixels solved at least kRimOpaque tell a
// strength of at least kSpillStrength and at least kSpilledShare of them are
// tinted, the band's other pixels are solved again for it.
//
// A weaker spill (16 to 25% at 320x180) tints fewer of the rim's pixels
// (36 to 44%) and tells a lower strength (0.16 to 0.23), as low as some
// unspilled hard edges read (shares of 35 to 46%, strengths of 0.14 to
// 0.22), and left so its band came out 12 to 17 levels too clear in the mean
// with the plate (the search then took the clearer settings, up to 1.47 times
// the exhaustive best's error). Its edges stay as steep as
// the stronger spills' (median slopes of 0.33 to 0.59), where the unspilled
// hard edges that tint as much ramp more gently (0.24 to 0.25): where the
// slope is at least kSteepSpillSlope the band is solved again for the
// strength read, if it is at least kSteepSpillStrength (the band then 5
// levels too clear to 2 too opaque with the plate, 8 too clear to 2 too
// opaque without).
//
// A subject that moves during the exposure is smeared along the rows (a pan),
// and there the rim's pixels next to the sure subject are as often truly
// partial: spilled or not, a blurred edge's rim shows the same tinted share
// and strength. Its edges along the rows stay sharp, though, and the rim
// there tells the spill as a hard edge does (see SpillAlongTheRows). Where
// the band was not solved again for the spill above, it is solved for the
// strength the rim along the rows tells, if that is at least
// kRowSpillStrength, except on a dim screen (DimScreen): there the guessed
// plate leaves the grain's spread low, and the rim of unspilled dark shots
// told 0.22 to 0.29.
inline constexpr int kRimReach = 2;
inline constexpr double kRimOpaque = 0.8;
inline constexpr double kRimClear = 0.95;
inline constexpr double kTintedShare = 1.0 / 3.0;
inline constexpr double kRimHardSlope = 0.22;
inline constexpr double kRimGrain = 0.08;
inline constexpr double kSpilledShare = 0.46;
inline constexpr double kSpillStrength = 0.2;
inline constexpr double kSteepSpillSlope = 0.3;
inline constexpr double kSteepSpillStrength = 0.15;

// How open to the screen each pixel of the band lies (elsewhere 0, never
// asked): the share of the pixels within kOpenRadius (beyond the frame
// counted clear) that `matte` leaves clear, the sure subject counted opaque.
inline constexpr int kOpenRadius = 2;

std::vector<double> Openness(const std::vector<std::uint8_t>& near_subject, const std::vector<std::uint8_t>& core,
                             int width, int height, const std::vector<float>& matte)
{
    std::vector<double> open(matte.size());
    constexpr int kArea = (2 * kOpenRadius + 1) * (2 * kOpenRadius + 1);
    tbb::parallel_for(0, height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            if (!InBand(near_subject, core, static_cast<std::size_t>(y) * width + x)) {
                continue;
            }
            double covered = 0.0;
            for (int py = std::max(0, y - kOpenRadius); py <= std::min(height - 1, y + kOpenRadius); ++py) {
                for (int px = std::max(0, x - kOpenRadius); px <= std::min(width - 1, x + kOpenRadius); ++px) {
                    const std::size_t j = static_cast<std::size_t>(py) * width + px;
                    covered += core[j] != 0 ? 1.0 : matte[j] / 255.0;
                }
            }
            open[static_cast<std::size_t>(y) * width + x] = 1.0 - covered / kArea;
        }
    });
    return open;
}

// The strength of the spill: the share of an opaque pixel's colour that the
// screen's light replaces where the pixel lies fully open to the screen. An
// opaque pixel of the rim solved to a lies open by `open`, and its light is
// replaced by (1 - a) = strength * open: the upper median of (1 - a) / open
// over the rim's pixels solved at least kRimOpaque (and open by more than
// kOpenLeast, where the ratio tells nothing).
inline constexpr double kOpenLeast = 0.05;

double SpillStrength(const std::vector<std::uint8_t>& rim, const std::vector<double>& open, const std::vector<float>& matte)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < matte.size(); ++i) {
        if (rim[i] != 0 && open[i] > kOpenLeast) {
            ratios.push_back((1.0 - matte[i] / 255.0) / open[i]);
        }
    }
    return ratios.empty() ? 0.0 : UpperMedian(ratios);
}

// Spill replaces the share s = strength * max(1 - a, open) of a pixel's colour
// by the screen's (the more of the screen around it and behind it, the more),
// so the solve against the subject's colour reads a * (1 - s). The band's
// pixels of `solve` (those not in `kept`) are solved again for a, a few steps
// from the solve up, each step exact for the last step's a.
inline constexpr int kSpillSteps = 4;

void UndoSpillInBand(const std::vector<std::uint8_t>& near_subject, const std::vector<std::uint8_t>& core,
                     const std::vector<std::uint8_t>& kept, const std::vector<double>& open, double strength,
                     std::vector<float>& matte)
{
    for (std::size_t i = 0; i < matte.size(); ++i) {
        if (!InBand(near_subject, core, i) || kept[i] != 0 || matte[i] <= 0.0f) {
            continue;
        }
        const double solved = matte[i] / 255.0;
        double a = solved;
        for (int step = 0; step < kSpillSteps; ++step) {
            a = std::min(1.0, solved / (1.0 - strength * std::max(1.0 - a, open[i])));
        }
        matte[i] = static_cast<float>(255.0 * a);
    }
}

// The spill's strength that the rim tells where the edge runs along the rows:
// SpillStrength over the pixels of `rim` whose opacity (the sure subject
// counted opaque) changes down the columns at least kRowEdge times as much as
// along the rows, summed over 3x3 pixels; none where fewer than kRowRimLeast
// such pixels tell it. Measured on the development shots at 320x180 with
// little grain: 0.25 to 0.36 on spilled shots blurred by 3 to 7 pixels
// (spills of 17 to 35%), at most 0.24 on unspilled ones, blurred or not.
// With a guessed plate, which is smooth, the spread of the solve in the
// screen reads only the frame's grain, about half what it reads against a
// measured plate with grain of its own: there the spread must be at most
// kGuessedRowGrain (unspilled shots under heavy grain read 0.054 to 0.073,
// spilled ones at most 0.044). The band is solved again for a share of the
// strength, kRowSpillShare against a measured plate: for all of it, the band
// of the blurred spilled shots came out 6 levels too opaque in the mean (up
// to 17), and the search followed it to settings 10 to 50 levels more opaque
// than the best's; for half, 4 levels too clear in the mean.
//
// The strength read there tells that the rim is spilled more than how much:
// 0.25 to 0.35 at spills of 19 to 35% (320x180), hardly rising with the
// spill, and up to 0.52 where the same blur is wider against a smaller
// subject (240x135). Against a guessed plate the band solved for half of it
// came out 6 levels too clear in the mean (9 to 11 at spills of 31 to 34%),
// and the search, which then leans on the band more, followed it to settings
// 20 to 40 levels clearer than the best's. There the band is solved for
// kGuessedRowSpillShare of the strength, taken as at most kRowSpillMost (what
// the strongest spills read): 1 level too clear in the mean at 320x180 and 3
// at 240x135 (6 for both for half), where without that bound it came out up
// to 15 levels too opaque.
inline constexpr double kRowEdge = 4.0;
inline constexpr std::size_t kRowRimLeast = 12;
inline constexpr double kRowSpillStrength = 0.245;
inline constexpr double kGuessedRowGrain = 0.05;
inline constexpr double kRowSpillShare = 0.5;
inline constexpr double kGuessedRowSpillShare = 0.75;
inline constexpr double kRowSpillMost = 0.32;

std::optional<double> SpillAlongTheRows(const std::vector<std::uint8_t>& rim, const std::vector<std::uint8_t>& core,
                                        int width, int height, const std::vector<double>& open,
                                        const std::vector<float>& matte)
{
    const auto opacity = [&](int x, int y) {
        const std::size_t i = static_cast<std::size_t>(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1);
        return core[i] != 0 ? 255.0 : static_cast<double>(matte[i]);
    };
    std::vector<std::uint8_t> along(matte.size());
    std::size_t count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            if (rim[i] == 0) {
                continue;
            }
            double across = 0.0, down = 0.0;
            for (int d = -1; d <= 1; ++d) {
                across += opacity(x + 1, y + d) - opacity(x - 1, y + d);
                down += opacity(x + d, y + 1) - opacity(x + d, y - 1);
            }
            if (down != 0.0 && std::abs(down) >= kRowEdge * std::abs(across)) {
                along[i] = 1;
                ++count;
            }
        }
    }
    if (count < kRowRimLeast) {
        return std::nullopt;
    }
    return SpillStrength(along, open, matte);
}

void FillSpilledRim(const std::vector<std::uint8_t>& near_subject, const std::vector<std::uint8_t>& core, int width,
                    int height, double noise, bool dim, bool measured, std::vector<float>& matte)
{
    if (noise > kRimGrain) {
        return;
    }
    const std::vector<std::uint8_t> near_core = Grow(core, width, height, kRimReach);
    const auto rim = [&](std::size_t i) { return InBand(near_subject, core, i) && near_core[i] != 0; };
    constexpr float kOpaque = static_cast<float>(255.0 * kRimOpaque);
    constexpr float kClear = static_cast<float>(255.0 * kRimClear);
    std::size_t opaque = 0, tinted = 0;
    std::vector<std::uint8_t> opaque_rim(matte.size());
    for (std::size_t i = 0; i < matte.size(); ++i) {
        if (rim(i) && matte[i] >= kOpaque) {
            opaque_rim[i] = 1;
            ++opaque;
            tinted += matte[i] < kClear;
        }
    }
    bool hard = opaque != 0 && static_cast<double>(tinted) >= kTintedShare * static_cast<double>(opaque);
    double slope = 0.0;
    if (hard) {
        const std::optional<double> median_slope = MedianBandSlope(near_subject, core, width, height, matte);
        slope = median_slope.value_or(0.0);
        hard = median_slope && slope >= kRimHardSlope;
    }
    std::vector<std::uint8_t> filled(matte.size());
    if (hard) {
        filled = opaque_rim;
    }
    std::optional<std::vector<double>> open;
    bool undone = false;
    const bool tinted_widely = static_cast<double>(tinted) >= kSpilledShare * static_cast<double>(opaque);
    const bool steep = slope >= kSteepSpillSlope;
    if (hard && (tinted_widely || steep)) {
        open = Openness(near_subject, core, width, height, matte);
        const double strength = SpillStrength(filled, *open, matte);
        if ((tinted_widely && strength >= kSpillStrength) || (steep && strength >= kSteepSpillStrength)) {
            UndoSpillInBand(near_subject, core, filled, *open, strength, matte);
            undone = true;
        }
    }
    if (!undone && !dim && (measured || noise <= kGuessedRowGrain) && opaque != 0) {
        if (!open) {
            open = Openness(near_subject, core, width, height, matte);
        }
        const std::optional<double> strength = SpillAlongTheRows(opaque_rim, core, width, height, *open, matte);
        if (strength && *strength >= kRowSpillStrength) {
            const double spill = measured ? kRowSpillShare * *strength
                                          : kGuessedRowSpillShare * std::min(*strength, kRowSpillMost);
            UndoSpillInBand(near_subject, core, filled, *open, spill, matte);
        }
    }
    for (std::size_t i = 0; i < matte.size(); ++i) {
        if (filled[i] != 0) {
            matte[i] = 255.0f;
        }
    }
}

// A screen lit so dimly that its brightest channel's median over the screen
// area of the plate (the guessed one without a plate) is below kDimScreen, a
// third of the range: the dim screens of the development shots are at 39 to
// 77, all others at 95 and up.
inline constexpr int kDimScreen = 85;

bool DimScreen(const World& plate, const std::vector<std::uint8_t>& near_subject)
{
    // Each level's count (rows on every core), the median then counted off
    // as UpperMedian counts it.
    tbb::enumerable_thread_specific<std::array<std::size_t, 256>> each([] { return std::array<std::size_t, 256>{}; });
    tbb::parallel_for(tbb::blocked_range<int>(0, plate.height(), 16), [&](const tbb::blocked_range<int>& rows) {
        std::array<std::size_t, 256>& counts = each.local();
        for (int y = rows.begin(); y != rows.end(); ++y) {
            for (int x = 0; x < plate.width(); ++x) {
                if (near_subject[static_cast<std::size_t>(y) * plate.width() + x] == 0) {
                    const PF_Pixel& p = plate.at(x, y);
                    ++counts[std::max({p.red, p.green, p.blue})];
                }
            }
        }
    });
    std::array<std::size_t, 256> counts{};
    for (const std::array<std::size_t, 256>& mine : each) {
        for (std::size_t v = 0; v < counts.size(); ++v) {
            counts[v] += mine[v];
        }
    }
    const std::size_t n = std::accumulate(counts.begin(), counts.end(), std::size_t{0});
    return n != 0 && MiddleLevel(counts, n) < kDimScreen;
}

// A soft edge's opacity on a dim screen. There the grain is large against
// the distance from the subject's colours to the backing, and of many nearby
// subject colours the one that best fits the pixel (BestBlend) is the one its
// grain leans towards: the band so read is too opaque (by 9 levels in the
// mean, up to 20, where the true alpha is 25-75% on the development shots at
// 320x180). The solve against the subject's mean colour `mean` alone reads it
// too clear on many (up to 22 levels at 320x180, 28 at 240x135: the edge's
// own colour is often darker than that mean). The mean of the two is off by
// a few levels either way. A pixel that a nearby subject colour explains as nearly opaque
// (kDimOpaque) keeps that reading: it is the subject's own, such as a prop
// whose colour is near the screen's and far from the subject's mean.
inline constexpr double kDimOpaque = 0.9;

double DimScreenBlend(const World& frame, const std::vector<std::uint8_t>& core, int x, int y, const Rgb& c,
                      const Rgb& back, const Rgb& mean)
{
    const double plain = std::clamp(BlendOpacity(c, back, mean), 0.0, 1.0);
    const double best = BestBlend(frame, core, x, y, c, back, mean);
    return best >= kDimOpaque ? best : 0.5 * (plain + best);
}

// The opacity (0 to 255) that solves frame = a * foreground + (1 - a) * plate
// in least squares over the three channels, pixel by pixel; between screen and
// subject the foreground is the best of the nearby subject's colours
// (BestBlend), since hair, skin and clothes side by side would each be solved
// wrongly against one mean colour. The plate is
// averaged over 3x3 pixels, since its grain is not the frame's. Where the
// subject's colour is too close to the plate's to tell them apart, the share
// of the plate's backing excess that the frame shows.
//
// In the screen area the frame is averaged over 3x3 pixels as well, and a
// pixel keeps its solved opacity only as part of a faint strand: solved above
// the screen's own noise (its median and a robust spread of the solve there),
// by kStrandSure spreads, or by kStrandJoined where it joins such a pixel or
// the band around the subject; everything else there is 0.
//
// Where the colour is shared over 2x2 pixels, grain in the screen is stored
// in clumps of a block or so that the solve reads as faint strands of about
// 10% opacity, standing above the screen's own noise: the stored colour is
// flat over most blocks, so that the spread of the solve there is much less
// than the clumps' step. A strand of hair grows from the subject, so there a
// strand counts only where it joins the band (on the compressed development
// shots every strand that did not lay where the true alpha is 0, and the
// search had followed them to settings that leave the grain in: less noise
// reduction, less Clean Up).
//
// So does a strand solved against a plate guessed from the frame: the guess
// is smooth, and where the true plate is not (falloff into a corner, light
// that changes within a block) patches of the screen solve above its noise,
// far from the subject (on part screens without their plate, dropping the
// strands that do not join the band took a quarter to a half of the
// reference's opacity away from the subject, and none of the faint strands').
inline constexpr double kStrandSure = 4.0;
inline constexpr double kStrandJoined = 2.0;
inline constexpr double kStrandFloor = 0.04;  // the least opacity a strand pixel is solved to

// Where the colour is shared over 2x2 pixels a block of the screen whose
// stored colour came out a little off the screen's reads, through the solve,
// as a flat patch of faint opacity as wide as the block (8 pixels or more),
// where a strand of hair is a line one to three pixels across. Beside the
// subject such patches join its band as strands would, and the search then
// favours the settings that leave them in (on the compressed development
// shots the reference's opacity in the screen area where the true alpha is 0
// was 1 to 90 pixels' worth at 240x135, more than all the faint strands
// there on most). Each screen pixel's solve is lowered by the level of the
// flat patch it lies in: the opening (the largest, over the squares of side
// 2 * kPatchReach + 1 that hold the pixel, of the least solve over the
// square's screen pixels), as far as it stands above the screen's median. A
// strand, narrower than the square, keeps its height above the screen around
// it; a patch that fills the square comes down to the median. A patch
// kFlatPatchMost or more above the median is kept whole: the part of a prop
// near the screen's colour that the lenient setting keys out solves flat as
// well, at 15% and more (lowered up to 25%, the reference lost nearly all of
// such a prop on one H.264 shot).
inline constexpr int kPatchReach = 3;
inline constexpr double kFlatPatchMost = 0.15;

void LowerFlatPatches(const std::vector<std::uint8_t>& near_subject, int width, int height, double median,
                      std::vector<double>& far)
{
    // The least (or the largest) over each square of `values` on the screen
    // area, in rows and then columns; the pixels beside the subject take no
    // part.
    const auto square = [&](const std::vector<double>& values, bool least) {
        const double none = least ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        std::vector<double> in(values.size(), none);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (near_subject[i] == 0) {
                in[i] = values[i];
            }
        }
        std::vector<double> out(values.size());
        for (const bool along_rows : {true, false}) {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    double v = none;
                    for (int k = -kPatchReach; k <= kPatchReach; ++k) {
                        const int px = along_rows ? x + k : x, py = along_rows ? y : y + k;
                        if (px >= 0 && px < width && py >= 0 && py < height) {
                            const double w = in[static_cast<std::size_t>(py) * width + px];
                            v = least ? std::min(v, w) : std::max(v, w);
                        }
                    }
                    out[static_cast<std::size_t>(y) * width + x] = v;
                }
            }
            std::swap(in, out);
        }
        return in;
    };
    const std::vector<double> opening = square(square(far, true), false);
    for (std::size_t i = 0; i < far.size(); ++i) {
        const double patch = opening[i] - median;
        if (near_subject[i] == 0 && patch > 0.0 && patch < kFlatPatchMost) {
            far[i] -= patch;
        }
    }
}

std::vector<float> ReferenceMatte(const World& frame, const World& plate, const std::vector<std::uint8_t>& near_subject,
                                  const std::vector<std::uint8_t>& core, const std::vector<Rgb>& foreground,
                                  int channel, bool measured, bool chroma_shared)
{
    const int width = frame.width();
    const int height = frame.height();
    const auto mean3 = [&](const World& picture, int x, int y) {
        Rgb sum;
        int n = 0;
        for (int py = std::max(0, y - 1); py <= std::min(height - 1, y + 1); ++py) {
            for (int px = std::max(0, x - 1); px <= std::min(width - 1, x + 1); ++px) {
                const PF_Pixel& p = picture.at(px, py);
                sum.r += p.red;
                sum.g += p.green;
                sum.b += p.blue;
                ++n;
            }
        }
        return Rgb{sum.r / n, sum.g / n, sum.b / n};
    };
    const auto excess_of = [channel](const Rgb& p) {
        constexpr double k = 0.8;
        switch (channel) {
        case 0: return p.r - k * std::max(p.g, p.b);
        case 1: return p.g - k * std::max(p.r, p.b);
        default: return p.b - k * std::max(p.r, p.g);
        }
    };
    std::vector<float> matte(static_cast<std::size_t>(width) * height, 0.0f);
    std::vector<double> far(matte.size(), -1.0);  // the solve in the screen area
    const bool dim = DimScreen(plate, near_subject);
    // Each plate pixel's backing excess, once (summed below over 3x3 pixels in
    // the same order as ever).
    std::vector<double> plate_excess(matte.size());
    tbb::parallel_for(0, height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            plate_excess[static_cast<std::size_t>(y) * width + x] = BackingExcess(plate.at(x, y), channel);
        }
    });
    // Rows at once on every core: each pixel's solve is its own.
    tbb::parallel_for(tbb::blocked_range<int>(0, height), [&](const tbb::blocked_range<int>& rows) {
        for (int y = rows.begin(); y != rows.end(); ++y) {
            for (int x = 0; x < width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                const bool in_screen = near_subject[i] == 0;
                if (!in_screen && core[i] != 0) {
                    // Surely subject: opaque, whatever the solve (nothing
                    // below reads it, and the reference holds it so).
                    matte[i] = 255.0f;
                    continue;
                }
                double excess = 0.0;
                for (int py = std::max(0, y - 1); py <= std::min(height - 1, y + 1); ++py) {
                    for (int px = std::max(0, x - 1); px <= std::min(width - 1, x + 1); ++px) {
                        excess += plate_excess[static_cast<std::size_t>(py) * width + px];
                    }
                }
                excess /= (std::min(height - 1, y + 1) - std::max(0, y - 1) + 1) * (std::min(width - 1, x + 1) - std::max(0, x - 1) + 1);
                const Rgb back = mean3(plate, x, y);
                const PF_Pixel& own = frame.at(x, y);
                const Rgb c = in_screen ? mean3(frame, x, y) : Rgb{static_cast<double>(own.red), static_cast<double>(own.green),
                                                                  static_cast<double>(own.blue)};
                const Rgb& f = foreground[i];
                const double er = f.r - back.r, eg = f.g - back.g, eb = f.b - back.b;
                const double spread = er * er + eg * eg + eb * eb;
                double opacity = 0.0;
                if (spread >= kSeparable) {
                    opacity = in_screen ? BlendOpacity(c, back, f)
                            : dim     ? DimScreenBlend(frame, core, x, y, c, back, f)
                                      : BestBlend(frame, core, x, y, c, back, f);
                } else {
                    opacity = excess > 0 ? 1.0 - excess_of(c) / excess : 1.0;
                }
                if (in_screen && measured && spread >= kSeparable && excess > 0) {
                    // A strand's own colour is seldom the subject's nearby, which
                    // the solve assumes; with a measured plate the share of its
                    // backing that the frame shows is a second, independent guess.
                    opacity = 0.5 * (opacity + 1.0 - excess_of(c) / excess);
                }
                if (in_screen) {
                    far[i] = opacity;
                } else {
                    matte[i] = static_cast<float>(255.0 * std::clamp(opacity, 0.0, 1.0));
                }
            }
        }
    });
    const auto at = [width](int x, int y) { return static_cast<std::size_t>(y) * width + x; };
    std::vector<double> far_values = InFrameOrder(
        0, width, 0, height, [&](int x, int y) { return near_subject[at(x, y)] == 0; },
        [&](int x, int y) { return far[at(x, y)]; });
    if (far_values.empty()) {
        return matte;
    }
    const double median = UpperMedian(far_values);
    for (double& v : far_values) {
        v = std::abs(v - median);
    }
    const double noise = 1.4826 * UpperMedian(far_values);  // the spread of a normal distribution of that median deviation
    if (chroma_shared) {
        LowerFlatPatches(near_subject, width, height, median, far);
    }
    const double sure = std::max(kStrandFloor, median + kStrandSure * noise);
    const double joined = std::max(kStrandFloor / 2, median + kStrandJoined * noise);
    std::vector<std::size_t> reached;
    std::vector<std::uint8_t> taken(matte.size());
    for (std::size_t i = 0; i < matte.size(); ++i) {
        if (near_subject[i] != 0 || (!chroma_shared && measured && far[i] >= sure)) {
            reached.push_back(i);
            taken[i] = 1;
        }
    }
    while (!reached.empty()) {
        const std::size_t i = reached.back();
        reached.pop_back();
        if (far[i] >= 0) {
            matte[i] = static_cast<float>(255.0 * std::clamp(far[i], 0.0, 1.0));
        }
        const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
        for (int ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny) {
            for (int nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx) {
                const std::size_t n = static_cast<std::size_t>(ny) * width + nx;
                if (taken[n] == 0 && far[n] >= joined) {
                    taken[n] = 1;
                    reached.push_back(n);
                }
            }
        }
    }
    if (chroma_shared) {
        SteepenSharedChromaEdges(frame, near_subject, core, width, height, matte);
    } else {
        FillSpilledRim(near_subject, core, width, height, noise, dim, measured, matte);
    }
    return matte;
}

// A clean plate guessed from the frame: the screen's colour averaged in
// blocks over the pixels of `keyed` (those that key out fully and are not next
// to any that do not, which no faint strand dims), blocks without screen
// filled from their neighbours, and the block colours blended smoothly across
// the frame. Where fewer than half of a block's pixels of the screen area are
// in `keyed` (a dim corner of a grainy screen, where only the brightest of
// the grain keys out fully, so that their mean is too bright), the block's
// colour is the median, channel by channel, over its screen area, if that
// takes a quarter of the block (a few pixels beside the subject are
// dimmed by its blur) and the median lies within kCornerApart of the mean of
// the fully keyed pixels of the block and its eight neighbours (where there
// are any): a dim corner's median is a few levels from theirs (at most 19
// measured), while a dark board near the screen's colour, which keys out
// partly and so takes the screen area's median, stands 34 to 113 apart.
// Last, a block whose colour stands off the screen's line (see
// DropBlocksOffTheScreensLine) is filled from its neighbours as one without
// screen.
inline constexpr double kCornerApart = 30.0;

// The most a block's colour may stand off the line through black and the
// screen's typical colour (each channel's median over the blocks) and still
// be the screen's: the light that falls on a screen scales its colour, so
// its blocks lie on that line within a few levels, while a block that took
// the colour of a prop near the screen's (keyed out in part, or more than
// half of the block's screen area) stands 15 to 38 off. Every block more than
// 15 off on 246 development shots was 11 to 73 levels from the true plate.
inline constexpr double kOffScreenLine = 15.0;

struct PlateBlock {
    double r = 0, g = 0, b = 0, n = 0;
};

// Empties (n = 0) the filled blocks whose colour stands more than
// kOffScreenLine off the screen's line, unless that would empty them all.
void DropBlocksOffTheScreensLine(std::vector<PlateBlock>& blocks)
{
    std::array<std::vector<double>, 3> values;
    for (const PlateBlock& s : blocks) {
        if (s.n > 0) {
            values[0].push_back(s.r);
            values[1].push_back(s.g);
            values[2].push_back(s.b);
        }
    }
    if (values[0].empty()) {
        return;
    }
    double line[3];
    for (int c = 0; c < 3; ++c) {
        line[c] = UpperMedian(values[c]);
    }
    const double length = std::sqrt(line[0] * line[0] + line[1] * line[1] + line[2] * line[2]);
    if (length == 0.0) {
        return;
    }
    for (double& c : line) {
        c /= length;
    }
    const auto off = [&](const PlateBlock& s) {
        const double along = s.r * line[0] + s.g * line[1] + s.b * line[2];
        const double dr = s.r - along * line[0], dg = s.g - along * line[1], db = s.b - along * line[2];
        return dr * dr + dg * dg + db * db > kOffScreenLine * kOffScreenLine;
    };
    const bool any_kept = std::any_of(blocks.begin(), blocks.end(), [&](const PlateBlock& s) { return s.n > 0 && !off(s); });
    if (!any_kept) {
        return;
    }
    for (PlateBlock& s : blocks) {
        if (s.n > 0 && off(s)) {
            s = {};
        }
    }
}

World EstimatePlate(const World& frame, const std::vector<std::uint8_t>& keyed, const std::vector<std::uint8_t>& screen_area)
{
    constexpr int kBlock = 16;
    const int width = frame.width();
    const int height = frame.height();
    const int bw = (width + kBlock - 1) / kBlock;
    const int bh = (height + kBlock - 1) / kBlock;
    using Sum = PlateBlock;
    std::vector<Sum> blocks(static_cast<std::size_t>(bw) * bh);
    // Per block, how many of its pixels are of the screen area, and there
    // each channel's median (UpperMedian, counted per level); a row of blocks
    // on each core, the sums whole numbers.
    std::vector<std::size_t> in_area(blocks.size());
    std::vector<std::array<double, 3>> area_median(blocks.size());
    tbb::parallel_for(0, bh, [&](int by) {
        std::vector<std::array<std::array<std::uint16_t, 256>, 3>> levels(static_cast<std::size_t>(bw));
        for (int y = by * kBlock; y < std::min(height, (by + 1) * kBlock); ++y) {
            for (int x = 0; x < width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                const PF_Pixel& p = frame.at(x, y);
                const std::size_t b = static_cast<std::size_t>(by) * bw + x / kBlock;
                if (screen_area[i] != 0) {
                    auto& l = levels[static_cast<std::size_t>(x / kBlock)];
                    ++l[0][p.red];
                    ++l[1][p.green];
                    ++l[2][p.blue];
                    ++in_area[b];
                }
                if (keyed[i] == 0) {
                    continue;
                }
                Sum& s = blocks[b];
                s.r += p.red;
                s.g += p.green;
                s.b += p.blue;
                s.n += 1;
            }
        }
        for (int bx = 0; bx < bw; ++bx) {
            const std::size_t b = static_cast<std::size_t>(by) * bw + bx;
            if (in_area[b] == 0) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                area_median[b][static_cast<std::size_t>(c)] =
                    MiddleLevel(levels[static_cast<std::size_t>(bx)][static_cast<std::size_t>(c)], in_area[b]);
            }
        }
    });
    // The fully keyed pixels' sums over each block and its eight neighbours.
    std::vector<Sum> around(blocks.size());
    for (int by = 0; by < bh; ++by) {
        for (int bx = 0; bx < bw; ++bx) {
            Sum& a = around[static_cast<std::size_t>(by) * bw + bx];
            for (int ny = std::max(0, by - 1); ny <= std::min(bh - 1, by + 1); ++ny) {
                for (int nx = std::max(0, bx - 1); nx <= std::min(bw - 1, bx + 1); ++nx) {
                    const Sum& s = blocks[static_cast<std::size_t>(ny) * bw + nx];
                    a = {a.r + s.r, a.g + s.g, a.b + s.b, a.n + s.n};
                }
            }
        }
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        Sum& s = blocks[b];
        const double area = static_cast<double>(in_area[b]);
        if (area >= kBlock * kBlock / 4 && s.n < 0.5 * area) {
            const std::array<double, 3>& median = area_median[b];
            const Sum& a = around[b];
            const auto near_keyed = [&] {
                const double dr = median[0] - a.r / a.n, dg = median[1] - a.g / a.n, db = median[2] - a.b / a.n;
                return dr * dr + dg * dg + db * db <= kCornerApart * kCornerApart;
            };
            if (a.n == 0 || near_keyed()) {
                s = {median[0], median[1], median[2], 1};
                continue;
            }
        }
        if (s.n > 0) {
            s = {s.r / s.n, s.g / s.n, s.b / s.n, 1};
        }
    }
    DropBlocksOffTheScreensLine(blocks);
    // Fill empty blocks from filled neighbours, ring by ring.
    for (bool empty = true; empty;) {
        empty = false;
        std::vector<Sum> next = blocks;
        bool filled_any = false;
        for (int y = 0; y < bh; ++y) {
            for (int x = 0; x < bw; ++x) {
                Sum& s = next[static_cast<std::size_t>(y) * bw + x];
                if (s.n > 0) {
                    continue;
                }
                Sum acc;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= bw || ny >= bh) {
                            continue;
                        }
                        const Sum& n = blocks[static_cast<std::size_t>(ny) * bw + nx];
                        if (n.n > 0) {
                            acc.r += n.r;
                            acc.g += n.g;
                            acc.b += n.b;
                            acc.n += 1;
                        }
                    }
                }
                if (acc.n > 0) {
                    s = {acc.r / acc.n, acc.g / acc.n, acc.b / acc.n, 1};
                    filled_any = true;
                } else {
                    empty = true;
                }
            }
        }
        blocks = std::move(next);
        if (empty && !filled_any) {
            break;  // no screen at all; cannot happen once the screen area is not empty
        }
    }
    World plate(width, height, 0);
    tbb::parallel_for(0, height, [&](int y) {
        const double fy = std::clamp((y + 0.5) / kBlock - 0.5, 0.0, bh - 1.0);
        const int y0 = static_cast<int>(fy);
        const int y1 = std::min(y0 + 1, bh - 1);
        const double wy = fy - y0;
        for (int x = 0; x < width; ++x) {
            const double fx = std::clamp((x + 0.5) / kBlock - 0.5, 0.0, bw - 1.0);
            const int x0 = static_cast<int>(fx);
            const int x1 = std::min(x0 + 1, bw - 1);
            const double wx = fx - x0;
            const auto at = [&](int bx, int by) -> const Sum& { return blocks[static_cast<std::size_t>(by) * bw + bx]; };
            const auto mix = [&](double Sum::*c) {
                const double top = at(x0, y0).*c * (1 - wx) + at(x1, y0).*c * wx;
                const double bottom = at(x0, y1).*c * (1 - wx) + at(x1, y1).*c * wx;
                return static_cast<A_u_char>(std::lround(std::clamp(top * (1 - wy) + bottom * wy, 0.0, 255.0)));
            };
            plate.at(x, y) = PF_Pixel{255, mix(&Sum::r), mix(&Sum::g), mix(&Sum::b)};
        }
    });
    return plate;
}

bool Covers(const World& plate)
{
    for (int y = 0; y < plate.height(); ++y) {
        for (const PF_Pixel& p : plate.row(y)) {
            if (p.alpha == 0) {
                return false;
            }
        }
    }
    return true;
}

// What the suggestion holds, from the peak resident size of fxhost suggest
// on frames of 1 and 8 million pixels with 1 and 15 threads and 1 and 11
// upstream pictures at once (about 137 MB, 78, 31, 5 and 4.5 bytes), with a
// tenth or so to spare: the program and its libraries; per pixel while the
// reference is built (the frame, the plate, the stack's pictures, the
// reference's masks, the local subject colour and the solve); per pixel while
// the search runs, for what stays and for finding an input's distinct pixels
// (their places and table, 12 bytes), for each keyer drawing at once (its own
// picture, matte and buffers, and the counts of its core while a setting's
// pixels are folded onto its distinct ones: 2 more than measured before those
// counts were kept per core) and for each setting of the effects before the
// keyer that is kept (its distinct pixels and the reference folded onto them:
// 16 bytes where every pixel is distinct and soft, 8 where half are; grain over
// smooth light leaves about a tenth distinct).
inline constexpr std::uint64_t kProgramBytes = 160ull << 20;
inline constexpr std::uint64_t kReferencePerPixel = 88;
inline constexpr std::uint64_t kSearchPerPixel = 47;
inline constexpr std::uint64_t kKeyerPerPixel = 8;
inline constexpr std::uint64_t kInputPerPixel = 8;

std::optional<std::uint64_t> ReadNumber(const std::string& path)
{
    std::ifstream in(path);
    std::uint64_t value = 0;
    if (in >> value) {
        return value;
    }
    return std::nullopt;
}

// A "Name:   N kB" line of /proc/meminfo or /proc/self/status, in bytes.
std::optional<std::uint64_t> ReadKilobytes(const std::string& path, const std::string& name)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            std::istringstream fields(line.substr(name.size() + 1));
            std::uint64_t kb = 0;
            if (fields >> kb) {
                return kb * 1024;
            }
        }
    }
    return std::nullopt;
}

std::string Gigabytes(std::uint64_t bytes)
{
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
}

}  // namespace

std::uint64_t SuggestMemory(std::uint64_t pixels, int threads, int inputs)
{
    const std::uint64_t search = kSearchPerPixel + kKeyerPerPixel * static_cast<std::uint64_t>(std::max(threads, 1)) +
                                 kInputPerPixel * static_cast<std::uint64_t>(std::max(inputs, 1));
    return kProgramBytes + pixels * std::max(kReferencePerPixel, search);
}

SuggestPlan PlanSuggestMemory(int width, int height, int threads, int inputs, std::uint64_t available)
{
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    SuggestPlan plan{std::max(threads, 1), std::max(inputs, 1), 0};
    for (;;) {
        plan.bytes = SuggestMemory(pixels, plan.threads, plan.inputs);
        if (plan.bytes <= available) {
            return plan;
        }
        if (plan.inputs > 1) {
            --plan.inputs;
        } else if (plan.threads > 1) {
            --plan.threads;
        } else {
            break;
        }
    }
    throw Failure(fmt::format("a {}x{} frame needs about {} of memory to suggest settings for (about {} bytes a "
                              "pixel), and {} is available; suggest on a smaller frame, such as a crop around the "
                              "subject's edge",
                              width, height, Gigabytes(plan.bytes), (plan.bytes - kProgramBytes) / std::max<std::uint64_t>(pixels, 1),
                              Gigabytes(available)));
}

std::optional<std::uint64_t> AvailableMemory()
{
    std::optional<std::uint64_t> least;
    const auto take = [&](std::optional<std::uint64_t> v) {
        if (v && (!least || *v < *least)) {
            least = v;
        }
    };
    take(ReadKilobytes("/proc/meminfo", "MemAvailable"));
    const auto limit_less_used = [&](int resource, const char* used_name) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
            return;
        }
        const std::uint64_t used = ReadKilobytes("/proc/self/status", used_name).value_or(0);
        take(limit.rlim_cur > used ? limit.rlim_cur - used : 0);
    };
    limit_less_used(RLIMIT_AS, "VmSize");
    limit_less_used(RLIMIT_DATA, "VmData");
    // The control group's limit (cgroup v2): "0::/path" in /proc/self/cgroup.
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        if (line.compare(0, 3, "0::") == 0) {
            const std::string folder = "/sys/fs/cgroup" + line.substr(3);
            const auto max = ReadNumber(folder + "/memory.max");  // "max" when unlimited: not read
            const auto current = ReadNumber(folder + "/memory.current");
            if (max) {
                take(*max > current.value_or(0) ? *max - current.value_or(0) : 0);
            }
        }
    }
    return least;
}

namespace {

// The keyer's Matte view reads a pixel of one alpha through two numbers only:
// its backing channel and the part of it the other two channels explain
// (KeyerOtherTerm, set by the densities). Colours that share both share
// their matte under every other setting, so the search keys one colour of
// each such class. `other` numbers the values of the second over all pairs
// of other channels' values.
struct MatteClasses {
    int backing = 0;
    int x = 0;  // the first other channel
    int y = 0;
    std::uint32_t others = 0;
    std::vector<std::uint16_t> other = std::vector<std::uint16_t>(256 * 256, 0);  // [x value * 256 + y value]
    std::vector<std::uint8_t> other_x, other_y;  // per value of the second: a pair of channel values that gives it

    std::size_t count() const { return std::size_t{256} * others; }
    // A colour's class: its backing value, then its other part.
    std::uint32_t Of(const PF_Pixel& p) const
    {
        return static_cast<std::uint32_t>(FrameChannelValue(p, backing)) * others +
               other[static_cast<std::size_t>(FrameChannelValue(p, x)) * 256 +
                     static_cast<std::size_t>(FrameChannelValue(p, y))];
    }
    // A colour of class `c`.
    PF_Pixel Colour(std::uint32_t c, std::uint8_t alpha) const
    {
        std::uint8_t value[3] = {};
        value[backing] = static_cast<std::uint8_t>(c / others);
        value[x] = other_x[c % others];
        value[y] = other_y[c % others];
        return PF_Pixel{alpha, value[0], value[1], value[2]};
    }
};

// The keyer's density sliders, by channel.
constexpr const char* kDensities[3] = {"Red Density", "Green Density", "Blue Density"};

constexpr std::size_t kMostOthers = 4096;  // so that a core's count of each class stays within 4 MB

// The classes of the keyer `host`'s settings, or none where a tuned slider
// moves the densities (the classes would change from one candidate to the
// next), the backing colour names no channel or the other part takes more
// than kMostOthers values.
std::optional<MatteClasses> MatteClassesOf(const EffectHost& host, bool densities_tuned)
{
    const PF_Pixel backing = host.param(Index(host, "Backing Color")).u.cd.value;
    const int channel = FrameBackingChannel(backing);
    if (densities_tuned || channel < 0) {
        return std::nullopt;
    }
    MatteClasses classes;
    classes.backing = channel;
    classes.x = kFrameOtherX[channel];
    classes.y = kFrameOtherY[channel];
    const auto density = [&](int c) -> std::optional<float> {
        const A_long value = host.param(Index(host, kDensities[c])).u.sd.value;
        if (value < 0 || value > 100) {
            return std::nullopt;
        }
        return KeyerDensityOfSlider(static_cast<double>(value));
    };
    const std::optional<float> dx = density(classes.x);
    const std::optional<float> dy = density(classes.y);
    if (!dx || !dy) {
        return std::nullopt;
    }
    std::vector<double> value(256 * 256);
    for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 256; ++y) {
            value[static_cast<std::size_t>(x) * 256 + static_cast<std::size_t>(y)] =
                KeyerOtherTerm(static_cast<float>(x), *dx, static_cast<float>(y), *dy);
        }
    }
    std::vector<double> values = value;
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    for (std::size_t i = 0; i < value.size(); ++i) {
        classes.other[i] = static_cast<std::uint16_t>(std::lower_bound(values.begin(), values.end(), value[i]) - values.begin());
    }
    classes.others = static_cast<std::uint32_t>(values.size());
    if (classes.others > kMostOthers) {
        return std::nullopt;
    }
    classes.other_x.assign(classes.others, 0);
    classes.other_y.assign(classes.others, 0);
    for (std::size_t i = value.size(); i-- > 0;) {
        classes.other_x[classes.other[i]] = static_cast<std::uint8_t>(i / 256);
        classes.other_y[classes.other[i]] = static_cast<std::uint8_t>(i % 256);
    }
    return classes;
}

}  // namespace

struct StackSearch::Worker {
    OpenedEffect keyer;
    World out;
    std::vector<std::uint8_t> lut;    // the matte of each distinct pixel
    std::vector<std::uint8_t> matte;  // the whole frame's
    std::vector<int> indices;  // of the tuned keyer sliders
};

// The keyer's matte of a pixel depends on that pixel alone, so one picture
// holding each distinct pixel of its input once gives the same matte at a
// fraction of the work: a frame of grain over smooth light repeats its
// colours many times.
struct StackSearch::Distinct {
    World colours;  // row by row; the last row padded with the last colour
    std::size_t count = 0;
    std::vector<std::uint32_t> index;  // per pixel of the frame: its colour's place
};

// What Scores keeps of one setting of the effects before the keyer: the
// distinct pixels, and the reference folded onto them. Where the reference is
// 0 or 255 the difference is a whole number, so a colour's pixels there sum
// to one weight times its matte; the other pixels are kept one by one, in
// their order in the frame. The colours are laid out in runs of one weight,
// so that a candidate's sum there is each run's matte summed, times its
// weight; colours of no weight that no soft pixel shows are left out.
struct StackSearch::Scored {
    struct Run {
        std::size_t end;      // one past its last colour
        std::int64_t weight;  // pixels at 0 less pixels at 255, per colour
    };
    struct Group {
        Distinct distinct;  // without its index
        std::vector<Run> runs;
        std::int64_t whole = 0;  // 255 for each pixel at 255
        std::vector<std::size_t> band_byte;  // per soft pixel: its colour's matte, in bytes into the keyer's picture
        std::vector<float> band_opacity;
        std::uint64_t used = 0;  // the last round of groups that asked for it

        // The reference onto the distinct pixels, whose places (place(x, y),
        // per pixel of the frame `width` wide) are then no longer needed;
        // `counts` is room for each core's counts, kept from one group to the next.
        // `colour_of(c)` is the colour of place c, of which there are
        // distinct.count; Fold lays out those that count in distinct.colours.
        template <typename PlaceOf, typename ColourOf>
        void Fold(const Reference& reference, int width, const PlaceOf& place, const ColourOf& colour_of,
                  tbb::enumerable_thread_specific<std::vector<std::int32_t>>& counts);
    };
    const Reference* reference = nullptr;
    std::map<Candidate, std::unique_ptr<Group>> groups;
    std::uint64_t round = 0;  // of the groups ForEachLut makes ready at once
};

struct StackSearch::Workers {
    tbb::enumerable_thread_specific<std::unique_ptr<Worker>> each;
};

StackSearch::StackSearch(EffectStack& stack, const World& frame, const World* plate, PF_Pixel backing,
                         std::optional<SuggestPlan> plan)
    : stack_(stack), frame_(frame), chroma_shared_(ChromaShared(frame)), workers_(std::make_unique<Workers>()),
      scored_(std::make_unique<Scored>())
{
    const std::size_t last = stack.size() - 1;
    if (stack.effect_name(last) != "Corvane") {
        throw UsageError(fmt::format("the stack {} does not end in the keyer Corvane; suggestions are for "
                                     "the keyer's matte",
                                     stack.name()));
    }
    // The slider a row stands for on this frame, or none where its gate leaves it out.
    const bool grainy = plate && !chroma_shared_ && !ScreenOtherDensity(backing) &&
                        ScreenGrainLevels(frame, backing) < kGrainyScreenLevels;
    const auto tuned = [&](const TunedRow& row) -> std::optional<std::string> {
        if (std::string_view(row.name) == kScreenOtherDensity) {
            // Only on a dark screen, in a frame that keeps its colour per pixel.
            return !chroma_shared_ ? ScreenOtherDensity(backing) : std::nullopt;
        }
        if (std::string_view(row.name) == kGrainyScreenMatteDensity) {
            return grainy ? std::optional<std::string>("Matte Density") : std::nullopt;
        }
        return std::string(row.name);
    };
    // Before anything the size of the frame is drawn: a frame too large for
    // the memory there is is refused in one line, not killed for it later.
    int upstream = 1;
    for (const TunedRow& row : kTuned) {
        if (std::string(row.effect) != "Corvane" && tuned(row)) {
            upstream *= static_cast<int>(row.values.size());
        }
    }
    const int cores = tbb::this_task_arena::max_concurrency();
    const auto available = plan ? std::nullopt : AvailableMemory();
    plan_ = plan        ? *plan
            : available ? PlanSuggestMemory(frame.width(), frame.height(), cores, upstream, *available)
                        : SuggestPlan{cores, upstream, 0};
    for (std::size_t e = 0; e < stack.size(); ++e) {
        EffectHost& host = stack.host(e);
        for (int i = 1; i < host.param_count(); ++i) {
            const PF_ParamDef& p = host.param(i);
            if (p.param_type == PF_Param_COLOR && std::string(p.name) == "Backing Color") {
                Check(host.SetColor(i, backing), stack.effect_name(e));
            }
            if (p.param_type == PF_Param_LAYER) {
                host.SetLayer(i, plate);
            }
        }
        for (const TunedRow& row : kTuned) {
            if (stack.effect_name(e) != row.effect) {
                continue;
            }
            const std::optional<std::string> name = tuned(row);
            if (name) {
                sliders_.push_back({e, row.effect, *name, row.values});
                Index(host, *name);
            }
        }
    }
    Check(stack.host(last).SetPopup(Index(stack.host(last), "View"), 2), "Corvane");  // Matte
    drawn_.assign(stack.size(), std::nullopt);
    pictures_.resize(stack.size());
    for (World& picture : pictures_) {
        picture = World(frame.width(), frame.height(), 0);
    }
}

StackSearch::~StackSearch() = default;

std::vector<Candidate> StackSearch::Grid() const
{
    std::vector<Candidate> grid{Candidate{}};
    for (const TunedSlider& s : sliders_) {
        std::vector<Candidate> next;
        for (const Candidate& c : grid) {
            for (int v : s.values) {
                next.push_back(c);
                next.back().push_back(v);
            }
        }
        grid = std::move(next);
    }
    return grid;
}

const World& StackSearch::Prefix(const Candidate& candidate)
{
    const std::size_t last = stack_.size() - 1;
    bool redraw = false;
    for (std::size_t e = 0; e < last; ++e) {
        Candidate mine;
        for (std::size_t s = 0; s < sliders_.size(); ++s) {
            if (sliders_[s].effect == e) {
                mine.push_back(candidate.at(s));
            }
        }
        redraw = redraw || !drawn_[e] || *drawn_[e] != mine;
        if (!redraw) {
            continue;
        }
        EffectHost& host = stack_.host(e);
        for (std::size_t s = 0; s < sliders_.size(); ++s) {
            if (sliders_[s].effect == e) {
                Check(host.SetSlider(Index(host, sliders_[s].name), candidate[s]), stack_.effect_name(e));
            }
        }
        World& out = pictures_[e];
        out.clear();
        out.reset_extent();
        const World& in = e == 0 ? frame_ : pictures_[e - 1];
        Check(stack_.RenderEffect(e, in, out), stack_.effect_name(e));
        drawn_[e] = mine;
    }
    return last == 0 ? frame_ : pictures_[last - 1];
}

// A keyer of this thread's own, set as the stack's keyer is, drawing on this thread only.
StackSearch::Worker& StackSearch::OwnWorker()
{
    auto& mine = workers_->each.local();
    if (!mine) {
        const std::size_t last = stack_.size() - 1;
        const EffectHost& model = stack_.host(last);
        auto worker = std::make_unique<Worker>();
        worker->keyer = OpenEffect(stack_.effect_path(last), 1);
        EffectHost& host = *worker->keyer.host;
        for (int i = 1; i < host.param_count() && i < model.param_count(); ++i) {
            const PF_ParamDef& from = model.param(i);
            PF_ParamDef& to = host.param(i);
            switch (from.param_type) {
            case PF_Param_SLIDER: to.u.sd.value = from.u.sd.value; break;
            case PF_Param_POPUP: to.u.pd.value = from.u.pd.value; break;
            case PF_Param_COLOR: to.u.cd.value = from.u.cd.value; break;
            default: break;
            }
        }
        for (const TunedSlider& s : sliders_) {
            worker->indices.push_back(s.effect == last ? Index(host, s.name) : -1);
        }
        mine = std::move(worker);
    }
    return *mine;
}

namespace {

void ReadMatte(const World& picture, std::vector<std::uint8_t>& matte)
{
    const int width = picture.width();
    matte.resize(static_cast<std::size_t>(width) * picture.height());
    for (int y = 0; y < picture.height(); ++y) {
        const auto row = picture.row(y);
        std::uint8_t* out = matte.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            out[x] = row[x].red;
        }
    }
}

}  // namespace

const std::vector<std::uint8_t>& StackSearch::Matte(const Candidate& candidate)
{
    const std::size_t last = stack_.size() - 1;
    const World& in = Prefix(candidate);
    EffectHost& host = stack_.host(last);
    for (std::size_t s = 0; s < sliders_.size(); ++s) {
        if (sliders_[s].effect == last) {
            Check(host.SetSlider(Index(host, sliders_[s].name), candidate[s]), "Corvane");
        }
    }
    World& out = pictures_[last];
    out.clear();
    out.reset_extent();
    Check(stack_.RenderEffect(last, in, out), "Corvane");
    drawn_[last].reset();
    ReadMatte(out, matte_);
    return matte_;
}

Candidate StackSearch::Upstream(const Candidate& candidate) const
{
    const std::size_t last = stack_.size() - 1;
    Candidate key;
    for (std::size_t s = 0; s < sliders_.size(); ++s) {
        if (sliders_[s].effect != last) {
            key.push_back(candidate[s]);
        }
    }
    return key;
}

namespace {

constexpr int kDistinctWidth = 1024;

std::uint32_t Packed(const PF_Pixel& p)
{
    return static_cast<std::uint32_t>(p.alpha) << 24 | static_cast<std::uint32_t>(p.red) << 16 |
           static_cast<std::uint32_t>(p.green) << 8 | p.blue;
}

PF_Pixel Unpacked(std::uint32_t v)
{
    return PF_Pixel{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                    static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The red of the first `count` pixels of `picture`, row by row: the keyer's Matte view is grey.
void ReadLut(const World& picture, std::size_t count, std::vector<std::uint8_t>& lut)
{
    lut.resize(count);
    std::size_t i = 0;
    for (int y = 0; y < picture.height() && i < count; ++y) {
        for (const PF_Pixel& p : picture.row(y)) {
            if (i == count) {
                break;
            }
            lut[i++] = p.red;
        }
    }
}

}  // namespace

void StackSearch::ForEachLut(const std::vector<Candidate>& candidates, const PrepareGroup& prepare, const LutVisit& visit)
{
    // Candidates grouped by the values of the effects before the keyer, so that
    // each of their pictures is drawn once.
    std::vector<Candidate> keys(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        keys[i] = Upstream(candidates[i]);
    }
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    // Each group's input made ready first (kept apart when there are several),
    // so that the keyer's mattes of all groups share the cores at once; as
    // many groups at once as the memory holds (plan_.inputs).
    std::vector<std::size_t> starts;
    for (std::size_t first = 0; first < order.size();) {
        starts.push_back(first);
        const Candidate& key = keys[order[first]];
        while (first < order.size() && keys[order[first]] == key) {
            ++first;
        }
    }
    starts.push_back(order.size());
    const std::size_t groups = starts.size() - 1;
    const std::size_t at_once = static_cast<std::size_t>(std::max(plan_.inputs, 1));
    std::exception_ptr failure;
    std::mutex failure_lock;
    tbb::task_arena arena(std::max(plan_.threads, 1));
    std::vector<std::size_t> slot_of(order.size());
    std::vector<const Distinct*> ready;
    for (std::size_t g0 = 0; g0 < groups && !failure; g0 += at_once) {
        const std::size_t g1 = std::min(groups, g0 + at_once);
        ready.clear();
        for (std::size_t g = g0; g < g1; ++g) {
            std::fill(slot_of.begin() + static_cast<std::ptrdiff_t>(starts[g]),
                      slot_of.begin() + static_cast<std::ptrdiff_t>(starts[g + 1]), g - g0);
            arena.execute([&] { ready.push_back(&prepare(candidates[order[starts[g]]], g - g0)); });
        }
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(starts[g0], starts[g1], 1),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                try {
                    Worker& worker = OwnWorker();
                    EffectHost& host = *worker.keyer.host;
                    for (std::size_t k = r.begin(); k != r.end(); ++k) {
                        const Candidate& c = candidates[order[k]];
                        for (std::size_t s = 0; s < sliders_.size(); ++s) {
                            if (worker.indices[s] >= 0) {
                                host.param(worker.indices[s]).u.sd.value = c[s];
                            }
                        }
                        const Distinct& in = *ready[slot_of[k]];
                        // The keyer's matte covers its whole extent, here the
                        // whole picture: nothing is left of the last one drawn.
                        if (worker.out.width() != in.colours.width() || worker.out.height() != in.colours.height()) {
                            worker.out = World(in.colours.width(), in.colours.height(), 0);
                        }
                        worker.out.reset_extent();
                        Check(host.Render(in.colours, worker.out), "Corvane");
                        visit(order[k], slot_of[k], worker.out);
                    }
                } catch (...) {
                    const std::lock_guard<std::mutex> hold(failure_lock);
                    if (!failure) {
                        failure = std::current_exception();
                    }
                }
            });
        });
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

namespace {

// The set bits of a word (the instruction is not in every x86-64 the builds run on).
constexpr std::uint32_t SetBits(std::uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<std::uint32_t>((x * 0x0101010101010101ull) >> 56);
}

// A colour's place in an order that keeps near colours near: the bits of red,
// green and blue interleaved, so that the few thousand colours of a screen's
// grain fall within a few kilobytes of a table over all 2^24 colours.
struct Interleaved {
    std::array<std::uint32_t, 256> spread{};   // bit i of a byte to bit 3i
    std::array<std::uint32_t, 4096> gather{};  // 12 bits of a place to 0x0R0G0B, 4 bits each
    constexpr Interleaved()
    {
        for (std::uint32_t v = 0; v < 256; ++v) {
            for (int i = 0; i < 8; ++i) {
                spread[v] |= ((v >> i) & 1u) << (3 * i);
            }
        }
        for (std::uint32_t v = 0; v < 4096; ++v) {
            std::uint32_t r = 0, g = 0, b = 0;
            for (int i = 0; i < 4; ++i) {
                r |= ((v >> (3 * i + 2)) & 1u) << i;
                g |= ((v >> (3 * i + 1)) & 1u) << i;
                b |= ((v >> (3 * i)) & 1u) << i;
            }
            gather[v] = r << 16 | g << 8 | b;
        }
    }
    constexpr std::uint32_t operator()(const PF_Pixel& p) const
    {
        return spread[p.red] << 2 | spread[p.green] << 1 | spread[p.blue];
    }
    // The colour of a place: each 12 bits of it hold 4 bits of each channel.
    constexpr PF_Pixel Colour(std::uint32_t code, std::uint8_t alpha) const
    {
        const std::uint32_t rgb = gather[code & 0xFFF] | gather[code >> 12] << 4;
        return PF_Pixel{alpha, static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                        static_cast<std::uint8_t>(rgb)};
    }
};
constexpr Interleaved kInterleaved;

// The distinct colours of a picture whose pixels all share one alpha: a bit
// for each of the 2^24 colours (in the Interleaved order), marked on every
// core at once, and the count of the bits set before each 64-bit word, so
// that a colour's place among them is one look-up. The same places however
// the marking was shared out.
class ColourSet {
public:
    static constexpr std::size_t kWords = (std::size_t{1} << 24) / 64;

    // False where the picture's pixels do not all share one alpha. Each
    // core marks a table of its own (a shared one would pass its lines
    // between the cores), and the tables are then joined.
    bool Mark(const World& picture)
    {
        alpha_ = picture.width() > 0 && picture.height() > 0 ? picture.at(0, 0).alpha : 0;
        for (Marks& m : marks_) {
            std::fill(m.bits.begin(), m.bits.end(), 0);
            m.mixed = false;
        }
        tbb::parallel_for(tbb::blocked_range<int>(0, picture.height()), [&](const tbb::blocked_range<int>& r) {
            Marks& mine = marks_.local();
            std::uint64_t* bits = mine.bits.data();
            bool mixed = false;
            for (int y = r.begin(); y != r.end(); ++y) {
                for (const PF_Pixel& p : picture.row(y)) {
                    mixed = mixed || p.alpha != alpha_;
                    const std::uint32_t c = kInterleaved(p);
                    bits[c >> 6] |= std::uint64_t{1} << (c & 63);
                }
            }
            mine.mixed = mine.mixed || mixed;
        });
        std::vector<const std::uint64_t*> tables;
        for (const Marks& m : marks_) {
            if (m.mixed) {
                return false;
            }
            tables.push_back(m.bits.data());
        }
        words_.assign(kWords, Word{});
        constexpr std::size_t kBlock = 4096;  // words
        tbb::parallel_for(std::size_t{0}, kWords / kBlock, [&](std::size_t block) {
            for (std::size_t w = block * kBlock; w < (block + 1) * kBlock; ++w) {
                std::uint64_t word = 0;
                for (const std::uint64_t* table : tables) {
                    word |= table[w];
                }
                words_[w].bits = word;
                words_[w].before = SetBits(word);
            }
        });
        std::uint64_t before = 0;
        for (Word& word : words_) {
            const std::uint64_t here = word.before;
            word.before = before;
            before += here;
        }
        count_ = static_cast<std::size_t>(before);
        return true;
    }

    std::size_t count() const { return count_; }

    std::uint32_t Place(const PF_Pixel& p) const
    {
        const std::uint32_t c = kInterleaved(p);
        const std::uint64_t below = (std::uint64_t{1} << (c & 63)) - 1;
        const Word& word = words_[c >> 6];
        return static_cast<std::uint32_t>(word.before) + SetBits(word.bits & below);
    }

    // The colours in their places, row by row, the last row padded with the last colour.
    void Fill(World& colours) const
    {
        const std::size_t width = static_cast<std::size_t>(colours.width());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kWords, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t w = r.begin(); w != r.end(); ++w) {
                auto i = static_cast<std::size_t>(words_[w].before);
                for (std::uint64_t word = words_[w].bits; word != 0; word &= word - 1, ++i) {
                    const auto code = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
                    colours.at(static_cast<int>(i % width), static_cast<int>(i / width)) = kInterleaved.Colour(code, alpha_);
                }
            }
        });
        const std::size_t total = width * static_cast<std::size_t>(colours.height());
        const PF_Pixel last = count() == 0 ? PF_Pixel{} : colours.at(static_cast<int>((count() - 1) % width),
                                                                      static_cast<int>((count() - 1) / width));
        for (std::size_t i = count(); i < total; ++i) {
            colours.at(static_cast<int>(i % width), static_cast<int>(i / width)) = last;
        }
    }

private:
    struct Marks {
        std::vector<std::uint64_t> bits = std::vector<std::uint64_t>(kWords, 0);
        bool mixed = false;
    };
    tbb::enumerable_thread_specific<Marks> marks_;  // each core's, kept from one picture to the next
    // A word's bits and the count of those set before it, side by side: a
    // place is read from one line of memory.
    struct Word {
        std::uint64_t bits = 0;
        std::uint64_t before = 0;
    };
    std::vector<Word> words_;
    std::size_t count_ = 0;
    std::uint8_t alpha_ = 0;
};

// The alpha all pixels of `picture` share, or none where they differ.
std::optional<std::uint8_t> SharedAlpha(const World& picture)
{
    if (picture.width() <= 0 || picture.height() <= 0) {
        return std::nullopt;
    }
    const std::uint8_t alpha = picture.at(0, 0).alpha;
    std::atomic<bool> mixed{false};
    tbb::parallel_for(tbb::blocked_range<int>(0, picture.height()), [&](const tbb::blocked_range<int>& r) {
        bool here = false;
        for (int y = r.begin(); y != r.end() && !here; ++y) {
            for (const PF_Pixel& p : picture.row(y)) {
                here = here || p.alpha != alpha;
            }
        }
        if (here) {
            mixed = true;
        }
    });
    return mixed ? std::nullopt : std::optional<std::uint8_t>(alpha);
}

// A picture of `count` pixels' room, kDistinctWidth wide at most.
World DistinctPicture(std::size_t count)
{
    const int w = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(count, 1), kDistinctWidth));
    const int h = static_cast<int>((count + static_cast<std::size_t>(w) - 1) / static_cast<std::size_t>(w));
    return World(w, std::max(h, 1), 0);
}

// The distinct pixels of `picture`, in the order they first appear, and each
// pixel's place among them: an open-addressed table kept at most half full,
// so that a probe seldom goes past one slot, and doubled when it fills. For
// pictures whose pixels do not all share one alpha (ColourSet takes the rest).
void FindDistinctInOrder(const World& picture, World& colours, std::size_t& count, std::vector<std::uint32_t>& index)
{
    index.resize(static_cast<std::size_t>(picture.width()) * static_cast<std::size_t>(picture.height()));
    int bits = 16;
    std::vector<std::uint32_t> slot_value;
    std::vector<std::uint32_t> slot_place;  // the place + 1; 0 for an empty slot
    std::vector<std::uint32_t> values;
    const auto place = [&](std::uint32_t value) -> std::uint32_t& {
        const std::size_t mask = (std::size_t{1} << bits) - 1;
        std::size_t slot = (static_cast<std::uint64_t>(value) * 0x9E3779B97F4A7C15ull) >> (64 - bits);
        while (slot_place[slot] != 0 && slot_value[slot] != value) {
            slot = (slot + 1) & mask;
        }
        slot_value[slot] = value;
        return slot_place[slot];
    };
    const auto resize = [&](int to) {
        bits = to;
        slot_value.assign(std::size_t{1} << bits, 0);
        slot_place.assign(std::size_t{1} << bits, 0);
        for (std::size_t i = 0; i < values.size(); ++i) {
            place(values[i]) = static_cast<std::uint32_t>(i + 1);
        }
    };
    resize(bits);
    std::size_t at = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (const PF_Pixel& p : picture.row(y)) {
            const std::uint32_t value = Packed(p);
            std::uint32_t* found = &place(value);
            if (*found == 0) {
                values.push_back(value);
                *found = static_cast<std::uint32_t>(values.size());
                if (2 * values.size() > (std::size_t{1} << bits)) {
                    resize(bits + 1);
                    found = &place(value);
                }
            }
            index[at++] = *found - 1;
        }
    }
    slot_value = {};
    slot_place = {};
    count = values.size();
    colours = DistinctPicture(count);
    std::size_t i = 0;
    for (int y = 0; y < colours.height(); ++y) {
        for (PF_Pixel& p : colours.row(y)) {
            p = Unpacked(values.empty() ? 0 : values[std::min(i, count - 1)]);
            ++i;
        }
    }
}

// The distinct pixels of `picture` and each pixel's place among them. Where
// all share one alpha (as a frame without a matte of its own does), found on
// every core (ColourSet); otherwise in the order they first appear.
void FindDistinct(const World& picture, World& colours, std::size_t& count, std::vector<std::uint32_t>& index,
                  ColourSet& set)
{
    if (!set.Mark(picture)) {
        FindDistinctInOrder(picture, colours, count, index);
        return;
    }
    index.resize(static_cast<std::size_t>(picture.width()) * static_cast<std::size_t>(picture.height()));
    count = set.count();
    const std::size_t width = static_cast<std::size_t>(picture.width());
    tbb::parallel_for(tbb::blocked_range<int>(0, picture.height()), [&](const tbb::blocked_range<int>& r) {
        for (int y = r.begin(); y != r.end(); ++y) {
            std::uint32_t* out = index.data() + static_cast<std::size_t>(y) * width;
            for (const PF_Pixel& p : picture.row(y)) {
                *out++ = set.Place(p);
            }
        }
    });
    colours = DistinctPicture(count);
    set.Fill(colours);
}

// Eight running sums, so that the additions need not wait on each other;
// always in the same order, so the same total on every run.
struct BandSum {
    double lanes[8] = {};
    double total() const
    {
        double sum = 0.0;
        for (double lane : lanes) {
            sum += lane;
        }
        return sum;
    }
};

// The red (the keyer's Matte view is grey) of the pixels from `start` to
// `end` of `picture`, counted row by row, summed.
std::uint64_t SumRed(const World& picture, std::size_t start, std::size_t end)
{
    const std::size_t width = static_cast<std::size_t>(picture.width());
    std::uint64_t sum = 0;
    while (start < end) {
        const std::size_t x0 = start % width;
        const std::size_t n = std::min(width - x0, end - start);
        const PF_Pixel* p = picture.row(static_cast<int>(start / width)).data() + x0;
        std::size_t i = 0;
#ifdef __SSE2__
        // Four pixels at once: their red bytes kept, each half's bytes summed.
        const __m128i red = _mm_set1_epi32(static_cast<int>(0xFFu << (8 * offsetof(PF_Pixel, red))));
        __m128i sums = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(four, red), _mm_setzero_si128()));
        }
        sum += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
#endif
        if constexpr (std::endian::native == std::endian::little && sizeof(PF_Pixel) == 4) {
            // Two pixels at once: the red of each in a 32-bit lane, which
            // holds a row's sum (1024 x 255) with room to spare.
            std::uint64_t lanes = 0;
            for (; i + 2 <= n; i += 2) {
                std::uint64_t two;
                std::memcpy(&two, p + i, sizeof two);
                lanes += (two >> (8 * offsetof(PF_Pixel, red))) & 0x000000FF000000FFull;
            }
            sum += (lanes & 0xFFFFFFFFull) + (lanes >> 32);
        }
        for (; i < n; ++i) {
            sum += p[i].red;
        }
        start += n;
    }
    return sum;
}

}  // namespace

template <typename PlaceOf, typename ColourOf>
void StackSearch::Scored::Group::Fold(const Reference& reference, int width, const PlaceOf& place,
                                      const ColourOf& colour_of,
                                      tbb::enumerable_thread_specific<std::vector<std::int32_t>>& counts)
{
    // Each colour's weight and the soft pixels, on every core, in stretches
    // of the frame whose soft pixels are then joined in the frame's order; the
    // weights counted apart on each core, then added up.
    const std::size_t count = distinct.count;
    const int height = width > 0 ? static_cast<int>(reference.opacity.size() / static_cast<std::size_t>(width)) : 0;
    const int rows = std::max(1, (1 << 16) / std::max(width, 1));  // a stretch's
    struct Stretch {
        std::int64_t whole = 0;
        std::vector<std::uint32_t> colour;
        std::vector<float> opacity;
    };
    std::vector<Stretch> stretches(static_cast<std::size_t>((height + rows - 1) / rows));
    for (std::vector<std::int32_t>& here : counts) {
        here.assign(count, 0);
    }
    tbb::parallel_for(std::size_t{0}, stretches.size(), [&](std::size_t s) {
        Stretch& mine = stretches[s];
        std::vector<std::int32_t>& here = counts.local();
        if (here.size() != count) {
            here.assign(count, 0);
        }
        std::int32_t* weight = here.data();
        std::int64_t whole_here = 0;
        const int y0 = static_cast<int>(s) * rows;
        for (int y = y0; y < std::min(height, y0 + rows); ++y) {
            for (int x = 0; x < width; ++x) {
                const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
                if (reference.counted[p] == 0) {
                    continue;
                }
                const float r = reference.opacity[p];
                if (r == 0.0f) {
                    ++weight[place(x, y)];
                } else if (r == 255.0f) {
                    --weight[place(x, y)];
                    whole_here += 255;
                } else {
                    mine.colour.push_back(place(x, y));
                    mine.opacity.push_back(r);
                }
            }
        }
        mine.whole = whole_here;
    });
    std::vector<std::int32_t> weight(count, 0);
    std::vector<std::uint8_t> soft(count, 0);
    std::vector<std::uint32_t> band_colour;
    for (const Stretch& stretch : stretches) {
        whole += stretch.whole;
        band_colour.insert(band_colour.end(), stretch.colour.begin(), stretch.colour.end());
        band_opacity.insert(band_opacity.end(), stretch.opacity.begin(), stretch.opacity.end());
    }
    for (std::uint32_t c : band_colour) {
        soft[c] = 1;
    }

    // The colours that count (of some weight, or shown by a soft pixel) by
    // weight, each weight's in their order: counted per stretch of colours,
    // on every core.
    constexpr std::size_t kColours = std::size_t{1} << 14;
    const std::size_t parts = std::max<std::size_t>(1, (count + kColours - 1) / kColours);
    std::vector<std::int32_t> least(parts, std::numeric_limits<std::int32_t>::max());
    std::vector<std::int32_t> most(parts, std::numeric_limits<std::int32_t>::min());
    std::vector<const std::int32_t*> heres;
    for (const std::vector<std::int32_t>& here : counts) {
        if (here.size() == count) {
            heres.push_back(here.data());
        }
    }
    tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t part) {
        const std::size_t end = std::min(count, (part + 1) * kColours);
        for (std::size_t c = part * kColours; c < end; ++c) {
            std::int32_t w = 0;
            for (const std::int32_t* here : heres) {
                w += here[c];
            }
            weight[c] = w;
            if (w != 0 || soft[c] != 0) {
                least[part] = std::min(least[part], w);
                most[part] = std::max(most[part], w);
            }
        }
    });
    const std::int32_t lightest = *std::min_element(least.begin(), least.end());
    const std::int32_t heaviest = *std::max_element(most.begin(), most.end());
    const bool any = lightest <= heaviest;
    const std::size_t weights = any ? static_cast<std::size_t>(static_cast<std::int64_t>(heaviest) - lightest + 1) : 0;
    const auto kept = [&](std::size_t c) { return weight[c] != 0 || soft[c] != 0; };
    std::vector<std::uint32_t> order;  // the colours that count, by weight
    constexpr std::size_t kFewWeights = 4096;
    if (weights <= kFewWeights) {
        // A stable counting sort: each part's count of each weight, and from
        // them where each part's colours of a weight go.
        std::vector<std::uint32_t> at(parts * weights, 0);
        tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t part) {
            std::uint32_t* mine = at.data() + part * weights;
            const std::size_t end = std::min(count, (part + 1) * kColours);
            for (std::size_t c = part * kColours; c < end; ++c) {
                if (kept(c)) {
                    ++mine[weight[c] - lightest];
                }
            }
        });
        std::uint32_t total = 0;
        for (std::size_t w = 0; w < weights; ++w) {
            for (std::size_t part = 0; part < parts; ++part) {
                const std::uint32_t n = at[part * weights + w];
                at[part * weights + w] = total;
                total += n;
            }
            if (runs.empty() ? total > 0 : total > runs.back().end) {
                runs.push_back({total, lightest + static_cast<std::int64_t>(w)});
            }
        }
        order.resize(total);
        tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t part) {
            std::uint32_t* mine = at.data() + part * weights;
            const std::size_t end = std::min(count, (part + 1) * kColours);
            for (std::size_t c = part * kColours; c < end; ++c) {
                if (kept(c)) {
                    order[mine[weight[c] - lightest]++] = static_cast<std::uint32_t>(c);
                }
            }
        });
    } else {
        for (std::size_t c = 0; c < count; ++c) {
            if (kept(c)) {
                order.push_back(static_cast<std::uint32_t>(c));
            }
        }
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return weight[a] < weight[b]; });
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i + 1 == order.size() || weight[order[i + 1]] != weight[order[i]]) {
                runs.push_back({i + 1, weight[order[i]]});
            }
        }
    }

    // The colours laid out so, and each soft pixel's place in the keyer's picture.
    const std::size_t n = order.size();
    World colours = DistinctPicture(n);
    const std::size_t to_width = static_cast<std::size_t>(colours.width());
    std::vector<std::uint32_t> laid(count, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint32_t c = order[i];
            laid[c] = static_cast<std::uint32_t>(i);
            colours.at(static_cast<int>(i % to_width), static_cast<int>(i / to_width)) = colour_of(c);
        }
    });
    const PF_Pixel last =
        n == 0 ? PF_Pixel{} : colours.at(static_cast<int>((n - 1) % to_width), static_cast<int>((n - 1) / to_width));
    for (std::size_t i = n; i < to_width * static_cast<std::size_t>(colours.height()); ++i) {
        colours.at(static_cast<int>(i % to_width), static_cast<int>(i / to_width)) = last;
    }
    distinct.colours = std::move(colours);
    distinct.count = n;
    const std::size_t rowbytes = static_cast<std::size_t>(distinct.colours.rowbytes());
    band_byte.resize(band_colour.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, band_colour.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t j = r.begin(); j != r.end(); ++j) {
            const std::size_t i = laid[band_colour[j]];
            band_byte[j] = i / to_width * rowbytes + i % to_width * sizeof(PF_Pixel) + offsetof(PF_Pixel, red);
        }
    });
}

void StackSearch::ForEachMatte(const std::vector<Candidate>& candidates, const MatteVisit& visit)
{
    std::vector<Distinct> ready(static_cast<std::size_t>(std::max(plan_.inputs, 1)));
    ColourSet colour_set;
    ForEachLut(
        candidates,
        [&](const Candidate& first, std::size_t slot) -> const Distinct& {
            Distinct& d = ready[slot];
            FindDistinct(Prefix(first), d.colours, d.count, d.index, colour_set);
            return d;
        },
        [&](std::size_t i, std::size_t slot, const World& out) {
            Worker& worker = OwnWorker();
            ReadLut(out, ready[slot].count, worker.lut);
            const std::vector<std::uint32_t>& index = ready[slot].index;
            worker.matte.resize(index.size());
            for (std::size_t p = 0; p < index.size(); ++p) {
                worker.matte[p] = worker.lut[index[p]];
            }
            visit(i, worker.matte);
        });
}

std::vector<double> StackSearch::Scores(const std::vector<Candidate>& candidates, const Reference& reference)
{
    Scored& scored = *scored_;
    if (scored.reference != &reference) {
        scored.groups.clear();
        scored.reference = &reference;
    }
    const std::size_t keep = static_cast<std::size_t>(std::max(plan_.inputs, 1));
    std::vector<Scored::Group*> ready(keep);
    std::vector<double> scores(candidates.size());
    // Room kept from one group to the next.
    ColourSet colour_set;
    std::vector<std::uint32_t> index;
    tbb::enumerable_thread_specific<std::vector<std::int32_t>> counts;
    const std::size_t last = stack_.size() - 1;
    const bool densities_tuned = std::any_of(sliders_.begin(), sliders_.end(), [&](const TunedSlider& s) {
        return s.effect == last && std::find(std::begin(kDensities), std::end(kDensities), s.name) != std::end(kDensities);
    });
    const std::optional<MatteClasses> classes = MatteClassesOf(stack_.host(last), densities_tuned);
    ForEachLut(
        candidates,
        [&](const Candidate& first, std::size_t slot) -> const Distinct& {
            if (slot == 0) {
                ++scored.round;
            }
            const Candidate key = Upstream(first);
            auto found = scored.groups.find(key);
            if (found == scored.groups.end()) {
                // Room for it: the group of the earliest round goes, never
                // one this round uses.
                while (scored.groups.size() >= keep) {
                    auto oldest = scored.groups.end();
                    for (auto it = scored.groups.begin(); it != scored.groups.end(); ++it) {
                        if (it->second->used < scored.round &&
                            (oldest == scored.groups.end() || it->second->used < oldest->second->used)) {
                            oldest = it;
                        }
                    }
                    scored.groups.erase(oldest);
                }
                auto group = std::make_unique<Scored::Group>();
                Distinct& d = group->distinct;
                const World& picture = Prefix(first);
                const std::optional<std::uint8_t> alpha = classes ? SharedAlpha(picture) : std::nullopt;
                const auto from_picture = [&](std::uint32_t c) {
                    const auto w = static_cast<std::uint32_t>(d.colours.width());
                    return d.colours.at(static_cast<int>(c % w), static_cast<int>(c / w));
                };
                if (alpha) {
                    // Each pixel's class read where it is needed.
                    d.count = classes->count();
                    group->Fold(reference, picture.width(),
                                [&](int x, int y) { return classes->Of(picture.row(y)[static_cast<std::size_t>(x)]); },
                                [&](std::uint32_t c) { return classes->Colour(c, *alpha); }, counts);
                } else if (!classes && colour_set.Mark(picture)) {
                    // Each pixel's place read where it is needed.
                    d.count = colour_set.count();
                    d.colours = DistinctPicture(d.count);
                    colour_set.Fill(d.colours);
                    group->Fold(reference, picture.width(),
                                [&](int x, int y) { return colour_set.Place(picture.row(y)[static_cast<std::size_t>(x)]); },
                                from_picture, counts);
                } else {
                    // The pixels do not all share one alpha.
                    FindDistinctInOrder(picture, d.colours, d.count, index);
                    const std::size_t width = static_cast<std::size_t>(picture.width());
                    group->Fold(reference, picture.width(),
                                [&](int x, int y) { return index[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)]; },
                                from_picture, counts);
                }
                found = scored.groups.emplace(key, std::move(group)).first;
            }
            found->second->used = scored.round;
            ready[slot] = found->second.get();
            return found->second->distinct;
        },
        [&](std::size_t i, std::size_t slot, const World& out) {
            const Scored::Group& group = *ready[slot];
            if (out.rowbytes() != group.distinct.colours.rowbytes()) {
                throw std::logic_error("the keyer's picture of the distinct pixels is laid out unlike its input");
            }
            std::int64_t whole = group.whole;
            std::size_t start = 0;
            for (const Scored::Run& run : group.runs) {
                if (run.weight != 0) {
                    whole += run.weight * static_cast<std::int64_t>(SumRed(out, start, run.end));
                }
                start = run.end;
            }
            BandSum band;
            const std::uint8_t* matte = reinterpret_cast<const std::uint8_t*>(out.def().data);
            const std::size_t n = group.band_byte.size();
            const std::size_t* at = group.band_byte.data();
            const float* opacity = group.band_opacity.data();
            const auto term = [&](std::size_t j) -> double {
                return std::abs(static_cast<float>(matte[at[j]]) - opacity[j]);
            };
            double l0 = 0.0, l1 = 0.0, l2 = 0.0, l3 = 0.0, l4 = 0.0, l5 = 0.0, l6 = 0.0, l7 = 0.0;
            std::size_t j = 0;
            for (; j + 8 <= n; j += 8) {
                l0 += term(j);
                l1 += term(j + 1);
                l2 += term(j + 2);
                l3 += term(j + 3);
                l4 += term(j + 4);
                l5 += term(j + 5);
                l6 += term(j + 6);
                l7 += term(j + 7);
            }
            band.lanes[0] = l0;
            band.lanes[1] = l1;
            band.lanes[2] = l2;
            band.lanes[3] = l3;
            band.lanes[4] = l4;
            band.lanes[5] = l5;
            band.lanes[6] = l6;
            band.lanes[7] = l7;
            for (; j < n; ++j) {
                band.lanes[j % 8] += term(j);
            }
            scores[i] = static_cast<double>(whole) + band.total();
        });
    return scores;
}

// A solid object the keyer leaves partly clear (a board of a colour near the
// screen's) shows as a flat patch: over kFlatRadius around a pixel the frame
// varies no more than the screen's grain does (kFlat times its median local
// variance), and its colour there stands well apart from the plate's, in hue
// and not only in brightness. Such pixels outside the screen area are
// subject; a soft edge is never that flat.
//
// The lenient setting may key such an object out altogether, so that it lies
// in the screen area. There a flat patch is subject only where it stands
// apart from the plate by far more than the screen itself does
// (kApartOfScreen times the median over the screen area: the grain of a
// grainy plate against a grainy frame makes patches apart by 10 to 15 times
// that), in a group of at least kSpeck pixels that holds a pixel with all its
// neighbours in it (a hair strand is thinner). Returns those groups.
inline constexpr int kFlatRadius = 2;
inline constexpr double kFlat = 2.0;
inline constexpr double kApartOfScreen = 30.0;

// The 8-connected groups of `mask` of at least kSpeck pixels that hold a
// pixel whose 3x3 neighbourhood lies wholly in `mask`.
std::vector<std::uint8_t> SolidGroups(const std::vector<std::uint8_t>& mask, int width, int height)
{
    const auto in = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < width && y < height && mask[static_cast<std::size_t>(y) * width + x] != 0;
    };
    std::vector<std::uint8_t> kept(mask.size()), seen(mask.size());
    std::vector<std::size_t> group, stack;
    for (std::size_t start = 0; start < mask.size(); ++start) {
        if (mask[start] == 0 || seen[start] != 0) {
            continue;
        }
        group.clear();
        stack.assign(1, start);
        seen[start] = 1;
        bool inner = false;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            group.push_back(i);
            const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
            bool whole = true;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!in(x + dx, y + dy)) {
                        whole = false;
                        continue;
                    }
                    const std::size_t n = static_cast<std::size_t>(y + dy) * width + (x + dx);
                    if (seen[n] == 0) {
                        seen[n] = 1;
                        stack.push_back(n);
                    }
                }
            }
            inner = inner || whole;
        }
        if (inner && static_cast<int>(group.size()) >= kSpeck) {
            for (std::size_t i : group) {
                kept[i] = 1;
            }
        }
    }
    return kept;
}

// A soft edge blurred wide under heavy grain varies over kFlatRadius no more
// than the grain does, and its colour stands apart from the plate's, so it
// would pass for a flat patch though it is a ramp from the plate's colour to
// the subject's: taken for surely subject, the band there would read opaque
// and the search favour settings too opaque in it. Along a ramp the frame's
// mean over kFlatRadius moves the same way on both sides of a pixel: from
// kRampStep before it to the pixel and on to kRampStep after it, in rows or in
// columns, the smaller of the two steps is larger than kRamp times the
// screen's (the median over the screen area of that smaller step, which the
// grain alone sets there), and the two point within kRampAngle of each other.
// A flat patch shows no such steps, and near its own hard rim only one of the
// two. Such pixels are no flat patch.
inline constexpr int kRampStep = 4;
inline constexpr double kRamp = 4.0;
inline constexpr double kRampAngle = 0.5;  // the least cosine between the two steps
// The least step counted (squared colour distance): 2 levels a pixel, so that
// on a clean shot the shading across a board is no ramp.
inline constexpr double kRampFloor = 64.0;

std::vector<std::uint8_t> AddSolidPatches(const World& frame, const World& plate, const std::vector<std::uint8_t>& screen,
                                          std::vector<std::uint8_t>& core)
{
    constexpr double kApart = 24.0 * 24.0;  // squared colour distance
    const int width = frame.width();
    const int height = frame.height();
    // Each channel of the frame, its square, and the plate's, summed per
    // column over the kFlatRadius rows either side and then across the row:
    // whole numbers throughout, so every box sum is exact.
    constexpr int kSums = 9;
    const int side = 2 * kFlatRadius + 1;
    const double n = static_cast<double>(side * side);
    using Sums = std::vector<std::array<double, kSums>>;
    const auto add_row = [&](Sums& column, int y, double sign) {
        for (int x = 0; x < width; ++x) {
            const PF_Pixel& f = frame.at(x, y);
            const PF_Pixel& p = plate.at(x, y);
            auto& s = column[static_cast<std::size_t>(x)];
            for (int c = 0; c < 3; ++c) {
                const double v = Channel(f, c);
                s[c] += sign * v;
                s[3 + c] += sign * (v * v);
                s[6 + c] += sign * Channel(p, c);
            }
        }
    };
    // Left unset where the bands below fill them (each core then touches its
    // own rows first); the frame's rim, kFlatRadius wide, holds no variance.
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    const std::unique_ptr<double[]> variance(new double[pixels]), apart(new double[pixels]);
    const std::unique_ptr<std::array<double, 3>[]> means(new std::array<double, 3>[pixels]);
    const int rim_end = std::max(kFlatRadius, width - kFlatRadius);
    tbb::parallel_for(tbb::blocked_range<int>(0, height, 16), [&](const tbb::blocked_range<int>& r) {
        for (int y = r.begin(); y != r.end(); ++y) {
            const bool rim_row = y < kFlatRadius || y >= height - kFlatRadius;
            for (int x = 0; x < width; ++x) {
                if (rim_row || x < kFlatRadius || x >= rim_end) {
                    variance[static_cast<std::size_t>(y) * width + x] = -1.0;
                    apart[static_cast<std::size_t>(y) * width + x] = 0.0;
                }
            }
        }
    });
    // Bands of rows on every core, each starting its own column sums (the
    // same whole numbers).
    constexpr int kBandRows = 32;
    const int bands = std::max(0, (height - 2 * kFlatRadius + kBandRows - 1) / kBandRows);
    tbb::parallel_for(0, bands, [&](int band) {
        Sums column(static_cast<std::size_t>(width)), across(static_cast<std::size_t>(width) + 1);
        const int y0 = kFlatRadius + band * kBandRows;
        for (int y = y0 - kFlatRadius; y < y0 + kFlatRadius; ++y) {
            add_row(column, y, 1.0);
        }
        for (int y = y0; y < std::min(height - kFlatRadius, y0 + kBandRows); ++y) {
            add_row(column, y + kFlatRadius, 1.0);
            if (y > y0) {
                add_row(column, y - kFlatRadius - 1, -1.0);
            }
            for (int x = 0; x < width; ++x) {
                for (int k = 0; k < kSums; ++k) {
                    across[static_cast<std::size_t>(x) + 1][k] = across[static_cast<std::size_t>(x)][k] + column[static_cast<std::size_t>(x)][k];
                }
            }
            for (int x = kFlatRadius; x < width - kFlatRadius; ++x) {
                const auto& lo = across[static_cast<std::size_t>(x - kFlatRadius)];
                const auto& hi = across[static_cast<std::size_t>(x + kFlatRadius + 1)];
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                double v = 0.0, diff[3], plate_mean[3];
                for (int c = 0; c < 3; ++c) {
                    const double mean = (hi[c] - lo[c]) / n;
                    means[i][c] = mean;
                    v += (hi[3 + c] - lo[3 + c]) / n - mean * mean;
                    plate_mean[c] = (hi[6 + c] - lo[6 + c]) / n;
                    diff[c] = mean - plate_mean[c];
                }
                // Apart in colour, not only in brightness: a screen dimmer or
                // brighter than the plate (a guessed plate in a dark corner) is
                // the plate's colour scaled.
                const double p2 = plate_mean[0] * plate_mean[0] + plate_mean[1] * plate_mean[1] + plate_mean[2] * plate_mean[2];
                const double along = p2 > 0.0 ? (diff[0] * plate_mean[0] + diff[1] * plate_mean[1] + diff[2] * plate_mean[2]) / p2 : 0.0;
                double d = 0.0;
                for (int c = 0; c < 3; ++c) {
                    const double across_plate = diff[c] - along * plate_mean[c];
                    d += across_plate * across_plate;
                }
                variance[i] = v;
                apart[i] = d;
            }
        }
    });
    // The screen pixels' values, in the frame's order.
    const auto in_screen = [&](int x, int y) { return screen[static_cast<std::size_t>(y) * width + x] != 0; };
    const int inner_x1 = std::max(kFlatRadius, width - kFlatRadius), inner_y1 = std::max(kFlatRadius, height - kFlatRadius);
    std::vector<double> screen_variance = InFrameOrder(kFlatRadius, inner_x1, kFlatRadius, inner_y1, in_screen,
                                                       [&](int x, int y) { return variance[static_cast<std::size_t>(y) * width + x]; });
    std::vector<double> screen_apart = InFrameOrder(kFlatRadius, inner_x1, kFlatRadius, inner_y1, in_screen,
                                                    [&](int x, int y) { return apart[static_cast<std::size_t>(y) * width + x]; });
    std::vector<std::uint8_t> solid(core.size());
    if (screen_variance.empty()) {
        return solid;
    }
    double flat = 0.0, apart_in_screen = 0.0;
    tbb::parallel_invoke([&] { flat = kFlat * std::max(UpperMedian(screen_variance), 1.0); },
                         [&] { apart_in_screen = std::max(kApart, kApartOfScreen * UpperMedian(screen_apart)); });
    // The ramp test needs the means kRampStep either side.
    const int reach = kFlatRadius + kRampStep;
    const auto inside = [&](int x, int y) { return x >= reach && y >= reach && x < width - reach && y < height - reach; };
    // The smaller of the two steps (squared colour distance) in the direction
    // where it is larger; with `gated`, only where the two point alike.
    const auto step = [&](int x, int y, bool gated) {
        const std::array<double, 3>& here = means[static_cast<std::size_t>(y) * width + x];
        double most = 0.0;
        for (int direction = 0; direction < 2; ++direction) {
            const int dx = direction == 0 ? kRampStep : 0, dy = direction == 0 ? 0 : kRampStep;
            const std::array<double, 3>& lo = means[static_cast<std::size_t>(y - dy) * width + (x - dx)];
            const std::array<double, 3>& hi = means[static_cast<std::size_t>(y + dy) * width + (x + dx)];
            double a2 = 0.0, b2 = 0.0, ab = 0.0;
            for (int c = 0; c < 3; ++c) {
                const double a = here[c] - lo[c], b = hi[c] - here[c];
                a2 += a * a;
                b2 += b * b;
                ab += a * b;
            }
            if (!gated || ab > kRampAngle * std::sqrt(a2 * b2)) {
                most = std::max(most, std::min(a2, b2));
            }
        }
        return most;
    };
    std::vector<double> screen_steps = InFrameOrder(reach, width - reach, reach, height - reach, in_screen,
                                                    [&](int x, int y) { return step(x, y, false); });
    std::optional<double> ramp;
    if (!screen_steps.empty()) {
        ramp = std::max(kRamp * UpperMedian(screen_steps), kRampFloor);
    }
    // Each pixel's own, on every core.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, core.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            if (variance[i] < 0.0 || variance[i] > flat) {
                continue;
            }
            if (screen[i] == 0 && apart[i] >= kApart) {
                const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
                if (core[i] == 0 && ramp && inside(x, y) && step(x, y, true) > *ramp) {
                    continue;
                }
                core[i] = 1;
            } else if (screen[i] != 0 && apart[i] >= apart_in_screen) {
                solid[i] = 1;
            }
        }
    });
    solid = SolidGroups(solid, width, height);
    for (std::size_t i = 0; i < core.size(); ++i) {
        core[i] = core[i] != 0 || solid[i] != 0;
    }
    return solid;
}

// A screen that fills only part of the frame: beyond its extent (the studio,
// a wall, a stand) the keyer is not asked to key anything, and the grain of
// what is there must not steer the search. The extent: the columns, and the
// rows, in which the screen area takes at least kExtentShare of the most it
// takes in any; pixels outside it count for nothing.
inline constexpr double kExtentShare = 0.2;
inline constexpr float kWallEdge = 16.0f;  // of 255

void WeighOutBeyondTheScreen(Reference& reference, const std::vector<std::uint8_t>& not_keyed,
                             const std::vector<std::uint8_t>& not_opaque, int width, int height)
{
    // Whether the pixel or one of its eight neighbours is fully opaque (asked
    // only beside the screen's extent).
    const auto near_opaque = [&](int x, int y) {
        for (int py = std::max(0, y - 1); py <= std::min(height - 1, y + 1); ++py) {
            for (int px = std::max(0, x - 1); px <= std::min(width - 1, x + 1); ++px) {
                if (not_opaque[static_cast<std::size_t>(py) * width + px] == 0) {
                    return true;
                }
            }
        }
        return false;
    };
    std::vector<std::size_t> columns(static_cast<std::size_t>(width)), rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool screen = reference.screen[static_cast<std::size_t>(y) * width + x] != 0;
            columns[static_cast<std::size_t>(x)] += screen;
            rows[static_cast<std::size_t>(y)] += screen;
        }
    }
    const auto extent = [](const std::vector<std::size_t>& counts) {
        const double most = static_cast<double>(*std::max_element(counts.begin(), counts.end()));
        std::size_t first = 0, last = counts.size();
        while (first < counts.size() && static_cast<double>(counts[first]) < kExtentShare * most) {
            ++first;
        }
        while (last > first && static_cast<double>(counts[last - 1]) < kExtentShare * most) {
            --last;
        }
        return std::pair{first, last};
    };
    const auto [x0, x1] = extent(columns);
    const auto [y0, y1] = extent(rows);
    // The screen area stops kScreenMargin short of what the lenient setting
    // keeps, and so short of the wall: the screen reaches that much further.
    // There a pixel counts where the reference holds it clear (below
    // kWallEdge), so that a setting that smears the wall's edge over the screen
    // pays for it; the wall's soft edge, and a guessed plate's misses beside
    // it, do not count. A pixel there that the most lenient setting keys out
    // fully is the screen's, whatever the solve reads (`not_keyed` 0): counted,
    // and clear. Beside the wall the solve reads the screen's grain against
    // the wall's grey and a guessed plate that the screen's falloff there
    // leaves a little off (20 to 70 levels on a green part screen without its
    // plate), and left out, the search favoured settings that leave a faint
    // line along the wall. Not where it borders a pixel that the lenient
    // setting leaves fully opaque (`near_opaque`): there it is the wall's own
    // soft edge, which that setting may key out as well (read as clear, the
    // search then favoured keying harder into the subject).
    const std::size_t margin = kScreenMargin;
    const std::size_t mx0 = x0 > margin ? x0 - margin : 0, my0 = y0 > margin ? y0 - margin : 0;
    const std::size_t mx1 = std::min(static_cast<std::size_t>(width), x1 + margin);
    const std::size_t my1 = std::min(static_cast<std::size_t>(height), y1 + margin);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t ux = static_cast<std::size_t>(x), uy = static_cast<std::size_t>(y);
            const std::size_t i = uy * width + ux;
            if (ux < mx0 || ux >= mx1 || uy < my0 || uy >= my1) {
                reference.counted[i] = 0;
            } else if (ux < x0 || ux >= x1 || uy < y0 || uy >= y1) {
                if (not_keyed[i] == 0 && !near_opaque(x, y)) {
                    reference.opacity[i] = 0.0f;
                } else if (reference.opacity[i] >= kWallEdge) {
                    reference.counted[i] = 0;
                }
            }
        }
    }
}

Reference BuildReference(StackSearch& search, const World& frame, const World* plate, PF_Pixel backing)
{
    const int width = search.width();
    const int height = search.height();
    Candidate lenient;
    for (const TunedSlider& s : search.sliders()) {
        lenient.push_back(Lenient(s.name, s.values));
    }
    std::vector<std::uint8_t> subject(static_cast<std::size_t>(width) * height);
    std::vector<std::uint8_t> not_opaque(subject.size());
    std::vector<std::uint8_t> not_keyed(subject.size());
    {
        const auto& matte = search.Matte(lenient);
        std::transform(matte.begin(), matte.end(), subject.begin(),
                       [](std::uint8_t v) { return static_cast<std::uint8_t>(v > 127); });
        std::transform(matte.begin(), matte.end(), not_opaque.begin(),
                       [](std::uint8_t v) { return static_cast<std::uint8_t>(v < 255); });
        std::transform(matte.begin(), matte.end(), not_keyed.begin(),
                       [](std::uint8_t v) { return static_cast<std::uint8_t>(v > 0); });
    }
    DropSpecks(subject, width, height);
    std::vector<std::uint8_t> near_subject = Grow(subject, width, height, kScreenMargin);
    Reference reference;
    reference.screen.resize(near_subject.size());
    std::transform(near_subject.begin(), near_subject.end(), reference.screen.begin(),
                   [](std::uint8_t v) { return static_cast<std::uint8_t>(v == 0); });
    reference.screen_pixels =
        static_cast<std::size_t>(std::count(reference.screen.begin(), reference.screen.end(), std::uint8_t{1}));
    if (reference.screen_pixels == 0) {
        throw Failure("the frame shows no screen area that the keyer finds: no stretch of pixels close to "
                      "the backing colour " + FormatColor(backing));
    }

    // Where the plate does not cover the frame (a plate of another size, padded
    // with transparent black), the plate guessed from the frame stands in.
    const bool covered = plate && Covers(*plate);
    // The guess is from pixels that key out fully and are not next to any
    // that do not: faint strands beyond the screen area's margin would dim it.
    World reference_plate;
    if (!covered) {
        std::vector<std::uint8_t> keyed = Grow(not_keyed, width, height, kScreenMargin);
        for (std::uint8_t& v : keyed) {
            v = v == 0;
        }
        reference_plate = EstimatePlate(frame, keyed, reference.screen);
    }
    if (plate && !covered) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (plate->at(x, y).alpha != 0) {
                    reference_plate.at(x, y) = plate->at(x, y);
                }
            }
        }
    }
    // Surely subject: opaque even at the most lenient setting, and not next
    // to anything that is not.
    std::vector<std::uint8_t> core = Grow(not_opaque, width, height, kCoreMargin);
    // Deep inside what the lenient setting calls subject is subject too, even
    // where the keyer leaves it partly clear: a dark or bluish prop, uniform
    // and far from the screen, is not a soft edge.
    std::vector<std::uint8_t> outside(subject.size());
    std::transform(subject.begin(), subject.end(), outside.begin(), [](std::uint8_t v) { return static_cast<std::uint8_t>(v == 0); });
    const std::vector<std::uint8_t> near_outside = Grow(outside, width, height, kDeepMargin);
    for (std::size_t i = 0; i < core.size(); ++i) {
        core[i] = core[i] == 0 || near_outside[i] == 0;
    }
    const World& backdrop = covered ? *plate : reference_plate;
    const std::vector<std::uint8_t> solid = AddSolidPatches(frame, backdrop, reference.screen, core);
    if (std::find(solid.begin(), solid.end(), std::uint8_t{1}) != solid.end()) {
        // A solid object keyed out at the lenient setting is subject, and
        // around it is no more the screen area than around the rest.
        const std::vector<std::uint8_t> near_solid = Grow(solid, width, height, kScreenMargin);
        for (std::size_t i = 0; i < near_subject.size(); ++i) {
            near_subject[i] = near_subject[i] != 0 || near_solid[i] != 0;
            reference.screen[i] = near_subject[i] == 0;
        }
        reference.screen_pixels =
            static_cast<std::size_t>(std::count(reference.screen.begin(), reference.screen.end(), std::uint8_t{1}));
    }
    reference.core = core;
    reference.opacity = ReferenceMatte(frame, backdrop, near_subject, core,
                                       LocalForeground(frame, core), DominantChannel(backing), covered,
                                       search.chroma_shared());
    // Surely subject is opaque: a candidate's holes there count in full, not
    // against a solve that the subject's own shading and the grain pull below 1.
    for (std::size_t i = 0; i < core.size(); ++i) {
        if (core[i] != 0) {
            reference.opacity[i] = 255.0f;
        }
    }
    reference.counted.assign(reference.opacity.size(), 1);
    WeighOutBeyondTheScreen(reference, not_keyed, not_opaque, width, height);

    return reference;
}

double ScoreMatte(const Reference& reference, const std::vector<std::uint8_t>& matte)
{
    std::int64_t whole = 0;
    BandSum band;
    std::size_t j = 0;
    for (std::size_t i = 0; i < matte.size(); ++i) {
        if (reference.counted[i] == 0) {
            continue;
        }
        const float r = reference.opacity[i];
        if (r == 0.0f) {
            whole += matte[i];
        } else if (r == 255.0f) {
            whole += 255 - matte[i];
        } else {
            band.lanes[j % 8] += std::abs(static_cast<float>(matte[i]) - r);
            ++j;
        }
    }
    return static_cast<double>(whole) + band.total();
}

namespace {

// Candidates as indices into each slider's values.
using Point = std::vector<int>;

Candidate ValuesAt(const std::vector<TunedSlider>& sliders, const Point& p)
{
    Candidate c;
    for (std::size_t s = 0; s < sliders.size(); ++s) {
        c.push_back(sliders[s].values[static_cast<std::size_t>(p[s])]);
    }
    return c;
}

}  // namespace

SearchResult SearchSettings(const std::vector<TunedSlider>& sliders, const BatchScore& score)
{
    std::map<Point, double> known;
    const auto evaluate = [&](const std::vector<Point>& points) {
        std::vector<Point> fresh;
        std::vector<Candidate> asked;
        for (const Point& p : points) {
            if (!known.count(p) && std::find(fresh.begin(), fresh.end(), p) == fresh.end()) {
                fresh.push_back(p);
                asked.push_back(ValuesAt(sliders, p));
            }
        }
        if (asked.empty()) {
            return;
        }
        const std::vector<double> scores = score(asked);
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            known[fresh[i]] = scores.at(i);
        }
    };
    const auto best_known = [&](std::size_t count) {
        std::vector<std::pair<double, Point>> all;
        for (const auto& [p, v] : known) {
            all.emplace_back(v, p);
        }
        std::sort(all.begin(), all.end());
        std::vector<Point> best;
        for (std::size_t i = 0; i < std::min(count, all.size()); ++i) {
            best.push_back(all[i].second);
        }
        return best;
    };

    // Coarse: about kCoarse values spread over each range, ends included (four
    // gave the same settings on the development shots for three times the renders).
    constexpr int kCoarse = 3;
    std::vector<std::vector<int>> coarse(sliders.size());
    std::vector<int> step(sliders.size());
    for (std::size_t s = 0; s < sliders.size(); ++s) {
        const int n = static_cast<int>(sliders[s].values.size());
        const int k = std::min(n, kCoarse);
        for (int j = 0; j < k; ++j) {
            const int at = k == 1 ? 0 : static_cast<int>(std::lround(static_cast<double>(j) * (n - 1) / (k - 1)));
            if (coarse[s].empty() || coarse[s].back() != at) {
                coarse[s].push_back(at);
            }
        }
        step[s] = std::max(1, (n - 1) / std::max(1, static_cast<int>(coarse[s].size()) - 1) / 2);
    }
    std::vector<Point> grid{Point{}};
    for (const auto& values : coarse) {
        std::vector<Point> next;
        for (const Point& p : grid) {
            for (int v : values) {
                next.push_back(p);
                next.back().push_back(v);
            }
        }
        grid = std::move(next);
    }
    evaluate(grid);

    // Fine: a pattern search from each of the best few, one slider at a time,
    // its steps halved whenever no neighbour is better.
    constexpr std::size_t kStarts = 3;
    for (Point start : best_known(kStarts)) {
        std::vector<int> steps = step;
        for (bool any = true; any;) {
            std::vector<Point> around;
            for (std::size_t s = 0; s < sliders.size(); ++s) {
                for (int d : {-steps[s], steps[s]}) {
                    Point p = start;
                    p[s] += d;
                    if (p[s] >= 0 && p[s] < static_cast<int>(sliders[s].values.size())) {
                        around.push_back(p);
                    }
                }
            }
            evaluate(around);
            const Point* better = nullptr;
            for (const Point& p : around) {
                if (known.at(p) < known.at(better ? *better : start)) {
                    better = &p;
                }
            }
            if (better) {
                start = *better;
                continue;
            }
            any = false;
            for (int& st : steps) {
                if (st > 1) {
                    st /= 2;
                    any = true;
                }
            }
        }
    }
    // Last, every pair of sliders over all their values through the best, as
    // long as that moves it: Matte Density, Black Gloss and Clean Up trade
    // against each other, and the valley of the score can run across a pair.
    // A pair of more than kPlane combinations is left to the pattern search
    // (every pair of the keyer's sliders has fewer). Then every combination of
    // neighbouring values around the best, since the sliders trade against
    // each other (a stronger gain with more density); and the pairs again
    // wherever that moved it, since a move of theirs can open a valley across a
    // pair through it, until the neighbours no longer move it.
    constexpr std::size_t kPlane = 100;
    Point centre = best_known(1).front();
    const auto planes = [&] {
        std::vector<Point> points;
        for (std::size_t a = 0; a < sliders.size(); ++a) {
            for (std::size_t b = a + 1; b < sliders.size(); ++b) {
                if (sliders[a].values.size() * sliders[b].values.size() > kPlane) {
                    continue;
                }
                for (int va = 0; va < static_cast<int>(sliders[a].values.size()); ++va) {
                    for (int vb = 0; vb < static_cast<int>(sliders[b].values.size()); ++vb) {
                        Point p = centre;
                        p[a] = va;
                        p[b] = vb;
                        points.push_back(p);
                    }
                }
            }
        }
        return points;
    };
    const auto cube = [&] {
        std::vector<Point> points{Point{}};
        for (std::size_t s = 0; s < sliders.size(); ++s) {
            std::vector<Point> next;
            for (const Point& p : points) {
                for (int d = -1; d <= 1; ++d) {
                    const int v = centre[s] + d;
                    if (v >= 0 && v < static_cast<int>(sliders[s].values.size())) {
                        next.push_back(p);
                        next.back().push_back(v);
                    }
                }
            }
            points = std::move(next);
        }
        return points;
    };
    // The points `around` makes through the best, again while they move it;
    // whether they did.
    const auto settle = [&](const auto& around) {
        bool moved = false;
        for (;;) {
            evaluate(around());
            const Point best = best_known(1).front();
            if (best == centre) {
                return moved;
            }
            centre = best;
            moved = true;
        }
    };
    do {
        settle(planes);
    } while (settle(cube));
    SearchResult result;
    result.best = ValuesAt(sliders, centre);
    result.score = known.at(centre);
    result.tried = known.size();
    return result;
}

Suggestion Suggest(StackSearch& search, const World& frame, const World* plate, PF_Pixel backing)
{
    const Reference reference = BuildReference(search, frame, plate, backing);
    const SearchResult found = SearchSettings(search.sliders(), [&](const std::vector<Candidate>& batch) {
        return search.Scores(batch, reference);
    });
    Suggestion best;
    best.backing = backing;
    best.values = found.best;
    best.tried = found.tried;
    best.screen_pixels = reference.screen_pixels;
    const auto& matte = search.Matte(found.best);
    std::size_t keyed = 0;
    for (std::size_t i = 0; i < matte.size(); ++i) {
        keyed += reference.screen[i] != 0 && matte[i] == 0;
    }
    best.screen_keyed = static_cast<double>(keyed) / static_cast<double>(reference.screen_pixels);
    return best;
}

std::vector<std::string> SuggestionSettings(const StackSearch& search, const Suggestion& suggestion)
{
    std::vector<std::string> sets{fmt::format("Backing Color={}", FormatColor(suggestion.backing))};
    for (std::size_t s = 0; s < search.sliders().size(); ++s) {
        const TunedSlider& slider = search.sliders()[s];
        sets.push_back(fmt::format("{}:{}={}", slider.effect_name, slider.name, suggestion.values[s]));
    }
    return sets;
}

std::string SuggestionLine(const StackSearch& search, const Suggestion& suggestion,
                           const std::optional<std::string>& plate)
{
    std::string line;
    for (const auto& set : SuggestionSettings(search, suggestion)) {
        line += fmt::format("{}--set \"{}\"", line.empty() ? "" : " ", set);
    }
    if (plate) {
        line += fmt::format(" --layer \"Correction Layer={}\"", *plate);
    }
    return line;
}

int CommandSuggest(const SuggestOptions& options)
{
    std::string stack_text = options.stack;
    if (!options.plate) {
        auto names = SplitStack(stack_text);
        const auto before = names.size();
        std::erase_if(names, [](const std::string& n) { return Lower(n) == "evenwall"; });
        if (names.size() != before) {
            stack_text = Join(names, "+");
            if (names.empty()) {
                throw UsageError("Evenwall needs a clean plate; give one with --plate PLATE");
            }
            fmt::print(stderr,
                       "fxhost: no --plate, and Evenwall needs one as its \"Correction Layer\"; the "
                       "suggestion is for {} (give --plate PLATE to keep Evenwall)\n",
                       stack_text);
        }
    }
    EffectStack stack(stack_text, options.threads);
    if (stack.effect_name(stack.size() - 1) != "Corvane") {
        throw UsageError(fmt::format("--stack {} does not end in the keyer Corvane; suggestions are for the "
                                     "keyer's matte",
                                     stack.name()));
    }
    bool takes_plate = false;
    for (std::size_t e = 0; e < stack.size(); ++e) {
        takes_plate = takes_plate || !ParamNames(stack.host(e), true).empty();
    }
    if (options.plate && !takes_plate) {
        fmt::print(stderr, "fxhost: warning: no effect of {} takes a plate; it is used only to find "
                           "the screen\n", stack.name());
    }
    // The plate goes on to render only as the layer of an effect that has one.
    const std::optional<std::string> layer = takes_plate ? options.plate : std::nullopt;

    const World frame = ReadImage(options.input);
    std::optional<World> plate;
    if (options.plate) {
        plate = ReadImage(*options.plate);
        if (plate->width() != frame.width() || plate->height() != frame.height()) {
            // As render does, so that the suggestion is for what render will draw.
            fmt::print(stderr,
                       "fxhost: warning: \"Correction Layer\": {} is {}x{}, the input {}x{}; it is cut or padded "
                       "with transparent black to fit, so pixels it does not cover get no correction\n",
                       *options.plate, plate->width(), plate->height(), frame.width(), frame.height());
            plate = plate->fitted_to(frame.width(), frame.height());
        }
    }
    PF_Pixel backing{};
    try {
        backing = EstimateBackingColor(frame);
    } catch (const BackingEstimateError& e) {
        throw Failure(fmt::format("{}: cannot suggest settings, {}; is it shot against a blue or green screen?",
                                  options.input, e.what()));
    }

    StackSearch search(stack, frame, plate ? &*plate : nullptr, backing);
    const Suggestion suggestion = Suggest(search, frame, plate ? &*plate : nullptr, backing);
    fmt::print("{}\n", SuggestionLine(search, suggestion, layer));
    std::fflush(stdout);
    fmt::print(stderr, "fxhost: for fxhost render {} INPUT OUTPUT; {:.1f}% of the screen area keys to alpha 0\n",
               stack.name(), 100.0 * suggestion.screen_keyed);
    if (!options.apply) {
        return 0;
    }
    const std::string stack_name = stack.name();
    stack.GlobalSetdown();
    RenderOptions render;
    render.effect = stack_name;
    render.input = options.input;
    render.output = *options.apply;
    render.sets = SuggestionSettings(search, suggestion);
    if (layer) {
        render.layers.push_back("Correction Layer=" + *layer);
    }
    render.threads = options.threads;
    render.quiet = true;
    return CommandRender(render);
}

}  // namespace fx::cli
