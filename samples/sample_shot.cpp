/*
 * Draws a synthetic keying shot from a seed: a painted subject or a given cutout over a lit
 * screen, with the matching plate, alpha and foreground. MakeSampleShot fills a Canvas with the
 * subject, asks Screen for the light at each pixel, composites the two and adds noise from
 * GrainField. Screen, subject, shot grain and plate grain draw from separate Rng streams of one
 * seed, so a change to the draws of one leaves the others alone. Within a stream the order of
 * draws is part of the result. VariedShot and HardShot derive options from a seed; DescribeShot
 * turns options into text.
 */
#include "samples/sample_shot.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/core.h>

namespace fxsample {
namespace {

// splitmix64: small, fast and the same on every platform, unlike the standard
// library's distributions.
class Rng {
public:
    // The stream number is mixed into the starting state so that one seed yields unrelated
    // sequences for different uses; the first output is thrown away. Changing either constant
    // changes the images a seed gives.
    Rng(std::uint64_t seed, std::uint64_t stream)
        : state_(seed * 0x9E3779B97F4A7C15ull ^ (stream + 1) * 0xD1B54A32D192ED03ull)
    {
        Next();
    }

    std::uint64_t Next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53. The result
    // can be 0 but stays below 1.
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

    // Unit variance, zero mean; a sum of four uniforms is close enough to a
    // Gaussian for grain and needs no transcendental functions.
    double Grain()
    {
        double sum = Uniform() + Uniform() + Uniform() + Uniform();
        // One uniform has mean 1/2 and variance 1/12, so four add up to mean 2 and variance 1/3;
        // subtracting 2 and multiplying by the root of 3 normalises that. Values stay within about
        // 3.46 of zero.
        return (sum - 2.0) * std::sqrt(3.0);
    }

private:
    std::uint64_t state_;
};

// These numbers go into the Rng state, so renumbering or inserting an entry before others changes
// existing images. New streams belong at the end.
enum Stream : std::uint64_t { kShotGrain = 1, kPlateGrain, kSubject, kScreen, kVariation, kHard };

struct Vec2 {
    double x, y;
};

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Approximate signed distance to an ellipse (negative inside).
double EllipseDistance(Vec2 p, Vec2 centre, Vec2 radii)
{
    // k0 is 1 on the outline, and dividing by k1 turns the scaled excess back into pixels. For a
    // circle of radius 10 and a point 15 from the centre, k0 is 1.5, k1 is 0.15 and the result is
    // 5.
    double px = (p.x - centre.x) / radii.x, py = (p.y - centre.y) / radii.y;
    double k0 = std::hypot(px, py);
    double k1 = std::hypot(px / radii.x, py / radii.y);
    if (k1 == 0.0) return -std::min(radii.x, radii.y);
    return k0 * (k0 - 1.0) / k1;
}

double RoundedBoxDistance(Vec2 p, Vec2 centre, Vec2 half, double radius)
{
    // Measures against a box shrunk by the radius, then takes the radius off, which rounds the
    // corners. With half sides of 10, radius 2 and a point 15 to the right, qx is 7, qy is -8 and
    // the result is 5.
    double qx = std::abs(p.x - centre.x) - half.x + radius;
    double qy = std::abs(p.y - centre.y) - half.y + radius;
    double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// Coverage of a shape edge seen through a lens slightly out of focus.
double EdgeCoverage(double distance, double softness)
{
    // softness is the full width of the ramp in pixels and must not be 0. The outline itself gives
    // 0.5; with softness 3, a point 0.75 outside has t = 0.25 and coverage 0.156, and from 1.5
    // outside on it is 0.
    double t = Clamp01(0.5 - distance / softness);
    return t * t * (3.0 - 2.0 * t);
}

// Smooth value noise in -1..1 on a lattice with one cell per unit.
class ValueNoise {
public:
    ValueNoise(Rng& rng, int cells_x, int cells_y) : nx_(cells_x + 2), ny_(cells_y + 2)
    {
        values_.resize(static_cast<std::size_t>(nx_) * ny_);
        for (double& v : values_) v = rng.Range(-1.0, 1.0);
    }

    double At(double x, double y) const
    {
        // Holds the cell index at nx_ - 2 or less so that ix + 1 stays inside the lattice: with 8
        // columns x stops at 6.999, giving 6 and 7.
        x = std::clamp(x, 0.0, nx_ - 1.001);
        y = std::clamp(y, 0.0, ny_ - 1.001);
        int ix = static_cast<int>(x), iy = static_cast<int>(y);
        double fx = Smooth(x - ix), fy = Smooth(y - iy);
        auto v = [&](int i, int j) { return values_[static_cast<std::size_t>(j) * nx_ + i]; };
        double top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * fx;
        double bottom = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * fx;
        return top + (bottom - top) * fy;
    }

private:
    static double Smooth(double t) { return t * t * (3.0 - 2.0 * t); }
    int nx_, ny_;
    std::vector<double> values_;
};

// The subject, painted back to front into premultiplied colour and coverage.
class Canvas {
public:
    Canvas(int width, int height)
        : width_(width), height_(height),
          colour_(static_cast<std::size_t>(width) * height * 3, 0.0),
          alpha_(static_cast<std::size_t>(width) * height, 0.0)
    {
    }

    // rgb is straight colour and is multiplied by coverage here. Coverage 0.5 painted over alpha
    // 0.5 gives 0.75. The position is not range-checked; callers pass pixels inside the canvas.
    void Over(int x, int y, double coverage, const std::array<double, 3>& rgb)
    {
        if (coverage <= 0.0) return;
        std::size_t i = static_cast<std::size_t>(y) * width_ + x;
        for (int c = 0; c < 3; ++c)
            colour_[i * 3 + c] = rgb[c] * coverage + colour_[i * 3 + c] * (1.0 - coverage);
        alpha_[i] = coverage + alpha_[i] * (1.0 - coverage);
    }

    // Paints `shade(p, coverage)` wherever `coverage(p)` is positive, inside a box.
    template <class CoverageFn, class ShadeFn>
    void Paint(double left, double top, double right, double bottom, CoverageFn coverage,
               ShadeFn shade)
    {
        // The box only limits the work, so it has to enclose the points with positive coverage or
        // the shape is cut off. Clipping to the canvas may leave an empty range, and then nothing
        // is painted.
        int x0 = std::max(0, static_cast<int>(std::floor(left)));
        int y0 = std::max(0, static_cast<int>(std::floor(top)));
        int x1 = std::min(width_ - 1, static_cast<int>(std::ceil(right)));
        int y1 = std::min(height_ - 1, static_cast<int>(std::ceil(bottom)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                Vec2 p{x + 0.5, y + 0.5};
                double a = coverage(p);
                if (a > 0.0) Over(x, y, a, shade(p));
            }
    }

    // Smears the picture across over `length` pixels, as a subject moving
    // sideways during the exposure: a box filter over premultiplied colour and
    // coverage, which keeps them consistent.
    void Smear(int length)
    {
        if (length <= 1) return;
        // The sums must come from the unsmeared picture, so results go into new buffers that
        // replace the old ones at the end.
        std::vector<double> colour(colour_.size()), alpha(alpha_.size());
        const int before = length / 2;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                double sum[4] = {};
                for (int k = 0; k < length; ++k) {
                    const int sx = x - before + k;
                    // Columns beyond the border are left out of the sum but still count in the
                    // division by length, as if they were transparent.
                    if (sx < 0 || sx >= width_) continue;
                    const std::size_t j = static_cast<std::size_t>(y) * width_ + sx;
                    for (int c = 0; c < 3; ++c) sum[c] += colour_[j * 3 + c];
                    sum[3] += alpha_[j];
                }
                const std::size_t i = static_cast<std::size_t>(y) * width_ + x;
                for (int c = 0; c < 3; ++c) colour[i * 3 + c] = sum[c] / length;
                alpha[i] = sum[3] / length;
            }
        colour_ = std::move(colour);
        alpha_ = std::move(alpha);
    }

    double alpha(std::size_t i) const { return alpha_[i]; }
    double colour(std::size_t i, int c) const { return colour_[i * 3 + c]; }

private:
    int width_, height_;
    std::vector<double> colour_;
    std::vector<double> alpha_;
};

// A centre line as a chain of points. PaintStrand takes the number of segments as points minus one
// in unsigned arithmetic, so points must not be empty.
struct Strand {
    std::vector<Vec2> points;
    double width;    // pixels at the root
    double opacity;  // at the root
    std::array<double, 3> rgb;
};

// Paints one strand: coverage from the distance to its centre line, thinning
// and fading towards the tip. Strands narrower than a pixel give partial alpha.
template <class ClipFn>
void PaintStrand(Canvas& canvas, const Strand& strand, ClipFn clip)
{
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
    for (Vec2 p : strand.points) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    // Coverage ends half the profile width plus half a pixel from the line, and the profile is at
    // least one pixel wide, so this margin contains all of it.
    double pad = strand.width + 2.0;
    std::size_t segments = strand.points.size() - 1;
    auto coverage = [&](Vec2 p) {
        double best = 1e9, best_t = 0.0;
        for (std::size_t i = 0; i < segments; ++i) {
            Vec2 a = strand.points[i], b = strand.points[i + 1];
            double ex = b.x - a.x, ey = b.y - a.y;
            double len2 = ex * ex + ey * ey;
            double u = len2 > 0.0 ? Clamp01(((p.x - a.x) * ex + (p.y - a.y) * ey) / len2) : 0.0;
            double d = std::hypot(p.x - (a.x + u * ex), p.y - (a.y + u * ey));
            if (d < best) {
                best = d;
                // Position along the whole strand, 0 at the root and 1 at the tip, counted in
                // segments and so proportional to length only while the segments are equally long,
                // as make_strand builds them.
                best_t = (static_cast<double>(i) + u) / static_cast<double>(segments);
            }
        }
        double width = strand.width * (1.0 - 0.65 * best_t);
        double opacity = strand.opacity * (1.0 - best_t * best_t * best_t);
        // A strand under a pixel wide is drawn one pixel wide and dimmed by its true width
        // instead, so it does not slip between pixel centres. Width 0.3 gives 0.3 on the centre
        // line before opacity and clip.
        double profile_width = std::max(width, 1.0);
        double cover = Clamp01(profile_width / 2.0 + 0.5 - best) * std::min(width, 1.0);
        return cover * opacity * clip(p);
    };
    canvas.Paint(left - pad, top - pad, right + pad, bottom + pad, coverage,
                 [&](Vec2) { return strand.rgb; });
}

constexpr double kPi = std::numbers::pi;

// Paints in overlapping layers: hair, its texture, shirt, neck, face, facial features, fringe,
// loose strands, prop. Later layers cover earlier ones, so the order matters, and the random draws
// follow the same order.
void PaintSubject(Canvas& canvas, const ShotOptions& o, Rng& rng)
{
    // Positions are given for a frame 540 pixels high and multiplied by s, which is 2 at a height
    // of 1080. The width only moves the centre.
    const double s = o.height / 540.0;
    const double cx = o.width * 0.5;
    const std::array<double, 3> hair{138.0, 96.0, 58.0};
    const std::array<double, 3> skin{222.0, 170.0, 138.0};
    const std::array<double, 3> shirt{152.0, 44.0, 54.0};

    // Hair behind the head, its outline made a little irregular.
    const Vec2 hair_centre{cx, 262.0 * s};
    const Vec2 hair_radii{100.0 * s, 128.0 * s};
    const double wobble_phase = rng.Range(0.0, 2.0 * kPi);
    // Whole-number frequencies make the outline meet itself where atan2 jumps from pi to -pi. The
    // two waves together change the radius by at most 3.2 percent, well inside the 1.2 times box
    // painted below.
    auto hair_scale = [&](double angle) {
        return 1.0 + 0.02 * std::sin(5.0 * angle + wobble_phase) +
               0.012 * std::sin(13.0 * angle + 2.0 * wobble_phase);
    };
    auto hair_coverage = [&](Vec2 p) {
        double angle = std::atan2(p.y - hair_centre.y, p.x - hair_centre.x);
        double k = hair_scale(angle);
        return EdgeCoverage(EllipseDistance(p, hair_centre, {hair_radii.x * k, hair_radii.y * k}),
                            3.0 * s);
    };
    canvas.Paint(hair_centre.x - 1.2 * hair_radii.x, hair_centre.y - 1.2 * hair_radii.y,
                 hair_centre.x + 1.2 * hair_radii.x, hair_centre.y + 1.2 * hair_radii.y,
                 hair_coverage, [&](Vec2) {
                     std::array<double, 3> rgb;
                     for (int c = 0; c < 3; ++c) rgb[c] = hair[c] * 0.85;
                     return rgb;
                 });

    // Hair flows from the crown down both sides, along the outline; `tilt`
    // turns a strand away from the head.
    auto make_strand = [&](double root_angle, double depth, double tilt, double length) {
        Strand strand;
        double k = hair_scale(root_angle) * depth;
        Vec2 p{hair_centre.x + hair_radii.x * k * std::cos(root_angle),
               hair_centre.y + hair_radii.y * k * std::sin(root_angle)};
        // Chosen once from the root so the strand keeps running down its own side; y grows
        // downwards, and the sign makes the tangent below point that way.
        const double side = p.x >= hair_centre.x ? 1.0 : -1.0;
        const double droop = rng.Range(0.0, 0.04);
        const double wander = rng.Range(-0.15, 0.15);
        constexpr int kSteps = 24;
        const double step = length / kSteps;
        strand.points.push_back(p);
        for (int j = 0; j < kSteps; ++j) {
            double phi = std::atan2((p.y - hair_centre.y) / hair_radii.y,
                                    (p.x - hair_centre.x) / hair_radii.x);
            double tx = -std::sin(phi) * hair_radii.x * side, ty = std::cos(phi) * hair_radii.y * side;
            double tn = std::hypot(tx, ty);
            double nx = std::cos(phi) / hair_radii.x, ny = std::sin(phi) / hair_radii.y;
            double nn = std::hypot(nx, ny);
            double turn = tilt + wander * j / kSteps;
            double dx = tx / tn * std::cos(turn) + nx / nn * std::sin(turn);
            double dy = ty / tn * std::cos(turn) + ny / nn * std::sin(turn) + droop * j;
            double norm = std::hypot(dx, dy);
            // Normalising after the droop is added keeps the steps equally long, so the strand
            // comes out as long as asked.
            p = {p.x + step * dx / norm, p.y + step * dy / norm};
            strand.points.push_back(p);
        }
        return strand;
    };

    // Texture: strands lying on the hair, kept inside its outline.
    const int texture_strands = static_cast<int>(std::lround(420 * s));
    for (int i = 0; i < texture_strands; ++i) {
        Strand strand = make_strand(rng.Range(-kPi, 0.0), rng.Range(0.15, 0.97),
                                    rng.Range(-0.05, 0.05), rng.Range(40.0, 120.0) * s);
        strand.width = rng.Range(0.8, 2.2) * s;
        strand.opacity = rng.Range(0.3, 0.8);
        double tone = rng.Range(0.65, 1.3);
        for (int c = 0; c < 3; ++c) strand.rgb[c] = std::min(255.0, hair[c] * tone);
        // Using the hair's own coverage as the clip stops these strands from adding alpha beyond
        // the outline.
        PaintStrand(canvas, strand, hair_coverage);
    }

    // Shoulders and shirt, with folds.
    const Vec2 torso_centre{cx, o.height + 21.0 * s};
    const Vec2 torso_radii{205.0 * s, 150.0 * s};
    canvas.Paint(
        torso_centre.x - torso_radii.x - 4, torso_centre.y - torso_radii.y - 4,
        torso_centre.x + torso_radii.x + 4, o.height,
        [&](Vec2 p) { return EdgeCoverage(EllipseDistance(p, torso_centre, torso_radii), 1.4 * s); },
        [&](Vec2 p) {
            double fold = 0.84 + 0.16 * std::sin((p.x - cx) / (17.0 * s) + std::sin(p.y / (31.0 * s)));
            double light = 1.05 - 0.12 * (p.x - cx) / torso_radii.x;
            std::array<double, 3> rgb;
            for (int c = 0; c < 3; ++c) rgb[c] = std::min(255.0, shirt[c] * fold * light);
            return rgb;
        });

    // Neck, shaded darker under the chin.
    const Vec2 neck_centre{cx, 382.0 * s};
    canvas.Paint(
        cx - 40 * s, 310 * s, cx + 40 * s, 450 * s,
        [&](Vec2 p) {
            return EdgeCoverage(RoundedBoxDistance(p, neck_centre, {33.0 * s, 62.0 * s}, 14.0 * s),
                                1.2 * s);
        },
        [&](Vec2 p) {
            double shade = 0.72 + 0.14 * Clamp01((p.y - 330.0 * s) / (60.0 * s));
            std::array<double, 3> rgb;
            for (int c = 0; c < 3; ++c) rgb[c] = skin[c] * shade;
            return rgb;
        });

    // Face, lit from the left.
    const Vec2 head_centre{cx, 262.0 * s};
    // Same centre as the hair but smaller radii, 64 by 84 against 100 by 128, which leaves hair
    // showing all round.
    const Vec2 head_radii{64.0 * s, 84.0 * s};
    canvas.Paint(
        cx - 70 * s, 170 * s, cx + 70 * s, 352 * s,
        [&](Vec2 p) { return EdgeCoverage(EllipseDistance(p, head_centre, head_radii), 1.2 * s); },
        [&](Vec2 p) {
            double nx = (p.x - head_centre.x) / head_radii.x, ny = (p.y - head_centre.y) / head_radii.y;
            double round = 0.8 + 0.2 * Clamp01(1.0 - nx * nx - ny * ny);
            double light = 1.06 - 0.1 * nx;
            std::array<double, 3> rgb;
            for (int c = 0; c < 3; ++c) rgb[c] = std::min(255.0, skin[c] * round * light);
            return rgb;
        });
    struct Feature {
        Vec2 centre, radii;
        std::array<double, 3> rgb;
    };
    const Feature features[] = {
        {{cx - 24 * s, 252 * s}, {9 * s, 4.5 * s}, {58, 40, 36}},
        {{cx + 24 * s, 252 * s}, {9 * s, 4.5 * s}, {58, 40, 36}},
        {{cx - 24 * s, 239 * s}, {12 * s, 2.2 * s}, {96, 66, 44}},
        {{cx + 24 * s, 239 * s}, {12 * s, 2.2 * s}, {96, 66, 44}},
        {{cx, 306 * s}, {17 * s, 4 * s}, {160, 74, 72}},
    };
    for (const Feature& f : features)
        canvas.Paint(
            f.centre.x - f.radii.x - 2, f.centre.y - f.radii.y - 2, f.centre.x + f.radii.x + 2,
            f.centre.y + f.radii.y + 2,
            [&](Vec2 p) { return EdgeCoverage(EllipseDistance(p, f.centre, f.radii), 1.2 * s); },
            [&](Vec2) { return f.rgb; });

    // Fringe over the forehead, with a wavy lower edge.
    const Vec2 fringe_centre{cx, 205.0 * s};
    const Vec2 fringe_radii{74.0 * s, 52.0 * s};
    canvas.Paint(
        cx - 80 * s, 150 * s, cx + 80 * s, 240 * s,
        [&](Vec2 p) {
            // Back in units of the 540-high layout, so the waves have the same shape at any size.
            // The edge moves between 206 and 222 units.
            double u = (p.x - cx) / s;
            double edge = (214.0 + 5.0 * std::sin(u / 7.0) + 3.0 * std::sin(u / 2.9 + 1.0)) * s;
            return EdgeCoverage(EllipseDistance(p, fringe_centre, fringe_radii), 2.0 * s) *
                   EdgeCoverage(p.y - edge, 3.0 * s);
        },
        [&](Vec2 p) {
            double streak = 0.9 + 0.06 * std::sin((p.x - cx) / (2.1 * s)) +
                            0.04 * std::sin((p.x - cx) / (5.3 * s) + p.y / (7.0 * s));
            std::array<double, 3> rgb;
            for (int c = 0; c < 3; ++c) rgb[c] = hair[c] * streak;
            return rgb;
        });

    // Loose strands: out of the outline over the top and down the sides,
    // bending under their weight; a few fly away from the head.
    const int loose_strands = static_cast<int>(std::lround(320 * s * o.hair));
    for (int i = 0; i < loose_strands; ++i) {
        double root = rng.Range(-kPi - 0.5, 0.5);
        bool flyaway = rng.Uniform() < 0.15;
        double tilt = flyaway ? rng.Range(0.5, 1.1) : rng.Range(0.05, 0.45);
        double length = rng.Range(30.0, 100.0) * s;
        if (rng.Uniform() < 0.2) length += rng.Range(40.0, 120.0) * s;
        Strand strand = make_strand(root, 0.95, tilt, length);
        strand.width = rng.Range(0.3, 1.3) * s;
        strand.opacity = rng.Range(0.5, 1.0);
        double tone = rng.Range(0.95, 1.45);
        for (int c = 0; c < 3; ++c) strand.rgb[c] = std::min(255.0, hair[c] * tone);
        // No clip here: these strands pass beyond the hair and leave fine partial alpha there.
        PaintStrand(canvas, strand, [](Vec2) { return 1.0; });
    }

    // A hard-edged object held up beside the face: a tilted board, in focus.
    if (o.prop) {
        // The prop draws last from this stream, so turning it on leaves the rest of the subject
        // unchanged for a given seed.
        const double angle = rng.Range(-0.5, 0.5);
        const Vec2 centre{cx + rng.Range(120.0, 170.0) * s, rng.Range(220.0, 320.0) * s};
        const Vec2 half{rng.Range(24.0, 40.0) * s, rng.Range(50.0, 80.0) * s};
        const std::array<double, 3> rgb = rng.Uniform() < 0.5 ? std::array<double, 3>{64.0, 70.0, 86.0}
                                                              : std::array<double, 3>{214.0, 206.0, 188.0};
        const double ca = std::cos(angle), sa = std::sin(angle);
        const double reach = std::hypot(half.x, half.y) + 2.0;
        canvas.Paint(
            centre.x - reach, centre.y - reach, centre.x + reach, centre.y + reach,
            [&](Vec2 p) {
                const double dx = p.x - centre.x, dy = p.y - centre.y;
                // Turns the point back by the board's angle about its centre, so the upright box
                // distance can be used.
                const Vec2 local{centre.x + ca * dx + sa * dy, centre.y - sa * dx + ca * dy};
                return EdgeCoverage(RoundedBoxDistance(local, centre, half, 2.0 * s), 0.7);
            },
            [&](Vec2 p) {
                std::array<double, 3> shaded;
                const double light = 1.04 - 0.08 * (p.y - centre.y) / half.y;
                for (int c = 0; c < 3; ++c) shaded[c] = std::min(255.0, rgb[c] * light);
                return shaded;
            });
    }
}

// The screen as the camera sees it, before grain: its colour times the light
// that reaches each point (a falloff towards the corners, a key light from
// the left, slow mottling, panel seams and fabric folds).
class Screen {
public:
    // The members draw in the order they are declared, mottle_ before fine_, and the fold phases
    // follow. The draws happen even for an evenly lit screen.
    Screen(const ShotOptions& o, Rng& rng)
        : o_(o), mottle_(rng, 6, 4), fine_(rng, 24, 14)
    {
        for (double& f : fold_phase_) f = rng.Range(0.0, 1.0);
    }

    // falloff dims from left to right on top of Lit, whether or not uneven is set: 0.3 leaves 0.7
    // of the light at the right edge.
    std::array<double, 3> At(double x, double y) const
    {
        std::array<double, 3> rgb = Lit(x, y);
        if (o_.falloff != 0.0) {
            const double light = 1.0 - o_.falloff * x / o_.width;
            for (double& c : rgb) c *= light;
        }
        return rgb;
    }

    std::array<double, 3> Lit(double x, double y) const
    {
        std::array<double, 3> base = Base();
        if (!o_.uneven) return base;
        const double w = o_.width, h = o_.height, s = h / 540.0;
        const double u = x / w, v = y / h;
        double half_diagonal = 0.5 * std::hypot(w, h);
        // This term peaks right of and above the middle. Distances are in half diagonals: in a
        // 960x540 frame the far bottom left corner has a squared distance of about 1.28 and keeps
        // about 0.66 of the light.
        double rx = (x - 0.56 * w) / half_diagonal, ry = (y - 0.42 * h) / half_diagonal;
        double light = 1.0 - 0.27 * (rx * rx + ry * ry);
        light *= 1.05 - 0.12 * u - 0.04 * v;
        light *= 1.0 + 0.03 * mottle_.At(u * 6.0, v * 4.0) + 0.01 * fine_.At(u * 24.0, v * 14.0);
        // Three panels hung side by side, not quite the same shade.
        const double seams[] = {0.31 * w, 0.68 * w};
        const double panel[] = {1.0, 1.02, 0.985};
        light *= panel[(x > seams[0]) + (x > seams[1])];
        for (double seam : seams) {
            double d = (x - seam) / (1.6 * s);
            light *= 1.0 - 0.07 * std::exp(-d * d);
        }
        // Folds: a lit side and a shaded side across a soft ridge.
        const Vec2 folds[][2] = {{{0.02 * w, 0.70 * h}, {0.30 * w, 1.02 * h}},
                                 {{0.82 * w, -0.02 * h}, {0.99 * w, 0.40 * h}}};
        for (int i = 0; i < 2; ++i) {
            Vec2 a = folds[i][0], b = folds[i][1];
            double ex = b.x - a.x, ey = b.y - a.y, len = std::hypot(ex, ey);
            double along = ((x - a.x) * ex + (y - a.y) * ey) / (len * len);
            // Signed distance from the ridge in units of 14 scaled pixels. The sign makes one side
            // lighter and the other darker, and fade brings the fold to nothing at both ends.
            double across = ((x - a.x) * ey - (y - a.y) * ex) / len / (14.0 * s);
            double fade = std::sin(kPi * Clamp01(along));
            light *= 1.0 + 0.06 * fade * across * std::exp(-across * across + fold_phase_[i]);
        }
        // The key light is a little warmer than the fill.
        std::array<double, 3> rgb{base[0] * (1.0 + 0.12 * (0.5 - u)), base[1],
                                  base[2] * (1.0 - 0.06 * (v - 0.5))};
        for (double& c : rgb) c *= light;
        return rgb;
    }

    std::array<int, 3> Nominal() const
    {
        const std::array<double, 3> base = Base();
        return {static_cast<int>(std::lround(base[0])), static_cast<int>(std::lround(base[1])),
                static_cast<int>(std::lround(base[2]))};
    }

    // An explicit colour takes precedence over the named screen. DescribeShot repeats the two
    // default colours, so change them together.
    std::array<double, 3> Base() const
    {
        if (o_.screen_rgb) return *o_.screen_rgb;
        return o_.screen == ScreenColor::Green ? std::array<double, 3>{52.0, 170.0, 82.0}
                                               : std::array<double, 3>{30.0, 74.0, 188.0};
    }

private:
    // Held by reference, so the options must outlive the screen.
    const ShotOptions& o_;
    ValueNoise mottle_;
    ValueNoise fine_;
    double fold_phase_[2];
};

// Camera grain: per channel (blue the noisiest, green the cleanest), partly
// shared between channels, slightly clumped, stronger in the darks.
class GrainField {
public:
    GrainField(const ShotOptions& o, Rng& rng) : width_(o.width), height_(o.height)
    {
        const double light[3] = {2.2, 1.8, 3.2};
        const double heavy[3] = {6.0, 5.0, 8.5};
        // A positive grain_sigma is the deviation of green and overrides the light and heavy
        // presets; red and blue follow by ratio, so 4 gives 4.8, 4 and 7.
        const double given[3] = {1.2 * o.grain_sigma, o.grain_sigma, 1.75 * o.grain_sigma};
        for (int c = 0; c < 3; ++c)
            sigma_[c] = o.grain_sigma > 0.0 ? given[c] : o.grain == Grain::Light ? light[c] : heavy[c];
        std::size_t n = static_cast<std::size_t>(width_) * height_;
        std::vector<double> white(n * 3);
        for (std::size_t i = 0; i < n; ++i) {
            // Weights of root 0.3 and root 0.7 keep the sum at unit variance and correlate the
            // channels by 0.3.
            double shared = rng.Grain();
            for (int c = 0; c < 3; ++c)
                white[i * 3 + c] = std::sqrt(0.3) * shared + std::sqrt(0.7) * rng.Grain();
        }
        // A 1-2-1 blur each way, rescaled to unit variance (the kernel keeps 0.375 of
        // the deviation).
        std::vector<double> across(n * 3);
        // Each pass keeps (1 + 4 + 1) / 16 = 0.375 of the variance, so two keep 0.375 squared,
        // which is 0.375 of the deviation; hence the division at the end. Columns off the frame
        // repeat the border pixel.
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                for (int c = 0; c < 3; ++c) {
                    int l = std::max(x - 1, 0), r = std::min(x + 1, width_ - 1);
                    across[Index(x, y, c)] =
                        (white[Index(l, y, c)] + 2 * white[Index(x, y, c)] + white[Index(r, y, c)]) / 4;
                }
        field_.resize(n * 3);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                for (int c = 0; c < 3; ++c) {
                    int t = std::max(y - 1, 0), b = std::min(y + 1, height_ - 1);
                    field_[Index(x, y, c)] = (across[Index(x, t, c)] + 2 * across[Index(x, y, c)] +
                                              across[Index(x, b, c)]) /
                                             4 / 0.375;
                }
    }

    double Apply(int x, int y, int c, double value) const
    {
        // Scales the noise by signal level: 0.7 at black, 1 at 128 and about 1.12 at 255. Negative
        // input counts as black to keep the root defined.
        double level = std::max(value, 0.0) / 128.0;
        return value + field_[Index(x, y, c)] * sigma_[c] * (0.7 + 0.3 * std::sqrt(level));
    }

private:
    std::size_t Index(int x, int y, int c) const
    {
        return (static_cast<std::size_t>(y) * width_ + x) * 3 + c;
    }
    int width_, height_;
    double sigma_[3];
    std::vector<double> field_;
};

std::uint8_t ToByte(double v)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

Image8 MakeImage(int width, int height, int channels)
{
    Image8 image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.assign(static_cast<std::size_t>(width) * height * channels, 0);
    return image;
}

// The cutout scaled to the canvas height and centred across it: each canvas
// pixel the mean of the cutout pixels whose centres fall inside it (colour
// weighted by alpha), or the nearest one where none does.
void PaintCutout(Canvas& canvas, int width, int height, const Cutout& cutout)
{
    if (cutout.width <= 0 || cutout.height <= 0) return;
    // Only the heights set the scale, so the aspect ratio holds. A 1080x1080 cutout on a 960x540
    // canvas has scale 2 and left -420, leaving 210 transparent columns on either side; a wider
    // cutout can lose its sides.
    const double scale = static_cast<double>(cutout.height) / height;  // cutout pixels per canvas pixel
    const double left = (cutout.width - width * scale) / 2.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u0 = left + x * scale, u1 = u0 + scale, v0 = y * scale, v1 = v0 + scale;
            // Counts source pixels whose centre lies in the half-open span, so neighbouring spans
            // do not share one: 2 to 4 gives pixels 2 and 3.
            int i0 = static_cast<int>(std::ceil(u0 - 0.5)), i1 = static_cast<int>(std::ceil(u1 - 0.5)) - 1;
            int j0 = static_cast<int>(std::ceil(v0 - 0.5)), j1 = static_cast<int>(std::ceil(v1 - 0.5)) - 1;
            // When enlarging, a span can miss every centre: 0 to 0.5 yields 0 and -1, and the
            // pixel under the midpoint, 0, is taken.
            if (i1 < i0) i1 = i0 = static_cast<int>(std::floor((u0 + u1) / 2.0));
            if (j1 < j0) j1 = j0 = static_cast<int>(std::floor((v0 + v1) / 2.0));
            // Clamping comes after that choice. A span wholly outside the cutout ends with first
            // above last, so the loops do nothing and n stays 0.
            i0 = std::max(i0, 0), j0 = std::max(j0, 0);
            i1 = std::min(i1, cutout.width - 1), j1 = std::min(j1, cutout.height - 1);
            double a_sum = 0.0, rgb_sum[3] = {};
            int n = 0;
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i) {
                    const std::size_t k = static_cast<std::size_t>(j) * cutout.width + i;
                    const double a = cutout.alpha[k] / 255.0;
                    a_sum += a;
                    for (int c = 0; c < 3; ++c) rgb_sum[c] += a * cutout.rgb[k * 3 + c];
                    ++n;
                }
            if (n == 0 || a_sum <= 0.0) continue;
            canvas.Over(x, y, a_sum / n, {rgb_sum[0] / a_sum, rgb_sum[1] / a_sum, rgb_sum[2] / a_sum});
        }
}

}  // namespace

