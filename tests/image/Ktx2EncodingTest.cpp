/*
 * Encodes small generated images to KTX2 with the real basisu program and examines the bytes in up
 * to three ways: basisu's own acceptance, the parsed header and data format descriptor, and the
 * decoded texels. The fixture's helpers form that path: an image goes through encode to bytes,
 * then through parsed to a Ktx2File or through decode to RGBA. Later tests swap the basisu
 * configuration for a missing program or a tiny time bound and compare the captured warnings
 * exactly. These swaps are scoped objects, so where they are declared decides which runs they
 * affect.
 */
#include "image/ktx2/Ktx2Encoding.h"
#include "EncodedFileChecks.h"
#include "Ktx2TestFiles.h"
#include "TestImageFiles.h"
#include "core/TempFolder.h"
#include "image/ktx2/BasisuArguments.h"
#include "image/ktx2/BasisuRunner.h"
#include "image/ktx2/Ktx2EncodingMemo.h"
#include "image/texturefiles/ImageDecoding.h"
#include "image/texturefiles/TextureEncoders.h"
#include "image/texturefiles/TextureWriter.h"
#include "material/ExportTextureType.h"
#include "tests/asset/LogCapture.h"
#include "tests/core/TestFolder.h"
#include "tests/support/SkipWithoutBasisu.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <iostream>

using namespace qvnx::image;
using ktx2::Ktx2File;
using qvnmat::Image;

namespace fs = std::filesystem;

namespace {

// Real runs of the installed basisu on small images.
class Ktx2Encoding : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        QVN_SKIP_WITHOUT_BASISU();
    }

    // A failed encode is recorded with EXPECT and the bytes are returned anyway, so the calling
    // test goes on; one that needs usable bytes has to assert on them itself.
    static std::vector<std::uint8_t> encode(const Image& image, ImageEncoding encoding, TextureExportOptions options,
                                            int textureType = 0)
    {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(encodeKtx2ToMemory(bytes, image, encoding, textureType, options));
        return bytes;
    }

    // Returns the file even when parsing failed, for the same reason as encode; callers assert on
    // the level count or the descriptor before they index into it.
    static Ktx2File parsed(const std::vector<std::uint8_t>& bytes)
    {
        Ktx2File file;
        const qvn::Result result = ktx2::parseKtx2(bytes, file);
        EXPECT_TRUE(result.ok()) << result.messageText();
        return file;
    }

    struct Decoded {
        bool ok = false;
        std::vector<std::uint8_t> pixels;
        int width = 0;
        int height = 0;
        int channels = 0;
    };
    // Success is only stored in ok, not checked, because some tests expect a refusal. With the
    // default arguments the media type is empty and the ".ktx2" ending of the name tells the
    // decoder what the bytes are.
    static Decoded decode(const std::vector<std::uint8_t>& bytes, const std::string& uri = "t.ktx2",
                          const std::string& mediaType = "")
    {
        Decoded d;
        d.ok = decodeImageBytes(uri, mediaType, bytes.data(), bytes.size(), d.pixels, d.width, d.height, d.channels);
        return d;
    }

    // Mip count 0 gives one level, while default options give the whole chain, as the four levels
    // of the 5 x 3 images below show. Tests that don't look at mip levels use this to keep
    // basisu's work small.
    static TextureExportOptions singleLevel()
    {
        TextureExportOptions options;
        options.mipmapCount = 0;
        return options;
    }
};

// A small image of the type with varied texels.
Image patterned(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type)
{
    // One byte is written per channel, so the type has to have 8-bit samples. The cast wraps at
    // 256: texel 1 of an RGBA8 image is 51, 88, 125, 162, and the alpha of texel 15 is 40 + 111 +
    // 165 = 316, stored as 60.
    const int channels = qvnmat::channelCountOf(type);
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t k = 0; k < width * height; ++k)
        for (int c = 0; c < channels; ++c)
            bytes.push_back(static_cast<std::uint8_t>(40 + 37 * c + 11 * k));
    return qvntest::makeImage(width, height, type, bytes);
}

