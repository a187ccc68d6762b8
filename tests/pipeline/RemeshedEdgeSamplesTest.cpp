// The edge samples the driver keeps after remeshing: only the source points near the
// remeshed surface, with their normals.

#include "PipelineTestSupport.h"

#include "pipeline/CompactDrivers.h"
#include "pipeline/Decimation.h"
#include "pipeline/PipelineServices.h"
#include "raytrace/EmbreeScenes.h"
#include "raytrace/PointQueries.h"
#include "raytrace/RayCastServices.h"
#include "tests/support/FakeSettingsAccess.h"
#include "tests/support/LatLongSphere.h"
#include "tests/support/MeshInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// An outward box as one mesh part: eight corners, twelve triangles.
void appendBox(qvnx::Mesh& mesh, double lo, double hi)
{
    const std::uint32_t base = std::uint32_t(mesh.positions->size() / 3);
    for (int k = 0; k < 8; ++k)
        for (const double v : {k & 1 ? hi : lo, k & 2 ? hi : lo, k & 4 ? hi : lo})
            mesh.positions->pushBack(v);
    const std::uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces)
        for (const std::uint32_t i : {f[0], f[1], f[2], f[0], f[2], f[3]})
            mesh.positionIndices.pushBack(base + i);
}

} // namespace

// The services a compaction with remeshing needs, and the log captured.
class RemeshedEdgeSamples : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvnx::ops::installPipelineServices();
        qvn::raytrace::installRayCastServices();
    }
    // Compacts one mesh, placed once, with voxelization at the resolution and the faces target.
    qvn::Result remeshAndDecimate(std::shared_ptr<qvnx::Mesh> mesh, std::int32_t resolution, double facesPercentage,
                                  const qvnx::ops::AssetDecimation& decimate, bool keepTopology = false,
                                  double rerunIncrement = 50.0)
    {
        qvntest::addMeshInstance(source, std::move(mesh));
        qvnx::ops::CompactSettings settings;
        settings.hasOperations = true;
        settings.remesh = true;
        settings.remeshing.method = 0;
        settings.remeshing.resolution = resolution;
        settings.decimation.preserveTopology = keepTopology;
        settings.decimationRerunIncrement = rerunIncrement;
        qvnx::ops::CompactWork work;
        bool outUsesTarget = false;
        qvn::Metrics metrics = qvn::Metrics::create();
        return qvnx::ops::compactToFixedTarget(source, target, settings,
                                               {{pipeline_test::kFaces, true, facesPercentage}}, work, outUsesTarget,
                                               metrics, nullptr, decimate);
    }

    qvn::Service<qvnx::ISettingsAccess>::Guard settingsAccess{std::make_shared<qvntest::FakeSettingsAccess>()};
    pipeline_test::LogCapture log;
    qvnx::Asset source;
    qvnx::Asset target;
};

TEST_F(RemeshedEdgeSamples, OnlyPointsWithinTheCellSizeOfTheRemeshedSurfaceStay)
{
    pipeline_test::FakeDecimation decimation;

    // A hollow box of side 8 with a small box deep inside: the voxelization keeps only the
    // outer surface, 3.5 away from the inner box, while a cell measures 8 / 16 x 2.25.
    auto mesh = std::make_shared<qvnx::Mesh>();
    appendBox(*mesh, 0.0, 8.0);
    appendBox(*mesh, 3.5, 4.5);
    ASSERT_TRUE(remeshAndDecimate(mesh, 4, 50.0, decimation.run()).ok());
    ASSERT_EQ(decimation.calls.size(), 1u);
    ASSERT_EQ(target.meshes.size(), 1u);
    const qvnx::Mesh& out = *target.meshes[0];
    const std::size_t count = out.edgeSamplePoints.size() / 3;
    ASSERT_GT(count, 0u);
    EXPECT_EQ(out.edgeSampleNormals.size(), out.edgeSamplePoints.size());
    const double cellSize = 8.0 / 16.0 * 2.25;
    for (std::size_t i = 0; i < count; ++i) {
        bool inner = true;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            const double x = out.edgeSamplePoints[3 * i + axis];
            inner = inner && x >= 3.5 && x <= 4.5;
        }
        ASSERT_FALSE(inner) << "sample " << i << " of the inner box was kept";
    }
    const std::uint32_t handle = qvn::raytrace::createEmbreeScene();
    qvn::raytrace::buildEmbreeSceneFromArrays(out.positionIndices.vector(), out.positions->vector(), handle);
    qvn::DistanceSummary summary;
    ASSERT_TRUE(qvn::raytrace::queryClosestPoints(out.edgeSamplePoints, handle, 4.0, summary).ok());
    qvn::raytrace::releaseEmbreeScene(handle);
    EXPECT_LE(summary.maximum, cellSize);
}

