/*
 * Exercises the node tree of an asset: ids, the two transform forms, the walks over the tree and
 * the searches for paths and common ancestors. A node holds its transform either as a matrix (kind
 * 0) or as translation, rotation and scale (kind 1), and its children by value. Copying a node
 * therefore copies its subtree and keeps the ids, so the tests build nodes locally and find them
 * again in the asset by id. Walks receive a start matrix or an output container from the caller,
 * and several tests check whether the start node itself is counted. The last test turns content
 * from Z up to Y up in both transform forms.
 */
#include "asset/Asset.h"
#include "asset/Transform.h"

#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using qvnx::Asset;
using qvnx::Node;
using qvnx::test::expectNear;
using qvnx::test::matrixNode;
using qvnx::test::parentOf;
using qvnx::test::trsNode;

namespace {

// Takes the node by value and returns the changed copy, which keeps the id of the node passed in.
Node withMesh(Node node, std::int32_t mesh)
{
    node.mesh = mesh;
    return node;
}

// root -> a (mesh 0, translated) -> {b (light), c (mesh 1)}; root -> d (empty).
Asset sampleAsset()
{
    Asset asset;
    Node a = withMesh(trsNode({1, 0, 0}, Eigen::Quaterniond::Identity(), {1, 1, 1}), 0);
    Node b;
    b.light = 0;
    Node c = withMesh(trsNode({0, 2, 0}, Eigen::Quaterniond::Identity(), {1, 1, 1}), 1);
    // The lists store copies, so b and c as locals are separate from the nodes in the tree; later
    // changes must go through the asset.
    a.children = {b, c};
    asset.rootNode.children = {a, Node()};
    return asset;
}

// Compares nodes by id, in the order the walk delivered them, which gives readable numbers instead
// of pointers on failure.
std::vector<std::int32_t> idsOf(const std::vector<Node*>& nodes)
{
    std::vector<std::int32_t> ids;
    for (const Node* node : nodes)
        ids.push_back(node->id);
    return ids;
}

} // namespace

TEST(NodeTest, IdsAreConsecutiveAndCopiesKeepThem)
{
    const Node first;
    const Node second;
    // Holds because no other node is constructed between the two; inserting one here would break
    // the expectation.
    EXPECT_EQ(second.id, first.id + 1);
    const Node copy = first;
    EXPECT_EQ(copy.id, first.id);

    // The nodes pass through temporaries and by-value lists on their way into the tree, so the
    // test compares the finished tree with its copy instead of predicting ids.
    const Node tree = parentOf({Node(), parentOf({Node()})});
    const Node treeCopy = tree;
    EXPECT_EQ(treeCopy.id, tree.id);
    EXPECT_EQ(treeCopy.children[0].id, tree.children[0].id);
    EXPECT_EQ(treeCopy.children[1].children[0].id, tree.children[1].children[0].id);
    Node assigned;
    // Assignment replaces the id that the target received on construction, for the node and for
    // its whole subtree.
    assigned = tree;
    EXPECT_EQ(assigned.id, tree.id);
    EXPECT_EQ(assigned.children[1].children[0].id, tree.children[1].children[0].id);
}

