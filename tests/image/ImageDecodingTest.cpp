/*
 * Encodes tiny pictures in memory, decodes them through the project's readers and compares pixel
 * type, size and bytes with known values. The fixture tests write their files into a scratch
 * folder, call readImageFile, readImageHeader or decodeImageBytes, and then compare the text
 * caught in the inherited err, warning and info streams, so silence is checked as well as
 * messages. Those streams accumulate within a test, which is why err is emptied between two
 * expected messages. The JPEG tests need neither files nor logs: they decode from memory and
 * either compare with stb_image or feed in cut and altered streams.
 */
#include "image/texturefiles/ImageDecoding.h"
#include "TestImageFiles.h"
#include "core/Log.h"
#include "image/texturefiles/StbDecoding.h"
#include "image/texturefiles/TextureLibraries.h"
#include "tests/asset/LogCapture.h"
#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <omp.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <filesystem>
#include <sstream>

using qvnmat::Image;
using qvntest::pixelBytes;

namespace {

class ImageDecoding : public LogCapture {
protected:
    // Name and content are independent here, so a test can store PNG bytes under a .webp name. The
    // full path comes back as a string because the readers take it in that form and repeat it in
    // their error lines.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const std::filesystem::path path = folder.path() / name;
        qvntest::writeBytes(path, bytes);
        return path.string();
    }

    // gtest builds a new fixture object for each test, so the folder object is constructed before
    // a test body and destroyed after it, and no test relies on a file written by another.
    qvntest::ScratchFolder folder{"qvn-image-decoding"};
};

} // namespace

TEST_F(ImageDecoding, GreyPngGivesOneChannel)
{
    const std::string path = write("grey.png", qvntest::encodePng(2, 1, 1, {17, 200}));
    Image image;
    ASSERT_TRUE(qvnx::image::readImageFile(path, image, false));
    EXPECT_EQ(image.pixelType, qvnmat::R8);
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 1u);
    // Files decoded from PNG come out with rowOrder 0. The picture has a single row, so the byte
    // comparison alone could not show a change of row order.
    EXPECT_EQ(image.rowOrder, 0);
    EXPECT_EQ(pixelBytes(image), (std::vector<std::uint8_t>{17, 200}));
}

TEST_F(ImageDecoding, GreyAndAlphaIsWidenedAndOpaqueAlphaDropped)
{
    // Two grey and alpha texels, (10,128) and (20,255). Each grey value is repeated into red,
    // green and blue and its alpha follows, so (10,128) becomes 10,10,10,128. The third argument
    // asks for opaque alpha to be dropped, but the 128 in the first texel is enough to keep the
    // channel.
    const std::string translucent = write("ga.png", qvntest::encodePng(2, 1, 2, {10, 128, 20, 255}));
    Image image;
    ASSERT_TRUE(qvnx::image::readImageFile(translucent, image, true));
    EXPECT_EQ(image.pixelType, qvnmat::RGBA8);
    EXPECT_EQ(pixelBytes(image), (std::vector<std::uint8_t>{10, 10, 10, 128, 20, 20, 20, 255}));

    // Both alphas are 255 now, so the same file gives two results: false keeps RGBA8 with eight
    // bytes, true gives RGB8 with six. A caller that passes true must therefore read pixelType
    // afterwards and not assume four channels.
    const std::string opaque = write("ga-opaque.png", qvntest::encodePng(2, 1, 2, {10, 255, 20, 255}));
    Image kept;
    ASSERT_TRUE(qvnx::image::readImageFile(opaque, kept, false));
    EXPECT_EQ(kept.pixelType, qvnmat::RGBA8);
    Image dropped;
    ASSERT_TRUE(qvnx::image::readImageFile(opaque, dropped, true));
    EXPECT_EQ(dropped.pixelType, qvnmat::RGB8);
    EXPECT_EQ(pixelBytes(dropped), (std::vector<std::uint8_t>{10, 10, 10, 20, 20, 20}));
}

TEST_F(ImageDecoding, OneTranslucentTexelKeepsTheAlpha)
{
    // 254 is the closest value to opaque, so the check for droppable alpha has to be exact; a
    // tolerance of even one level would lose this channel.
    const std::string path = write("rgba.png", qvntest::encodePng(2, 1, 4, {1, 2, 3, 255, 4, 5, 6, 254}));
    Image image;
    ASSERT_TRUE(qvnx::image::readImageFile(path, image, true));
    EXPECT_EQ(image.pixelType, qvnmat::RGBA8);
    EXPECT_EQ(pixelBytes(image), (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 254}));
}

