#include "image/NormalMapOps.h"

#include "image/MaskAccess.h"
#include "image/MaskedFilters.h"
#include "image/TexelEncoding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qvnx::image {
namespace {

using qvnmat::Image;
using Vector = std::array<double, 3>;

constexpr std::uint8_t kCoveredBit = 1;
constexpr std::uint8_t kSeamBit = 2;

double dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// v divided by its length; a zero vector stays as it is.
Vector normalised(Vector v)
{
    const double squared = dot(v, v);
    if (squared > 0.0) {
        const double length = std::sqrt(squared);
        for (double& c : v)
            c /= length;
    }
    return v;
}

Vector firstThree(const std::array<double, 4>& values) { return {values[0], values[1], values[2]}; }

// A plain texel value c in [0, 1] read as the vector component 2c - 1.
Vector plainNormal(const std::array<double, 4>& values)
{
    return {2.0 * values[0] - 1.0, 2.0 * values[1] - 1.0, 2.0 * values[2] - 1.0};
}

// Folds the strength change into a direction: x and y grow with the current scale and
// shrink with the target scale, the result is a unit vector (or zero).
Vector rescaledNormal(Vector n, double toScale) { return normalised({n[0] / toScale, n[1] / toScale, n[2]}); }
Vector rescaledNormal(Vector n, double fromScale, double toScale)
{
    return rescaledNormal(normalised({n[0] * fromScale, n[1] * fromScale, n[2]}), toScale);
}

// Writes the three components in the signed vector encoding into the first three bytes of
// the 8-bit texel i.
void writeSignedBytes(const Image& destination, std::uint64_t i, const Vector& n)
{
    if (std::uint8_t* texel = destination.texelAddress(i))
        encodeTexel8({n[0], n[1], n[2], 1.0}, texel, 3, 1);
}

bool isEightBit(const Image& image) { return qvnmat::sampleSizeOf(image.pixelType) == 1; }
bool isSixteenBit(const Image& image) { return qvnmat::sampleSizeOf(image.pixelType) == 2; }
bool sameSize(const Image& a, const Image& b) { return a.width == b.width && a.height == b.height; }
// Also refuses NaN.
bool validScale(double scale) { return scale > 0.0; }

// The 16-bit texel i as a vector, by the source's normal encoding.
Vector sixteenBitNormal(const Image& source, std::uint64_t i)
{
    switch (source.normalEncoding) {
    case 0: return plainNormal(source.getPixel(i));
    case 1:
    case 2:
    case 3: return firstThree(source.getDecodedPixel(i));
    default: return {0.0, 0.0, 1.0};
    }
}

// 255 for normals whose squared length e is at most 0.5 (or not a number), falling to 0 for
// unit normals.
std::uint8_t shortnessWeight(double e)
{
    if (std::isnan(e))
        return 255;
    return static_cast<std::uint8_t>(std::trunc((1.0 - clampBetween(2.0 * e - 1.0, 0.0, 1.0)) * 255.0));
}

// The shortness weight of every covered texel (0 for uncovered ones), by logical index.
std::vector<std::uint8_t> shortnessWeights(const Image& image, const Image& mask)
{
    std::vector<std::uint8_t> weights(image.width * image.height, 0);
    for (std::uint64_t y = 0; y < image.height; ++y)
        for (std::uint64_t x = 0; x < image.width; ++x)
            if (maskAt(mask, x, y) & kCoveredBit) {
                const std::uint64_t i = y * image.width + x;
                const Vector n = firstThree(image.getDecodedPixel(i));
                weights[i] = shortnessWeight(dot(n, n));
            }
    return weights;
}

// The largest weight of the 3 x 3 block around (x, y), the block clamped into the image.
std::uint8_t largestWeightAround(const std::vector<std::uint8_t>& weights, std::uint64_t width, std::uint64_t height,
                                 std::uint64_t x, std::uint64_t y)
{
    const std::uint64_t x0 = x == 0 ? 0 : x - 1;
    const std::uint64_t y0 = y == 0 ? 0 : y - 1;
    const std::uint64_t x1 = std::min(x + 1, width - 1);
    const std::uint64_t y1 = std::min(y + 1, height - 1);
    std::uint8_t largest = 0;
    for (std::uint64_t v = y0; v <= y1; ++v)
        for (std::uint64_t u = x0; u <= x1; ++u)
            largest = std::max(largest, weights[v * width + u]);
    return largest;
}

} // namespace