TEST(NodeTest, DefaultsAndLocalMatrixOfTrs)
{
    const Node plain;
    EXPECT_EQ(plain.mesh, -1);
    EXPECT_EQ(plain.skin, -1);
    EXPECT_EQ(plain.light, -1);
    EXPECT_EQ(plain.camera, -1);
    EXPECT_EQ(plain.transformKind, 0);
    // A tolerance of zero demands an exact identity, not one that is merely close.
    EXPECT_TRUE(plain.getLocalMatrix().isIdentity(0.0));

    const Node node = trsNode({1, 2, 3}, Eigen::Quaterniond::Identity(), {2, 2, 2});
    const Eigen::Matrix4d local = node.getLocalMatrix();
    EXPECT_EQ(local.diagonal(), Eigen::Vector4d(2, 2, 2, 1));
    EXPECT_EQ(local.col(3), Eigen::Vector4d(1, 2, 3, 1));

    // T * R * S: the rotation's columns scaled by x, y, z.
    const Eigen::Quaterniond q(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
    // The uneven scale makes the order visible: with S * R instead of R * S, the quarter turn
    // would exchange the factors 2 and 3.
    const Eigen::Matrix4d rotated = trsNode({0, 0, 0}, q, {2, 3, 4}).getLocalMatrix();
    EXPECT_LE((rotated - qvnx::test::trsMatrix({0, 0, 0}, q, {2, 3, 4})).norm(), 1e-12);
}

// Brackets the tolerance from both sides: a deviation of 1e-13 counts as no transform and one of
// 1e-11 as a transform, for matrix elements, translation and scale alike.
TEST(NodeTest, HasTransform)
{
    auto offDiagonal = [](double delta) {
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m(1, 0) = delta;
        return matrixNode(m);
    };
    auto diagonal = [](double value) {
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m(2, 2) = value;
        return matrixNode(m);
    };
    // A NaN element must count as a transform. A test of the form "difference greater than
    // tolerance" is false for NaN and would miss it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Node node;
        bool expected;
    };
    // The negated identity quaternion describes the same rotation as the identity, yet is expected
    // to count as a transform: the components are compared, not the rotation they stand for.
    const Case cases[] = {
        {"identity matrix", Node(), false},
        {"off-diagonal 1e-13", offDiagonal(1e-13), false},
        {"off-diagonal 1e-11", offDiagonal(1e-11), true},
        {"diagonal 1 + 1e-13", diagonal(1 + 1e-13), false},
        {"diagonal 0", diagonal(0), true},
        {"NaN matrix element", offDiagonal(nan), true},
        {"identity TRS", trsNode({0, 0, 0}, Eigen::Quaterniond::Identity(), {1, 1, 1}), false},
        {"negated identity quaternion", trsNode({0, 0, 0}, Eigen::Quaterniond(-1, 0, 0, 0), {1, 1, 1}), true},
        {"translation 1e-13", trsNode({1e-13, 0, 0}, Eigen::Quaterniond::Identity(), {1, 1, 1}), false},
        {"translation 1e-11", trsNode({0, 1e-11, 0}, Eigen::Quaterniond::Identity(), {1, 1, 1}), true},
        {"scale 1 + 1e-11", trsNode({0, 0, 0}, Eigen::Quaterniond::Identity(), {1, 1, 1 + 1e-11}), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.node.hasTransform(), c.expected) << c.what;
}

TEST(NodeTest, ScaleOfTrsAndMatrixNodes)
{
    const Eigen::Quaterniond q(Eigen::AngleAxisd(1.1, Eigen::Vector3d(0, 1, 1).normalized()));
    expectNear(trsNode({0, 0, 0}, q, {2, 3, 4}).getScale(), {2, 3, 4});
    // A matrix node has no separate scale to read, so it must be recovered from the product of
    // rotation and scale; the tolerance is given explicitly for that calculation.
    expectNear(matrixNode(qvnx::test::trsMatrix({5, 6, 7}, q, {2, 3, 4})).getScale(), {2, 3, 4}, 1e-9);
}

TEST(NodeTest, TransformKindRoundTrip)
{
    const Eigen::Quaterniond q(Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 0, 1).normalized()));
    Node node = trsNode({1, 2, 3}, q, {2, 1, 0.5});
    // Kept as the reference for both conversions: neither of them may change the local matrix.
    const Eigen::Matrix4d local = node.getLocalMatrix();

    // Switching to kind 0 writes the combined transform into the matrix field.
    node.setTransformKind(0);
    EXPECT_EQ(node.transformKind, 0);
    EXPECT_LE((node.matrix - local).norm(), 1e-12);

    // Clears the old values, so that the ones found after switching back can only have been
    // computed from the matrix.
    node.translation.setZero();
    node.scale.setOnes();
    node.setTransformKind(1);
    EXPECT_EQ(node.transformKind, 1);
    expectNear(node.translation, {1, 2, 3});
    expectNear(node.scale, {2, 1, 0.5}, 1e-9);
    // q and -q are the same rotation, so the dot product may come out as 1 or -1.
    EXPECT_NEAR(std::abs(node.rotation.dot(q)), 1.0, 1e-9);
    EXPECT_LE((node.matrix - local).norm(), 1e-12); // the matrix field stays stored

    // Other requests change nothing.
    node.setTransformKind(1);
    // Kind 2 is not a known form and is ignored, just as the repeated request for kind 1 above is.
    node.setTransformKind(2);
    EXPECT_EQ(node.transformKind, 1);
    expectNear(node.translation, {1, 2, 3});
}

