/*
 * Checks the JPEG, WebP and PNG encoders by examining the files they produce. Test images go in,
 * the encoded bytes come back as a blob or a byte vector, and helpers read their headers or decode
 * them with stb_image or libwebp for comparison with the source. Tests in the TextureEncoders
 * suite can also compare captured warning and error text, which accumulates until a test clears
 * it. The last test covers the dispatcher that chooses an encoder and decides where its output
 * lands.
 */
#include "image/texturefiles/TextureEncoders.h"
#include "EncodedFileChecks.h"
#include "TestImageFiles.h"
#include "image/texturefiles/TextureLibraries.h"
#include "tests/asset/LogCapture.h"

#include <gtest/gtest.h>

#include <stb_image.h>
#include <webp/decode.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

using qvnmat::Image;
using qvntest::makeImage;
using qvntest::uniformImage;
using qvnx::image::TextureExportOptions;

namespace {

// Compared with the whole captured stream, so the final newline counts and a second copy of the
// message would fail the test.
constexpr const char* kJpegAlphaWarning = "WARNING: Saving RGBA file to JPEG, alpha component will be ignored.\n";

// A width x height RGB8 (or RGBA8) image whose texel k has colour number k mod distinct, all
// colour numbers below 300 naming distinct colours.
Image colorful(std::uint64_t width, std::uint64_t height, int channels = 3, std::uint64_t distinct = 300)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t texel = 0; texel < width * height; ++texel) {
        // Red repeats after 256 colours, and green then tells them apart: colour 0 has green 0,
        // colour 256 has 50 + 256 % 7 = 54. The k % 7 part stays below the step of 50, so the two
        // ranges cannot meet.
        const std::uint64_t k = texel % distinct;
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k / 256 * 50 + k % 7),
                                   static_cast<std::uint8_t>(k * 13)});
        if (channels == 4)
            bytes.push_back(static_cast<std::uint8_t>(k * 5));
    }
    return makeImage(width, height, channels == 4 ? qvnmat::RGBA8 : qvnmat::RGB8, bytes);
}

// Copies the data so that the result outlives the blob. A null blob becomes an empty vector, which
// then fails the caller's checks on content.
std::vector<std::uint8_t> blobBytes(const qvnx::image::CompressedBlob& blob)
{
    return blob ? std::vector<std::uint8_t>(blob->data, blob->data + blob->length) : std::vector<std::uint8_t>{};
}

// Decoded pixels of PNG or JPEG bytes with the given channel count.
std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& bytes, int channels)
{
    // stb_image converts to the requested channel count, and c receives the count found in the
    // file, which is not used here. A failed decode gives an empty vector.
    int w = 0, h = 0, c = 0;
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &c, channels);
    if (!pixels)
        return {};
    std::vector<std::uint8_t> out(pixels, pixels + static_cast<std::size_t>(w * h * channels));
    stbi_image_free(pixels);
    return out;
}

// The base class supplies the warning and err streams read below. GoogleTest does not allow TEST
// and TEST_F in one suite, so the tests without a fixture use another suite name.
class TextureEncoders : public LogCapture {};

} // namespace

