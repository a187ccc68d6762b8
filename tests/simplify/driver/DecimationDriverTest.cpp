// The decimation driver on small real meshes: the stop it is given decides the decimator's
// count and whether the deviation search runs; the status reports what the run reached.
#include "DriverFixtures.h"

#include "asset/Measurements.h"
#include "core/Progress.h"
#include "raytrace/EdgeSamples.h"
#include "raytrace/RayCastServices.h"
#include "simplify/Decimator.h"
#include "tests/asset/LogCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace {

using qvnx::ops::DecimationStop;
using qvnx::ops::StopKind;

std::uint64_t faceCount(const qvnx::Asset& asset) { return qvnx::countAssetTriangles(asset); }

class DecimationDriverTest : public LogCapture {
protected:
    qvntest::DriverRun run;
};

TEST_F(DecimationDriverTest, ADeviationStopSearchesTheRecordedRunAndReportsWhatItFound)
{
    qvn::raytrace::installRayCastServices(); // the search measures by ray casting
    qvnx::Asset asset;
    qvntest::addMesh(asset, qvntest::makeGrid(40)); // 3200 faces in the unit square
    ASSERT_TRUE(run.gather(asset).ok());
    // The recorded run goes down to a tenth of a percent; every face is the search's limit.
    DecimationStop stop = qvntest::faceStop(3200, 3200);
    stop.loopStop = 3;
    stop.deviation = 0.01;
    asset.computeBoundingBox(stop.box);
    ASSERT_TRUE(run.decimate(asset, stop).ok());

    EXPECT_NE(info.str().find("Computing requested deviation...\n"), std::string::npos) << info.str();
    const double faces = static_cast<double>(faceCount(asset));
    EXPECT_LT(faces, 3200.0);
    EXPECT_EQ(run.status.resultCount, faces);
    EXPECT_DOUBLE_EQ(run.status.fraction, faces / 3200.0);
    EXPECT_GE(run.status.deviation, 0.0);
    EXPECT_LE(run.status.deviation, 0.01);
    EXPECT_DOUBLE_EQ(run.status.relativeDeviation, run.status.deviation / std::sqrt(2.0));
    // One mesh of scale 1: its deviation is the asset's.
    ASSERT_EQ(run.status.meshDeviations.size(), 1u);
    EXPECT_DOUBLE_EQ(run.status.meshDeviations[0], run.status.deviation);
}

TEST_F(DecimationDriverTest, AStopWithoutAPositiveDeviationRunsToItsCountAndMeasuresNothing)
{
    for (const double deviation : {0.0, -1.0}) {
        SCOPED_TRACE(deviation);
        info.str("");
        qvnx::Asset asset;
        qvntest::addMesh(asset, qvntest::makeGrid(10)); // 200 faces
        ASSERT_TRUE(run.gather(asset).ok());
        DecimationStop stop = qvntest::faceStop(50, 200);
        stop.deviation = deviation;
        ASSERT_TRUE(run.decimate(asset, stop).ok());
        EXPECT_EQ(info.str().find("Computing requested deviation"), std::string::npos) << info.str();
        EXPECT_LE(faceCount(asset), 50u);
        EXPECT_EQ(run.status.resultCount, static_cast<double>(faceCount(asset)));
        EXPECT_TRUE(run.status.targetReached);
        EXPECT_EQ(run.status.deviation, -1.0);
    }
}

TEST_F(DecimationDriverTest, ToleranceDecidesWhetherTheTargetWasReached)
{
    // A lone triangle keeps its three vertices, above a stop at two.
    for (const auto& [tolerance, reached] : {std::pair{1.0, false}, std::pair{1.5, true}}) {
        qvnx::Asset asset;
        auto mesh = std::make_shared<qvnx::Mesh>();
        mesh->positions->vector() = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        mesh->positionIndices.vector() = {0, 1, 2};
        qvntest::addMesh(asset, mesh);
        run.parameters.targetTolerance = tolerance;
        ASSERT_TRUE(run.gather(asset).ok());
        ASSERT_TRUE(run.decimate(asset, qvntest::countStop(StopKind::kVertices, 2, 3)).ok());
        EXPECT_EQ(run.status.targetReached, reached) << tolerance;
        EXPECT_EQ(run.status.resultCount, 3.0);
        EXPECT_DOUBLE_EQ(run.status.fraction, 1.0);
    }
}

TEST_F(DecimationDriverTest, VertexStopsCountAgainstTheVertexTotal)
{
    qvnx::Asset asset;
    qvntest::addMesh(asset, qvntest::makeBox(1, 1, 1));
    ASSERT_TRUE(run.gather(asset).ok());
    ASSERT_TRUE(run.decimate(asset, qvntest::countStop(StopKind::kVertices, 4, 8)).ok());
    const std::uint64_t vertices = qvnx::countAssetVertices(asset);
    EXPECT_LE(vertices, 4u);
    EXPECT_EQ(run.status.resultCount, static_cast<double>(vertices));
    EXPECT_DOUBLE_EQ(run.status.fraction, static_cast<double>(vertices) / 8.0);
    EXPECT_TRUE(run.status.targetReached);
}

