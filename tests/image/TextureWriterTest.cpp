#include "image/texturefiles/TextureWriter.h"
#include "EncodedFileChecks.h"
#include "TestImageFiles.h"
#include "core/SafeFileName.h"
#include "image/ImageServices.h"
#include "material/ImageOps.h"
#include "tests/asset/LogCapture.h"
#include "tests/core/TestFolder.h"
#include "tests/support/SkipWithoutBasisu.h"

#include <gtest/gtest.h>

#include <tinyexr.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

using qvnmat::Image;
using qvnmat::TextureImage;
using qvnx::image::TextureExportOptions;
using qvnx::image::TextureTarget;
using qvnx::image::TextureWriteReport;

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> rgbPixels(int width, int height)
{
    std::vector<std::uint8_t> pixels;
    for (int k = 0; k < width * height; ++k)
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(k * 9), static_cast<std::uint8_t>(k * 3), 77});
    return pixels;
}

class TextureWriter : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        qvnx::image::installImageServices();
        out = (folder.path() / "out").string();
        fs::create_directory(out);
    }
    void TearDown() override
    {
        qvn::Service<qvnmat::IImageOps>::uninstall();
        LogCapture::TearDown();
    }

    // A source file of the name, encoded as PNG or JPEG by the extension's meaning.
    std::shared_ptr<TextureImage> sourceFile(const std::string& name, bool jpeg)
    {
        const fs::path path = folder.path() / name;
        qvntest::writeBytes(path, jpeg ? qvntest::encodeJpeg(4, 4, 3, rgbPixels(4, 4))
                                       : qvntest::encodePng(4, 4, 3, rgbPixels(4, 4)));
        return std::make_shared<TextureImage>(path.string(), false);
    }

    // A decoded image whose source is the given bytes in memory.
    static std::shared_ptr<TextureImage> memorySource(const std::vector<std::uint8_t>& bytes, const std::string& format)
    {
        auto image = std::make_shared<TextureImage>(qvntest::makeImage(4, 4, qvnmat::RGB8, rgbPixels(4, 4)));
        image->setSourceBytes(std::make_shared<std::vector<std::uint8_t>>(bytes), format, 15);
        return image;
    }

    std::string outPath(const std::string& name) const { return (fs::path(out) / name).string(); }

    qvntest::ScratchFolder folder{"qvn-texture-writer"};
    std::string out;
};

TextureExportOptions withPolicy(qvnx::image::TextureCopyPolicy policy)
{
    TextureExportOptions options;
    options.textureCopyPolicy = policy;
    return options;
}

} // namespace

