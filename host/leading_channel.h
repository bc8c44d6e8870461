// Which channel leads a colour, and which leads most of a frame's pixels: the
// rule by which fxhost's Backing Color=auto picks the screen, and by which
// fxhost and the frei0r adapters tell a Backing Color that cannot be right.
#ifndef HOST_LEADING_CHANNEL_H
#define HOST_LEADING_CHANNEL_H

#include <array>
#include <cstdint>

#include "host/world.h"

namespace fx {

// The channel (0 red, 1 green, 2 blue) strictly larger than both others, or -1
// when the largest value is shared: the test the effects make of a Backing Color.
int DominantChannel(PF_Pixel colour);

// "red", "green" or "blue"; "no channel" for -1.
const char* ChannelName(int channel);

// How many pixels of a frame each channel leads clearly (alpha is not read):
// by at least kClearLead of its own value over the next channel. A studio wall
// or stand beside a screen that fills part of the frame is near grey, led by
// a few levels (a warm grey by red), and over a large subject (red clothes,
// skin) it would outnumber the screen's pixels. Where no pixel leads clearly,
// every pixel that leads at all counts.
inline constexpr double kClearLead = 0.1;

struct ChannelLeads {
    std::array<std::uint64_t, 3> count{};

    // The channel that leads the most pixels: the frame's screen. -1 when no
    // pixel has a leading channel, or when two channels lead equally often.
    int most_common() const;
};

ChannelLeads CountChannelLeads(const World& frame);

}  // namespace fx

#endif
