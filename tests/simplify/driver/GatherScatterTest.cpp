#include "DriverFixtures.h"

#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "tests/asset/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace {

using qvnx::Asset;
using qvnx::Mesh;
using qvnx::ops::CompactSettings;
using qvnx::ops::DecimateParameters;
using qvnx::ops::DecimateStatus;
using qvnx::ops::OpDecimateData;

// Corner values of one mesh, independent of how its vertices are numbered.
struct CornerView {
    std::vector<double> positions; // 3 per corner
    std::vector<double> uvs;       // 2 per corner (UV set 0), empty without one
    std::vector<double> normals;   // 3 per corner, empty without normals
    std::vector<std::uint32_t> triangleMaterials;
    std::int32_t materialIndex = -1;
};

CornerView cornersOf(const Mesh& mesh)
{
    CornerView view;
    const bool hasUvs = mesh.getNumUvSets() > 0 && !mesh.uvSets[0].empty();
    const bool hasNormals = !mesh.normals.empty();
    for (std::size_t c = 0; c < mesh.positionIndices.size(); ++c) {
        for (int k = 0; k < 3; ++k)
            view.positions.push_back((*mesh.positions)[3 * mesh.positionIndices[c] + k]);
        if (hasUvs)
            for (int k = 0; k < 2; ++k)
                view.uvs.push_back(mesh.uvSets[0][2 * mesh.uvIndexSets[0][c] + k]);
        if (hasNormals)
            for (int k = 0; k < 3; ++k)
                view.normals.push_back(mesh.normals[3 * mesh.normalIndices[c] + k]);
    }
    view.triangleMaterials = mesh.triangleMaterials.vector();
    view.materialIndex = mesh.materialIndex;
    return view;
}

void expectSameCorners(const CornerView& expected, const Mesh& mesh, const std::string& what)
{
    const CornerView actual = cornersOf(mesh);
    ASSERT_EQ(actual.positions.size(), expected.positions.size()) << what;
    for (std::size_t i = 0; i < expected.positions.size(); ++i)
        EXPECT_NEAR(actual.positions[i], expected.positions[i], 1e-12) << what << " position " << i;
    EXPECT_EQ(actual.uvs, expected.uvs) << what;
    ASSERT_EQ(actual.normals.size(), expected.normals.size()) << what;
    for (std::size_t i = 0; i < expected.normals.size(); ++i)
        EXPECT_NEAR(actual.normals[i], expected.normals[i], 1e-12) << what << " normal " << i;
    EXPECT_EQ(actual.triangleMaterials, expected.triangleMaterials) << what;
    EXPECT_EQ(actual.materialIndex, expected.materialIndex) << what;
    EXPECT_LE(mesh.getNumUvSets(), 1u) << what;
}

// The gather and scatter around a real decimation that keeps every face (what the gather
// hands the decimator is read from the record right after the gather).
class GatherScatterTest : public LogCapture {
protected:
    qvn::Result run(Asset& asset) { return driver.run(asset); }

    qvntest::DriverRun driver;
    CompactSettings& settings = driver.settings;
    DecimateParameters& parameters = driver.parameters;
    OpDecimateData& data = driver.data;
    DecimateStatus& status = driver.status;
};

Eigen::Matrix4d scaling(double s)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 0) = m(1, 1) = m(2, 2) = s;
    return m;
}

Eigen::Matrix4d translation(double x)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = x;
    return m;
}

