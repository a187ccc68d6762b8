// Small-feature removal: connected pieces, their sizes against the threshold, and the step.
#include "CompactionStepsSupport.h"

#include "core/Metrics.h"
#include "pipeline/CompactSteps.h"
#include "pipeline/SmallFeatures.h"

#include <gtest/gtest.h>

#include <string>

namespace small_features_test {

using qvnx::Asset;
using qvnx::ops::CompactSettings;

// Two unit cubes of one mesh that touch only at the corner (1, 1, 1).
std::shared_ptr<qvnx::Mesh> cornerTouchingCubes()
{
    auto mesh = steps_test::cubeMesh(1.0);
    // Before the merge below, each cube has its own vertex at (1, 1, 1), so the pieces would be
    // separate for a lack of shared vertices and not because edges alone connect.
    steps_test::appendPiece(*mesh, *steps_test::boxMesh({1, 1, 1}, {2, 2, 2}));
    mesh->mergeDuplicateVertices(); // the shared corner becomes one vertex
    return mesh;
}

// A unit square of two triangles whose diagonal corners are separate vertices at equal places.
std::shared_ptr<qvnx::Mesh> splitSquare()
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    // Vertices 0 and 3 both lie at (0, 0, 0), and 2 and 4 both at (1, 1, 0). The two triangles
    // cover the diagonal in space but have no index in common.
    mesh->positions->vector() = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
    mesh->positionIndices.vector() = {0, 1, 2, 3, 4, 5};
    return mesh;
}

CompactSettings featureCulling(double value, bool percentage)
{
    CompactSettings settings;
    settings.smallFeatureCulling.enabled = true;
    settings.smallFeatureCulling.sizeThreshold.enabled = true;
    // The value goes only into the member that matches the mode; the other amount keeps its
    // default. Thus featureCulling(5, true) means 5 %, and featureCulling(0.5, false) means 0.5
    // units of length.
    settings.smallFeatureCulling.sizeThreshold.isAbsolute = !percentage;
    (percentage ? settings.smallFeatureCulling.sizeThreshold.percentage
                : settings.smallFeatureCulling.sizeThreshold.absoluteValue) = value;
    return settings;
}

// Counts the connected pieces and, if asked, hands out the piece number of each triangle. A failed
// search marks the test as failed but does not end it, so the caller still gets a count.
std::uint32_t componentsOf(const qvnx::Mesh& mesh, std::vector<std::uint32_t>* ids = nullptr)
{
    qvn::UIntVector componentIds;
    std::uint32_t count = 0;
    EXPECT_TRUE(qvnx::ops::findConnectedComponents(mesh.positionIndices, *mesh.positions, componentIds, count).ok());
    if (ids)
        *ids = componentIds.vector();
    return count;
}

