#include "image/MaskedFilters.h"

#include "image/MaskAccess.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <omp.h>
#include <vector>

namespace qvnx::image {
namespace {

using qvnmat::Image;
using Texel = std::array<double, 4>;

bool kernelUsable(const Eigen::VectorXd& kernel) { return kernel.size() % 2 == 1; }

bool directionKnown(int direction) { return direction == kHorizontal || direction == kVertical; }

// Both images have pixels of the same width and height, and the mask fits them.
bool passFits(const Image& source, const Image& destination, const Image& mask)
{
    return maskFits(source, mask) && maskFits(destination, mask);
}

// The lines of a pass: rows for the horizontal direction, columns for the vertical one.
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
    // Whether position i + offset of a line lies on it, through the direction's tap function.
    bool inside(std::uint64_t i, std::int64_t offset) const
    {
        const auto position = static_cast<std::int64_t>(i);
        const auto bound = static_cast<std::int64_t>(length);
        return horizontal ? horizontalTap(position, 0, offset, bound).inside
                          : verticalTap(0, position, offset, bound).inside;
    }
};

// Columns read and written together, so that a vertical pass walks memory row by row: about
// 768 bytes of line values per row, at least 8 columns.
template <typename Value>
constexpr std::uint64_t kColumnBatch = std::max<std::uint64_t>(8, 768 / sizeof(Value));

// The buffers of one batch of lines, line b starting at b * stride. The stride is padded past
// the line length so that the lines of a batch, read and written side by side, do not fall
// on the same cache sets (a power-of-two length would make them). `coveredCounts` holds, per
// line, length + 1 running counts of texels whose mask has bit 1 (count j: texels before j).
template <typename Value>
struct LineBuffers {
    std::size_t stride;
    std::vector<std::uint8_t> masks;
    std::vector<std::uint32_t> coveredCounts;
    std::vector<Value> values;
    std::vector<Value> results;
    LineBuffers(std::size_t lines, std::size_t length)
        : stride(length + 72), masks(lines * stride), coveredCounts(lines * (stride + 1)), values(lines * stride),
          results(lines * stride)
    {
    }
};

void countCovered(const std::uint8_t* maskLine, std::uint64_t length, std::uint32_t* counts)
{
    counts[0] = 0;
    for (std::uint64_t i = 0; i < length; ++i)
        counts[i + 1] = counts[i] + (maskLine[i] & 1u);
}

// Whether the window of `half` taps each side of line position i lies on the line and every
// texel of it, the centre included, has mask bit 1.
bool wholeWindowCovered(const std::uint32_t* counts, std::uint64_t length, std::uint64_t i, std::uint64_t half)
{
    return i >= half && i + half < length && counts[i + half + 1] - counts[i - half] == 2 * half + 1;
}

// Runs a pass line by line. Every tap of a pass lies on the line of its centre, so each line
// is read whole (its mask bytes and `read`(x, y, mask byte) values), filtered by
// `filter`(mask bytes, covered counts, values, results) and then written whole with
// `write`(x, y, result, mask byte). With `parallel`, batches of lines go to the OpenMP threads: a line's reads and
// writes touch only its own texels, so the result does not depend on the thread count.
template <typename Value, typename Read, typename Filter, typename Write>
void runLines(const LineLayout& layout, const Image& mask, bool parallel, Read read, Filter filter, Write write)
{
    const std::uint64_t batch = layout.horizontal ? 1 : kColumnBatch<Value>;
    const std::uint64_t length = layout.length;
    const auto batches = static_cast<std::int64_t>((layout.count + batch - 1) / batch);
    // Allocated before the loop, so that an allocation failure leaves as an exception.
    std::vector<LineBuffers<Value>> buffers(parallel ? static_cast<std::size_t>(omp_get_max_threads()) : 1,
                                            LineBuffers<Value>(batch, length));
#pragma omp parallel for schedule(dynamic, 4) if (parallel) num_threads(buffers.size())
    for (std::int64_t k = 0; k < batches; ++k) {
        LineBuffers<Value>& own = buffers[parallel ? static_cast<std::size_t>(omp_get_thread_num()) : 0];
        const std::uint64_t first = static_cast<std::uint64_t>(k) * batch;
        const std::uint64_t lines = std::min(batch, layout.count - first);
        // Held in locals: stores of mask bytes may alias anything, which would make the
        // compiler reload every pointer and size after each one.
        const std::size_t stride = own.stride;
        std::uint8_t* const masks = own.masks.data();
        Value* const values = own.values.data();
        Value* const results = own.results.data();
        const std::uint8_t* const maskBytes = mask.data.get();
        const std::uint64_t maskWidth = mask.width;
        for (std::uint64_t i = 0; i < length; ++i)
            for (std::uint64_t b = 0; b < lines; ++b) {
                const std::uint64_t x = layout.x(first + b, i);
                const std::uint64_t y = layout.y(first + b, i);
                const std::uint8_t maskByte = maskBytes[y * maskWidth + x];
                masks[b * stride + i] = maskByte;
                values[b * stride + i] = read(x, y, maskByte);
            }
        for (std::uint64_t b = 0; b < lines; ++b) {
            std::uint32_t* counts = own.coveredCounts.data() + b * (stride + 1);
            countCovered(masks + b * stride, length, counts);
            filter(masks + b * stride, counts, values + b * stride, results + b * stride);
        }
        for (std::uint64_t i = 0; i < length; ++i)
            for (std::uint64_t b = 0; b < lines; ++b)
                write(layout.x(first + b, i), layout.y(first + b, i), results[b * stride + i], masks[b * stride + i]);
    }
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

// weightedSum of three channels at once, `tapValue`(m, k) for channel k: each channel adds
// its taps in the same order, so the sums are those of three single calls, while the three
// independent additions overlap.
std::array<double, 3> weightedSums3(const Eigen::VectorXd& kernel, const std::array<double, 3>& centre,
                                    const auto& tapValue)
{
    std::array<double, 3> sum{0.0, 0.0, 0.0};
    const double* weights = kernel.data();
    for (Eigen::Index m = 0; m < kernel.size(); ++m) {
        const auto t = static_cast<int>(m);
        for (int k = 0; k < 3; ++k)
            sum[k] += weights[m] * (tapValue(t, k) - centre[k]);
    }
    return {centre[0] + sum[0], centre[1] + sum[1], centre[2] + sum[2]};
}

// Fills the window of line position i from the line's values. A tap on the line that
// `covered`(j) accepts takes value j; any other repeats the last value taken, starting from
// the centre on each side. With `stopAtFirstGap` the first failing tap ends the use of
// covered taps on that side.
template <typename Value, typename Values, typename Covered>
void fillWindow(const LineLayout& layout, std::uint64_t i, const Values& values, Covered covered, bool stopAtFirstGap,
                std::vector<Value>& window)
{
    const int length = static_cast<int>(window.size());
    const int c = length / 2;
    window[static_cast<std::size_t>(c)] = values[i];
    for (const int step : {1, -1}) {
        const int lastOffset = step > 0 ? length - 1 - c : c;
        Value last = values[i];
        bool open = true;
        for (int o = 1; o <= lastOffset; ++o) {
            const std::int64_t offset = step * o;
            const auto j = static_cast<std::uint64_t>(static_cast<std::int64_t>(i) + offset);
            if (open && layout.inside(i, offset) && covered(j))
                last = values[j];
            else if (stopAtFirstGap)
                open = false;
            window[static_cast<std::size_t>(c + offset)] = last;
        }
    }
}

// A kernel sum of integer samples, truncated toward zero into [0, maxSample].
template <typename Sample>
Sample truncatedSample(double sum, double maxSample)
{
    return static_cast<Sample>(std::clamp(std::trunc(sum), 0.0, maxSample));
}

// The three integer samples of a texel, held as doubles (exactly) so that a sample
// converts once per line rather than once per window it falls in.
using RawTexel = std::array<double, 3>;

// Converted texels, texel i at base + (i % slots) * slotStride + i * step: a row held whole
// (one slot, step 3) or one column of a ring of rows (row r in slot r % slots, step 0).
struct ConvertedTexels {
    const double* base;
    std::uint64_t slots;
    std::uint64_t slotStride;
    std::uint64_t step;
    RawTexel operator[](std::uint64_t i) const
    {
        const double* texel = base + (i % slots) * slotStride + i * step;
        return {texel[0], texel[1], texel[2]};
    }
};

// Adds the weighted differences of the taps rows[0 .. Taps) to `count` sums, in that order,
// in one sweep: each sum is loaded and stored once for all of them.
template <int Taps>
void addTapSweep(const double* weights, const double* const* rows, const double* centre, double* sums,
                 std::uint64_t count)
{
    for (std::uint64_t j = 0; j < count; ++j) {
        double sum = sums[j];
        for (int n = 0; n < Taps; ++n)
            sum += weights[n] * (rows[n][j] - centre[j]);
        sums[j] = sum;
    }
}

// The weighted differences of `count` samples from their centres, summed tap by tap in
// kernel order: sums[j] = sum over m of weights[m] * (tapRow(m)[j] - centre[j]), rounded
// exactly as weightedSums3 rounds the same taps of one texel, while the loop over j runs over
// whole lines at once, three taps (at the end two or one) per sweep.
template <typename TapRow>
void sumWeightedTaps(const Eigen::VectorXd& kernel, TapRow tapRow, const double* centre, double* sums,
                     std::uint64_t count)
{
    std::fill(sums, sums + count, 0.0);
    const auto taps = static_cast<std::uint64_t>(kernel.size());
    const double* weights = kernel.data();
    for (std::uint64_t m = 0; m < taps;) {
        const std::array<const double*, 3> rows{tapRow(m), tapRow(std::min(m + 1, taps - 1)),
                                                tapRow(std::min(m + 2, taps - 1))};
        const std::uint64_t left = taps - m;
        if (left >= 3)
            addTapSweep<3>(weights + m, rows.data(), centre, sums, count);
        else if (left == 2)
            addTapSweep<2>(weights + m, rows.data(), centre, sums, count);
        else
            addTapSweep<1>(weights + m, rows.data(), centre, sums, count);
        m += std::min<std::uint64_t>(left, 3);
    }
}

// Sets whole[i] to 1 where the mask bytes maskRow(m)[i] of every tap m have bit 1, else to 0.
template <typename MaskRow>
void markWholeWindows(std::uint64_t taps, MaskRow maskRow, std::uint8_t* whole, std::uint64_t count)
{
    std::fill(whole, whole + count, std::uint8_t{1});
    for (std::uint64_t m = 0; m < taps; ++m) {
        const std::uint8_t* bytes = maskRow(m);
        for (std::uint64_t i = 0; i < count; ++i)
            whole[i] &= bytes[i];
    }
    for (std::uint64_t i = 0; i < count; ++i)
        whole[i] &= 1u;
}

// The filtered samples of one row of texels, written into `out`: texels with mask byte 0 keep their samples, texels of `whole` take their
// centre plus `sums`, the others their window's sum (`windowSums`(i, centre)), truncated.
template <typename Sample, typename WindowSums>
void writeFilteredRow(std::uint64_t length, const std::uint8_t* maskRow, const std::uint8_t* whole,
                      const double* centres, const double* sums, Sample* out, WindowSums windowSums)
{
    const double maxSample = static_cast<double>(std::numeric_limits<Sample>::max());
    for (std::uint64_t i = 0; i < length; ++i) {
        Sample* texel = out + i * 3;
        const double* c = centres + i * 3;
        if (maskRow[i] == 0) {
            for (int k = 0; k < 3; ++k)
                texel[k] = static_cast<Sample>(c[k]);
            continue;
        }
        if (whole[i] != 0) {
            for (int k = 0; k < 3; ++k)
                texel[k] = truncatedSample<Sample>(c[k] + sums[i * 3 + static_cast<std::uint64_t>(k)], maxSample);
            continue;
        }
        const std::array<double, 3> s = windowSums(i, RawTexel{c[0], c[1], c[2]});
        for (int k = 0; k < 3; ++k)
            texel[k] = truncatedSample<Sample>(s[k], maxSample);
    }
}

// The raw-sample passes over three-channel 8-bit or 16-bit images, line by line in memory
// order. The horizontal pass converts each row to doubles once; the vertical one holds the
// rows of the window in a ring of converted rows and filters a whole row at a time. A texel
// whose window lies on the image with every texel of mask bit 1 takes the line-wide tap sums;
// any other covered texel builds its window. Every line is converted before a texel of it is
// written, so source and destination may be one image.
template <typename Sample>
void rawMaskedFilterPass(const Image& source, Image& destination, const Image& mask, const Eigen::VectorXd& kernel,
                         int direction, qvnmat::PixelType type)
{
    if (source.pixelType != type || destination.pixelType != type || !passFits(source, destination, mask) ||
        !kernelUsable(kernel) || !directionKnown(direction))
        return;
    const LineLayout layout(source, direction);
    const auto* from = reinterpret_cast<const Sample*>(source.data.get());
    auto* to = reinterpret_cast<Sample*>(destination.data.get());
    // Source and destination share one row arrangement: the source's.
    const std::uint64_t width = source.width;
    const std::uint64_t height = source.height;
    const bool flipped = source.rowOrder == 0;
    const auto rowOffset = [&](std::uint64_t y) { return (flipped ? height - 1 - y : y) * width * 3; };
    const auto taps = static_cast<std::uint64_t>(kernel.size());
    const std::uint64_t half = taps / 2;
    const std::uint64_t samples = width * 3;
    const std::uint8_t* maskBytes = mask.data.get();
    const std::uint64_t maskWidth = mask.width;
    // Horizontal: one slot holding the row; vertical: the rows y - half .. y + half.
    const std::uint64_t slots = layout.horizontal ? 1 : taps;
    struct Scratch {
        std::vector<RawTexel> window;
        std::vector<double> converted;
        std::vector<double> sums;
        std::vector<std::uint8_t> whole;
    };
    // Rows y0 .. y1 - 1 with one thread's scratch.
    const auto filterRows = [&](std::uint64_t y0, std::uint64_t y1, Scratch& scratch) {
        std::vector<RawTexel>& window = scratch.window;
        std::vector<double>& converted = scratch.converted;
        std::vector<double>& sums = scratch.sums;
        std::vector<std::uint8_t>& whole = scratch.whole;
        const auto convertRow = [&](std::uint64_t r) {
            const Sample* row = from + rowOffset(r);
            double* slot = converted.data() + (r % slots) * samples;
            for (std::uint64_t j = 0; j < samples; ++j)
                slot[j] = static_cast<double>(row[j]);
        };
        const auto windowSums = [&](std::uint64_t i, const RawTexel& centre, const ConvertedTexels& line,
                                    const auto& tapCovered) {
            fillWindow(layout, i, line, tapCovered, true, window);
            const auto tap = [&](int m, int k) { return window[static_cast<std::size_t>(m)][k]; };
            return weightedSums3(kernel, centre, tap);
        };
        if (!layout.horizontal)
            for (std::uint64_t r = y0 > half ? y0 - half : 0; r < std::min(y0 + half, height); ++r)
                convertRow(r);
        for (std::uint64_t y = y0; y < y1; ++y) {
            const std::uint8_t* maskRow = maskBytes + y * maskWidth;
            Sample* out = to + rowOffset(y);
            if (layout.horizontal) {
                convertRow(y);
                const double* row = converted.data();
                std::fill(whole.begin(), whole.end(), std::uint8_t{0});
                if (width > 2 * half)
                    markWholeWindows(
                        taps, [&](std::uint64_t m) { return maskRow + m; }, whole.data() + half, width - 2 * half);
                if (width > 2 * half)
                    sumWeightedTaps(
                        kernel, [&](std::uint64_t m) { return row + m * 3; }, row + half * 3, sums.data() + half * 3,
                        (width - 2 * half) * 3);
                const ConvertedTexels line{row, 1, 0, 3};
                const auto tapCovered = [&](std::uint64_t j) { return (maskRow[j] & 1) != 0; };
                writeFilteredRow(
                    width, maskRow, whole.data(), row, sums.data(), out,
                    [&](std::uint64_t x, const RawTexel& centre) { return windowSums(x, centre, line, tapCovered); });
                continue;
            }
            if (y + half < height)
                convertRow(y + half);
            const double* centre = converted.data() + (y % slots) * samples;
            const bool rowInside = y >= half && y + half < height;
            std::fill(whole.begin(), whole.end(), std::uint8_t{0});
            if (rowInside)
                markWholeWindows(
                    taps, [&](std::uint64_t m) { return maskBytes + (y + m - half) * maskWidth; }, whole.data(), width);
            if (rowInside)
                sumWeightedTaps(
                    kernel, [&](std::uint64_t m) { return converted.data() + ((y + m - half) % slots) * samples; },
                    centre, sums.data(), samples);
            writeFilteredRow(
                width, maskRow, whole.data(), centre, sums.data(), out, [&](std::uint64_t x, const RawTexel& c) {
                    const ConvertedTexels column{converted.data() + x * 3, slots, samples, 0};
                    const auto tapCovered = [&](std::uint64_t j) { return (maskBytes[j * maskWidth + x] & 1) != 0; };
                    return windowSums(y, c, column, tapCovered);
                });
        }
    };
    // A vertical pass in place reads rows that other rows' writes change: it runs on one
    // thread as one block. Any other pass goes to the threads in blocks of rows, each block converting the
    // rows its window reaches first, so the result does not depend on the thread count.
    // Scratch is allocated before the loop, so that an allocation failure leaves as an
    // exception.
    const bool parallel = from != to || layout.horizontal;
    const std::uint64_t blockRows = parallel ? 32 : std::max<std::uint64_t>(height, 1);
    const auto blocks = static_cast<std::int64_t>((height + blockRows - 1) / blockRows);
    std::vector<Scratch> scratches(parallel ? static_cast<std::size_t>(omp_get_max_threads()) : 1,
                                   Scratch{std::vector<RawTexel>(taps), std::vector<double>(slots * samples),
                                           std::vector<double>(samples), std::vector<std::uint8_t>(width)});
#pragma omp parallel for schedule(dynamic, 1) if (parallel) num_threads(scratches.size())
    for (std::int64_t k = 0; k < blocks; ++k) {
        Scratch& scratch = scratches[parallel ? static_cast<std::size_t>(omp_get_thread_num()) : 0];
        const std::uint64_t y0 = static_cast<std::uint64_t>(k) * blockRows;
        filterRows(y0, std::min(y0 + blockRows, height), scratch);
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
    if (!passFits(source, destination, mask) || !kernelUsable(kernel) || !directionKnown(direction))
        return;
    const LineLayout layout(source, direction);
    std::vector<Texel> window(static_cast<std::size_t>(kernel.size()));
    const auto read = [&](std::uint64_t x, std::uint64_t y, std::uint8_t) { return source.getPixelXY(x, y); };
    const auto filter = [&](const std::uint8_t* maskLine, const std::uint32_t*, const Texel* values, Texel* results) {
        const auto tapCovered = [&](std::uint64_t j) { return maskLine[j] != 0; };
        for (std::uint64_t i = 0; i < layout.length; ++i) {
            results[i] = values[i];
            if (maskLine[i] == 0)
                continue;
            fillWindow(layout, i, values, tapCovered, false, window);
            for (int k = 0; k < 4; ++k) {
                const auto tap = [&](int m) { return window[static_cast<std::size_t>(m)][k]; };
                results[i][k] = std::clamp(weightedSum(kernel, values[i][k], tap), 0.0, 1.0);
            }
        }
    };
    const auto write = [&](std::uint64_t x, std::uint64_t y, const Texel& value, std::uint8_t) {
        destination.setPixelXY(value, x, y);
    };
    runLines<Texel>(layout, mask, false, read, filter, write);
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
    if (!maskFits(image, mask) || !kernelUsable(kernel) || !directionKnown(direction))
        return;
    const LineLayout layout(image, direction);
    const int length = static_cast<int>(kernel.size());
    const int c = length / 2;
    // Only the image's channels are computed: the write ignores the others.
    const int channels = qvnmat::channelCountOf(image.pixelType);
    // Only covered texels are ever read as taps or written.
    const auto read = [&](std::uint64_t x, std::uint64_t y, std::uint8_t maskByte) {
        return (maskByte & 1) != 0 ? image.getPixelXY(x, y) : Texel{};
    };
    const auto filter = [&](const std::uint8_t* maskLine, const std::uint32_t* counts, const Texel* values,
                            Texel* results) {
        const auto coveredAt = [&](std::uint64_t i, int t) {
            return layout.inside(i, t - c) && (maskLine[i + static_cast<std::uint64_t>(t - c)] & 1) != 0;
        };
        for (std::uint64_t i = 0; i < layout.length; ++i) {
            results[i] = values[i];
            if ((maskLine[i] & 1) == 0)
                continue;
            if (wholeWindowCovered(counts, layout.length, i, static_cast<std::uint64_t>(c))) {
                // The covered run spans the window: every tap is the line's own value.
                const Texel* window = values + (i - static_cast<std::uint64_t>(c));
                for (int k = 0; k < channels; ++k) {
                    const auto tap = [&](int t) { return window[t][k]; };
                    results[i][k] = weightedSum(kernel, values[i][k], tap);
                }
                continue;
            }
            // The covered run around the centre: window positions first .. last.
            const auto tapValue = [&](int t) -> const Texel& { return values[i + static_cast<std::uint64_t>(t - c)]; };
            RegressionSums sums;
            gatherRegressionTap(sums, c, values[i]);
            int last = c;
            for (; last + 1 < length && coveredAt(i, last + 1); ++last)
                gatherRegressionTap(sums, last + 1, tapValue(last + 1));
            int first = c;
            for (; first > 0 && coveredAt(i, first - 1); --first)
                gatherRegressionTap(sums, first - 1, tapValue(first - 1));
            const double n = sums.n;
            double v = sums.stt - sums.st * sums.st / n;
            if (v == 0.0)
                v = 1.0;
            for (int k = 0; k < channels; ++k) {
                const double slope = (sums.sty[k] - sums.sy[k] * sums.st / n) / v;
                const double intercept = (sums.sy[k] - sums.st * slope) / n;
                const auto tap = [&](int t) {
                    return t >= first && t <= last ? tapValue(t)[k] : std::clamp(slope * t + intercept, 0.0, 1.0);
                };
                results[i][k] = weightedSum(kernel, values[i][k], tap);
            }
        }
    };
    // Uncovered texels keep their samples (plain values would convert back to the same ones).
    const auto write = [&](std::uint64_t x, std::uint64_t y, const Texel& value, std::uint8_t maskByte) {
        if ((maskByte & 1) != 0)
            image.setPixelXY(value, x, y);
    };
    runLines<Texel>(layout, mask, true, read, filter, write);
}

} // namespace qvnx::image
