// Image file input and output live in a module of their own (libfximageio.so,
// beside the program), loaded on the first image file a program reads or
// writes: OpenImageIO brings in a few hundred shared libraries, which a
// program working on raw streams never needs. A library that links the
// module's code in (image_file_objs) uses that instead.
#ifndef IMAGES_IMAGE_FILE_H
#define IMAGES_IMAGE_FILE_H

#include <string>

#include "images/image_io.h"

namespace fx {

inline constexpr int kImageFileFunctionsVersion = 2;
inline constexpr const char kImageFileModule[] = "libfximageio.so";

// What the module provides; built with the same compiler and library as the
// program, so the C++ types and exceptions (ImageError) pass unchanged.
struct ImageFileFunctions {
    int version;
    World (*read)(const std::string& path, ImageReadInfo* info);
    void (*write)(const std::string& path, const World& world, ImageWriteInfo* info);
    bool (*can_write)(const std::string& path);
    // Deletes the temporary files of writes under way; async-signal-safe.
    void (*remove_temporaries)();
};

// The module's functions, loaded on the first call. Throws ImageError
// "<context>: ..." when the module cannot be loaded.
const ImageFileFunctions& ImageFiles(const std::string& context);

// The functions themselves, where image_file.cpp is part of the program.
const ImageFileFunctions* LinkedImageFileFunctions();

}  // namespace fx

#endif