TEST(NodeTest, MirroringMatrixBecomesNegativeScaleAndHalfTurn)
{
    // Mirrors x alone. The determinant is -1, which no rotation can have, so the sign has to go
    // into the scale.
    Node node = matrixNode(Eigen::Vector4d(-1, 1, 1, 1).asDiagonal().toDenseMatrix());
    node.setTransformKind(1);
    // The sign goes to all three factors, since (-1)^3 = -1 keeps the determinant. The rotation
    // left over is diag(1, -1, -1), and multiplied by the scale it gives diag(-1, 1, 1) again.
    expectNear(node.scale, {-1, -1, -1});
    const Eigen::Matrix3d halfTurnAboutX = Eigen::Vector3d(1, -1, -1).asDiagonal();
    qvnx::test::expectNear(node.rotation.toRotationMatrix(), halfTurnAboutX);
    // The product is the mirror again.
    EXPECT_LE((node.getLocalMatrix() - node.matrix).norm(), 1e-12);
}

TEST(NodeTest, NonFiniteScaleBecomesZero)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 0) = std::numeric_limits<double>::infinity();
    m(2, 1) = std::numeric_limits<double>::quiet_NaN();
    Node node = matrixNode(m);
    node.setTransformKind(1);
    EXPECT_EQ(node.scale, Eigen::Vector3d(0, 1, 1));
    // A NaN in the quaternion would spread into the local matrices of this node and of what hangs
    // below it, so the rotation must stay finite even for such input.
    EXPECT_TRUE(node.rotation.coeffs().allFinite());
}

TEST(NodeTest, SetIdentityAndSetMatrixKeepTrsFields)
{
    Node node = trsNode({1, 2, 3}, Eigen::Quaterniond::Identity(), {2, 2, 2});
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = 9;
    // Switches to kind 0 but does not touch translation, rotation or scale; they are kept and
    // merely have no effect.
    node.setMatrix(m);
    EXPECT_EQ(node.transformKind, 0);
    EXPECT_EQ(node.getLocalMatrix(), m);
    node.setIdentity();
    EXPECT_TRUE(node.getLocalMatrix().isIdentity(0.0));
    // Still the values given at construction, after both calls.
    expectNear(node.translation, {1, 2, 3});
    expectNear(node.scale, {2, 2, 2});
}

// The target and the factor may be the same matrix. Writing results in place while still reading
// would mix old and new elements.
TEST(NodeTest, PostMultiplyMatrixAllowsAliasing)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 1) = 2;
    m(1, 3) = 3;
    // Worked out beforehand into a separate matrix. Element (0, 3) becomes 2 * 3 = 6, though it
    // was zero in m, and (0, 1) becomes 2 + 2 = 4.
    const Eigen::Matrix4d square = m * m;
    qvnx::postMultiplyMatrix(m, m);
    EXPECT_EQ(m, square);
}

TEST(NodeTest, DepthWalkGivesTheLevelBelow)
{
    Asset asset = sampleAsset();
    std::vector<Node*> level0;
    // Depth 0 means the children of the start node, not the start node itself.
    asset.rootNode.collectNodesAtDepth(0, level0);
    EXPECT_EQ(idsOf(level0), (std::vector<std::int32_t>{asset.rootNode.children[0].id, asset.rootNode.children[1].id}));
    std::vector<Node*> level1;
    asset.rootNode.collectNodesAtDepth(1, level1);
    const Node& a = asset.rootNode.children[0];
    // Just the children of a, in order; the second top-level node has none to add.
    EXPECT_EQ(idsOf(level1), (std::vector<std::int32_t>{a.children[0].id, a.children[1].id}));
}

