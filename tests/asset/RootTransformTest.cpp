/*
 * Checks how applyRootTransform folds the root's transform into its direct children, when it
 * leaves the root alone, and how the optional global scale joins in. The tests edit a fresh
 * SampleAsset, call the method and inspect the matrices and the form of each node. The first test
 * also measures the world box of each mesh before and after, because moving a transform down one
 * level must not move geometry.
 */
#include "AssetOpsFixtures.h"
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

using namespace assetops_test;
using qvnx::test::scalingSettings;
using qvnx::test::trsNode;
using SettingsGuard = qvn::Service<qvnx::ISettingsAccess>::Guard;

namespace {

void expectSameBox(const qvnx::BoundingBox& a, const qvnx::BoundingBox& b)
{
    EXPECT_NEAR(a.minX, b.minX, 1e-12);
    EXPECT_NEAR(a.minY, b.minY, 1e-12);
    EXPECT_NEAR(a.minZ, b.minZ, 1e-12);
    EXPECT_NEAR(a.maxX, b.maxX, 1e-12);
    EXPECT_NEAR(a.maxY, b.maxY, 1e-12);
    EXPECT_NEAR(a.maxZ, b.maxZ, 1e-12);
}

// The sample asset with a rotated matrix-form child in place of child a, a grandchild with
// mesh 1 under it, and the root in TRS form translated by (0, 0, 5).
qvnx::Asset& translatedRoot(SampleAsset& sample)
{
    qvnx::Asset& asset = *sample.asset;
    qvnx::Node& a = asset.rootNode.children[0];
    a.setMatrix(qvnx::test::trsMatrix(Eigen::Vector3d(1, 2, 3),
                                      Eigen::Quaterniond(Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitY())),
                                      Eigen::Vector3d(1, 2, 1)));
    qvnx::Node grandchild = trsNode(Eigen::Vector3d(0, 1, 0), Eigen::Quaterniond::Identity(), Eigen::Vector3d(3, 3, 3));
    grandchild.mesh = 1;
    // push_back stores a copy, so the grandchild must be complete by now. Only the child list of a
    // grows, which leaves the reference a valid.
    a.children.push_back(grandchild);
    // From here the root's TRS fields count instead of its matrix. Only the translation is set;
    // rotation and scale keep the values they had.
    asset.rootNode.transformKind = 1;
    asset.rootNode.translation = Eigen::Vector3d(0, 0, 5);
    return asset;
}

qvnx::BoundingBox worldBox(const qvnx::Asset& asset)
{
    qvnx::BoundingBox box;
    asset.computeBoundingBox(box);
    return box;
}

// Swaps the other meshes for empty ones in a copy of the asset, so the caller's mesh list is
// unchanged. The slots stay in place, which keeps the mesh indices held by the nodes valid.
qvnx::BoundingBox worldBoxOfMesh(const qvnx::Asset& asset, std::int32_t mesh)
{
    qvnx::Asset only = asset;
    for (std::int32_t m = 0; m < std::int32_t(only.meshes.size()); ++m) {
        if (m != mesh)
            only.meshes[m] = std::make_shared<qvnx::Mesh>();
    }
    return worldBox(only);
}

} // namespace

TEST(RootTransform, ATranslatedRootMovesIntoItsChildren)
{
    SampleAsset sample;
    qvnx::Asset& asset = translatedRoot(sample);
    const Eigen::Matrix4d childB = asset.rootNode.children[1].getLocalMatrix();
    // The boxes are taken per mesh, since a single box around everything could hide one mesh
    // moving inside the extent of the other.
    const qvnx::BoundingBox box0 = worldBoxOfMesh(asset, 0), box1 = worldBoxOfMesh(asset, 1);

    asset.applyRootTransform(false);
    EXPECT_EQ(asset.rootNode.transformKind, 0);
    EXPECT_TRUE(asset.rootNode.matrix.isIdentity(0.0));
    for (const qvnx::Node& child : asset.rootNode.children)
        EXPECT_EQ(child.transformKind, 0);
    Eigen::Matrix4d expectedB = childB;
    // Multiplying by a pure translation from the left changes only the last column: row 2 gains 5
    // and the rest of child 1's matrix stays.
    expectedB(2, 3) += 5.0;
    EXPECT_LE((asset.rootNode.children[1].matrix - expectedB).norm(), 1e-12);
    // Grandchildren are not touched, and every mesh keeps its world box.
    EXPECT_EQ(asset.rootNode.children[0].children[0].transformKind, 1);
    expectSameBox(worldBoxOfMesh(asset, 0), box0);
    expectSameBox(worldBoxOfMesh(asset, 1), box1);
}

