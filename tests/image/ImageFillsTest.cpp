/*
 * Runs pixel operations on images of a few texels and compares the stored result with values
 * worked out by hand. Most tests build an image with makeImage or makeSampleImage, apply one
 * operation and read the raw storage back as bytes or floats; cases that must leave the image
 * alone stand beside those that change it. The normal-map tests instead reach the code through the
 * installed image service, which their fixture sets up before and takes down after each test, and
 * they also check what is printed on standard output.
 */
#include "image/ImageFills.h"
#include "TestImageFiles.h"
#include "image/ImageServices.h"
#include "material/Image.h"
#include "material/ImageOps.h"
#include "material/Texture.h"
#include "material/TextureImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace fillsTest {

using qvnmat::Image;
using qvntest::makeImage;
using qvntest::makeSampleImage;
using qvntest::pixelBytes;
using Bytes = std::vector<std::uint8_t>;

// Nothing checks the pixel type, so it may only be used on 32-bit float images. The pointer stays
// valid only as long as the image's pixels do.
const float* floatsOf(const Image& image) { return reinterpret_cast<const float*>(image.data.get()); }

// Copies the samples in storage order, ignoring rowOrder. Being a copy, the result can be kept as
// a snapshot and compared with the image after a later call.
std::vector<float> floatSamples(const Image& image)
{
    const float* samples = floatsOf(image);
    return std::vector<float>(samples, samples + image.width * image.height * qvnmat::channelCountOf(image.pixelType));
}

// Builds the expected storage of a uniformly filled image: the texel's bytes, count times without
// padding. A count of 0 gives an empty vector.
Bytes repeated(const Bytes& texel, std::size_t count)
{
    Bytes out;
    for (std::size_t k = 0; k < count; ++k)
        out.insert(out.end(), texel.begin(), texel.end());
    return out;
}

TEST(ImageColorFill, FillsEveryTexelWithTheEncodedColour)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string label;
        qvnmat::PixelType type;
        std::array<double, 4> color;
        bool srgb;
        Bytes texel;
    };
    // Linear values are scaled by 255 and truncated: 0.5 gives 127.5 and is stored as 127. The
    // sRGB cases use a plain 1/2.2 power first: 0.5 becomes about 0.73, times 255 about 186, and
    // alpha goes through the same curve. Images with fewer channels take the leading components,
    // so 0.2 and 0.4 give 51 and 102. Values outside 0 to 1 are clamped and NaN becomes 0, before
    // a conversion to an integer could go wrong.
    const Case cases[] = {
        {"RGB8 linear", qvnmat::RGB8, {0.5, 0.5, 1.0, 1.0}, false, {127, 127, 255}},
        {"RGB8 sRGB", qvnmat::RGB8, {0.5, 0.5, 1.0, 1.0}, true, {186, 186, 255}},
        {"RGBA8 sRGB encodes alpha", qvnmat::RGBA8, {1.0, 0.0, 0.5, 0.5}, true, {255, 0, 186, 186}},
        {"R8 takes red", qvnmat::R8, {0.2, 0.9, 0.9, 0.9}, false, {51}},
        {"RG8 takes red and green", qvnmat::RG8, {0.2, 0.4, 0.9, 0.9}, false, {51, 102}},
        {"out of range clamps", qvnmat::RGBA8, {1.5, -0.5, nan, 2.0}, false, {255, 0, 0, 255}},
        {"out of range clamps in sRGB", qvnmat::RGB8, {1.5, nan, -3.0, 1.0}, true, {255, 0, 0}},
    };
    for (const Case& c : cases) {
        Image image = makeImage(2, 2, c.type, {});
        image.fillColor(c.color[0], c.color[1], c.color[2], c.color[3], c.srgb);
        EXPECT_EQ(pixelBytes(image), repeated(c.texel, 4)) << c.label;
    }

    // Filling is limited to 8-bit types, so a 16-bit image has to come through byte for byte
    // unchanged.
    Image sixteen = makeSampleImage<std::uint16_t>(2, 1, qvnmat::R16, {1, 2});
    const Bytes before = pixelBytes(sixteen);
    sixteen.fillColor(1.0, 1.0, 1.0, 1.0, false);
    EXPECT_EQ(pixelBytes(sixteen), before);
}

