/*
 * Checks the Gaussian kernel and the filter passes that smooth an image along rows or columns
 * under a mask. Most tests build an image from a fixed formula, run one or more passes through a
 * common call shape and compare the result with a worked value, with the source or with a second
 * run that must agree. The pass kinds differ in how they treat texels missing from the window: the
 * double pass looks at each tap by itself, the raw-sample passes stop at the first gap, and the
 * extrapolating pass continues the covered run by a fitted line. Thread count, row order,
 * direction and in-place use must not alter the logical result.
 */
#include "image/MaskedFilters.h"
#include "TestImageFiles.h"
#include "core/ProcessFacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

using qvnmat::Image;
using qvntest::makeImage;
using qvntest::makeSampleImage;
using qvntest::pixelBytes;

namespace {

namespace qi = qvnx::image;

// An R8 mask with memory rows in logical order.
Image filterTestMask(std::uint64_t width, std::uint64_t height, const std::vector<std::uint8_t>& bytes)
{
    return makeImage(width, height, qvnmat::R8, bytes);
}

// The same logical image stored with rowOrder 0 (memory rows reversed).
Image filterTestFlipped(const Image& image)
{
    // The rows are reversed whatever rowOrder the input has, so the input must be in logical
    // order. Reading from the input while writing to the clone keeps every source row intact: with
    // 4 rows, memory row 0 receives row 3.
    Image flipped = image.clone();
    flipped.rowOrder = 0;
    const std::size_t rowBytes = image.width * static_cast<std::size_t>(qvnmat::bytesPerPixelOf(image.pixelType));
    for (std::uint64_t r = 0; r < image.height; ++r)
        std::memcpy(flipped.data.get() + r * rowBytes, image.data.get() + (image.height - 1 - r) * rowBytes, rowBytes);
    return flipped;
}

// One pass kind, run from an image into a working image of the same header, in one direction.
struct FilterTestPass {
    std::string name;
    qvnmat::PixelType type;
    // Leaves its result in `image`, so a caller that needs the source afterwards has to clone it
    // first.
    std::function<void(Image& image, const Image& mask, const Eigen::VectorXd& kernel, int direction)> run;
};

// Runs a source-to-destination pass and leaves the result in `image`.
template <typename Pass>
auto filterTestThroughCopy(Pass pass)
{
    // The pass is captured by value because the returned function outlives this call. The
    // destination starts as a clone and so has the size and type that the pass expects.
    return [pass](Image& image, const Image& mask, const Eigen::VectorXd& kernel, int direction) {
        Image destination = image.clone();
        pass(image, destination, mask, kernel, direction);
        image = destination;
    };
}

std::vector<FilterTestPass> filterTestPasses()
{
    // The extrapolating passes work in place and already have the signature of `run`; the others
    // write to a second image and need the wrapper.
    return {
        {"masked RGBA8", qvnmat::RGBA8, filterTestThroughCopy(qi::maskedFilterPass)},
        {"masked R32F", qvnmat::R32F, filterTestThroughCopy(qi::maskedFilterPass)},
        {"RGB8", qvnmat::RGB8, filterTestThroughCopy(qi::maskedFilterPassRGB8)},
        {"RGB16", qvnmat::RGB16, filterTestThroughCopy(qi::maskedFilterPassRGB16)},
        {"extrapolating R8", qvnmat::R8, qi::extrapolatingFilterPass},
        {"extrapolating RGBA32F", qvnmat::RGBA32F, qi::extrapolatingFilterPass},
    };
}

// An image of the type whose samples step through the sample range (seeded by `seed`).
Image filterTestImage(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type, unsigned seed)
{
    const std::size_t count = width * height * static_cast<std::size_t>(qvnmat::channelCountOf(type));
    // Values run from 0.00 to 1.00 in steps of 0.01. As 37 and 101 share no factor, 101 successive
    // samples all differ; seed 0 starts 0, 0.37, 0.74, 0.10.
    const auto step = [&](std::size_t i) { return static_cast<double>((i * 37 + seed * 11) % 101) / 100.0; };
    // Relies on the order of the PixelType values: remainder 0 is 8-bit, 1 is 16-bit and the rest
    // is float. A change to that order would break the choice of sample type here.
    switch (type % 3) {
    case 0: {
        std::vector<std::uint8_t> bytes(count);
        for (std::size_t i = 0; i < count; ++i)
            bytes[i] = static_cast<std::uint8_t>(std::lround(step(i) * 255));
        return makeImage(width, height, type, bytes);
    }
    case 1: {
        std::vector<std::uint16_t> samples(count);
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = static_cast<std::uint16_t>(std::lround(step(i) * 65535));
        return makeSampleImage(width, height, type, samples);
    }
    default: {
        std::vector<float> samples(count);
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = static_cast<float>(step(i));
        return makeSampleImage(width, height, type, samples);
    }
    }
}

// An image of one row of values (channel 0; other channels 0) of the type.
Image filterTestRow(qvnmat::PixelType type, const std::vector<double>& values)
{
    // The generated samples merely give an image of the right size and type; the loop then sets
    // each texel, passing the value for the first three channels and 1 for the fourth.
    Image image = filterTestImage(values.size(), 1, type, 0);
    for (std::size_t x = 0; x < values.size(); ++x)
        image.setPlainPixel({values[x], values[x], values[x], 1.0}, x);
    return image;
}

} // namespace

