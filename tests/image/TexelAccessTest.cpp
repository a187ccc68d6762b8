/*
 * Pins down how texels are read, written and sampled, using small images with values worked out by
 * hand. The first group covers plain, encoded and raw access by texel index, including signed and
 * two-component normals, bottom-up rows and indices past the end. The second covers bilinear
 * sampling with its wrap modes and coordinate matrix, and the last the octahedral mapping of
 * normals to two numbers. Fields such as normalEncoding, rowOrder, wrapS and wrapT change what the
 * same bytes mean, so they are set before the access being tested.
 */
#include "TestImageFiles.h"
#include "image/TexelEncoding.h"
#include "material/Image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using qvnmat::Image;
using qvntest::makeImage;
using qvntest::pixelBytes;

namespace {

// The copy is sized by the values alone, so their count must not exceed width x height x channels,
// and the type must be one with float samples.
Image floatImage(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type, const std::vector<float>& values)
{
    Image image = makeImage(width, height, type, {});
    std::memcpy(image.data.get(), values.data(), values.size() * sizeof(float));
    return image;
}

// Views the buffer as 16-bit samples in memory order; the pointer is good only while the image
// keeps its buffer.
const std::uint16_t* words(const Image& image) { return reinterpret_cast<const std::uint16_t*>(image.data.get()); }

// A tolerance of 0 demands exact equality, which the callers use where no rounding is expected.
void expectNear4(const std::array<double, 4>& actual, const std::array<double, 4>& expected, double tolerance)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(actual[c], expected[c], tolerance) << "component " << c;
}

} // namespace

TEST(TexelAccess, GreyTexelReplicatesOnlyThroughThePlainRead)
{
    // 51 / 255 is 0.2. The plain read copies the grey value into green and blue, while the decoded
    // read leaves them at 0; alpha defaults to 1 in both.
    const Image grey = makeImage(1, 1, qvnmat::R8, {51});
    expectNear4(grey.getPixel(0), {0.2, 0.2, 0.2, 1.0}, 1e-12);
    expectNear4(grey.getDecodedPixel(0), {0.2, 0.0, 0.0, 1.0}, 1e-12);

    const Image single = floatImage(1, 1, qvnmat::R32F, {0.7f});
    // The float nearest 0.7 is not the double 0.7, so the expected value is widened from the float
    // to allow an exact comparison. Unlike R8, R32F is not replicated by the plain read.
    const double g = static_cast<double>(0.7f);
    expectNear4(single.getPixel(0), {g, 0.0, 0.0, 1.0}, 0.0);
    expectNear4(single.getDecodedPixel(0), {g, 0.0, 0.0, 1.0}, 0.0);

    const Image twoChannel = makeImage(1, 1, qvnmat::RG8, {255, 0});
    expectNear4(twoChannel.getPixel(0), {1.0, 0.0, 0.0, 1.0}, 0.0);
}

TEST(TexelAccess, PlainValuesRoundTripExactly)
{
    // Plain writes truncate, so a product such as v / 255.0 x 255 landing just below v would lose
    // a step. Going through the whole range shows that no value does.
    Image bytes = makeImage(256, 1, qvnmat::R8, {}, 1);
    for (int v = 0; v < 256; ++v)
        bytes.setEncodedPixel({v / 255.0, 0, 0, 0}, static_cast<std::uint64_t>(v), 0);
    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(bytes.data.get()[v], v);
        ASSERT_EQ(bytes.getRawPixel(static_cast<std::uint64_t>(v))[0], v);
    }

    // The same check for 16 bits, where the ASSERT keeps one broken conversion from reporting
    // thousands of failures.
    Image sixteen = makeImage(65536, 1, qvnmat::R16, {}, 1);
    for (int v = 0; v < 65536; ++v)
        sixteen.setPlainPixel({v / 65535.0, 0, 0, 0}, static_cast<std::uint64_t>(v));
    for (int v = 0; v < 65536; ++v)
        ASSERT_EQ(words(sixteen)[v], v);
}

TEST(TexelAccess, OutOfRangeWritesSaturateAndNanWritesZero)
{
    Image plain = makeImage(1, 1, qvnmat::RGBA8, {});
    // Values are clamped to 0..1 before scaling, and 0.5 x 255 = 127.5 is truncated to 127.
    plain.setPlainPixel({1.5, -0.5, std::nan(""), 0.5}, 0);
    EXPECT_EQ(pixelBytes(plain), (std::vector<std::uint8_t>{255, 0, 0, 127}));

    Image vector = makeImage(1, 1, qvnmat::RGB8, {});
    // Mode 1 maps -1..1 onto the byte range. 3 and -3 clamp to the ends, and NaN is stored like a
    // zero component: (0 + 1) / 2 x 255 = 127.5, truncated to 127.
    vector.setEncodedPixel({3.0, -3.0, std::nan(""), 0.0}, 0, 1);
    EXPECT_EQ(pixelBytes(vector), (std::vector<std::uint8_t>{255, 0, 127}));
}