const char* ScreenName(ScreenColor screen)
{
    return screen == ScreenColor::Green ? "green" : "blue";
}

SampleShot MakeSampleShot(const ShotOptions& o)
{
    Rng screen_rng(o.seed, kScreen);
    Screen screen(o, screen_rng);
    Rng subject_rng(o.seed, kSubject);
    // A smaller subject is painted as the sample's on a smaller canvas, which
    // stands on the frame's bottom edge left of centre.
    ShotOptions subject_options = o;
    // PaintSubject takes its scale from the canvas height, so a smaller canvas shrinks the whole
    // figure. At 960x540 and 0.5 the canvas is 480x270, placed at 168, 270.
    if (o.subject_scale != 1.0) {
        subject_options.width = std::max(1, static_cast<int>(std::lround(o.width * o.subject_scale)));
        subject_options.height = std::max(1, static_cast<int>(std::lround(o.height * o.subject_scale)));
    }
    const int canvas_left = (o.width - subject_options.width) * 35 / 100;
    const int canvas_top = o.height - subject_options.height;
    Canvas canvas(subject_options.width, subject_options.height);
    if (o.cutout) {
        PaintCutout(canvas, subject_options.width, subject_options.height, *o.cutout);
    } else {
        PaintSubject(canvas, subject_options, subject_rng);
    }
    // Smearing before compositing blurs colour and alpha together and leaves the screen behind
    // sharp.
    canvas.Smear(o.motion_blur);
    Rng shot_rng(o.seed, kShotGrain);
    GrainField shot_grain(o, shot_rng);
    Rng plate_rng(o.seed, kPlateGrain);
    GrainField plate_grain(o, plate_rng);

    // Spill: how near each canvas pixel lies to the subject's edge, as the
    // share of the canvas within kSpillRadius that the subject does not cover.
    std::vector<double> open_around;
    if (o.spill > 0.0) {
        const int w = subject_options.width, h = subject_options.height;
        const int r = std::max(2, static_cast<int>(std::lround(6.0 * o.height / 540.0)));
        // A summed-area table with an extra zero row and column: entry (x, y) holds the alpha
        // total of everything above and to the left, so each window sum below needs four reads
        // whatever its size.
        std::vector<double> sum((static_cast<std::size_t>(w) + 1) * (h + 1), 0.0);
        for (int y = 0; y < h; ++y) {
            double row = 0.0;
            for (int x = 0; x < w; ++x) {
                row += canvas.alpha(static_cast<std::size_t>(y) * w + x);
                sum[(y + 1) * (static_cast<std::size_t>(w) + 1) + x + 1] = sum[y * (static_cast<std::size_t>(w) + 1) + x + 1] + row;
            }
        }
        open_around.resize(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int x0 = std::max(0, x - r), x1 = std::min(w, x + r + 1);
                const int y0 = std::max(0, y - r), y1 = std::min(h, y + r + 1);
                const auto at = [&](int px, int py) { return sum[py * (static_cast<std::size_t>(w) + 1) + px]; };
                const double covered = at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
                // Beyond the canvas is open screen as well.
                const double area = (2.0 * r + 1) * (2.0 * r + 1);
                // Dividing by the full window even at the canvas border counts the outside as
                // uncovered. Deep inside the subject this is about 0, in open screen 1.
                open_around[static_cast<std::size_t>(y) * w + x] = 1.0 - covered / area;
            }
    }
    // The studio beyond the screen: a grey wall, a little warmer at the top.
    const auto wall_share = [&](double x, double y) {
        if (!o.screen_extent) return 0.0;
        const auto [left, top, right] = *o.screen_extent;
        // Distance to the nearest of the left, right and top edges, negative outside. There is no
        // lower edge: the screen runs to the bottom of the frame.
        const double inside = std::min({x - left * o.width, right * o.width - x, y - top * o.height});
        return Clamp01(0.5 - inside);
    };

    SampleShot out;
    out.screen_rgb = screen.Nominal();
    out.shot = MakeImage(o.width, o.height, 4);
    out.plate = MakeImage(o.width, o.height, 4);
    out.alpha = MakeImage(o.width, o.height, 1);
    out.foreground = MakeImage(o.width, o.height, 3);
    if (o.screen_extent) out.beyond = MakeImage(o.width, o.height, 1);
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * o.width + x;
            std::array<double, 3> backing = screen.At(x + 0.5, y + 0.5);
            // Kept before the wall is blended in, so spill takes the screen's colour even where
            // wall stands behind the subject.
            const std::array<double, 3> lit_screen = backing;
            if (o.screen_extent) {
                const double wall = wall_share(x + 0.5, y + 0.5);
                const double shade = 1.0 + 0.1 * (0.5 - static_cast<double>(y) / o.height);
                const std::array<double, 3> grey{74.0 * shade, 71.0 * shade, 66.0 * shade};
                for (int c = 0; c < 3; ++c) backing[c] = backing[c] * (1.0 - wall) + grey[c] * wall;
                // A 0 or 1 mask, not 0 or 255; a pixel with the slightest share of wall counts.
                out.beyond.pixels[i] = wall > 0.0;
            }
            const int cx = x - canvas_left, cy = y - canvas_top;
            const bool painted = cx >= 0 && cy >= 0 && cx < subject_options.width && cy < subject_options.height;
            const std::size_t ci = painted ? static_cast<std::size_t>(cy) * subject_options.width + cx : 0;
            const double coverage = painted ? canvas.alpha(ci) : 0.0;
            // Compose with the alpha as stored, so the written alpha is the truth.
            std::uint8_t a8 = ToByte(coverage * 255.0);
            double a = a8 / 255.0;
            // Canvas colour is premultiplied by the exact coverage; this factor re-bases it on the
            // rounded alpha. Coverage 0.5 is stored as 128, so a is about 0.502 and the factor
            // about 1.004.
            double unpremultiply = coverage > 0.0 ? a / coverage : 0.0;
            // Takes the larger of the pixel's own transparency and the openness around it, so
            // spill is strongest at the edge and in thin strands.
            const double spilled = painted && o.spill > 0.0 ? o.spill * std::max(1.0 - coverage, open_around[ci]) : 0.0;
            for (int c = 0; c < 3; ++c) {
                double fg = painted ? canvas.colour(ci, c) * unpremultiply : 0.0;
                if (spilled > 0.0) fg = fg * (1.0 - spilled) + lit_screen[c] * a * spilled;
                double shot = fg + backing[c] * (1.0 - a);
                out.shot.pixels[i * 4 + c] = ToByte(shot_grain.Apply(x, y, c, shot));
                // The plate sees the same backing without subject or spill and, with plate_grain
                // set, noise from its own field, so subtracting it from the shot does not cancel
                // the grain.
                out.plate.pixels[i * 4 + c] =
                    ToByte(o.plate_grain ? plate_grain.Apply(x, y, c, backing[c]) : backing[c]);
                // Straight colour taken before spill and grain, 0 where the subject has no
                // coverage.
                out.foreground.pixels[i * 3 + c] = coverage > 0.0 ? ToByte(canvas.colour(ci, c) / coverage) : 0;
            }
            out.shot.pixels[i * 4 + 3] = 255;
            out.plate.pixels[i * 4 + 3] = 255;
            out.alpha.pixels[i] = a8;
        }
    return out;
}

