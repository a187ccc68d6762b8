/*
 * Builds small node trees by hand and checks what the walks over them return: world position and
 * direction for nodes that carry a light, and maps from node id to node, parent and depth. The
 * light tests give collectWorldLights a starting world matrix and a vector that it appends to,
 * while the asset test enters through collectLightPlacements. The last test runs indexById and
 * collectNodeDepths over a tree in which two nodes share one id.
 */
#include "asset/Asset.h"

#include "SceneTestSupport.h"

#include <gtest/gtest.h>

using qvnx::Node;
using qvnx::WorldLight;
using qvnx::test::expectNear;
using qvnx::test::parentOf;

namespace {

Node lightNode(std::int32_t light, const Eigen::Matrix4d& local)
{
    Node node = qvnx::test::matrixNode(local);
    node.light = light;
    return node;
}

} // namespace

TEST(WorldLightsTest, IdentityWorldPointsDownMinusZ)
{
    const Node node = lightNode(0, Eigen::Matrix4d::Identity());
    std::vector<WorldLight> lights;
    node.collectWorldLights(Eigen::Matrix4d::Identity(), lights);
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(lights[0].light, 0);
    expectNear(lights[0].direction, {0, 0, -1});
    expectNear(lights[0].position, {0, 0, 0});
}

TEST(WorldLightsTest, RotationTimesPositiveScaleGivesTheRotatedAxis)
{
    // The axis is normalized because AngleAxisd expects a unit vector. Without that, q would not
    // be a pure rotation and the expected direction would not have length 1.
    const Eigen::Quaterniond q(Eigen::AngleAxisd(1.2, Eigen::Vector3d(1, -1, 2).normalized()));
    // Scale acts before the rotation, so the local -z axis is only lengthened, by 3 and then by 9,
    // and both cases must give the same unit direction. A scale applied after the rotation would
    // bend it in the uneven case.
    for (const Eigen::Vector3d& scale : {Eigen::Vector3d(3, 3, 3), Eigen::Vector3d(0.5, 2, 9)}) {
        const Node node = lightNode(2, qvnx::test::trsMatrix({1, 2, 3}, q, scale));
        std::vector<WorldLight> lights;
        node.collectWorldLights(Eigen::Matrix4d::Identity(), lights);
        ASSERT_EQ(lights.size(), 1u);
        expectNear(lights[0].direction, q * Eigen::Vector3d(0, 0, -1), 1e-9);
        expectNear(lights[0].position, {1, 2, 3});
    }
}

TEST(WorldLightsTest, MirroringWorldStillGivesUnitDirection)
{
    // The diagonal 1, -2, 3 has determinant -6, so no pure rotation can stand for this matrix.
    // Only the length of the direction is checked.
    const Node node = lightNode(0, Eigen::Vector4d(1, -2, 3, 1).asDiagonal().toDenseMatrix());
    std::vector<WorldLight> lights;
    node.collectWorldLights(Eigen::Matrix4d::Identity(), lights);
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_NEAR(lights[0].direction.norm(), 1.0, 1e-12);
}

TEST(WorldLightsTest, PreOrderThroughUnlitNodesAppended)
{
    Eigen::Matrix4d moveX = Eigen::Matrix4d::Identity();
    moveX(0, 3) = 1;
    Eigen::Matrix4d moveY = Eigen::Matrix4d::Identity();
    moveY(1, 3) = 2;
    // unlit (x + 1) -> {lit 5 (y + 2) -> lit 7, lit -3}
    Node unlit = qvnx::test::matrixNode(moveX);
    Node five = lightNode(5, moveY);
    five.children = {lightNode(7, Eigen::Matrix4d::Identity())};
    // Children are held by value, so five needs its own child before it is copied in here.
    unlit.children = {five, lightNode(-3, Eigen::Matrix4d::Identity())};

    std::vector<WorldLight> lights(1);
    lights[0].light = 99;
    unlit.collectWorldLights(Eigen::Matrix4d::Identity(), lights);
    ASSERT_EQ(lights.size(), 4u);
    EXPECT_EQ(lights[0].light, 99);
    EXPECT_EQ(lights[1].light, 5);
    EXPECT_EQ(lights[2].light, 7);
    EXPECT_EQ(lights[3].light, -3); // stored as is, even when it names no light
    // The shifts x + 1 and y + 2 combine to (1, 2, 0), which light 7 inherits through its identity
    // matrix. Light -3 is a sibling of five, so y + 2 must not leak into it.
    expectNear(lights[1].position, {1, 2, 0});
    expectNear(lights[2].position, {1, 2, 0});
    expectNear(lights[3].position, {1, 0, 0});
}

TEST(WorldLightsTest, AssetWalkStartsAtTheRoot)
{
    qvnx::Asset asset;
    asset.rootNode.translation = {0, 0, 4};
    asset.rootNode.light = 0;
    asset.rootNode.children = {lightNode(1, Eigen::Matrix4d::Identity())};
    std::vector<WorldLight> lights;
    asset.collectLightPlacements(lights);
    ASSERT_EQ(lights.size(), 2u);
    expectNear(lights[0].position, {0, 0, 4});
    expectNear(lights[1].position, {0, 0, 4});
    expectNear(lights[0].direction, {0, 0, -1});
}

TEST(WorldLightsTest, IdIndexesLetTheLaterRepeatedNodeWin)
{
    // root -> {a -> b, c -> b'} with b' a copy of b.
    Node b;
    Node a = parentOf({b});
    Node c = parentOf({b});
    c.children[0].name = "second";
    // The extra node between root and c puts the two copies at different depths: 2 under a, 3
    // under c.
    Node root = parentOf({a, parentOf({c})});

    qvnx::NodeByIdIndex nodes;
    root.indexById(nodes);
    // Six nodes are visited, but the two copies share one id and so one entry.
    EXPECT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes.at(qvnx::nodeIdKey(b.id))->name, "second");
    qvnx::ConstNodeByIdIndex constNodes;
    static_cast<const Node&>(root).indexById(constNodes);
    EXPECT_EQ(constNodes.size(), 5u);

    qvnx::NodeParentIndex parents;
    qvnx::NodeDepthIndex depths;
    root.collectNodeDepths(parents, &depths, 0);
    const auto key = [](const Node& node) { return static_cast<std::uint32_t>(node.id); };
    EXPECT_EQ(parents.count(key(root)), 0u);
    EXPECT_EQ(parents.at(key(a)), key(root));
    // The later visit overwrites both of b's entries: parent a becomes c, and depth 2 becomes 3.
    EXPECT_EQ(parents.at(key(b)), key(c));
    EXPECT_EQ(depths.at(key(root)), 0);
    EXPECT_EQ(depths.at(key(a)), 1);
    EXPECT_EQ(depths.at(key(c)), 2);
    EXPECT_EQ(depths.at(key(b)), 3);

    // A leaf: only its depth; no depth index: only parents, depth argument unused.
    qvnx::NodeParentIndex leafParents;
    qvnx::NodeDepthIndex leafDepths;
    b.collectNodeDepths(leafParents, &leafDepths, 4);
    EXPECT_TRUE(leafParents.empty());
    EXPECT_EQ(leafDepths, (qvnx::NodeDepthIndex{{key(b), 4}}));
    qvnx::NodeParentIndex onlyParents;
    a.collectNodeDepths(onlyParents, nullptr, 9);
    EXPECT_EQ(onlyParents, (qvnx::NodeParentIndex{{key(b), key(a)}}));
}
