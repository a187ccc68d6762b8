// The whole-asset material steps: unification of material groups, conversion of mixed
// material models, and the material replacer.
#include "CompactionStepsSupport.h"

#include "core/Metrics.h"
#include "material/AdobeStandardMaterial.h"
#include "material/SlotMaterial.h"
#include "material/USDPreviewSurfaceMaterial.h"
#include "material/VRMMaterial.h"
#include "pipeline/CompactSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace replacement_test {

using qvnmat::MaterialGroup;
using qvnx::Asset;

// A material that claims the USD model but converts to nothing, as no real kind does.
class InconvertibleMaterial : public qvnmat::GLTFMaterial {
public:
    // Reports the USD kind while the object is a glTF material underneath, so the unification
    // picks it for conversion and gets no result.
    int kind() const override { return qvnmat::USDPreviewSurfaceKind; }
};

template <class M>
std::shared_ptr<M> named(const std::string& name)
{
    auto material = std::make_shared<M>();
    material->setName(name);
    return material;
}

// Each case lists groups of material variants and what must become of them. Groups are compared by
// pointer, which tells a group left alone from one rebuilt with the same content.
TEST(MaterialUnification, EachGroupKeepsOrGetsOneMaterialOfTheWinningModel)
{
    struct Case {
        const char* name;
        // The outer list is the asset's groups, the inner one the variants within a group.
        std::vector<std::vector<std::shared_ptr<qvnmat::IMaterial>>> groups;
        std::int32_t kindAfter;
        // Per group: the kind it holds afterwards, and whether that is the group's own
        // material (-1: the group is unchanged).
        std::vector<std::pair<int, int>> expected;
    };
    // These objects are shared between the cases, so a conversion that altered its source instead
    // of making a new material could disturb later cases.
    const auto gltf = named<qvnmat::GLTFMaterial>("gltf");
    const auto usd = named<qvnmat::USDPreviewSurfaceMaterial>("usd");
    const auto vrm = named<qvnmat::VRMMaterial>("vrm");
    const auto adobe = named<qvnmat::AdobeStandardMaterial>("adobe");
    const auto stubborn = std::make_shared<InconvertibleMaterial>();
    // In the first case the USD variant comes first and is the active one, so the glTF variant has
    // to win by its model and not by its position. The USD-only case expects the glTF kind on the
    // asset even though its groups stay USD.
    const std::vector<Case> cases = {
        {"a glTF variant wins over a USD one; a USD-only group is converted",
         {{usd, gltf}, {named<qvnmat::USDPreviewSurfaceMaterial>("usd2")}},
         qvnmat::GLTFKind,
         {{qvnmat::GLTFKind, 1}, {qvnmat::GLTFKind, 0}}},
        {"a VRM material stays", {{vrm}, {usd}}, qvnmat::GLTFKind, {{qvnmat::VRMKind, 1}, {qvnmat::GLTFKind, 0}}},
        {"USD preview surface only: unchanged",
         {{usd}, {named<qvnmat::USDPreviewSurfaceMaterial>("b")}},
         qvnmat::GLTFKind,
         {{qvnmat::USDPreviewSurfaceKind, -1}, {qvnmat::USDPreviewSurfaceKind, -1}}},
        {"Adobe standard: USD converted to it",
         {{adobe}, {usd}},
         qvnmat::AdobeStandardKind,
         {{qvnmat::AdobeStandardKind, 1}, {qvnmat::AdobeStandardKind, 0}}},
        {"glTF and Adobe standard together: glTF wins",
         {{gltf}, {adobe}},
         qvnmat::GLTFKind,
         {{qvnmat::GLTFKind, 1}, {qvnmat::GLTFKind, 0}}},
        {"a conversion without result leaves the group",
         {{gltf}, {stubborn}},
         qvnmat::GLTFKind,
         {{qvnmat::GLTFKind, 1}, {qvnmat::USDPreviewSurfaceKind, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Asset asset;
        // Drops the group a new asset starts with, so that group indices match those of the case.
        asset.materialGroups.clear();
        for (const auto& materials : c.groups) {
            asset.materialGroups.push_back(std::make_shared<MaterialGroup>(materials));
            // The old name lets the check for an empty name further down prove that a rebuilt
            // group does not inherit it.
            asset.materialGroups.back()->name = "old";
            asset.materialGroups.back()->activeIndex = 0;
        }
        // Copies the shared pointers. Besides giving the identities to compare with, this keeps
        // the old groups alive, so a new group cannot reuse the address of an old one and pass for
        // unchanged.
        const auto before = asset.materialGroups;
        qvnx::ops::unifyMaterialGroups(asset);
        EXPECT_EQ(asset.materialKind, c.kindAfter);
        ASSERT_EQ(asset.materialGroups.size(), c.expected.size());
        for (std::size_t g = 0; g < c.expected.size(); ++g) {
            SCOPED_TRACE(g);
            const auto& group = asset.materialGroups[g];
            // An own value of 1 means that one of the group's variants was kept, 0 that a new
            // material was made by conversion.
            const auto [kind, own] = c.expected[g];
            if (own < 0) {
                EXPECT_EQ(group, before[g]);
                continue;
            }
            EXPECT_NE(group, before[g]);
            ASSERT_EQ(group->size(), 1u);
            EXPECT_EQ(group->activeIndex, 0);
            EXPECT_EQ(group->name, "");
            EXPECT_EQ(group->materials[0]->kind(), kind);
            // Searches the whole group because the survivor need not be the first variant: in the
            // first case it is the second.
            const bool kept =
                std::find(c.groups[g].begin(), c.groups[g].end(), group->materials[0]) != c.groups[g].end();
            EXPECT_EQ(kept, own == 1);
            if (own == 0) {
                // Comparing with the first variant is enough, since the groups expected to be
                // converted hold just one material.
                EXPECT_EQ(group->materials[0]->getName(), c.groups[g][0]->getName()) << "the conversion keeps it";
            }
        }
    }
}

TEST(MaterialUnification, AGroupWithoutActiveMaterialStays)
{
    Asset asset;
    auto group = std::make_shared<MaterialGroup>(
        std::vector<std::shared_ptr<qvnmat::IMaterial>>{std::make_shared<qvnmat::GLTFMaterial>()});
    // An index of -1 selects no variant, so there is nothing to unify and the very same group
    // object must remain, even though it contains a glTF material.
    group->activeIndex = -1;
    asset.materialGroups = {group};
    qvnx::ops::unifyMaterialGroups(asset);
    EXPECT_EQ(asset.materialGroups[0], group);
}

// The second material uses the specular/glossiness model in each case; the first decides whether
// the models are mixed. The cases also check that quiet silences the messages without hiding the
// failed result.
TEST(MixedMaterialModels, ConvertOnlyWhenBothModelsAreUsed)
{
    struct Case {
        const char* name;
        bool metalRoughOnFirst;
        bool failingDiffuse;
        bool quiet;
        // The workflow expected on the asset afterwards: 0 once mixed models were found, even if
        // the conversion then fails, and 1 when both materials are specular/glossiness.
        std::int32_t workflow;
        bool converted;
        std::string info;
        std::string error;
    };
    const std::string mixed = "Mixed material models detected, converting to Metal/Roughness\n";
    const std::string failed = "ERROR: Error converting Specular/Glossiness materials to Metal/Roughness\n";
    const Case cases[] = {
        {"mixed", true, false, false, 0, true, mixed, ""},
        {"mixed, quiet", true, false, true, 0, true, "", ""},
        {"all specular/glossiness", false, false, false, 1, false, "", ""},
        {"a failing conversion", true, true, false, 0, false, mixed, failed},
        {"a failing conversion, quiet", true, true, true, 0, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        steps_test::StepsScope scope;
        Asset asset;
        const auto first = steps_test::addGltfMaterial(asset);
        const auto second = steps_test::addGltfMaterial(asset);
        steps_test::placeMesh(asset, steps_test::cubeMesh(1));
        steps_test::placeMesh(asset, steps_test::cubeMesh(1));
        asset.meshes[0]->materialIndex = 1;
        asset.meshes[1]->materialIndex = 2;
        // A metallic value puts the first material in the metal/roughness model, a glossiness
        // value in the same model as the second.
        if (c.metalRoughOnFirst)
            first->setValue(qvnmat::Metallic, {0.25, 0, 0, 0});
        else
            first->setValue(qvnmat::Glossiness, {0.5, 0, 0, 0});
        second->setValue(qvnmat::Diffuse, {0.5, 0.5, 0.5, 1});
        // A diffuse texture with a single R8 channel is what makes the conversion fail.
        if (c.failingDiffuse)
            second->setTexture(qvnmat::Diffuse,
                               qvnmat::makeTextureFromImage(steps_test::imageOf(1, 1, qvnmat::R8, {7})));
        // Neither of the expected results, so a match below proves that the step wrote the field.
        asset.materialWorkflow = 5;
        const qvn::Result result = qvnx::ops::convertMixedMaterialModels(asset, c.quiet);
        EXPECT_EQ(result.ok(), !c.failingDiffuse) << result.messageText();
        EXPECT_EQ(asset.materialWorkflow, c.workflow);
        // A converted material no longer has a diffuse value. After a failure, or when nothing was
        // mixed, it must still be there.
        EXPECT_EQ(second->getValue(qvnmat::Diffuse) == nullptr, c.converted);
        EXPECT_EQ(scope.info.str(), c.info);
        EXPECT_EQ(scope.error.str(), c.error);
    }
}

// The texel of an RGB8 image at column x and row y.
std::array<std::uint8_t, 3> texel(qvnmat::TextureImage& image, std::uint64_t x, std::uint64_t y)
{
    // Rows are stored one after another with three bytes per texel and no padding: in an image
    // 1024 wide, column 8 of row 1 starts at byte 3 * (1 * 1024 + 8) = 3096.
    const std::uint8_t* data = image.getImage().data.get() + 3 * (y * image.getWidth() + x);
    return {data[0], data[1], data[2]};
}

TEST(MaterialReplacer, PlainMaterialsNamedAfterTheOldOnes)
{
    steps_test::StepsScope scope;
    Asset asset;
    // Without the initial group, "wood" is group 0 and the empty group is group 1, which the name
    // check in the loop relies on.
    asset.materialGroups.clear();
    const auto wood = steps_test::addGltfMaterial(asset);
    wood->setName("wood");
    wood->setTexture(qvnmat::BaseColor, qvnmat::makeTextureFromImage(steps_test::rgbImage(1, 2, 3)));
    asset.materialGroups.push_back(std::make_shared<MaterialGroup>()); // no active material
    qvnx::ops::MaterialReplacerParams params;
    params.replaceMaterials = true;
    // The values here and below are binary fractions, so the exact comparisons in the loop are not
    // upset by rounding.
    params.baseColor = {0.25, 0.5, 0.75, 1.0};
    params.metallic = 0.125;
    params.roughness = 0.875;
    qvn::Metrics metrics = qvn::Metrics::create();
    qvnx::ops::applyMaterialReplacer(params, asset, metrics);
    ASSERT_EQ(asset.materialGroups.size(), 2u);
    for (std::size_t g = 0; g < 2; ++g) {
        SCOPED_TRACE(g);
        const auto material = qvnmat::activeSlotMaterial(asset.materialGroups[g]);
        ASSERT_TRUE(material);
        EXPECT_EQ(material->kind(), qvnmat::GLTFKind);
        // A group without an active material has no name to hand on, yet it still receives a
        // replacement, with an empty name.
        EXPECT_EQ(material->getName(), g == 0 ? "wood" : "");
        EXPECT_EQ(*material->getValue(qvnmat::BaseColor), qvnmat::MaterialValue(0.25, 0.5, 0.75, 1.0));
        EXPECT_EQ(*material->getValue(qvnmat::Metallic), qvnmat::MaterialValue(0.125, 0, 0, 0));
        EXPECT_EQ(*material->getValue(qvnmat::Roughness), qvnmat::MaterialValue(0.875, 0, 0, 0));
        // The replacement takes the name only: the base-colour texture of "wood" must not come
        // along.
        EXPECT_FALSE(material->hasTextures());
    }
    EXPECT_EQ(scope.info.str() + scope.warning.str(), "");
}

// The checker needs UVs, and the cube unwrap can supply them. The cases combine replacement,
// unwrapping and existing UVs to pin down that the unwrap comes before the UV check and that the
// checker goes onto whichever material is then in the group.
TEST(MaterialReplacer, CubeUnwrapAndCheckerTexture)
{
    struct Case {
        const char* name;
        bool replace;
        bool cubeUnwrap;
        bool meshHasUvs;
        bool checkerExpected;
        std::string messages;
    };
    const std::string checker = "Replacing materials with checker board texture.\n";
    const std::string noUvs = "WARNING: The asset has no UVs, no texture can be added.\n";
    const Case cases[] = {
        {"replaced, with the checker on top", true, false, true, true, checker},
        {"the input materials get the checker", false, false, true, true, checker},
        {"without UVs only the warning", true, false, false, false, noUvs},
        {"the cube unwrap gives the UVs first", true, true, false, true, checker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        steps_test::StepsScope scope;
        Asset asset;
        const auto original = steps_test::addGltfMaterial(asset);
        original->setValue(qvnmat::BaseColor, {0.5, 0.5, 0.5, 1});
        steps_test::placeMesh(asset, steps_test::cubeMesh(1));
        asset.meshes[0]->materialIndex = 1;
        if (c.meshHasUvs) {
            asset.meshes[0]->addUvSet();
            // One UV pair at the origin, shared by the 36 corners of the cube's 12 triangles. That
            // is enough for the mesh to count as having UVs.
            asset.meshes[0]->uvSets[0].vector() = {0, 0};
            asset.meshes[0]->uvIndexSets[0].vector().assign(36, 0);
        }
        qvnx::ops::MaterialReplacerParams params;
        params.replaceMaterials = c.replace;
        params.cubeUnwrap = c.cubeUnwrap;
        params.cubeUnwrapScale = 2.0;
        params.addCheckerTexture = true;
        // Differs from the grey of the original material, so the value check can tell which of the
        // two materials is in the group.
        params.baseColor = {1, 0, 0, 1};
        qvn::Metrics metrics = qvn::Metrics::create();
        qvnx::ops::applyMaterialReplacer(params, asset, metrics);
        EXPECT_EQ(scope.info.str() + scope.warning.str(), c.messages);
        const auto material = qvnmat::activeSlotMaterial(asset.materialGroups[1]);
        // Compares pointers: without replacement, the original object itself must receive the
        // checker.
        EXPECT_EQ(material == original, !c.replace);
        // The checker is added as a texture and leaves the colour value beside it as it was.
        EXPECT_EQ(*material->getValue(qvnmat::BaseColor),
                  c.replace ? qvnmat::MaterialValue(1, 0, 0, 1) : qvnmat::MaterialValue(0.5, 0.5, 0.5, 1));
        const auto texture = material->getTexture(qvnmat::BaseColor);
        // Fatal, because a wrong presence would make the checks that follow either dereference
        // null or be skipped unnoticed.
        ASSERT_EQ(bool(texture), c.checkerExpected);
        if (c.cubeUnwrap) {
            // Scale 2 spreads each unit face over [-0.5, 1.5].
            const auto& uvs = asset.meshes[0]->uvSets.at(0).vector();
            // The vector mixes u and v values, so the extremes cover both axes. Scaling the range
            // 0 to 1 by 2 around its centre gives 0.5 - 1 = -0.5 and 0.5 + 1 = 1.5, both exact in
            // binary.
            EXPECT_EQ(*std::min_element(uvs.begin(), uvs.end()), -0.5);
            EXPECT_EQ(*std::max_element(uvs.begin(), uvs.end()), 1.5);
        }
        // The case without UVs ends here; it has no image to examine.
        if (!texture)
            continue;
        // The checker reads UV set 0, the set that the test or the cube unwrap filled.
        EXPECT_EQ(material->getTextureInstance(qvnmat::BaseColor)->getTexCoord(), 0);
        qvnmat::TextureImage& image = *texture->image;
        ASSERT_EQ(image.getWidth(), 1024u);
        ASSERT_EQ(image.getHeight(), 1024u);
        ASSERT_EQ(image.getPixelType(), qvnmat::RGB8);
        const std::array<std::uint8_t, 3> light{178, 178, 178};
        const std::array<std::uint8_t, 3> dark{89, 89, 89};
        // The samples lie on both sides of the square borders. Squares are 8 texels wide, and a
        // texel is light when x / 8 + y / 8, in whole numbers, is even: (7, 7) gives 0, (8, 0) and
        // (0, 8) give 1, and (8, 8) gives 2.
        EXPECT_EQ(texel(image, 0, 0), light);
        EXPECT_EQ(texel(image, 7, 7), light);
        EXPECT_EQ(texel(image, 8, 0), dark);
        EXPECT_EQ(texel(image, 0, 8), dark);
        EXPECT_EQ(texel(image, 8, 8), light);
    }
}

} // namespace replacement_test