// The settings come from one stream of draws. Several take a second draw only when the first picks
// them, so altering a probability can change the settings after it for a given seed.
ShotOptions VariedShot(std::uint64_t seed, int width, int height)
{
    Rng rng(seed, kVariation);
    ShotOptions o;
    o.seed = seed;
    o.width = width;
    o.height = height;
    o.screen = seed % 2 == 0 ? ScreenColor::Green : ScreenColor::Blue;
    // Hue, saturation and brightness of the screen: yellowish to bluish greens,
    // cyan-blues to deep blues, from a well lit screen to a dim one.
    const double hue = o.screen == ScreenColor::Green ? rng.Range(85.0, 160.0) : rng.Range(195.0, 235.0);
    const double saturation = rng.Range(0.55, 0.8);
    const double value = rng.Range(0.5, 0.85) * 255.0;
    const double h = hue / 60.0;
    const double chroma = value * saturation;
    // The usual HSV conversion by sixths of the hue circle. Hue 120, saturation 0.6 and value 200
    // give h 2, chroma 120, low 80 and mid 0, so (0, 120, 0) plus low makes (80, 200, 80).
    const double mid = chroma * (1.0 - std::abs(std::fmod(h, 2.0) - 1.0));
    const double low = value - chroma;
    std::array<double, 3> rgb{};
    switch (static_cast<int>(h)) {
    case 1: rgb = {mid, chroma, 0.0}; break;
    case 2: rgb = {0.0, chroma, mid}; break;
    default: rgb = {0.0, mid, chroma}; break;  // 3: blue side of cyan
    }
    for (double& c : rgb) c += low;
    o.screen_rgb = rgb;
    o.uneven = rng.Uniform() < 0.5;
    o.falloff = rng.Uniform() < 0.5 ? rng.Range(0.2, 0.45) : 0.0;
    o.grain_sigma = rng.Range(1.5, 5.5);
    o.plate_grain = rng.Uniform() < 0.7;
    o.motion_blur = rng.Uniform() < 0.35 ? static_cast<int>(rng.Range(3.0, 8.0)) : 0;
    o.subject_scale = rng.Uniform() < 0.4 ? rng.Range(0.45, 0.65) : rng.Range(0.8, 1.0);
    o.hair = rng.Range(0.3, 1.5);
    o.prop = rng.Uniform() < 0.5;
    return o;
}