TEST_F(GatherScatterTest, ADecimationKeepingEveryFaceReproducesEveryMesh)
{
    struct Case {
        const char* name;
        std::function<void(Asset&)> build;
        std::function<void(CompactSettings&)> configure;
        bool offsets;   // the decimator gets per-mesh offsets
        bool ids;       // the decimator gets triangle ids
        bool meshInIds; // the ids carry the mesh index in the high 16 bits
        double largest; // the largest coordinate the decimator sees
    };
    const auto keepAll = [](CompactSettings& s) {
        s.keepMaterialsUVs = true;
        s.decimation.preserveNormals = true;
    };
    const auto keepNothing = [](CompactSettings&) {};
    const Case cases[] = {
        {"one mesh", [](Asset& a) { qvntest::addMesh(a, qvntest::makeAttributedBox(1, 2, 3)); }, keepAll, false, false,
         false, 3.0},
        {"two meshes, borders kept",
         [](Asset& a) {
             qvntest::addMesh(a, qvntest::makeAttributedBox(1, 2, 3));
             qvntest::addMesh(a, qvntest::makeAttributedBox(3, 1, 1));
         },
         keepAll, false, true, true, 3.0},
        {"two meshes, borders not kept",
         [](Asset& a) {
             qvntest::addMesh(a, qvntest::makeAttributedBox(1, 2, 3));
             qvntest::addMesh(a, qvntest::makeAttributedBox(3, 1, 1));
         },
         [](CompactSettings& s) {
             s.keepMaterialsUVs = true;
             s.decimation.preserveNormals = true;
             s.decimation.preserveMeshBorders = false;
         },
         true, false, false, 3.0},
        {"instanced with scale 2",
         [](Asset& a) {
             a.meshes.push_back(qvntest::makeAttributedBox(1, 2, 3));
             qvntest::addInstance(a, 0, scaling(2.0));
         },
         keepAll, false, false, false, 6.0},
        {"mesh node with a transform",
         [](Asset& a) {
             a.meshes.push_back(qvntest::makeAttributedBox(1, 2, 3));
             qvntest::addInstance(a, 0, translation(4.0));
             qvntest::addMesh(a, qvntest::makeAttributedBox(3, 1, 1));
         },
         keepAll, true, false, false, 3.0},
        {"a mesh no node instances",
         [](Asset& a) {
             qvntest::addMesh(a, qvntest::makeBox(1, 2, 3), false);
             qvntest::addMesh(a, qvntest::makeBox(3, 1, 1));
         },
         keepNothing, false, true, true, 3.0},
        {"per-triangle materials with material borders",
         [](Asset& a) {
             auto first = qvntest::makeBox(1, 2, 3);
             for (std::uint32_t t = 0; t < 12; ++t)
                 first->triangleMaterials.pushBack(t % 3);
             qvntest::addMesh(a, first);
             auto second = qvntest::makeBox(3, 1, 1);
             second->materialIndex = 2;
             qvntest::addMesh(a, second);
         },
         [](CompactSettings& s) { s.decimation.preserveMaterialBorders = true; }, false, true, true, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Asset asset;
        c.build(asset);
        settings = CompactSettings{};
        c.configure(settings);
        std::vector<CornerView> before;
        for (const auto& mesh : asset.meshes)
            before.push_back(cornersOf(*mesh));

        ASSERT_TRUE(driver.gather(asset).ok());
        EXPECT_EQ(data.useMeshOffsets, c.offsets);
        EXPECT_EQ(!data.triangleIds.empty(), c.ids);
        EXPECT_EQ(data.preserveUvs, settings.keepMaterialsUVs);
        EXPECT_EQ(data.preserveNormals, settings.decimation.preserveNormals);
        if (c.offsets) {
            EXPECT_EQ(data.indexOffsets.vector(), (std::vector<std::uint32_t>{36, 72}));
            EXPECT_EQ(data.positionOffsets.vector(), (std::vector<std::uint32_t>{24, 48}));
        }
        if (c.meshInIds) {
            for (std::size_t t = 0; t < data.triangleIds.size(); ++t)
                EXPECT_EQ(data.triangleIds[t] >> 16, t / 12) << t;
        }
        EXPECT_EQ(*std::max_element(data.positions.begin(), data.positions.end()), c.largest);

        ASSERT_TRUE(driver.decimate(asset, driver.keepEveryFace()).ok());
        EXPECT_EQ(data.indexOffsets.size(), asset.meshes.size());
        EXPECT_EQ(data.positionOffsets.size(), asset.meshes.size());
        if (asset.meshes.size() == 1) {
            EXPECT_EQ(data.uvOffsets.size(), 1u);
            EXPECT_EQ(data.normalOffsets.size(), 1u);
        }

        for (std::size_t i = 0; i < asset.meshes.size(); ++i) {
            expectSameCorners(before[i], *asset.meshes[i], std::string(c.name) + ", mesh " + std::to_string(i));
            for (double value : *asset.meshes[i]->positions)
                EXPECT_TRUE(std::isfinite(value));
        }
        EXPECT_FALSE(status.materialsLost);
    }
}

TEST_F(GatherScatterTest, OnlyOneUvSetIsCarriedWithOneWarning)
{
    Asset asset;
    for (int k = 0; k < 2; ++k) {
        auto mesh = qvntest::makeAttributedBox(1, 1, 1);
        mesh->addUvSet();
        mesh->uvSets[1] = mesh->uvSets[0];
        mesh->uvIndexSets[1] = mesh->uvIndexSets[0];
        qvntest::addMesh(asset, mesh);
    }
    settings.keepMaterialsUVs = true;
    ASSERT_TRUE(run(asset).ok());
    const std::string text = warning.str();
    const std::string expected =
        "Found meshes containing more than 1 UV set. Only one UV set will be preserved during decimation.";
    ASSERT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(text.find(expected), text.rfind(expected)) << text;
    for (const auto& mesh : asset.meshes)
        EXPECT_EQ(mesh->getNumUvSets(), 1u);
}

TEST_F(GatherScatterTest, UvsAreDroppedFromMeshesThatDoNotKeepThem)
{
    Asset asset;
    qvntest::addMesh(asset, qvntest::makeAttributedBox(1, 1, 1));
    ASSERT_TRUE(run(asset).ok());
    EXPECT_FALSE(data.preserveUvs);
    EXPECT_FALSE(data.preserveNormals);
    EXPECT_EQ(asset.meshes[0]->getNumUvSets(), 0u);
    EXPECT_TRUE(asset.meshes[0]->normals.empty());
    EXPECT_TRUE(asset.meshes[0]->normalIndices.empty());
}

TEST_F(GatherScatterTest, VertexWeightsFromMorphTargetsAndSkinning)
{
    struct Case {
        const char* name;
        double morphWeight;
        double skinningWeight;
        std::vector<double> firstMeshWeight; // per vertex of mesh 0, then mesh 1; empty: none passed
        std::vector<double> secondMeshWeight;
    };
    const Case cases[] = {
        {"morph weight 2", 2.0, 0.0, {3.0}, {1.0}},
        {"skinning weight 1", 0.0, 1.0, {1.0}, {1.5}},
        {"both", 2.0, 1.0, {3.0}, {1.5}},
        {"neither", 0.0, 0.0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvntest::FlatWeights weights(c.morphWeight, c.skinningWeight);
        Asset asset;
        asset.hasMorphTargets = true;
        asset.hasSkinnedAnimations = true;
        // Mesh 0 is morphed, mesh 1 skinned with two of its four weights above 0.05.
        auto morphed = qvntest::makeBox(1, 1, 1);
        morphed->morphTargets.resize(1);
        morphed->morphTargets[0].positionDeltas.resize(24, 0.0);
        auto skinned = qvntest::makeBox(1, 1, 1);
        for (int v = 0; v < 8; ++v)
            for (double w : {0.5, 0.45, 0.05, 0.0})
                skinned->weights.pushBack(w);
        skinned->joints.resize(32, 0);
        if (c.skinningWeight != 0.0 && c.morphWeight != 0.0) {
            // "both": the morphed mesh is skinned with no weight above the limit.
            for (int v = 0; v < 8; ++v)
                for (double w : {0.05, 0.05, 0.05, 0.05})
                    morphed->weights.pushBack(w);
        }
        qvntest::addMesh(asset, morphed);
        qvntest::addMesh(asset, skinned);
        ASSERT_TRUE(driver.gather(asset).ok());
        if (c.firstMeshWeight.empty()) {
            EXPECT_TRUE(data.vertexWeights.empty());
            continue;
        }
        ASSERT_EQ(data.vertexWeights.size(), 16u);
        for (std::size_t v = 0; v < 8; ++v) {
            EXPECT_DOUBLE_EQ(data.vertexWeights[v], c.firstMeshWeight[0]) << v;
            EXPECT_DOUBLE_EQ(data.vertexWeights[8 + v], c.secondMeshWeight[0]) << v;
        }
    }
}

TEST(TriangleIds, PackingRefusesPartsBeyondSixteenBits)
{
    struct Case {
        std::uint64_t mesh;
        bool withMesh;
        std::uint64_t material;
        bool fits;
        std::uint32_t id;
    };
    const Case cases[] = {
        {0, true, 0, true, 0},          {65535, true, 65535, true, 0xFFFFFFFFu},
        {3, false, 65535, true, 65535}, {65536, true, 0, false, 0},
        {65536, false, 7, true, 7},     {0, true, 65536, false, 0},
        {0, false, 65536, false, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t id = 0;
        EXPECT_EQ(qvnx::ops::packTriangleId(c.mesh, c.withMesh, c.material, id), c.fits) << c.mesh << " " << c.material;
        EXPECT_EQ(id, c.id) << c.mesh << " " << c.material;
    }
}

TEST_F(GatherScatterTest, AMaterialIndexBeyondTheIdLimitFailsBeforeDecimating)
{
    for (const bool perTriangle : {false, true}) {
        Asset asset;
        auto mesh = qvntest::makeBox(1, 1, 1);
        if (perTriangle)
            mesh->triangleMaterials.resize(12, 70000);
        else
            mesh->materialIndex = 70000;
        qvntest::addMesh(asset, mesh);
        settings.decimation.preserveMaterialBorders = true;
        // The gather refuses, so the run stops before the decimator.
        const qvn::Result result = run(asset);
        EXPECT_EQ(result.code(), 4);
        EXPECT_NE(result.messageText().find("65535"), std::string::npos) << result.messageText();
        EXPECT_TRUE(data.indices.empty());
        EXPECT_EQ(asset.meshes[0]->positionIndices.size(), 36u);
    }
}

TEST_F(GatherScatterTest, DroppedPerTriangleMaterialsAreReportedUnlessTexturesAreBaked)
{
    for (const bool bake : {false, true}) {
        SCOPED_TRACE(bake);
        Asset asset;
        auto mesh = qvntest::makeBox(1, 1, 1);
        for (std::uint32_t t = 0; t < 12; ++t)
            mesh->triangleMaterials.pushBack(t % 2);
        qvntest::addMesh(asset, mesh);
        qvntest::addMesh(asset, qvntest::makeBox(2, 2, 2));
        settings.bakeTextures = bake;
        ASSERT_TRUE(driver.gather(asset).ok());
        EXPECT_FALSE(data.triangleIds.empty());
        ASSERT_TRUE(driver.decimate(asset, driver.keepEveryFace()).ok());
        EXPECT_TRUE(asset.meshes[0]->triangleMaterials.empty());
        EXPECT_EQ(asset.meshes[0]->materialIndex, asset.getDefaultMaterialGroupIndex());
        EXPECT_EQ(status.materialsLost, !bake);
    }
}

TEST_F(GatherScatterTest, IdsMissingAfterTheDecimationMeanMaterialsLost)
{
    Asset asset;
    auto mesh = qvntest::makeBox(1, 1, 1);
    mesh->triangleMaterials.resize(12, 1);
    qvntest::addMesh(asset, mesh);
    settings.bakeTextures = true;
    ASSERT_TRUE(driver.gather(asset).ok());
    ASSERT_FALSE(data.triangleIds.empty());
    data.triangleIds.clear();
    ASSERT_TRUE(driver.decimate(asset, driver.keepEveryFace()).ok());
    EXPECT_TRUE(status.materialsLost);
}

TEST_F(GatherScatterTest, MisfittingDecimatorOutputFailsCleanly)
{
    Asset asset;
    qvntest::addMesh(asset, qvntest::makeBox(1, 1, 1));
    qvntest::addMesh(asset, qvntest::makeBox(2, 2, 2));
    settings.decimation.preserveMeshBorders = false;
    ASSERT_TRUE(driver.gather(asset).ok());
    ASSERT_TRUE(data.useMeshOffsets);
    // Arrays that do not fit their offsets, as a decimator gone wrong would leave them.
    data.indexOffsets[1] = 1000; // past the end of the indices
    data.indices[0] = 99;        // no vertex of mesh 0
    const qvn::Result result = data.scatter(asset);
    EXPECT_EQ(result.code(), 4);
    EXPECT_FALSE(result.messageText().empty());
}

// A glTF-kind material group with textures on the given UV sets.
qvnmat::SlotMaterial& firstMaterial(Asset& asset) { return *qvnmat::activeSlotMaterial(asset.materialGroups[0]); }

TEST_F(GatherScatterTest, KeptUvsDropTexturesOnLaterUvSets)
{
    Asset asset;
    qvntest::addMesh(asset, qvntest::makeAttributedBox(1, 1, 1));
    asset.meshes[0]->materialIndex = 0;
    qvnmat::SlotMaterial& material = firstMaterial(asset);
    auto texture = std::make_shared<qvnmat::Texture>();
    material.setTexture(qvnmat::BaseColor, texture, 1);
    material.setTexture(qvnmat::Emissive, texture, 1);
    material.setValue(qvnmat::Emissive, qvnmat::MaterialValue(1, 0.5, 0, 1));
    material.setTexture(qvnmat::Metallic, texture, 0);
    qvnmat::TextureTransform overridden;
    overridden.texCoordOverride = 1;
    material.setTexture(qvnmat::Roughness, texture, 0, overridden);
    settings.keepMaterialsUVs = true;

    ASSERT_TRUE(run(asset).ok());
    EXPECT_EQ(material.getTextureInstance(qvnmat::BaseColor), nullptr);
    EXPECT_EQ(material.getTextureInstance(qvnmat::Emissive), nullptr);
    EXPECT_EQ(material.getValue(qvnmat::Emissive), nullptr);
    EXPECT_NE(material.getTextureInstance(qvnmat::Metallic), nullptr);
    EXPECT_EQ(material.getTextureInstance(qvnmat::Roughness), nullptr);
}

TEST_F(GatherScatterTest, ResetMaterialsLeavesOneDefaultGroupWithoutPreservation)
{
    struct Case {
        bool keepUvs;
        bool reset;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.keepUvs);
        Asset asset;
        qvntest::addMesh(asset, qvntest::makeAttributedBox(1, 1, 1));
        asset.addMaterialGroup(asset.materialGroups[0]->clone());
        asset.meshes[0]->materialIndex = 1;
        const auto original = asset.materialGroups[1];
        settings.keepMaterialsUVs = c.keepUvs;
        parameters.resetMaterials = true;
        ASSERT_TRUE(run(asset).ok());
        if (c.reset) {
            ASSERT_EQ(asset.materialGroups.size(), 1u);
            EXPECT_NE(asset.materialGroups[0], original);
            EXPECT_EQ(asset.meshes[0]->materialIndex, 0);
        } else {
            ASSERT_EQ(asset.materialGroups.size(), 2u);
            EXPECT_EQ(asset.materialGroups[1], original);
        }
    }
}

} // namespace

namespace {

TEST(RebuildMeshOffsets, MeshesEmptiedByTheDecimatorKeepTheirPlace)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> indices;
        std::vector<std::uint32_t> ids;
        std::size_t vertices;
        std::vector<std::uint32_t> indexOffsets;
        std::vector<std::uint32_t> positionOffsets;
        std::vector<std::uint32_t> uvOffsets;
    };
    const Case cases[] = {
        {"middle mesh empty", {0, 1, 2, 3, 4, 5}, {0, (2u << 16) | 7u}, 6, {3, 3, 6}, {9, 9, 18}, {6, 6, 12}},
        {"first mesh empty", {0, 1, 2, 3, 4, 5}, {1u << 16, (2u << 16) | 7u}, 6, {0, 3, 6}, {0, 9, 18}, {0, 6, 12}},
        {"last meshes empty", {0, 1, 2}, {0}, 3, {3, 3, 3}, {9, 9, 9}, {6, 6, 6}},
    };
    for (const Case& c : cases) {
        OpDecimateData data;
        data.preserveMeshBorders = true;
        data.preserveUvs = true;
        data.meshCount = 3;
        data.indices.vector() = c.indices;
        data.triangleIds.vector() = c.ids;
        data.positions.resize(3 * c.vertices);
        data.uvs.resize(2 * c.vertices);
        data.rebuildMeshOffsets();
        EXPECT_EQ(data.indexOffsets.vector(), c.indexOffsets) << c.name;
        EXPECT_EQ(data.positionOffsets.vector(), c.positionOffsets) << c.name;
        EXPECT_EQ(data.uvOffsets.vector(), c.uvOffsets) << c.name;
        EXPECT_TRUE(data.normalOffsets.empty()) << c.name;
        for (std::uint32_t id : data.triangleIds)
            EXPECT_LE(id, 0xFFFFu) << c.name;
    }
}

} // namespace