TEST(GaussianKernel, WeightsOfKnownWidths)
{
    const struct {
        double width;
        std::vector<double> weights;
    } cases[] = {
        {2.0, {0.054489, 0.244201, 0.402620, 0.244201, 0.054489}},
        {1.0, {0.106507, 0.786986, 0.106507}},
        {0.5, {1.0}},
    };
    for (const auto& c : cases) {
        const Eigen::VectorXd kernel = qi::gaussianKernel(c.width);
        ASSERT_EQ(kernel.size(), static_cast<Eigen::Index>(c.weights.size())) << c.width;
        for (std::size_t m = 0; m < c.weights.size(); ++m)
            EXPECT_NEAR(kernel[static_cast<Eigen::Index>(m)], c.weights[m], 1e-6) << c.width << " tap " << m;
    }
}

TEST(GaussianKernel, OddLengthsSumToOne)
{
    const struct {
        double width;
        Eigen::Index taps;
    } cases[] = {{3.0, 7}, {1.5, 3}, {2.2, 5}, {0.1, 1}, {0.0, 1}, {-2.0, 1}, {std::nan(""), 1}, {1e30, 8193}};
    for (const auto& c : cases) {
        const Eigen::VectorXd kernel = qi::gaussianKernel(c.width);
        EXPECT_EQ(kernel.size(), c.taps) << c.width;
        EXPECT_NEAR(kernel.sum(), 1.0, 1e-12) << c.width;
        for (Eigen::Index m = 0; m < kernel.size(); ++m)
            EXPECT_DOUBLE_EQ(kernel[m], kernel[kernel.size() - 1 - m]) << c.width;
    }
    // sigma = width / 2: the ratio of neighbouring weights of width 3 is exp(-1 / 4.5).
    const Eigen::VectorXd kernel = qi::gaussianKernel(3.0);
    // Tap 3 is the centre of the seven. Sigma 1.5 gives 2 * sigma * sigma = 4.5, the divisor in
    // the exponent.
    EXPECT_NEAR(kernel[2] / kernel[3], std::exp(-1.0 / 4.5), 1e-12);
}

TEST(MaskedFilters, UncoveredTexelsKeepTheirValueInEveryPass)
{
    const Image mask = filterTestMask(5, 5, {1, 0, 1, 1, 0, //
                                             0, 1, 1, 0, 1, //
                                             1, 1, 0, 1, 1, //
                                             0, 0, 1, 1, 1, //
                                             1, 0, 0, 1, 0});
    for (const FilterTestPass& pass : filterTestPasses())
        for (int direction : {qi::kHorizontal, qi::kVertical}) {
            const Image source = filterTestImage(5, 5, pass.type, 3);
            Image image = source.clone();
            pass.run(image, mask, qi::gaussianKernel(2.0), direction);
            // Image and mask share the same row order, so index i names the same texel in both.
            // Raw samples are compared, which allows no rounding on uncovered texels.
            for (std::uint64_t i = 0; i < 25; ++i)
                if (mask.data.get()[i] == 0) {
                    EXPECT_EQ(image.getRawPixel(i), source.getRawPixel(i)) << pass.name << " " << direction << " " << i;
                }
        }
}

