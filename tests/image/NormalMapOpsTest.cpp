/*
 * Checks the normal map operations: rescaling 8-bit maps, converting 16-bit maps to 8 bits, and
 * filling seams and smoothing under a coverage mask. The helpers build small maps and turn bytes
 * back into directions, so a test can expect exact bytes or, where rounding interferes, compare
 * directions. The two conversions write to a separate destination and report a refusal, which one
 * table driver checks for both. The seam fill and the smoothing change their image in place, so
 * comparing with the input needs an untouched copy. The last test holds the smoothing against a
 * slow reference built on decoded texels.
 */
#include "image/NormalMapOps.h"
#include "TestImageFiles.h"
#include "image/MaskedFilters.h"
#include "image/TexelEncoding.h"
#include "material/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace normalOpsTest {

using qvnmat::Image;
using qvntest::makeImage;
using qvntest::makeSampleImage;
using qvntest::pixelBytes;
using Bytes = std::vector<std::uint8_t>;

// An RGB8 map in the signed vector encoding.
Image signedMap(std::uint64_t width, std::uint64_t height, const Bytes& bytes, int rowOrder = 1)
{
    // In the signed encoding the tests rely on byte 127 decoding to exactly 0 and 255 to 1, so
    // {127, 127, 255} is +z and {127, 127, 127} the zero vector.
    Image image = makeImage(width, height, qvnmat::RGB8, bytes, rowOrder);
    image.normalEncoding = 1;
    return image;
}

Image maskOf(std::uint64_t width, std::uint64_t height, const Bytes& bytes)
{
    return makeImage(width, height, qvnmat::R8, bytes);
}

Bytes texelBytes(const Image& image, std::uint64_t index)
{
    const std::uint8_t* texel = image.texelAddress(index);
    // The channel count serves as the byte count, which holds for 8-bit pixel types only.
    return Bytes(texel, texel + qvnmat::channelCountOf(image.pixelType));
}

