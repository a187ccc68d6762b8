#include "image/texturefiles/TextureImportContext.h"
#include "TestImageFiles.h"
#include "core/Log.h"
#include "image/ImageServices.h"
#include "material/ImageOps.h"
#include "settings/RootSettings.h"
#include "tests/asset/LogCapture.h"
#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using qvnmat::Texture;
using qvnmat::TextureImage;
using qvnmat::TextureSampler;
using qvnx::image::TextureImportContext;
using Undecoded = TextureImportContext::UndecodedImage;

namespace {

// Decodes through the material model's texture images, so the image services are installed.
class TextureRegistry : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        qvnx::image::installImageServices();
        std::filesystem::create_directories(base);
    }
    void TearDown() override
    {
        qvnx::settings::systemSettings().restrictToSubfolders.value = false;
        qvn::Service<qvnmat::IImageOps>::uninstall();
        LogCapture::TearDown();
    }

    qvntest::ScratchFolder folder{"qvn-texture-registry"};
    std::filesystem::path base = folder.path() / "asset";
};

std::shared_ptr<Texture> textureOf(std::uint8_t value)
{
    return qvnmat::makeTexture(1, 1, value % 2 ? qvnmat::R8 : qvnmat::RGB8);
}

} // namespace

TEST_F(TextureRegistry, MaterialsNamingOneFileShareOneTextureDecodedOnce)
{
    qvntest::writeBytes(base / "wood.png", qvntest::encodePng(1, 1, 3, {1, 2, 3}));
    TextureImportContext registry(base.string());
    EXPECT_EQ(registry.getBaseDirectory(), base.string() + "/");

    const std::shared_ptr<Texture> first = qvnx::image::registerImportedTexture("wood.png", registry, false, "oak");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->image->getState(), TextureImage::Decoded);
    EXPECT_EQ(first->sampler, TextureSampler{});
    // With the file gone, only a registry that does not decode again can answer.
    std::filesystem::remove(base / "wood.png");
    const std::shared_ptr<Texture> second = qvnx::image::registerImportedTexture("wood.png", registry, false, "oak");
    EXPECT_EQ(second, first);
    EXPECT_EQ(registry.findImageByUri(base.string() + "/wood.png"), first->image);
    EXPECT_TRUE(registry.getUndecodedImages().empty());
}

TEST_F(TextureRegistry, RestrictionRefusesPathsOutsideTheBase)
{
    qvntest::writeBytes(folder.path() / "x.png", qvntest::encodePng(1, 1, 1, {5}));
    qvnx::settings::systemSettings().restrictToSubfolders.value = true;
    TextureImportContext registry(base.string());
    EXPECT_EQ(qvnx::image::registerImportedTexture("../x.png", registry, false, "oak"), nullptr);
    const std::string fullPath = base.string() + "/../x.png";
    EXPECT_EQ(registry.getUndecodedImages(), (std::vector<Undecoded>{{fullPath, "", "", -1}}));
    EXPECT_EQ(registry.findImageByUri(fullPath), nullptr);
    EXPECT_EQ(err.str().find("Cannot read image file"), std::string::npos);

    // Inside the base the restriction lets the file through.
    qvntest::writeBytes(base / "in.png", qvntest::encodePng(1, 1, 1, {5}));
    EXPECT_TRUE(qvnx::image::registerImportedTexture("in.png", registry, false, "oak"));

    // Without the restriction the same outside path is opened.
    qvnx::settings::systemSettings().restrictToSubfolders.value = false;
    EXPECT_TRUE(qvnx::image::registerImportedTexture("../x.png", registry, false, "oak"));
}

