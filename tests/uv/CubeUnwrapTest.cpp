// Box-projection UVs of the cube unwrap.
#include "uv/CubeUnwrap.h"
#include "asset/Asset.h"
#include "core/Metrics.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace cube_unwrap_test {

TEST(CubeUnwrap, BinOfANormal)
{
    struct Case {
        std::array<double, 3> normal;
        int bin;
    };
    // The bin is the axis with the largest magnitude, x 0, y 1 or z 2, plus 3 if that component is
    // positive. For (0.1, -0.2, 0.9) this is z, so 2 + 3 = 5. On a tie the earlier axis wins,
    // which also puts the zero normal into bin 0: x keeps the tie and is not positive.
    const Case cases[] = {
        {{0.6, 0.6, 0.5}, 3},  // x wins a tie with y
        {{0, 0, -1}, 2},       // -z
        {{0, 0, 0}, 0},        // degenerate
        {{-1, 0, 0}, 0},       // -x
        {{0, -1, 0}, 1},       // -y
        {{0.1, 0.9, 0.1}, 4},  // +y
        {{0.5, 0.5, 0.5}, 3},  // z ties with x: x keeps it
        {{0.1, -0.2, 0.9}, 5}, // +z
        {{-0.3, -0.3, 0.3}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qvn::cubeBinOfNormal(c.normal[0], c.normal[1], c.normal[2]), c.bin)
            << c.normal[0] << " " << c.normal[1] << " " << c.normal[2];
}

// The UV of every corner of the mesh's set 0.
std::vector<std::array<double, 2>> cornerUvs(const qvnx::Mesh& mesh)
{
    std::vector<std::array<double, 2>> uvs;
    // Expanding the indices gives one UV for each corner, so the tests compare coordinates
    // whatever the numbering of the UV vertices. at(0) throws if the mesh has no UV set.
    for (const std::uint32_t index : mesh.uvIndexSets.at(0).vector())
        uvs.push_back({mesh.uvSets[0][2 * index], mesh.uvSets[0][2 * index + 1]});
    return uvs;
}

std::shared_ptr<qvnx::Mesh> meshOf(std::vector<double> positions, std::vector<std::uint32_t> indices)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions->vector() = std::move(positions);
    mesh->positionIndices.vector() = std::move(indices);
    return mesh;
}

