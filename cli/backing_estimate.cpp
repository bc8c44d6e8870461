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

// Why a frame has no most common leading channel: no pixel leads, or two tie.
[[noreturn]] void ThrowNoScreen(const ChannelLeads& leads)
{
    std::uint64_t most = 0;
    for (const std::uint64_t n : leads.count) {
        most = n > most ? n : most;
    }
    if (most == 0) {
        throw BackingEstimateError(
            "no channel dominates the frame: no pixel has one channel larger than both others");
    }
    int first = 0;
    while (leads.count[static_cast<std::size_t>(first)] != most) {
        ++first;
    }
    int second = first + 1;
    while (leads.count[static_cast<std::size_t>(second)] != most) {
        ++second;
    }
    throw BackingEstimateError(std::string("no channel dominates the frame: as many pixels lead in ") +
                               ChannelName(second) + " as in " + ChannelName(first));
}

}  // namespace

PF_Pixel EstimateBackingColor(const World& frame)
{
    const ChannelLeads leads = CountChannelLeads(frame);
    const int best = leads.most_common();
    if (best < 0) {
        ThrowNoScreen(leads);
    }

    // The colour histograms of the pixels the screen's channel leads, clearly or not.
    std::array<Histogram, 3> h{};
    for (int y = 0; y < frame.height(); ++y) {
        for (const PF_Pixel& p : frame.row(y)) {
            if (DominantChannel(p) == best) {
                ++h[0][p.red];
                ++h[1][p.green];
                ++h[2][p.blue];
            }
        }
    }
    std::uint64_t count = 0;
    for (const std::uint64_t n : h[0]) {
        count += n;
    }
    const PF_Pixel colour{0, Median(h[0], count), Median(h[1], count), Median(h[2], count)};
    if (DominantChannel(colour) != best) {
        throw BackingEstimateError("no channel dominates the median colour " +
                                   std::to_string(colour.red) + "," + std::to_string(colour.green) +
                                   "," + std::to_string(colour.blue) + " of the frame");
    }
    return colour;
}

}  // namespace fx
