// Texture encoding on several threads: the GLB image bytes and the texture files are the
// same at one and at eight threads, and the GLB bytes the same as one image after another,
// with PNG, JPEG, WebP and both KTX2 encodings (UASTC with rate-distortion optimisation too,
// whose bytes depend on basisu's own thread count); the log reads as a sequential run's; a
// source that is copied is never decoded.

#include "formats/gltf/GltfWriteImages.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "image/GammaTable.h"
#include "image/ImageServices.h"
#include "image/ktx2/BasisuRunner.h"
#include "image/texturefiles/TextureEncoders.h"
#include "image/texturefiles/TextureEncodings.h"
#include "tests/formats/ScopedThreadCount.h"
#include "tests/formats/gltfwrite/GltfImageTestSupport.h"
#include "tests/support/SkipWithoutBasisu.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

namespace gltfwrite_test {
namespace {

using qvnx::gltf::ExportedImage;
using qvnx::gltf::TextureExportContext;
namespace tex = qvnx::image;

using ThreadCount = formats_test::ScopedThreadCount;

ExportedImage threadTestEntry(std::shared_ptr<qvnmat::TextureImage> image, tex::ImageEncoding encoding,
                              const std::string& name, int type = qvnmat::ExportBaseColor)
{
    ExportedImage entry;
    entry.image = std::move(image);
    entry.fileName = name;
    entry.encoding = encoding;
    entry.textureType = type;
    return entry;
}

// What one run over a context gave: the GLB image bytes (empty for files), and per image
// its media type, final encoding, offset, length and file name.
struct ImagesOutcome {
    bool ok = false;
    std::vector<std::uint8_t> bytes;
    std::vector<std::tuple<std::string, tex::ImageEncoding, std::uint64_t, std::uint64_t, std::string>> facts;
};

void recordFacts(ImagesOutcome& outcome, const TextureExportContext& context)
{
    for (const ExportedImage& image : context.images)
        outcome.facts.emplace_back(image.mimeType, image.encoding, image.byteOffset, image.byteLength, image.fileName);
}

class GltfTextureThreads : public GltfWriteTest {
protected:
    GltfTextureThreads()
    {
        tex::installImageServices();
        tex::buildGammaDecodeTable(); // the program builds it at start-up; KTX2 stretching needs it
    }

    void SetUp() override { QVN_SKIP_WITHOUT_BASISU(); }

    // Every kind of encoding, one image shared by two entries, a normal map and an image of
    // sides that KTX2 has to stretch to multiples of 4; UASTC with a preset whose bytes
    // depend on basisu's thread count.
    TextureExportContext mixedContext() const
    {
        TextureExportContext context;
        context.images.push_back(threadTestEntry(images_[0], tex::ImageEncoding::kPng, "png"));
        context.images.push_back(threadTestEntry(images_[1], tex::ImageEncoding::kJpeg, "jpeg"));
        context.images.push_back(threadTestEntry(images_[2], tex::ImageEncoding::kWebp, "webp"));
        context.images.push_back(threadTestEntry(images_[3], tex::ImageEncoding::kKtxEtc1s, "etc1s"));
        context.images.push_back(threadTestEntry(images_[4], tex::ImageEncoding::kKtxUastc, "uastc"));
        context.images.push_back(
            threadTestEntry(images_[5], tex::ImageEncoding::kKtxEtc1s, "normal", qvnmat::ExportNormal));
        context.images.push_back(threadTestEntry(images_[1], tex::ImageEncoding::kKtxEtc1s, "shared"));
        context.images.push_back(threadTestEntry(images_[6], tex::ImageEncoding::kKtxUastc, "odd"));
        context.images.push_back(threadTestEntry(images_[0], tex::ImageEncoding::kPng8, "png8"));
        return context;
    }

    static tex::TextureExportOptions options()
    {
        tex::TextureExportOptions options;
        options.uastcQuality = "balanced";
        return options;
    }

    ImagesOutcome embedConcurrently(int threads) const
    {
        const ThreadCount count(threads);
        TextureExportContext context = mixedContext();
        ImagesOutcome outcome;
        outcome.ok = qvnx::gltf::embedImagesConcurrently(context, outcome.bytes, options()).ok;
        recordFacts(outcome, context);
        return outcome;
    }