// Expects a non-empty buffer with four bytes per texel. An empty one would divide 0 by 0 and give
// NaN, so the caller asserts that decoding succeeded first.
std::array<double, 4> channelMeans(const std::vector<std::uint8_t>& rgba)
{
    std::array<double, 4> sums{};
    for (std::size_t i = 0; i < rgba.size(); ++i)
        sums[i % 4] += rgba[i];
    for (double& sum : sums)
        sum /= static_cast<double>(rgba.size() / 4);
    return sums;
}

} // namespace

TEST_F(Ktx2Encoding, FilesPassBasisuAndCarryTheBasisDescriptor)
{
    using namespace ktx2;
    struct Case {
        ImageEncoding encoding;
        qvnmat::PixelType type;
        int colorSpace;
        std::vector<std::uint8_t> channelIds;
    };
    // ETC1S carries colour and a further channel in separate slices, so RG8 and RGBA8 expect two
    // channel ids. UASTC keeps all channels in one block and expects a single id that tells which
    // channels are in use. The two colour space 0 rows change only the transfer function.
    const Case cases[] = {
        {ImageEncoding::kKtxEtc1s, qvnmat::R8, 1, {kEtc1sRrr}},
        {ImageEncoding::kKtxEtc1s, qvnmat::RG8, 1, {kEtc1sRrr, kEtc1sGgg}},
        {ImageEncoding::kKtxEtc1s, qvnmat::RGB8, 1, {kEtc1sRgb}},
        {ImageEncoding::kKtxEtc1s, qvnmat::RGBA8, 1, {kEtc1sRgb, kEtc1sAaa}},
        {ImageEncoding::kKtxEtc1s, qvnmat::RGB8, 0, {kEtc1sRgb}},
        {ImageEncoding::kKtxUastc, qvnmat::R8, 1, {kUastcRrr}},
        {ImageEncoding::kKtxUastc, qvnmat::RG8, 1, {kUastcRrrg}},
        {ImageEncoding::kKtxUastc, qvnmat::RGB8, 1, {kUastcRgb}},
        {ImageEncoding::kKtxUastc, qvnmat::RGBA8, 1, {kUastcRgba}},
        {ImageEncoding::kKtxUastc, qvnmat::RGBA8, 0, {kUastcRgba}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("encoding " + std::to_string(static_cast<int>(c.encoding)) + ", type " + std::to_string(c.type) +
                     ", colour space " + std::to_string(c.colorSpace));
        Image image = patterned(4, 4, c.type);
        image.colorSpace = c.colorSpace;
        // A texture of no named use: the image's own flag decides its coding.
        const std::vector<std::uint8_t> bytes = encode(image, c.encoding, singleLevel(), qvnmat::ExportUnnamed);
        std::string log;
        EXPECT_TRUE(qvntest::basisuAccepts(bytes, &log)) << log;

        const Ktx2File file = parsed(bytes);
        // A Basis payload has no Vulkan format, so the field is 0 and the descriptor tells what
        // the data is. Depth 0, no layers and one face mean a plain 2D texture.
        EXPECT_EQ(file.vkFormat, 0u);
        EXPECT_EQ(file.typeSize, 1u);
        EXPECT_EQ(file.pixelDepth, 0u);
        EXPECT_EQ(file.layerCount, 0u);
        EXPECT_EQ(file.faceCount, 1u);
        const bool etc1s = c.encoding == ImageEncoding::kKtxEtc1s;
        EXPECT_EQ(file.supercompressionScheme, etc1s ? kSchemeBasisLz : kSchemeZstd);
        DfdSummary dfd;
        // ASSERT, because the checks below would otherwise compare a summary that was never filled
        // in.
        ASSERT_TRUE(readDfdSummary(file.dfd, dfd));
        EXPECT_EQ(dfd.colorModel, etc1s ? kModelEtc1s : kModelUastc);
        EXPECT_EQ(dfd.transferFunction, c.colorSpace == 1 ? kTransferSrgb : kTransferLinear);
        EXPECT_EQ(dfd.channelIds, c.channelIds);
        EXPECT_EQ(dfd.bytesPlane0, 0); // both kinds are supercompressed
        ASSERT_EQ(file.keyValues.size(), 1u);
        EXPECT_EQ(file.keyValues[0].key, "KTXwriter");
        // Built from the stored byte range, so a closing NUL in the value would count towards the
        // length; 21 is the length of the text alone.
        const std::string value(file.keyValues[0].value.begin(), file.keyValues[0].value.end());
        EXPECT_EQ(value, "Quorvane 3D Processor");
        EXPECT_EQ(value.size(), 21u);
    }
    EXPECT_EQ(warning.str(), "");
}

// glTF reads base colour and emissive as sRGB and every other map as linear data, so the
// texture's use decides the coding (basisu's options and the descriptor's transfer function),
// not the flag of an image that packing or baking made with the sRGB default.
TEST_F(Ktx2Encoding, TextureUseDecidesBetweenSrgbAndLinear)
{
    using namespace ktx2;
    struct Case {
        int textureType;
        int imageColorSpace;
        std::uint8_t transfer;
    };
    // In the rows with a named use the image's flag is the opposite of the expected coding, so
    // following the flag by mistake would fail each of them. The two unnamed rows differ only in
    // the flag, and there the result follows it.
    const Case cases[] = {
        {qvnmat::ExportMetallicRoughness, 1, kTransferLinear},
        {qvnmat::ExportOcclusionRoughnessMetallic, 1, kTransferLinear},
        {qvnmat::ExportOcclusion, 1, kTransferLinear},
        {qvnmat::ExportNormal, 1, kTransferLinear},
        {qvnmat::ExportRoughness, 1, kTransferLinear},
        {qvnmat::ExportBaseColor, 0, kTransferSrgb},
        {qvnmat::ExportEmissive, 0, kTransferSrgb},
        {qvnmat::ExportSpecularGlossiness, 0, kTransferSrgb},
        {qvnmat::ExportUnnamed, 0, kTransferLinear},
        {qvnmat::ExportUnnamed, 1, kTransferSrgb},
    };
    for (const ImageEncoding encoding : {ImageEncoding::kKtxEtc1s, ImageEncoding::kKtxUastc}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("encoding " + std::to_string(static_cast<int>(encoding)) + ", type " +
                         std::to_string(c.textureType) + ", image colour space " + std::to_string(c.imageColorSpace));
            Image image = patterned(8, 8, qvnmat::RGB8);
            image.colorSpace = c.imageColorSpace;
            // Mip levels: ETC1S asks basisu for them, with its sRGB or linear filter.
            const Ktx2File file = parsed(encode(image, encoding, TextureExportOptions{}, c.textureType));
            DfdSummary dfd;
            ASSERT_TRUE(readDfdSummary(file.dfd, dfd));
            EXPECT_EQ(dfd.transferFunction, c.transfer);
        }
    }
}

