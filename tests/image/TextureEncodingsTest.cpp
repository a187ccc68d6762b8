#include "image/texturefiles/TextureEncodings.h"
#include "settings/TextureExportSettings.h"

#include <gtest/gtest.h>

using namespace qvnx::image;
using qvnx::settings::ETextureFormat;
using qvnx::settings::ETextureFormatBasic;
using qvnx::settings::ETextureReencodeMode;

TEST(TextureEncodings, FormatNames)
{
    const std::pair<const char*, std::optional<ImageEncoding>> cases[] = {
        {"JPG", std::nullopt},
        {"jpg", 0},
        {"jpeg", 0},
        {"png", 1},
        {"png8", 2},
        {"webp", 3},
        {"ktx", 4},
        {"ktx2", 4},
        {"ktx-basis-etcs1", 4},
        {"ktx-basis-etc1s", 4},
        {"ktx-basis-uastc", 5},
        {"bmp", 6},
        {"tga", 7},
        {"exr", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(parseImageEncoding(name), expected) << name;

    EXPECT_FALSE(isKnownFormatName("bmp"));
    EXPECT_FALSE(isKnownFormatName("tga"));
    EXPECT_TRUE(isKnownFormatName("jpeg"));
    EXPECT_TRUE(formatNameIsKtx("ktx-basis-uastc"));
    EXPECT_FALSE(formatNameIsKtx("ktxx"));
    EXPECT_FALSE(formatNameIsKtx("png"));
}

TEST(TextureEncodings, ExtensionsAndFamilies)
{
    const std::pair<ImageEncoding, const char*> extensions[] = {
        {0, "jpg"}, {1, "png"}, {2, "png"}, {3, "webp"}, {4, "ktx2"}, {5, "ktx2"}, {6, "bmp"}, {7, "tga"}, {9, "jpg"},
    };
    for (const auto& [encoding, extension] : extensions)
        EXPECT_EQ(encodingExtension(encoding), extension) << encoding;

    for (ImageEncoding e = -1; e <= 8; ++e) {
        EXPECT_EQ(isSupportedEncoding(e), e >= 0 && e <= 3) << e;
        EXPECT_EQ(isLossyEncoding(e), e == 0 || e == 3 || e == 4 || e == 5) << e;
        EXPECT_EQ(isKtxEncoding(e), e == 4 || e == 5) << e;
        EXPECT_EQ(isPngEncoding(e), e == 1 || e == 2) << e;
        EXPECT_EQ(isWebpEncoding(e), e == 3) << e;
    }
}

TEST(TextureEncodings, OptionsWithoutWebpAndKtxRecordsKeepTheirDefaults)
{
    qvnx::settings::STexExportJpeg jpeg;
    jpeg.quality.value = 70;
    const TextureExportOptions options(kCopyNever, true, jpeg, nullptr, nullptr);
    EXPECT_EQ(options.textureCopyPolicy, kCopyNever);
    EXPECT_TRUE(options.preserveTextureFilenames);
    EXPECT_EQ(options.jpgQuality, 70);
    EXPECT_EQ(options.jpgQualityNormals, 95);
    EXPECT_EQ(options.webpQuality, 93);
    EXPECT_EQ(options.webpQualityNormals, 95);
    EXPECT_EQ(options.ktxQuality, 128);
    EXPECT_EQ(options.uastcQuality, "default");
    EXPECT_EQ(options.ktxCompressionSpeed, 2);
    EXPECT_EQ(options.mipmapCount, 2);
    EXPECT_FALSE(options.ktxSingleThread);
    EXPECT_FALSE(options.estimatePngAsJpeg);
    EXPECT_FALSE(options.quiet);
    EXPECT_TRUE(options.disableExr);
    EXPECT_TRUE(options.matchChannelsForCopy);
}

TEST(TextureEncodings, OptionsTakeTheWebpAndKtxRecords)
{
    qvnx::settings::STexExportJpeg jpeg;
    qvnx::settings::STexExportWebp webp;
    webp.quality.value = 50;
    webp.qualityNormals.value = 60;
    qvnx::settings::STexExportKtx ktx;
    ktx.quality.value = 300; // not clamped here: the encoder limits it
    ktx.compressionSpeed.value = 4;
    ktx.mipmapCount.value = 0;
    ktx.uastcQuality.value = qvnx::settings::EKtxUastcQuality::kCompressed;
    const TextureExportOptions options(kCopyLossyWhenPossible, false, jpeg, &webp, &ktx);
    EXPECT_EQ(options.webpQuality, 50);
    EXPECT_EQ(options.webpQualityNormals, 60);
    EXPECT_EQ(options.ktxQuality, 300);
    EXPECT_EQ(options.ktxCompressionSpeed, 4);
    EXPECT_EQ(options.mipmapCount, 0);
    EXPECT_EQ(options.uastcQuality, "compressed");

    ktx.uastcQuality.value = static_cast<qvnx::settings::EKtxUastcQuality>(9);
    EXPECT_EQ(TextureExportOptions(0, false, jpeg, nullptr, &ktx).uastcQuality, "default");
}

TEST(TextureEncodings, SettingsEnumConversions)
{
    EXPECT_EQ(toTextureCopyPolicy(ETextureReencodeMode::kAuto), kCopyLossyWhenPossible);
    EXPECT_EQ(toTextureCopyPolicy(ETextureReencodeMode::kCopyLossy), kCopyLossyWhenPossible);
    EXPECT_EQ(toTextureCopyPolicy(ETextureReencodeMode::kNever), kCopyWhenPossible);
    EXPECT_EQ(toTextureCopyPolicy(ETextureReencodeMode::kAlways), kCopyNever);

    EXPECT_EQ(toImageEncoding(ETextureFormat::kAuto, 1), 1);
    EXPECT_EQ(toImageEncoding(ETextureFormat::kAuto, 0), 0);
    for (ImageEncoding fallback : {0, 1})
        EXPECT_EQ(toImageEncoding(ETextureFormat::kPng8, fallback), 2);
    EXPECT_EQ(toImageEncoding(ETextureFormat::kJpg, 1), 0);
    EXPECT_EQ(toImageEncoding(ETextureFormat::kWebp, 1), 3);
    EXPECT_EQ(toImageEncoding(ETextureFormat::kKtxBasisEtc1s, 1), 4);
    EXPECT_EQ(toImageEncoding(ETextureFormat::kKtxBasisUastc, 1), 5);
    EXPECT_EQ(toImageEncoding(static_cast<ETextureFormat>(7), 1), 0);
    EXPECT_EQ(toImageEncoding(static_cast<ETextureFormat>(-1), 1), 0);

    EXPECT_EQ(toImageEncodingSimple(ETextureFormatBasic::kAuto, 1), 1);
    EXPECT_EQ(toImageEncodingSimple(ETextureFormatBasic::kPng, 0), 1);
    EXPECT_EQ(toImageEncodingSimple(ETextureFormatBasic::kWebp, 0), 3);
    EXPECT_EQ(toImageEncodingSimple(ETextureFormatBasic::kJpg, 1), 0);
}

TEST(TextureEncodings, ExportTextureTypeOfSlot)
{
    const std::pair<qvnmat::AttributeSlot, int> cases[] = {
        {qvnmat::BaseColor, 0},         {qvnmat::Metallic, 2}, {qvnmat::Roughness, 3}, {qvnmat::Emissive, 5},
        {qvnmat::TSNormal, 6},          {qvnmat::OSNormal, 6}, {qvnmat::Occlusion, 7}, {qvnmat::Displacement, 8},
        {qvnmat::EmissiveStrength, 16}, {qvnmat::Opacity, 16},
    };
    for (const auto& [slot, type] : cases)
        EXPECT_EQ(exportTextureTypeOfSlot(slot), type) << slot;
}