TEST(MaskedFilters, ACoveredTexelAmongUncoveredOnesKeepsItsValue)
{
    // Values that a kernel sum of equal samples, truncated, would turn one level lower.
    const struct {
        std::uint64_t x, y;
        double value;
    } texels[] = {{2, 2, 153.0 / 255}, {0, 0, 3.0 / 255}, {4, 3, 0.6}};
    for (const auto& texel : texels)
        for (const FilterTestPass& pass : filterTestPasses())
            for (double width : {1.0, 1.5, 3.0}) {
                std::vector<std::uint8_t> maskBytes(25, 0);
                maskBytes[texel.y * 5 + texel.x] = 1;
                const Image mask = filterTestMask(5, 5, maskBytes);
                Image image = filterTestImage(5, 5, pass.type, 1);
                image.setPlainPixel({texel.value, texel.value, texel.value, texel.value}, texel.y * 5 + texel.x);
                const Image source = image.clone();
                // The vertical pass reads what the horizontal one wrote, as in a full filter, so a
                // loss of one level in either pass shows in the bytes.
                for (int direction : {qi::kHorizontal, qi::kVertical})
                    pass.run(image, mask, qi::gaussianKernel(width), direction);
                EXPECT_EQ(pixelBytes(image), pixelBytes(source))
                    << pass.name << " width " << width << " at " << texel.x << "," << texel.y;
            }
}

TEST(MaskedFilters, OnlyTheDoublePassUsesCoveredTapsBeyondAGap)
{
    // Row 0.4 0.4 [0.4] gap 1.0: the centre's last right tap is covered but lies past a gap.
    const std::vector<double> row{0.4, 0.4, 0.4, 0.0, 1.0};
    const Image mask = filterTestMask(5, 1, {1, 1, 1, 0, 1});
    const Eigen::VectorXd kernel = qi::gaussianKernel(2.0);
    // A tap that is not taken counts with the centre's value, so the gap adds 0.4. The far tap
    // adds 1.0 * 0.054489, which lifts the result from 0.4 to about 0.4327.
    const double withFarTap = 0.4 * (1.0 - kernel[4]) + 1.0 * kernel[4];
    const struct {
        FilterTestPass pass;
        double expected;
        double tolerance;
    } cases[] = {
        {{"masked R32F", qvnmat::R32F, filterTestThroughCopy(qi::maskedFilterPass)}, withFarTap, 1e-6},
        {{"RGB8", qvnmat::RGB8, filterTestThroughCopy(qi::maskedFilterPassRGB8)}, 102.0 / 255, 1e-9},
        {{"RGB16", qvnmat::RGB16, filterTestThroughCopy(qi::maskedFilterPassRGB16)}, 26214.0 / 65535, 1e-9},
    };
    for (const auto& c : cases) {
        Image image = filterTestRow(c.pass.type, row);
        c.pass.run(image, mask, kernel, qi::kHorizontal);
        EXPECT_NEAR(image.getPixel(2)[0], c.expected, c.tolerance) << c.pass.name;
    }
}