TEST_F(ImageDecoding, WebpNamedFileHoldingAPngDecodesThroughStb)
{
    // The content has to win over the name: the .webp extension alone must not make the read fail,
    // and trying the other decoder must not leave a message in err.
    const std::string path = write("x.webp", qvntest::encodePng(1, 1, 3, {9, 8, 7}));
    Image image;
    ASSERT_TRUE(qvnx::image::readImageFile(path, image, false));
    EXPECT_EQ(image.pixelType, qvnmat::RGB8);
    EXPECT_EQ(pixelBytes(image), (std::vector<std::uint8_t>{9, 8, 7}));
    EXPECT_EQ(err.str(), "");
}

TEST_F(ImageDecoding, WebpFilesDecodeToThreeOrFourChannels)
{
    const std::vector<std::uint8_t> rgb{1, 2, 3, 4, 5, 6};
    const std::vector<std::uint8_t> rgba{1, 2, 3, 40, 4, 5, 6, 255};
    Image opaque;
    // The decoded bytes are compared exactly, so encodeWebp has to store these values without
    // loss; a lossy setting in that helper would break this test without a change in the decoder.
    ASSERT_TRUE(qvnx::image::readImageFile(write("rgb.webp", qvntest::encodeWebp(2, 1, 3, rgb)), opaque, false));
    EXPECT_EQ(opaque.pixelType, qvnmat::RGB8);
    EXPECT_EQ(pixelBytes(opaque), rgb);
    Image translucent;
    // Dropping is requested, yet the first texel's alpha of 40 keeps the fourth channel, the same
    // rule as for PNG.
    ASSERT_TRUE(qvnx::image::readImageFile(write("rgba.webp", qvntest::encodeWebp(2, 1, 4, rgba)), translucent, true));
    EXPECT_EQ(translucent.pixelType, qvnmat::RGBA8);
    EXPECT_EQ(pixelBytes(translucent), rgba);

    // The extension is compared with case: photo.WEBP is not a WebP file and stb cannot read it.
    Image upper;
    EXPECT_FALSE(qvnx::image::readImageFile(write("photo.WEBP", qvntest::encodeWebp(2, 1, 3, rgb)), upper, false));
}

