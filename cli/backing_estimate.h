// Guessing the screen colour of a frame shot against a blue or green backing.
#ifndef CLI_BACKING_ESTIMATE_H
#define CLI_BACKING_ESTIMATE_H

#include <stdexcept>

#include "host/leading_channel.h"
#include "host/world.h"

namespace fx {

class BackingEstimateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The backing colour of a frame: among the pixels whose largest channel is
// strictly larger than the other two, those whose largest channel is the one
// that leads the most pixels clearly (CountChannelLeads,
// ChannelLeads::most_common); of these, the median red, green and blue (each
// on its own).
// Alpha is not read. Throws BackingEstimateError when no channel dominates:
// no pixel has a strictly largest channel, two channels lead equally often, or
// the median colour itself has no strictly largest channel.
PF_Pixel EstimateBackingColor(const World& frame);

}  // namespace fx

#endif
