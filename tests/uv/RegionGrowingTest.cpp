/*
 * Checks how triangles are gathered into charts, from the smallest piece to the whole run. Index
 * drawing, seed picking, normal cones and the candidate queue are tested alone. Growth then runs
 * on a state that pickSeeds and growCharts share, and a caller repeats the two until all triangles
 * are assigned. The last tests go through growAndMergeCharts, which adds merging, the reordered
 * triangle-id list, progress and local UV vertices. Several expected values depend on exact draws
 * and tie orders, so a change in either can move charts.
 */
#include "uv/RegionGrowing.h"

#include "core/ProcessFacts.h"
#include "core/Progress.h"
#include "tests/uv/support/UvFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>

namespace {

using uv_fixtures::angleBetween;
using uv_fixtures::bowTie;
using uv_fixtures::cube;
using uv_fixtures::flatGrid;
using uv_fixtures::oneTriangle;
using uv_fixtures::SurfaceData;
using uv_fixtures::TestMesh;
using uv_fixtures::tube;
using uv_fixtures::UvLogCapture;

using uv_fixtures::angles;

// Entry n of triangleIds names the source triangle of the n-th triangle met when the charts are
// read in order.
struct Segmented {
    qvn::ChartList charts;
    qvn::UIntVector triangleIds;
};

// Segments the mesh as the whole-mesh segmentation does: one seed per round, each grown to
// completion, merged down to at least one chart.
Segmented growAndMerge(const SurfaceData& data, std::uint64_t vertexCount, const qvn::SegmentationParams& params,
                       bool withGeometry = true, qvn::CommonProgressUpdate* progress = nullptr)
{
    Segmented result;
    qvn::GrowAndMergeRequest request;
    request.vertexCount = vertexCount;
    request.params = params;
    request.progressTotal = data.indices.size() / 3;
    request.progress = progress;
    qvn::growAndMergeCharts(data.surface(withGeometry), result.charts, &result.triangleIds, request);
    return result;
}

std::vector<std::uint64_t> chartSizes(const qvn::ChartList& charts)
{
    std::vector<std::uint64_t> sizes;
    for (std::uint64_t i = 0; i < charts.size(); ++i)
        sizes.push_back(charts.at(i)->positionIndices.size() / 3);
    return sizes;
}

bool coneHolds(const qvn::NormalCone& cone, const double* direction, double slack = 0.0)
{
    return angleBetween(cone.axis.data(), direction) <= cone.halfAngle + slack + 1e-9;
}

class RecordingProgress : public qvn::CommonProgressUpdate {
public:
    void update(double percent) override { reports.push_back(percent); }
    std::vector<double> reports;
};

} // namespace

