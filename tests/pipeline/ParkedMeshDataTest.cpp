#include "PipelineTestSupport.h"

#include "pipeline/ParkedMeshData.h"
#include "tests/support/TemporaryFolderVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Two grids that share one positions buffer, the second with a UV set, normals and
// per-triangle materials, and a third mesh with no arrays at all.
qvnx::Asset sharedAsset()
{
    qvnx::Asset asset;
    pipeline_test::addGrid(asset, 3, 2, 1.0, 1.0);
    pipeline_test::addGrid(asset, 3, 2, 1.0, 1.0);
    qvnx::Mesh& second = *asset.meshes[1];
    second.positions = asset.meshes[0]->positions;
    second.uvSets.resize(1);
    second.uvIndexSets.resize(1);
    for (std::size_t c = 0; c < second.positionIndices.size(); ++c) {
        second.uvIndexSets[0].pushBack(second.positionIndices[c]);
        second.normalIndices.pushBack(std::uint32_t(c % 2));
    }
    for (std::size_t v = 0; v < second.positions->size() / 3; ++v)
        for (double value : {0.25 * double(v), 1.0 / double(v + 1)})
            second.uvSets[0].pushBack(value);
    for (double value : {0.0, 0.0, 1.0, 0.6, 0.0, 0.8})
        second.normals.pushBack(value);
    for (std::size_t t = 0; t < second.positionIndices.size() / 3; ++t)
        second.triangleMaterials.pushBack(std::uint32_t(t % 3));
    asset.meshes.push_back(std::make_shared<qvnx::Mesh>());
    return asset;
}

void expectSameArrays(const qvnx::Mesh& a, const qvnx::Mesh& b)
{
    EXPECT_EQ(a.positions->vector(), b.positions->vector());
    EXPECT_EQ(a.positionIndices.vector(), b.positionIndices.vector());
    EXPECT_EQ(a.normals.vector(), b.normals.vector());
    EXPECT_EQ(a.normalIndices.vector(), b.normalIndices.vector());
    EXPECT_EQ(a.triangleMaterials.vector(), b.triangleMaterials.vector());
    ASSERT_EQ(a.uvSets.size(), b.uvSets.size());
    for (std::size_t k = 0; k < a.uvSets.size(); ++k) {
        EXPECT_EQ(a.uvSets[k].vector(), b.uvSets[k].vector());
        EXPECT_EQ(a.uvIndexSets[k].vector(), b.uvIndexSets[k].vector());
    }
}

using qvntest::TemporaryFolderVariable;

} // namespace

// Parking frees every array and reading back restores each to the byte, a shared positions
// buffer once and still shared; a second read-back changes nothing.
TEST(ParkedMeshData, ArraysComeBackAsTheyWereWithTheirSharing)
{
    const qvnx::Asset original = sharedAsset();
    qvnx::Asset asset = sharedAsset();

    qvnx::ops::ParkedMeshData parked;
    ASSERT_TRUE(parked.park(asset));
    EXPECT_TRUE(parked.parked());
    for (const auto& mesh : asset.meshes) {
        EXPECT_TRUE(mesh->positions->empty());
        EXPECT_TRUE(mesh->positionIndices.empty());
        EXPECT_EQ(mesh->positionIndices.vector().capacity(), 0u);
        EXPECT_TRUE(mesh->normals.empty());
        for (const qvn::DoubleVector& uvs : mesh->uvSets)
            EXPECT_TRUE(uvs.empty());
    }
    EXPECT_EQ(asset.meshes[1]->uvSets.size(), 1u);

    ASSERT_TRUE(parked.restore(asset).ok());
    EXPECT_FALSE(parked.parked());
    ASSERT_EQ(asset.meshes.size(), original.meshes.size());
    for (std::size_t i = 0; i < asset.meshes.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameArrays(*asset.meshes[i], *original.meshes[i]);
    }
    EXPECT_EQ(asset.meshes[0]->positions, asset.meshes[1]->positions);
    EXPECT_TRUE(parked.restore(asset).ok());
    expectSameArrays(*asset.meshes[1], *original.meshes[1]);
}

// Without a usable temporary folder nothing is parked and the meshes keep their arrays.
TEST(ParkedMeshData, NoTemporaryFileLeavesTheMeshesWhole)
{
    const qvnx::Asset original = sharedAsset();
    qvnx::Asset asset = sharedAsset();
    qvnx::ops::ParkedMeshData parked;
    {
        const TemporaryFolderVariable missing("/nonexistent/qvne-test-folder");
        EXPECT_FALSE(parked.park(asset));
    }
    EXPECT_FALSE(parked.parked());
    for (std::size_t i = 0; i < asset.meshes.size(); ++i)
        expectSameArrays(*asset.meshes[i], *original.meshes[i]);
    EXPECT_TRUE(parked.restore(asset).ok());
    expectSameArrays(*asset.meshes[1], *original.meshes[1]);
}