TEST_F(TextureWriter, CopyPolicyDecidesBetweenCopyingAndEncoding)
{
    using namespace qvnx::image;
    const std::vector<std::uint8_t> jpegBytes = qvntest::encodeJpeg(4, 4, 3, rgbPixels(4, 4));
    const std::vector<std::uint8_t> pngBytes = qvntest::encodePng(4, 4, 3, rgbPixels(4, 4));
    struct Case {
        const char* label;
        std::shared_ptr<TextureImage> image;
        TextureCopyPolicy policy;
        ImageEncoding encoding;
        bool copied;
        const char* fileName;
    };
    const Case cases[] = {
        {"jpg file, lossy policy", sourceFile("photo.jpg", true), kCopyLossyWhenPossible, ImageEncoding::kJpeg, true,
         "name.jpg"},
        {"jpg file, never", sourceFile("photo2.jpg", true), kCopyNever, ImageEncoding::kJpeg, false, "name.jpg"},
        {"png file, lossy policy", sourceFile("photo.png", false), kCopyLossyWhenPossible, ImageEncoding::kPng, false,
         "name.png"},
        {"png file, whenPossible", sourceFile("photo3.png", false), kCopyWhenPossible, ImageEncoding::kPng, true,
         "name.png"},
        {"JPG file", sourceFile("photo.JPG", true), kCopyWhenPossible, ImageEncoding::kJpeg, false, "name.jpg"},
        {"jpg file, png target", sourceFile("photo4.jpg", true), kCopyWhenPossible, ImageEncoding::kPng, false,
         "name.png"},
        {"ktx2 memory, uastc target", memorySource({1, 2, 3}, "ktx2"), kCopyWhenPossible, ImageEncoding::kKtxUastc,
         false, "name.ktx2"},
        {"jpg memory, lossy policy", memorySource(jpegBytes, "jpg"), kCopyLossyWhenPossible, ImageEncoding::kJpeg, true,
         "name.jpg"},
        {"png memory, lossy policy", memorySource(pngBytes, "png"), kCopyLossyWhenPossible, ImageEncoding::kPng, false,
         "name.png"},
        {"png memory, whenPossible", memorySource(pngBytes, "png"), kCopyWhenPossible, ImageEncoding::kPng, true,
         "name.png"},
    };
    // The rows that encode KTX2 need the encoder program; without it the others still run.
    std::string missing;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const bool encodesKtx2 =
            !c.copied && (c.encoding == ImageEncoding::kKtxUastc || c.encoding == ImageEncoding::kKtxEtc1s);
        if (encodesKtx2 && !qvntest::basisuMissing().empty()) {
            missing = qvntest::basisuMissing();
            continue;
        }
        fs::remove_all(out);
        fs::create_directory(out);
        TextureWriteReport report;
        report.fileSize = 777;
        ASSERT_TRUE(writeTextureFile(out, c.image, {c.encoding, 0, "name"}, withPolicy(c.policy), &report));
        EXPECT_EQ(report.fileName, c.fileName);
        const std::vector<std::uint8_t> written = qvntest::readBytes(outPath(c.fileName));
        ASSERT_FALSE(written.empty());
        const TextureImage::ImageSource& source = c.image->getSource();
        const std::vector<std::uint8_t> sourceBytes =
            source.kind == TextureImage::ImageSource::File ? qvntest::readBytes(source.path) : *source.bytes;
        if (c.copied) {
            EXPECT_EQ(written, sourceBytes);
            EXPECT_TRUE(report.source.equals(source));
            EXPECT_EQ(report.fileSize, 777u); // the copy leaves the size to the caller
        } else {
            EXPECT_NE(written, sourceBytes);
            EXPECT_EQ(report.source.kind, TextureImage::ImageSource::None);
            EXPECT_EQ(report.fileSize, written.size());
        }
    }
    if (!missing.empty())
        GTEST_SKIP() << "the KTX2 rows were left out: " << missing;
}

TEST_F(TextureWriter, CopyNeedsTheChannelsAndAnExistingSource)
{
    using namespace qvnx::image;
    auto image = memorySource({9, 9}, "jpg");
    EXPECT_TRUE(canReuseSourceFile(image, true, kCopyLossyWhenPossible, ImageEncoding::kJpeg));
    // The source stands for the red channel only, the image for three.
    image->setSourceBytes(std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{9, 9}), "jpg", 1);
    EXPECT_FALSE(canReuseSourceFile(image, true, kCopyLossyWhenPossible, ImageEncoding::kJpeg));
    EXPECT_TRUE(canReuseSourceFile(image, false, kCopyLossyWhenPossible, ImageEncoding::kJpeg));
    auto missing = std::make_shared<TextureImage>((folder.path() / "gone.jpg").string(), false);
    EXPECT_FALSE(canReuseSourceFile(missing, false, kCopyWhenPossible, ImageEncoding::kJpeg));
    EXPECT_TRUE(canReuseSourceFile(memorySource({1}, "jpeg"), true, kCopyLossyWhenPossible, ImageEncoding::kJpeg));
    EXPECT_TRUE(canReuseSourceFile(memorySource({1}, "ktx"), true, kCopyLossyWhenPossible, ImageEncoding::kKtxEtc1s));
    EXPECT_FALSE(canReuseSourceFile(memorySource({1}, "ktx2"), true, kCopyLossyWhenPossible, ImageEncoding::kKtxUastc));
}

TEST_F(TextureWriter, RgbaToBmpAndTgaDropsAlphaWithAWarningEvenWhenQuiet)
{
    Image rgba = qvntest::uniformImage(3, 2, qvnmat::RGBA8, {10, 20, 30, 255});
    TextureExportOptions options;
    options.quiet = true;
    TextureWriteReport report;
    ASSERT_TRUE(
        qvnx::image::writeImageFile(out, rgba, {qvnx::image::ImageEncoding::kBmp, 0, "opaque"}, options, &report));
    EXPECT_EQ(warning.str(), "");
    rgba.data.get()[7] = 0;
    ASSERT_TRUE(
        qvnx::image::writeImageFile(out, rgba, {qvnx::image::ImageEncoding::kBmp, 0, "name"}, options, &report));
    EXPECT_EQ(warning.str(), "WARNING: Saving RGBA file to BMP, alpha component will be ignored.\n");
    EXPECT_EQ(report.fileName, "name.bmp");
    const std::vector<std::uint8_t> bmp = qvntest::readBytes(outPath("name.bmp"));
    ASSERT_GT(bmp.size(), 30u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[28] | bmp[29] << 8, 24); // bits per pixel

    warning.str("");
    ASSERT_TRUE(
        qvnx::image::writeImageFile(out, rgba, {qvnx::image::ImageEncoding::kTga, 0, "name"}, options, &report));
    EXPECT_EQ(warning.str(), "WARNING: Saving RGBA file to TGA, alpha component will be ignored.\n");
    const std::vector<std::uint8_t> tga = qvntest::readBytes(outPath("name.tga"));
    ASSERT_GT(tga.size(), 18u);
    EXPECT_EQ(tga[2], 10); // run-length encoded true colour
    EXPECT_EQ(tga[16], 24);
    EXPECT_EQ(err.str(), "");
}