bool scaleNormalMap(const Image& source, Image& destination, double fromScale, double toScale)
{
    if (!validScale(fromScale) || !validScale(toScale) || !isEightBit(source) || !isEightBit(destination))
        return false;
    if (source.normalEncoding > 1 || destination.normalEncoding > 1)
        return false;
    if (!source.data || !destination.data || !sameSize(source, destination) ||
        qvnmat::channelCountOf(destination.pixelType) < 3)
        return false;
    const std::uint64_t count = source.width * source.height;
    for (std::uint64_t i = 0; i < count; ++i)
        writeSignedBytes(destination, i, rescaledNormal(plainNormal(source.getPixel(i)), fromScale, toScale));
    return true;
}

bool convertNormalMap16To8(const Image& source, Image& destination, double fromScale, double toScale)
{
    if (!validScale(fromScale) || !validScale(toScale) || !sameSize(source, destination))
        return false;
    if (destination.pixelType != qvnmat::RGB8 || !isSixteenBit(source) || !source.data || !destination.data)
        return false;
    const std::uint64_t count = source.width * source.height;
    for (std::uint64_t i = 0; i < count; ++i) {
        const Vector n = sixteenBitNormal(source, i);
        // Without a current scale to fold in the direction is only divided by the target
        // scale, which keeps the bytes of a plain conversion exact.
        writeSignedBytes(destination, i,
                         fromScale == 1.0 ? rescaledNormal(n, toScale) : rescaledNormal(n, fromScale, toScale));
    }
    return true;
}

void fillSeamNormals(Image& image, Image& mask)
{
    if (!maskFits(image, mask))
        return;
    const std::uint64_t width = image.width;
    const std::uint64_t height = image.height;
    // Every test reads the mask as it was on entry, so filled texels never become sources.
    const std::vector<std::uint8_t> entry(mask.data.get(), mask.data.get() + width * height);
    const auto entryAt = [&](std::uint64_t x, std::uint64_t y) { return entry[y * width + x]; };

    struct Mean {
        Vector sum{0.0, 0.0, 0.0};
        int count = 0;
    };
    const auto addSource = [&](Mean& mean, std::uint64_t x, std::uint64_t y, int dx, int dy) {
        if ((dx < 0 && x == 0) || (dy < 0 && y == 0) || (dx > 0 && x + 1 >= width) || (dy > 0 && y + 1 >= height))
            return;
        const std::uint64_t u = x + dx;
        const std::uint64_t v = y + dy;
        const std::uint8_t bits = entryAt(u, v);
        if (!(bits & kCoveredBit) || (bits & kSeamBit))
            return;
        const Vector n = normalised(firstThree(image.getDecodedPixel(v * width + u)));
        for (int k = 0; k < 3; ++k)
            mean.sum[k] += n[k];
        ++mean.count;
    };
    constexpr int kSides[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    constexpr int kDiagonals[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x) {
            if (!(entryAt(x, y) & kSeamBit))
                continue;
            Mean mean;
            for (const auto& d : kSides)
                addSource(mean, x, y, d[0], d[1]);
            if (mean.count == 0)
                for (const auto& d : kDiagonals)
                    addSource(mean, x, y, d[0], d[1]);
            std::uint8_t& bits = mask.data.get()[y * width + x];
            if (mean.count == 0) {
                bits = 0;
                continue;
            }
            const double k = mean.count;
            image.setPixel({mean.sum[0] / k, mean.sum[1] / k, mean.sum[2] / k, 0.0}, y * width + x);
            bits = static_cast<std::uint8_t>(bits & ~kSeamBit);
        }
}

void smoothNormalMap(Image& image, const Image& mask)
{
    if (!maskFits(image, mask))
        return;
    const std::uint64_t width = image.width;
    const std::uint64_t height = image.height;
    const std::vector<std::uint8_t> weights = shortnessWeights(image, mask);

    std::vector<std::uint8_t> blurredBytes;
    std::vector<std::uint8_t> tempBytes;
    Image blurred = Image::makeWorkingCopy(image, blurredBytes, true);
    Image temp = Image::makeWorkingCopy(image, tempBytes, false);
    separableFilter(blurred, temp, mask, gaussianKernel(2.0));

    // Each texel reads only its own unfiltered value, before it is written, so the image
    // itself serves as the unfiltered copy.
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x) {
            if (!(maskAt(mask, x, y) & kCoveredBit))
                continue;
            const std::uint64_t i = y * width + x;
            const double m = largestWeightAround(weights, width, height, x, y) / 255.0;
            const Vector original = normalised(firstThree(image.getDecodedPixel(i)));
            const Vector smoothed =
                m > 0.0 ? normalised(firstThree(blurred.getDecodedPixel(i))) : Vector{0.0, 0.0, 1.0};
            Vector r{};
            for (int k = 0; k < 3; ++k)
                r[k] = (1.0 - m) * original[k] + m * smoothed[k];
            r = normalised(r);
            image.setPixel({r[0], r[1], r[2], 1.0}, i);
        }
}

} // namespace qvnx::image
