/*
 * Sorts a frame's pixels by their strictly largest colour channel and reports which channel wins
 * the most of them. CountChannelLeads asks DominantChannel about each pixel and fills two tallies,
 * all leads and clear leads, returning the clear one if it holds anything. most_common then
 * reduces a tally to one channel or -1.
 */
#include "host/leading_channel.h"

#include <algorithm>

namespace fx {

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

const char* ChannelName(int channel)
{
    static const char* const names[] = {"red", "green", "blue"};
    return channel >= 0 && channel < 3 ? names[channel] : "no channel";
}

int ChannelLeads::most_common() const
{
    int best = 0;
    for (int c = 1; c < 3; ++c) {
        if (count[static_cast<std::size_t>(c)] > count[static_cast<std::size_t>(best)]) {
            best = c;
        }
    }
    const std::uint64_t most = count[static_cast<std::size_t>(best)];
    if (most == 0) {
        return -1;
    }
    // The search above keeps the first of equal counts, so a tie needs this second pass: {5, 9, 9}
    // gives best 1, then channel 2 matches it and the answer is -1.
    for (int c = 0; c < 3; ++c) {
        if (c != best && count[static_cast<std::size_t>(c)] == most) {
            return -1;
        }
    }
    return best;
}

ChannelLeads CountChannelLeads(const World& frame)
{
    ChannelLeads leads, clear;
    for (int y = 0; y < frame.height(); ++y) {
        for (const PF_Pixel& p : frame.row(y)) {
            if (const int channel = DominantChannel(p); channel >= 0) {
                const int value = channel == 0 ? p.red : channel == 1 ? p.green : p.blue;
                // a and b are the two channels other than the leader. For (200, 170, 90) the lead
                // is 30, which reaches 10% of 200, so it is clear; (100, 95, 90) leads by 5, short
                // of 10.
                const int a = channel == 0 ? p.green : p.red;
                const int b = channel == 2 ? p.green : p.blue;
                const int lead = value - std::max(a, b);
                ++leads.count[static_cast<std::size_t>(channel)];
                if (lead >= kClearLead * value) {
                    ++clear.count[static_cast<std::size_t>(channel)];
                }
            }
        }
    }
    for (const std::uint64_t n : clear.count) {
        if (n > 0) {
            return clear;
        }
    }
    return leads;
}

}  // namespace fx