TEST_F(TextureWriter, UnknownEncodingFallsBackToPng)
{
    const Image image = qvntest::makeImage(4, 4, qvnmat::RGB8, rgbPixels(4, 4));
    TextureWriteReport report;
    ASSERT_TRUE(
        qvnx::image::writeImageFile(out, image, {static_cast<qvnx::image::ImageEncoding>(8), 0, "name"}, {}, &report));
    EXPECT_EQ(warning.str(), "WARNING: Trying to export image to file \"" + outPath("name.jpg") +
                                 "\", but image format of filename extension \"jpg\" is not supported (or not "
                                 "given). Fallback to PNG export.\n");
    EXPECT_TRUE(report.fellBackToPng);
    EXPECT_EQ(report.fileName, "name.png");
    EXPECT_EQ(report.fileSize, fs::file_size(outPath("name.png")));
    EXPECT_FALSE(fs::exists(outPath("name.jpg")));

    // A two-channel image refused by the JPEG encoder falls back the same way.
    warning.str("");
    TextureWriteReport greyAlpha;
    const Image rg = qvntest::uniformImage(4, 4, qvnmat::RG8, {100, 200});
    ASSERT_TRUE(qvnx::image::writeImageFile(out, rg, {qvnx::image::ImageEncoding::kJpeg, 0, "ga"}, {}, &greyAlpha));
    EXPECT_EQ(err.str(), "ERROR: Compressing texture to JPG image in memory failed\n");
    EXPECT_NE(warning.str().find("Fallback to PNG export."), std::string::npos);
    EXPECT_TRUE(greyAlpha.fellBackToPng);
    EXPECT_EQ(greyAlpha.fileName, "ga.png");
    err.str("");
}