TEST(MaskedFilters, ExtrapolatingPassExtendsTheCoveredRunByItsLine)
{
    Image image = filterTestRow(qvnmat::R32F, {0.2, 0.4});
    const Image mask = filterTestMask(2, 1, {1, 1});
    qi::extrapolatingFilterPass(image, mask, qi::gaussianKernel(2.0), qi::kHorizontal);
    // The line through 0.2 and 0.4 gives the window -0.2, 0, 0.2, 0.4, 0.6, and the first value is
    // clamped to 0. Weighted, that is 0.0805 + 0.0977 + 0.0327 = 0.2109; without the clamp the
    // result would stay 0.2.
    EXPECT_NEAR(image.getPixel(0)[0], 0.210898, 1e-6);
    // Here the window is 0, 0.2, 0.4, 0.6, 0.8. Nothing is clamped and the line is symmetric about
    // the centre, so the value stays.
    EXPECT_NEAR(image.getPixel(1)[0], 0.4, 1e-6);

    // The vertical pass works on columns the same way.
    Image column = makeSampleImage<float>(1, 2, qvnmat::R32F, {0.2f, 0.4f});
    qi::extrapolatingFilterPass(column, filterTestMask(1, 2, {1, 1}), qi::gaussianKernel(2.0), qi::kVertical);
    EXPECT_NEAR(column.getPixel(0)[0], 0.210898, 1e-6);
}

TEST(MaskedFilters, MaskValueFourAsTapAndAsCentre)
{
    const Eigen::VectorXd kernel = qi::gaussianKernel(2.0);
    // The value 1.0 at x = 3 stands out from the 0.4 around it, so its use as a tap, or its own
    // filtering, is easy to see.
    const std::vector<double> row{0.4, 0.4, 0.4, 1.0, 0.4};
    // As a tap (x = 3 next to the centre x = 2): only the double pass takes its value.
    const struct {
        FilterTestPass pass;
        bool tapCounts;
    } tapCases[] = {
        {{"masked", qvnmat::R32F, filterTestThroughCopy(qi::maskedFilterPass)}, true},
        {{"RGB8", qvnmat::RGB8, filterTestThroughCopy(qi::maskedFilterPassRGB8)}, false},
        {{"RGB16", qvnmat::RGB16, filterTestThroughCopy(qi::maskedFilterPassRGB16)}, false},
        {{"extrapolating", qvnmat::R32F, qi::extrapolatingFilterPass}, false},
    };
    for (const auto& c : tapCases) {
        Image image = filterTestRow(c.pass.type, row);
        const double before = image.getPixel(2)[0];
        c.pass.run(image, filterTestMask(5, 1, {1, 1, 1, 4, 1}), kernel, qi::kHorizontal);
        if (c.tapCounts)
            EXPECT_GT(image.getPixel(2)[0], before + 0.1) << c.pass.name;
        else
            EXPECT_NEAR(image.getPixel(2)[0], before, 1e-6) << c.pass.name;
    }
    // As a centre (x = 3 with mask 4 among covered texels): filtered, except by the
    // extrapolating pass.
    const struct {
        FilterTestPass pass;
        bool filtered;
    } centreCases[] = {
        {{"masked", qvnmat::R32F, filterTestThroughCopy(qi::maskedFilterPass)}, true},
        {{"RGB8", qvnmat::RGB8, filterTestThroughCopy(qi::maskedFilterPassRGB8)}, true},
        {{"RGB16", qvnmat::RGB16, filterTestThroughCopy(qi::maskedFilterPassRGB16)}, true},
        {{"extrapolating", qvnmat::R32F, qi::extrapolatingFilterPass}, false},
    };
    for (const auto& c : centreCases) {
        Image image = filterTestRow(c.pass.type, row);
        const double before = image.getPixel(3)[0];
        c.pass.run(image, filterTestMask(5, 1, {1, 1, 1, 4, 1}), kernel, qi::kHorizontal);
        if (c.filtered)
            EXPECT_LT(image.getPixel(3)[0], before - 0.1) << c.pass.name;
        else
            EXPECT_NEAR(image.getPixel(3)[0], before, 1e-6) << c.pass.name;
    }
}

