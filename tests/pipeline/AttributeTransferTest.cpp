// Skin weights and morph targets carried from a source asset to the vertices of a target.
#include "CompactionStepsSupport.h"

#include "pipeline/AttributeTransfer.h"
#include "pipeline/CompactSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace transfer_test {

using qvnx::Asset;

// A coordinate that is not finite. Ordering comparisons with it are false, so a distance computed
// from it can never be ranked as nearest.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A mesh of loose points (no triangles are needed for the transfer).
std::shared_ptr<qvnx::Mesh> pointsMesh(const std::vector<std::array<double, 3>>& points)
{
    // Positions are one flat list, x, y and z per point, so vertex i starts at entry 3 * i.
    auto mesh = std::make_shared<qvnx::Mesh>();
    for (const auto& p : points)
        for (const double c : p)
            mesh->positions->pushBack(c);
    return mesh;
}

// Four influences per point.
std::shared_ptr<qvnx::Mesh> skinnedMesh(const std::vector<std::array<double, 3>>& points,
                                        const std::vector<std::uint32_t>& joints, const std::vector<double>& weights)
{
    // The caller has to pass four joints and four weights per point, vertex after vertex; the
    // lengths are not checked. Empty lists give a mesh without influences.
    auto mesh = pointsMesh(points);
    mesh->joints.vector() = joints;
    mesh->weights.vector() = weights;
    return mesh;
}

// Node m draws mesh m, with skin skinOf[m] (-1: unskinned); meshes past the list use skin 0.
void drawMeshes(Asset& asset, const std::vector<std::int32_t>& skinOf = {})
{
    // Adds one node per mesh below the root and keeps the nodes already there, so calling it twice
    // on an asset would draw each mesh twice. The meshes must be in place first.
    for (std::size_t m = 0; m < asset.meshes.size(); ++m) {
        qvnx::Node node;
        node.mesh = std::int32_t(m);
        node.skin = m < skinOf.size() ? skinOf[m] : 0;
        asset.rootNode.children.push_back(node);
    }
}

// The single skin has an empty joint list, yet the cases built on it expect joint numbers up to 7
// to arrive. The restriction to a skin's own joints is tested separately, with filled lists, in
// MergedMeshesTakeOnlyTheirOwnSkinsJoints.
Asset skinnedAsset(std::vector<std::shared_ptr<qvnx::Mesh>> meshes)
{
    Asset asset;
    asset.meshes = std::move(meshes);
    asset.skins.push_back(std::make_shared<qvnx::Skin>());
    drawMeshes(asset);
    return asset;
}

