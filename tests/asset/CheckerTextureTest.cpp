/*
 * Checks that adding a checker texture to an asset puts one shared, generated image into the
 * base-colour slot of each material, and that an asset without UVs gets a warning and stays as it
 * was. Each test builds a CheckerAsset with or without UVs, calls addCheckerTexture and looks at
 * the result through materials(), whose flat order the index checks depend on. The fixture's
 * captured info and warning streams show what was logged, including nothing at all in quiet mode.
 */
#include "asset/Asset.h"

#include "AssetOpsFixtures.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

namespace {

using assetops_test::groupOf;
using assetops_test::meshOf;
using qvnmat::SlotMaterial;
using qvnx::Asset;

// Three groups, the second with a glTF and an Adobe standard variant; the first glTF
// material has a base-colour and a normal texture and a base-colour value.
struct CheckerAsset {
    Asset asset;
    // Kept as a handle so that the tests can tell by identity whether the slot still holds this
    // texture.
    std::shared_ptr<qvnmat::Texture> oldBase = qvnmat::makeTexture(2, 2, qvnmat::RGB8);
    std::shared_ptr<qvnmat::Texture> normal = qvnmat::makeTexture(2, 2, qvnmat::RGB8);

    explicit CheckerAsset(bool withUvs)
    {
        asset.materialGroups = {groupOf(qvnmat::GLTFKind), groupOf(qvnmat::GLTFKind), groupOf(qvnmat::GLTFKind)};
        asset.materialGroups[1]->addMaterial(std::make_shared<qvnmat::AdobeStandardMaterial>());
        SlotMaterial& first = assetops_test::activeOf(asset, 0);
        first.setTexture(qvnmat::BaseColor, oldBase);
        first.setTexture(qvnmat::TSNormal, normal);
        first.setValue(qvnmat::BaseColor, qvnmat::MaterialValue(0.5, 0.25, 0.125, 1));
        // The UVs sit on the second mesh only: one mesh with UVs is enough.
        asset.meshes = {meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false),
                        meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, withUvs)};
    }

    // Lists materials group by group: 0 is the first group's, 1 and 2 are the glTF and Adobe
    // variants of the second group, 3 is the third group's. The cast gives null for a material
    // that is not a SlotMaterial.
    std::vector<SlotMaterial*> materials()
    {
        std::vector<SlotMaterial*> out;
        for (const auto& group : asset.materialGroups)
            for (const auto& material : group->materials)
                out.push_back(dynamic_cast<SlotMaterial*>(material.get()));
        return out;
    }
};

class CheckerTexture : public LogCapture {};

TEST_F(CheckerTexture, WithoutUvsOnlyWarns)
{
    CheckerAsset s(false);
    const qvn::Result result = s.asset.addCheckerTexture(false);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(warning.str(), "WARNING: The asset has no UVs, no texture can be added.\n");
    EXPECT_EQ(info.str(), "");
    EXPECT_EQ(s.materials()[0]->getTexture(qvnmat::BaseColor), s.oldBase);
    // The other three materials had no base-colour texture, and the refused call must not leave an
    // empty instance behind.
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(s.materials()[i]->getTextureInstance(qvnmat::BaseColor), nullptr);
}

TEST_F(CheckerTexture, EveryMaterialSharesOneCheckerTexture)
{
    CheckerAsset s(true);
    EXPECT_TRUE(s.asset.addCheckerTexture(false).ok());
    EXPECT_EQ(info.str(), "Replacing materials with checker board texture.\n");
    EXPECT_EQ(warning.str(), "");

    const std::vector<SlotMaterial*> materials = s.materials();
    ASSERT_EQ(materials.size(), 4u);
    const std::shared_ptr<qvnmat::Texture> checker = materials[0]->getTexture(qvnmat::BaseColor);
    ASSERT_NE(checker, nullptr);
    EXPECT_NE(checker, s.oldBase);
    // Handles are compared, not pixels, so a separate but equal checker per material would fail
    // here.
    for (SlotMaterial* material : materials) {
        const auto instance = material->getTextureInstance(qvnmat::BaseColor);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->texture, checker);
        EXPECT_EQ(instance->texCoord, 0);
        EXPECT_FALSE(instance->hasTransform());
        EXPECT_EQ(instance->transform.texCoordOverride, -1);
    }
    // Other slots and the values stay.
    EXPECT_EQ(materials[0]->getTexture(qvnmat::TSNormal), s.normal);
    EXPECT_EQ(*materials[0]->getValue(qvnmat::BaseColor), qvnmat::MaterialValue(0.5, 0.25, 0.125, 1));

    // The filters stay at -1, unset, while 10497 is the glTF wrap mode for repeat, so UVs outside
    // 0 to 1 tile the board.
    EXPECT_EQ(checker->sampler.magFilter, -1);
    EXPECT_EQ(checker->sampler.minFilter, -1);
    EXPECT_EQ(checker->sampler.wrapS, 10497);
    EXPECT_EQ(checker->sampler.wrapT, 10497);
    EXPECT_EQ(checker->name, "");

    qvnmat::Image& image = checker->image->getImage();
    ASSERT_EQ(image.width, 1024u);
    ASSERT_EQ(image.height, 1024u);
    ASSERT_EQ(image.pixelType, qvnmat::RGB8);
    ASSERT_NE(image.data, nullptr);
    struct Texel {
        std::uint64_t row, column;
        std::uint8_t value;
    };
    // Squares are 8 texels wide, and the shade follows the parity of row / 8 + column / 8. Texel
    // (0, 8) gives 0 + 1, odd, so 89; (8, 8) gives 2 and (1023, 1023) gives 127 + 127 = 254, both
    // even, so 178.
    for (const Texel& t : {Texel{0, 0, 178}, Texel{7, 7, 178}, Texel{8, 8, 178}, Texel{0, 8, 89}, Texel{8, 0, 89},
                           Texel{1023, 1023, 178}}) {
        // Rows are tightly packed with three bytes per texel, so row 8, column 0 starts at byte 3
        // * 8192 = 24576.
        const std::uint8_t* texel = image.data.get() + 3 * (t.row * 1024 + t.column);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(texel[c], t.value) << "row " << t.row << ", column " << t.column;
    }
}

TEST_F(CheckerTexture, QuietWritesNothing)
{
    CheckerAsset s(true);
    EXPECT_TRUE(s.asset.addCheckerTexture(true).ok());
    EXPECT_EQ(info.str(), "");
    // Silence must not mean that the work was skipped: the last group's material still receives
    // its texture.
    EXPECT_NE(s.materials()[3]->getTexture(qvnmat::BaseColor), nullptr);
}

} // namespace
