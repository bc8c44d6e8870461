// How close a keyed matte comes to the true alpha: the sum of absolute
// differences and the mean squared error, both in alpha units (0 to 1).
#ifndef SAMPLES_MATTE_METRICS_H
#define SAMPLES_MATTE_METRICS_H

#include <cstddef>
#include <span>
#include <string>

namespace fxsample {

struct MatteScore {
    double sad = 0.0;  // summed over pixels; matting papers often quote it / 1000
    double mse = 0.0;
    std::size_t pixels = 0;
};

// Both spans hold one value per pixel, 0 to 1, the same length.
MatteScore ScoreMatte(std::span<const float> matte, std::span<const float> truth);

// Which channel of the matte image holds the matte: a Matte view is grey (red
// will do), a Composite carries it in alpha.
enum class MatteChannel { Red, Green, Blue, Alpha };

// Reads both images (the true alpha from its first channel); throws
// std::runtime_error when a file cannot be read, the sizes differ or the
// channel is missing.
MatteScore ScoreMatteFiles(const std::string& matte_path, const std::string& truth_path,
                           MatteChannel channel);

}  // namespace fxsample

#endif
