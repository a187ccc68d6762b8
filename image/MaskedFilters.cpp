#include "image/MaskedFilters.h"

#include "image/MaskAccess.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace qvnx::image {
namespace {

using qvnmat::Image;
using Texel = std::array<double, 4>;

bool kernelUsable(const Eigen::VectorXd& kernel) { return kernel.size() % 2 == 1; }

// Both images have pixels of the same width and height, and the mask fits them.
bool passFits(const Image& source, const Image& destination, const Image& mask)
{
    return maskFits(source, mask) && maskFits(destination, mask);
}

// The lines of a pass: rows for the horizontal direction, columns for the vertical one.
// Every tap of a pass lies on the line of its centre, so a pass can read a whole line
// before writing it.
struct LineLayout {
    std::uint64_t count = 0;
    std::uint64_t length = 0;
    bool horizontal = true;

    LineLayout(const Image& image, int direction)
        : count(direction == kHorizontal ? image.height : image.width),
          length(direction == kHorizontal ? image.width : image.height), horizontal(direction == kHorizontal)
    {
    }
    std::uint64_t x(std::uint64_t line, std::uint64_t i) const { return horizontal ? i : line; }
    std::uint64_t y(std::uint64_t line, std::uint64_t i) const { return horizontal ? line : i; }
};

// Position i + offset on a line of the given length, through the direction's tap function.
TapPosition lineTap(const LineLayout& layout, std::uint64_t i, std::int64_t offset)
{
    const auto position = static_cast<std::int64_t>(i);
    const auto bound = static_cast<std::int64_t>(layout.length);
    return layout.horizontal ? horizontalTap(position, 0, offset, bound) : verticalTap(0, position, offset, bound);
}

std::int64_t tapIndex(const LineLayout& layout, const TapPosition& tap) { return layout.horizontal ? tap.x : tap.y; }

// The mask bytes of one line.
void readMaskLine(const Image& mask, const LineLayout& layout, std::uint64_t line, std::vector<std::uint8_t>& bytes)
{
    for (std::uint64_t i = 0; i < layout.length; ++i)
        bytes[i] = maskAt(mask, layout.x(line, i), layout.y(line, i));
}

// The plain texel values of one line.
void readTexelLine(const Image& image, const LineLayout& layout, std::uint64_t line, std::vector<Texel>& values)
{
    for (std::uint64_t i = 0; i < layout.length; ++i)
        values[i] = image.getPixelXY(layout.x(line, i), layout.y(line, i));
}

// The kernel sum over a window, taken as the centre value plus the weighted differences from
// it: the weights sum to 1 only up to rounding, and this way a window of equal values sums to
// exactly that value (a plain sum can land a hair below it, one level lower once truncated).
double weightedSum(const Eigen::VectorXd& kernel, double centre, const auto& tapValue)
{
    double sum = 0.0;
    for (Eigen::Index m = 0; m < kernel.size(); ++m)
        sum += kernel[m] * (tapValue(static_cast<int>(m)) - centre);
    return centre + sum;
}

// Fills one side of a masked window (step +1 or -1 from the centre): a tap that is covered
// (`covered` says so) takes its line value, any other repeats the last value taken. With
// `stopAtFirstGap` the first failing tap ends the use of covered taps on that side.
template <typename Value, typename Covered>
void fillWindowSide(const LineLayout& layout, std::uint64_t i, int c, int step, int lastOffset,
                    const std::vector<Value>& values, Covered covered, bool stopAtFirstGap, std::vector<Value>& window)
{
    Value last = values[i];
    bool open = true;
    for (int o = 1; o <= lastOffset; ++o) {
        const TapPosition tap = lineTap(layout, i, step * o);
        if (open && tap.inside && covered(static_cast<std::size_t>(tapIndex(layout, tap))))
            last = values[static_cast<std::size_t>(tapIndex(layout, tap))];
        else if (stopAtFirstGap)
            open = false;
        window[static_cast<std::size_t>(c + step * o)] = last;
    }
}

// A kernel sum of integer samples, truncated toward zero into [0, maxSample].
template <typename Sample>
Sample truncatedSample(double sum, double maxSample)
{
    return static_cast<Sample>(std::clamp(std::trunc(sum), 0.0, maxSample));
}

using RawTexel = std::array<std::int32_t, 3>;

// The raw-sample passes over three-channel 8-bit or 16-bit images.
template <typename Sample>
void rawMaskedFilterPass(const Image& source, Image& destination, const Image& mask, const Eigen::VectorXd& kernel,
                         int direction, qvnmat::PixelType type)
{
    if (source.pixelType != type || destination.pixelType != type || !passFits(source, destination, mask) ||
        !kernelUsable(kernel) || (direction != kHorizontal && direction != kVertical))
        return;
    const LineLayout layout(source, direction);
    const int length = static_cast<int>(kernel.size());
    const int c = length / 2;
    const auto* from = reinterpret_cast<const Sample*>(source.data.get());
    auto* to = reinterpret_cast<Sample*>(destination.data.get());
    // Source and destination share one row arrangement: the source's.
    const auto sampleOffset = [&](std::uint64_t x, std::uint64_t y) {
        return (memoryRow(source, y) * source.width + x) * 3;
    };
    const double maxSample = static_cast<double>(std::numeric_limits<Sample>::max());
    std::vector<RawTexel> values(layout.length);
    std::vector<std::uint8_t> maskLine(layout.length);
    std::vector<RawTexel> window(static_cast<std::size_t>(length));
    const auto tapCovered = [&](std::size_t j) { return (maskLine[j] & 1) != 0; };
    for (std::uint64_t line = 0; line < layout.count; ++line) {
        readMaskLine(mask, layout, line, maskLine);
        for (std::uint64_t i = 0; i < layout.length; ++i) {
            const Sample* texel = from + sampleOffset(layout.x(line, i), layout.y(line, i));
            values[i] = {texel[0], texel[1], texel[2]};
        }
        for (std::uint64_t i = 0; i < layout.length; ++i) {
            Sample* out = to + sampleOffset(layout.x(line, i), layout.y(line, i));
            if (maskLine[i] == 0) {
                for (int k = 0; k < 3; ++k)
                    out[k] = static_cast<Sample>(values[i][k]);
                continue;
            }
            window[static_cast<std::size_t>(c)] = values[i];
            fillWindowSide(layout, i, c, 1, length - 1 - c, values, tapCovered, true, window);
            fillWindowSide(layout, i, c, -1, c, values, tapCovered, true, window);
            for (int k = 0; k < 3; ++k) {
                const auto tap = [&](int m) { return static_cast<double>(window[static_cast<std::size_t>(m)][k]); };
                out[k] = truncatedSample<Sample>(weightedSum(kernel, values[i][k], tap), maxSample);
            }
        }
    }
}

} // namespace