// Starts from the varied shot of the same seed and adds one difficulty, picked by seed modulo 7.
// Its own stream keeps the shared settings as VariedShot drew them. As parity picks the screen
// colour, 14 consecutive seeds pair each difficulty with green and with blue.
ShotOptions HardShot(std::uint64_t seed, int width, int height)
{
    ShotOptions o = VariedShot(seed, width, height);
    Rng rng(seed, kHard);
    // The grain of the screen's own channel: blue grain is 1.75 times green's.
    const double per_level = o.screen == ScreenColor::Green ? 1.0 : 1.75;
    switch (seed % 7) {
    case 0:
        o.grain_sigma = rng.Range(9.0, 11.0) / per_level;
        o.plate_grain = true;
        break;
    case 1: {
        auto rgb = *o.screen_rgb;
        const double top = *std::max_element(rgb.begin(), rgb.end());
        const double target = rng.Range(50.0, 78.0);
        for (double& c : rgb) c *= target / top;
        o.screen_rgb = rgb;
        o.grain_sigma = rng.Range(6.0, 10.0) / per_level;
        break;
    }
    case 2:
        o.uneven = false;
        o.falloff = 0.0;
        o.plate_grain = rng.Uniform() < 0.5;
        break;
    case 3:
        // MakeSampleShot does not read compression or quality, so its pixels come out
        // uncompressed; these fields only record what is wanted.
        o.compression = ShotOptions::Compression::H264;
        o.quality = static_cast<int>(rng.Range(23.0, 31.0));
        break;
    case 4:
        o.compression = ShotOptions::Compression::Jpeg;
        o.quality = static_cast<int>(rng.Range(3.0, 9.0));
        break;
    case 5:
        o.spill = rng.Range(0.15, 0.35);
        break;
    default:
        // Left, top and right edge as fractions of the frame, the order that MakeSampleShot
        // unpacks.
        o.screen_extent = std::array<double, 3>{rng.Range(0.04, 0.18), rng.Range(0.0, 0.12), rng.Range(0.82, 0.96)};
        break;
    }
    return o;
}