TEST_F(Ktx2Encoding, SidesBecomeMultiplesOfFourAndMipCountGivesTheChain)
{
    using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // 5 x 3 is rounded up to 8 x 4, the next multiples of four, before the chain is made. Each
    // side then halves and stops at 1: 4 x 2, 2 x 1, 1 x 1.
    const Sizes chain = {{8, 4}, {4, 2}, {2, 1}, {1, 1}};
    for (const ImageEncoding encoding : {ImageEncoding::kKtxEtc1s, ImageEncoding::kKtxUastc}) {
        for (const int mipmapCount : {0, 1, 2}) {
            SCOPED_TRACE("encoding " + std::to_string(static_cast<int>(encoding)) + ", mipmapCount " +
                         std::to_string(mipmapCount));
            TextureExportOptions options;
            options.mipmapCount = mipmapCount;
            const std::vector<std::uint8_t> bytes = encode(patterned(5, 3, qvnmat::RGBA8), encoding, options);
            const Ktx2File file = parsed(bytes);
            // Mip counts 0 and 1 both give the first level alone; 2 asks for the chain down to 1 x
            // 1.
            const Sizes expected = mipmapCount == 2 ? chain : Sizes{chain[0]};
            EXPECT_EQ(file.levelCount, expected.size());
            ASSERT_EQ(file.levels.size(), expected.size());
            EXPECT_EQ(file.pixelWidth, 8u);
            EXPECT_EQ(file.pixelHeight, 4u);
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const Ktx2File level = qvntest::levelAsFile(file, i);
                EXPECT_EQ(std::make_pair(level.pixelWidth, level.pixelHeight), expected[i]);
                // UASTC stores 16 bytes for each 4 x 4 block, and a partly covered block counts in
                // full: 8 x 4 is two blocks or 32 bytes, and the three smaller levels are one
                // block or 16 bytes each.
                if (encoding == ImageEncoding::kKtxUastc) {
                    EXPECT_EQ(file.levels[i].uncompressedLength,
                              ktx2::uastcLevelBytes(expected[i].first, expected[i].second));
                }
            }
            if (mipmapCount == 2) {
                std::string log;
                EXPECT_TRUE(qvntest::basisuAccepts(bytes, &log)) << log;
            }
        }
    }
}