TEST(SimplificationParamsFrom, DecimatorParametersComeFromTheSwitches)
{
    qvnx::ops::DecimationParams decimation;
    decimation.collapseDistanceThreshold = std::numeric_limits<double>::quiet_NaN();
    decimation.boundaryPreservationFactor = -2.0;
    decimation.method = 1;
    decimation.maxVertexVirtualEdges = -3;
    decimation.probabilisticQuadricsStddev = 0.25;
    decimation.preserveTopology = true;
    const qvn::SimplificationParams params = qvn::simplificationParamsFrom(decimation);
    EXPECT_EQ(params.collapseDistanceThreshold, 0.1);
    EXPECT_EQ(params.boundaryPreservationFactor, 0.0);
    EXPECT_FALSE(params.useQuadrics);
    EXPECT_EQ(params.maxVertexVirtualEdges, -3);
    EXPECT_EQ(params.probQuadricStddev, 0.25);
    EXPECT_TRUE(params.preserveTopology);
    EXPECT_EQ(params.vertexWeightFactor, 0.5);
    EXPECT_EQ(params.intermediateTargetCount, 0u);

    // The default switches give the run parameters of the decimator's tests and benchmarks.
    const qvn::SimplificationParams run = qvn::simplificationParamsFrom({});
    EXPECT_EQ(run.targetCount, 0u);
    EXPECT_EQ(run.targetType, StopKind::kFaces);
    EXPECT_TRUE(run.useQuadrics);
    EXPECT_TRUE(run.collapseUnconnectedVertices);
    EXPECT_EQ(run.collapseDistanceThreshold, 0.005);
    EXPECT_EQ(run.maxVertexVirtualEdges, 200);
    EXPECT_EQ(run.boundaryPreservationFactor, 0.5);
    EXPECT_EQ(run.vertexWeightFactor, 0.5);
}

// A curved n x n grid without UVs over the unit square.
std::shared_ptr<qvnx::Mesh> curvedGridWithoutUvs(std::uint32_t n)
{
    auto mesh = qvntest::makeGrid(n);
    qvn::DoubleVector& p = *mesh->positions;
    for (std::size_t v = 0; v < p.size() / 3; ++v)
        p[3 * v + 2] = 0.2 * std::sin(4 * p[3 * v]) * std::cos(3 * p[3 * v + 1]);
    return mesh;
}

// The largest distance from points sampled on the source surface to a decimated mesh.
double largestDistanceFromSource(const qvn::UIntVector& sourceIndices, const qvn::DoubleVector& sourcePositions,
                                 const qvn::UIntVector& indices, const qvn::DoubleVector& positions)
{
    qvn::DoubleVector samples;
    EXPECT_TRUE(qvn::raytrace::sampleEdgePoints(sourceIndices, sourcePositions, 0.01, samples.vector()).ok());
    return qvn::measureDeviation(indices, positions, samples, 1.0);
}

TEST_F(DecimationDriverTest, WithoutAnyUvSetTheUvKeepingModeDecimatesWithoutUvsToTheSameSurface)
{
    qvn::raytrace::installRayCastServices(); // the surfaces are compared by ray casting
    for (const std::size_t meshes : {std::size_t(1), std::size_t(2)}) {
        SCOPED_TRACE(meshes);
        info.str("");
        qvnx::Asset asset;
        for (std::size_t k = 0; k < meshes; ++k)
            qvntest::addMesh(asset, curvedGridWithoutUvs(24)); // 1152 faces each
        asset.meshes[0]->materialIndex = 0;
        run.settings.keepMaterialsUVs = true;
        ASSERT_TRUE(run.gather(asset).ok());
        EXPECT_TRUE(run.data.preserveUvs);
        EXPECT_TRUE(run.data.noUvSets);
        EXPECT_TRUE(run.data.uvs.empty());
        EXPECT_EQ(run.data.decimatorUvs(), nullptr);

        // What the UV decimator makes of the same gathered mesh with zero UVs.
        const qvn::UIntVector sourceIndices = run.data.indices;
        const qvn::DoubleVector sourcePositions = run.data.positions;
        qvn::UIntVector zeroUvIndices = sourceIndices;
        qvn::DoubleVector zeroUvPositions = sourcePositions;
        qvn::DoubleVector zeroUvs(2 * (sourcePositions.size() / 3));
        qvn::SimplificationParams zeroUvParams = run.params;
        const std::uint64_t target = sourceIndices.size() / 3 / 4;
        zeroUvParams.targetType = StopKind::kFaces;
        zeroUvParams.targetCount = target;
        qvn::Metrics metrics;
        qvn::UIntVector zeroUvIds = run.data.triangleIds; // two meshes: their borders are kept by the ids
        ASSERT_TRUE(qvn::decimateMesh(zeroUvIndices, zeroUvPositions, &zeroUvs, nullptr, zeroUvParams, nullptr,
                                      zeroUvIds.empty() ? nullptr : &zeroUvIds, nullptr, metrics)
                        .ok());
        info.str("");

        const qvn::Result decimated = run.decimate(asset, qvntest::faceStop(target, sourceIndices.size() / 3));
        ASSERT_TRUE(decimated.ok()) << decimated.messageText();
        EXPECT_EQ(info.str().find("Preserving texture coordinates"), std::string::npos) << info.str();
        EXPECT_EQ(run.data.indices.size(), zeroUvIndices.size());
        EXPECT_EQ(run.data.positions.size(), zeroUvPositions.size());
        const double withZeroUvs =
            largestDistanceFromSource(sourceIndices, sourcePositions, zeroUvIndices, zeroUvPositions);
        const double withoutUvs =
            largestDistanceFromSource(sourceIndices, sourcePositions, run.data.indices, run.data.positions);
        EXPECT_GT(withZeroUvs, 0.0);
        EXPECT_LE(withoutUvs, 1.05 * withZeroUvs) << withZeroUvs;
        // The materials and the meshes' layout are those of the UV-keeping mode.
        EXPECT_EQ(asset.meshes[0]->materialIndex, 0);
        for (const auto& mesh : asset.meshes) {
            EXPECT_EQ(mesh->getNumUvSets(), 0u);
            EXPECT_FALSE(mesh->positionIndices.empty());
        }
    }
}