TEST_F(TextureRegistry, MissingFileIsRecordedEachTimeItIsAskedFor)
{
    TextureImportContext registry(base.string());
    EXPECT_EQ(qvnx::image::registerImportedTexture("gone.png", registry, false, "oak"), nullptr);
    EXPECT_EQ(qvnx::image::registerImportedTexture("gone.png", registry, false, "oak"), nullptr);
    const std::string fullPath = base.string() + "/gone.png";
    const Undecoded entry{fullPath, "", "", -1};
    EXPECT_EQ(registry.getUndecodedImages(), (std::vector<Undecoded>{entry, entry}));
    // The loss is a warning that names the file and the material, once per request.
    const std::string told =
        "WARNING: Skipping texture file '" + fullPath + "' of material 'oak': the file is missing.\n";
    EXPECT_EQ(warning.str(), told + told);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(qvnx::image::registerImportedTexture("", registry, false, "oak"), nullptr);
    EXPECT_EQ(registry.getUndecodedImages().size(), 2u);
}

TEST_F(TextureRegistry, InsertKeepsTheFirstTextureOfAnIndexAndTheLastOfASampler)
{
    TextureImportContext registry("");
    const auto image = std::make_shared<TextureImage>(1, 1, qvnmat::R8, TextureImage::kTypeMask);
    const auto first = qvnmat::makeTextureFromImage(image);
    const auto second = qvnmat::makeTextureFromImage(image);
    registry.insert(first, 3, nullptr, std::nullopt);
    registry.insert(second, 3, nullptr, std::nullopt);
    EXPECT_EQ(registry.findByIndex(3), first);
    EXPECT_EQ(registry.findDerived(image, TextureSampler{}), second);
    EXPECT_EQ(registry.findByIndex(4), nullptr);

    // A derivation key other than the texture's own image.
    const auto key = std::make_shared<TextureImage>();
    const auto derived = textureOf(1);
    registry.insert(derived, -1, key, std::nullopt);
    EXPECT_EQ(registry.findDerived(key, TextureSampler{}), derived);
    EXPECT_EQ(registry.findDerived(derived->image, TextureSampler{}), nullptr);
}

TEST_F(TextureRegistry, FindByNameComparesNameAndSampler)
{
    TextureImportContext registry("");
    const auto texture = textureOf(0);
    texture->sampler.wrapS = TextureSampler::kClampToEdge;
    registry.insert(texture, -1, nullptr, std::string("diffuse"));
    TextureSampler sampler = texture->sampler;
    EXPECT_EQ(registry.findByName(texture->image, "diffuse", sampler), texture);
    EXPECT_EQ(registry.findByName(texture->image, "specular", sampler), nullptr);
    sampler.wrapS = TextureSampler::kRepeat;
    EXPECT_EQ(registry.findByName(texture->image, "diffuse", sampler), nullptr);
}

TEST_F(TextureRegistry, ImagesAndDerivedImages)
{
    TextureImportContext registry("");
    const auto a = std::make_shared<TextureImage>();
    const auto b = std::make_shared<TextureImage>();
    registry.registerImage(a, "a.png", 0);
    registry.registerImage(b, "a.png", 0);
    EXPECT_EQ(registry.findImageByUri("a.png"), b);
    EXPECT_EQ(registry.findImageByIndex(0), a);
    EXPECT_EQ(registry.findImageByIndex(1), nullptr);

    registry.recordUndecodedImage("u", "n", "image/png", 4);
    EXPECT_EQ(registry.getUndecodedImages(), (std::vector<Undecoded>{{"u", "n", "image/png", 4}}));

    const auto red = std::make_shared<TextureImage>();
    const auto green = std::make_shared<TextureImage>();
    EXPECT_EQ(registry.findDerivedImage(a, 1), nullptr);
    registry.addDerivedImage(a, red, 1);
    registry.addDerivedImage(a, green, 2);
    registry.addDerivedImage(a, green, 1);
    EXPECT_EQ(registry.findDerivedImage(a, 1), green);
    EXPECT_EQ(registry.findDerivedImage(a, 2), green);
    EXPECT_EQ(registry.findDerivedImage(b, 1), nullptr);
}