TEST_F(Ktx2Encoding, SmoothImageDecodesCloseToTheSource)
{
    // Both sides are already multiples of four, so the encoder has no reason to resize and the
    // decoded texels can be compared one to one with the source.
    const Image image = qvntest::smoothRgbaImage(256, 256);
    const std::vector<std::uint8_t> source = qvntest::pixelBytes(image);
    struct Case {
        ImageEncoding encoding;
        double minimumPsnr;
    };
    // The bounds differ because ETC1S compresses harder and loses more detail than UASTC. The
    // measured value is printed and recorded too, so a slow drift towards the bound can be seen
    // while the test still passes.
    for (const Case c : {Case{ImageEncoding::kKtxUastc, 40.0}, Case{ImageEncoding::kKtxEtc1s, 34.0}}) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        const Decoded decoded = decode(encode(image, c.encoding, TextureExportOptions{}));
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.width, 256);
        EXPECT_EQ(decoded.height, 256);
        EXPECT_EQ(decoded.channels, 4);
        const double measured = qvntest::psnr(decoded.pixels, source);
        std::cout << "[ KTX2 PSNR ] encoding " << static_cast<int>(c.encoding) << ": " << measured << " dB"
                  << std::endl;
        RecordProperty(c.encoding == ImageEncoding::kKtxUastc ? "psnrUastc" : "psnrEtc1s", std::to_string(measured));
        EXPECT_GE(measured, c.minimumPsnr);
    }
}