TEST(MaskedFilters, RowOrderDoesNotChangeTheLogicalResult)
{
    const Image mask = filterTestMask(4, 4,
                                      {1, 1, 0, 1, //
                                       1, 1, 1, 1, //
                                       0, 1, 1, 0, //
                                       1, 1, 1, 1});
    const Eigen::VectorXd kernel = qi::gaussianKernel(2.0);
    const struct {
        std::string name;
        qvnmat::PixelType type;
        bool extrapolating;
    } cases[] = {
        {"separable RGB8", qvnmat::RGB8, false},   {"separable RGB16", qvnmat::RGB16, false},
        {"separable RGBA8", qvnmat::RGBA8, false}, {"separable R32F", qvnmat::R32F, false},
        {"extrapolating R8", qvnmat::R8, true},
    };
    for (const auto& c : cases) {
        Image logical = filterTestImage(4, 4, c.type, 5);
        Image flipped = filterTestFlipped(logical);
        // The mask stays in logical order for both images, so for the flipped one the filter has
        // to match image rows and mask rows by their logical position and not by memory offset.
        for (Image* image : {&logical, &flipped}) {
            if (c.extrapolating) {
                qi::extrapolatingFilter(*image, mask, kernel);
            } else {
                Image temp = image->clone();
                qi::separableFilter(*image, temp, mask, kernel);
            }
        }
        // Without this check, a filter that did nothing would pass the comparison below.
        EXPECT_NE(pixelBytes(logical), pixelBytes(filterTestImage(4, 4, c.type, 5))) << c.name << " filtered nothing";
        // The memory bytes of the two images differ by design, so texels are compared through
        // getRawPixel.
        for (std::uint64_t i = 0; i < 16; ++i)
            EXPECT_EQ(logical.getRawPixel(i), flipped.getRawPixel(i)) << c.name << " texel " << i;
    }
}

TEST(MaskedFilters, ThreeChannelFloatImagesPassUnchanged)
{
    Image image = filterTestImage(4, 4, qvnmat::RGB32F, 2);
    const Image source = image.clone();
    Image temp = image.clone();
    // The mask covers every texel, so it is the pixel type and not the mask that keeps the image
    // unchanged.
    qi::separableFilter(image, temp, filterTestMask(4, 4, std::vector<std::uint8_t>(16, 1)), qi::gaussianKernel(2.0));
    EXPECT_EQ(pixelBytes(image), pixelBytes(source));
}

TEST(MaskedFilters, MasksThatDoNotFitChangeNothing)
{
    // The mask has the right size and type before its pixels are freed, which leaves the missing
    // data as the reason to refuse it.
    Image withoutPixels = filterTestMask(4, 4, std::vector<std::uint8_t>(16, 1));
    withoutPixels.freePixels();
    const struct {
        std::string name;
        Image mask;
    } masks[] = {
        {"4x3", filterTestMask(4, 3, std::vector<std::uint8_t>(12, 1))},
        {"3x4", filterTestMask(3, 4, std::vector<std::uint8_t>(12, 1))},
        {"RGB8", makeImage(4, 4, qvnmat::RGB8, std::vector<std::uint8_t>(48, 1))},
        {"without pixels", withoutPixels},
    };
    for (const auto& m : masks)
        for (qvnmat::PixelType type : {qvnmat::RGB8, qvnmat::RGB16, qvnmat::RGBA8, qvnmat::R8}) {
            Image image = filterTestImage(4, 4, type, 4);
            const Image source = image.clone();
            Image temp = image.clone();
            qi::separableFilter(image, temp, m.mask, qi::gaussianKernel(2.0));
            // Runs on the image that separableFilter has just left, so one comparison at the end
            // covers both filters.
            qi::extrapolatingFilter(image, m.mask, qi::gaussianKernel(2.0));
            EXPECT_EQ(pixelBytes(image), pixelBytes(source)) << m.name << " type " << type;
        }
    // A working image of another size is not written either.
    Image image = filterTestImage(4, 4, qvnmat::RGB8, 4);
    Image small = filterTestImage(2, 2, qvnmat::RGB8, 4);
    const Image smallBefore = small.clone();
    // The mask fits the source here, so the 2 x 2 destination is the one thing that does not
    // match.
    qi::maskedFilterPassRGB8(image, small, filterTestMask(4, 4, std::vector<std::uint8_t>(16, 1)),
                             qi::gaussianKernel(2.0), qi::kHorizontal);
    EXPECT_EQ(pixelBytes(small), pixelBytes(smallBefore));
}

