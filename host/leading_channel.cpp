#include "host/leading_channel.h"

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
    for (int c = 0; c < 3; ++c) {
        if (c != best && count[static_cast<std::size_t>(c)] == most) {
            return -1;
        }
    }
    return best;
}

ChannelLeads CountChannelLeads(const World& frame)
{
    ChannelLeads leads;
    for (int y = 0; y < frame.height(); ++y) {
        for (const PF_Pixel& p : frame.row(y)) {
            if (const int channel = DominantChannel(p); channel >= 0) {
                ++leads.count[static_cast<std::size_t>(channel)];
            }
        }
    }
    return leads;
}

}  // namespace fx