TEST_F(Ktx2Encoding, FloatGreyAndGreyAlphaSourcesKeepTheirValuesInEveryLevel)
{
    struct Case {
        const char* label;
        Image image;
        std::array<double, 4> expected; // decoded RGBA
    };
    const std::vector<float> floats = [] {
        std::vector<float> values;
        // Fifteen equal texels fill the 5 x 3 image. With a single colour, resizing and mip
        // filtering leave the mean unchanged, so one expected colour serves for all levels.
        for (int k = 0; k < 15; ++k)
            values.insert(values.end(), {0.5f, 0.25f, 0.75f, 1.0f});
        return values;
    }();
    // Floats scale by 255 and drop the fraction: 0.5 gives 127, 0.25 gives 63 and 0.75 gives 191.
    // In a two-channel image the second value is alpha and the first is repeated into red, green
    // and blue; a lone grey channel decodes with alpha 255.
    const Case cases[] = {
        {"RGBA float", qvntest::makeSampleImage<float>(5, 3, qvnmat::RGBA32F, floats), {127, 63, 191, 255}},
        {"grey and alpha", qvntest::uniformImage(5, 3, qvnmat::RG8, {180, 90}), {180, 180, 180, 90}},
        {"grey", qvntest::uniformImage(5, 3, qvnmat::R8, {200}), {200, 200, 200, 255}},
    };
    for (const ImageEncoding encoding : {ImageEncoding::kKtxEtc1s, ImageEncoding::kKtxUastc}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", encoding " + std::to_string(static_cast<int>(encoding)));
            const Ktx2File file = parsed(encode(c.image, encoding, TextureExportOptions{}));
            ASSERT_EQ(file.levels.size(), 4u);
            for (std::size_t i = 0; i < file.levels.size(); ++i) {
                SCOPED_TRACE("level " + std::to_string(i));
                // Writing one level as a file of its own makes it the picture that the decoder
                // returns, so the small levels are checked as well as the first. The margin of 10
                // leaves room for lossy coding.
                const Decoded decoded = decode(ktx2::writeKtx2(qvntest::levelAsFile(file, i)));
                ASSERT_TRUE(decoded.ok);
                const std::array<double, 4> means = channelMeans(decoded.pixels);
                for (int ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(means[ch], c.expected[ch], 10.0) << "channel " << ch;
            }
        }
    }
}

TEST_F(Ktx2Encoding, EveryUastcPresetNormalMapsAndParallelLoopsEncode)
{
    const Image image = patterned(8, 8, qvnmat::RGBA8);
    // The last entry joins two preset names with a plus sign, which the option accepts as well.
    for (const char* preset : {"default", "high", "balanced", "compressed", "high+compressed"}) {
        SCOPED_TRACE(preset);
        TextureExportOptions options = singleLevel();
        options.uastcQuality = preset;
        const std::vector<std::uint8_t> bytes = encode(image, ImageEncoding::kKtxUastc, options);
        EXPECT_TRUE(qvntest::basisuAccepts(bytes));
        EXPECT_TRUE(decode(bytes).ok);
    }
    const std::vector<std::uint8_t> normal = encode(patterned(8, 8, qvnmat::RGB8), ImageEncoding::kKtxEtc1s,
                                                    TextureExportOptions{}, kExportTextureTypeNormal);
    EXPECT_TRUE(qvntest::basisuAccepts(normal));

    // As in the exporters' texture loop: the runs keep to one thread each.
    std::vector<std::uint8_t> results[4];
#pragma omp parallel for num_threads(4)
    // Each iteration writes only its own element of results, so no lock is needed. Odd values of k
    // encode UASTC and even ones ETC1S, which lets both kinds run side by side. The return values
    // are dropped here; the decode after the loop would show a failed run.
    for (int k = 0; k < 4; ++k)
        encodeKtx2ToMemory(results[k], image, k % 2 ? ImageEncoding::kKtxUastc : ImageEncoding::kKtxEtc1s, 0,
                           singleLevel());
    for (const auto& bytes : results)
        EXPECT_TRUE(decode(bytes).ok);
}