    ImagesOutcome embedOneByOne() const
    {
        const ThreadCount count(1);
        TextureExportContext context = mixedContext();
        ImagesOutcome outcome;
        outcome.ok = true;
        for (ExportedImage& image : context.images) {
            std::vector<std::uint8_t> encoded;
            outcome.ok = outcome.ok && qvnx::gltf::embeddedImageBytes(image, encoded, options());
            qvnx::gltf::appendEmbeddedImage(image, encoded, outcome.bytes);
        }
        recordFacts(outcome, context);
        return outcome;
    }

    // The files written into a fresh subfolder, by name.
    std::map<std::string, std::vector<std::uint8_t>> writeFiles(int threads, const std::string& subfolder) const
    {
        const ThreadCount count(threads);
        TextureExportContext context = mixedContext();
        const std::filesystem::path out = path(subfolder);
        std::filesystem::create_directories(out);
        EXPECT_TRUE(qvnx::gltf::writeTextureFilesParallel(context, options(), out.string()).result.ok());
        std::map<std::string, std::vector<std::uint8_t>> files;
        for (const auto& file : std::filesystem::directory_iterator(out))
            files[file.path().filename().string()] = readBytes(file.path());
        for (const ExportedImage& image : context.images)
            EXPECT_EQ(files.count(image.fileName), 1u) << image.fileName;
        return files;
    }

    // A program in place of basisu that fails after a while, so that the KTX2 images finish
    // (and log their PNG fallback) after the quick images behind them.
    std::string slowFailingBasisu() const
    {
        const std::string program = path("slow-basisu").string();
        std::ofstream(program) << "#!/bin/sh\n/bin/sleep 0.3\nexit 1\n";
        chmod(program.c_str(), 0700);
        return program;
    }