TEST(TexelAccess, SignedVectorEncoding)
{
    Image rgb8 = makeImage(1, 1, qvnmat::RGB8, {});
    rgb8.setEncodedPixel({0, 0, 1, 0}, 0, 1);
    EXPECT_EQ(pixelBytes(rgb8), (std::vector<std::uint8_t>{127, 127, 255}));
    rgb8.setEncodedPixel({-1, -1, -1, 0}, 0, 1);
    EXPECT_EQ(pixelBytes(rgb8), (std::vector<std::uint8_t>{0, 0, 0}));

    Image rgba8 = makeImage(1, 1, qvnmat::RGBA8, {});
    // The fourth component passed in is 0, yet 255 is stored: the signed encoding writes an opaque
    // alpha whatever the caller gives.
    rgba8.setEncodedPixel({0, 0, 1, 0}, 0, 1);
    EXPECT_EQ(pixelBytes(rgba8), (std::vector<std::uint8_t>{127, 127, 255, 255}));
    // Byte 127 has to decode to exactly 0. The plain mapping 2 x 127 / 255 - 1 would give about
    // -0.004 and tilt a flat normal.
    rgba8.normalEncoding = 1;
    expectNear4(rgba8.getDecodedPixel(0), {0.0, 0.0, 1.0, 1.0}, 0.0);

    Image rgba16 = makeImage(1, 1, qvnmat::RGBA16, {});
    rgba16.setEncodedPixel({0, 0, 1, 0}, 0, 1);
    // The 16-bit midpoint is truncated as well: 0.5 x 65535 = 32767.5 becomes 32767.
    EXPECT_EQ(words(rgba16)[0], 32767);
    EXPECT_EQ(words(rgba16)[1], 32767);
    EXPECT_EQ(words(rgba16)[2], 65535);
    EXPECT_EQ(words(rgba16)[3], 65535);
    rgba16.setEncodedPixel({-1, -1, -1, 0}, 0, 1);
    EXPECT_EQ(words(rgba16)[0], 0);
    EXPECT_EQ(words(rgba16)[2], 0);
}

TEST(TexelAccess, SignedEncodingStaysInsideImagesOfFewerChannels)
{
    Image two = makeImage(2, 1, qvnmat::RG8, {1, 2, 3, 4});
    // Four components are offered to a two-byte texel. Bytes 3 and 4 belong to the next texel and
    // must survive.
    two.setEncodedPixel({1, 1, 1, 1}, 0, 1);
    EXPECT_EQ(pixelBytes(two), (std::vector<std::uint8_t>{255, 255, 3, 4}));
}

// Encoding 2 in every layout and encoding 3 read back what they wrote, within one step of
// the layout's quantisation of the stored pair; through the decode's normalisation one step
// of the pair moves a vector component by up to about two steps.
TEST(TexelAccess, TwoComponentNormalEncodingsRoundTrip)
{
    // The step is the quantisation of one stored component over -1..1. Three-channel layouts share
    // their bits between the two components: RGB8 has 24 bits, so 12 each, and 2 / 4095 is about 1
    // / 2047.
    struct Layout {
        qvnmat::PixelType type;
        double step;
    };
    const Layout layouts[] = {
        {qvnmat::RG8, 1.0 / 127.0},
        {qvnmat::RGB8, 1.0 / 2047.0},
        {qvnmat::RG16, 1.0 / 32767.0},
        {qvnmat::RGB16, 1.0 / 8388607.0},
    };
    // Each normal has unit length, because the decode normalises and would return any other vector
    // at a different length.
    const std::array<double, 3> normals[] = {
        {0.0, 0.0, 1.0},
        {0.6, 0.0, 0.8},
        {-0.3, 0.4, std::sqrt(1 - 0.25)},
        {0.48, -0.6, 0.64},
        {0.9, 0.3, std::sqrt(0.1)},
    };
    for (const Layout& layout : layouts) {
        for (int encoding : {2, 3}) {
            Image image = makeImage(1, 1, layout.type, {});
            // Both setPixel and getDecodedPixel take the encoding from this field, so it has to be
            // set before the write.
            image.normalEncoding = encoding;
            for (const auto& n : normals) {
                image.setPixel({n[0], n[1], n[2], 1.0}, 0);
                const std::array<double, 4> back = image.getDecodedPixel(0);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(back[c], n[c], 2.0 * layout.step)
                        << "type " << layout.type << " encoding " << encoding << " component " << c;
                EXPECT_EQ(back[3], 1.0);
            }
        }
    }
}

