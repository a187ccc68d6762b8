/*
 * Checks how target settings become a decimator run and a status, without real edge collapses. Two
 * tests call the conversions directly: compact targets into typed ones, and a typed target into a
 * count, a total and a log line. The fixture tests run decimateAsset with a fake decimator and a
 * fake deviation search, which note their arguments in seen and search and whose results come out
 * again in status. Types are bare numbers: 1 and 3 mean vertices by count and percent, 2 and 4
 * faces by count and percent, 0 also faces by count, 5 and 6 a deviation by distance and percent.
 */
#include "DriverFixtures.h"

#include "core/Progress.h"
#include "tests/asset/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using qvnx::ops::CompactTarget;
using qvnx::ops::DecimateParameters;
using qvnx::ops::DecimateStatus;
using qvnx::ops::DecimateTarget;

// A compact target is a kind, a flag and a value. For kinds 1, 2 and 3 the flag picks the percent
// form, so {2, true, 50} becomes type 4 while {2, false, 500} stays type 2. Kind 5 gives type 6
// with either flag and turns its value round: 200 becomes 0.5, which fits 100 / 200.
TEST(ConvertCompactTargets, MapsKindsAndKeepsMissingEntries)
{
    struct Case {
        std::vector<CompactTarget> in;
        DecimateTarget first;
        DecimateTarget second;
    };
    // An empty list must leave both targets at these values. A single entry fills the first target
    // while the second reads {0, 0.0}, and a third entry is dropped, as the case ending in {1,
    // false, 9.0} shows.
    const DecimateTarget initialFirst{1, 20000.0};
    const DecimateTarget initialSecond{0, 0.0};
    const Case cases[] = {
        {{{5, false, 200.0}}, {6, 0.5}, initialSecond},
        {{{5, true, 200.0}}, {6, 0.5}, initialSecond},
        {{{3, false, 0.25}}, {5, 0.25}, initialSecond},
        {{{3, true, 2.0}}, {6, 2.0}, initialSecond},
        {{{1, true, 30.0}}, {3, 30.0}, initialSecond},
        {{{1, false, 300.0}}, {1, 300.0}, initialSecond},
        {{{2, false, 500.0}}, {2, 500.0}, initialSecond},
        {{{2, true, 50.0}}, {4, 50.0}, initialSecond},
        {{{4, false, 3.0}}, {0, 3.0}, initialSecond},
        {{{2, true, 50.0}, {3, false, 0.1}}, {4, 50.0}, {5, 0.1}},
        {{{2, true, 50.0}, {3, false, 0.1}, {1, false, 9.0}}, {4, 50.0}, {5, 0.1}},
        {{}, initialFirst, initialSecond},
    };
    for (const Case& c : cases) {
        // Fresh for each case: a target the conversion leaves alone would otherwise still show the
        // value of the case before.
        DecimateParameters parameters;
        qvnx::ops::convertCompactTargets(c.in, parameters);
        EXPECT_EQ(parameters.targets[0], c.first) << c.in.size();
        EXPECT_EQ(parameters.targets[1], c.second) << c.in.size();
    }
}

// An asset with one mesh of the given vertex count and triangle count (the triangles use
// the first three vertices).
qvnx::Asset countedAsset(std::size_t vertices, std::size_t triangles)
{
    qvnx::Asset asset;
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions->resize(3 * vertices, 0.0);
    // The triangles repeat vertices 0, 1 and 2, so their number does not depend on the vertex
    // count. At least 3 vertices are needed to keep the indices in range.
    for (std::size_t t = 0; t < triangles; ++t)
        for (std::uint32_t k = 0; k < 3; ++k)
            mesh->positionIndices.pushBack(k);
    qvntest::addMesh(asset, mesh);
    return asset;
}

using DecimationLimitTest = LogCapture;