TEST(SmallFeatures, ConnectedComponentsJoinAcrossEdgesOnly)
{
    steps_test::StepsScope scope;
    std::vector<std::uint32_t> ids;
    // The cubes share one vertex but no edge. If one common vertex were enough to connect, this
    // would be 1.
    EXPECT_EQ(componentsOf(*cornerTouchingCubes(), &ids), 2u);
    // There is one entry per triangle, not per vertex: 12 triangles for each cube. Pieces are
    // numbered from 0 in the order in which their first triangles appear.
    EXPECT_EQ(ids,
              (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    auto square = splitSquare();
    EXPECT_EQ(componentsOf(*square), 2u) << "split vertices do not connect";
    // Both triangles now use vertices 0 and 2, so the diagonal is a shared edge. Vertices 3 and 4
    // remain in the positions but no triangle uses them.
    square->positionIndices.vector() = {0, 1, 2, 0, 2, 5};
    EXPECT_EQ(componentsOf(*square), 1u);

    // Two stray indices after the last triangle belong to no component.
    square->positionIndices.vector() = {0, 1, 2, 0, 2, 5, 3, 4};
    EXPECT_EQ(componentsOf(*square), 1u);
    qvnx::Asset asset;
    steps_test::placeMesh(asset, square);
    std::uint64_t removed = 0;
    // The square is 1 wide, above the absolute threshold of 0.5, so nothing goes although the
    // index count of 8 is no multiple of 3.
    EXPECT_TRUE(qvnx::ops::removeSmallFeatures(asset, 0.5, false, removed).ok());
    EXPECT_EQ(removed, 0u);

    // An index past the positions is refused before the adjacency reads it.
    square->positionIndices.vector() = {0, 1, 9};
    qvn::UIntVector componentIds;
    std::uint32_t count = 7;
    EXPECT_FALSE(
        qvnx::ops::findConnectedComponents(square->positionIndices, *square->positions, componentIds, count).ok());
}

TEST(SmallFeatures, StepCases)
{
    // `ran` is expected both as the step's return value and in its `cleaned` flag. An empty `info`
    // has two meanings: the log is not compared if the step ran, but must be empty if it did not.
    // `trianglesLeft` has one entry per mesh, and an emptied mesh stays in the asset with 0
    // triangles.
    struct Case {
        const char* name;
        CompactSettings settings;
        std::function<void(Asset&)> prepare;
        bool ran;
        std::string info;
        std::vector<std::size_t> trianglesLeft;
    };
    // Along x the asset runs from 0 to 20.5. 5 % of that is 1.025, which lies between the cube
    // sizes 0.5 and 10, so only the second cube is small.
    const auto bigAndSmall = [](Asset& a) {
        steps_test::placeMesh(a, steps_test::cubeMesh(10.0));
        steps_test::placeMesh(a, steps_test::cubeMesh(0.5), {20, 0, 0});
    };
    // The two variants start from the settings that remove 12 triangles in the first case, so only
    // the one switch changed here can explain that nothing happens.
    CompactSettings off = featureCulling(5, true);
    off.smallFeatureCulling.enabled = false;
    CompactSettings noAmount = featureCulling(5, true);
    noAmount.smallFeatureCulling.sizeThreshold.enabled = false;
    const std::vector<Case> cases = {
        {"percentage of the asset's extent",
         featureCulling(5, true),
         bigAndSmall,
         true,
         "Removing small features with threshold of 5%.\nFound 2 features, 1 of which are considered small.\n"
         "Removed 12 triangles.\n",
         {12, 0}},
        {"absolute size",
         featureCulling(0.02, false),
         bigAndSmall,
         true,
         "Removing small features with threshold of 0.02.\nFound 2 features, 0 of which are considered small.\n"
         "Removed 0 triangles.\n",
         {12, 12}},
        {"a component exactly at the threshold stays", featureCulling(0.5, false), bigAndSmall, true, "", {12, 12}},
        {"the instance scale counts",
         featureCulling(0.75, false),
         [](Asset& a) {
             steps_test::placeMesh(a, steps_test::cubeMesh(0.5));
             // The cube's own size of 0.5 is below the threshold of 0.75, but its instance is 1.0
             // large and therefore stays. Only the 3 x 3 block is scaled, which leaves the
             // translation as it is.
             a.rootNode.children[0].matrix.topLeftCorner<3, 3>() *= 2.0;
         },
         true,
         "",
         {12}},
        {"an unplaced mesh is removed entirely",
         featureCulling(1e-9, false),
         [&](Asset& a) {
             bigAndSmall(a);
             // The last node places the small cube. Its mesh stays in the asset without an
             // instance, and even a threshold of 1e-9 then removes all 12 triangles.
             a.rootNode.children.pop_back();
         },
         true,
         "",
         {12, 0}},
        {"split vertices along a seam are merged first",
         featureCulling(0.5, false),
         [](Asset& a) { steps_test::placeMesh(a, splitSquare()); },
         true,
         "Removing small features with threshold of 0.5.\nFound 1 features, 0 of which are considered small.\n"
         "Removed 0 triangles.\n",
         {2}},
        {"but not in a skinned mesh",
         featureCulling(0.5, false),
         [](Asset& a) {
             steps_test::placeMesh(a, splitSquare());
             // Four joints and four weights for each of the six vertices. With skinning data the
             // equal corners are not merged, so the square counts as two features; each is 1 wide
             // and stays above 0.5.
             a.meshes[0]->joints.vector().assign(4 * 6, 0);
             a.meshes[0]->weights.vector().assign(4 * 6, 0.25);
         },
         true,
         "Removing small features with threshold of 0.5.\nFound 2 features, 0 of which are considered small.\n"
         "Removed 0 triangles.\n",
         {2}},
        {"threshold 0", featureCulling(0, true), bigAndSmall, false, "", {12, 12}},
        {"negative threshold", featureCulling(-3, false), bigAndSmall, false, "", {12, 12}},
        {"switched off", off, bigAndSmall, false, "", {12, 12}},
        {"no amount given", noAmount, bigAndSmall, false, "", {12, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scope for each case starts with an empty log, so the text compared below comes
        // from this run alone.
        steps_test::StepsScope scope;
        Asset asset;
        c.prepare(asset);
        bool cleaned = false;
        qvn::Metrics metrics = qvn::Metrics::create();
        EXPECT_EQ(qvnx::ops::removeSmallFeaturesStep(c.settings, asset, cleaned, metrics, nullptr), c.ran);
        EXPECT_EQ(cleaned, c.ran);
        if (!c.ran || !c.info.empty()) {
            EXPECT_EQ(scope.info.str(), c.info);
        }
        // This must stop the test on a mismatch, because the loop below indexes the meshes by the
        // expected count.
        ASSERT_EQ(asset.meshes.size(), c.trianglesLeft.size());
        for (std::size_t m = 0; m < c.trianglesLeft.size(); ++m)
            EXPECT_EQ(asset.meshes[m]->positionIndices.size() / 3, c.trianglesLeft[m]) << "mesh " << m;
    }
}

// All three vertices lie at one point, so the asset's extent is 0 and so is each percentage of it.
// A piece is small only when it is below the threshold, and a size of 0 is not below 0.
TEST(SmallFeatures, AnAssetWithoutExtentRemovesNothingInPercentageMode)
{
    steps_test::StepsScope scope;
    Asset asset;
    auto point = std::make_shared<qvnx::Mesh>();
    point->positions->vector() = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    point->positionIndices.vector() = {0, 1, 2};
    steps_test::placeMesh(asset, point);
    std::uint64_t removed = 0;
    ASSERT_TRUE(qvnx::ops::removeSmallFeatures(asset, 0.5, true, removed).ok());
    EXPECT_EQ(removed, 0u);
    EXPECT_EQ(asset.meshes[0]->positionIndices.size(), 3u);
}

} // namespace small_features_test
