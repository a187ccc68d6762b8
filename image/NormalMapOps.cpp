#include "image/NormalMapOps.h"

#include "image/MaskAccess.h"
#include "image/MaskedFilters.h"
#include "image/TexelEncoding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvnx::image {
namespace {

using qvnmat::Image;
using Vector = std::array<double, 3>;

constexpr std::uint8_t kCoveredBit = 1;
constexpr std::uint8_t kSeamBit = 2;

double dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// v divided by its length; a zero vector stays as it is. x and y are divided as one pair of
// lanes (each lane is the correctly rounded quotient, as a scalar division gives), which
// leaves the divider one operation fewer per vector.
Vector normalised(Vector v)
{
    const double squared = dot(v, v);
    if (squared > 0.0) {
        using Pair = double __attribute__((vector_size(16)));
        const double length = std::sqrt(squared);
        Pair xy{v[0], v[1]};
        xy /= length;
        return {xy[0], xy[1], v[2] / length};
    }
    return v;
}

// normalised of `count` vectors held as component arrays, in place: each vector as
// normalised gives it, two at a time with two-lane square roots and divisions (every lane
// the correctly rounded result, as scalar operations give). A vector of zero (or not a
// number) squared length is divided by 1, which leaves it as it is.
void normaliseAll(double* x, double* y, double* z, std::size_t count)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    using Pair = double __attribute__((vector_size(16)));
    for (; i + 2 <= count; i += 2) {
        const Pair px{x[i], x[i + 1]};
        const Pair py{y[i], y[i + 1]};
        const Pair pz{z[i], z[i + 1]};
        const Pair squared = px * px + py * py + pz * pz;
        const Pair zero{0.0, 0.0};
        const Pair one{1.0, 1.0};
        const Pair positive = reinterpret_cast<Pair>(squared > zero);
        const Pair length = _mm_sqrt_pd(squared);
        const Pair divisor = _mm_or_pd(_mm_and_pd(positive, length), _mm_andnot_pd(positive, one));
        const Pair nx = px / divisor;
        const Pair ny = py / divisor;
        const Pair nz = pz / divisor;
        x[i] = nx[0];
        x[i + 1] = nx[1];
        y[i] = ny[0];
        y[i + 1] = ny[1];
        z[i] = nz[0];
        z[i + 1] = nz[1];
    }
#endif
    for (; i < count; ++i) {
        const Vector n = normalised({x[i], y[i], z[i]});
        x[i] = n[0];
        y[i] = n[1];
        z[i] = n[2];
    }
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

// How the bytes of a texel hold its vector, for the maps handled on their bytes.
enum class ByteVectors { None, Plain, Signed };

// 8-bit maps of three or four channels in the plain or signed vector encoding (an encoding
// outside 0..3 counts as plain) are read and written straight from their bytes.
ByteVectors byteVectorsOf(const Image& image)
{
    const int channels = qvnmat::channelCountOf(image.pixelType);
    if (qvnmat::sampleSizeOf(image.pixelType) != 1 || (channels != 3 && channels != 4))
        return ByteVectors::None;
    if (image.normalEncoding == 1)
        return ByteVectors::Signed;
    const bool twoComponent = image.normalEncoding == 2 || image.normalEncoding == 3;
    return twoComponent ? ByteVectors::None : ByteVectors::Plain;
}

// s / 255 for every byte s, looked up rather than divided (the table holds the same quotients).
double byteFraction(std::uint8_t s)
{
    static const std::array<double, 256> fractions = [] {
        std::array<double, 256> table{};
        for (int i = 0; i < 256; ++i)
            table[static_cast<std::size_t>(i)] = i / 255.0;
        return table;
    }();
    return fractions[s];
}

double clampedComponent(double c, double low) { return std::isnan(c) ? 0.0 : std::min(std::max(c, low), 1.0); }

// The texels of one logical row of an image as vectors: the values of getDecodedPixel, and
// setPixel of (n, 1) for writing back into that image. The maps of byteVectorsOf are handled
// on their bytes with the formulas of the texel encoding (plain: component s / 255, written
// as trunc(clamp(n, 0, 1) * 255); signed: component (s - 127) / 128, written as
// trunc((clamp(n, -1, 1) * 128/255 + 0.5) * 255); a fourth channel 255); other maps go
// through the texel access.
class VectorRow {
public:
    VectorRow(const Image& image, std::uint64_t y)
        : image_(image), y_(y), channels_(static_cast<std::uint64_t>(qvnmat::channelCountOf(image.pixelType))),
          kind_(byteVectorsOf(image)),
          bytes_(kind_ != ByteVectors::None ? image.data.get() + memoryRow(image, y) * image.width * channels_
                                            : nullptr)
    {
    }