TEST_F(TextureWriter, FailuresAreReported)
{
    TextureWriteReport report;
    EXPECT_FALSE(qvnx::image::writeImageFile(out, Image{}, {qvnx::image::ImageEncoding::kPng, 0, "name"}, {}, &report));
    EXPECT_EQ(err.str() + warning.str() + info.str(), "");

    // A folder below a regular file can be neither created nor written.
    qvntest::writeFile(folder.path() / "blocker", "x");
    const std::string blocked = (folder.path() / "blocker" / "sub").string();
    const Image image = qvntest::makeImage(2, 2, qvnmat::RGB8, rgbPixels(2, 2));
    EXPECT_FALSE(
        qvnx::image::writeImageFile(blocked, image, {qvnx::image::ImageEncoding::kPng, 0, "name"}, {}, &report));
    EXPECT_NE(err.str().find("Error occured when trying to write image file \"" + blocked + "/name.png\""),
              std::string::npos);

    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_FALSE(qvnx::image::writeBytesToFile("/dev/full", bytes, sizeof bytes));
    qvnmat::TextureIO::ICompressedImageBlob blob(nullptr, 0, 2);
    EXPECT_FALSE(qvnx::image::writeBlobToFile((fs::path(out) / "empty").string(), &blob));
    auto* data = static_cast<std::uint8_t*>(std::malloc(3));
    std::memcpy(data, bytes, 3);
    qvnmat::TextureIO::ICompressedImageBlob full(data, 3);
    EXPECT_FALSE(qvnx::image::writeBlobToFile("/dev/full", &full));
    EXPECT_TRUE(qvnx::image::writeBlobToFile((fs::path(out) / "three").string(), &full));
    EXPECT_EQ(qvntest::readBytes((fs::path(out) / "three").string()), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(TextureWriter, NamesAreReducedToOneComponentInsideTheFolder)
{
    const Image image = qvntest::makeImage(2, 2, qvnmat::RGB8, rgbPixels(2, 2));
    TextureWriteReport report;
    ASSERT_TRUE(qvnx::image::writeImageFile(out, image, {qvnx::image::ImageEncoding::kPng, 0, "../x"}, {}, &report));
    EXPECT_EQ(report.fileName, "_x.png");
    EXPECT_TRUE(fs::exists(outPath("_x.png")));
    EXPECT_FALSE(fs::exists(folder.path() / "x.png"));

    auto source = memorySource(qvntest::encodeJpeg(4, 4, 3, rgbPixels(4, 4)), "jpg");
    ASSERT_TRUE(
        qvnx::image::writeTextureFile(out, source, {qvnx::image::ImageEncoding::kJpeg, 0, "/etc/evil"}, {}, &report));
    EXPECT_EQ(report.fileName, "_etc_evil.jpg");
    EXPECT_TRUE(fs::exists(outPath("_etc_evil.jpg")));

    struct Case {
        const char* name;
        const char* safe;
    };
    const Case cases[] = {{"plain", "plain"},    {"a/b\\c", "a_b_c"}, {"..", "_"},     {"", "_"},
                          {".hidden", "hidden"}, {"x\ny\x7f", "xy"},  {"a..b", "a..b"}};
    for (const Case& c : cases)
        EXPECT_EQ(safeFileNameComponent(c.name), c.safe) << c.name;
}

TEST_F(TextureWriter, FloatImagesBecomeExrWhenAllowed)
{
    const Image floats =
        qvntest::makeSampleImage<float>(2, 1, qvnmat::RGBA32F, {0.1f, 2.5f, -1.0f, 1.0f, 0, 0, 0, 0.5f});
    TextureExportOptions options;
    options.disableExr = false;
    TextureWriteReport report;
    ASSERT_TRUE(
        qvnx::image::writeImageFile(out, floats, {qvnx::image::ImageEncoding::kPng, 0, "name"}, options, &report));
    EXPECT_EQ(report.fileName, "name.exr");
    const std::string path = outPath("name.exr");
    EXPECT_EQ(report.fileSize, fs::file_size(path));
    EXRVersion version;
    ASSERT_EQ(ParseEXRVersionFromFile(&version, path.c_str()), TINYEXR_SUCCESS);
    EXRHeader header;
    InitEXRHeader(&header);
    const char* error = nullptr;
    ASSERT_EQ(ParseEXRHeaderFromFile(&header, &version, path.c_str(), &error), TINYEXR_SUCCESS);
    EXPECT_EQ(header.num_channels, 4);
    for (int c = 0; c < header.num_channels; ++c)
        EXPECT_EQ(header.pixel_types[c], TINYEXR_PIXELTYPE_FLOAT);
    FreeEXRHeader(&header);

    // With EXR disabled the float image is encoded as the target asks.
    ASSERT_TRUE(
        qvnx::image::writeImageFile(out, floats, {qvnx::image::ImageEncoding::kPng, 0, "clamped"}, {}, &report));
    EXPECT_EQ(report.fileName, "clamped.png");
}

TEST_F(TextureWriter, EstimateMatchesWhatWouldBeWritten)
{
    using namespace qvnx::image;
    auto image = memorySource(qvntest::encodePng(4, 4, 3, rgbPixels(4, 4)), "png");
    TextureExportOptions options;
    options.estimatePngAsJpeg = true;
    TextureExportOptions tenPercent;
    tenPercent.jpgQuality = 10;
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(encodeJpegToMemory(jpeg, image->getImage(), 0, tenPercent));
    EXPECT_EQ(estimateTextureFileSize(image, ImageEncoding::kPng, 0, options), jpeg.size());

    // A source that would be copied counts at its own size.
    options.textureCopyPolicy = kCopyWhenPossible;
    EXPECT_EQ(estimateTextureFileSize(image, ImageEncoding::kPng, 0, options), image->getSource().bytes->size());
    // Without pixels nothing can be produced.
    EXPECT_EQ(estimateTextureFileSize(std::make_shared<TextureImage>(), ImageEncoding::kPng, 0, {}), 0u);

    std::vector<std::uint8_t> bytes{7};
    std::uint64_t size = 0;
    const std::string path = outPath("three");
    qvntest::writeBytes(path, {1, 2, 3});
    ASSERT_TRUE(readFileBytes(path, bytes, size));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{7, 1, 2, 3}));
    EXPECT_FALSE(readFileBytes(outPath("none"), bytes, size));
}
