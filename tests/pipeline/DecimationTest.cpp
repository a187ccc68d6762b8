// The compaction's decimation on small real meshes: gather, the stop resolved on the gathered
// asset, the decimation driver, and the reports around them.
#include "PipelineTestSupport.h"

#include "pipeline/Decimation.h"
#include "raytrace/RayCastServices.h"

#include <gtest/gtest.h>

#include <string>

using namespace pipeline_test;
using qvnx::Asset;
using qvnx::ops::CompactSettings;
using qvnx::ops::DecimateParameters;
using qvnx::ops::DecimateStatus;

namespace {

class Decimation : public ::testing::Test {
protected:
    qvn::Result decimate(Asset& asset)
    {
        parameters.resetMaterials = false;
        metrics = qvn::Metrics::create();
        return qvnx::ops::decimateAsset(asset, settings, parameters, status, metrics, nullptr);
    }

    LogCapture log;
    CompactSettings settings;
    DecimateParameters parameters;
    DecimateStatus status;
    qvn::Metrics metrics;
};

} // namespace

TEST_F(Decimation, AFacePercentageIsLoggedAndReached)
{
    Asset asset;
    addGrid(asset, 40, 40, 40.0, 40.0); // 3200 faces
    parameters.targets = {qvnx::ops::CompactTarget{kFaces, true, 25.0}, qvnx::ops::CompactTarget{}};
    ASSERT_TRUE(decimate(asset).ok());
    EXPECT_NE(log.info.str().find("Executing decimation with edge collapses, using a target number of 25% of faces.\n"),
              std::string::npos)
        << log.info.str();
    EXPECT_LE(qvnx::countAssetTriangles(asset), 800u);
    EXPECT_TRUE(status.targetReached);
    EXPECT_EQ(status.resultCount, static_cast<double>(qvnx::countAssetTriangles(asset)));
    EXPECT_DOUBLE_EQ(status.fraction, status.resultCount / 3200.0);
}

TEST_F(Decimation, TheStopCountsTheVerticesTheGatherLeaves)
{
    // The square's duplicated corner is merged by the gather (its UVs are kept), so the
    // vertex total is 4, not the 5 positions the mesh had.
    Asset asset;
    addSquares(asset, 1);
    settings.keepMaterialsUVs = true;
    parameters.targets = {qvnx::ops::CompactTarget{kVertices, true, 60.0}, qvnx::ops::CompactTarget{}};
    ASSERT_TRUE(decimate(asset).ok());
    EXPECT_NE(log.info.str().find("using a target number of 60% of vertices.\n"), std::string::npos) << log.info.str();
    EXPECT_DOUBLE_EQ(status.fraction, status.resultCount / 4.0);
}

TEST_F(Decimation, ReportsAtVerbosityFour)
{
    qvn::raytrace::installRayCastServices(); // the deviation search measures by ray casting
    qvn::setVerbosity(4);
    Asset asset;
    addGrid(asset, 4, 4, 4.0, 4.0);
    // A second mesh without triangles stays empty.
    asset.meshes.push_back(std::make_shared<qvnx::Mesh>());
    qvnx::Node node;
    node.mesh = 1;
    asset.rootNode.children.push_back(node);
    parameters.targets = {qvnx::ops::CompactTarget{kDeviation, false, 0.5}, qvnx::ops::CompactTarget{}};
    ASSERT_TRUE(decimate(asset).ok());
    EXPECT_NE(log.info.str().find("Estimated deviation "), std::string::npos) << log.info.str();
    EXPECT_NE(log.info.str().find("Mesh 1 is empty after decimation.\n"), std::string::npos) << log.info.str();
    EXPECT_EQ(log.info.str().find("Mesh 0 is empty"), std::string::npos);
    EXPECT_FALSE(asset.meshes[0]->positionIndices.empty());
    EXPECT_TRUE(asset.meshes[1]->positionIndices.empty());
}

TEST_F(Decimation, AGatherFailureStopsBeforeTheStopIsLogged)
{
    Asset asset;
    addSquares(asset, 1);
    asset.meshes[0]->materialIndex = 70000;
    settings.decimation.preserveMaterialBorders = true;
    parameters.targets = {qvnx::ops::CompactTarget{kFaces, false, 1.0}, qvnx::ops::CompactTarget{}};
    const qvn::Result result = decimate(asset);
    EXPECT_EQ(result.code(), 4);
    EXPECT_EQ(log.info.str().find("Executing decimation"), std::string::npos) << log.info.str();
    EXPECT_EQ(asset.meshes[0]->positionIndices.size(), 6u);
}