TEST(SkinWeightTransfer, InfluencesOfTheNearestSourceVertex)
{
    // The expected joints and weights have one list per target mesh, four entries per vertex. An
    // empty list means that the mesh must end up without influences.
    struct Case {
        const char* name;
        Asset source;
        std::vector<std::shared_ptr<qvnx::Mesh>> targets;
        std::vector<std::vector<std::uint32_t>> joints;
        std::vector<std::vector<double>> weights;
    };
    // Fills the target with joint 42 and weights of 0.25, which no case expects, so influences
    // that were not replaced or removed are noticed.
    const auto target = [](std::vector<std::array<double, 3>> points) {
        auto mesh = pointsMesh(points);
        mesh->joints.vector() = std::vector<std::uint32_t>(4 * points.size(), 42);
        mesh->weights.vector() = std::vector<double>(4 * points.size(), 0.25);
        return mesh;
    };
    std::vector<Case> cases;
    // Joint 3 appears twice, 0.25 + 0.25 = 0.5, next to joint 1 with 0.5. Joint 0 has weight 0 and
    // drops out, and the two free places are filled with zeros.
    cases.push_back({"a duplicated joint is summed and normalised, joints ascending",
                     skinnedAsset({skinnedMesh({{0, 0, 0}}, {3, 1, 3, 0}, {0.25, 0.5, 0.25, 0.0})}),
                     {target({{0.1, 0, 0}})},
                     {{1, 3, 0, 0}},
                     {{0.5, 0.5, 0, 0}}});
    // The source vertex at distance 0 has no weight, so the one 5 units away supplies joint 2.
    cases.push_back(
        {"a source vertex with all-zero weights is passed over for the nearest weighted one",
         skinnedAsset({skinnedMesh({{0, 0, 0}, {5, 0, 0}}, {4, 5, 6, 7, 2, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0})}),
         {target({{0, 0, 0}})},
         {{2, 0, 0, 0}},
         {{1, 0, 0, 0}}});
    cases.push_back({"no weighted source vertex: full weight on the joint the mesh follows",
                     skinnedAsset({skinnedMesh({{0, 0, 0}}, {4, 5, 6, 7}, {0, 0, 0, 0})}),
                     {target({{0, 0, 0}})},
                     {{0, 0, 0, 0}},
                     {{1, 0, 0, 0}}});
    // With two meshes on each side, mesh m is paired with mesh m. Source mesh 1 has no joints, so
    // target mesh 1 loses its own, although source mesh 0 lies at the same place.
    cases.push_back({"equal mesh counts: an unskinned counterpart leaves the target without skin",
                     skinnedAsset({skinnedMesh({{0, 0, 0}}, {2, 0, 0, 0}, {1, 0, 0, 0}), pointsMesh({{0, 0, 0}})}),
                     {target({{0, 0, 0}}), target({{0, 0, 0}})},
                     {{2, 0, 0, 0}, {}},
                     {{1, 0, 0, 0}, {}}});
    // One target mesh faces two source meshes, so both are searched. The point at 9 is 1 away from
    // the vertex at 10, joint 7. The point at 0 coincides with a vertex in each source mesh and
    // takes joint 5 from mesh 0, not 8 from mesh 1.
    cases.push_back(
        {"different mesh counts search every skinned mesh; a tie keeps the lower mesh",
         skinnedAsset({skinnedMesh({{0, 0, 0}}, {5, 0, 0, 0}, {1, 0, 0, 0}),
                       skinnedMesh({{10, 0, 0}, {0, 0, 0}}, {7, 0, 0, 0, 8, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0})}),
         {target({{9, 0, 0}, {0, 0, 0}})},
         {{7, 0, 0, 0, 5, 0, 0, 0}},
         {{1, 0, 0, 0, 1, 0, 0, 0}}});
    // Source vertices 1 and 2 coincide, so the lower one supplies joint 3. The second target point
    // has no nearest vertex itself and falls back to joint 0 with full weight.
    cases.push_back(
        {"a tie keeps the lower vertex; a position that is not finite is never chosen",
         skinnedAsset({skinnedMesh({{kNaN, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {9, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0},
                                   {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0})}),
         {target({{0, 0, 0}, {kNaN, 1, 1}})},
         {{3, 0, 0, 0, 0, 0, 0, 0}},
         {{1, 0, 0, 0, 1, 0, 0, 0}}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Asset result;
        // Copies pointers, so the transfer changes the meshes stored in the case. That is harmless
        // because each case builds its own and runs once.
        result.meshes = c.targets;
        result.skins = c.source.skins;
        drawMeshes(result);
        qvnx::ops::transferSkinWeights(c.source, result);
        for (std::size_t m = 0; m < c.joints.size(); ++m) {
            EXPECT_EQ(result.meshes[m]->joints.vector(), c.joints[m]) << "mesh " << m;
            EXPECT_EQ(result.meshes[m]->weights.vector(), c.weights[m]) << "mesh " << m;
        }
    }
}

// Meshes merged on the way (different mesh counts): the search no longer serves every target
// mesh alike. Source: skin 0 has two joints and draws mesh 0; skin 1 has five and draws mesh
// 1, which lies nearer the targets; mesh 2 carries joints but no node draws it with a skin.
TEST(SkinWeightTransfer, MergedMeshesTakeOnlyTheirOwnSkinsJoints)
{
    // Mesh 0 has a vertex at 0 with joint 4 and one at 0.5 with joint 1. Skin 0 has two joints, so
    // its valid numbers are 0 and 1 and the first vertex cannot serve it.
    Asset source;
    source.meshes = {skinnedMesh({{0, 0, 0}, {0.5, 0, 0}}, {4, 0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0}),
                     skinnedMesh({{1, 0, 0}}, {4, 0, 0, 0}, {1, 0, 0, 0}),
                     skinnedMesh({{2, 0, 0}}, {3, 0, 0, 0}, {1, 0, 0, 0})};
    // The length of the list is what counts here: joint 4 exists in the skin of five but not in
    // the skin of two.
    for (const std::size_t joints : {2u, 5u}) {
        source.skins.push_back(std::make_shared<qvnx::Skin>());
        for (std::size_t j = 0; j < joints; ++j)
            source.skins.back()->joints.push_back(std::int32_t(100 + j));
    }
    drawMeshes(source, {0, 1, -1});

    Asset result;
    result.skins = source.skins;
    // Target 0 is drawn with skin 0, target 1 without a skin, target 2 with skin 1; target 1
    // keeps stale joints of its own that must go.
    result.meshes = {skinnedMesh({{1, 0, 0}}, {}, {}), skinnedMesh({{1, 0, 0}}, {1, 0, 0, 0}, {1, 0, 0, 0}),
                     skinnedMesh({{2, 0, 0}}, {}, {}), pointsMesh({{0, 0, 0}})};
    // Four target meshes against three source meshes rule out pairing by number, so the skin of
    // the drawing node decides which source meshes may be searched.
    drawMeshes(result, {0, -1, 1, -1});
    qvnx::ops::transferSkinWeights(source, result);

    // Skin 0's mesh only, and there only the vertex whose joint is one of skin 0's two.
    EXPECT_EQ(result.meshes[0]->joints.vector(), (std::vector<std::uint32_t>{1, 0, 0, 0}));
    // Target 0 sits exactly on source mesh 1, but its influence comes from the vertex at 0.5 in
    // mesh 0, half a unit away, because that one belongs to skin 0.
    EXPECT_EQ(result.meshes[0]->weights.vector(), (std::vector<double>{1, 0, 0, 0}));
    EXPECT_TRUE(result.meshes[1]->joints.empty());
    EXPECT_TRUE(result.meshes[1]->weights.empty());
    // Skin 1's mesh, not the nearer mesh 2 that no skinned node draws.
    EXPECT_EQ(result.meshes[2]->joints.vector(), (std::vector<std::uint32_t>{4, 0, 0, 0}));
    EXPECT_TRUE(result.meshes[3]->joints.empty());
}

// If the source has no skin, or no mesh with joints, the target is left alone and keeps its joint
// 6. This differs from a single unskinned mesh in an otherwise skinned source, whose counterpart
// is cleared.
TEST(SkinWeightTransfer, NothingHappensWithoutASkinOrSkinnedMesh)
{
    for (const bool withSkin : {false, true}) {
        Asset source = skinnedAsset({skinnedMesh({{0, 0, 0}}, {1, 0, 0, 0}, {1, 0, 0, 0})});
        if (withSkin)
            source.meshes[0]->joints.clear(); // a skin, but no mesh is skinned
        else
            source.skins.clear();
        Asset result;
        result.meshes = {skinnedMesh({{0, 0, 0}}, {6, 0, 0, 0}, {1, 0, 0, 0})};
        qvnx::ops::transferSkinWeights(source, result);
        EXPECT_EQ(result.meshes[0]->joints.vector(), (std::vector<std::uint32_t>{6, 0, 0, 0}));
    }
}

// One morph target over the points with the given position and normal deltas.
qvnx::MorphTarget morphOf(std::vector<double> positions, std::vector<double> normals = {})
{
    // Deltas are flat triples, one per vertex. The lengths are not checked against a mesh, and the
    // tests use that to pass empty and short lists.
    qvnx::MorphTarget target;
    target.positionDeltas.vector() = std::move(positions);
    target.normalDeltas.vector() = std::move(normals);
    return target;
}

// The meshes are paired by number. Target points 9 and 1 are nearest to source vertices 1 and 0,
// so the deltas arrive in swapped order, and the point without a finite position gets zeros.
TEST(MorphTargetTransfer, DeltasOfTheNearestSourceVertex)
{
    Asset source;
    source.meshes = {pointsMesh({{0, 0, 0}, {10, 0, 0}}), pointsMesh({{0, 0, 0}})};
    source.meshes[0]->morphTargets = {morphOf({1, 1, 1, 2, 2, 2}, {0.5, 0, 0, 0.25, 0, 0}),
                                      morphOf({3, 3, 3, 4, 4, 4})};
    Asset result;
    result.meshes = {pointsMesh({{9, 0, 0}, {1, 0, 0}, {kNaN, 0, 0}}), pointsMesh({{0, 0, 0}})};
    // The target's own deltas: three targets, the second with normal deltas of its own.
    result.meshes[0]->morphTargets = {morphOf({}), morphOf({}, {7, 7, 7, 7, 7, 7, 7, 7, 7}), morphOf({5})};
    result.meshes[1]->morphTargets = {morphOf({8, 8, 8})};
    qvnx::ops::transferMorphTargets(source, result);

    const auto& morphs = result.meshes[0]->morphTargets;
    ASSERT_EQ(morphs.size(), 2u) << "surplus targets are dropped";
    EXPECT_EQ(morphs[0].positionDeltas.vector(), (std::vector<double>{2, 2, 2, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(morphs[0].normalDeltas.vector(), (std::vector<double>{0.25, 0, 0, 0.5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(morphs[1].positionDeltas.vector(), (std::vector<double>{4, 4, 4, 3, 3, 3, 0, 0, 0}));
    EXPECT_EQ(morphs[1].normalDeltas.vector(), (std::vector<double>(9, 7.0))) << "no source normals: left as they were";
    EXPECT_EQ(result.meshes[1]->morphTargets[0].positionDeltas.vector(), (std::vector<double>{8, 8, 8}))
        << "a source mesh without morph targets leaves the target's";
}

// Unlike skin weights, morph targets are not searched across meshes when the counts differ: target
// mesh 0 gets nothing although it matches the source mesh exactly.
TEST(MorphTargetTransfer, OtherMeshCountsOrASourceWithoutVertices)
{
    {
        Asset source;
        source.meshes = {pointsMesh({{0, 0, 0}})};
        source.meshes[0]->morphTargets = {morphOf({1, 1, 1})};
        Asset result;
        result.meshes = {pointsMesh({{0, 0, 0}}), pointsMesh({{1, 0, 0}})};
        qvnx::ops::transferMorphTargets(source, result);
        EXPECT_TRUE(result.meshes[0]->morphTargets.empty());
    }
    {
        Asset source;
        source.meshes = {pointsMesh({})};
        source.meshes[0]->morphTargets = {morphOf({}, {})};
        Asset result;
        result.meshes = {pointsMesh({{0, 0, 0}, {1, 0, 0}})};
        result.meshes[0]->morphTargets = {morphOf({9, 9, 9})};
        qvnx::ops::transferMorphTargets(source, result);
        // There is no source vertex to copy from, so the existing triple stays and the list is
        // padded with zeros to three entries for each of the two vertices.
        EXPECT_EQ(result.meshes[0]->morphTargets[0].positionDeltas.vector(), (std::vector<double>{9, 9, 9, 0, 0, 0}));
    }
}

// The numbers 2 and 5 are chosen by the caller and come back in the hit; they need not be
// consecutive. From 3.4, the vertex at 4 has squared distance 0.36 and the one at 3 has 0.16, so
// the second mesh wins.
TEST(NearestVertexSearch, SmallestDistanceOverTheTrees)
{
    const auto first = pointsMesh({{0, 0, 0}, {4, 0, 0}});
    const auto second = pointsMesh({{kNaN, kNaN, kNaN}, {3, 0, 0}});
    qvnx::ops::NearestVertexSearch search;
    search.addMesh(2, *first);
    search.addMesh(5, *second);
    qvnx::ops::NearestVertex hit;
    const double query[3] = {3.4, 0, 0};
    ASSERT_TRUE(search.nearest(query, hit));
    EXPECT_EQ(hit.mesh, 5);
    // Vertex numbers still count the skipped vertex: the hit is 1, its place in the mesh, not 0.
    EXPECT_EQ(hit.vertex, 1u);
    EXPECT_NEAR(hit.squaredDistance, 0.16, 1e-12);
    // A query that is not finite finds nothing, and neither does a search without meshes. The
    // return value has to be checked before the hit is read.
    const double infinite[3] = {std::numeric_limits<double>::infinity(), 0, 0};
    EXPECT_FALSE(search.nearest(infinite, hit));
    EXPECT_FALSE(qvnx::ops::NearestVertexSearch().nearest(query, hit));
}

} // namespace transfer_test
