/*
 * Refuses, by throwing ImageError, frame dimensions and row strides that the effects cannot take.
 */
#include "images/image_io.h"

#include <string>

namespace fx {

void CheckFrameSize(int width, int height, int row_padding_bytes)
{
    if (width <= 0 || height <= 0) {
        throw ImageError("the frame is empty (" + std::to_string(width) + "x" +
                         std::to_string(height) + ")");
    }
    if (width > kMaxFrameSide || height > kMaxFrameSide) {
        throw ImageError("the frame is " + std::to_string(width) + "x" + std::to_string(height) +
                         "; the effects take at most " + std::to_string(kMaxFrameSide) +
                         " pixels in each direction");
    }
    // The stride is checked in pixels, padding included: 48 bytes of padding count as 12 pixels,
    // so the widest row allowed is then kMaxFrameSide - 12.
    const long rowbytes = static_cast<long>(width) * 4 + row_padding_bytes;
    if (rowbytes / 4 > kMaxFrameSide) {
        throw ImageError("rows of " + std::to_string(rowbytes) +
                         " bytes do not fit the effects' 16-bit row stride");
    }
}

}  // namespace fx