// Percentages are taken of the matching total and the fraction is dropped: 30% of 1001 vertices is
// 300.3 and gives 300, 55% of 10 faces is 5.5 and gives 5. A plain 7.9 gives 7, and a negative or
// NaN value gives 0. The returned type is 0 for vertices and 1 for faces, whether the target was a
// count or a percentage.
TEST_F(DecimationLimitTest, CountsTypesTotalsAndLogLines)
{
    const qvnx::Asset asset = countedAsset(1001, 10);
    struct Case {
        std::int32_t kind;
        double value;
        bool upper;
        std::uint64_t count;
        std::int32_t type;
        std::uint64_t total;
        const char* line;
    };
    const Case cases[] = {
        {3, 30.0, false, 300, 0, 1001, "a target number of 30% of vertices."},
        {1, 300.0, false, 300, 0, 1001, "a target number of 300 vertices."},
        {4, 55.0, true, 5, 1, 10, "an upper limit of 55% of faces."},
        {2, 7.9, false, 7, 1, 10, "a target number of 7 faces."},
        {0, 8.0, false, 8, 1, 10, "a target number of 8 faces."},
        {2, -5.0, false, 0, 1, 10, "a target number of 0 faces."},
        {2, std::numeric_limits<double>::quiet_NaN(), false, 0, 1, 10, "a target number of 0 faces."},
    };
    for (const Case& c : cases) {
        // The whole log is compared below, so the line of the previous case has to go first.
        info.str("");
        // No case expects -1 here or 0 as the total, so the checks fail unless the call writes
        // both.
        std::int32_t type = -1;
        std::uint64_t total = 0;
        EXPECT_EQ(asset.decimationLimit(c.kind, c.value, type, c.upper, total), c.count) << c.line;
        EXPECT_EQ(type, c.type) << c.line;
        EXPECT_EQ(total, c.total) << c.line;
        EXPECT_EQ(info.str(), std::string("Executing decimation with edge collapses, using ") + c.line + "\n");
    }
}

// n x n quads in the unit square, two triangles each.
std::shared_ptr<qvnx::Mesh> makeGrid(std::uint32_t n)
{
    // Vertices are stored row by row, n + 1 to a row, and the index formula below relies on that
    // order. n must be at least 1 because the coordinates are divided by it.
    auto mesh = std::make_shared<qvnx::Mesh>();
    for (std::uint32_t y = 0; y <= n; ++y)
        for (std::uint32_t x = 0; x <= n; ++x) {
            mesh->positions->pushBack(double(x) / n);
            mesh->positions->pushBack(double(y) / n);
            mesh->positions->pushBack(0.0);
        }
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) {
            // a and b are the corners on row y, c and d those on the next row. With n = 2, x = 1
            // and y = 0 they are 1, 2, 4 and 5, giving the triangles 1 2 5 and 1 5 4, which share
            // a diagonal and wind the same way.
            const std::uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            for (std::uint32_t index : {a, b, d, a, d, c})
                mesh->positionIndices.pushBack(index);
        }
    return mesh;
}

// What a fake deviation search saw.
struct SearchCall {
    int calls = 0;
    double deviation = 0.0;
    std::int32_t targetType = -1;
    std::uint64_t upperLimit = 0;
    bool historyWasSet = false;
};

class TargetSelectionTest : public LogCapture {
protected:
    // The tests that pass a count as reported find it again in status.resultCount. status is
    // cleared on each call but search is not, so a test that calls this in a loop must clear
    // search itself.
    qvn::Result decimate(qvnx::Asset& asset, DecimateParameters parameters, std::int64_t reported = -1)
    {
        qvnx::ops::DecimatorOverride override(
            qvntest::identityDecimator(seen, reported),
            [this](qvnx::ops::OpDecimateData& data, qvn::CollapseHistory& history, double d,
                   const qvnx::BoundingBox&, std::int32_t type, std::uint64_t limit, std::uint64_t& faces,
                   double& found, std::vector<double>& perMesh, bool& reached) {
                ++search.calls;
                search.deviation = d;
                search.targetType = type;
                search.upperLimit = limit;
                // The decimator has run by now and left its parameters in seen. Equal addresses
                // show that the search is handed the very history the decimator was told to record
                // into.
                search.historyWasSet = seen.params.collapseHistory == &history;
                faces = data.indices.size() / 3;
                // The two factors differ from 1 and from each other, so that status.deviation and
                // status.meshDeviations can be told apart: a request of 0.01 gives 0.005 and
                // 0.0025.
                found = 0.5 * d;
                perMesh.assign(data.meshCount, 0.25 * d);
                reached = true;
                return qvn::Result();
            });
        status = DecimateStatus{};
        return qvnx::ops::decimateAsset(asset, settings, parameters, status, metrics, nullptr);
    }

