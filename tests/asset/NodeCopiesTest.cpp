// Light and camera copies of a subtree, and the scene printout.
#include "asset/Node.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

namespace {

using qvnx::Node;

// The offset goes into the last column, as for matrices that multiply column vectors.
Eigen::Matrix4d translation(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 1>(0, 3) = Eigen::Vector3d(x, y, z);
    return m;
}

// root -> a (translated by 1 in x, light 3, mesh 0) -> b (scaled by 2 in TRS form, camera 1)
//      -> c (light 5)
struct LitTree {
    // The child lists are sized before references into them are taken; resizing a list later could
    // leave a or b dangling.
    LitTree()
    {
        root.name = "root";
        root.children.resize(2);
        Node& a = root.children[0];
        a.name = "a";
        a.setMatrix(translation(1, 0, 0));
        a.light = 3;
        a.mesh = 0;
        a.children.resize(1);
        Node& b = a.children[0];
        b.name = "b";
        // Kind 1 makes the scale and translation fields count instead of the matrix.
        b.transformKind = 1;
        b.scale = Eigen::Vector3d(2, 2, 2);
        b.translation = Eigen::Vector3d(0, 1, 0);
        b.camera = 1;
        root.children[1].name = "c";
        root.children[1].light = 5;
    }
    Node root;
};

TEST(NodeCopies, LightsAndCamerasComeOutInPreOrderWithTheirWorldMatrices)
{
    LitTree tree;
    tree.root.light = 9; // the start node itself is not examined
    const Eigen::Matrix4d start = translation(0, 0, 10);

    std::vector<Node> lights;
    // The start matrix stands for the world matrix of the start node, so a child's world matrix is
    // start times its own local one.
    tree.root.collectLightNodes(start, lights);
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0].name, "a");
    EXPECT_EQ(lights[0].light, 3);
    EXPECT_EQ(lights[1].name, "c");
    EXPECT_EQ(lights[1].light, 5);
    EXPECT_TRUE(lights[0].getLocalMatrix().isApprox(translation(1, 0, 10)));
    EXPECT_TRUE(lights[1].getLocalMatrix().isApprox(start));

    std::vector<Node> cameras;
    tree.root.collectCameraNodes(start, cameras);
    ASSERT_EQ(cameras.size(), 1u);
    const Node& camera = cameras[0];
    EXPECT_EQ(camera.name, "b");
    EXPECT_EQ(camera.camera, 1);
    // The offset gathers 10 in z from the start, 1 in x from a and 1 in y from b. The scale of b
    // doubles the upper 3x3 block and leaves the offset alone.
    Eigen::Matrix4d expected = translation(1, 1, 10);
    expected.block<3, 3>(0, 0) *= 2.0;
    EXPECT_TRUE(camera.getLocalMatrix().isApprox(expected));

    // Copies are fresh plain nodes: matrix kind, no mesh, no children, ids of their own.
    for (const Node* copy : std::vector<const Node*>{&lights[0], &lights[1], &camera}) {
        EXPECT_EQ(copy->transformKind, 0);
        EXPECT_EQ(copy->mesh, -1);
        EXPECT_TRUE(copy->children.empty());
    }
    EXPECT_NE(lights[0].id, tree.root.children[0].id);
    EXPECT_EQ(lights[0].camera, -1);
    EXPECT_EQ(camera.light, -1);
}

TEST(NodeCopies, PrintTreeWritesOneLinePerNode)
{
    LitTree tree;
    const auto id = [](const Node& n) { return std::to_string(static_cast<std::uint32_t>(n.id)); };
    const Node& a = tree.root.children[0];
    // The brackets show M with the mesh index and T for a transform. The light on c and the camera
    // on b leave no mark. Each level indents by four spaces.
    const std::string expected = "- root (" + id(tree.root) + ")[]\n" + "    - a (" + id(a) + ")[M0T]\n" +
                                 "        - b (" + id(a.children[0]) + ")[T]\n" + "    - c (" +
                                 id(tree.root.children[1]) + ")[]\n";
    testing::internal::CaptureStdout();
    tree.root.printTree(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);

    testing::internal::CaptureStdout();
    // The argument is the number of leading spaces, not a depth: 2 gives two spaces.
    tree.root.children[1].printTree(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  - c (" + id(tree.root.children[1]) + ")[]\n");
}

} // namespace