TEST_F(DecimationDriverTest, AFailedDecimationIsReturnedAndNothingIsScattered)
{
    qvnx::Asset asset;
    qvntest::addMesh(asset, qvntest::makeAttributedBox(1, 1, 1));
    run.settings.keepMaterialsUVs = true;
    ASSERT_TRUE(run.gather(asset).ok());
    ASSERT_TRUE(run.data.preserveUvs);
    // UVs to carry but none given: the decimator refuses its input.
    run.data.uvs.clear();
    const qvn::Result result = run.decimate(asset, qvntest::faceStop(6, 12));
    EXPECT_EQ(result.code(), 1);
    EXPECT_EQ(result.messageText(), "Invalid UV data.");
    EXPECT_EQ(asset.meshes[0]->positionIndices.size(), 36u);
    EXPECT_TRUE(run.status.targetReached);
    EXPECT_EQ(run.status.resultCount, 0.0);
}

TEST_F(DecimationDriverTest, ProgressGoesFromTheTotalToZero)
{
    struct Listener : qvnx::ProgressListener {
        void begin(double from, double to, const std::string& label) override
        {
            log += "begin " + std::to_string(int(from)) + " " + std::to_string(int(to)) + " " + label + ";";
        }
        void beginStage(std::uint32_t, std::uint32_t, const std::string&) override {}
        void finish() override { log += "finish;"; }
        double progress(double value) override
        {
            counts.push_back(value);
            log += "at;";
            return value;
        }
        std::string log;
        std::vector<double> counts;
    } listener;
    qvnx::Asset asset;
    qvntest::addMesh(asset, qvntest::makeGrid(40)); // 3200 faces: the decimator reports on the way
    ASSERT_TRUE(run.gather(asset).ok());
    ASSERT_TRUE(run.decimate(asset, qvntest::faceStop(100, 3200), &listener).ok());
    // The range starts at the total and ends at 0; the decimator's counts come in between.
    EXPECT_EQ(listener.log.rfind("begin 3200 0 Decimating mesh;at;", 0), 0u) << listener.log;
    EXPECT_EQ(listener.log.substr(listener.log.size() - 10), "at;finish;") << listener.log;
    for (const double count : listener.counts) {
        EXPECT_LT(count, 3200.0);
        EXPECT_GT(count, 0.0);
    }
}

TEST_F(DecimationDriverTest, TheSetUpKeepsTheOpenProgressRunAlive)
{
    // The set-up of a large mesh makes no listener call for many seconds: it tests the open
    // run's keepalive itself. Here every test of the clock is a second later and a keepalive
    // is due after any time, so each test writes one.
    const std::filesystem::path sink =
        std::filesystem::path(::testing::TempDir()) / ("qvn_setup_progress_" + std::to_string(getpid()) + ".txt");
    setProgressStreamByName(sink.string());
    auto now = std::chrono::steady_clock::time_point{};
    {
        qvnx::ProgressListenerWrapper open(nullptr, [&now] { return now += std::chrono::seconds(1); });
        open.setKeepaliveInterval(0);
        qvnx::Asset asset;
        qvntest::addMesh(asset, qvntest::makeGrid(40));
        ASSERT_TRUE(run.gather(asset).ok());
        // The decimator's own reports go to a listener of their own, outside the open run.
        ASSERT_TRUE(run.decimate(asset, qvntest::faceStop(100, 3200)).ok());
    }
    qvn::resetLogState();
    std::ifstream in(sink, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(sink);
    std::size_t keepalives = 0;
    std::string line;
    while (std::getline(text, line)) {
        EXPECT_EQ(line, "keepalive");
        ++keepalives;
    }
    // The clean-up, the connectivity, the scaling, the surfaces, the quadrics, the incident
    // lists and the heap each test it at least once.
    EXPECT_GE(keepalives, 7u);
}

} // namespace