    // Returns a plain value, so a test can still change a field such as targetTolerance before the
    // run.
    DecimateParameters withTargets(DecimateTarget first, DecimateTarget second)
    {
        DecimateParameters parameters;
        parameters.targets = {first, second};
        parameters.resetMaterials = false;
        return parameters;
    }

    qvnx::ops::CompactSettings settings;
    qvn::Metrics metrics;
    qvntest::DecimatorCall seen;
    SearchCall search;
    DecimateStatus status;
};

// A deviation alone gives no count to stop at, so the decimator records a history down to a tenth
// of a percent: 3200 faces give 3.2, cut to 3. The search may then settle on any count up to the
// full 3200, which is why the log names 100%.
TEST_F(TargetSelectionTest, DeviationAloneRecordsAHistoryDownToATenthOfAPercent)
{
    qvnx::Asset asset;
    qvntest::addMesh(asset, makeGrid(40)); // 3200 faces
    ASSERT_TRUE(decimate(asset, withTargets({5, 0.01}, {0, 0.0})).ok());
    EXPECT_NE(info.str().find("Executing decimation with edge collapses, using an upper limit of 100% of faces.\n"),
              std::string::npos)
        << info.str();
    EXPECT_NE(seen.params.collapseHistory, nullptr);
    EXPECT_EQ(seen.params.targetCount, 3u);
    EXPECT_EQ(seen.params.targetType, 1);
    ASSERT_EQ(search.calls, 1);
    EXPECT_TRUE(search.historyWasSet);
    EXPECT_DOUBLE_EQ(search.deviation, 0.01);
    EXPECT_EQ(search.upperLimit, 3200u);
    EXPECT_EQ(status.resultCount, 3200.0);
    EXPECT_DOUBLE_EQ(status.deviation, 0.005);
    // The relative figure is the deviation divided by the diagonal of the bounding box. The grid
    // is flat with sides of 1, so the diagonal is the square root of 2.
    EXPECT_DOUBLE_EQ(status.relativeDeviation, 0.005 / std::sqrt(2.0));
    ASSERT_EQ(status.meshDeviations.size(), 1u);
    EXPECT_DOUBLE_EQ(status.meshDeviations[0], 0.0025);
}

// A tenth of a percent of the box's 12 faces is 0.012, which would be cut to 0, so the count is
// raised to 1.
TEST_F(TargetSelectionTest, SmallAssetsStillDecimateToAtLeastOneFace)
{
    qvnx::Asset asset;
    qvntest::addMesh(asset, qvntest::makeBox(1, 1, 1));
    ASSERT_TRUE(decimate(asset, withTargets({5, 0.01}, {0, 0.0})).ok());
    EXPECT_EQ(seen.params.targetCount, 1u);
}

// The longest side is 5, so one percent is a deviation of 0.05. The other target, 50% of 12 faces,
// limits the search to 6.
TEST_F(TargetSelectionTest, PercentDeviationUsesTheLargestSideOfTheBox)
{
    qvnx::Asset asset;
    qvntest::addMesh(asset, qvntest::makeBox(2, 5, 3));
    // The deviation may come second; the other target then gives the upper limit.
    ASSERT_TRUE(decimate(asset, withTargets({4, 50.0}, {6, 1.0})).ok());
    ASSERT_EQ(search.calls, 1);
    EXPECT_DOUBLE_EQ(search.deviation, 0.05);
    EXPECT_EQ(search.upperLimit, 6u);
    EXPECT_EQ(search.targetType, 1);
    EXPECT_NE(info.str().find("using an upper limit of 50% of faces."), std::string::npos) << info.str();
    // The fake search counts the triangles in data and ignores its limit of 6, so the status sees
    // 12 of 12 faces.
    EXPECT_DOUBLE_EQ(status.fraction, 1.0);
}

