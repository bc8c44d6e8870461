// Guessing the screen colour of a frame shot against a blue or green backing.
#ifndef CLI_BACKING_ESTIMATE_H
#define CLI_BACKING_ESTIMATE_H

#include <stdexcept>

#include "host/world.h"

namespace fx {

class BackingEstimateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The channel (0 red, 1 green, 2 blue) strictly larger than both others, or -1
// when the largest value is shared: the test the effects make of a Backing Color.
int DominantChannel(PF_Pixel colour);

// The backing colour of a frame: among the pixels whose largest channel is
// strictly larger than the other two, those whose largest channel is the most
// common one; of these, the median red, green and blue (each on its own).
// Alpha is not read. Throws BackingEstimateError when no channel dominates:
// no pixel has a strictly largest channel, two channels lead equally often, or
// the median colour itself has no strictly largest channel.
PF_Pixel EstimateBackingColor(const World& frame);

}  // namespace fx

#endif
