/*
 * Runs the atlas bake drivers on two small scenes and checks which slots they bake, at which size,
 * onto which materials and with which log lines. SetUp fills source and target with matching
 * quads. The tests then change settings, materials or cage and call bakeAtlas or
 * bakeNormalsAndOcclusion, which hand the fixture's state to the driver. The textures arrive in
 * output, which lives on between calls in a test. A slot already in it is kept, so a test that
 * needs a fresh result from a second bake clears it first.
 */
#include "raytrace/bake/AtlasBakeDrivers.h"
#include "image/GammaTable.h"
#include "image/ImageServices.h"
#include "material/TextureImage.h"
#include "tests/raytrace/bake/BakeTestSupport.h"

#include <gtest/gtest.h>

namespace atlasdrivertest {

using qvnmat::AttributeSlot;

// Two textured source quads 0.1 above their target copies, baked at 8 x 8.
class AtlasDrivers : public baketest::BakeSceneTest {
protected:
    void SetUp() override
    {
        // The base class goes first, then the image services and the gamma table, so that both are
        // in place before the loop makes its textures.
        baketest::BakeSceneTest::SetUp();
        qvnx::image::installImageServices();
        qvnx::image::buildGammaDecodeTable();
        for (int k = 0; k < 2; ++k) {
            auto mesh = baketest::quadMesh(0.1);
            // Mesh k uses material k. This holds because both scenes start empty and get one
            // material per round.
            mesh->materialIndex = k;
            baketest::addMeshInstance(*source, mesh);
            auto material = baketest::addMaterial(*source);
            material->setTexture(qvnmat::BaseColor, baketest::textureOf(4, 4));
            materials.push_back(material);
            // Has to follow addMaterial, since it records the group that was appended last as the
            // one for source mesh k.
            source->flatteningRecord.groupByMesh[std::uint64_t(k)] = source->materialGroups.back();
            auto copy = baketest::quadMesh(0.0);
            copy->materialIndex = k;
            baketest::addMeshInstance(*target, copy);
            baketest::addMaterial(*target);
        }
        settings.baking.sampleCount = 1;
        settings.baking.defaultResolution = 8;
        for (AttributeSlot slot :
             {qvnmat::BaseColor, qvnmat::Metallic, qvnmat::TSNormal, qvnmat::OSNormal, qvnmat::Occlusion})
            settings.baking.slotResolutions[slot] = 8;
        // Five times the gap of 0.1 between the quads, so the source lies well within the cage.
        cage.distance = 0.5;
    }

    qvn::Result bakeAtlas(const std::vector<std::int32_t>& tags = {}, const qvn::AtlasSlotSizes& sizes = {})
    {
        qvn::Metrics metrics;
        return qvn::bakeMeshesToAtlas(*source, *target, meshes, settings, cage, tags, sizes, output, "atlas", metrics,
                                      nullptr);
    }
    qvn::Result bakeNormalsAndOcclusion()
    {
        return qvn::bakeNormalsAndAO(*source, *target, meshes, settings, cage, {}, {}, {}, output, nullptr);
    }
    void setInfoLevel(int level)
    {
        // The level is set in two places, the fake settings service and the global verbosity. The
        // tests that look for the detailed lines raise it to 4.
        access->infoLevelValue = level;
        qvn::setVerbosity(level);
    }