// The search and its history need a deviation above zero; without one the decimator runs straight
// to the count target. Zero and negative still differ in the log: 0.0 counts as a deviation given,
// so 7 faces is called an upper limit, while -1.0 counts as none and 7 faces is a target number.
TEST_F(TargetSelectionTest, ZeroOrUnsetDeviationRunsToTheOtherTarget)
{
    struct Case {
        DecimateTarget first;
        DecimateTarget second;
        std::uint64_t targetCount;
        const char* line;
    };
    const Case cases[] = {
        {{5, 0.0}, {2, 7.0}, 7, "using an upper limit of 7 faces."},
        {{5, -1.0}, {2, 7.0}, 7, "using a target number of 7 faces."},
        {{2, 7.0}, {6, -1.0}, 7, "using a target number of 7 faces."},
        {{0, 9.0}, {0, 0.0}, 9, "using a target number of 9 faces."},
    };
    for (const Case& c : cases) {
        info.str("");
        // The fake search adds to its call count, so a call from an earlier case would otherwise
        // be charged to this one.
        search = {};
        qvnx::Asset asset;
        qvntest::addMesh(asset, qvntest::makeBox(1, 1, 1));
        ASSERT_TRUE(decimate(asset, withTargets(c.first, c.second)).ok()) << c.line;
        EXPECT_EQ(search.calls, 0) << c.line;
        EXPECT_EQ(seen.params.collapseHistory, nullptr) << c.line;
        EXPECT_EQ(seen.params.targetCount, c.targetCount) << c.line;
        EXPECT_NE(info.str().find(c.line), std::string::npos) << info.str();
        // -1 stands for a deviation that was not measured, which keeps it apart from a measured 0.
        EXPECT_EQ(status.deviation, -1.0);
    }
}

// The tolerance is a factor on the target count. The fake reports 20100 faces against a target of
// 20000: a factor of 1.0 allows 20000 and misses, 1.01 allows 20200 and passes.
TEST_F(TargetSelectionTest, ToleranceDecidesWhetherTheTargetWasReached)
{
    for (const auto& [tolerance, reached] : {std::pair{1.0, false}, std::pair{1.01, true}}) {
        qvnx::Asset asset;
        qvntest::addMesh(asset, qvntest::makeBox(1, 1, 1));
        DecimateParameters parameters = withTargets({2, 20000.0}, {0, 0.0});
        parameters.targetTolerance = tolerance;
        ASSERT_TRUE(decimate(asset, parameters, 20100).ok());
        EXPECT_EQ(status.targetReached, reached) << tolerance;
        EXPECT_EQ(status.resultCount, 20100.0);
        // The fraction is not capped at 1: the reported 20100 over the box's real 12 faces is
        // 1675.
        EXPECT_DOUBLE_EQ(status.fraction, 20100.0 / 12.0);
    }
}

// The box has 8 vertices, so 50% is a target of 4, and the 4 reported by the fake make a fraction
// of 4 / 8. Measured against the 12 faces it would be a third.
TEST_F(TargetSelectionTest, VertexTargetsCountAgainstTheVertexTotal)
{
    qvnx::Asset asset;
    qvntest::addMesh(asset, qvntest::makeBox(1, 1, 1));
    ASSERT_TRUE(decimate(asset, withTargets({3, 50.0}, {0, 0.0}), 4).ok());
    EXPECT_EQ(seen.params.targetType, 0);
    EXPECT_EQ(seen.params.targetCount, 4u);
    EXPECT_DOUBLE_EQ(status.fraction, 0.5);
    EXPECT_TRUE(status.targetReached);
}