// Runs that keep basisu's threads (ETC1S below the block bound, UASTC with its
// rate-distortion pass on one thread) give the bytes of runs without threads. The image has
// 480 blocks of varied texels: a rate-distortion pass split between threads would code them
// differently.
TEST_F(Ktx2Encoding, RunsOnBasisuThreadsGiveTheBytesOfRunsWithout)
{
    std::vector<std::uint8_t> texels;
    // A fixed seed and wrapping unsigned arithmetic give the same texels on each run, so a
    // difference in the encoded bytes can't come from the source image.
    std::uint32_t state = 12345;
    for (std::uint64_t y = 0; y < 80; ++y)
        for (std::uint64_t x = 0; x < 96; ++x)
            for (std::uint64_t c = 0; c < 4; ++c) {
                state = state * 1664525u + 1013904223u;
                // The ramp stays below 200 and the top five bits of the state add at most 31, so
                // the sum reaches at most 230 and the cast never wraps.
                texels.push_back(static_cast<std::uint8_t>((x * 2 + y * (c + 1)) % 200 + (state >> 27)));
            }
    const Image image = qvntest::makeImage(96, 80, qvnmat::RGBA8, texels);
    struct Case {
        ImageEncoding encoding;
        const char* preset;
        int mipmapCount;
    };
    const Case cases[] = {
        {ImageEncoding::kKtxEtc1s, "default", 2},
        {ImageEncoding::kKtxUastc, "balanced", 0},
        {ImageEncoding::kKtxUastc, "compressed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        TextureExportOptions alone;
        alone.mipmapCount = c.mipmapCount;
        alone.uastcQuality = c.preset;
        alone.ktxSingleThread = true;
        // Copied from the other options, so the two runs differ only in the thread settings set
        // below.
        TextureExportOptions threaded = alone;
        threaded.ktxSingleThread = false;
        threaded.basisuThreads = BasisuThreadPlan{8};
        const std::vector<std::uint8_t> expected = encode(image, c.encoding, alone);
        // Two failed runs would both give empty vectors and compare equal, so an empty result has
        // to stop the test here.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(encode(image, c.encoding, threaded), expected);
    }
}

TEST_F(Ktx2Encoding, MediaTypeWithoutExtensionIsDecoded)
{
    const std::vector<std::uint8_t> bytes =
        encode(patterned(8, 4, qvnmat::RGB8), ImageEncoding::kKtxUastc, singleLevel());
    // Neither name has an extension, which leaves the media type as the only hint. The same bytes
    // under "image/png" are refused below, so the decoder does not fall back on looking at their
    // content.
    for (const char* uri : {"", "textures/albedo"}) {
        SCOPED_TRACE(uri);
        const Decoded decoded = decode(bytes, uri, "image/ktx2");
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.width, 8);
        EXPECT_EQ(decoded.height, 4);
        // The source has three channels, but decoded pixels come back as RGBA: 8 x 4 x 4 = 128
        // bytes.
        EXPECT_EQ(decoded.channels, 4);
        EXPECT_EQ(decoded.pixels.size(), 8u * 4u * 4u);
    }
    EXPECT_FALSE(decode(bytes, "textures/albedo", "image/png").ok);
}

TEST_F(Ktx2Encoding, UnpackLeavesOneLevelZeroPictureOfTheKnownName)
{
    TextureExportOptions options;
    options.mipmapCount = 2;
    for (const ImageEncoding encoding : {ImageEncoding::kKtxEtc1s, ImageEncoding::kKtxUastc}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        const std::vector<std::uint8_t> bytes = encode(patterned(8, 8, qvnmat::RGBA8), encoding, options);
        const auto folder = qvnio::utils::TempFolder::create();
        ASSERT_TRUE(folder);
        // The unpack arguments carry no path of ours, so the input has to lie in the run's folder
        // under the fixed name.
        ASSERT_TRUE(writeBytesToFile(folder->filePath(kBasisuInputKtx2), bytes.data(), bytes.size()));
        ASSERT_TRUE(BasisuRunner().run(basisuUnpackArguments(false, 0), *folder, 64).ok());
        std::vector<std::string> matches;
        for (const auto& entry : fs::directory_iterator(folder->filePath())) {
            const std::string name = entry.path().filename().string();
            if (name.find(kBasisuUnpackedLevel0) != std::string::npos)
                matches.push_back(name);
        }
        // The 8 x 8 file has four levels, yet exactly one picture may match, and its full name is
        // pinned. If another basisu release names its output differently, this fails before the
        // decoder looks for a picture that isn't there.
        EXPECT_EQ(matches, std::vector<std::string>{"in_unpacked_rgba_BC7_RGBA_0_0000.png"});
    }
}