TEST(MaskedFilters, ExtrapolatingFilterGivesTheSameBytesForAnyThreadCount)
{
    // A 40 x 70 map with a mask of bands and holes; 70 rows and 40 columns make several
    // batches of lines for the threads.
    std::vector<std::uint8_t> maskBytes(40 * 70);
    for (std::size_t i = 0; i < maskBytes.size(); ++i)
        maskBytes[i] = static_cast<std::uint8_t>((i * 7919) % 13 < 9 ? 1 : (i % 5 == 0 ? 4 : 0));
    const Image mask = filterTestMask(40, 70, maskBytes);
    for (qvnmat::PixelType type : {qvnmat::R8, qvnmat::RGBA16, qvnmat::RG32F}) {
        std::vector<std::vector<std::uint8_t>> results;
        for (int threads : {1, 4}) {
            qvn::setThreadCount(threads);
            // The image is built anew for each thread count because the filter works in place.
            Image image = filterTestImage(40, 70, type, 9);
            qi::extrapolatingFilter(image, mask, qi::gaussianKernel(3.0));
            results.push_back(pixelBytes(image));
        }
        // The thread count is set outside the image calls and outlasts them, so it goes back to 0
        // here and the 4 threads do not carry over to later tests.
        qvn::setThreadCount(0);
        EXPECT_EQ(results[0], results[1]) << "type " << type;
        EXPECT_NE(results[0], pixelBytes(filterTestImage(40, 70, type, 9))) << "type " << type << " filtered nothing";
    }
}

namespace {

// The image with rows and columns exchanged (memory rows in logical order).
Image filterTestTransposed(const Image& image)
{
    // The clone already has room for the same number of texels; its sides are swapped and all its
    // texels are overwritten below.
    Image transposed = image.clone();
    transposed.width = image.height;
    transposed.height = image.width;
    transposed.rowOrder = 1;
    const auto texelSize = static_cast<std::size_t>(qvnmat::bytesPerPixelOf(image.pixelType));
    for (std::uint64_t y = 0; y < image.height; ++y) {
        // Turns a logical row into its memory row, so the result is in logical order for either
        // input order. This lets images of different row order be compared byte by byte.
        const std::uint64_t row = image.rowOrder == 0 ? image.height - 1 - y : y;
        for (std::uint64_t x = 0; x < image.width; ++x)
            std::memcpy(transposed.data.get() + (x * image.height + y) * texelSize,
                        image.data.get() + (row * image.width + x) * texelSize, texelSize);
    }
    return transposed;
}

// A mask of covered runs of 1 to 24 texels (bit 1, now and then 4 or 5) between gaps of 0
// to 3 uncovered texels (0 or 4), from a fixed pseudo-random sequence.
Image filterTestRunMask(std::uint64_t width, std::uint64_t height)
{
    std::vector<std::uint8_t> bytes(width * height);
    std::uint32_t state = 99;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The low bits of this kind of generator repeat after few steps, so the low eight are
        // dropped before the remainders are taken.
        return state >> 8;
    };
    std::size_t i = 0;
    // Runs and gaps follow the texels through the whole map and may wrap from one row to the next.
    // A gap of 0 joins two runs, so a covered stretch can be longer than 24. Each round writes at
    // least one texel, which ends the loop, and both inner loops stop at the end of the map.
    while (i < bytes.size()) {
        for (std::uint32_t run = 1 + next() % 24; run > 0 && i < bytes.size(); --run)
            bytes[i++] = next() % 17 == 0 ? 5 : 1;
        for (std::uint32_t gap = next() % 4; gap > 0 && i < bytes.size(); --gap)
            bytes[i++] = next() % 3 == 0 ? 4 : 0;
    }
    return filterTestMask(width, height, bytes);
}

} // namespace