TEST(RootTransform, ARootWithinTheToleranceCountsAsTheIdentity)
{
    SampleAsset sample;
    qvnx::Asset& asset = *sample.asset;
    Eigen::Matrix4d nearlyIdentity = Eigen::Matrix4d::Identity();
    nearlyIdentity(1, 1) += 1e-13;
    asset.rootNode.setMatrix(nearlyIdentity);
    asset.applyRootTransform(false);
    // Exact equality shows that the root is neither folded down nor snapped to a perfect identity.
    EXPECT_EQ(asset.rootNode.matrix, nearlyIdentity);
    EXPECT_EQ(asset.rootNode.children[1].transformKind, 1);
    EXPECT_EQ(asset.rootNode.children[1].translation, Eigen::Vector3d(2, 0, 0));
}

TEST(RootTransform, TheGlobalScaleIsAppliedFirst)
{
    SettingsGuard settings(scalingSettings(2.0));
    SampleAsset sample;
    qvnx::Asset& asset = *sample.asset;
    asset.applyRootTransform(true);
    EXPECT_TRUE(asset.rootNode.getLocalMatrix().isIdentity(0.0));
    for (const qvnx::Node& child : asset.rootNode.children) {
        EXPECT_EQ(child.transformKind, 0);
        qvnx::test::expectNear(child.getScale(), Eigen::Vector3d(2, 2, 2));
    }
    // Child 1 starts at x = 2, so the factor 2 must scale its offset as well as its size: 2 * 2 =
    // 4.
    EXPECT_EQ(asset.rootNode.children[1].matrix(0, 3), 4.0);

    // Without applyScale the factor plays no part.
    SampleAsset other;
    other.asset->applyRootTransform(false);
    EXPECT_EQ(other.asset->rootNode.children[1].transformKind, 1);
}

TEST(RootTransform, ARootThatCarriesContentKeepsItsTransform)
{
    for (int what = 0; what < 3; ++what) {
        SampleAsset sample;
        qvnx::Asset& asset = translatedRoot(sample);
        (what == 0 ? asset.rootNode.mesh : what == 1 ? asset.rootNode.light : asset.rootNode.camera) = 0;
        // Copied after the content index is set and before the call, so it holds child 0's
        // untouched matrix.
        const qvnx::Node before = asset.rootNode;
        asset.applyRootTransform(false);
        EXPECT_EQ(asset.rootNode.transformKind, 1) << what;
        EXPECT_EQ(asset.rootNode.translation, Eigen::Vector3d(0, 0, 5)) << what;
        EXPECT_EQ(asset.rootNode.children[0].matrix, before.children[0].matrix) << what;
        EXPECT_EQ(asset.rootNode.children[1].transformKind, 1) << what;
    }

    // The global scale still reaches such a root.
    SettingsGuard settings(scalingSettings(2.0));
    SampleAsset sample;
    sample.asset->rootNode.mesh = 0;
    sample.asset->applyRootTransform(true);
    // The factor stays in the root's own scale, and child 1 keeps its TRS form.
    EXPECT_EQ(sample.asset->rootNode.scale, Eigen::Vector3d(2, 2, 2));
    EXPECT_EQ(sample.asset->rootNode.children[1].transformKind, 1);
}