// The 8-bit texel read back in the signed encoding, normalised.
std::array<double, 3> signedDirection(const Bytes& texel)
{
    const std::array<double, 4> v = qvnx::image::decodeTexel8(texel.data(), 3, 1);
    // The texel must not decode to the zero vector, or the division below yields NaN.
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

// Source bytes c mapped to 2c - 1, normalised.
std::array<double, 3> plainDirection(const Bytes& texel)
{
    std::array<double, 3> n{};
    double squared = 0.0;
    for (int k = 0; k < 3; ++k) {
        // No byte maps to exactly 0 here, since that would take 127.5: 127 gives -1/255 and 128
        // gives +1/255. The length is therefore above 0 for every texel, and the division below
        // needs no check.
        n[k] = 2.0 * texel[k] / 255.0 - 1.0;
        squared += n[k] * n[k];
    }
    for (double& c : n)
        c /= std::sqrt(squared);
    return n;
}

// The bytes the smoothing writes for a texel that takes the blurred direction only.
Bytes blurredBytes(const Image& image, const Image& mask, std::uint64_t index)
{
    // The storage vectors are declared before the images made with them, so they are also
    // destroyed after them.
    std::vector<std::uint8_t> blurredStorage;
    std::vector<std::uint8_t> tempStorage;
    Image blurred = Image::makeWorkingCopy(image, blurredStorage, true);
    Image temp = Image::makeWorkingCopy(image, tempStorage, false);
    // The filter leaves its result in the first image and uses the second as scratch. The kernel
    // parameter has to be the one the smoothing uses, here and in smoothingReference, or the
    // expected bytes drift.
    qvnx::image::separableFilter(blurred, temp, mask, qvnx::image::gaussianKernel(2.0));
    const std::array<double, 3> d = signedDirection(texelBytes(blurred, index));
    Bytes out(3);
    qvnx::image::encodeTexel8({d[0], d[1], d[2], 1.0}, out.data(), 3, 1);
    return out;
}

// Sources of the refusal tables, and one refused conversion each.
struct RefusalSources {
    // Each source holds 2 x 2 texels of 3 samples, hence the 12 values.
    Image rgb8 = makeImage(2, 2, qvnmat::RGB8, Bytes(12, 200));
    Image rgb16 = makeSampleImage<std::uint16_t>(2, 2, qvnmat::RGB16, std::vector<std::uint16_t>(12, 40000));
    Image rgb32f = makeSampleImage<float>(2, 2, qvnmat::RGB32F, std::vector<float>(12, 0.5f));
};
struct RefusalCase {
    std::string label;
    // Only a reference: the source has to outlive the table of cases, so the tests declare their
    // sources first.
    const Image& source;
    Image destination;
    double fromScale;
    double toScale;
};

// Every case is refused and leaves its destination's bytes as they were.
template <std::size_t N, class Convert>
void expectRefused(RefusalCase (&cases)[N], Convert convert)
{
    for (RefusalCase& c : cases) {
        // The snapshot is a separate byte vector, so a write by the conversion cannot change it
        // along with the destination.
        const Bytes before = pixelBytes(c.destination);
        EXPECT_FALSE(convert(c.source, c.destination, c.fromScale, c.toScale)) << c.label;
        EXPECT_EQ(pixelBytes(c.destination), before) << c.label;
    }
}

TEST(NormalMapScaling, FoldsTheCurrentScaleIntoTheBytes)
{
    // The source is in the plain encoding: 191 maps to 0.498, 128 to 0.004 and 255 to 1. Going
    // from scale 2 to 1 doubles x and y, giving (0.996, 0.008, 1), which normalises to about
    // (0.706, 0.006, 0.709). The signed encoding stores that as 217, 128, 218.
    const Image source = makeImage(1, 1, qvnmat::RGB8, {191, 128, 255});
    Image destination = makeImage(1, 1, qvnmat::RGB8, {});
    ASSERT_TRUE(qvnx::image::scaleNormalMap(source, destination, 2.0, 1.0));
    EXPECT_EQ(pixelBytes(destination), (Bytes{217, 128, 218}));

    // A wider destination receives only its first three bytes.
    Image rgba = makeImage(1, 1, qvnmat::RGBA8, {9, 9, 9, 9});
    ASSERT_TRUE(qvnx::image::scaleNormalMap(source, rgba, 2.0, 1.0));
    EXPECT_EQ(pixelBytes(rgba), (Bytes{217, 128, 218, 9}));
}

TEST(NormalMapScaling, EqualScalesKeepEveryDirection)
{
    const Bytes texels = {191, 128, 255, 30, 200, 180, 128, 128, 255, 250, 5, 140, 60, 60, 200, 140, 90, 160};
    const Image source = makeImage(3, 2, qvnmat::RGB8, texels);
    Image destination = makeImage(3, 2, qvnmat::RGB8, {});
    // With equal scales the factor is 1, yet the bytes may still change, because the source is
    // read as plain and the result is written in the signed encoding. That is why directions are
    // compared and not bytes.
    ASSERT_TRUE(qvnx::image::scaleNormalMap(source, destination, 1.7, 1.7));
    for (std::uint64_t i = 0; i < 6; ++i) {
        const std::array<double, 3> before = plainDirection(texelBytes(source, i));
        const std::array<double, 3> after = signedDirection(texelBytes(destination, i));
        const double cosine = before[0] * after[0] + before[1] * after[1] + before[2] * after[2];
        // 0.9998 allows an angle of about 1.1 degrees for the rounding to 8 bits.
        EXPECT_GT(cosine, 0.9998) << "texel " << i;
    }
}

TEST(NormalMapScaling, RefusedInputsLeaveTheDestinationUntouched)
{
    const RefusalSources sources;
    Image twoComponent = sources.rgb8.clone();
    twoComponent.normalEncoding = 2;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Image encodedDestination = makeImage(2, 2, qvnmat::RGB8, Bytes(12, 7));
    encodedDestination.normalEncoding = 2;
    // Each row departs from an acceptable call in one point only, so a refusal can be traced to
    // that point. NaN has its own row because a test such as scale <= 0 is false for it.
    RefusalCase cases[] = {
        {"16-bit source", sources.rgb16, makeImage(2, 2, qvnmat::RGB8, Bytes(12, 7)), 2.0, 1.0},
        {"float source", sources.rgb32f, makeImage(2, 2, qvnmat::RGB8, Bytes(12, 7)), 2.0, 1.0},
        {"zero current scale", sources.rgb8, makeImage(2, 2, qvnmat::RGB8, Bytes(12, 7)), 0.0, 1.0},
        {"negative target scale", sources.rgb8, makeImage(2, 2, qvnmat::RGB8, Bytes(12, 7)), 2.0, -1.0},
        {"NaN scale", sources.rgb8, makeImage(2, 2, qvnmat::RGB8, Bytes(12, 7)), nan, 1.0},
        {"two-component source", twoComponent, makeImage(2, 2, qvnmat::RGB8, Bytes(12, 7)), 2.0, 1.0},
        {"two-component destination", sources.rgb8, encodedDestination, 2.0, 1.0},
        {"too few rows", sources.rgb8, makeImage(2, 1, qvnmat::RGB8, Bytes(6, 7)), 2.0, 1.0},
        {"too narrow", sources.rgb8, makeImage(1, 2, qvnmat::RGB8, Bytes(6, 7)), 2.0, 1.0},
        {"two channels", sources.rgb8, makeImage(2, 2, qvnmat::RG8, Bytes(8, 7)), 2.0, 1.0},
        {"16-bit destination", sources.rgb8,
         makeSampleImage<std::uint16_t>(2, 2, qvnmat::RGB16, std::vector<std::uint16_t>(12, 7)), 2.0, 1.0},
    };
    expectRefused(cases, qvnx::image::scaleNormalMap);
    // A destination without pixels has no bytes to compare, so only the return value is checked,
    // outside the table.
    Image empty = makeImage(2, 2, qvnmat::RGB8, {});
    empty.freePixels();
    EXPECT_FALSE(qvnx::image::scaleNormalMap(sources.rgb8, empty, 2.0, 1.0));
}

TEST(NormalMapConversion, SixteenBitFlatNormalsBecomeTheFlatByteTexel)
{
    // Plain 16-bit values have no exact zero, as it would lie at 32767.5. 32768 decodes to about
    // 0.000015, too little to move the byte off 127, while in the signed encoding 32767 is the
    // zero itself. Both sources must therefore give the same flat texel.
    Image plain = makeSampleImage<std::uint16_t>(1, 1, qvnmat::RGB16, {32768, 32768, 65535});
    Image encoded = makeSampleImage<std::uint16_t>(1, 1, qvnmat::RGB16, {32767, 32767, 65535});
    encoded.normalEncoding = 1;
    for (const Image* source : {&plain, &encoded}) {
        Image destination = makeImage(1, 1, qvnmat::RGB8, {});
        ASSERT_TRUE(qvnx::image::convertNormalMap16To8(*source, destination, 1.0, 1.0));
        EXPECT_EQ(pixelBytes(destination), (Bytes{127, 127, 255})) << "encoding " << source->normalEncoding;
    }
}

TEST(NormalMapConversion, KeepsTheStrengthOfTheCurrentScale)
{
    // The same plain values in 8 and 16 bits (c * 257 / 65535 == c / 255).
    const Bytes eight = {191, 128, 255, 30, 200, 180, 128, 128, 255, 250, 5, 140};
    // 191 becomes 49087, and 49087 / 65535 equals 191 / 255. The largest byte gives 255 * 257 =
    // 65535, which just fits the 16-bit type.
    std::vector<std::uint16_t> sixteen;
    for (const std::uint8_t c : eight)
        sixteen.push_back(static_cast<std::uint16_t>(c * 257));
    const Image source8 = makeImage(2, 2, qvnmat::RGB8, eight);
    const Image source16 = makeSampleImage<std::uint16_t>(2, 2, qvnmat::RGB16, sixteen);
    Image expected = makeImage(2, 2, qvnmat::RGB8, {});
    Image converted = makeImage(2, 2, qvnmat::RGB8, {});
    ASSERT_TRUE(qvnx::image::scaleNormalMap(source8, expected, 2.0, 1.0));
    ASSERT_TRUE(qvnx::image::convertNormalMap16To8(source16, converted, 2.0, 1.0));
    const Bytes want = pixelBytes(expected);
    const Bytes got = pixelBytes(converted);
    // The two paths decode through different sample widths and may round to neighbouring bytes, so
    // a difference of 1 is accepted. Texel 0 must still match exactly, with the bytes worked out
    // in the scaling test.
    for (std::size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(got[k], want[k], 1) << "byte " << k;
    EXPECT_EQ(texelBytes(converted, 0), (Bytes{217, 128, 218}));
}

TEST(NormalMapConversion, WritesLogicalTexelsThroughTheDestinationRowOrder)
{
    // Logical row 0 holds the +x normal; the destination stores it in its last memory row.
    const Image source =
        makeSampleImage<std::uint16_t>(1, 2, qvnmat::RGB16, {65535, 32768, 32768, 32768, 32768, 65535});
    Image destination = makeImage(1, 2, qvnmat::RGB8, {}, 0);
    ASSERT_TRUE(qvnx::image::convertNormalMap16To8(source, destination, 1.0, 1.0));
    // pixelBytes lists memory order, so logical row 1, the +z texel, comes first.
    EXPECT_EQ(pixelBytes(destination), (Bytes{127, 127, 255, 255, 127, 127}));
}

TEST(NormalMapConversion, RefusedInputsLeaveTheDestinationUntouched)
{
    const RefusalSources sources;
    // This conversion is stricter about its destination than the scaling, which accepts RGBA8 and
    // leaves the fourth byte alone; here RGBA8 is refused.
    RefusalCase cases[] = {
        {"8-bit source", sources.rgb8, makeImage(2, 2, qvnmat::RGB8, Bytes(12, 7)), 1.0, 1.0},
        {"float source", sources.rgb32f, makeImage(2, 2, qvnmat::RGB8, Bytes(12, 7)), 1.0, 1.0},
        {"RGBA8 destination", sources.rgb16, makeImage(2, 2, qvnmat::RGBA8, Bytes(16, 7)), 1.0, 1.0},
        {"other size", sources.rgb16, makeImage(2, 1, qvnmat::RGB8, Bytes(6, 7)), 1.0, 1.0},
        {"zero current scale", sources.rgb16, makeImage(2, 2, qvnmat::RGB8, Bytes(12, 7)), 0.0, 1.0},
        {"negative target scale", sources.rgb16, makeImage(2, 2, qvnmat::RGB8, Bytes(12, 7)), 1.0, -2.0},
    };
    expectRefused(cases, qvnx::image::convertNormalMap16To8);
}

TEST(SeamNormals, SeamTexelsTakeTheMeanOfTheirCoveredNeighbours)
{
    struct Case {
        std::string label;
        std::uint64_t width;
        std::uint64_t height;
        Bytes texels;
        // Bit 0 (value 1) marks a covered texel and bit 1 (value 2) a seam texel; a texel can be
        // both (3). The fill clears bit 1 and leaves the other bits, so 3 becomes 1, 2 becomes 0,
        // and 4 and 5 stay.
        Bytes mask;
        // Row-major index of the texel whose colour is checked; in the 3 x 3 cases 4 is the
        // centre.
        std::uint64_t seam;
        Bytes expectedTexel;
        Bytes expectedMask;
    };
    const Bytes up = {127, 127, 255};
    const Bytes right = {255, 127, 127};
    const Bytes grey = {50, 60, 70};
    // Joins whole texels into one byte string. The 3 x 3 cases use it too, with their nine texels
    // listed row by row.
    const auto row = [](std::initializer_list<Bytes> texels) {
        Bytes out;
        for (const Bytes& t : texels)
            out.insert(out.end(), t.begin(), t.end());
        return out;
    };
    // Covered side neighbours are averaged first, and diagonals count only when no side neighbour
    // qualifies. A seam texel with no usable neighbour keeps its colour but still loses its seam
    // bit.
    const Case cases[] = {
        // (0, 0, 1) and (1, 0, 0) average to (0.5, 0, 0.5), stored without renormalising.
        {"two sides", 3, 1, row({up, grey, right}), {1, 3, 1}, 1, {191, 127, 191}, {1, 1, 1}},
        {"diagonal only",
         3,
         3,
         row({right, grey, grey, grey, grey, grey, grey, grey, grey}),
         {1, 0, 0, 0, 2, 0, 0, 0, 0},
         4,
         right,
         {1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"sides before diagonals",
         3,
         3,
         row({right, grey, grey, grey, grey, up, grey, grey, grey}),
         {1, 0, 0, 0, 2, 1, 0, 0, 0},
         4,
         up,
         {1, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"no covered neighbour", 3, 1, row({up, grey, right}), {0, 2, 4}, 1, grey, {0, 0, 4}},
        // Texel 2 sees texel 1 as a seam texel on entry, so texel 1's new value never feeds it.
        {"adjacent seams", 4, 1, row({up, grey, grey, right}), {1, 3, 2, 0}, 2, grey, {1, 1, 0, 0}},
        // A mask of value 5 is covered but not a seam: it feeds, and stays as it is.
        {"other bits", 2, 1, row({right, grey}), {5, 2}, 1, right, {5, 0}},
    };
    for (const Case& c : cases) {
        // Image and mask are built anew for each case because the fill changes both.
        Image image = signedMap(c.width, c.height, c.texels);
        Image mask = maskOf(c.width, c.height, c.mask);
        qvnx::image::fillSeamNormals(image, mask);
        EXPECT_EQ(texelBytes(image, c.seam), c.expectedTexel) << c.label;
        EXPECT_EQ(pixelBytes(mask), c.expectedMask) << c.label;
    }
}

TEST(SeamNormals, MaskIsReadAtLogicalPositionsWhateverTheRowOrder)
{
    // One column of two logical rows: row 0 covered with +x, row 1 a seam texel. With row
    // order 0 logical row 1 is memory row 0.
    Image image = signedMap(1, 2, {50, 60, 70, 255, 127, 127}, 0);
    Image mask = maskOf(1, 2, {1, 2});
    qvnx::image::fillSeamNormals(image, mask);
    // Had the mask been matched to memory rows, memory row 1 would have been the seam, and the +x
    // texel would have been overwritten instead of the grey one.
    EXPECT_EQ(pixelBytes(image), (Bytes{255, 127, 127, 255, 127, 127}));
    EXPECT_EQ(pixelBytes(mask), (Bytes{1, 0}));
}

TEST(NormalMapSmoothing, UnitNormalsStayAsTheyAre)
{
    // Axis directions decode to exact unit vectors, so every shortness weight is 0.
    const Bytes up = {127, 127, 255};
    const Bytes right = {255, 127, 127};
    const Bytes front = {127, 255, 127};
    Bytes texels;
    // With period 3 in rows of 4, every texel differs from its side neighbours. Blur leaking into
    // the result would therefore show up in the bytes.
    for (int k = 0; k < 16; ++k) {
        const Bytes& t = k % 3 == 0 ? up : (k % 3 == 1 ? right : front);
        texels.insert(texels.end(), t.begin(), t.end());
    }
    Image image = signedMap(4, 4, texels);
    const Image mask = maskOf(4, 4, Bytes(16, 1));
    qvnx::image::smoothNormalMap(image, mask);
    EXPECT_EQ(pixelBytes(image), texels);
}

TEST(NormalMapSmoothing, NeighboursOfAZeroNormalTakeTheBlurredDirection)
{
    // Row: +z, zero, +x, +x, +z, then an uncovered texel. Texels 0..2 see the zero normal in
    // their 3 x 3 block and take the blurred direction; texels 3 and 4 keep theirs.
    const Bytes texels = {127, 127, 255, 127, 127, 127, 255, 127, 127, 255, 127, 127, 127, 127, 255, 10, 20, 30};
    const Image original = signedMap(6, 1, texels);
    const Image mask = maskOf(6, 1, {1, 1, 1, 1, 1, 0});
    // The smoothing works in place, while blurredBytes needs the unsmoothed map, so only a clone
    // is smoothed.
    Image image = original.clone();
    qvnx::image::smoothNormalMap(image, mask);
    for (std::uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(texelBytes(image, i), blurredBytes(original, mask, i)) << "texel " << i;
    // Guards the loop above: it shows that the blurred direction really differs from the +z stored
    // before.
    EXPECT_NE(texelBytes(image, 0), texelBytes(original, 0));
    for (std::uint64_t i = 3; i < 6; ++i)
        EXPECT_EQ(texelBytes(image, i), texelBytes(original, i)) << "texel " << i;
}

TEST(NormalMapSmoothing, FloatNormalMapsAreOnlyRenormalised)
{
    // (0, 0, 2) becomes (0, 0, 1) and (3, 0, 4), of length 5, becomes (0.6, 0, 0.8). The zero
    // vector stays zero and its neighbours are not blurred, unlike in 8-bit maps. The last texel
    // is uncovered and keeps its length.
    const std::vector<float> values = {0, 0, 2, 0, 0, 0, 3, 0, 4, 0, 0, 5};
    Image image = makeSampleImage<float>(4, 1, qvnmat::RGB32F, values);
    const Image mask = maskOf(4, 1, {1, 1, 1, 0});
    qvnx::image::smoothNormalMap(image, mask);
    const auto* out = reinterpret_cast<const float*>(image.data.get());
    const std::vector<float> expected = {0, 0, 1, 0, 0, 0, 0.6f, 0, 0.8f, 0, 0, 5};
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(out[k], expected[k], 1e-6) << "sample " << k;
}

TEST(NormalMapCleanUp, MasksOfTheWrongShapeChangeNothing)
{
    Bytes varied;
    for (int k = 0; k < 48; ++k)
        varied.push_back(static_cast<std::uint8_t>(k * 5));
    // Value 3 sets both the covered and the seam bit, so either operation would have work to do if
    // it accepted one of these masks.
    Image noPixels = maskOf(4, 4, Bytes(16, 3));
    noPixels.freePixels();
    // One row short, one column short, right size but three channels, and right shape without
    // pixels.
    const Image masks[] = {maskOf(4, 3, Bytes(12, 3)), maskOf(3, 4, Bytes(12, 3)),
                           makeImage(4, 4, qvnmat::RGB8, Bytes(48, 3)), noPixels};
    for (const Image& wrong : masks) {
        Image mask = wrong.data ? wrong.clone() : wrong;
        const Bytes maskBefore = pixelBytes(mask);
        Image image = signedMap(4, 4, varied);
        qvnx::image::fillSeamNormals(image, mask);
        qvnx::image::smoothNormalMap(image, mask);
        EXPECT_EQ(pixelBytes(image), varied);
        EXPECT_EQ(pixelBytes(mask), maskBefore);
    }
    // An image without pixels is left alone too.
    Image empty = signedMap(4, 4, varied);
    empty.freePixels();
    Image mask = maskOf(4, 4, Bytes(16, 3));
    qvnx::image::fillSeamNormals(empty, mask);
    qvnx::image::smoothNormalMap(empty, mask);
    // The seam bits are still set: without image pixels the fill must not clear them either.
    EXPECT_EQ(pixelBytes(mask), Bytes(16, 3));
}

} // namespace normalOpsTest

namespace normalOpsTest {

// smoothNormalMap written out over the texel access: shortness weights of decoded covered
// texels, their 3 x 3 maximum, the blend with the masked Gaussian blur and the renormalised
// result written through setPixel.
Image smoothingReference(const Image& source, const Image& mask)
{
    namespace qi = qvnx::image;
    const std::uint64_t width = source.width;
    const std::uint64_t height = source.height;
    const auto decoded = [](const Image& image, std::uint64_t i) {
        const std::array<double, 4> v = image.getDecodedPixel(i);
        return std::array<double, 3>{v[0], v[1], v[2]};
    };
    // A zero vector is returned unchanged, which avoids a division by 0. The squared length is
    // taken before the loop, so scaling one component does not affect the next.
    const auto unit = [](std::array<double, 3> v) {
        const double squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        if (squared > 0.0)
            for (double& c : v)
                c = c / std::sqrt(squared);
        return v;
    };
    // Reads the mask by memory position, one byte per texel, so it needs a one-channel 8-bit mask
    // stored in logical row order, as maskOf builds it.
    const auto covered = [&](std::uint64_t x, std::uint64_t y) { return (mask.data.get()[y * width + x] & 1) != 0; };
    // Uncovered texels keep weight 0 and so never raise the maximum of a neighbour.
    std::vector<int> weights(width * height, 0);
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x)
            if (covered(x, y)) {
                const std::array<double, 3> n = decoded(source, y * width + x);
                const double e = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
                // With e the squared length, e >= 1 gives 0, e <= 0.5 gives 255, and e = 0.75
                // gives 0.5 * 255 = 127.5, cut to 127. NaN is handled first because clamp passes
                // it through and converting it to int is undefined.
                weights[y * width + x] =
                    std::isnan(e) ? 255
                                  : static_cast<int>(std::trunc((1.0 - std::clamp(2.0 * e - 1.0, 0.0, 1.0)) * 255.0));
            }
    Image blurred = source.clone();
    Image temp = source.clone();
    qi::separableFilter(blurred, temp, mask, qi::gaussianKernel(2.0));
    // Starts as a copy so that uncovered texels keep their bytes. The loop reads from source and
    // blurred, never from result, so texels already written do not feed later ones.
    Image result = source.clone();
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x) {
            if (!covered(x, y))
                continue;
            int largest = 0;
            // The block is clipped at the borders. The coordinates are unsigned, so y - 1 at row 0
            // would wrap to a huge value and must be avoided.
            for (std::uint64_t v = y == 0 ? 0 : y - 1; v <= std::min(y + 1, height - 1); ++v)
                for (std::uint64_t u = x == 0 ? 0 : x - 1; u <= std::min(x + 1, width - 1); ++u)
                    largest = std::max(largest, weights[v * width + u]);
            const double m = largest / 255.0;
            const std::uint64_t i = y * width + x;
            const std::array<double, 3> original = unit(decoded(source, i));
            // At m = 0 the blurred direction has no influence, so a fixed vector stands in and is
            // multiplied by 0 below.
            const std::array<double, 3> smoothed =
                m > 0.0 ? unit(decoded(blurred, i)) : std::array<double, 3>{0.0, 0.0, 1.0};
            std::array<double, 3> r{};
            for (int k = 0; k < 3; ++k)
                r[k] = (1.0 - m) * original[k] + m * smoothed[k];
            // A blend of two unit vectors is shorter than 1 unless they agree: half of +x and half
            // of +z has length 0.707.
            r = unit(r);
            result.setPixel({r[0], r[1], r[2], 1.0}, i);
        }
    return result;
}

} // namespace normalOpsTest

TEST(NormalMapSmoothing, EightBitMapsGiveTheBytesOfTheTexelAccess)
{
    using namespace normalOpsTest;
    // 23 x 70 texels of pseudo-random bytes (rows enough for several blocks of the threads):
    // normals of every length, most blended; the mask mixes covered texels (1, 3), uncovered
    // ones (0) and texels that stay empty (4).
    const std::uint64_t width = 23;
    const std::uint64_t height = 70;
    // The fixed seed makes every run use the same bytes. The state wraps modulo 2^32, and the top
    // byte is taken because the low bits of such a generator repeat after short periods.
    std::uint32_t state = 5;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(state >> 24);
    };
    Bytes maskBytes(width * height);
    for (std::uint8_t& b : maskBytes)
        b = std::array<std::uint8_t, 5>{1, 1, 3, 0, 4}[next() % 5];
    const Image mask = maskOf(width, height, maskBytes);
    for (qvnmat::PixelType type : {qvnmat::RGB8, qvnmat::RGBA8})
        for (int encoding : {0, 1, 7})
            for (int rowOrder : {0, 1}) {
                Bytes bytes(width * height * static_cast<std::size_t>(qvnmat::channelCountOf(type)));
                for (std::uint8_t& b : bytes)
                    b = next();
                Image image = makeImage(width, height, type, bytes, rowOrder);
                image.normalEncoding = encoding;
                // The reference has to be computed first, since the next call overwrites the
                // image.
                const Image expected = smoothingReference(image, mask);
                qvnx::image::smoothNormalMap(image, mask);
                EXPECT_EQ(pixelBytes(image), pixelBytes(expected))
                    << "type " << type << ", encoding " << encoding << ", row order " << rowOrder;
                // Without this check, a smoothing and a reference that both did nothing would
                // pass.
                EXPECT_NE(pixelBytes(image), bytes) << "type " << type << " smoothed nothing";
            }
}