Eigen::VectorXd gaussianKernel(double width)
{
    if (!(width > 0.0) || !std::isfinite(width))
        return Eigen::VectorXd::Ones(1);
    width = std::min(width, kMaxKernelWidth);
    const auto n = static_cast<Eigen::Index>(std::ceil(2.0 * width));
    const Eigen::Index length = n % 2 == 1 ? n : n + 1;
    const double sigma = width / 2.0;
    const Eigen::Index c = length / 2;
    Eigen::VectorXd kernel(length);
    for (Eigen::Index m = 0; m < length; ++m) {
        const auto d = static_cast<double>(m - c);
        kernel[m] = std::exp(-d * d / (2.0 * sigma * sigma)) / (std::sqrt(2.0 * std::numbers::pi) * sigma);
    }
    kernel /= kernel.sum();
    return kernel;
}

TapPosition horizontalTap(std::int64_t x, std::int64_t y, std::int64_t offset, std::int64_t bound)
{
    return {x + offset >= 0 && x + offset < bound, x + offset, y};
}

TapPosition verticalTap(std::int64_t x, std::int64_t y, std::int64_t offset, std::int64_t bound)
{
    return {y + offset >= 0 && y + offset < bound, x, y + offset};
}

void separableFilter(Image& image, Image& temp, const Image& mask, const Eigen::VectorXd& kernel)
{
    const int channels = qvnmat::channelCountOf(image.pixelType);
    if (image.pixelType == qvnmat::RGB8) {
        maskedFilterPassRGB8(image, temp, mask, kernel, kHorizontal);
        maskedFilterPassRGB8(temp, image, mask, kernel, kVertical);
    } else if (image.pixelType == qvnmat::RGB16) {
        maskedFilterPassRGB16(image, temp, mask, kernel, kHorizontal);
        maskedFilterPassRGB16(temp, image, mask, kernel, kVertical);
    } else if (channels != 3) {
        maskedFilterPass(image, temp, mask, kernel, kHorizontal);
        maskedFilterPass(temp, image, mask, kernel, kVertical);
    }
}