TEST(NodeTest, InstanceWalks)
{
    Asset asset = sampleAsset();
    asset.meshes = {std::make_shared<qvnx::Mesh>(), std::make_shared<qvnx::Mesh>()};
    asset.meshes[0]->materialIndex = 2;
    asset.meshes[1]->materialIndex = 2;
    // Mesh 1 now has materials per triangle, so it no longer counts as a mesh wholly of material
    // 2, although its materialIndex says 2.
    asset.meshes[1]->triangleMaterials.pushBack(2);
    const Node& a = asset.rootNode.children[0];
    const Node& c = a.children[1];

    // Render instances: an empty filter selects nothing.
    qvnx::MeshPlacementVector placements;
    asset.rootNode.collectRenderInstances(Eigen::Matrix4d::Identity(), {}, placements);
    EXPECT_TRUE(placements.empty());
    // The filter holds mesh indices, so a with mesh 0 is left out but still contributes its
    // translation to c below it.
    asset.rootNode.collectRenderInstances(Eigen::Matrix4d::Identity(), {1}, placements);
    ASSERT_EQ(placements.size(), 1u);
    EXPECT_EQ(placements.at(0)->meshIndex, 1);
    // The world matrix is stored column by column, so elements 12 to 14 hold the translation.
    EXPECT_EQ(placements.at(0)->world[12], 1.0); // translation of a
    EXPECT_EQ(placements.at(0)->world[13], 2.0); // translation of c

    // Mesh instances: an empty filter takes every mesh; a material asks for whole-mesh ones.
    const qvnx::InstanceTag tag{7, 8};
    std::vector<qvnx::MeshInstance> instances;
    // The arguments after the output list are the mesh filter, the material and, last, the tag.
    // Here -1 stands for no restriction on the material.
    asset.rootNode.collectMeshInstances(asset.rootNode.getLocalMatrix(), asset.meshes, instances, {}, -1, 0, tag);
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(instances[0].nodeId, a.id);
    EXPECT_EQ(instances[1].nodeId, c.id);
    EXPECT_EQ(instances[1].world.col(3), Eigen::Vector4d(1, 2, 0, 1));
    // The tag is handed through unchanged to the instances.
    EXPECT_EQ(instances[1].tag, tag);
    // Emptied before each walk so that the size counts the results of that walk alone.
    instances.clear();
    asset.rootNode.collectMeshInstances(asset.rootNode.getLocalMatrix(), asset.meshes, instances, {}, 2, 0, tag);
    // Both meshes name material 2, but c is dropped because mesh 1 carries per-triangle materials.
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].meshIndex, 0);
    instances.clear();
    asset.rootNode.collectMeshInstances(asset.rootNode.getLocalMatrix(), asset.meshes, instances, {1}, -1, 0, tag);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].meshIndex, 1);
    instances.clear();
    // Asks for one mesh index directly instead of through a filter set, and must find the same
    // node as the filter {1} above.
    asset.rootNode.collectInstancesOfMesh(asset.rootNode.getLocalMatrix(), asset.meshes, instances, 1, -1, 0, tag);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].nodeId, c.id);

    std::vector<Eigen::Matrix4d> worlds;
    asset.rootNode.collectMeshWorldMatrices(1, Eigen::Matrix4d::Identity(), worlds);
    ASSERT_EQ(worlds.size(), 1u);
    // The offset of a in x and the offset of c in y are both present, so the parents' transforms
    // are included.
    EXPECT_EQ(worlds[0].col(3), Eigen::Vector4d(1, 2, 0, 1));
}

