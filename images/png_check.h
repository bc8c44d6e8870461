// A PNG file checked whole before the decoder sees it. libpng prints its own
// line on standard error for every fault it finds, whatever the program it
// runs in, and OpenImageIO offers no way to stop it; so whatever libpng would
// refuse is refused here first, with one line of our own.
#ifndef IMAGES_PNG_CHECK_H
#define IMAGES_PNG_CHECK_H

#include <cstddef>
#include <string>

namespace fx {

inline bool HasPngSignature(const unsigned char* bytes, std::size_t size)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (std::size_t i = 0; i < 8; ++i) {
        if (i >= size || bytes[i] != kSignature[i]) {
            return false;
        }
    }
    return true;
}

// Throws ImageError "cannot read PATH: ..." for a file that starts with the PNG
// signature and is cut short, has a damaged critical chunk, a header libpng
// refuses (size, bit depth and colour type, methods), misplaced or missing
// critical chunks (IHDR, PLTE, IDAT), a palette of the wrong length, or image
// data that is not a complete zlib stream holding every row of the image with
// a valid filter type. Frames larger than the effects take are refused here
// too, before any memory is spent on them. Reads the image data in pieces:
// the check needs no memory of the image's size.
void CheckPng(const std::string& path, const unsigned char* bytes, std::size_t size);

}  // namespace fx

#endif