TEST(FloatBackground, ModesFillTheRenderTarget)
{
    struct Case {
        int mode;
        std::array<float, 4> value;
    };
    // Mode 0 clears to transparent black, 1 to opaque black and 2 to opaque white. The unknown
    // mode 7 behaves as 0 and does not leave the old contents standing.
    const Case cases[] = {{0, {0, 0, 0, 0}}, {1, {0, 0, 0, 1}}, {2, {1, 1, 1, 1}}, {7, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        // Starting from 5.0, a value no mode produces, makes a skipped sample show up as a
        // failure.
        Image target = makeSampleImage<float>(2, 2, qvnmat::RGBA32F, std::vector<float>(16, 5.0f));
        Image::clearFloat(2, 2, target, c.mode);
        const std::vector<float> samples = floatSamples(target);
        for (std::size_t k = 0; k < samples.size(); ++k)
            EXPECT_EQ(samples[k], c.value[k % 4]) << "mode " << c.mode << " sample " << k;
    }
}

TEST(FloatBackground, GradientRunsFromTheFirstStorageRowDown)
{
    Image target = makeSampleImage<float>(2, 4, qvnmat::RGBA32F, std::vector<float>(32, 5.0f));
    Image::clearFloat(2, 4, target, 3);
    const float* samples = floatsOf(target);
    // Four rows have three steps between them, so each row is 0.2 / 3 darker than the one above:
    // 0.9, about 0.833, about 0.767 and 0.7. Alpha is 1 throughout and takes no part in the
    // gradient.
    const float expected[4] = {0.9f, 0.7f + 0.2f * 2 / 3, 0.7f + 0.2f / 3, 0.7f};
    for (int row = 0; row < 4; ++row)
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(samples[row * 8 + k], k % 4 == 3 ? 1.0f : expected[row], 1e-6) << "row " << row;

    // With one row, height - 1 is 0 and cannot serve as the divisor of the gradient. The row has
    // to get the end value 0.7 and not NaN.
    Image single = makeSampleImage<float>(1, 1, qvnmat::RGBA32F, std::vector<float>(4, 5.0f));
    Image::clearFloat(1, 1, single, 3);
    EXPECT_EQ(floatSamples(single), (std::vector<float>{0.7f, 0.7f, 0.7f, 1.0f}));
}

TEST(FloatBackground, WritesOnlyTheRegionAndOnlyInsideARenderTarget)
{
    Image target = makeSampleImage<float>(3, 2, qvnmat::RGBA32F, std::vector<float>(24, 5.0f));
    // The region is 2 x 1 in a 3 x 2 target, so only texels 0 and 1 turn white. Texel 2 lies in
    // the same row but outside the region and keeps its 5.0.
    Image::clearFloat(2, 1, target, 2);
    const std::vector<float> samples = floatSamples(target);
    for (std::size_t texel = 0; texel < 6; ++texel)
        EXPECT_EQ(samples[texel * 4], texel < 2 ? 1.0f : 5.0f) << "texel " << texel;

    // A region larger than the target, or a target of another type, is not written.
    Image::clearFloat(4, 2, target, 0);
    // The region above is too wide and this one too tall. Both are refused whole rather than
    // clipped to the target, so the earlier snapshot still matches.
    Image::clearFloat(3, 3, target, 0);
    EXPECT_EQ(floatSamples(target), samples);
    // Four floats per texel written into this three-channel buffer would run past its end, so the
    // type has to be checked before the first write.
    Image rgb = makeSampleImage<float>(2, 2, qvnmat::RGB32F, std::vector<float>(12, 5.0f));
    Image::clearFloat(2, 2, rgb, 0);
    EXPECT_EQ(floatSamples(rgb), std::vector<float>(12, 5.0f));
}

TEST(ColorMultiply, UnitFactorsReproduceTheImage)
{
    const Bytes bytes = {0, 10, 20, 255, 128, 64, 32, 16};
    const Image source = makeImage(2, 1, qvnmat::RGBA8, bytes, 1);
    // The result is a new image in a texture record and the source stays as it was. With factors
    // of 1 and no colour conversion the texels must come back exactly, alpha included.
    const auto product = qvnx::image::multiplyImageByColor(source, 1.0, 1.0, 1.0, 1.0, false);
    const Image& result = product->getImage();
    EXPECT_EQ(result.pixelType, qvnmat::RGBA8);
    EXPECT_EQ(result.rowOrder, 0);
    EXPECT_EQ(result.colorSpace, 1);
    for (std::uint64_t i = 0; i < 2; ++i)
        EXPECT_EQ(result.getRawPixel(i), source.getRawPixel(i)) << "texel " << i;

    // In sRGB mode each value is decoded, multiplied and encoded again, so rounding may move it by
    // one level even for a factor of 1.
    const auto srgbProduct = qvnx::image::multiplyImageByColor(source, 1.0, 1.0, 1.0, 1.0, true);
    for (std::uint64_t i = 0; i < 2; ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(srgbProduct->getImage().getRawPixel(i)[c], source.getRawPixel(i)[c], 1) << "texel " << i;
}

TEST(ColorMultiply, FactorsApplyPerChannelInTheirColourSpace)
{
    // Two texels stacked vertically, (1, 0.25, 0.5) and (0, 1, 1). With two rows, the row order
    // set next decides which of them getPixel(0) returns.
    Image source = makeSampleImage<float>(1, 2, qvnmat::RGB32F, {1.0f, 0.25f, 0.5f, 0.0f, 1.0f, 1.0f});
    source.rowOrder = 1;
    source.colorSpace = 0;
    // Linear factors are plain products: 1 x 0.5, 0.25 x 2 and 0.5 x 1 all give 0.5. The alpha
    // factor of 0 has no effect because the image has no alpha. Float results are not clamped, so
    // green in the second texel reaches 2.0.
    const auto linear = qvnx::image::multiplyImageByColor(source, 0.5, 2.0, 1.0, 0.0, false);
    const auto srgb = qvnx::image::multiplyImageByColor(source, 0.5, 2.0, 1.0, 0.0, true);
    // The source is marked 0, yet the result is marked 1, and that holds for a linear multiply
    // too.
    EXPECT_EQ(linear->getImage().colorSpace, 1);
    const std::array<double, 4> l = linear->getImage().getPixel(0);
    EXPECT_NEAR(l[0], 0.5, 1e-7);
    EXPECT_NEAR(l[1], 0.5, 1e-7);
    EXPECT_NEAR(l[2], 0.5, 1e-7);
    const std::array<double, 4> s = srgb->getImage().getPixel(0);
    EXPECT_NEAR(s[0], std::pow(0.5, 1 / 2.2), 1e-6); // about 0.73
    // Green is decoded with power 2.2, doubled in linear light and encoded again. That equals 0.25
    // x 2^(1/2.2), about 0.343, well below the 0.5 of the linear product.
    EXPECT_NEAR(s[1], std::pow(std::pow(0.25, 2.2) * 2.0, 1 / 2.2), 1e-6);
    // Logical row 1 stays logical row 1 although the result stores rows bottom-up.
    EXPECT_NEAR(linear->getImage().getPixel(1)[1], 2.0, 1e-7);
}

TEST(FloatRangeMapping, MapsEverySampleOfOneThreeAndFourChannelImages)
{
    Image single = makeSampleImage<float>(3, 1, qvnmat::R32F, {2.0f, 3.0f, 4.0f});
    // Each sample becomes (v - 2) / (4 - 2), so 2, 3 and 4 turn into 0, 0.5 and 1.
    single.normalizeFloatRange(2.0f, 4.0f);
    EXPECT_EQ(floatSamples(single), (std::vector<float>{0.0f, 0.5f, 1.0f}));

    Image rgba = makeSampleImage<float>(1, 1, qvnmat::RGBA32F, {3.0f, 2.0f, 5.0f, 4.0f});
    // Alpha is mapped like the colour channels, 4 to 1. The 5 lies above the range and becomes
    // 1.5, so a caller that needs 0 to 1 has to clamp afterwards.
    rgba.normalizeFloatRange(2.0f, 4.0f);
    EXPECT_EQ(floatSamples(rgba), (std::vector<float>{0.5f, 0.0f, 1.5f, 1.0f}));

    // Two-channel float and 8-bit images are left alone.
    Image two = makeSampleImage<float>(1, 1, qvnmat::RG32F, {3.0f, 3.0f});
    two.normalizeFloatRange(2.0f, 4.0f);
    EXPECT_EQ(floatSamples(two), (std::vector<float>{3.0f, 3.0f}));
    Image bytes = makeImage(1, 1, qvnmat::RGBA8, {3, 3, 3, 3});
    bytes.normalizeFloatRange(2.0f, 4.0f);
    EXPECT_EQ(pixelBytes(bytes), (Bytes{3, 3, 3, 3}));
}

TEST(FloatRangeMapping, EmptyOrBrokenRangesGiveZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // The widths are 0, NaN and infinite. None is a usable divisor, so the samples 2, 3 and 4 all
    // become 0 and no NaN or infinity gets into the image.
    const std::array<std::array<float, 2>, 3> ranges = {{{2.0f, 2.0f}, {nan, 4.0f}, {0.0f, infinity}}};
    for (const auto& range : ranges) {
        Image image = makeSampleImage<float>(1, 1, qvnmat::RGB32F, {2.0f, 3.0f, 4.0f});
        image.normalizeFloatRange(range[0], range[1]);
        EXPECT_EQ(floatSamples(image), std::vector<float>(3, 0.0f)) << range[0] << " .. " << range[1];
    }
}

TEST(QuarterTurns, TurnsTheStorageGrid)
{
    // Storage rows (0 1 2) and (3 4 5).
    const Bytes source = {0, 1, 2, 3, 4, 5};
    struct Case {
        int degrees;
        std::uint64_t width;
        std::uint64_t height;
        Bytes bytes;
    };
    // With the first storage row drawn on top, 90 turns counter-clockwise: the last column (2 5)
    // becomes the first row. 270 turns the other way, so the first column read upwards (3 0) comes
    // first. Both swap width and height, while 180 reverses the order and keeps the size. Other
    // angles do nothing, and -90 is not taken as 270.
    const Case cases[] = {
        {90, 2, 3, {2, 5, 1, 4, 0, 3}},
        {180, 3, 2, {5, 4, 3, 2, 1, 0}},
        {270, 2, 3, {3, 0, 4, 1, 5, 2}},
        {45, 3, 2, source},
        {-90, 3, 2, source},
    };
    for (const Case& c : cases) {
        Image image = makeImage(3, 2, qvnmat::R8, source);
        image.rotate(c.degrees);
        EXPECT_EQ(image.width, c.width) << c.degrees;
        EXPECT_EQ(image.height, c.height) << c.degrees;
        EXPECT_EQ(pixelBytes(image), c.bytes) << c.degrees;
    }
}

TEST(QuarterTurns, FourTurnsGiveTheSourceBackAndOtherTypesStay)
{
    Bytes bytes;
    for (int k = 0; k < 3 * 2 * 4; ++k)
        bytes.push_back(static_cast<std::uint8_t>(k));
    Image rgba = makeImage(3, 2, qvnmat::RGBA8, bytes);
    rgba.rotate(90);
    // Texels move as units of four bytes. Texel 2, bytes 8 to 11, ends the first row of the source
    // and so comes first after the turn.
    EXPECT_EQ((Bytes(rgba.data.get(), rgba.data.get() + 4)), (Bytes{8, 9, 10, 11}));
    // With the turn above these make four, which must restore both size and bytes.
    for (int turn = 0; turn < 3; ++turn)
        rgba.rotate(90);
    EXPECT_EQ(rgba.width, 3u);
    EXPECT_EQ(pixelBytes(rgba), bytes);
    rgba.rotate(90);
    rgba.rotate(270);
    EXPECT_EQ(pixelBytes(rgba), bytes);

    // Six texels of two bytes each. RG8 is not a type that rotate handles, so neither the size nor
    // the bytes may change; a changed size with unturned bytes would garble the picture.
    Image rg = makeImage(3, 2, qvnmat::RG8, Bytes(bytes.begin(), bytes.begin() + 12));
    rg.rotate(90);
    EXPECT_EQ(rg.width, 3u);
    EXPECT_EQ(pixelBytes(rg), Bytes(bytes.begin(), bytes.begin() + 12));
}

TEST(WorkingCopies, ShareTheHeaderAndPointIntoTheCallersBytes)
{
    Image source = makeImage(2, 1, qvnmat::RGB8, {1, 2, 3, 4, 5, 6}, 0);
    source.normalEncoding = 1;
    source.wrapS = 2;
    std::vector<std::uint8_t> copied;
    // One stray byte of the wrong size shows that the vector is resized to the six bytes needed
    // and its old content replaced by zeros.
    std::vector<std::uint8_t> sized{9};
    // The flag chooses between copying the pixels and zeroing them. The returned image points into
    // the vector, so the vector has to outlive it and must not be resized while the image is in
    // use.
    const Image copy = Image::makeWorkingCopy(source, copied, true);
    const Image blank = Image::makeWorkingCopy(source, sized, false);
    EXPECT_EQ(copied, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(sized, Bytes(6, 0));
    EXPECT_EQ(copy.data.get(), copied.data());
    EXPECT_EQ(blank.data.get(), sized.data());
    EXPECT_EQ(copy.rowOrder, 0);
    EXPECT_EQ(copy.normalEncoding, 1);
    EXPECT_EQ(copy.wrapS, 2);
    // Writes through the copy land in the vector, not in the source.
    Image writable = copy;
    // Assigning an Image shares its pixels, so a write through writable shows up in copied. The
    // source has its own storage and keeps its bytes.
    writable.setPlainPixel({0, 0, 0, 0}, 0);
    EXPECT_EQ(pixelBytes(source), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_NE(copied, (Bytes{1, 2, 3, 4, 5, 6}));
}

class NormalTextureConversion : public ::testing::Test {
protected:
    // convert() fetches the operations from the installed service, so installation has to come
    // before the first call.
    NormalTextureConversion() { qvnx::image::installImageServices(); }
    // Takes the image operations down again so that they do not remain installed for tests that
    // follow.
    ~NormalTextureConversion() override { qvn::Service<qvnmat::IImageOps>::uninstall(); }

    static std::shared_ptr<qvnmat::Texture> textureOf(const Image& image)
    {
        return qvnmat::makeTextureFromImage(std::make_shared<qvnmat::TextureImage>(image));
    }
    // Runs the installed conversion, returning what it printed on the standard output.
    static std::string convert(const std::shared_ptr<qvnmat::Texture>& texture, double fromScale, double toScale,
                               std::shared_ptr<qvnmat::Texture>& result)
    {
        ::testing::internal::CaptureStdout();
        // CaptureStdout and GetCapturedStdout must be paired. The conversion's result therefore
        // goes out through a reference, which leaves the return value free for the printed text.
        result = qvnmat::imageOps().convertNormalTexture(texture, fromScale, toScale);
        return ::testing::internal::GetCapturedStdout();
    }
};

// The refusal goes to standard output, with an empty line after it, and not through the log, hence
// the stdout capture. It always comes with the input texture as result, so a refused conversion is
// not a null pointer.
constexpr const char* kDeclined = "ERROR: Conversion not implemented.\n\n";

TEST_F(NormalTextureConversion, TexturesWithNothingToDoComeBackAsTheyAre)
{
    Image twoComponent = makeImage(1, 1, qvnmat::RGB8, {128, 128, 255});
    twoComponent.normalEncoding = 2;
    struct Case {
        std::string label;
        Image image;
        double fromScale;
        std::string printed;
    };
    // The target scale is 1.0 in each case. The first two have nothing to do and stay silent; a
    // float map is passed over even though its scale would change from 2 to 1. The last two cannot
    // be done and print the refusal.
    const Case cases[] = {
        {"8-bit with equal scales", makeImage(1, 1, qvnmat::RGB8, {128, 128, 255}), 1.0, ""},
        {"float map", makeSampleImage<float>(1, 1, qvnmat::RGB32F, {0.0f, 0.0f, 1.0f}), 2.0, ""},
        {"two-component encoding", twoComponent, 2.0, kDeclined},
        {"zero scale", makeImage(1, 1, qvnmat::RGB8, {128, 128, 255}), 0.0, kDeclined},
    };
    for (const Case& c : cases) {
        const auto texture = textureOf(c.image);
        std::shared_ptr<qvnmat::Texture> result;
        EXPECT_EQ(convert(texture, c.fromScale, 1.0, result), c.printed) << c.label;
        // Compares pointers: the very same texture has to come back, not an equal copy.
        EXPECT_EQ(result, texture) << c.label;
    }
}

TEST_F(NormalTextureConversion, ScaleChangesGiveANewRGB8Texture)
{
    // 191 is about 0.5 in x while z is 1. Going from scale 2 to 1 doubles x against z, making them
    // about equal, and normalising gives about 0.71 for each, stored as 217 and 218. Alpha is
    // dropped, so the result is RGB8.
    const auto eightBit = textureOf(makeImage(1, 1, qvnmat::RGBA8, {191, 128, 255, 255}));
    // A wrap mode other than the default lets the sampler check below show that the new texture
    // starts with default settings and does not inherit these.
    eightBit->sampler.wrapS = qvnmat::TextureSampler::kClampToEdge;
    std::shared_ptr<qvnmat::Texture> result;
    EXPECT_EQ(convert(eightBit, 2.0, 1.0, result), "");
    ASSERT_NE(result, eightBit);
    EXPECT_EQ(result->sampler, qvnmat::TextureSampler{});
    EXPECT_EQ(result->image->getPixelType(), qvnmat::RGB8);
    EXPECT_EQ(pixelBytes(result->image->getImage()), (Bytes{217, 128, 218}));

    // 16-bit maps are converted even when the scales are equal.
    const auto sixteenBit = textureOf(makeSampleImage<std::uint16_t>(1, 1, qvnmat::RGB16, {32768, 32768, 65535}));
    // Equal scales end the work early only for 8-bit maps; here the reduction to RGB8 is itself
    // the work. 32768 of 65535 corresponds to about 127.5 and is stored as 127.
    EXPECT_EQ(convert(sixteenBit, 1.0, 1.0, result), "");
    ASSERT_NE(result, sixteenBit);
    EXPECT_EQ(result->sampler, qvnmat::TextureSampler{});
    EXPECT_EQ(pixelBytes(result->image->getImage()), (Bytes{127, 127, 255}));

    // A target scale of 0 is refused like the source scale of 0 above. The call also replaces the
    // earlier result with the input texture.
    EXPECT_EQ(convert(sixteenBit, 1.0, 0.0, result), kDeclined);
    EXPECT_EQ(result, sixteenBit);
}

} // namespace fillsTest