TEST(NodeTest, MeshIndexWalks)
{
    Asset asset = sampleAsset();
    Node& a = asset.rootNode.children[0];
    // Gives mesh 0 a second user below its first one, so that a walk which stops at the first hit
    // would be noticed.
    a.children.push_back(withMesh(Node(), 0));

    std::uint64_t count = 0;
    asset.rootNode.countInstancesOfMesh(0, count);
    EXPECT_EQ(count, 2u);
    std::vector<Node*> listed;
    asset.rootNode.listNodesWithMesh(0, listed);
    EXPECT_EQ(idsOf(listed), (std::vector<std::int32_t>{a.id, a.children[2].id}));
    std::set<Node*> gathered;
    // The asset's version must find the same two nodes as the list above, gathered as a set and so
    // without an order.
    asset.gatherNodesWithMesh(0, gathered);
    EXPECT_EQ(gathered, (std::set<Node*>{&a, &a.children[2]}));
    // A null start node is allowed and the call simply returns.
    Node::gatherNodesWithMesh(nullptr, 0, gathered);

    std::set<std::int32_t> ordered;
    asset.rootNode.collectMeshIndexSet(ordered);
    EXPECT_EQ(ordered, (std::set<std::int32_t>{0, 1}));
    std::unordered_set<std::int32_t> below;
    // Mesh 0 is in the result through the added child, not through a itself; the start node's own
    // mesh is not counted.
    a.collectDescendantMeshIndices(below);
    EXPECT_EQ(below, (std::unordered_set<std::int32_t>{0, 1}));
    below.clear();
    // c has mesh 1 but no children, so the result is empty. This is the case that shows the start
    // node being left out.
    a.children[1].collectDescendantMeshIndices(below);
    EXPECT_TRUE(below.empty());

    std::map<Node*, std::set<Node*>> byParent;
    // The null argument is the parent of the root. It does not appear as a key, because the root
    // has no mesh; the node without a mesh under a is missing too.
    asset.rootNode.groupMeshNodesByParent(nullptr, byParent);
    EXPECT_EQ(byParent,
              (std::map<Node*, std::set<Node*>>{{&asset.rootNode, {&a}}, {&a, {&a.children[1], &a.children[2]}}}));

    std::set<Node*> all;
    asset.rootNode.collectNodes(all);
    // The root, its two children and the three children of a: the start node is included here.
    EXPECT_EQ(all.size(), 6u);
}

TEST(NodeTest, EmptySubtreesIgnoreLightsAndCameras)
{
    Asset asset = sampleAsset();
    Node skinned;
    // A skin is content, so this node is not empty, and neither is the parent that holds it.
    skinned.skin = 0;
    Node camera;
    camera.camera = 0;
    // Replaces the children of the second top-level node, which was empty until now.
    asset.rootNode.children[1].children = {skinned, camera};
    const Node& a = asset.rootNode.children[0];
    const Node& d = asset.rootNode.children[1];

    const auto ids = asset.collectEmptyNodeIds();
    // The light node and the camera node are reported, since lights and cameras do not count as
    // content. Their parents are absent because each has a mesh or a skin in its subtree.
    const std::set<std::uint32_t> expected{static_cast<std::uint32_t>(a.children[0].id),
                                           static_cast<std::uint32_t>(d.children[1].id)};
    EXPECT_EQ(ids, expected);
}

TEST(NodeTest, NodePaths)
{
    Asset asset = sampleAsset();
    const Node& a = asset.rootNode.children[0];
    const Node& c = a.children[1];
    // The path runs from the root down to the node and includes both ends.
    EXPECT_EQ(idsOf(asset.getNodePath(c)), (std::vector<std::int32_t>{asset.rootNode.id, a.id, c.id}));
    EXPECT_EQ(idsOf(asset.getNodePath(asset.rootNode)), (std::vector<std::int32_t>{asset.rootNode.id}));
    // An id that no node has gives the root alone, not an empty path.
    EXPECT_EQ(idsOf(asset.getNodePath(0xFFFFFFF0u)), (std::vector<std::int32_t>{asset.rootNode.id}));
}

TEST(NodeTest, NodesByIdKeepTheFirstOfRepeatedIds)
{
    Asset asset = sampleAsset();
    // The copy keeps the id of c, so the tree then holds two nodes with the same id in different
    // places.
    Node copy = asset.rootNode.children[0].children[1];
    asset.rootNode.children[1].children.push_back(copy);
    const auto byId = asset.getNodesById();
    // Six nodes but five ids: the repeated id takes a single entry.
    EXPECT_EQ(byId.size(), 5u);
    // The entry must point to the node met first in the tree, not to the copy added under the
    // later child.
    EXPECT_EQ(byId.at(copy.id), &asset.rootNode.children[0].children[1]);
}