TEST_F(RemeshedEdgeSamples, ARerunStartsFromTheRemeshedSurface)
{
    // The copy a re-run starts from waits outside memory during the first decimation and comes
    // back byte for byte. A missed target: a positive increment re-runs with a raised target, a
    // negative one after the warning without UV preservation.
    for (const double increment : {50.0, -1.0}) {
        SCOPED_TRACE(increment);
        source = qvnx::Asset();
        target = qvnx::Asset();
        pipeline_test::FakeDecimation decimation;
        qvnx::ops::DecimateStatus missed;
        missed.targetReached = false;
        missed.resultCount = 30.0;
        missed.fraction = 0.5;
        decimation.outcomes = {missed};
        auto mesh = std::make_shared<qvnx::Mesh>();
        appendBox(*mesh, 0.0, 8.0);
        ASSERT_TRUE(remeshAndDecimate(mesh, 4, 50.0, decimation.run(), false, increment).ok());
        ASSERT_EQ(decimation.calls.size(), 2u);
        const pipeline_test::DecimationCall& first = decimation.calls[0];
        const pipeline_test::DecimationCall& rerun = decimation.calls[1];
        // Remeshed: a closed surface of many more triangles than the box's twelve.
        EXPECT_GT(first.firstMeshIndices.size(), 36u);
        EXPECT_EQ(rerun.firstMeshName, "");
        EXPECT_EQ(rerun.firstMeshPositions, first.firstMeshPositions);
        EXPECT_EQ(rerun.firstMeshIndices, first.firstMeshIndices);
    }
}

TEST_F(RemeshedEdgeSamples, VoxelizationDecimatedToTheSourceFaceCountStaysClosed)
{
    // A closed UV sphere of radius 1: the voxelized surface has far more faces than it.
    auto mesh = std::make_shared<qvnx::Mesh>();
    qvntest::SphereArrays sphere = qvntest::uvSphereYUp(16, 32);
    mesh->positions->vector() = std::move(sphere.positions);
    mesh->positionIndices.vector() = std::move(sphere.indices);
    const std::size_t sourceFaces = mesh->positionIndices.size() / 3;
    // Keeping the topology: without it a collapse may join two sheets along an edge.
    ASSERT_TRUE(remeshAndDecimate(mesh, 5, 100.0, qvnx::ops::decimateAsset, true).ok());
    ASSERT_EQ(target.meshes.size(), 1u);
    const qvn::UIntVector& out = target.meshes[0]->positionIndices;
    EXPECT_GT(out.size(), 0u);
    EXPECT_LE(out.size() / 3, sourceFaces);
    // Every edge is shared by exactly two triangles.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    for (std::size_t t = 0; t + 2 < out.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = out[t + std::size_t(k)], b = out[t + std::size_t((k + 1) % 3)];
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    for (const auto& [edge, count] : edges)
        ASSERT_EQ(count, 2) << edge.first << "-" << edge.second;
    for (const double x : target.meshes[0]->positions->vector())
        ASSERT_TRUE(std::isfinite(x));
}
