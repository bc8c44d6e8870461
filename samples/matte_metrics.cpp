/*
 * Scores a matte file against a truth file: ScoreMatteFiles has ReadChannel pull one channel out
 * of each image as floats, checks that the sizes agree, and passes both arrays to ScoreMatte for
 * the sums.
 */
#include "samples/matte_metrics.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

namespace fxsample {

MatteScore ScoreMatte(std::span<const float> matte, std::span<const float> truth)
{
    // The loop below indexes both spans by the matte's length, so unequal lengths must stop here.
    if (matte.size() != truth.size()) throw std::invalid_argument("matte and truth differ in size");
    MatteScore score;
    score.pixels = matte.size();
    double squares = 0.0;
    for (std::size_t i = 0; i < matte.size(); ++i) {
        double d = static_cast<double>(matte[i]) - static_cast<double>(truth[i]);
        score.sad += std::abs(d);
        squares += d * d;
    }
    // Without pixels the mean is set to 0 instead of dividing by zero. Differences of 0.5 and -0.5
    // over two pixels give sad 1.0 and mse 0.25.
    score.mse = score.pixels ? squares / static_cast<double>(score.pixels) : 0.0;
    return score;
}

namespace {

// One channel of an image as floats 0..1, colour values as stored (not
// multiplied by alpha).
std::vector<float> ReadChannel(const std::string& path, int channel, OIIO::ROI& roi)
{
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    OIIO::ImageBuf image(path, 0, 0, nullptr, &config);
    if (!image.read(0, 0, true, OIIO::TypeDesc::FLOAT))
        throw std::runtime_error("cannot read " + path + ": " + image.geterror());
    const OIIO::ImageSpec& spec = image.spec();
    // A negative index asks for the alpha channel. An image without alpha reports -1 here too,
    // which the next test rejects.
    if (channel < 0) channel = spec.alpha_channel;
    if (channel < 0 || channel >= spec.nchannels)
        throw std::runtime_error(path + " has no such channel (it has " +
                                 std::to_string(spec.nchannels) + ")");
    // Starts at the image's own origin, which need not be 0,0.
    roi = OIIO::ROI(spec.x, spec.x + spec.width, spec.y, spec.y + spec.height, 0, 1, channel,
                    channel + 1);
    std::vector<float> values(static_cast<std::size_t>(spec.width) * spec.height);
    if (!image.get_pixels(roi, OIIO::TypeDesc::FLOAT, values.data()))
        throw std::runtime_error("cannot read " + path + ": " + image.geterror());
    return values;
}

}  // namespace

MatteScore ScoreMatteFiles(const std::string& matte_path, const std::string& truth_path,
                           MatteChannel channel)
{
    // The cast relies on Red, Green and Blue being 0, 1 and 2. Alpha is looked up by role, so a
    // grey image with alpha as its second channel works as well.
    int index = channel == MatteChannel::Alpha ? -1 : static_cast<int>(channel);
    OIIO::ROI matte_roi, truth_roi;
    std::vector<float> matte = ReadChannel(matte_path, index, matte_roi);
    std::vector<float> truth = ReadChannel(truth_path, 0, truth_roi);
    if (matte_roi.width() != truth_roi.width() || matte_roi.height() != truth_roi.height())
        throw std::runtime_error(matte_path + " is " + std::to_string(matte_roi.width()) + "x" +
                                 std::to_string(matte_roi.height()) + " but " + truth_path + " is " +
                                 std::to_string(truth_roi.width()) + "x" +
                                 std::to_string(truth_roi.height()));
    return ScoreMatte(matte, truth);
}

}  // namespace fxsample