TEST(NodeTest, CyclicRepeatedIdsEndTheWalks)
{
    // root -> x -> y -> x' where x' repeats x's id: the last-wins indexes make x and y each
    // other's parents.
    Asset asset;
    Node x;
    Node y;
    // Copied before x receives its children, so it is a leaf with the id of x, and the tree itself
    // stays finite.
    Node xAgain = x;
    y.children = {xAgain};
    x.children = {y};
    asset.rootNode.children = {x};

    const auto path = asset.getNodePath(static_cast<std::uint32_t>(y.id));
    // Which nodes lie in between is left open. What counts is that the walk towards the root ends
    // and that the path still starts there.
    EXPECT_FALSE(path.empty());
    EXPECT_EQ(path.front(), &asset.rootNode);

    auto skin = std::make_shared<qvnx::Skin>();
    skin->joints = {y.id, asset.rootNode.id};
    skin->skeleton = y.id;
    asset.findSkeletonRoot(skin); // returns, whatever it finds

    // Ids 1 and 2 each other's parent, both deeper than 3.
    const qvnx::NodeParentIndex parents{{1, 2}, {2, 1}};
    // Climbing from 1 towards the depth of 3 goes 1, 2, 1, 2 and stays at depth 5, so comparing
    // depths alone would not end the walk.
    const qvnx::NodeDepthIndex depths{{1, 5}, {2, 5}, {3, 1}};
    // The results are not checked; the test passes when both calls return.
    qvnx::lowestCommonAncestor(1, 3, parents, depths);
    qvnx::lowestCommonAncestor(1, 2, parents, depths);
}

TEST(NodeTest, LowestCommonAncestorReadsMissingKeysAsZero)
{
    // 0 -> 1 -> {2, 3 -> 4}
    const qvnx::NodeParentIndex parents{{1, 0}, {2, 1}, {3, 1}, {4, 3}};
    const qvnx::NodeDepthIndex depths{{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}};
    // Node 4 is deeper and first climbs to 3, level with 2. Both then step up together and meet at
    // 1.
    EXPECT_EQ(qvnx::lowestCommonAncestor(2, 4, parents, depths), 1u);
    // 3 is itself the parent of 4, so it is the answer: a node counts as its own ancestor.
    EXPECT_EQ(qvnx::lowestCommonAncestor(4, 3, parents, depths), 3u);
    // Node 9 is in neither map. Its depth reads as 0, so 4 climbs through 3 and 1 up to 0, and the
    // parent of 9 reads as 0 as well.
    EXPECT_EQ(qvnx::lowestCommonAncestor(4, 9, parents, depths), 0u);
}

TEST(NodeTest, SkeletonRoot)
{
    // root -> g -> p -> {j1, j2 -> j3}
    Asset asset;
    Node j1;
    Node j2;
    Node j3;
    // The children are filled from the bottom up, because each assignment copies the subtree as it
    // is at that moment.
    j2.children = {j3};
    Node p;
    p.children = {j1, j2};
    Node g;
    g.children = {p};
    asset.rootNode.children = {g};
    // The search returns pointers into the asset, so the node in the tree is needed here; the
    // local p has the same id but another address.
    const Node& pInTree = asset.rootNode.children[0].children[0];

    auto skin = std::make_shared<qvnx::Skin>();
    skin->joints = {j1.id, j2.id, j3.id};
    skin->skeleton = j1.id;
    // j3 lies under the joint j2 and does not take part. The nearest node above j1 and j2 is p.
    EXPECT_EQ(asset.findSkeletonRoot(skin), &pInTree);
    skin->skeleton = asset.rootNode.id;
    // With the root as skeleton node, no joint can pull the result lower.
    EXPECT_EQ(asset.findSkeletonRoot(skin), &asset.rootNode);
    skin->skeleton = -1;
    // A skeleton of -1 means that none is set, and the result is null even though there are
    // joints.
    EXPECT_EQ(asset.findSkeletonRoot(skin), nullptr);
    // A top-level joint deeper than the skeleton node gives the skeleton node.
    skin->skeleton = j1.id;
    skin->joints = {j3.id};
    EXPECT_EQ(asset.findSkeletonRoot(skin), &pInTree.children[0]);
    // Joints under other joints do not count: j3 lies under j2.
    skin->skeleton = j3.id;
    skin->joints = {j3.id, j2.id};
    // j2 is the topmost joint and lies directly above the skeleton node j3, so j2 itself is the
    // common ancestor.
    EXPECT_EQ(asset.findSkeletonRoot(skin), &pInTree.children[1]);
    EXPECT_EQ(asset.findSkeletonRoot(nullptr), nullptr);
}