TEST(CubeUnwrap, FacesProjectOntoTheUnitSquare)
{
    using Uvs = std::vector<std::array<double, 2>>;
    // A unit quad facing +z keeps (x, y); one facing +x shows u = 1 - z, so that it is not
    // mirrored seen from outside; one facing -y shows v = 1 - z.
    const std::vector<double> square{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    auto plusZ = meshOf(square, {0, 1, 2, 0, 2, 3});
    // The mesh has no UV sets yet, and asking for set 0 must create it, as cornerUvs reads it
    // right afterwards.
    ASSERT_TRUE(qvn::cubeUnwrapMesh(*plusZ, 1.0, 0).ok());
    EXPECT_EQ(cornerUvs(*plusZ), (Uvs{{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}}));

    auto plusX = meshOf({1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1}, {0, 1, 2, 0, 2, 3});
    ASSERT_TRUE(qvn::cubeUnwrapMesh(*plusX, 1.0, 0).ok());
    // Here v is y. The first corner (1, 0, 0) has z = 0 and gives (1, 0); the third, (1, 1, 1),
    // gives (0, 1).
    EXPECT_EQ(cornerUvs(*plusX), (Uvs{{1, 0}, {1, 1}, {0, 1}, {1, 0}, {0, 1}, {0, 0}}));

    auto minusY = meshOf({0, 0, 0, 1, 0, 0, 1, 0, 1}, {0, 1, 2});
    ASSERT_TRUE(qvn::cubeUnwrapMesh(*minusY, 1.0, 0).ok());
    // Here u is x. The last corner (1, 0, 1) gives u = 1 and v = 1 - 1 = 0.
    EXPECT_EQ(cornerUvs(*minusY), (Uvs{{0, 1}, {1, 1}, {1, 0}}));

    // Scale 2 about the centre.
    auto scaled = meshOf(square, {0, 1, 2, 0, 2, 3});
    ASSERT_TRUE(qvn::cubeUnwrapMesh(*scaled, 2.0, 0).ok());
    // The corner (1, 1) moves to 0.5 + 2 * (1 - 0.5) = 1.5 in both directions, so a scale above 1
    // can take UVs out of the unit square.
    EXPECT_EQ(cornerUvs(*scaled)[2], (std::array<double, 2>{1.5, 1.5}));
}

TEST(CubeUnwrap, TrianglesAreOrderedByBinWithTheirData)
{
    // +z, degenerate, -z and an x/y tie, in that order: bins 5, 0, 2 and 3.
    auto mesh = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 1, 1, -1, 0}, {0, 1, 2, 0, 1, 3, 0, 2, 1, 0, 4, 5});
    // Distinct numbers make it visible where each triangle ends up.
    mesh->triangleMaterials.vector() = {10, 11, 12, 13};
    ASSERT_TRUE(qvn::cubeUnwrapMesh(*mesh, 1.0, 0).ok());
    // In bin order 0, 2, 3, 5 the first triangle moves to the end and the others advance by one.
    // The materials must follow the same permutation, or triangles would change their material.
    EXPECT_EQ(mesh->positionIndices.vector(), (std::vector<std::uint32_t>{0, 1, 3, 0, 2, 1, 0, 4, 5, 0, 1, 2}));
    EXPECT_EQ(mesh->triangleMaterials.vector(), (std::vector<std::uint32_t>{11, 12, 13, 10}));
    // One UV vertex per position and bin: 3 + 3 + 3 + 3, none shared between bins.
    EXPECT_EQ(mesh->uvSets[0].size(), 24u);
    // Position 0 belongs to all four triangles and gets four UV vertices, 0, 3, 6 and 9, because
    // each triangle lies in another bin.
    EXPECT_EQ(mesh->uvIndexSets[0].vector(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(CubeUnwrap, NewSetsAndBrokenIndices)
{
    auto mesh = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    mesh->addUvSet();
    ASSERT_TRUE(qvn::cubeUnwrapMesh(*mesh, 1.0, -1).ok());
    EXPECT_EQ(mesh->getNumUvSets(), 2u) << "-1 appends a set";
    // The set that was already there stays empty; the result goes into the appended one.
    EXPECT_TRUE(mesh->uvSets[0].empty());

    // Index 2 points past the two positions. The mesh must be refused before a UV set is added to
    // it.
    auto broken = meshOf({0, 0, 0, 1, 0, 0}, {0, 1, 2});
    const qvn::Result result = qvn::cubeUnwrapMesh(*broken, 1.0, 0);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(broken->getNumUvSets(), 0u);
}

TEST(CubeUnwrap, AssetKeepsPositionsAndMaterialsAndLosesOtherAttributes)
{
    qvnx::Asset asset;
    qvn::Metrics metrics = qvn::Metrics::create();
    EXPECT_TRUE(qvn::cubeUnwrapAsset(asset, 1.0, metrics, nullptr).ok()) << "no meshes";

    auto mesh = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    mesh->materialIndex = 0;
    // The call empties these lists instead of reordering them with the triangles. Left as they
    // are, their corner indices could belong to other triangles after the sort by bin.
    mesh->normals.vector() = {0, 0, 1};
    mesh->normalIndices.vector() = {0, 0, 0};
    mesh->tangents.vector() = {1, 0, 0};
    mesh->bitangents.vector() = {0, 1, 0};
    mesh->tangentIndices.vector() = {0, 0, 0};
    for (int set = 0; set < 2; ++set) {
        mesh->addUvSet();
        mesh->uvSets.back().vector() = {0.5, 0.5};
        mesh->uvIndexSets.back().vector() = {0, 0, 0};
    }
    asset.meshes.push_back(mesh);
    // Copied beforehand, because the asset shares this mesh object and the call changes it in
    // place.
    const std::vector<double> positions = mesh->positions->vector();
    ASSERT_TRUE(qvn::cubeUnwrapAsset(asset, 1.0, metrics, nullptr).ok());
    EXPECT_EQ(mesh->positions->vector(), positions);
    EXPECT_EQ(mesh->materialIndex, 0);
    EXPECT_TRUE(mesh->normals.empty());
    EXPECT_TRUE(mesh->normalIndices.empty());
    EXPECT_TRUE(mesh->tangents.empty());
    EXPECT_TRUE(mesh->tangentIndices.empty());
    // Both earlier sets, each with a single UV point, give way to one set with three UV vertices,
    // that is six doubles.
    ASSERT_EQ(mesh->getNumUvSets(), 1u);
    EXPECT_EQ(mesh->uvSets[0].size(), 6u);
}

} // namespace cube_unwrap_test