TEST_F(Ktx2Encoding, SettingWarningsShowEvenWhenQuiet)
{
    // The encoder corrects its settings before it looks for the program, so a missing program
    // keeps this quick; the corrections themselves are tabled in the argument tests.
    const std::string missing = "WARNING: KTX2 encoder program not found: \"/nowhere/basisu\"\n";
    // The pairs are quality and speed. -5 and 9 are out of range and each bring a warning, in that
    // order; 0 and 2 are accepted, so quality 0 is a real setting and not a request for the
    // default.
    const std::pair<std::array<int, 2>, std::string> cases[] = {
        {{-5, 9},
         "WARNING: Setting for KTX compression quality is invalid, reset to 128.\n"
         "WARNING: Setting for KTX compression speed is invalid, reset to 5.\n"},
        {{0, 2}, ""},
    };
    for (const auto& [settings, warnings] : cases) {
        SCOPED_TRACE(std::to_string(settings[0]) + "/" + std::to_string(settings[1]));
        // The captured text builds up over the loop, so it is emptied before each case to allow an
        // exact comparison.
        warning.str("");
        const ScopedBasisuConfig nowhere({"/nowhere/basisu", std::nullopt});
        TextureExportOptions options;
        options.quiet = true;
        options.ktxQuality = settings[0];
        options.ktxCompressionSpeed = settings[1];
        std::vector<std::uint8_t> bytes;
        EXPECT_FALSE(encodeKtx2ToMemory(bytes, patterned(4, 4, qvnmat::RGB8), ImageEncoding::kKtxEtc1s, 0, options));
        // The setting warnings come first and the missing program second, which pins the order of
        // the two steps inside the encoder. Nothing goes to the error stream.
        EXPECT_EQ(warning.str(), warnings + missing);
    }
    EXPECT_EQ(err.str(), "");
}

TEST_F(Ktx2Encoding, RunPastItsTimeBoundFailsTheEncode)
{
    // Two milliseconds are far too few to start the program and encode 65536 texels, so the run is
    // cut off. The output has to stay empty and the child process has to be gone, not left running
    // or waiting to be collected.
    const ScopedBasisuConfig tight({defaultBasisuProgram(), std::chrono::milliseconds(2)});
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(
        encodeKtx2ToMemory(bytes, qvntest::smoothRgbaImage(256, 256), ImageEncoding::kKtxUastc, 0, singleLevel()));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(qvntest::noChildrenLeft());
}

TEST_F(Ktx2Encoding, TextureWriterWritesKtx2OrFallsBackToPngWithoutTheProgram)
{
    qvntest::ScratchFolder scratch("qvn-ktx2-writer");
    const std::string out = (scratch.path() / "out").string();
    const Image image = patterned(8, 8, qvnmat::RGBA8);

    TextureWriteReport report;
    ASSERT_TRUE(writeImageFile(out, image, {ImageEncoding::kKtxUastc, 0, "name"}, singleLevel(), &report));
    EXPECT_EQ(report.fileName, "name.ktx2");
    EXPECT_FALSE(report.fellBackToPng);
    EXPECT_EQ(report.fileSize, fs::file_size(fs::path(out) / "name.ktx2"));
    EXPECT_TRUE(qvntest::basisuAccepts(qvntest::readBytes(out + "/name.ktx2")));
    EXPECT_EQ(warning.str(), "");

    // Takes effect from here to the end of the test, so the write above used the real program. The
    // fallback still counts as success: the call returns true and the report gives the PNG name,
    // so callers must take the file name from the report.
    const ScopedBasisuConfig nowhere({"/nowhere/basisu", std::nullopt});
    TextureWriteReport fallback;
    ASSERT_TRUE(writeImageFile(out, image, {ImageEncoding::kKtxEtc1s, 0, "other"}, singleLevel(), &fallback));
    EXPECT_EQ(warning.str(), "WARNING: KTX2 encoder program not found: \"/nowhere/basisu\"\n"
                             "WARNING: Trying to export image to file \"" +
                                 out +
                                 "/other.ktx2\", but image format of filename extension \"ktx2\" is not "
                                 "supported (or not given). Fallback to PNG export.\n");
    EXPECT_TRUE(fallback.fellBackToPng);
    EXPECT_EQ(fallback.fileName, "other.png");
    EXPECT_TRUE(fs::exists(fs::path(out) / "other.png"));
    EXPECT_FALSE(fs::exists(fs::path(out) / "other.ktx2"));
    EXPECT_EQ(err.str(), "");
}