TEST(NodeTest, MeshTransformsFromTheRoot)
{
    Asset asset;
    asset.rootNode.scale = {2, 2, 2};
    asset.rootNode.children = {withMesh(Node(), 0)};
    // The mesh node has no transform of its own; the scale of the root above it is what counts.
    EXPECT_FALSE(asset.hasNoMeshTransforms());
    EXPECT_FALSE(asset.isSingleMeshWithoutTransforms(asset.rootNode));

    asset.rootNode.scale = {1, 1, 1};
    EXPECT_TRUE(asset.hasNoMeshTransforms());
    EXPECT_TRUE(asset.isSingleMeshWithoutTransforms(asset.rootNode));
    asset.rootNode.children.push_back(withMesh(Node(), 1));
    // Two meshes now lie below the root, so the subtree is no longer a single mesh, although there
    // is still no transform.
    EXPECT_FALSE(asset.isSingleMeshWithoutTransforms(asset.rootNode));
    // The question is asked of one subtree: the second child taken alone is a single mesh again.
    EXPECT_TRUE(asset.isSingleMeshWithoutTransforms(asset.rootNode.children[1]));

    // A transform above a node without mesh, over a mesh further down.
    Node moved = trsNode({0, 0, 1}, Eigen::Quaterniond::Identity(), {1, 1, 1});
    moved.children = {withMesh(Node(), 0)};
    asset.rootNode.children = {moved};
    EXPECT_FALSE(asset.hasNoMeshTransforms());
    // A transformed root with its own mesh.
    asset.rootNode.children.clear();
    asset.rootNode.mesh = 0;
    asset.rootNode.translation = {1, 0, 0};
    EXPECT_FALSE(asset.hasNoMeshTransforms());
}

TEST(NodeRotateZUp, TurnsLocalZIntoY)
{
    // A turn of -90 degrees about X takes (0, 0, 1) to (0, 1, 0).
    const Eigen::Quaterniond r(Eigen::AngleAxisd(-std::numbers::pi / 2, Eigen::Vector3d::UnitX()));

    // TRS form: q becomes q * r; translation and scale stay.
    qvnx::Node trs;
    trs.transformKind = 1;
    trs.rotation = Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()));
    trs.translation = Eigen::Vector3d(1, 2, 3);
    trs.scale = Eigen::Vector3d(2, 2, 2);
    const Eigen::Quaterniond r0 = trs.rotation;
    trs.rotateZUp();
    // The turn is multiplied on the right, so it acts on the content before the node's own
    // rotation. On the left it would turn the node in its parent's space instead.
    EXPECT_TRUE(trs.rotation.coeffs().isApprox((r0 * r).coeffs(), 1e-14));
    EXPECT_EQ(trs.translation, Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(trs.scale, Eigen::Vector3d(2, 2, 2));

    // Matrix form: M becomes M * R.
    qvnx::Node matrixNode;
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    // Rotation and a scale of 3 together, so that the matrix form is tested on more than a pure
    // rotation.
    m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(1.1, Eigen::Vector3d::UnitY()).toRotationMatrix() * 3.0;
    m.block<3, 1>(0, 3) = Eigen::Vector3d(4, 5, 6);
    matrixNode.setMatrix(m);
    matrixNode.rotateZUp();
    Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
    expected.topLeftCorner<3, 3>() = r.toRotationMatrix();
    // Multiplying by a pure rotation on the right leaves the last column alone, so the node keeps
    // its position (4, 5, 6).
    EXPECT_TRUE(matrixNode.matrix.isApprox(m * expected, 1e-14));
    EXPECT_EQ(matrixNode.transformKind, 0);

    // A point on +Z of the content ends on +Y, in both forms.
    for (const std::int32_t kind : {0, 1}) {
        qvnx::Node node;
        // For kind 0 this changes nothing, as a new node starts in matrix form; kind 1 converts
        // the identity to the TRS form first.
        node.setTransformKind(kind);
        node.rotateZUp();
        const Eigen::Vector4d moved = node.getLocalMatrix() * Eigen::Vector4d(0, 0, 1, 1);
        EXPECT_TRUE(moved.isApprox(Eigen::Vector4d(0, 1, 0, 1), 1e-14)) << kind;
    }
}