    Vector read(std::uint64_t x) const
    {
        if (kind_ == ByteVectors::None)
            return firstThree(image_.getDecodedPixel(y_ * image_.width + x));
        const std::uint8_t* texel = bytes_ + x * channels_;
        if (kind_ == ByteVectors::Plain)
            return {byteFraction(texel[0]), byteFraction(texel[1]), byteFraction(texel[2])};
        return {(texel[0] - 127.0) / 128.0, (texel[1] - 127.0) / 128.0, (texel[2] - 127.0) / 128.0};
    }

    void write(Image& image, std::uint64_t x, const Vector& n) const
    {
        if (kind_ == ByteVectors::None) {
            image.setPixel({n[0], n[1], n[2], 1.0}, y_ * image.width + x);
            return;
        }
        std::uint8_t* texel = bytes_ + x * channels_;
        if (kind_ == ByteVectors::Plain) {
            for (int k = 0; k < 3; ++k)
                texel[k] = static_cast<std::uint8_t>(std::trunc(clampedComponent(n[k], 0.0) * 255.0));
        } else {
            constexpr double kScale = (255.0 + 1.0) / 2.0 / 255.0;
            for (int k = 0; k < 3; ++k)
                texel[k] = static_cast<std::uint8_t>(std::trunc((clampedComponent(n[k], -1.0) * kScale + 0.5) * 255.0));
        }
        if (channels_ == 4)
            texel[3] = 255;
    }

private:
    const Image& image_;
    std::uint64_t y_;
    std::uint64_t channels_;
    ByteVectors kind_;
    std::uint8_t* bytes_;
};

// The shortness weight of every covered texel (0 for uncovered ones), by logical index.
std::vector<std::uint8_t> shortnessWeights(const Image& image, const Image& mask)
{
    std::vector<std::uint8_t> weights(image.width * image.height, 0);
    const auto rows = static_cast<std::int64_t>(image.height);
#pragma omp parallel for schedule(dynamic, 16)
    for (std::int64_t r = 0; r < rows; ++r) {
        const auto y = static_cast<std::uint64_t>(r);
        const VectorRow row(image, y);
        for (std::uint64_t x = 0; x < image.width; ++x)
            if (maskAt(mask, x, y) & kCoveredBit) {
                const Vector n = row.read(x);
                weights[y * image.width + x] = shortnessWeight(dot(n, n));
            }
    }
    return weights;
}

// The largest of the values at x - 1 .. x + 1 of a row, clamped to the row: the 3 x 3
// maximum is this taken along rows, then along columns.
void largestOfThree(const std::uint8_t* from, std::uint8_t* to, std::uint64_t length)
{
    for (std::uint64_t x = 0; x < length; ++x) {
        std::uint8_t largest = from[x];
        if (x > 0)
            largest = std::max(largest, from[x - 1]);
        if (x + 1 < length)
            largest = std::max(largest, from[x + 1]);
        to[x] = largest;
    }
}

// The largest weight of the 3 x 3 block around each texel, the block clamped into the image.
std::vector<std::uint8_t> largestWeightsAround(const std::vector<std::uint8_t>& weights, std::uint64_t width,
                                               std::uint64_t height)
{
    std::vector<std::uint8_t> acrossRows(weights.size());
    const auto rows = static_cast<std::int64_t>(height);
#pragma omp parallel for schedule(dynamic, 16)
    for (std::int64_t r = 0; r < rows; ++r) {
        const auto y = static_cast<std::uint64_t>(r);
        largestOfThree(weights.data() + y * width, acrossRows.data() + y * width, width);
    }
    std::vector<std::uint8_t> largest(weights.size());
#pragma omp parallel for schedule(dynamic, 16)
    for (std::int64_t r = 0; r < rows; ++r) {
        const auto y = static_cast<std::uint64_t>(r);
        const std::uint8_t* above = acrossRows.data() + (y == 0 ? 0 : y - 1) * width;
        const std::uint8_t* row = acrossRows.data() + y * width;
        const std::uint8_t* below = acrossRows.data() + std::min(y + 1, height - 1) * width;
        std::uint8_t* out = largest.data() + y * width;
        for (std::uint64_t x = 0; x < width; ++x)
            out[x] = std::max({above[x], row[x], below[x]});
    }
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
    const std::vector<std::uint8_t> weights = largestWeightsAround(shortnessWeights(image, mask), width, height);

    std::vector<std::uint8_t> blurredBytes;
    std::vector<std::uint8_t> tempBytes;
    Image blurred = Image::makeWorkingCopy(image, blurredBytes, true);
    Image temp = Image::makeWorkingCopy(image, tempBytes, false);
    separableFilter(blurred, temp, mask, gaussianKernel(2.0));

    // Each texel reads only its own unfiltered value, before it is written, so the image
    // itself serves as the unfiltered copy, and rows go to the threads independently. A
    // row's covered texels go through as component arrays, so that their normalisations run
    // two at a time.
    const auto rows = static_cast<std::int64_t>(height);
#pragma omp parallel
    {
        std::vector<std::uint64_t> columns(width);
        std::vector<double> lanes(10 * width);
        double* ox = lanes.data();
        double* oy = ox + width;
        double* oz = oy + width;
        double* sx = oz + width;
        double* sy = sx + width;
        double* sz = sy + width;
        double* rx = sz + width;
        double* ry = rx + width;
        double* rz = ry + width;
        double* blend = rz + width;
#pragma omp for schedule(dynamic, 16)
        for (std::int64_t r = 0; r < rows; ++r) {
            const auto y = static_cast<std::uint64_t>(r);
            const VectorRow row(image, y);
            const VectorRow blurredRow(blurred, y);
            std::size_t count = 0;
            for (std::uint64_t x = 0; x < width; ++x) {
                if (!(maskAt(mask, x, y) & kCoveredBit))
                    continue;
                const Vector original = row.read(x);
                const Vector smoothed = blurredRow.read(x);
                columns[count] = x;
                blend[count] = byteFraction(weights[y * width + x]);
                ox[count] = original[0];
                oy[count] = original[1];
                oz[count] = original[2];
                sx[count] = smoothed[0];
                sy[count] = smoothed[1];
                sz[count] = smoothed[2];
                ++count;
            }
            normaliseAll(ox, oy, oz, count);
            normaliseAll(sx, sy, sz, count);
            for (std::size_t i = 0; i < count; ++i) {
                const double m = blend[i];
                // Without a blend weight the smoothed direction is the plain (0, 0, 1).
                const bool blended = m > 0.0;
                rx[i] = (1.0 - m) * ox[i] + m * (blended ? sx[i] : 0.0);
                ry[i] = (1.0 - m) * oy[i] + m * (blended ? sy[i] : 0.0);
                rz[i] = (1.0 - m) * oz[i] + m * (blended ? sz[i] : 1.0);
            }
            normaliseAll(rx, ry, rz, count);
            for (std::size_t i = 0; i < count; ++i)
                row.write(image, columns[i], {rx[i], ry[i], rz[i]});
        }
    }
}

} // namespace qvnx::image