TEST(MaskedFilters, VerticalPassesAreHorizontalPassesOfTheTransposedMap)
{
    // 150 x 37 texels with covered runs longer and shorter than the 7-tap window: columns
    // are filtered in batches, rows one by one, and both must see the same lines.
    const Image mask = filterTestRunMask(150, 37);
    const Eigen::VectorXd kernel = qi::gaussianKernel(3.0);
    for (const FilterTestPass& pass : filterTestPasses()) {
        for (int rowOrder : {0, 1}) {
            Image image = filterTestImage(150, 37, pass.type, 4);
            if (rowOrder == 0)
                image = filterTestFlipped(image);
            // Must be taken before the horizontal pass, which changes `image` in place; otherwise
            // the vertical pass would filter samples that are already filtered.
            Image transposed = filterTestTransposed(image);
            pass.run(image, mask, kernel, qi::kHorizontal);
            pass.run(transposed, filterTestTransposed(mask), kernel, qi::kVertical);
            // Transposing the horizontal result puts both sides in logical order, also when the
            // input was flipped. Equality is exact, so the two directions have to add up their
            // taps to the same bits.
            EXPECT_EQ(pixelBytes(transposed), pixelBytes(filterTestTransposed(image)))
                << pass.name << ", row order " << rowOrder;
        }
    }
}

TEST(MaskedFilters, RawSamplePassesGiveTheSameBytesInPlace)
{
    // A raw-sample pass may write into its own source: every line it reads must be taken
    // before a texel of it is overwritten. Maps longer than the window and shorter than it
    // (no texel with a whole window) in both directions.
    using RawPass = void (*)(const Image&, Image&, const Image&, const Eigen::VectorXd&, int);
    const struct {
        qvnmat::PixelType type;
        RawPass pass;
    } passes[] = {{qvnmat::RGB8, qi::maskedFilterPassRGB8}, {qvnmat::RGB16, qi::maskedFilterPassRGB16}};
    const Eigen::VectorXd kernel = qi::gaussianKernel(3.0);
    for (const auto& p : passes)
        for (const auto& size : {std::pair<std::uint64_t, std::uint64_t>{150, 37}, {5, 3}})
            for (int direction : {qi::kHorizontal, qi::kVertical}) {
                const Image mask = filterTestRunMask(size.first, size.second);
                Image image = filterTestImage(size.first, size.second, p.type, 6);
                // Another seed gives the destination other samples than the source, so a texel the
                // pass failed to write, covered or not, would show up in the comparison.
                Image separate = filterTestImage(size.first, size.second, p.type, 1);
                // The run into the separate image comes first, since the in-place run destroys the
                // source that both need.
                p.pass(image, separate, mask, kernel, direction);
                p.pass(image, image, mask, kernel, direction);
                EXPECT_EQ(pixelBytes(image), pixelBytes(separate))
                    << "type " << p.type << ", " << size.first << " x " << size.second << ", direction " << direction;
            }
}

