// The compaction's decimation on small real meshes: gather, the stop resolved on the gathered
// asset, the decimation driver, and the reports around them.
#include "PipelineTestSupport.h"

#include "material/MaterialFactory.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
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

namespace {

// A grid mesh on per-triangle materials: the left half "left", the right half "right".
void addTwoMaterialGrid(Asset& asset)
{
    addGrid(asset, 20, 20, 20.0, 20.0);
    qvnx::Mesh& mesh = *asset.meshes.back();
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 20; ++x)
            for (int k = 0; k < 2; ++k)
                mesh.triangleMaterials.pushBack(x < 10 ? 0 : 1);
    asset.materialGroups = {qvnmat::createNamedMaterial(qvnmat::GLTFKind, std::string("left")),
                            qvnmat::createNamedMaterial(qvnmat::GLTFKind, std::string("right"))};
}

// UV set 0 and a second set, both the grid's own coordinates scaled to [0, 1].
void addTwoUvSets(qvnx::Mesh& mesh)
{
    mesh.uvSets.resize(2);
    mesh.uvIndexSets.resize(2);
    for (std::size_t v = 0; v < mesh.positions->size() / 3; ++v)
        for (std::size_t set = 0; set < 2; ++set) {
            mesh.uvSets[set].pushBack((*mesh.positions)[3 * v] / 20.0);
            mesh.uvSets[set].pushBack((*mesh.positions)[3 * v + 1] / 20.0);
        }
    for (std::size_t set = 0; set < 2; ++set)
        mesh.uvIndexSets[set].vector() = mesh.positionIndices.vector();
}

} // namespace

// A decimation that does not keep material borders (the bake roads) gives up a mesh's
// per-triangle materials, but their surfaces stay: no material is named as unused. Only a
// material whose triangles are all gone is.
TEST_F(Decimation, MaterialsGivenUpWithTheirBordersAreNotNamedAsUnused)
{
    Asset asset;
    addTwoMaterialGrid(asset);
    parameters.targets = {qvnx::ops::CompactTarget{kFaces, true, 50.0}, qvnx::ops::CompactTarget{}};
    ASSERT_TRUE(decimate(asset).ok());
    ASSERT_TRUE(asset.meshes[0]->triangleMaterials.empty()) << "the borders were not kept";
    EXPECT_EQ(log.warning.str().find("is no longer used"), std::string::npos) << log.warning.str();
    EXPECT_FALSE(metrics.node()->integers.count("unusedMaterials"));
}

// The decimation keeps UV set 0 only: a texture that reads set 1 goes, and is named, while the
// material and its set-0 texture stay.
TEST_F(Decimation, ATextureOnTheSecondUvSetThatGoesIsNamed)
{
    Asset asset;
    addGrid(asset, 20, 20, 20.0, 20.0);
    addTwoUvSets(*asset.meshes[0]);
    asset.meshes[0]->setMaterial(0);
    asset.materialGroups = {qvnmat::createNamedMaterial(qvnmat::GLTFKind, std::string("box"))};
    const auto material = qvnmat::activeSlotMaterial(asset.materialGroups[0]);
    material->setTexture(qvnmat::BaseColor, qvnmat::makeTexture(4, 4, qvnmat::RGB8));
    material->setTexture(qvnmat::Occlusion, qvnmat::makeTexture(4, 4, qvnmat::RGB8), 1);
    settings.keepMaterialsUVs = true;
    parameters.targets = {qvnx::ops::CompactTarget{kFaces, true, 50.0}, qvnx::ops::CompactTarget{}};
    ASSERT_TRUE(decimate(asset).ok());
    EXPECT_TRUE(material->getTexture(qvnmat::BaseColor));
    EXPECT_FALSE(material->getTexture(qvnmat::Occlusion));
    EXPECT_NE(log.warning.str().find("WARNING: Material 'box' lost its occlusion texture in the decimation: it reads "
                                     "UV set 1, and the decimation keeps UV set 0 only.\n"),
              std::string::npos)
        << log.warning.str();
    EXPECT_EQ(log.warning.str().find("basecolor"), std::string::npos) << log.warning.str();
}