TEST_F(ImageDecoding, FailuresLeaveAnEmptyImageAndOneErrorLine)
{
    const std::string missing = (folder.path() / "missing.png").string();
    // The image starts out as a filled 2 x 2 picture, so the checks below show that a failed read
    // clears what the caller passed in and does not just leave it alone.
    Image image = qvntest::makeImage(2, 2, qvnmat::R8, {1, 2, 3, 4});
    EXPECT_FALSE(qvnx::image::readImageFile(missing, image, false));
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_FALSE(image.data);
    // The whole stream is compared, so a second message from a lower layer would fail here too.
    EXPECT_EQ(err.str(), "ERROR: Cannot read image file \"" + missing + "\"\n");

    // Without this the next comparison would still see the message about the missing file in front
    // of the new one.
    err.str("");
    // Unrecognised content gives the same line as an absent file, with no reason added after the
    // path. Only the size refusals in the next test carry one.
    const std::string garbage = write("garbage.png", {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_FALSE(qvnx::image::readImageFile(garbage, image, false));
    EXPECT_EQ(err.str(), "ERROR: Cannot read image file \"" + garbage + "\"\n");
}

TEST_F(ImageDecoding, OversizedHeadersAndFilesAreRefusedBeforeDecoding)
{
    // The dimensions are only declared in the header: 20000 x 20000 is 400 million texels. The
    // distinct message shows that the refusal comes from the declared size and not from a failed
    // decode.
    const std::string huge = write("huge.png", qvntest::pngDeclaringSize(20000, 20000));
    Image image;
    EXPECT_FALSE(qvnx::image::readImageFile(huge, image, false));
    EXPECT_EQ(err.str(), "ERROR: Cannot read image file \"" + huge + "\": image is too large\n");
    EXPECT_EQ(image.width, 0u);

    // 16384 x 16385 texels are over the texel budget although each side is not.
    err.str("");
    // One row more than 16384 x 16384, which is 2^28 or 268,435,456 texels. The limit therefore
    // has to be applied to the product of the sides, computed without overflow, and not only to
    // each side.
    const std::string many = write("many.png", qvntest::pngDeclaringSize(16384, 16385));
    EXPECT_FALSE(qvnx::image::readImageFile(many, image, false));
    EXPECT_NE(err.str().find("image is too large"), std::string::npos);

    // A file above 1 GiB is not read at all (the sparse file takes no disk space).
    err.str("");
    const std::filesystem::path big = folder.path() / "big.png";
    // A valid 1 x 1 picture comes first, so its header declares a tiny size and the refusal below
    // can only be due to the length of the file.
    qvntest::writeBytes(big, qvntest::encodePng(1, 1, 1, {0}));
    // (1 << 30) + 1 is one byte above 1 GiB. The shift is done in uintmax_t, the type resize_file
    // takes.
    std::filesystem::resize_file(big, (std::uintmax_t{1} << 30) + 1);
    EXPECT_FALSE(qvnx::image::readImageFile(big.string(), image, false));
    EXPECT_EQ(err.str(), "ERROR: Cannot read image file \"" + big.string() + "\": image is too large\n");
}

TEST_F(ImageDecoding, HeaderReadsWithoutDecoding)
{
    std::vector<std::uint8_t> rgb(4 * 2 * 3, 90);
    const std::string jpeg = write("photo.jpg", qvntest::encodeJpeg(4, 2, 3, rgb));
    Image image;
    ASSERT_TRUE(qvnx::image::readImageHeader(jpeg, image));
    EXPECT_EQ(image.pixelType, qvnmat::RGB8);
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 2u);
    // A header read fills in type and size but leaves data null, so code that receives such an
    // image must test data before it touches pixels.
    EXPECT_FALSE(image.data);

    const std::string greyAlpha = write("ga.png", qvntest::encodePng(1, 1, 2, {1, 2}));
    // The same image object is reused and has to be overwritten. Grey with alpha is reported as
    // RGBA8, the type readImageFile gives after widening, so the header and a decode that keeps
    // alpha agree.
    ASSERT_TRUE(qvnx::image::readImageHeader(greyAlpha, image));
    EXPECT_EQ(image.pixelType, qvnmat::RGBA8);

    const std::string webp = write("rgb.webp", qvntest::encodeWebp(1, 1, 3, {1, 2, 3}));
    // Headers of WebP files are not reported, although readImageFile decodes such files. Unlike a
    // failed decode, a failed header read writes nothing, which the empty err at the end confirms
    // for both failures.
    EXPECT_FALSE(qvnx::image::readImageHeader(webp, image));
    EXPECT_FALSE(qvnx::image::readImageHeader((folder.path() / "none.png").string(), image));
    EXPECT_EQ(err.str(), "");
}

TEST_F(ImageDecoding, WebpVersionIsWrittenOnceAcrossThreads)
{
    const std::string path = write("rgb.webp", qvntest::encodeWebp(2, 2, 3, std::vector<std::uint8_t>(12, 50)));
    // The notice needs a raised verbosity. The next test sets no level itself and expects silence,
    // so the 4 set here must not still be in force when that one runs.
    qvn::setVerbosity(4);
    // Whether the notice was already written is remembered outside the fixture, so it is reset
    // here to keep the result independent of WebP files decoded by earlier tests in the same
    // process.
    qvnx::image::resetWebpVersionNotice();
    int decoded = 0;
#pragma omp parallel for num_threads(4) reduction(+ : decoded)
    // Each iteration has its own Image, and the reduction adds up the threads' private counts. A
    // failing ASSERT_TRUE would return out of the parallel region, which OpenMP does not allow, so
    // successes are counted and checked after the loop.
    for (int i = 0; i < 4; ++i) {
        Image image;
        if (qvnx::image::readImageFile(path, image, false))
            ++decoded;
    }
    EXPECT_EQ(decoded, 4);
    // Two threads both finding the notice unwritten would put the line in twice and fail this
    // comparison. The text includes the library version, so it has to follow a change of the WebP
    // library.
    EXPECT_EQ(info.str(), "WebP decoder version: 1.2.4\n");
}

TEST_F(ImageDecoding, WebpVersionIsNotWrittenAtTheDefaultVerbosity)
{
    // Resetting first means the empty info below is due to the verbosity and not to a notice
    // already used up.
    qvnx::image::resetWebpVersionNotice();
    Image image;
    ASSERT_TRUE(qvnx::image::readImageFile(write("a.webp", qvntest::encodeWebp(1, 1, 3, {1, 2, 3})), image, false));
    EXPECT_EQ(info.str(), "");
}

TEST_F(ImageDecoding, EmbeddedBytes)
{
    const std::vector<std::uint8_t> webp = qvntest::encodeWebp(2, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    int channels = 0;
    // The format is named by the MIME type in this call and by the .webp file name in the next
    // one; either is enough. Texels stay tightly packed, with width, height and channels returned
    // beside them.
    ASSERT_TRUE(
        qvnx::image::decodeImageBytes("", "image/webp", webp.data(), webp.size(), pixels, width, height, channels));
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(
        qvnx::image::decodeImageBytes("tex/a.webp", "", webp.data(), webp.size(), pixels, width, height, channels));

    // PNG bytes are left to the caller's own decoder.
    const std::vector<std::uint8_t> png = qvntest::encodePng(1, 1, 1, {3});
    // False here means that the format is not handled, not that the data is bad, so nothing is
    // logged and the caller can go on to its own decoder.
    EXPECT_FALSE(
        qvnx::image::decodeImageBytes("a.png", "image/png", png.data(), png.size(), pixels, width, height, channels));
    EXPECT_EQ(err.str(), "");
}

TEST_F(ImageDecoding, DamagedKtx2BytesGiveFalseSilently)
{
    // Eight bytes are fewer than the twelve of a KTX2 identifier, so the data ends before a header
    // can be read. The format is claimed by MIME type or by name, yet the answer is the same quiet
    // false as for an unhandled format.
    const std::vector<std::uint8_t> bytes{0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB};
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    int channels = 0;
    EXPECT_FALSE(
        qvnx::image::decodeImageBytes("", "image/ktx2", bytes.data(), bytes.size(), pixels, width, height, channels));
    EXPECT_FALSE(
        qvnx::image::decodeImageBytes("texture.ktx2", "", bytes.data(), bytes.size(), pixels, width, height, channels));
    EXPECT_EQ(err.str() + warning.str(), "");
}

// JPEG goes through libjpeg-turbo: its pixels stay within a few levels of stb_image's decode
// of the same bytes, for both encoders' sampling (4:2:0 and 4:4:4), odd sizes and every
// requested channel count.
TEST(JpegDecoding, AgreesWithStbImageWithinAFewLevels)
{
    // Neither side is a multiple of 8 or 16, so the last JPEG blocks in both directions are only
    // partly used and 4:2:0 colour has to be expanded to an odd width and height.
    constexpr int kWidth = 37;
    constexpr int kHeight = 29;
    const auto smooth = [](int channels) {
        std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * channels);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < channels; ++c)
                    pixels[(std::size_t(y) * kWidth + x) * channels + c] =
                        std::uint8_t(40 + 4 * x + 2 * y + 30 * c + 20 * std::sin(0.3 * (x + y)));
        return pixels;
    };
    // A requested count of 0 keeps the channels of the file; other values ask for a conversion.
    // outChannels is what the pixel buffer really holds, so it equals requested unless that is 0,
    // where it equals fileChannels.
    const struct {
        const char* label;
        bool subsampled;
        int fileChannels;
        int requested;
        int outChannels;
    } cases[] = {
        {"4:2:0 colour", true, 3, 0, 3},    {"4:4:4 colour", false, 3, 0, 3}, {"grey", true, 1, 0, 1},
        {"colour as RGBA", false, 3, 4, 4}, {"grey as RGB", true, 1, 3, 3},   {"colour as grey", true, 3, 1, 1},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> source = smooth(c.fileChannels);
        std::vector<std::uint8_t> bytes;
        // The choice of encoder selects the sampling: encodeJpegMemory supplies the 4:2:0 streams
        // and the test helper encodeJpeg the 4:4:4 ones.
        if (c.subsampled) {
            ASSERT_TRUE(
                qvnx::image::codec::encodeJpegMemory(source.data(), kWidth, kHeight, c.fileChannels, 90, bytes));
        } else {
            bytes = qvntest::encodeJpeg(kWidth, kHeight, c.fileChannels, source);
        }
        ASSERT_TRUE(qvnx::image::stb::isJpeg(bytes.data(), bytes.size())) << c.label;
        qvnx::image::stb::ImageInfo turbo;
        // The decoder hands over a buffer released with std::free, and unique_ptr does so even
        // when an ASSERT leaves the test early.
        std::unique_ptr<std::uint8_t, decltype(&std::free)> ours(
            qvnx::image::stb::loadJpegFromMemory(bytes.data(), bytes.size(), turbo, c.requested), &std::free);
        ASSERT_TRUE(ours) << c.label;
        EXPECT_EQ(turbo.width, kWidth);
        EXPECT_EQ(turbo.height, kHeight);
        // channels describes the file and not the buffer. For grey as RGB it is 1 while three
        // samples per texel are returned, so a caller that asks for a conversion must size its
        // loops by the count it requested.
        EXPECT_EQ(turbo.channels, c.fileChannels) << c.label;
        int width = 0, height = 0, channels = 0;
        std::unique_ptr<std::uint8_t, decltype(&std::free)> reference(
            stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, c.requested),
            &std::free);
        ASSERT_TRUE(reference);
        const std::size_t samples = std::size_t(kWidth) * kHeight * c.outChannels;
        // Keeping only the largest difference gives one labelled failure per case instead of one
        // for each of up to 37 x 29 x 4 = 4292 samples.
        int largest = 0;
        for (std::size_t k = 0; k < samples; ++k)
            largest = std::max(largest, std::abs(int(ours.get()[k]) - int(reference.get()[k])));
        EXPECT_LE(largest, 3) << c.label;
        // JPEG has no alpha, so the fourth channel has to be filled in by the decoder as opaque.
        // It sits at indices 3, 7, 11 and so on.
        if (c.outChannels == 4) {
            for (std::size_t k = 3; k < samples; k += 4)
                ASSERT_EQ(ours.get()[k], 255) << c.label;
        }
    }
}

