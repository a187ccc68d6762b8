/*
 * Tests the passes that clean up an in-memory asset: dropping materials, meshes, skinning data,
 * lights, cameras and UV sets, and splitting off materials for meshes that lack a UV channel.
 * Small helpers build assets from single triangles and textured material groups; a test then runs
 * one or more passes and checks the survivors, the indices that refer to them and often the
 * captured log text. Survivors are identified by shared pointer or by distinctive UV values,
 * because the passes renumber the indices. One further test pins down the byte layout of the
 * digest key for a UV set.
 */
#include "CleanupTestSupport.h"
#include "GeometryFixtures.h"
#include "LogCapture.h"

#include "asset/Asset.h"
#include "asset/UvSetDigest.h"
#include "material/MaterialFactory.h"
#include "material/SlotMaterial.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstring>
#include <memory>

using cleanup_test::values;
using geometry_fixtures::doubles;
using geometry_fixtures::uints;

namespace {

// The base class supplies the info and warning streams that the tests read. Text accumulates in
// them during a test, so a test that loops must clear the stream itself before each round.
class AssetCleanupTest : public LogCapture {};

// A position in this array links the helpers: entry k of the list given to groupSampling goes to
// kSlots[k], and sampledValues reads the same slot back. A list can therefore hold at most four
// entries.
const qvnmat::AttributeSlot kSlots[] = {qvnmat::BaseColor, qvnmat::Emissive, qvnmat::TSNormal, qvnmat::Occlusion};

// A glTF group whose textures (one slot each) sample the given UV sets.
std::shared_ptr<qvnmat::MaterialGroup> groupSampling(std::vector<std::int32_t> sets, const std::string& name = "m")
{
    // An empty list gives a group without textures, which is enough for tests that only follow
    // group identity. With {0, 2}, BaseColor samples UV set 0 and Emissive samples set 2.
    auto group = qvnmat::createNamedMaterial(qvnmat::GLTFKind, name);
    auto* slot = dynamic_cast<qvnmat::SlotMaterial*>(group->getActiveMaterial().get());
    for (std::size_t k = 0; k < sets.size(); ++k)
        slot->setTexture(kSlots[k], std::make_shared<qvnmat::Texture>(), sets[k]);
    return group;
}

// The group index must be in range and its active material must be a SlotMaterial, since the cast
// result is dereferenced directly.
qvnmat::SlotMaterial& slotOf(const qvnx::Asset& asset, std::size_t group)
{
    return *dynamic_cast<qvnmat::SlotMaterial*>(asset.materialGroups[group]->getActiveMaterial().get());
}

// One triangle with a UV set per entry of uvSets (three points each, indices 0 1 2).
std::shared_ptr<qvnx::Mesh> triangleMesh(std::int32_t material, std::vector<std::vector<double>> uvSets = {},
                                         const std::string& name = "t")
{
    // The material index is stored as given, so callers can pass -1 for no material or a number
    // beyond the group list to exercise the fallback to the default group.
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->name = name;
    mesh->positions->vector() = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh->positionIndices = uints({0, 1, 2});
    mesh->materialIndex = material;
    for (const auto& uv : uvSets) {
        const std::size_t i = mesh->addUvSet();
        mesh->uvSets[i].vector() = uv;
        mesh->uvIndexSets[i] = uints({0, 1, 2});
    }
    return mesh;
}

// The three sets differ only in their non-zero coordinate (1, 2 or 3), so the values alone show
// which set survived after renumbering.
const std::vector<double> kUvA{0, 0, 1, 0, 0, 1};
const std::vector<double> kUvB{0, 0, 2, 0, 0, 2};
const std::vector<double> kUvC{0, 0, 3, 0, 0, 3};

// The UV values that the texture on slot k of the mesh's group samples.
std::vector<double> sampledValues(const qvnx::Asset& asset, const qvnx::Mesh& mesh, std::size_t k)
{
    // Going through the texture's own coordinate index keeps the check valid whatever number the
    // set ends up with. The mesh needs a non-negative material index, and slot k must hold a
    // texture.
    const auto instance = slotOf(asset, static_cast<std::size_t>(mesh.materialIndex)).getTextureInstance(kSlots[k]);
    return values(mesh.uvSets.at(static_cast<std::size_t>(instance->getEffectiveTexCoord())));
}

TEST_F(AssetCleanupTest, UnreferencedMaterialsAreDroppedInFirstUseOrder)
{
    for (bool quiet : {false, true}) {
        info.str("");
        qvnx::Asset asset;
        // A new asset already holds a group, so the list is emptied to make the five pushed groups
        // occupy indices 0 to 4.
        asset.materialGroups.clear();
        for (int g = 0; g < 5; ++g)
            asset.materialGroups.push_back(groupSampling({}));
        // The pointers are taken before the pass because indices change: mesh 0 uses group 3,
        // which becomes 0, and mesh 1 uses group 1, which stays 1. The other three groups are the
        // ones counted in the message.
        const auto g3 = asset.materialGroups[3], g1 = asset.materialGroups[1];
        asset.meshes = {triangleMesh(3), triangleMesh(1)};
        asset.removeUnreferencedMaterials(quiet);
        EXPECT_EQ(asset.materialGroups, (std::vector{g3, g1}));
        EXPECT_EQ(asset.meshes[0]->materialIndex, 0);
        EXPECT_EQ(asset.meshes[1]->materialIndex, 1);
        EXPECT_EQ(info.str(), quiet ? "" : "Removed 3 unreferenced materials.\n");
    }
}

TEST_F(AssetCleanupTest, MaterialsWithoutMeshesAndDefaultGroupCases)
{
    qvnx::Asset empty;
    empty.materialKind = 3;
    // Holding the old group keeps it alive, so its replacement cannot be allocated at the same
    // address and the inequality check below is reliable.
    const auto old = empty.materialGroups.at(0);
    empty.removeUnreferencedMaterials(true);
    ASSERT_EQ(empty.materialGroups.size(), 1u);
    EXPECT_NE(empty.materialGroups[0], old);

    // With two groups, mesh index 7 and triangle material 9 are both out of range, and both must
    // be redirected to the same default group.
    qvnx::Asset outOfRange;
    outOfRange.materialGroups = {groupSampling({}), groupSampling({})};
    outOfRange.meshes = {triangleMesh(0), triangleMesh(7), triangleMesh(0)};
    outOfRange.meshes[2]->triangleMaterials = uints({9});
    outOfRange.removeUnreferencedMaterials(true);
    // This has to hold before the index is cast to unsigned below, where a negative value would
    // turn into a huge one.
    ASSERT_GE(outOfRange.defaultMaterialGroupIndex, 0);
    EXPECT_EQ(outOfRange.meshes[1]->materialIndex, outOfRange.defaultMaterialGroupIndex);
    EXPECT_EQ(outOfRange.meshes[2]->triangleMaterials[0],
              static_cast<std::uint32_t>(outOfRange.defaultMaterialGroupIndex));
    EXPECT_EQ(outOfRange.materialGroups.size(), 2u);

    // Here a default group is already chosen, so the mesh with material -1 must get that very
    // group and no further one may be added.
    qvnx::Asset keepsDefault;
    keepsDefault.materialGroups = {groupSampling({}), groupSampling({})};
    keepsDefault.defaultMaterialGroupIndex = 1;
    const auto defaultGroup = keepsDefault.materialGroups[1];
    keepsDefault.meshes = {triangleMesh(0), triangleMesh(-1)};
    keepsDefault.removeUnreferencedMaterials(true);
    EXPECT_EQ(keepsDefault.materialGroups.at(keepsDefault.meshes[1]->materialIndex), defaultGroup);
    EXPECT_EQ(keepsDefault.materialGroups.size(), 2u);
}

TEST_F(AssetCleanupTest, EmptyAndUnreferencedMeshesLeaveAndIndicesFollow)
{
    qvnx::Asset asset;
    asset.meshes = {triangleMesh(0), triangleMesh(0), triangleMesh(0)};
    // No indices at all, and two indices, which is too few for a triangle, both count as empty.
    // Only mesh 2 survives, and it moves to index 0.
    asset.meshes[0]->positionIndices.clear();
    asset.meshes[1]->positionIndices = uints({0, 1});
    asset.rootNode.mesh = 2;
    asset.rootNode.children.resize(2);
    asset.rootNode.children[0].mesh = 0;
    asset.rootNode.children[1].mesh = 1;
    // The flattening record is keyed by mesh index, so the entry for mesh 0 must vanish and those
    // for mesh 2 must move to key 0. The inner key 5 stays as it is.
    asset.flatteningRecord.groupByMesh[0] = groupSampling({});
    asset.flatteningRecord.groupByMesh[2] = groupSampling({});
    asset.flatteningRecord.groupBySubMesh[2][5] = groupSampling({});
    const auto last = asset.meshes[2];
    asset.removeEmptyMeshes();
    EXPECT_EQ(asset.meshes, (std::vector{last}));
    EXPECT_EQ(asset.rootNode.mesh, 0);
    EXPECT_EQ(asset.rootNode.children[0].mesh, -1);
    EXPECT_EQ(asset.rootNode.children[1].mesh, -1);
    ASSERT_EQ(asset.flatteningRecord.groupByMesh.size(), 1u);
    EXPECT_EQ(asset.flatteningRecord.groupByMesh.begin()->first, 0u);
    EXPECT_EQ(asset.flatteningRecord.groupBySubMesh.at(0).count(5), 1u);

    // All three meshes have geometry here; only mesh 1 is referenced by a node, so it alone stays
    // and the node's index goes from 1 to 0.
    qvnx::Asset instanced;
    instanced.meshes = {triangleMesh(0), triangleMesh(0), triangleMesh(0)};
    const auto kept = instanced.meshes[1];
    instanced.rootNode.mesh = 1;
    instanced.removeUnreferencedMeshes();
    EXPECT_EQ(instanced.meshes, (std::vector{kept}));
    EXPECT_EQ(instanced.rootNode.mesh, 0);
}

TEST_F(AssetCleanupTest, SkinningLightsAndCamerasAreRemoved)
{
    qvnx::Asset asset;
    asset.meshes = {triangleMesh(0)};
    asset.meshes[0]->joints = uints({0, 0, 0, 0});
    asset.meshes[0]->weights = doubles({1, 0, 0, 0});
    asset.meshes[0]->morphTargets.resize(1);
    asset.meshes[0]->morphWeights = {0.5};
    asset.hasMorphTargets = true;
    asset.lights.resize(1);
    asset.cameras.resize(1);
    asset.rootNode.skin = 0;
    asset.rootNode.light = 0;
    // The references on the child show that the passes walk the node tree instead of stopping at
    // the root. An index left behind would point into an emptied list.
    asset.rootNode.children.resize(1);
    asset.rootNode.children[0].camera = 0;
    asset.rootNode.children[0].light = 0;
    asset.removeSkinningAndAnimation();
    asset.removeLights();
    asset.removeCameras();
    EXPECT_FALSE(asset.hasMorphTargets);
    EXPECT_FALSE(asset.hasSkinnedAnimations);
    EXPECT_TRUE(asset.meshes[0]->joints.empty());
    EXPECT_TRUE(asset.meshes[0]->morphTargets.empty());
    EXPECT_TRUE(asset.lights.empty());
    EXPECT_TRUE(asset.cameras.empty());
    EXPECT_EQ(asset.rootNode.skin, -1);
    EXPECT_EQ(asset.rootNode.light, -1);
    EXPECT_EQ(asset.rootNode.children[0].light, -1);
    EXPECT_EQ(asset.rootNode.children[0].camera, -1);
}

TEST_F(AssetCleanupTest, DuplicateUvSetSampledOnlyThroughCopyIsRemoved)
{
    qvnx::Asset asset;
    // The only texture samples set 1, a copy of set 0, so removing the copy must also move the
    // texture to set 0.
    asset.materialGroups = {groupSampling({1})};
    asset.meshes = {triangleMesh(0, {kUvA, kUvA}), triangleMesh(-1)};
    asset.removeDuplicateUvSets();
    EXPECT_EQ(asset.meshes[0]->getNumUvSets(), 1u);
    EXPECT_EQ(slotOf(asset, 0).getTextureInstance(qvnmat::BaseColor)->getEffectiveTexCoord(), 0);
    // The second mesh has no UV sets yet is included in the 2, so the message counts the asset's
    // meshes, not the changed ones.
    EXPECT_EQ(info.str(), "Removed 1 duplicated UV sets from 2 meshes.\n");
}

TEST_F(AssetCleanupTest, DuplicatesSampledAtZeroOrWithOtherIndicesStay)
{
    qvnx::Asset asset;
    // The texture samples set 0, so the duplicate pass leaves the copy in set 1 alone. The pass
    // for unused sets then takes it away without writing to the info log.
    asset.materialGroups = {groupSampling({0})};
    asset.meshes = {triangleMesh(0, {kUvA, kUvA})};
    asset.removeDuplicateUvSets();
    EXPECT_EQ(asset.meshes[0]->getNumUvSets(), 2u);
    asset.removeUnusedUvSets();
    EXPECT_EQ(asset.meshes[0]->getNumUvSets(), 1u);

    qvnx::Asset other;
    other.materialGroups = {groupSampling({1})};
    other.meshes = {triangleMesh(0, {kUvA, kUvA})};
    // Equal values are not enough for a duplicate: with indices 0 2 1 the last two corners get
    // different coordinates than with 0 1 2.
    other.meshes[0]->uvIndexSets[1] = uints({0, 2, 1});
    other.removeDuplicateUvSets();
    EXPECT_EQ(other.meshes[0]->getNumUvSets(), 2u);
    EXPECT_EQ(info.str(), "");
}

TEST_F(AssetCleanupTest, UnusedUvSetsGoHighestFirst)
{
    qvnx::Asset asset;
    // Sets 0 and 1 are unused. Removing 1 and then 0 takes the texture from 2 to 1 to 0, and
    // working downwards leaves the lower index still to be removed unshifted.
    asset.materialGroups = {groupSampling({2})};
    asset.meshes = {triangleMesh(0, {kUvA, kUvB, kUvC})};
    asset.removeUnusedUvSets();
    ASSERT_EQ(asset.meshes[0]->getNumUvSets(), 1u);
    EXPECT_EQ(values(asset.meshes[0]->uvSets[0]), kUvC);
    EXPECT_EQ(sampledValues(asset, *asset.meshes[0], 0), kUvC);
}

TEST_F(AssetCleanupTest, MeshSharingWithMultiMaterialMeshKeepsUnusedSets)
{
    qvnx::Asset asset;
    asset.materialGroups = {groupSampling({0}), groupSampling({0})};
    asset.meshes = {triangleMesh(0, {kUvA, kUvB}), triangleMesh(0, {kUvA}), triangleMesh(0, {kUvA, kUvB})};
    // The added point gets index 3 and allows a second triangle, so that the mesh can carry two
    // triangle materials.
    asset.meshes[1]->positions->vector().insert(asset.meshes[1]->positions->vector().end(), {1, 1, 0});
    asset.meshes[1]->positionIndices = uints({0, 1, 2, 1, 3, 2});
    // The UV indices must match the six position indices in number; kUvA has only three points, so
    // the new corner reuses UV point 2.
    asset.meshes[1]->uvIndexSets[0] = uints({0, 1, 2, 1, 2, 2});
    asset.meshes[1]->triangleMaterials = uints({0, 1});
    asset.removeUnusedUvSets();
    // Set 1 is sampled by no texture, but meshes 0 and 2 share group 0 with the multi-material
    // mesh, and that is enough to keep it.
    EXPECT_EQ(asset.meshes[0]->getNumUvSets(), 2u);
    EXPECT_EQ(asset.meshes[2]->getNumUvSets(), 2u);
}

TEST_F(AssetCleanupTest, SharedMaterialIsRenumberedOncePerRemovedSet)
{
    qvnx::Asset asset;
    // Removing set 1 moves the textures from 2 to 1 and from 3 to 2. Were the shared material
    // renumbered once per mesh, they would end at 0 and 1 and sample kUvA and kUvC instead of kUvC
    // and kUvD.
    asset.materialGroups = {groupSampling({0, 2, 3})};
    const std::vector<double> kUvD{0, 0, 4, 0, 0, 4};
    asset.meshes = {triangleMesh(0, {kUvA, kUvA, kUvC, kUvD}), triangleMesh(0, {kUvA, kUvA, kUvC, kUvD})};
    asset.removeDuplicateUvSets();
    for (const auto& mesh : asset.meshes) {
        ASSERT_EQ(mesh->getNumUvSets(), 3u);
        EXPECT_EQ(sampledValues(asset, *mesh, 0), kUvA);
        EXPECT_EQ(sampledValues(asset, *mesh, 1), kUvC);
        EXPECT_EQ(sampledValues(asset, *mesh, 2), kUvD);
    }
    EXPECT_EQ(info.str(), "Removed 2 duplicated UV sets from 2 meshes.\n");
}

TEST_F(AssetCleanupTest, DigestKeyIsSha1OfLittleEndianBytes)
{
    const qvn::DoubleVector uvs = doubles({0.5, -1.25, 3.0});
    // The four bytes of 0x01020304 all differ, so a wrong byte order would change the digest.
    const qvn::UIntVector indices = uints({1, 0x01020304u});
    const qvnx::UvSetKey key = qvnx::uvSetDigestKey(uvs, indices);
    // The host is little-endian (x86-64 / aarch64 Linux), so the in-memory bytes are the
    // little-endian ones.
    std::uint8_t expected[40];
    // The key is two 20-byte digests in a row: the UV values at 8 bytes each, then the indices at
    // 4 bytes each.
    SHA1(reinterpret_cast<const unsigned char*>(uvs.data()), uvs.size() * 8, expected);
    SHA1(reinterpret_cast<const unsigned char*>(indices.data()), indices.size() * 4, expected + 20);
    EXPECT_EQ(std::memcmp(key.data(), expected, 40), 0);
    // SHA-1 of no bytes.
    const qvnx::UvSetKey none = qvnx::uvSetDigestKey(qvn::DoubleVector(), qvn::UIntVector());
    // Empty input is still hashed, not left as zeros; bytes 0 and 19 are the first and last of the
    // UV half.
    EXPECT_EQ(none[0], 0xda);
    EXPECT_EQ(none[19], 0x09);
}

TEST_F(AssetCleanupTest, MissingUvChannelGetsGroupWithoutThoseTextures)
{
    for (bool quiet : {false, true}) {
        warning.str("");
        qvnx::Asset asset;
        asset.materialGroups = {groupSampling({0, 1}, "mat")};
        // Meshes a and b lack set 1 and must share a single reduced copy of the group, while c
        // provides both sets and keeps the original with its two textures.
        asset.meshes = {triangleMesh(0, {kUvA}, "a"), triangleMesh(0, {kUvA}, "b"), triangleMesh(0, {kUvA, kUvB}, "c")};
        asset.checkUvChannelsForMaterials(quiet);
        const std::string line = "WARNING: Mesh 'a' (0) has material 'mat' (0) assigned that requires a UV channel "
                                 "(1) that the mesh does not provide.\n";
        const std::string lineB = "WARNING: Mesh 'b' (1) has material 'mat' (0) assigned that requires a UV channel "
                                  "(1) that the mesh does not provide.\n";
        const std::string ignoring = "WARNING: Ignoring textures for unavailable UV sets.\n";
        // Quiet mode drops only the line that names the mesh; the notice about ignored textures
        // still appears once per affected mesh.
        EXPECT_EQ(warning.str(), quiet ? ignoring + ignoring : line + ignoring + lineB + ignoring);
        ASSERT_EQ(asset.materialGroups.size(), 2u);
        EXPECT_EQ(asset.meshes[0]->materialIndex, asset.meshes[1]->materialIndex);
        EXPECT_NE(asset.meshes[0]->materialIndex, asset.meshes[2]->materialIndex);
        const auto& copy = slotOf(asset, static_cast<std::size_t>(asset.meshes[0]->materialIndex));
        EXPECT_EQ(copy.getUsedTexCoords(), (std::set<std::int64_t>{0}));
        EXPECT_EQ(slotOf(asset, static_cast<std::size_t>(asset.meshes[2]->materialIndex)).getUsedTexCoords(),
                  (std::set<std::int64_t>{0, 1}));
    }

    // No other mesh needs the original group here, so the reduced copy takes its place at index 0
    // and the list does not grow.
    qvnx::Asset alone;
    alone.materialGroups = {groupSampling({0, 1})};
    const auto old = alone.materialGroups[0];
    alone.meshes = {triangleMesh(0, {kUvA})};
    alone.checkUvChannelsForMaterials(true);
    ASSERT_EQ(alone.materialGroups.size(), 1u);
    EXPECT_NE(alone.materialGroups[0], old);
    EXPECT_EQ(alone.meshes[0]->materialIndex, 0);
}

} // namespace