    std::vector<std::shared_ptr<qvnmat::TextureImage>> images_ = {
        makePatternImage(24, 16, qvnmat::RGBA8, 1, 200), makePatternImage(16, 16, qvnmat::RGB8, 2),
        makePatternImage(16, 24, qvnmat::RGB8, 3),       makePatternImage(32, 32, qvnmat::RGB8, 4),
        makePatternImage(32, 32, qvnmat::RGBA8, 5, 90),  makePatternImage(16, 16, qvnmat::RGB8, 6),
        makePatternImage(10, 6, qvnmat::RGB8, 7)};
};

TEST_F(GltfTextureThreads, EmbeddedImagesAreTheSameAtEveryThreadCountAndOneByOne)
{
    const ImagesOutcome reference = embedOneByOne();
    ASSERT_TRUE(reference.ok) << log.err.str();
    // Every image was encoded as asked: no KTX2 image fell back to PNG.
    EXPECT_EQ(std::get<0>(reference.facts[3]), "image/ktx2");
    EXPECT_EQ(std::get<0>(reference.facts[4]), "image/ktx2");
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const ImagesOutcome outcome = embedConcurrently(threads);
        ASSERT_TRUE(outcome.ok) << log.err.str();
        EXPECT_TRUE(outcome.bytes == reference.bytes);
        EXPECT_EQ(outcome.facts, reference.facts);
    }
    EXPECT_EQ(log.err.str(), "");
}

TEST_F(GltfTextureThreads, TextureFilesAreTheSameAtEveryThreadCount)
{
    const auto one = writeFiles(1, "one");
    const auto eight = writeFiles(8, "eight");
    EXPECT_EQ(one.size(), mixedContext().images.size());
    EXPECT_TRUE(one == eight);
    EXPECT_EQ(log.err.str(), "");
}

TEST_F(GltfTextureThreads, LogComesOutInImageOrder)
{
    const tex::ScopedBasisuConfig slow({slowFailingBasisu(), std::nullopt});
    // Encoding 9 has no encoder: each such image warns at once and falls back to PNG; each
    // KTX2 image warns the same way when the slow program has failed.
    const auto context = [this] {
        TextureExportContext made;
        for (int i = 0; i < 6; ++i)
            made.images.push_back(
                threadTestEntry(images_[static_cast<std::size_t>(i)],
                                i % 2 == 0 ? tex::ImageEncoding::kKtxEtc1s : static_cast<tex::ImageEncoding>(9),
                                std::string("t").append(std::to_string(i))));
        return made;
    };
    std::string logs[2];
    for (const int threads : {1, 8}) {
        const ThreadCount count(threads);
        TextureExportContext files = context();
        const std::filesystem::path out = path("t" + std::to_string(threads));
        std::filesystem::create_directories(out);
        log.warn.str("");
        EXPECT_TRUE(
            qvnx::gltf::writeTextureFilesParallel(files, tex::TextureExportOptions(), out.string()).result.ok());
        // The folder differs between the runs; the rest of each line must not.
        std::string text = log.warn.str();
        for (std::size_t at = text.find(out.string()); at != std::string::npos; at = text.find(out.string()))
            text.replace(at, out.string().size(), "<out>");
        logs[threads == 1 ? 0 : 1] = text;
    }
    EXPECT_EQ(logs[1], logs[0]);
    std::size_t last = 0;
    for (int i = 0; i < 6; ++i) {
        const std::size_t at = logs[1].find("<out>/t" + std::to_string(i) + ".");
        ASSERT_NE(at, std::string::npos) << i << "\n" << logs[1];
        EXPECT_GE(at, last) << i;
        last = at;
    }
}

TEST_F(GltfTextureThreads, EmbeddingStopsAtTheFirstFailingImageInImageOrder)
{
    const ThreadCount count(8);
    const tex::ScopedBasisuConfig slow({slowFailingBasisu(), std::nullopt});
    TextureExportContext context;
    // The first image is slow (its KTX2 encode fails and it falls back to PNG); the two
    // images without pixels fail at once, on other threads.
    context.images.push_back(threadTestEntry(images_[0], tex::ImageEncoding::kKtxEtc1s, "slow"));
    context.images.push_back(
        threadTestEntry(std::make_shared<qvnmat::TextureImage>(), tex::ImageEncoding::kPng, "first"));
    context.images.push_back(threadTestEntry(images_[1], tex::ImageEncoding::kJpeg, "after"));
    context.images.push_back(
        threadTestEntry(std::make_shared<qvnmat::TextureImage>(), tex::ImageEncoding::kPng, "second"));
    std::vector<std::uint8_t> bytes;
    const qvnx::gltf::EmbeddedImagesResult result =
        qvnx::gltf::embedImagesConcurrently(context, bytes, tex::TextureExportOptions());
    EXPECT_FALSE(result.ok);
    // The error of "first" alone: "second" failed too, after it, and is not reported.
    EXPECT_EQ(log.err.str(),
              "ERROR: writing texture to memory failed!\nERROR: Cannot encode texture image \"first\".\n");
    // Only the image before the failure was appended.
    EXPECT_EQ(context.images[0].mimeType, "image/png");
    EXPECT_EQ(bytes.size(), context.images[0].byteLength + context.images[0].padding);
    EXPECT_EQ(context.images[1].byteOffset, bytes.size());
    EXPECT_EQ(context.images[1].byteLength, 0u);
}

TEST_F(GltfTextureThreads, ACopiedSourceIsNeverDecoded)
{
    // A JPEG file on disk, not read yet, that two entries want as JPEG: written unchanged as
    // a file and embedded unchanged in GLB, without decoding it.
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(
        tex::encodeJpegToMemory(jpeg, images_[3]->getImage(), qvnmat::ExportBaseColor, tex::TextureExportOptions()));
    const std::filesystem::path source = path("photo.jpg");
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    const auto sourced = [&] {
        auto image = std::make_shared<qvnmat::TextureImage>();
        image->setSourcePath(source.string(), 7);
        TextureExportContext context;
        context.images.push_back(threadTestEntry(image, tex::ImageEncoding::kJpeg, "a"));
        context.images.push_back(threadTestEntry(image, tex::ImageEncoding::kJpeg, "b"));
        context.images.push_back(threadTestEntry(images_[1], tex::ImageEncoding::kPng, "other"));
        return context;
    };
    const ThreadCount count(8);

    TextureExportContext files = sourced();
    ASSERT_TRUE(
        qvnx::gltf::writeTextureFilesParallel(files, tex::TextureExportOptions(), folder.path().string()).result.ok());
    EXPECT_NE(files.images[0].image->getState(), qvnmat::TextureImage::Decoded);
    EXPECT_TRUE(readBytes(path("a.jpg")) == jpeg);
    EXPECT_TRUE(readBytes(path("b.jpg")) == jpeg);

    TextureExportContext embedded = sourced();
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(qvnx::gltf::embedImagesConcurrently(embedded, bytes, tex::TextureExportOptions()).ok);
    EXPECT_NE(embedded.images[0].image->getState(), qvnmat::TextureImage::Decoded);
    for (int i = 0; i < 2; ++i) {
        const ExportedImage& image = embedded.images[static_cast<std::size_t>(i)];
        EXPECT_EQ(image.byteLength, jpeg.size());
        EXPECT_TRUE(
            std::equal(jpeg.begin(), jpeg.end(), bytes.begin() + static_cast<std::ptrdiff_t>(image.byteOffset)));
    }
}

} // namespace
} // namespace gltfwrite_test