TEST(TexelAccess, TwoComponentEncodingsNeedTwoOrThreeChannels)
{
    Image rgba = makeImage(1, 1, qvnmat::RGBA8, {1, 2, 3, 4});
    rgba.normalEncoding = 2;
    // Four channels do not suit encoding 2, so the write is dropped. The read then ignores the
    // stored bytes and returns the straight-up normal (0, 0, 1).
    rgba.setPixel({0, 0, 1, 1}, 0);
    EXPECT_EQ(pixelBytes(rgba), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    expectNear4(rgba.getDecodedPixel(0), {0.0, 0.0, 1.0, 1.0}, 0.0);
}

TEST(TexelAccess, RowOrderZeroStoresRowsBottomUp)
{
    // Memory rows 0..3 hold 10, 20, 30, 40; logical row 0 is memory row 3.
    Image image = makeImage(1, 4, qvnmat::R8, {10, 20, 30, 40}, 0);
    // Clamping matters for the sample at v = 0.01: Y = 4 x 0.01 - 0.5 = -0.46, so both taps stay
    // on logical row 0. Repeat would blend in the opposite row, which holds 10.
    image.wrapS = image.wrapT = 1;
    EXPECT_EQ(image.getRawPixel(0)[0], 40);
    EXPECT_EQ(image.getPixelXY(0, 0)[0], 40.0 / 255.0);
    EXPECT_EQ(image.texelAddress(0), image.data.get() + 3);
    EXPECT_NEAR(image.sampleBilinear(0.5, 0.01)[0], 40.0 / 255.0, 1e-12);
    // Index 1 is logical row 1, which is memory row 2, so the third byte changes.
    image.setRawPixel({99, 0, 0, 0}, 1);
    EXPECT_EQ(pixelBytes(image), (std::vector<std::uint8_t>{10, 20, 99, 40}));
}

TEST(TexelAccess, IndexPastTheEndReadsDefaultsAndWritesNothing)
{
    Image image = makeImage(2, 2, qvnmat::RGB8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const std::vector<std::uint8_t> before = pixelBytes(image);
    // A 2 x 2 image has indices 0 to 3, so 4 is the first one outside. Plain and decoded reads
    // fall back to opaque black, raw reads to four zeros.
    expectNear4(image.getPixel(4), {0.0, 0.0, 0.0, 1.0}, 0.0);
    expectNear4(image.getDecodedPixel(4), {0.0, 0.0, 0.0, 1.0}, 0.0);
    EXPECT_EQ(image.getRawPixel(4), (std::array<std::int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(image.texelAddress(4), nullptr);
    image.setPixel({1, 1, 1, 1}, 4);
    image.setRawPixel({1, 1, 1, 1}, 4);
    EXPECT_EQ(pixelBytes(image), before);

    Image unknownType = makeImage(1, 1, qvnmat::R8, {7});
    // The type is changed after allocation, so a buffer is present and it is the type value alone
    // that leads to the default.
    unknownType.pixelType = static_cast<qvnmat::PixelType>(12);
    expectNear4(unknownType.getPixel(0), {0.0, 0.0, 0.0, 1.0}, 0.0);
}

TEST(TexelAccess, RawFloatReadsTruncateTowardZero)
{
    // Converting 1e20f or NaN to a 32-bit integer directly is undefined in C++, so the read has to
    // give them fixed results: the largest integer and 0.
    const Image image = floatImage(1, 1, qvnmat::RGBA32F, {2.7f, -2.7f, 1e20f, std::nanf("")});
    EXPECT_EQ(image.getRawPixel(0), (std::array<std::int32_t, 4>{2, -2, std::numeric_limits<std::int32_t>::max(), 0}));
}

// ---- bilinear sampling ----

TEST(BilinearSampling, RepeatWrapsTapsAroundTheEdge)
{
    Image image = makeImage(3, 1, qvnmat::R8, {30, 60, 90});
    image.wrapS = image.wrapT = 0;
    // X = 3 * 0.1 - 0.5 = -0.2: columns 2 and 0 with fx = 0.8.
    const double expected = (0.2 * 90 + 0.8 * 30) / 255.0;
    EXPECT_NEAR(image.sampleBilinear(0.1, 0.5)[0], expected, 1e-12);
}

TEST(BilinearSampling, ClampReadsTheEdgeTexelExactly)
{
    Image image = makeImage(3, 1, qvnmat::R8, {30, 60, 90});
    image.wrapS = image.wrapT = 1;
    // At u = 0, X is -0.5 and both taps clamp to column 0; at u = 1, X is 2.5 and both clamp to
    // column 2. Equal taps leave nothing to blend, hence the exact comparison.
    EXPECT_EQ(image.sampleBilinear(0.0, 0.5)[0], 30.0 / 255.0);
    EXPECT_EQ(image.sampleBilinear(1.0, 0.5)[0], 90.0 / 255.0);
}

TEST(BilinearSampling, WrapModes)
{
    // Mode 0 repeats, 1 clamps and 2 mirrors, so 1.25 comes back as 0.75. Other modes leave a
    // finite value alone, as 1.7 in mode 5 shows. NaN gives 0 even in an unknown mode, and
    // infinity in mode 1 gives 0, not the upper edge.
    const struct {
        double in;
        int mode;
        double out;
    } cases[] = {
        {1.25, 2, 0.75}, {-0.25, 2, 0.25}, {-0.25, 0, 0.75},       {2.5, 0, 0.5},      {-3.0, 1, 0.0},
        {7.0, 1, 1.0},   {1.7, 5, 1.7},    {std::nan(""), 0, 0.0}, {INFINITY, 1, 0.0}, {std::nan(""), 7, 0.0},
    };
    for (const auto& c : cases) {
        // wrapCoordinate changes its argument in place, so it works on a copy and the original
        // input remains for the failure message.
        double x = c.in;
        qvnx::image::wrapCoordinate(x, c.mode);
        EXPECT_DOUBLE_EQ(x, c.out) << c.in << " in mode " << c.mode;
    }
}

TEST(BilinearSampling, NanSamplesAtZeroAndEmptyImagesGiveZeros)
{
    Image image = makeImage(3, 1, qvnmat::R8, {30, 60, 90});
    image.wrapS = image.wrapT = 1;
    // NaN never equals itself, so this comparison would also fail if NaN leaked into the result.
    EXPECT_EQ(image.sampleBilinear(std::nan(""), 0.5), image.sampleBilinear(0.0, 0.5));

    Image empty;
    empty.width = 0;
    empty.height = 4;
    empty.pixelType = qvnmat::RGBA8;
    // Here alpha is 0 too, unlike the default of 1 that getPixel gives for an index past the end.
    EXPECT_EQ(empty.sampleBilinear(0.5, 0.5), (std::array<double, 4>{0.0, 0.0, 0.0, 0.0}));
}

TEST(BilinearSampling, UvMatrixMapsTheCoordinates)
{
    Image image = makeImage(2, 1, qvnmat::R8, {0, 200});
    image.wrapS = image.wrapT = 1;
    // For u = 1 the result is 0.5 + 0.5 = 1, so X = 2 x 1 - 0.5 = 1.5 and both taps clamp to
    // column 1.
    image.uvMatrix = {0.5, 0.0, 0.0, 1.0, 0.5, 0.0}; // u' = 0.5 u + 0.5
    EXPECT_EQ(image.sampleBilinear(1.0, 0.5)[0], 200.0 / 255.0);
}

TEST(NormalProjections, OctahedralDecodeFoldsTheLowerHemisphere)
{
    // The inputs are signed coordinates in -1..1. z = 1 - 0.75 - 0.75 = -0.5 is negative, so x and
    // y fold to 1 - 0.75 = 0.25 before the vector is normalised.
    const std::array<double, 3> n = qvnx::image::octahedralNormalDecode(0.75, 0.75);
    const double length = std::sqrt(0.25 * 0.25 * 2 + 0.25);
    EXPECT_NEAR(n[0], 0.25 / length, 1e-12);
    EXPECT_NEAR(n[1], 0.25 / length, 1e-12);
    EXPECT_NEAR(n[2], -0.5 / length, 1e-12);
}

TEST(NormalProjections, OctahedralEncodeInvertsTheDecode)
{
    // The three cases are below, above and exactly on the equator. The first also has x = 0: its
    // fold must treat the sign of zero as plus or minus one, since a sign of 0 would lose the
    // offset that carries z.
    for (const std::array<double, 3> n :
         {std::array<double, 3>{0.0, 0.6, -0.8}, {0.36, -0.48, 0.8}, {-0.6, -0.8, 0.0}}) {
        const std::array<double, 2> uv = qvnx::image::octahedralEncode(n);
        const std::array<double, 3> back = qvnx::image::octahedralNormalDecode(uv[0], uv[1]);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(back[c], n[c], 1e-12);
    }
}