std::string DescribeShot(const ShotOptions& o)
{
    const auto base = o.screen_rgb.value_or(o.screen == ScreenColor::Green ? std::array<double, 3>{52, 170, 82}
                                                                          : std::array<double, 3>{30, 74, 188});
    // Hair and prop are left out for a cutout because PaintSubject, which reads them, does not run
    // then.
    const std::string subject = o.cutout ? fmt::format("subject {:.2f} cutout", o.subject_scale)
                                         : fmt::format("subject {:.2f} hair {:.1f}{}", o.subject_scale, o.hair,
                                                       o.prop ? " prop" : "");
    std::string hard;
    if (o.spill > 0) hard += fmt::format(" spill {:.0f}%", 100 * o.spill);
    if (o.screen_extent)
        hard += fmt::format(" screen {:.0f}-{:.0f}% across from {:.0f}% down", 100 * (*o.screen_extent)[0],
                            100 * (*o.screen_extent)[2], 100 * (*o.screen_extent)[1]);
    if (o.compression == ShotOptions::Compression::Jpeg) hard += fmt::format(" JPEG q {}", o.quality);
    if (o.compression == ShotOptions::Compression::H264) hard += fmt::format(" H.264 crf {}", o.quality);
    return fmt::format("seed {} {} {:.0f},{:.0f},{:.0f}{}{} grain {:.1f}{}{} {}{}", o.seed, ScreenName(o.screen),
                       base[0], base[1], base[2], o.uneven ? " uneven" : "",
                       o.falloff > 0 ? fmt::format(" falloff {:.0f}%", 100 * o.falloff) : "", o.grain_sigma,
                       o.plate_grain ? "" : " clean plate",
                       o.motion_blur > 0 ? fmt::format(" blur {}", o.motion_blur) : "", subject, hard);
}

}  // namespace fxsample
