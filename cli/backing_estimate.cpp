#include "cli/backing_estimate.h"

#include <array>
#include <cstdint>
#include <string>

namespace fx {

namespace {

using Histogram = std::array<std::uint64_t, 256>;

// The lower median: the smallest value with at least half of the count at or below it.
A_u_char Median(const Histogram& histogram, std::uint64_t count)
{
    const std::uint64_t half = (count + 1) / 2;
    std::uint64_t seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += histogram[static_cast<std::size_t>(v)];
        if (seen >= half) {
            return static_cast<A_u_char>(v);
        }
    }
    return 255;
}

const char* const kChannelNames[] = {"red", "green", "blue"};

}  // namespace

int DominantChannel(PF_Pixel c)
{
    if (c.red > c.green && c.red > c.blue) {
        return 0;
    }
    if (c.green > c.red && c.green > c.blue) {
        return 1;
    }
    if (c.blue > c.green && c.blue > c.red) {
        return 2;
    }
    return -1;
}

PF_Pixel EstimateBackingColor(const World& frame)
{
    // Per leading channel: how many pixels it leads, and their colour histograms.
    std::array<std::uint64_t, 3> leads{};
    std::array<std::array<Histogram, 3>, 3> histograms{};
    for (int y = 0; y < frame.height(); ++y) {
        for (const PF_Pixel& p : frame.row(y)) {
            const int channel = DominantChannel(p);
            if (channel < 0) {
                continue;
            }
            ++leads[static_cast<std::size_t>(channel)];
            auto& h = histograms[static_cast<std::size_t>(channel)];
            ++h[0][p.red];
            ++h[1][p.green];
            ++h[2][p.blue];
        }
    }

    int best = 0;
    for (int c = 1; c < 3; ++c) {
        if (leads[static_cast<std::size_t>(c)] > leads[static_cast<std::size_t>(best)]) {
            best = c;
        }
    }
    const std::uint64_t count = leads[static_cast<std::size_t>(best)];
    if (count == 0) {
        throw BackingEstimateError(
            "no channel dominates the frame: no pixel has one channel larger than both others");
    }
    for (int c = 0; c < 3; ++c) {
        if (c != best && leads[static_cast<std::size_t>(c)] == count) {
            throw BackingEstimateError(std::string("no channel dominates the frame: as many pixels lead in ") +
                                       kChannelNames[c] + " as in " + kChannelNames[best]);
        }
    }

    const auto& h = histograms[static_cast<std::size_t>(best)];
    const PF_Pixel colour{0, Median(h[0], count), Median(h[1], count), Median(h[2], count)};
    if (DominantChannel(colour) != best) {
        throw BackingEstimateError("no channel dominates the median colour " +
                                   std::to_string(colour.red) + "," + std::to_string(colour.green) +
                                   "," + std::to_string(colour.blue) + " of the frame");
    }
    return colour;
}

}  // namespace fx