// Unusable settings are replaced on the way to the decimator: a NaN threshold becomes 0.1 and a
// negative boundary factor 0. The negative virtual edge limit, however, passes through as it is.
// Method 1 turns the quadrics off.
TEST_F(TargetSelectionTest, DecimatorParametersComeFromTheSettings)
{
    settings.decimation.collapseDistanceThreshold = std::numeric_limits<double>::quiet_NaN();
    settings.decimation.boundaryPreservationFactor = -2.0;
    settings.decimation.method = 1;
    settings.decimation.maxVertexVirtualEdges = -3;
    settings.decimation.probabilisticQuadricsStddev = 0.25;
    settings.decimation.preserveTopology = true;
    qvnx::Asset asset;
    qvntest::addMesh(asset, qvntest::makeBox(1, 1, 1));
    ASSERT_TRUE(decimate(asset, withTargets({2, 6.0}, {0, 0.0})).ok());
    EXPECT_EQ(seen.params.collapseDistanceThreshold, 0.1);
    EXPECT_EQ(seen.params.boundaryPreservationFactor, 0.0);
    EXPECT_FALSE(seen.params.useQuadrics);
    EXPECT_EQ(seen.params.maxVertexVirtualEdges, -3);
    EXPECT_EQ(seen.params.probQuadricStddev, 0.25);
    EXPECT_TRUE(seen.params.preserveTopology);
    EXPECT_EQ(seen.params.vertexWeightFactor, 0.5);
    EXPECT_EQ(seen.params.intermediateTargetCount, 0u);
}

TEST_F(TargetSelectionTest, AFailedDecimationIsReturnedAndNothingIsScattered)
{
    qvnx::Asset asset;
    qvntest::addMesh(asset, qvntest::makeBox(1, 1, 1));
    // The fake empties its index array before it fails. The mesh must keep its 36 indices, 3 for
    // each of 12 faces, which shows that the working arrays are not written back after an error.
    qvnx::ops::DecimatorOverride override([](qvn::UIntVector& indices, qvn::DoubleVector&, qvn::DoubleVector*,
                                             qvn::DoubleVector*, qvn::UIntVector*, qvn::UIntVector*,
                                             qvn::UIntVector*, qvn::UIntVector*, qvn::SimplificationParams&,
                                             qvn::DoubleVector*, qvn::UIntVector*,
                                             qvn::SimplificationProgressUpdate*, qvn::Metrics&) {
        indices.clear();
        return qvn::Result(1, "Invalid UV data.");
    });
    const qvn::Result result =
        qvnx::ops::decimateAsset(asset, settings, withTargets({2, 6.0}, {0, 0.0}), status, metrics, nullptr);
    EXPECT_EQ(result.code(), 1);
    EXPECT_EQ(result.messageText(), "Invalid UV data.");
    EXPECT_EQ(asset.meshes[0]->positionIndices.size(), 36u);
    // targetReached is true even though the run failed, so a caller has to look at the result
    // before the status.
    EXPECT_TRUE(status.targetReached);
    EXPECT_EQ(status.resultCount, 0.0);
}

// The range opens at the asset's 12 faces, not at the target of 6, and runs down to 0. The 9
// passed to update reaches the listener unchanged, between begin and finish.
TEST_F(TargetSelectionTest, ProgressGoesFromTheTotalToZero)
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
            log += "at " + std::to_string(int(value)) + ";";
            return value;
        }
        std::string log;
    } listener;
    qvnx::Asset asset;
    qvntest::addMesh(asset, qvntest::makeBox(1, 1, 1));
    // The test needs its own override and a direct call, because the fixture's decimate passes no
    // listener.
    qvnx::ops::DecimatorOverride override([](qvn::UIntVector&, qvn::DoubleVector&, qvn::DoubleVector*,
                                             qvn::DoubleVector*, qvn::UIntVector*, qvn::UIntVector*,
                                             qvn::UIntVector*, qvn::UIntVector*, qvn::SimplificationParams& params,
                                             qvn::DoubleVector*, qvn::UIntVector*,
                                             qvn::SimplificationProgressUpdate* progress, qvn::Metrics&) {
        if (progress != nullptr)
            progress->update(9);
        params.resultCount = 6;
        return qvn::Result();
    });
    ASSERT_TRUE(
        qvnx::ops::decimateAsset(asset, settings, withTargets({2, 6.0}, {0, 0.0}), status, metrics, &listener).ok());
    EXPECT_EQ(listener.log, "begin 12 0 Decimating mesh;at 9;finish;");
}

} // namespace