TEST(MaskedFilters, ExtrapolatingPassMatchesTheLineFitOfEveryWindow)
{
    // Every covered texel of a row against the window built tap by tap: taps on the covered
    // run around the centre keep their value, the others take the fitted line, clamped.
    const Image mask = filterTestRunMask(150, 4);
    const Eigen::VectorXd kernel = qi::gaussianKernel(3.0);
    const int length = static_cast<int>(kernel.size());
    const int c = length / 2;
    const Image original = filterTestImage(150, 4, qvnmat::R32F, 2);
    Image image = original.clone();
    qi::extrapolatingFilterPass(image, mask, kernel, qi::kHorizontal);
    // The x check ends a run at the row's edge, although the mask's runs wrap in memory. Bit 1
    // decides alone: 5 is covered and 4 is not.
    const auto covered = [&](std::int64_t x, std::int64_t y) {
        return x >= 0 && x < 150 && (mask.data.get()[y * 150 + x] & 1) != 0;
    };
    // Counts windows whose seven taps are all covered, where no tap comes from the line.
    int wholeWindows = 0;
    for (std::int64_t y = 0; y < 4; ++y)
        for (std::int64_t x = 0; x < 150; ++x) {
            const auto i = static_cast<std::uint64_t>(y * 150 + x);
            if (!covered(x, y)) {
                EXPECT_EQ(image.getPixel(i)[0], original.getPixel(i)[0]) << x << ", " << y;
                continue;
            }
            // Reads from the untouched original, as `image` already holds the results. t is the
            // tap's place in the window, with c at the centre.
            const auto value = [&](int t) { return original.getPixelXY(static_cast<std::uint64_t>(x + t - c), y); };
            qi::RegressionSums sums;
            // Taps are gathered from the centre to the right and then from the centre to the left.
            // The final comparison is exact and floating-point sums depend on their order, so
            // another order here could fail in the last bits.
            qi::gatherRegressionTap(sums, c, value(c));
            int last = c;
            while (last + 1 < length && covered(x + last + 1 - c, y)) {
                ++last;
                qi::gatherRegressionTap(sums, last, value(last));
            }
            int first = c;
            while (first > 0 && covered(x + first - 1 - c, y)) {
                --first;
                qi::gatherRegressionTap(sums, first, value(first));
            }
            wholeWindows += first == 0 && last == length - 1;
            const double n = sums.n;
            // A lone covered texel gives no spread in t, so the divisor is set to 1 to avoid 0 /
            // 0. The slope is then about 0 and the line stays at the texel's own value.
            const double v = sums.stt - sums.st * sums.st / n == 0.0 ? 1.0 : sums.stt - sums.st * sums.st / n;
            // Least squares over the covered taps. For 0.2 at tap 3 and 0.4 at tap 4: n = 2, st =
            // 7, stt = 25, so v = 0.5, the slope is (2.2 - 2.1) / 0.5 = 0.2 and the intercept is
            // (0.6 - 1.4) / 2 = -0.4.
            const double slope = (sums.sty[0] - sums.sy[0] * sums.st / n) / v;
            const double intercept = (sums.sy[0] - sums.st * slope) / n;
            const double centre = value(c)[0];
            double sum = 0.0;
            for (int t = 0; t < length; ++t) {
                const double tap = t >= first && t <= last ? value(t)[0] : std::clamp(slope * t + intercept, 0.0, 1.0);
                // Sums differences from the centre instead of the taps themselves. With weights
                // that sum to 1 the result is the same, but equal taps add exactly 0 and leave the
                // centre unchanged.
                sum += kernel[t] * (tap - centre);
            }
            // The sum is kept in double and narrowed once, to the float that an R32F image stores.
            EXPECT_EQ(image.getPixel(i)[0], static_cast<float>(centre + sum)) << x << ", " << y;
        }
    // Makes sure that enough whole windows occurred, so the test also covers the case without
    // extrapolation and not just the edges of runs.
    EXPECT_GT(wholeWindows, 100);
}

TEST(MaskedFilters, RawSamplePassesGiveTheSameBytesForAnyThreadCount)
{
    // 150 x 100 texels: rows in several blocks for the threads, each block starting its
    // vertical window on rows of the block before.
    const Image mask = filterTestRunMask(150, 100);
    const Eigen::VectorXd kernel = qi::gaussianKernel(3.0);
    for (qvnmat::PixelType type : {qvnmat::RGB8, qvnmat::RGB16}) {
        std::vector<std::vector<std::uint8_t>> results;
        for (int threads : {1, 4}) {
            qvn::setThreadCount(threads);
            Image image = filterTestImage(150, 100, type, 3);
            // A working image of the same size and type, built from another seed. The result is
            // read from `image`.
            Image temp = filterTestImage(150, 100, type, 0);
            qi::separableFilter(image, temp, mask, kernel);
            results.push_back(pixelBytes(image));
        }
        qvn::setThreadCount(0);
        EXPECT_EQ(results[0], results[1]) << "type " << type;
        // Equal results would prove little if neither run had filtered, so the output must also
        // differ from the starting image.
        EXPECT_NE(results[0], pixelBytes(filterTestImage(150, 100, type, 3))) << "type " << type << " filtered nothing";
    }
}