TEST(TextureEncoderPixels, ToU8PixelsConvertsSampleKinds)
{
    const Image rgb = makeImage(1, 1, qvnmat::RGB8, {1, 2, 3});
    // Equal pointers show that the pixels are borrowed, not copied, so the image must outlive the
    // result.
    EXPECT_EQ(qvnx::image::toU8Pixels(rgb, 3).data, rgb.data.get()); // no conversion needed

    // The caller gives the byte count, which must match the pixels and channels asked for.
    // Temporary images in the calls below last until the full expression ends, so the data is
    // still there when it is copied.
    const auto asVector = [](const qvnx::image::U8Pixels& p, std::size_t n) {
        return std::vector<std::uint8_t>(p.data, p.data + n);
    };
    EXPECT_EQ(asVector(qvnx::image::toU8Pixels(uniformImage(1, 1, qvnmat::R8, {9}), 3), 3),
              (std::vector<std::uint8_t>{9, 0, 0}));
    // A missing alpha is filled with 255, whereas missing colour channels, as in the grey case
    // above, are filled with 0.
    EXPECT_EQ(asVector(qvnx::image::toU8Pixels(rgb, 4), 4), (std::vector<std::uint8_t>{1, 2, 3, 255}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Floats are clamped and truncated, 0.5 x 255 = 127.5 giving 127, and NaN becomes 0.
    const Image floats = qvntest::makeSampleImage<float>(1, 1, qvnmat::RGBA32F, {-0.5f, 0.5f, 1.5f, nan});
    EXPECT_EQ(asVector(qvnx::image::toU8Pixels(floats, 4), 4), (std::vector<std::uint8_t>{0, 127, 255, 0}));
    // 16-bit samples do not follow the truncation used for floats: 32768 / 65535 x 255 is about
    // 127.502, which would give 127, but 128 is expected.
    const Image words = qvntest::makeSampleImage<std::uint16_t>(1, 1, qvnmat::RGB16, {65535, 32768, 385});
    EXPECT_EQ(asVector(qvnx::image::toU8Pixels(words, 3), 3), (std::vector<std::uint8_t>{255, 128, 1}));
    EXPECT_EQ(qvnx::image::toU8Pixels(Image{}, 3).data, nullptr);
}

TEST_F(TextureEncoders, JpegDropsAlphaAndWarnsOnlyForTransparency)
{
    Image opaque = uniformImage(8, 8, qvnmat::RGBA8, {200, 100, 50, 255});
    std::vector<std::uint8_t> out;
    TextureExportOptions options;
    ASSERT_TRUE(qvnx::image::encodeJpegToMemory(out, opaque, 0, options));
    // An alpha channel alone is no reason to warn; the pixels have to contain an alpha below 255.
    EXPECT_EQ(warning.str(), "");
    EXPECT_EQ(qvntest::readJpegFacts(out).components, 3);

    Image translucent = opaque.clone();
    // Byte 3 is the alpha of the first texel. One texel a single step below opaque is enough to
    // trigger the warning.
    translucent.data.get()[3] = 254;
    ASSERT_TRUE(qvnx::image::encodeJpegToMemory(out, translucent, 0, options));
    EXPECT_EQ(warning.str(), kJpegAlphaWarning);
    // Without this reset the earlier warning would still be in the stream and the quiet check
    // would fail.
    warning.str("");
    options.quiet = true;
    ASSERT_TRUE(qvnx::image::encodeJpegToMemory(out, translucent, 0, options));
    EXPECT_EQ(warning.str(), "");
}

TEST_F(TextureEncoders, JpegRefusesTwoChannels)
{
    const Image greyAlpha = uniformImage(4, 4, qvnmat::RG8, {1, 2});
    qvnx::image::EncodedImage encoded;
    // Goes through encodeImage, the route on which the failure is logged. The quiet option below
    // silences the message but leaves the result false.
    EXPECT_FALSE(qvnx::image::encodeImage(greyAlpha, qvnx::image::ImageEncoding::kJpeg, 0, {}, encoded));
    EXPECT_EQ(err.str(), "ERROR: Compressing texture to JPG image in memory failed\n");
    err.str("");
    TextureExportOptions quiet;
    quiet.quiet = true;
    EXPECT_FALSE(qvnx::image::encodeImage(greyAlpha, qvnx::image::ImageEncoding::kJpeg, 0, quiet, encoded));
    EXPECT_EQ(err.str(), "");
}

TEST_F(TextureEncoders, JpegIsBaselineWithLumaTablesForEveryComponent)
{
    const Image image = colorful(32, 16);
    // The texture type changes only the expected quality, so the structural checks run for both
    // values.
    for (const int textureType : {0, qvnx::image::kExportTextureTypeNormal}) {
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(qvnx::image::encodeJpegToMemory(out, image, textureType, {}));
        const qvntest::JpegFacts facts = qvntest::readJpegFacts(out);
        EXPECT_TRUE(facts.baseline);
        ASSERT_EQ(facts.components, 3);
        // Each byte holds the horizontal factor in its high half and the vertical one in its low
        // half. Luma at 2 x 2 against 1 x 1 for the others means chroma is stored at half
        // resolution both ways.
        EXPECT_EQ(facts.sampling, (std::vector<int>{0x22, 0x11, 0x11}));
        // The three components refer to table 0, and the check on quantTables[1] below confirms
        // that no second table was written.
        EXPECT_EQ(facts.quantTableIds, (std::vector<int>{0, 0, 0}));
        const int quality = textureType == qvnx::image::kExportTextureTypeNormal ? 95 : 90;
        EXPECT_EQ(facts.quantTables[0], qvntest::expectedLuminanceTable(quality)) << "texture type " << textureType;
        EXPECT_TRUE(facts.quantTables[1].empty());
        // A full-size decode shows that the scan data is usable, not just the headers; pixel
        // values are not compared because JPEG is lossy.
        EXPECT_EQ(decode(out, 3).size(), 32u * 16u * 3u);
    }
    // One channel gives a grey JPEG.
    std::vector<std::uint8_t> grey;
    ASSERT_TRUE(qvnx::image::encodeJpegToMemory(grey, uniformImage(8, 8, qvnmat::R8, {77}), 0, {}));
    EXPECT_EQ(qvntest::readJpegFacts(grey).components, 1);
}

TEST_F(TextureEncoders, WebpLosslessAtQualityOneHundred)
{
    const Image image = colorful(16, 16);
    TextureExportOptions options;
    options.webpQuality = 100;
    // The chunk name tells the formats apart: VP8L is lossless, while "VP8 ", whose trailing space
    // is part of the four-character name, is lossy. Quality 100 switches to lossless and 99 does
    // not.
    EXPECT_EQ(qvntest::webpFirstChunk(blobBytes(qvnx::image::encodeWebp(image, 0, options))), "VP8L");
    options.webpQuality = 99;
    EXPECT_EQ(qvntest::webpFirstChunk(blobBytes(qvnx::image::encodeWebp(image, 0, options))), "VP8 ");
    // Normal maps use their own quality.
    options.webpQualityNormals = 100;
    EXPECT_EQ(qvntest::webpFirstChunk(
                  blobBytes(qvnx::image::encodeWebp(image, qvnx::image::kExportTextureTypeNormal, options))),
              "VP8L");

    // A grey image carries its value in the first channel only.
    options.webpQuality = 100;
    const std::vector<std::uint8_t> grey =
        blobBytes(qvnx::image::encodeWebp(uniformImage(4, 4, qvnmat::R8, {90}), 0, options));
    int w = 0, h = 0;
    std::uint8_t* rgb = WebPDecodeRGB(grey.data(), grey.size(), &w, &h);
    // An ASSERT, because the next statement reads through the pointer.
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ((std::vector<std::uint8_t>{rgb[0], rgb[1], rgb[2]}), (std::vector<std::uint8_t>{90, 0, 0}));
    WebPFree(rgb);
    EXPECT_EQ(err.str(), "");
}

TEST_F(TextureEncoders, WebpBeyondTheLibrarySideLimitFails)
{
    // WebP allows at most 16383 pixels per side, so this width is one too many. The pixel contents
    // do not matter and are left unset.
    const Image tooWide = makeImage(16384, 1, qvnmat::RGB8, {});
    EXPECT_EQ(qvnx::image::encodeWebp(tooWide, 0, {}), nullptr);
    EXPECT_EQ(err.str(), "ERROR: writing texture to memory failed!\n");
}

TEST_F(TextureEncoders, PngKeepsPixelsAndPng8QuantisesOnlyRgb)
{
    const Image rgba = colorful(20, 20, 4);
    const std::vector<std::uint8_t> plain =
        blobBytes(qvnx::image::encodePng(rgba, qvnx::image::ImageEncoding::kPng8, false));
    // Colour type 6 is truecolour with alpha: asking for kPng8 does not reduce an RGBA image to a
    // palette, so its pixels survive exactly.
    EXPECT_EQ(qvntest::readPngFacts(plain).colorType, 6);
    EXPECT_EQ(decode(plain, 4), qvntest::pixelBytes(rgba));

    // 300 distinct colours, each twice: enough pixels for LodePNG to keep the palette.
    const Image rgb = colorful(20, 30);
    const std::vector<std::uint8_t> palette =
        blobBytes(qvnx::image::encodePng(rgb, qvnx::image::ImageEncoding::kPng8, false));
    const qvntest::PngFacts facts = qvntest::readPngFacts(palette);
    // Colour type 3 is a palette. The source has 300 colours and a palette holds at most 256, so
    // some must merge; the lower bound of 128 guards against a quantiser that throws away far more
    // than needed.
    EXPECT_EQ(facts.colorType, 3);
    EXPECT_GT(facts.paletteEntries, 128);
    EXPECT_LE(facts.paletteEntries, 256);
    const std::vector<std::uint8_t> decoded = decode(palette, 3);
    // Packed into one number each (a set of byte vectors compares them with memcmp, on which
    // gcc 12 at -O3 warns falsely of an out-of-range read).
    std::set<std::uint32_t> distinct;
    for (std::size_t k = 0; k + 3 <= decoded.size(); k += 3)
        distinct.insert(decoded[k] | std::uint32_t{decoded[k + 1]} << 8 | std::uint32_t{decoded[k + 2]} << 16);
    // An empty decode would pass the limit on distinct colours without testing anything, so the
    // size is checked as well.
    EXPECT_EQ(decoded.size(), 600u * 3u);
    EXPECT_LE(distinct.size(), 256u);

    // An ordinary PNG of the same image is lossless.
    EXPECT_EQ(decode(blobBytes(qvnx::image::encodePng(rgb, qvnx::image::ImageEncoding::kPng, false)), 3),
              qvntest::pixelBytes(rgb));
    // Checked before the deliberate failure below, so the message that follows can come only from
    // the empty image.
    EXPECT_EQ(err.str(), "");

    EXPECT_EQ(qvnx::image::encodePng(Image{}, qvnx::image::ImageEncoding::kPng, false), nullptr);
    EXPECT_EQ(err.str(), "ERROR: writing texture to memory failed!\n");
}

// The quick PNG handed to basisu must give it the very file contents the ordinary encoder
// would: the same pixels and the same colour type (LodePNG picks the type from the pixels).
TEST(TextureEncoderPixels, UncompressedPngKeepsThePixelsAndTheColourTypeOfTheOrdinaryOne)
{
    // Steps of 7 and 3 are odd, so values do not repeat within 256 texels. The 153 texels used
    // below therefore carry 153 different greys, too many for a bit depth under 8.
    const auto grey = [](std::uint64_t width, std::uint64_t height, int channels) {
        std::vector<std::uint8_t> bytes;
        for (std::uint64_t k = 0; k < width * height; ++k) {
            bytes.push_back(static_cast<std::uint8_t>(k * 7));
            if (channels == 2)
                bytes.push_back(static_cast<std::uint8_t>(k * 3));
        }
        return makeImage(width, height, channels == 2 ? qvnmat::RG8 : qvnmat::R8, bytes);
    };
    Image opaque = colorful(21, 13, 4, 500);
    // Starts at the first alpha byte and visits one per texel. With alpha at 255 throughout,
    // LodePNG is free to drop the channel, and both encoders have to make the same choice.
    for (std::size_t k = 3; k < opaque.pixelByteCount(); k += 4)
        opaque.data.get()[k] = 255;
    // channels must match the pixel type of the image, because the encoders receive only a bare
    // pointer and this count.
    struct Case {
        const char* name;
        Image image;
        int channels;
    };
    // The cases steer LodePNG towards different colour types. The one with 12 colours fits a
    // palette, while the RGB case with 1000 has too many for one.
    const Case cases[] = {
        {"grey", grey(17, 9, 1), 1},           {"grey and alpha", grey(9, 17, 2), 2},
        {"rgb", colorful(40, 30, 3, 1000), 3}, {"rgb of few colours", colorful(16, 16, 3, 12), 3},
        {"rgba", colorful(19, 23, 4, 700), 4}, {"rgba, opaque", opaque, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Index 0 holds the ordinary file and index 1 the uncompressed one, matching the value of
        // fast.
        std::vector<std::uint8_t> files[2];
        for (int fast = 0; fast < 2; ++fast) {
            std::uint8_t* out = nullptr;
            std::size_t size = 0;
            const std::uint8_t* pixels = c.image.data.get();
            ASSERT_TRUE(fast ? qvnx::image::codec::encodePngMemoryUncompressed(pixels, c.image.width, c.image.height,
                                                                               c.channels, out, size)
                             : qvnx::image::codec::encodePngMemory(pixels, c.image.width, c.image.height, c.channels,
                                                                   out, size));
            // The encoder hands over a malloc buffer, so its contents are copied before std::free
            // releases it.
            files[fast].assign(out, out + size);
            std::free(out);
        }
        // Sizes and compressed data may differ between the two files, so only colour type, bit
        // depth and decoded pixels are compared.
        EXPECT_EQ(qvntest::readPngFacts(files[1]).colorType, qvntest::readPngFacts(files[0]).colorType);
        EXPECT_EQ(qvntest::readPngFacts(files[1]).bitDepth, qvntest::readPngFacts(files[0]).bitDepth);
        EXPECT_EQ(decode(files[1], c.channels), qvntest::pixelBytes(c.image));
        EXPECT_EQ(decode(files[0], c.channels), qvntest::pixelBytes(c.image));
    }
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    // Null pixels and a channel count of 5 are both refused. The outputs must stay null and 0,
    // which tells a caller that there is nothing to free.
    EXPECT_FALSE(qvnx::image::codec::encodePngMemoryUncompressed(nullptr, 4, 4, 3, out, size));
    EXPECT_FALSE(qvnx::image::codec::encodePngMemoryUncompressed(cases[0].image.data.get(), 17, 9, 5, out, size));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(TextureEncoders, DispatchFillsBlobOrBytes)
{
    const Image image = colorful(8, 8);
    qvnx::image::EncodedImage png;
    ASSERT_TRUE(qvnx::image::encodeImage(image, qvnx::image::ImageEncoding::kPng, 0, {}, png));
    // PNG output lands in the blob and JPEG output in the byte vector; the other member stays
    // empty, so callers can tell which one to read.
    EXPECT_NE(png.blob, nullptr);
    EXPECT_TRUE(png.bytes.empty());
    qvnx::image::EncodedImage jpeg;
    ASSERT_TRUE(qvnx::image::encodeImage(image, qvnx::image::ImageEncoding::kJpeg, 0, {}, jpeg));
    EXPECT_EQ(jpeg.blob, nullptr);
    EXPECT_FALSE(jpeg.bytes.empty());
    std::vector<std::uint8_t> copy;
    ASSERT_TRUE(qvnx::image::encodePngToMemory(copy, image, qvnx::image::ImageEncoding::kPng, 0, {}));
    // Both routes must give identical bytes, so the copying variant may not use different encoder
    // settings.
    EXPECT_EQ(copy, blobBytes(png.blob));

    qvnx::image::EncodedImage other;
    // Two named formats without an encoder here and two values outside the usual range. They
    // return false without logging anything, unlike a JPEG that fails while being encoded.
    for (const qvnx::image::ImageEncoding encoding :
         {qvnx::image::ImageEncoding::kBmp, qvnx::image::ImageEncoding::kTga,
          static_cast<qvnx::image::ImageEncoding>(8), static_cast<qvnx::image::ImageEncoding>(-1)})
        EXPECT_FALSE(qvnx::image::encodeImage(image, encoding, 0, {}, other));
    EXPECT_EQ(err.str(), "");
}