TEST(DrawUniformIndicesTest, ReducesTheGeneratorOutputsByMultiplyAndReject)
{
    // The first outputs of a Mersenne Twister seeded 43048, and the values the reduction gives
    // for them, worked out by hand: floor((w + 1) * d / 2^32).
    const std::vector<std::uint64_t> raw{3904762199u, 2173428913u, 330880976u, 153898464u};
    // The width counts the last value in. Width 4294967295 gives w + 1 = 2^32, which does not fit
    // 32 bits, and the reduction must return each draw unchanged.
    EXPECT_EQ(qvn::drawUniformIndices(0, 4294967295u, 4, 43048), raw);
    EXPECT_EQ(qvn::drawUniformIndices(0, 1, 3, 43048), (std::vector<std::uint64_t>{1, 1, 0}));
    EXPECT_EQ(qvn::drawUniformIndices(0, 6, 3, 43048), (std::vector<std::uint64_t>{6, 3, 0}));
    // 3904762199 / 2^32 is about 0.909, and 1001 times that is about 910.06, so the first value is
    // 910.
    EXPECT_EQ(qvn::drawUniformIndices(0, 1000, 3, 43048), (std::vector<std::uint64_t>{910, 506, 77}));
    EXPECT_EQ(qvn::drawUniformIndices(10, 6, 3, 43048), (std::vector<std::uint64_t>{16, 13, 10}));
    EXPECT_EQ(qvn::drawUniformIndices(0, 0, 2, 43048), (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(qvn::drawUniformIndices(0, 1000, 50, 7), qvn::drawUniformIndices(0, 1000, 50, 7));
    EXPECT_TRUE(qvn::drawUniformIndices(0, 1000, 0, 43048).empty());
}

TEST(PickSeedsTest, LaterSeedsAreTheLowestUnassignedTrianglesFromTheCursor)
{
    // Over ten triangles the draws are 9, then 5.
    qvn::ChartGrowthState state(10);
    // The first call takes its seed from the draw and leaves the cursor alone. Picking does not
    // mark the triangle as taken; that is left to the caller, which is why the test writes
    // chartIds itself.
    EXPECT_EQ(qvn::pickSeeds(1, state), (std::vector<std::uint32_t>{9}));
    EXPECT_EQ(state.seedCursor, 0u);
    state.chartIds[9] = 0;
    EXPECT_EQ(qvn::pickSeeds(1, state), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(state.seedCursor, 1u);
    state.chartIds[0] = state.chartIds[1] = state.chartIds[2] = 1;
    // The scan resumes at cursor 1, passes the assigned 1 and 2, takes 3 and stops with the cursor
    // one past it, at 4.
    EXPECT_EQ(qvn::pickSeeds(1, state), (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(state.seedCursor, 4u);

    qvn::ChartGrowthState pair(10);
    // The draws come as 9, 5 but the seeds are returned in ascending order. Triangle 5 is still
    // free at the second call and is offered again beside 0.
    EXPECT_EQ(qvn::pickSeeds(2, pair), (std::vector<std::uint32_t>{5, 9}));
    pair.chartIds[9] = 0;
    EXPECT_EQ(qvn::pickSeeds(2, pair), (std::vector<std::uint32_t>{0, 5}));

    // A draw that finds nothing left takes nothing.
    qvn::ChartGrowthState single(1);
    EXPECT_EQ(qvn::pickSeeds(2, single), (std::vector<std::uint32_t>{0}));
    qvn::ChartGrowthState none(0);
    EXPECT_TRUE(qvn::pickSeeds(1, none).empty());
}

TEST(NormalConeTest, MergedConeHoldsBothCones)
{
    const double pi = std::numbers::pi;
    struct Case {
        qvn::NormalCone a;
        qvn::NormalCone b;
    };
    const Case general[] = {
        {{{1, 0, 0}, 0.0}, {{0, 1, 0}, 0.0}},
        {{{1, 0, 0}, 0.2}, {{std::cos(1.0), std::sin(1.0), 0}, 0.1}},
        {{{0, 0, 1}, 0.5}, {{0, std::sin(0.3), std::cos(0.3)}, 0.05}},
        {{{0, 0, 1}, 0.1}, {{0, std::sin(2.5), std::cos(2.5)}, 0.4}},
    };
    for (const Case& c : general) {
        qvn::NormalCone merged = c.a;
        merged.merge(c.b);
        EXPECT_TRUE(coneHolds(merged, c.a.axis.data(), c.a.halfAngle));
        EXPECT_TRUE(coneHolds(merged, c.b.axis.data(), c.b.halfAngle));
        EXPECT_LT(merged.halfAngle, pi);
    }
    // Two zero-width cones 90 degrees apart give a cone halfway between them whose half angle is
    // 45 degrees, just reaching both axes.
    qvn::NormalCone right{{1, 0, 0}, 0.0};
    right.merge({{0, 1, 0}, 0.0});
    EXPECT_NEAR(right.halfAngle, pi / 4, 1e-12);
    EXPECT_NEAR(right.axis[0], std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(right.axis[1], std::sqrt(0.5), 1e-12);

    // With equal axes the larger half angle is kept as it is: 0.1 and 0.3 give 0.3, and 0.2 then
    // changes nothing. The exact comparison leaves no room for rounding on the way.
    qvn::NormalCone parallel{{0, 0, 1}, 0.1};
    parallel.merge({{0, 0, 1}, 0.3});
    EXPECT_EQ(parallel.halfAngle, 0.3);
    EXPECT_EQ(parallel.axis, (std::array<double, 3>{0, 0, 1}));
    parallel.merge({{0, 0, 1}, 0.2});
    EXPECT_EQ(parallel.halfAngle, 0.3);

    // Opposite axes have no single direction halfway between them. The first axis is kept, and the
    // half angle of 2 pi takes in every direction.
    qvn::NormalCone opposite{{0, 0, 1}, 0.1};
    opposite.merge({{0, 0, -1}, 0.0});
    EXPECT_EQ(opposite.halfAngle, 2 * pi);
    EXPECT_EQ(opposite.axis, (std::array<double, 3>{0, 0, 1}));
}

TEST(CandidateQueueTest, PopsLowestPriorityFirstWithTheStandardTieOrder)
{
    qvn::CandidateQueue ties;
    for (std::uint32_t corner = 0; corner < 4; ++corner)
        ties.push({corner, 1.0});
    std::vector<std::uint32_t> order;
    while (!ties.empty())
        order.push_back(ties.pop().corner);
    // Equal priorities leave in binary-heap order, not push order. After 0 is popped, the right
    // child 2 rises past the left child 1, then 1 and 3 follow. A queue that kept push order would
    // give 0, 1, 2, 3, and growth over equal priorities could take another course.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 2, 1, 3}));

    qvn::CandidateQueue mixed;
    const double priorities[] = {3.0, 1.0, 2.0, 1.0, 0.5};
    for (std::uint32_t corner = 0; corner < 5; ++corner)
        mixed.push({corner, priorities[corner]});
    order.clear();
    while (!mixed.empty())
        order.push_back(mixed.pop().corner);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{4, 1, 3, 2, 0}));
}

TEST(GrowChartsTest, SizeCapStopsGrowthAsEachModeAllows)
{
    // A flat 10 by 10 grid: 200 triangles, so no chart runs out of neighbours before its cap.
    SurfaceData grid(flatGrid(10, 10));
    SurfaceData quads(flatGrid(10, 10));
    for (std::uint32_t t = 0; t < 200; ++t)
        quads.primitiveIds.push_back(t / 2);
    struct Case {
        const char* name;
        const SurfaceData* data;
        // Zero means no cap. The same value 10 ends at 10 triangles when a chart grows to
        // completion but at 9 in lockstep, and a quad partner brings those 9 to 10.
        std::uint64_t maxPrimitives;
        bool lockstep;
        std::vector<std::uint32_t> seeds;
        std::vector<std::uint64_t> sizes;
    };
    const Case cases[] = {
        // Growth to completion serves the other queue while the chart holds at most 9.
        {"completion, cap 9", &grid, 10, false, {0}, {10}},
        {"completion, cap 1", &grid, 1, false, {0}, {1}},
        // In lockstep a turn adds one triangle, and a chart of 9 takes no more turns.
        {"lockstep, cap 9", &grid, 10, true, {0, 199}, {9, 9}},
        {"lockstep, cap 1", &grid, 1, true, {0, 199}, {1, 1}},
        // A triangle's quad partner follows it past the cap.
        {"lockstep, quads", &quads, 10, true, {0, 199}, {10, 10}},
        {"no cap", &grid, 0, false, {37}, {200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvn::ChartGrowthState state(200);
        qvn::GrowOptions options;
        options.growInLockstep = c.lockstep;
        options.seedsPerRound = c.seeds.size();
        qvn::growCharts(c.data->surface(), c.seeds, state, angles(88, 130, c.maxPrimitives), options);
        EXPECT_EQ(state.chartTriangleCounts, c.sizes);
        EXPECT_EQ(state.assignedTriangles, std::accumulate(c.sizes.begin(), c.sizes.end(), std::uint64_t{0}));
        for (std::size_t i = 0; i < c.seeds.size(); ++i)
            EXPECT_EQ(state.chartIds[c.seeds[i]], i);
    }
}

TEST(GrowChartsTest, SamePrimitiveJoinKeepsTheConeAroundTheJoinedNormals)
{
    // Two triangles of one primitive folded 100 degrees along their shared edge: the join
    // skips the angle tests, so only the cone's update can make it hold both normals.
    TestMesh folded;
    const double fold = 100.0 * std::numbers::pi / 180.0;
    folded.addVertex(0, 0, 0);
    folded.addVertex(1, 0, 0);
    folded.addVertex(0, 1, 0);
    // The cosine of 100 degrees is about -0.174, so this vertex has y = 0.174 and z = 0.985. The
    // second normal becomes (0, 0.985, -0.174), which is 100 degrees from the first, (0, 0, 1),
    // and past the cut angle of 88.
    folded.addVertex(1, std::cos(fold) * -1.0, std::sin(fold));
    folded.addTriangle(0, 1, 2);
    // The shared edge runs from 1 to 0 here and from 0 to 1 in the first triangle. Neighbours have
    // to pass their common edge in opposite directions, or they cannot join.
    folded.addTriangle(1, 0, 3);
    SurfaceData data(folded);
    data.primitiveIds = {4, 4};

    qvn::ChartGrowthState state(2);
    qvn::growCharts(data.surface(), std::vector<std::uint32_t>{0}, state, angles(88, 130), qvn::GrowOptions());
    ASSERT_EQ(state.chartTriangleCounts, (std::vector<std::uint64_t>{2}));
    EXPECT_TRUE(coneHolds(state.chartCones[0], data.normals.data()));
    EXPECT_TRUE(coneHolds(state.chartCones[0], data.normals.data() + 3));
    // A cone left at the seed's normal would have a half angle of 0 and would miss the second
    // normal.
    EXPECT_GT(state.chartCones[0].halfAngle, 0.0);

    // Without the shared primitive the cut angle keeps the two apart.
    data.primitiveIds.clear();
    // Growth writes into its state, so the second run needs a fresh one. The fold of 100 degrees
    // exceeds the cut angle of 88, and the seed stays alone.
    qvn::ChartGrowthState apart(2);
    qvn::growCharts(data.surface(), std::vector<std::uint32_t>{0}, apart, angles(88, 130), qvn::GrowOptions());
    EXPECT_EQ(apart.chartTriangleCounts, (std::vector<std::uint64_t>{1}));
}

TEST(GrowAndMergeChartsTest, ChartCountsOfSmallMeshes)
{
    struct Case {
        const char* name;
        TestMesh mesh;
        qvn::SegmentationParams params;
        bool withGeometry;
        // An empty list leaves the sizes unchecked for this mesh; the checks on the triangle ids
        // still run.
        std::vector<std::uint64_t> sizes;
    };
    // Cube faces meet at 90 degrees, just over the cut angle of 88, so each face keeps its two
    // triangles. At 180 and 360 degrees no angle can refuse a join, and all 12 triangles form one
    // chart.
    const Case cases[] = {
        {"one triangle", oneTriangle(), angles(88, 130), true, {1}},
        {"flat grid", flatGrid(10, 10), angles(88, 130), true, {200}},
        {"flat grid, size limit", flatGrid(10, 10), angles(88, 130, 100), true, {}},
        {"cube", cube(), angles(88, 130), true, {2, 2, 2, 2, 2, 2}},
        {"cube without angle limits", cube(), angles(180, 360), true, {12}},
        {"bow tie", bowTie(), angles(88, 130), true, {1, 1}},
        {"torus", tube(12, 8, true), angles(88, 130), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SurfaceData data(c.mesh);
        Segmented result = growAndMerge(data, c.mesh.vertexCount(), c.params, c.withGeometry);
        const std::vector<std::uint64_t> sizes = chartSizes(result.charts);
        if (!c.sizes.empty()) {
            EXPECT_EQ(sizes, c.sizes);
        }
        // The triangle-id list is a permutation that names each chart's triangles in order.
        std::vector<std::uint32_t> ids = result.triangleIds.vector();
        ASSERT_EQ(ids.size(), c.mesh.triangleCount());
        std::uint64_t next = 0;
        for (std::uint64_t i = 0; i < result.charts.size(); ++i) {
            const qvn::Chart& chart = *result.charts.at(i);
            EXPECT_TRUE(chart.uvIndices.empty());
            for (std::uint64_t t = 0; t < sizes[i]; ++t, ++next)
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(chart.positionIndices[3 * t + k], c.mesh.indices[3 * ids[next] + k]);
        }
        // Sorting comes last because the loop above depends on the original order. A sorted list
        // equal to 0, 1, 2 and so on has no gap and no repeat.
        std::sort(ids.begin(), ids.end());
        for (std::uint32_t t = 0; t < ids.size(); ++t)
            EXPECT_EQ(ids[t], t);
    }
}

TEST(GrowAndMergeChartsTest, CubeFacesAreChartsBeforeMerging)
{
    // Before merging, each cube face is a chart of its own, and merging keeps them.
    const TestMesh box = cube();
    const SurfaceData data(box);
    qvn::ChartGrowthState state(12);
    qvn::GrowOptions options;
    // Each round must assign at least its own seed, otherwise this loop would not end.
    while (state.assignedTriangles < 12) {
        const std::vector<std::uint32_t> seeds = qvn::pickSeeds(1, state);
        qvn::growCharts(data.surface(), seeds, state, angles(88, 130), options);
    }
    // The parentheses make this six entries of value 2, not the two entries 6 and 2.
    EXPECT_EQ(state.chartTriangleCounts, (std::vector<std::uint64_t>(6, 2)));
    for (std::uint32_t t = 0; t < 12; t += 2)
        EXPECT_EQ(state.chartIds[t], state.chartIds[t + 1]);
}

TEST(GrowAndMergeChartsTest, EdgesRunningTheSameWayNeverJoin)
{
    // Triangles (0, 1, 2) and (0, 1, 3) share the edge 0-1 in the same direction.
    TestMesh pair;
    pair.addVertex(0, 0, 0);
    pair.addVertex(1, 0, 0);
    pair.addVertex(0, 1, 0);
    pair.addVertex(0, -1, 0);
    pair.addTriangle(0, 1, 2);
    pair.addTriangle(0, 1, 3);
    SurfaceData data(pair);
    // The normals of the two triangles point in opposite directions, so angle limits alone could
    // part them. Leaving the geometry out makes the edge direction the reason.
    EXPECT_EQ(growAndMerge(data, 4, angles(88, 130), false).charts.size(), 2u);

    // Of one primitive, the refused join says so.
    data.primitiveIds = {1, 1};
    UvLogCapture log;
    EXPECT_EQ(growAndMerge(data, 4, angles(88, 130), false).charts.size(), 2u);
    EXPECT_THAT(log.warning(), testing::HasSubstr("Stopped growing chart inside a primtive...\n"));
}

TEST(GrowAndMergeChartsTest, LogsTheMergeLineAndReportsProgress)
{
    {
        UvLogCapture log;
        // Braces are needed here: with parentheses the line would declare a function instead of an
        // object.
        const SurfaceData empty{TestMesh()};
        RecordingProgress progress;
        Segmented result = growAndMerge(empty, 0, angles(88, 130), true, &progress);
        EXPECT_TRUE(result.charts.empty());
        EXPECT_TRUE(result.triangleIds.empty());
        EXPECT_TRUE(progress.reports.empty());
        EXPECT_THAT(log.info(), testing::HasSubstr("Optimization reduced chart count to 0 (by 0)\n"));
    }
    {
        // Two single-triangle charts across a consistent edge merge into one.
        UvLogCapture log;
        const TestMesh grid = flatGrid(1, 1);
        const SurfaceData data(grid);
        RecordingProgress progress;
        // One grid cell gives two triangles. The cap of 1 makes each a chart of its own, and
        // merging joins them despite the cap. Each triangle is half of the progress total, hence
        // the reports of 50 and 100.
        EXPECT_EQ(growAndMerge(data, 4, angles(88, 130, 1), true, &progress).charts.size(), 1u);
        EXPECT_THAT(log.info(), testing::HasSubstr("Optimization reduced chart count to 1 (by 1)\n"));
        EXPECT_EQ(progress.reports, (std::vector<double>{50.0, 100.0}));
    }
}

TEST(GrowAndMergeChartsTest, NewChartsGetLocalUvVerticesOnRequest)
{
    const TestMesh box = cube();
    const SurfaceData data(box);
    qvn::ChartList charts;
    charts.pushBack(qvn::createRectangleChart(1.0));
    qvn::GrowAndMergeRequest request;
    request.vertexCount = box.vertexCount();
    request.params = angles(88, 130);
    request.initUvIndices = true;
    qvn::growAndMergeCharts(data.surface(), charts, nullptr, request);
    ASSERT_EQ(charts.size(), 7u);
    EXPECT_EQ(charts.at(0)->uvs.size(), 8u); // the chart already there is left alone
    for (std::uint64_t i = 1; i < charts.size(); ++i) {
        const qvn::Chart& chart = *charts.at(i);
        // Two triangles have 6 corners but share an edge, which leaves 4 local vertices: indices 0
        // to 3 and 8 coordinates, all still zero at this stage.
        EXPECT_EQ(chart.uvIndices.size(), 6u);
        EXPECT_EQ(chart.uvs.vector(), std::vector<double>(8, 0.0));
        EXPECT_EQ(*std::max_element(chart.uvIndices.begin(), chart.uvIndices.end()), 3u);
    }
}

TEST(GrowAndMergeChartsTest, ChartsAreTheSameForOneAndEightThreads)
{
    const TestMesh torus = tube(24, 16, true);
    const SurfaceData data(torus);
    std::vector<std::vector<std::uint32_t>> runs[2];
    for (int run = 0; run < 2; ++run) {
        qvn::setThreadCount(run == 0 ? 1 : 8);
        qvn::ChartList charts;
        qvn::GrowAndMergeRequest request;
        request.vertexCount = torus.vertexCount();
        request.params = angles(30, 60, 40);
        request.initUvIndices = true;
        qvn::growAndMergeCharts(data.surface(), charts, nullptr, request);
        for (std::uint64_t i = 0; i < charts.size(); ++i) {
            runs[run].push_back(charts.at(i)->positionIndices.vector());
            runs[run].push_back(charts.at(i)->uvIndices.vector());
        }
    }
    qvn::setThreadCount(0);
    // Two lists are stored per chart, so more than 4 means at least three charts. With a single
    // chart the comparison would say little.
    EXPECT_GT(runs[0].size(), 4u);
    EXPECT_EQ(runs[0], runs[1]);
}