// Damaged JPEG bytes give no pixels or the declared size, never a crash; a header above the
// decode budget gives none.
TEST(JpegDecoding, DamagedFilesAndLargeHeaders)
{
    const std::vector<std::uint8_t> source(16 * 16 * 3, 120);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(qvnx::image::codec::encodeJpegMemory(source.data(), 16, 16, 3, 90, bytes));
    // The cuts fall right after the start, among the leading headers, halfway through, and just
    // before the two-byte end marker.
    for (const std::size_t kept : {std::size_t(3), std::size_t(20), bytes.size() / 2, bytes.size() - 2}) {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(kept));
        qvnx::image::stb::ImageInfo info;
        std::unique_ptr<std::uint8_t, decltype(&std::free)> pixels(
            qvnx::image::stb::loadFromMemory(cut.data(), cut.size(), info), &std::free);
        // Either outcome passes, since a decoder may salvage a shortened stream. If it returns
        // pixels, the size must still be the declared 16 x 16, because callers index the buffer by
        // it.
        if (pixels) {
            EXPECT_EQ(info.width, 16) << kept;
            EXPECT_EQ(info.height, 16) << kept;
        }
    }
    // The frame header (SOF0, FF C0) holds the height and width after its length and precision.
    std::vector<std::uint8_t> large = bytes;
    // The search starts behind the two-byte start marker, and k + 8 < size keeps the four writes
    // below inside the vector. From the marker at k, the length is at k + 2, the precision at k +
    // 4, the height at k + 5 and the width at k + 7, high byte first: 0x4E20 is 20000.
    for (std::size_t k = 2; k + 8 < large.size(); ++k) {
        if (large[k] == 0xFF && large[k + 1] == 0xC0) {
            large[k + 5] = 0x4E; // 20,000 x 20,000: over the texel budget
            large[k + 6] = 0x20;
            large[k + 7] = 0x4E;
            large[k + 8] = 0x20;
            break;
        }
    }
    qvnx::image::stb::ImageInfo info;
    EXPECT_EQ(qvnx::image::stb::loadJpegFromMemory(large.data(), large.size(), info), nullptr);
}