    std::shared_ptr<qvntest::FakeSettingsAccess> access = std::make_shared<qvntest::FakeSettingsAccess>();
    // Declared after access because members are initialised in order; the guard needs the finished
    // object and is destroyed before it.
    qvn::Service<qvnx::ISettingsAccess>::Guard accessGuard{access};
    std::unique_ptr<qvnx::Asset> source = baketest::emptyAsset();
    std::unique_ptr<qvnx::Asset> target = baketest::emptyAsset();
    std::vector<std::shared_ptr<qvnmat::SlotMaterial>> materials;
    qvnx::ops::CompactSettings settings;
    qvnx::ops::CageDistances cage;
    std::vector<std::uint64_t> meshes{0, 1};
    qvn::BakedTextureMap output;
};

std::set<AttributeSlot> slotsOf(const qvn::BakedTextureMap& output)
{
    std::set<AttributeSlot> slots;
    for (const auto& [slot, texture] : output)
        slots.insert(slot);
    return slots;
}

TEST_F(AtlasDrivers, SubAtlasPassesFollowTheTags)
{
    ASSERT_TRUE(bakeAtlas({5}).ok());
    // A single tag makes a single pass, which is not announced as a sub atlas.
    EXPECT_EQ(log.info.str().find("Baking sub atlas"), std::string::npos);
    EXPECT_EQ(slotsOf(output), (std::set<AttributeSlot>{qvnmat::BaseColor}));

    // The tag sits above the low 24 bits of a triangle's material value, and the index stays below
    // it: (1 << 24) | 1 means material 1 in the sub atlas with tag 16777216.
    const std::uint32_t tag = 1u << 24;
    target->meshes[1]->triangleMaterials = baketest::indexValues({tag | 1u, tag | 1u});
    // With no material of its own, the mesh takes it from the triangle values set above.
    target->meshes[1]->materialIndex = -1;
    ASSERT_TRUE(bakeAtlas({0, std::int32_t(tag)}).ok());
    const std::string info = log.info.str();
    const auto first = info.find("Baking sub atlas 1.\n");
    ASSERT_NE(first, std::string::npos);
    // The search starts at the first line found, so the two passes also have to come in this
    // order.
    EXPECT_NE(info.find("Baking sub atlas 2.\n", first), std::string::npos);
}

TEST_F(AtlasDrivers, ObjectSpaceSettingsBakeOsNormalsForATangentSpaceSource)
{
    // One tangent space normal map on one of the two materials is enough to ask for normals; the
    // setting below then decides the space in which they are baked.
    materials[0]->setTexture(qvnmat::TSNormal, baketest::textureOf(4, 4));
    settings.baking.bakeNormalMap = true;
    settings.baking.tangentSpaceNormals = false;
    ASSERT_TRUE(bakeAtlas().ok());
    EXPECT_EQ(slotsOf(output), (std::set<AttributeSlot>{qvnmat::BaseColor, qvnmat::OSNormal}));
}

TEST_F(AtlasDrivers, GivenSlotSizesLeaveOutSlotsWithoutOne)
{
    materials[0]->setTexture(qvnmat::Metallic, baketest::textureOf(4, 4, qvnmat::R8));
    // A width of 0 leaves metallic out although a material has a texture for it. Base color gets
    // 16 x 8 in place of the 8 x 8 from the settings.
    ASSERT_TRUE(bakeAtlas({}, {{qvnmat::BaseColor, {16, 8}}, {qvnmat::Metallic, {0, 8}}}).ok());
    ASSERT_EQ(slotsOf(output), (std::set<AttributeSlot>{qvnmat::BaseColor}));
    EXPECT_EQ(output.at(qvnmat::BaseColor)->image->getImage().width, 16u);
}

TEST_F(AtlasDrivers, OcclusionMovesToAPassOverOpaqueMeshesWhenOneIsNot)
{
    settings.baking.bakeAmbientOcclusion = true;
    ASSERT_TRUE(bakeAtlas().ok());
    // With both materials opaque, occlusion is baked along with the other slots and gets no pass
    // of its own.
    EXPECT_EQ(log.info.str().find("Baking ambient occlusion"), std::string::npos);
    EXPECT_EQ(output.count(qvnmat::Occlusion), 1u);

    // Without this the occlusion of the first bake would still be there and the count below would
    // prove nothing. The log is not cleared, but the check above showed that it lacked the line
    // until now.
    output.clear();
    materials[1]->alphaMode = qvnmat::BLEND;
    ASSERT_TRUE(bakeAtlas().ok());
    EXPECT_NE(log.info.str().find("Baking ambient occlusion\n"), std::string::npos);
    ASSERT_EQ(output.count(qvnmat::Occlusion), 1u);
    // The occlusion lands on the opaque mesh's new material only.
    const auto opaqueMaterial =
        qvnmat::activeSlotMaterial(target->materialGroups[std::size_t(target->meshes[0]->materialIndex)]);
    const auto blendMaterial =
        qvnmat::activeSlotMaterial(target->materialGroups[std::size_t(target->meshes[1]->materialIndex)]);
    EXPECT_EQ(opaqueMaterial->getTexture(qvnmat::Occlusion), output.at(qvnmat::Occlusion));
    EXPECT_NE(blendMaterial->getTexture(qvnmat::Occlusion), output.at(qvnmat::Occlusion));
}

TEST_F(AtlasDrivers, ReassignmentsAreListedAndASingleOneSetsTheMeshMaterial)
{
    setInfoLevel(4);
    ASSERT_TRUE(bakeAtlas().ok());
    const std::string info = log.info.str();
    EXPECT_NE(info.find("Baking meshes: 0 1, slots: 0\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Material reassignments:\n0 -> 2\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Material reassignments:\n1 -> 3\n"), std::string::npos) << info;
    // The target starts with groups 0 and 1. The bake appends a new one for each mesh, 2 and 3,
    // and moves the meshes over to them instead of changing the old ones.
    EXPECT_EQ(target->meshes[0]->materialIndex, 2);
    EXPECT_EQ(target->meshes[1]->materialIndex, 3);
    EXPECT_EQ(qvnmat::activeSlotMaterial(target->materialGroups[2])->getTexture(qvnmat::BaseColor),
              output.at(qvnmat::BaseColor));
}

TEST_F(AtlasDrivers, TheFirstPassToBakeASlotKeepsIt)
{
    const auto earlier = baketest::textureOf(2, 2);
    output[qvnmat::BaseColor] = earlier;
    ASSERT_TRUE(bakeAtlas().ok());
    // Compares the pointers, so a new texture with equal content would fail as well.
    EXPECT_EQ(output.at(qvnmat::BaseColor), earlier);
}

TEST_F(AtlasDrivers, NormalsAndOcclusionSkipOcclusionWithoutOpaqueMeshes)
{
    settings.baking.bakeAmbientOcclusion = true;
    for (const auto& material : materials)
        material->alphaMode = qvnmat::BLEND;
    ASSERT_TRUE(bakeNormalsAndOcclusion().ok());
    // Leaving out the pass is a success and is silent at the normal level; only the raised level
    // below explains it.
    EXPECT_EQ(log.info.str(), "");
    EXPECT_TRUE(output.empty());
    setInfoLevel(4);
    ASSERT_TRUE(bakeNormalsAndOcclusion().ok());
    EXPECT_NE(log.info.str().find("Skipped AO baking, no opaque meshes.\n"), std::string::npos);
}

TEST_F(AtlasDrivers, AFailingNormalJobAddsNothing)
{
    settings.baking.bakeNormalMap = true;
    materials[0]->setTexture(qvnmat::TSNormal, baketest::textureOf(4, 4));
    // The normal map on material 0 asks for a normal bake, and source mesh 1 without a material
    // makes that bake fail.
    source->meshes[1]->materialIndex = -1;
    const qvn::Result result = bakeNormalsAndOcclusion();
    EXPECT_EQ(result.messageText(), "Mesh has no materials assigned.");
    // Mesh 0 was fine, yet nothing of it may stay behind: output is filled only when the whole job
    // succeeds.
    EXPECT_TRUE(output.empty());

    // Putting the index back is all it takes for the next call to succeed, so the failed one has
    // left nothing that blocks it.
    source->meshes[1]->materialIndex = 1;
    ASSERT_TRUE(bakeNormalsAndOcclusion().ok());
    ASSERT_EQ(slotsOf(output), (std::set<AttributeSlot>{qvnmat::TSNormal}));
    // The meshes keep their materials, which now carry the normal map.
    EXPECT_EQ(target->meshes[0]->materialIndex, 0);
    EXPECT_EQ(qvnmat::activeSlotMaterial(target->materialGroups[0])->getTexture(qvnmat::TSNormal),
              output.at(qvnmat::TSNormal));
}

TEST_F(AtlasDrivers, TheCageFlagReachesTheBakeUnchanged)
{
    // Only an absolute cage distance asks for the per-mesh cage estimate.
    const std::string estimate = "Preparing information for baking...";
    ASSERT_TRUE(bakeAtlas().ok());
    EXPECT_EQ(log.info.str().find(estimate), std::string::npos);
    // 0.3 still spans the gap of 0.1, so the second bake finds the source again and differs in how
    // the distance is meant.
    cage.absolute = true;
    cage.distance = 0.3;
    output.clear();
    ASSERT_TRUE(bakeAtlas().ok());
    EXPECT_NE(log.info.str().find(estimate), std::string::npos);
    EXPECT_EQ(output.count(qvnmat::BaseColor), 1u);
}

TEST_F(AtlasDrivers, ResolutionsCoverCarriedAndGeneratedSlotsOnly)
{
    // Replaces the whole map from SetUp. Occlusion therefore has no entry of its own and has to
    // use the default of 64.
    settings.baking.slotResolutions = {{qvnmat::BaseColor, 16}, {qvnmat::Metallic, 32}};
    settings.baking.defaultResolution = 64;
    settings.baking.bakeAmbientOcclusion = true;
    qvn::SlotResolutions resolutions;
    // -1 is never a valid outcome here, so a slot that the call skipped would be noticed.
    resolutions.fill(-1);
    qvn::resolveBakingResolutions(*source, *target, settings, resolutions);
    for (std::size_t slot = 0; slot < resolutions.size(); ++slot) {
        // Base color is carried by the source and gets its 16, and occlusion is generated and gets
        // 64. Metallic has an entry of 32, but no material carries it, so it ends at 0 like the
        // rest.
        const std::int32_t expected = slot == qvnmat::BaseColor ? 16 : slot == qvnmat::Occlusion ? 64 : 0;
        EXPECT_EQ(resolutions[slot], expected) << slot;
    }
}

TEST_F(AtlasDrivers, CompositionFillsTheDefaultAndPastesFittingEightBitEntries)
{
    auto atlas = baketest::textureOf(8, 8);
    ASSERT_TRUE(qvn::composeAtlasTexture(*target, qvnmat::TSNormal, {}, atlas).ok());
    for (std::uint64_t t = 0; t < 64; ++t)
        ASSERT_EQ(atlas->image->getImage().getRawPixel(t), (std::array<std::int32_t, 4>{127, 127, 255, 0})) << t;

    // A 2 x 1 entry, red then green, rotated by 90 degrees: 1 x 2 at (3, 4).
    auto piece = baketest::textureOf(2, 1);
    qvnmat::Image& p = piece->image->getImage();
    p.setRawPixel({255, 0, 0, 0}, 0);
    p.setRawPixel({0, 255, 0, 0}, 1);
    // Each entry gives width, height, x, y, rotation and texture. Only the first can be pasted:
    // the second is a float image, the third asks for 4 x 4 at (6, 6), past the edge of the 8 x 8
    // atlas and larger than its texture, and the last has no texture.
    const std::vector<qvn::AtlasSubImage> entries{{2, 1, 3, 4, 90, piece},
                                                  {2, 2, 0, 0, 0, baketest::textureOf(2, 2, qvnmat::RGB32F)},
                                                  {4, 4, 6, 6, 0, piece},
                                                  {1, 1, 0, 0, 0, nullptr}};
    ASSERT_TRUE(qvn::composeAtlasTexture(*target, qvnmat::Metallic, entries, atlas).ok());
    const qvnmat::Image& image = atlas->image->getImage();
    // Only the two texels of the rotated entry differ from the metallic default (0, 1, 1).
    const std::array<std::int32_t, 4> fill = image.getRawPixel(0);
    // Texel 0 is also where the second and fourth entries would have landed, so this check shows
    // that they were skipped as well. The normal color from the first composition has to be gone.
    EXPECT_EQ(fill, (std::array<std::int32_t, 4>{255, 255, 255, 0}));
    std::vector<std::uint64_t> differing;
    for (std::uint64_t t = 0; t < 64; ++t)
        if (image.getRawPixel(t) != fill)
            differing.push_back(t);
    // Column 3 of rows 4 and 5 of the stored texels: the entry turned on its side.
    EXPECT_EQ(differing, (std::vector<std::uint64_t>{4 * 8 + 3, 5 * 8 + 3}));
}

} // namespace atlasdrivertest