void maskedFilterPass(const Image& source, Image& destination, const Image& mask, const Eigen::VectorXd& kernel,
                      int direction)
{
    if (!passFits(source, destination, mask) || !kernelUsable(kernel) ||
        (direction != kHorizontal && direction != kVertical))
        return;
    const LineLayout layout(source, direction);
    const int length = static_cast<int>(kernel.size());
    const int c = length / 2;
    std::vector<Texel> values(layout.length);
    std::vector<std::uint8_t> maskLine(layout.length);
    std::vector<Texel> window(static_cast<std::size_t>(length));
    const auto tapCovered = [&](std::size_t j) { return maskLine[j] != 0; };
    for (std::uint64_t line = 0; line < layout.count; ++line) {
        readMaskLine(mask, layout, line, maskLine);
        readTexelLine(source, layout, line, values);
        for (std::uint64_t i = 0; i < layout.length; ++i) {
            const std::uint64_t x = layout.x(line, i);
            const std::uint64_t y = layout.y(line, i);
            if (maskLine[i] == 0) {
                destination.setPixelXY(values[i], x, y);
                continue;
            }
            window[static_cast<std::size_t>(c)] = values[i];
            fillWindowSide(layout, i, c, 1, length - 1 - c, values, tapCovered, false, window);
            fillWindowSide(layout, i, c, -1, c, values, tapCovered, false, window);
            Texel sum{};
            for (int k = 0; k < 4; ++k) {
                const auto tap = [&](int m) { return window[static_cast<std::size_t>(m)][k]; };
                sum[k] = std::clamp(weightedSum(kernel, values[i][k], tap), 0.0, 1.0);
            }
            destination.setPixelXY(sum, x, y);
        }
    }
}

void maskedFilterPassRGB8(const Image& source, Image& destination, const Image& mask, const Eigen::VectorXd& kernel,
                          int direction)
{
    rawMaskedFilterPass<std::uint8_t>(source, destination, mask, kernel, direction, qvnmat::RGB8);
}

void maskedFilterPassRGB16(const Image& source, Image& destination, const Image& mask, const Eigen::VectorXd& kernel,
                           int direction)
{
    rawMaskedFilterPass<std::uint16_t>(source, destination, mask, kernel, direction, qvnmat::RGB16);
}

void gatherRegressionTap(RegressionSums& sums, int t, const std::array<double, 4>& value)
{
    const auto position = static_cast<double>(t);
    sums.n += 1;
    sums.st += position;
    sums.stt += position * position;
    for (int k = 0; k < 4; ++k) {
        sums.sy[k] += value[k];
        sums.sty[k] += position * value[k];
    }
}

void extrapolatingFilter(Image& image, const Image& mask, const Eigen::VectorXd& kernel)
{
    extrapolatingFilterPass(image, mask, kernel, kHorizontal);
    extrapolatingFilterPass(image, mask, kernel, kVertical);
}

void extrapolatingFilterPass(Image& image, const Image& mask, const Eigen::VectorXd& kernel, int direction)
{
    if (!maskFits(image, mask) || !kernelUsable(kernel) || (direction != kHorizontal && direction != kVertical))
        return;
    const LineLayout layout(image, direction);
    const int length = static_cast<int>(kernel.size());
    const int c = length / 2;
    // Every tap lies on its centre's line, so the values of the line read before it is
    // written are the values from before the pass.
    std::vector<Texel> values(layout.length);
    std::vector<std::uint8_t> maskLine(layout.length);
    std::vector<Texel> window(static_cast<std::size_t>(length));
    std::vector<char> covered(static_cast<std::size_t>(length));
    for (std::uint64_t line = 0; line < layout.count; ++line) {
        readMaskLine(mask, layout, line, maskLine);
        readTexelLine(image, layout, line, values);
        for (std::uint64_t i = 0; i < layout.length; ++i) {
            if ((maskLine[i] & 1) == 0)
                continue; // written back unchanged
            std::fill(covered.begin(), covered.end(), 0);
            RegressionSums sums;
            const auto take = [&](int t) {
                const TapPosition tap = lineTap(layout, i, t - c);
                if (!tap.inside || (maskLine[static_cast<std::size_t>(tapIndex(layout, tap))] & 1) == 0)
                    return false;
                window[static_cast<std::size_t>(t)] = values[static_cast<std::size_t>(tapIndex(layout, tap))];
                covered[static_cast<std::size_t>(t)] = 1;
                gatherRegressionTap(sums, t, window[static_cast<std::size_t>(t)]);
                return true;
            };
            take(c);
            for (int t = c + 1; t < length && take(t); ++t) {
            }
            for (int t = c - 1; t >= 0 && take(t); --t) {
            }
            const double n = sums.n;
            double v = sums.stt - sums.st * sums.st / n;
            if (v == 0.0)
                v = 1.0;
            Texel result{};
            for (int k = 0; k < 4; ++k) {
                const double slope = (sums.sty[k] - sums.sy[k] * sums.st / n) / v;
                const double intercept = (sums.sy[k] - sums.st * slope) / n;
                const auto tap = [&](int t) {
                    return covered[static_cast<std::size_t>(t)] ? window[static_cast<std::size_t>(t)][k]
                                                                : std::clamp(slope * t + intercept, 0.0, 1.0);
                };
                result[k] = weightedSum(kernel, values[i][k], tap);
            }
            image.setPixelXY(result, layout.x(line, i), layout.y(line, i));
        }
    }
}

} // namespace qvnx::image