// With a memo in place, the same pixels encoded again with the same options take the file of
// the first run, byte for byte, and repeat its setting warnings; other pixels, another
// encoding or other options run basisu again; without a memo nothing is recorded.
TEST_F(Ktx2Encoding, MemoGivesTheFileOfTheFirstRunForTheSamePixelsAndOptions)
{
    const Image image = patterned(8, 8, qvnmat::RGB8);
    // Encoded before any memo exists, so these bytes come from a run of their own and can serve as
    // the reference for the memo's answers.
    const std::vector<std::uint8_t> fresh = encode(image, ImageEncoding::kKtxEtc1s, singleLevel());
    EXPECT_EQ(ktx2MemoCounts().recorded, 0u) << "no memo in place";

    const ScopedKtx2EncodingMemo memo;
    {
        // Records made while the inner object lives survive its end, as the next encode is
        // answered from them: one recorded and one reused.
        const ScopedKtx2EncodingMemo inner; // shares the outer memo
        EXPECT_EQ(encode(image, ImageEncoding::kKtxEtc1s, singleLevel()), fresh);
    }
    Image copy = image.clone();
    // The clone has its own buffer, so a match shows that pixels are compared by content and not
    // by address.
    EXPECT_EQ(encode(copy, ImageEncoding::kKtxEtc1s, singleLevel()), fresh) << "a copy of the pixels";
    EXPECT_EQ(ktx2MemoCounts().recorded, 1u);
    EXPECT_EQ(ktx2MemoCounts().reused, 1u);

    TextureExportOptions warned = singleLevel();
    // The invalid quality makes this a new entry, the second recorded, and it brings a warning.
    // The repeated encode is the second reuse and has to give the warning again although basisu
    // does not run.
    warned.ktxQuality = -5;
    warning.str("");
    const std::vector<std::uint8_t> first = encode(image, ImageEncoding::kKtxEtc1s, warned);
    const std::string warnings = warning.str();
    ASSERT_FALSE(warnings.empty());
    warning.str("");
    EXPECT_EQ(encode(image, ImageEncoding::kKtxEtc1s, warned), first);
    EXPECT_EQ(warning.str(), warnings);

    // Each of the next four encodes changes one thing: a pixel byte, the colour space, the
    // encoding, the texture type. The second XOR restores the byte, so the colour space is then
    // the only difference.
    copy.data.get()[0] ^= 0xff;
    (void)encode(copy, ImageEncoding::kKtxEtc1s, singleLevel());
    copy.data.get()[0] ^= 0xff;
    copy.colorSpace = 0;
    (void)encode(copy, ImageEncoding::kKtxEtc1s, singleLevel());
    (void)encode(image, ImageEncoding::kKtxUastc, singleLevel());
    (void)encode(image, ImageEncoding::kKtxEtc1s, singleLevel(), kExportTextureTypeNormal);
    // Two entries from above plus the four changed encodes make 6; the reuses stay at the clone
    // and the repeated warning case.
    EXPECT_EQ(ktx2MemoCounts().recorded, 6u);
    EXPECT_EQ(ktx2MemoCounts().reused, 2u);
}
