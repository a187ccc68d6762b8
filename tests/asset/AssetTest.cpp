/*
 * Checks the starting state of an Asset, its list of material groups, the lookup of flattening
 * records and the scaling of the root node. The default group is made on demand: the first lookup
 * that needs it appends it and stores its index, and later lookups reuse it. Scaling changes the
 * root node in place, whether it is asked for directly or through the root matrix.
 */
#include "asset/Asset.h"

#include "SceneTestSupport.h"

#include "material/MaterialFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using qvnx::Asset;
using qvnx::test::expectNear;

TEST(AssetTest, NewAssetDefaults)
{
    const Asset asset;
    EXPECT_TRUE(asset.valid);
    // -1 means that no default group has been made yet, even though the list already starts with
    // one group.
    EXPECT_EQ(asset.defaultMaterialGroupIndex, -1);
    ASSERT_EQ(asset.materialGroups.size(), 1u);
    const auto material = asset.materialGroups[0]->getActiveMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->kind(), 1);
    EXPECT_EQ(asset.materialGroups[0]->size(), 1u);
    EXPECT_EQ(asset.unitScale, 1.0);
    EXPECT_EQ(asset.flatteningMode, 0);
    EXPECT_EQ(asset.flatteningDepth, -1);
    EXPECT_EQ(asset.nextMeshGroupId, 0);
    // Kind 1 keeps translation, rotation and scale apart, the form scaleRoot also leaves behind.
    EXPECT_EQ(asset.rootNode.transformKind, 1);
    EXPECT_EQ(asset.materialKind, 1);
    EXPECT_EQ(asset.materialWorkflow, 0);
    EXPECT_FALSE(asset.vrmData.present);
    EXPECT_FALSE(asset.compactedToMegabytes);
    EXPECT_EQ(asset.tempFolder, nullptr);
    EXPECT_FALSE(asset.rootNode.hasTransform());
}

TEST(AssetTest, DefaultGroupIsAppendedOnce)
{
    Asset asset;
    // The first call appends the group behind the starting one, at index 1, and the second finds
    // the stored index and adds nothing.
    EXPECT_EQ(asset.getDefaultMaterialGroupIndex(), 1);
    EXPECT_EQ(asset.getDefaultMaterialGroupIndex(), 1);
    EXPECT_EQ(asset.materialGroups.size(), 2u);
    EXPECT_EQ(asset.defaultMaterialGroupIndex, 1);
}

TEST(AssetTest, OutOfRangeGroupIndexGivesTheDefaultGroup)
{
    Asset asset;
    // The lookup itself grows the list from one group to two, so it is not a pure read.
    qvnmat::MaterialGroup* byMinusOne = asset.getMaterialGroup(-1);
    ASSERT_EQ(asset.materialGroups.size(), 2u);
    EXPECT_EQ(byMinusOne, asset.materialGroups[1].get());
    // Index 2 is the first one past the two groups now in the list.
    EXPECT_EQ(asset.getMaterialGroup(2), byMinusOne);
    EXPECT_EQ(asset.getMaterialGroup(3), byMinusOne);
    EXPECT_EQ(asset.materialGroups.size(), 2u); // the list grew only once
    EXPECT_EQ(asset.getMaterialGroup(0), asset.materialGroups[0].get());
}

TEST(AssetTest, GroupListFromAFileWithABadDefaultIndexGivesNoGroup)
{
    Asset asset;
    asset.defaultMaterialGroupIndex = 7; // as a damaged cache file might give it
    // The stored index is not -1, so no default group is appended, and as 7 lies outside the
    // one-group list the caller gets null and has to check for it.
    EXPECT_EQ(asset.getMaterialGroup(-1), nullptr);
    EXPECT_EQ(asset.getMaterialGroup(0), asset.materialGroups[0].get());
}

TEST(AssetTest, AddMaterialGroup)
{
    Asset asset;
    // A null group is refused with -1 and takes up no index.
    EXPECT_EQ(asset.addMaterialGroup(nullptr), -1);
    EXPECT_EQ(asset.materialGroups.size(), 1u);
    const auto group = qvnmat::createNamedMaterial(3);
    EXPECT_EQ(asset.addMaterialGroup(group), 1);
    EXPECT_EQ(asset.materialGroups[1], group);
}

TEST(AssetTest, FlatteningRecordFindsExactKeyLists)
{
    qvnx::FlatteningRecord record;
    const auto group = qvnmat::createNamedMaterial(1);
    record.groupByKeyList[{1, 2}] = group;
    EXPECT_EQ(record.findByKeyList({1, 2}), group);
    // Neither a prefix nor a longer list matches, not even one that only adds a 0.
    EXPECT_EQ(record.findByKeyList({1}), nullptr);
    EXPECT_EQ(record.findByKeyList({1, 2, 0}), nullptr);
}

TEST(AssetTest, ScaleRootMultipliesOrReturnsToOne)
{
    struct Case {
        std::vector<double> factors;
        double expected;
    };
    // A factor equal to the current scale brings it back to 1, so 2 then 2 gives 1 and not 4.
    // Other factors multiply: 2 then 3 gives 6, and 0.5 then 4 gives 2.
    const Case cases[] = {{{2.0}, 2.0}, {{2.0, 2.0}, 1.0}, {{2.0, 3.0}, 6.0}, {{0.5, 4.0}, 2.0}};
    for (const Case& c : cases) {
        Asset asset;
        asset.rootNode.translation = {1, 2, 3};
        for (const double factor : c.factors)
            asset.scaleRoot(factor);
        expectNear(asset.rootNode.scale, Eigen::Vector3d::Constant(c.expected));
        expectNear(asset.rootNode.translation, {1, 2, 3});
        EXPECT_EQ(asset.rootNode.transformKind, 1);
    }
}

TEST(AssetTest, ScaleRootOfAMatrixRootKeepsTranslationAndRotation)
{
    Asset asset;
    const Eigen::Quaterniond q(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()));
    // The root now holds a matrix, which scaleRoot has to split into its parts before it can
    // scale. The matrix has unit scale, so the factor 2 appears unchanged in the result.
    asset.rootNode.setMatrix(qvnx::test::trsMatrix({4, 5, 6}, q, {1, 1, 1}));
    qvnx::Node child;
    child.mesh = 0;
    asset.rootNode.children.push_back(child);

    asset.scaleRoot(2.0);
    EXPECT_EQ(asset.rootNode.transformKind, 1);
    expectNear(asset.rootNode.translation, {4, 5, 6});
    expectNear(asset.rootNode.scale, {2, 2, 2});
    // A quaternion and its negative describe the same rotation, so the dot product may be 1 or -1.
    EXPECT_NEAR(std::abs(asset.rootNode.rotation.dot(q)), 1.0, 1e-12);
    EXPECT_FALSE(asset.rootNode.children[0].hasTransform());
}

TEST(AssetTest, RootMatrixAppliesTheGlobalScaleOnRequest)
{
    {
        // The block ends this guard before the one with factor 1 is installed below.
        qvn::Service<qvnx::ISettingsAccess>::Guard guard(qvnx::test::scalingSettings(2.0));
        Asset asset;
        asset.rootNode.translation = {1, 0, 0};
        const Eigen::Matrix4d unscaled = asset.getRootMatrix(false);
        EXPECT_EQ(unscaled(0, 0), 1.0);
        const Eigen::Matrix4d scaled = asset.getRootMatrix(true);
        EXPECT_EQ(scaled(0, 0), 2.0);
        EXPECT_EQ(scaled(1, 1), 2.0);
        // The translation column stays 1: the scale acts before the translation and does not
        // stretch it.
        EXPECT_EQ(scaled(0, 3), 1.0);
        // Asking for the scaled matrix also stores the scale in the root node.
        expectNear(asset.rootNode.scale, {2, 2, 2});
    }
    qvn::Service<qvnx::ISettingsAccess>::Guard guard(qvnx::test::scalingSettings(1.0));
    Asset asset;
    // Tolerance 0 demands an exact identity, so a factor of 1 must bring in no rounding.
    EXPECT_TRUE(asset.getRootMatrix(true).isIdentity(0.0));
}
