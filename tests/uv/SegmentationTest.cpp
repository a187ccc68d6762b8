/*
 * Runs segmentation end to end and checks what it does to its inputs. segmentIntoCharts works on
 * bare index and position buffers and refuses what does not fit. computeSegmentation works on a
 * mesh: it repairs the mesh first, then reorders the triangle buffers to follow the charts and
 * sets the UV indices. A third way in, segmentCharts on a mesh, goes through the installed unwrap
 * services and recovers charts from existing UV islands. One helper mesh carries values that can
 * be traced back to their source triangle, so a buffer left behind by the reordering shows up.
 */
#include "uv/Segmentation.h"
#include "asset/Mesh.h"
#include "core/NotBuilt.h"
#include "core/Progress.h"
#include "core/Services.h"
#include "support/UvFixtures.h"
#include "tests/support/LatLongSphere.h"
#include "uv/ChartMesh.h"
#include "uv/UvServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace {

using uv_fixtures::angles;
using uv_fixtures::TestMesh;
using uv_fixtures::uintVector;

qvn::DoubleVector segmentationDoubles(const std::vector<double>& values)
{
    qvn::DoubleVector result;
    result.vector() = values;
    return result;
}

// The mesh gets no UV set and no normals, so a UV set found on it after segmentation was added by
// the segmentation.
qvnx::Mesh meshOf(const TestMesh& source)
{
    qvnx::Mesh mesh;
    mesh.positions->vector() = source.positions;
    mesh.positionIndices.vector() = source.indices;
    return mesh;
}

// A flat 8 x 8 grid whose middle vertex is raised far enough that the normals around it
// span more than 130 degrees.
TestMesh spikedGrid()
{
    TestMesh mesh = uv_fixtures::flatGrid(8, 8);
    // A row of the 8 by 8 grid has 9 vertices, so the middle one is 4 * 9 + 4 = 40; the + 2 picks
    // its z coordinate.
    mesh.positions[3 * (4 * 9 + 4) + 2] = 4.0;
    return mesh;
}

std::uint64_t chartCountOf(const TestMesh& mesh, const qvn::SegmentationParams& params)
{
    qvn::ChartList charts;
    qvn::UIntVector triangleIds;
    const qvn::Result result = qvn::segmentIntoCharts(uintVector(mesh.indices), segmentationDoubles(mesh.positions),
                                                      nullptr, charts, params, triangleIds, nullptr);
    EXPECT_TRUE(result.ok()) << result.messageText();
    return charts.size();
}

// Records what a listener is told.
class RecordingListener : public qvnx::ProgressListener {
public:
    void begin(double from, double to, const std::string& label) override
    {
        events.push_back("begin " + std::to_string(int(from)) + " " + std::to_string(int(to)) + " " + label);
    }
    void beginStage(std::uint32_t, std::uint32_t, const std::string&) override { events.push_back("stage"); }
    void finish() override { events.push_back("finish"); }
    double progress(double value) override
    {
        values.push_back(value);
        return value;
    }
    std::vector<std::string> events;
    std::vector<double> values;
};

class SegmentationTest : public ::testing::Test {
protected:
    // The install comes before each test because segmentCharts on a mesh goes through the service.
    // Removing it afterwards keeps it from reaching other tests in the program.
    void SetUp() override { qvn::installUvUnwrapServices(); }
    void TearDown() override { qvn::Service<qvn::IUvUnwrapServices>::uninstall(); }
};

TEST_F(SegmentationTest, CleanUpDropsDegenerateAndOutOfRangeTrianglesInOrder)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> ids;
        std::vector<std::uint32_t> keptIds;
    };
    const Case cases[] = {{"with ids", {10, 11, 12, 13}, {10, 12}}, {"without ids", {}, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Five vertices; triangles 1 (two equal indices) and 3 (index 7) go.
        qvn::UIntVector indices = uintVector({0, 1, 2, 0, 0, 1, 2, 3, 4, 0, 1, 7});
        // All five vertices lie at the same point, yet triangles 0 and 2 are kept: the clean-up
        // judges a triangle by its indices, not by its area.
        qvn::DoubleVector positions = segmentationDoubles(std::vector<double>(15, 1.0));
        qvn::UIntVector ids = uintVector(c.ids);
        qvn::SegmentationInputRepair repair;
        qvn::cleanSegmentationInput(indices, positions, ids, repair);
        EXPECT_EQ(repair.removedTriangles, 2u);
        EXPECT_EQ(repair.replacedNaNs, 0u);
        // keptTriangles holds the old triangle numbers in their old order, which lets a caller
        // bring other per-triangle buffers along. An empty id list stays empty.
        EXPECT_EQ(repair.keptTriangles, (std::vector<std::uint32_t>{0, 2}));
        EXPECT_EQ(indices.vector(), (std::vector<std::uint32_t>{0, 1, 2, 2, 3, 4}));
        EXPECT_EQ(ids.vector(), c.keptIds);
    }
}

TEST_F(SegmentationTest, CleanUpReplacesNaNsButKeepsInfinities)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    qvn::UIntVector indices = uintVector({0, 1, 2});
    qvn::DoubleVector positions = segmentationDoubles({nan, 0, 0, 1, inf, 0, 0, 1, nan});
    qvn::UIntVector ids;
    qvn::SegmentationInputRepair repair;
    qvn::cleanSegmentationInput(indices, positions, ids, repair);
    // Two of the three unusual values are NaN, at 0 and 8, and only those are counted. The
    // infinity at 4 stays, and the triangle is kept even though it uses all three vertices.
    EXPECT_EQ(repair.replacedNaNs, 2u);
    EXPECT_EQ(repair.removedTriangles, 0u);
    EXPECT_EQ(positions[0], 0.0);
    EXPECT_EQ(positions[8], 0.0);
    EXPECT_EQ(positions[4], inf);
    EXPECT_EQ(indices.vector(), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST_F(SegmentationTest, AnglesOutOfRangeAreRefusedWithoutTouchingTheList)
{
    struct Case {
        double cut;
        double chart;
        bool accepted;
    };
    // Both ends are allowed: the cut angle runs from 0 to 180 and the chart angle from 0 to 360.
    // The values 180.5 and 360.5 fall just outside.
    const Case cases[] = {{180.5, 130, false}, {-1, 130, false}, {88, 360.5, false}, {88, -0.5, false},
                          {88, 360, true},     {180, 360, true}, {0, 0, true}};
    const TestMesh grid = uv_fixtures::flatGrid(2, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cut) + " / " + std::to_string(c.chart));
        qvn::ChartList charts;
        // The list and the ids start out filled so that a refused call can be shown to leave both
        // alone. A rectangle chart has no position indices, which identifies it afterwards.
        charts.pushBack(qvn::createRectangleChart(1.0));
        qvn::UIntVector triangleIds = uintVector({42});
        const qvn::Result result =
            qvn::segmentIntoCharts(uintVector(grid.indices), segmentationDoubles(grid.positions), nullptr, charts,
                                   angles(c.cut, c.chart), triangleIds, nullptr);
        if (c.accepted) {
            EXPECT_TRUE(result.ok());
            EXPECT_GE(charts.size(), 1u);
            EXPECT_EQ(triangleIds.size(), grid.triangleCount());
        } else {
            EXPECT_EQ(result.code(), qvn::Result::kInvalidInput);
            EXPECT_EQ(result.messageText(), "");
            ASSERT_EQ(charts.size(), 1u);
            EXPECT_TRUE(charts.at(0)->positionIndices.empty());
            EXPECT_EQ(triangleIds.vector(), (std::vector<std::uint32_t>{42}));
        }
    }
}

TEST_F(SegmentationTest, ConeOnlyAnglesSmoothTheSurfaceFirst)
{
    const TestMesh grid = spikedGrid();
    // Six rounds of smoothing flatten the spike, so the cone test alone keeps one chart.
    EXPECT_EQ(chartCountOf(grid, angles(180, 130)), 1u);
    // With the neighbour test on, the spike is seen as it is and splits the grid.
    EXPECT_GT(chartCountOf(grid, angles(88, 130)), 1u);
}

TEST_F(SegmentationTest, BuffersThatDoNotFitAreRefusedWithAMessage)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> indices;
        std::vector<std::uint32_t> ids;
    };
    // The positions hold three vertices, so index 3 is one too far; four indices are no whole
    // number of triangles; two triangles need two ids and get one. A bad index is refused here,
    // whereas cleanSegmentationInput drops the triangle that uses it.
    const Case cases[] = {{"index past the positions", {0, 1, 3}, {}},
                          {"partial triangle", {0, 1, 2, 0}, {}},
                          {"short primitive ids", {0, 1, 2, 0, 2, 1}, {5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uv_fixtures::UvLogCapture log;
        qvn::ChartList charts;
        qvn::UIntVector triangleIds;
        const qvn::UIntVector ids = uintVector(c.ids);
        const qvn::Result result =
            qvn::segmentIntoCharts(uintVector(c.indices), segmentationDoubles({0, 0, 0, 1, 0, 0, 0, 1, 0}), &ids,
                                   charts, angles(88, 130), triangleIds, nullptr);
        EXPECT_EQ(result.code(), qvn::Result::kInvalidInput);
        // Unlike refused angles, which return an empty message, these refusals carry a text and
        // log the same text as an error.
        EXPECT_FALSE(result.messageText().empty());
        EXPECT_EQ(log.error(), "ERROR: " + result.messageText() + "\n");
        EXPECT_TRUE(charts.empty());
    }
}

TEST_F(SegmentationTest, EmptyBufferGivesNoChartsAndTheThreeLines)
{
    uv_fixtures::UvLogCapture log;
    qvn::ChartList charts;
    qvn::UIntVector triangleIds;
    const qvn::Result result = qvn::segmentIntoCharts(qvn::UIntVector(), qvn::DoubleVector(), nullptr, charts,
                                                      angles(88, 130, 10000), triangleIds, nullptr);
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(charts.empty());
    const std::string expected = "Optimization reduced chart count to 0 (by 0)\n"
                                 "All resulting charts were open and had zero genus, no chart was split.\n"
                                 "Obtained 0 charts, took ";
    // The last line ends in the time taken, which differs from run to run, so only the text before
    // it and the closing characters after it are compared.
    EXPECT_EQ(log.info().substr(0, expected.size()), expected);
    EXPECT_EQ(log.info().substr(log.info().size() - 4), "s. \n");
}

// Checks what every segmentation promises: the triangle-id list is a permutation of the
// segmented triangles, and every chart whose mesh can be built is an open disc.
void expectOpenDiscCharts(const qvn::ChartList& charts, const qvn::UIntVector& triangleIds, std::uint64_t triangleCount)
{
    // Sorting a copy and comparing it with 0, 1, 2 and so on shows that no triangle was lost or
    // listed twice, whatever the order.
    std::vector<std::uint32_t> sorted = triangleIds.vector();
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> all(triangleCount);
    std::iota(all.begin(), all.end(), 0u);
    EXPECT_EQ(sorted, all);
    for (std::uint64_t i = 0; i < charts.size(); ++i) {
        const qvn::Chart& chart = *charts.at(i);
        qvn::ChartMesh mesh;
        if (!qvn::buildChartMesh(chart.uvIndices, chart.uvs.size() / 2, mesh).ok())
            continue;
        EXPECT_TRUE(mesh.isManifold) << "chart " << i;
        EXPECT_GE(mesh.boundaryLoops.size(), 1u) << "chart " << i;
        // Each boundary loop counts as one more face, as if it were capped, so a connected surface
        // without handles gives 2: a square of two triangles has 4 - 5 + 2 + 1 = 2. Each handle
        // would lower the sum by 2. A closed surface can also reach 2, which is why the loops are
        // checked first.
        const auto euler = static_cast<std::int64_t>(chart.uvs.size() / 2) -
                           static_cast<std::int64_t>(mesh.edgeCount()) +
                           static_cast<std::int64_t>(chart.uvIndices.size() / 3) +
                           static_cast<std::int64_t>(mesh.boundaryLoops.size());
        EXPECT_EQ(euler, 2) << "chart " << i;
    }
}

TEST_F(SegmentationTest, MeshSegmentationGivesOpenDiscsAndAValidMesh)
{
    struct Case {
        const char* name;
        TestMesh mesh;
    };
    const Case cases[] = {{"sphere", qvntest::uvSphereAs<TestMesh>(12, 16)},
                          {"torus", uv_fixtures::tube(16, 8, true)},
                          {"cube", uv_fixtures::cube()},
                          {"grid", uv_fixtures::flatGrid(10, 10)},
                          {"closed tetrahedron", uv_fixtures::tetrahedron()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvn::ChartList charts;
        qvn::UIntVector triangleIds;
        ASSERT_TRUE(qvn::segmentIntoCharts(uintVector(c.mesh.indices), segmentationDoubles(c.mesh.positions), nullptr,
                                           charts, angles(88, 130, 10000), triangleIds, nullptr)
                        .ok());
        expectOpenDiscCharts(charts, triangleIds, c.mesh.triangleCount());

        qvnx::Mesh mesh = meshOf(c.mesh);
        qvn::ChartList meshCharts;
        ASSERT_TRUE(qvn::computeSegmentation(mesh, 0, meshCharts, qvnx::ops::UnwrapParams(), nullptr, 0, 1).ok());
        // The default unwrap parameters must lead to the same number of charts as the explicit 88,
        // 130 and 10000 used above.
        EXPECT_EQ(meshCharts.size(), charts.size());
        EXPECT_TRUE(mesh.validate(false).ok()) << mesh.validate(false).messageText();
        EXPECT_EQ(mesh.positionIndices.size(), c.mesh.indices.size());
        ASSERT_EQ(mesh.uvIndexSets.size(), 1u);
        EXPECT_EQ(mesh.uvIndexSets[0].size(), c.mesh.indices.size());
    }
}

// A square of two triangles (0 and 3), a triangle of its own far off (2) and a degenerate
// triangle (1): after the clean-up the square's chart comes first, so the far triangle moves
// to the end. Every triangle carries its own normal and tangent indices, UV indices in two
// sets and material.
qvnx::Mesh meshWithOneDegenerateTriangle()
{
    qvnx::Mesh mesh;
    mesh.positions->vector() = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 5, 5, 0, 6, 5, 0, 5, 6, 0};
    mesh.positionIndices = uintVector({0, 1, 2, 1, 1, 3, 4, 5, 6, 2, 1, 3});
    mesh.normals = segmentationDoubles({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
    // Every corner of a triangle carries the triangle's own number. After a reorder the index
    // still names the source triangle, and a buffer that stayed behind gives itself away. The
    // materials do the same with 4 added.
    mesh.normalIndices = uintVector({0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3});
    mesh.tangents = segmentationDoubles({1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0});
    mesh.bitangents = segmentationDoubles({0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0});
    mesh.tangentIndices = mesh.normalIndices;
    for (int set = 0; set < 2; ++set) {
        mesh.addUvSet();
        mesh.uvSets[set] = segmentationDoubles({0, 0, 1, 0, 0, 1, 1, 1, 5, 5, 6, 5, 5, 6});
        mesh.uvIndexSets[set] = mesh.positionIndices;
    }
    mesh.triangleMaterials = uintVector({4, 5, 6, 7});
    mesh.materialIndex = -1;
    return mesh;
}

TEST_F(SegmentationTest, DroppedTrianglesTakeEveryBufferAlong)
{
    qvnx::Mesh mesh = meshWithOneDegenerateTriangle();
    ASSERT_TRUE(mesh.validate(false).ok()) << mesh.validate(false).messageText();
    // The degenerate triangle alone has a normal along y and an area of 0, so either value turning
    // up later means a buffer was not compacted with the rest.
    mesh.faceNormals = segmentationDoubles({0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1});
    mesh.triangleAreas = segmentationDoubles({0.5, 0, 0.25, 0.5});
    uv_fixtures::UvLogCapture log;
    qvn::ChartList charts;
    ASSERT_TRUE(qvn::computeSegmentation(mesh, 0, charts, qvnx::ops::UnwrapParams(), nullptr, 0, 1).ok());
    EXPECT_EQ(charts.size(), 2u);
    EXPECT_NE(log.info().find("Removed 1 degenerate triangles.\n"), std::string::npos);
    EXPECT_EQ(log.info().find("NaNs"), std::string::npos);
    EXPECT_TRUE(mesh.validate(false).ok()) << mesh.validate(false).messageText();
    EXPECT_TRUE(mesh.removedIndices.empty());
    EXPECT_TRUE(mesh.removedPositions.empty());
    // The seven positions stay, 21 numbers, so the surviving indices keep their meaning.
    EXPECT_EQ(mesh.positions->size(), 21u);

    // The far triangle now comes last; each triangle keeps its own normals, tangents, second
    // UV set, material and per-triangle data.
    const std::map<std::array<std::uint32_t, 3>, std::uint32_t> original{
        {{0, 1, 2}, 0}, {{4, 5, 6}, 2}, {{2, 1, 3}, 3}};
    ASSERT_EQ(mesh.positionIndices.size(), 9u);
    ASSERT_EQ(mesh.faceNormals.size(), 9u);
    ASSERT_EQ(mesh.triangleAreas.size(), 3u);
    const std::uint32_t cornersOfOriginal[4][3] = {{0, 1, 2}, {1, 1, 3}, {4, 5, 6}, {2, 1, 3}};
    const double areaOfOriginal[4] = {0.5, 0, 0.25, 0.5};
    std::vector<std::uint32_t> sources;
    for (std::uint32_t t = 0; t < 3; ++t) {
        const std::array<std::uint32_t, 3> corners{mesh.positionIndices[3 * t], mesh.positionIndices[3 * t + 1],
                                                   mesh.positionIndices[3 * t + 2]};
        // Corner order within a triangle is kept, so the three position indices identify the
        // source. The assertion ends the test before at() could throw on an unknown triple.
        ASSERT_TRUE(original.count(corners)) << t;
        const std::uint32_t source = original.at(corners);
        sources.push_back(source);
        EXPECT_EQ(mesh.triangleMaterials[t], 4 + source);
        EXPECT_EQ(mesh.faceNormals[3 * t + 2], 1.0);
        EXPECT_EQ(mesh.triangleAreas[t], areaOfOriginal[source]);
        for (std::uint32_t c = 0; c < 3; ++c) {
            EXPECT_EQ(mesh.normalIndices[3 * t + c], source);
            EXPECT_EQ(mesh.tangentIndices[3 * t + c], source);
            // Segmentation works on UV set 0; set 1 keeps its own indices and only has its
            // triangles moved.
            EXPECT_EQ(mesh.uvIndexSets[1][3 * t + c], cornersOfOriginal[source][c]);
        }
    }
    // After triangle 1 is dropped, 0, 2 and 3 remain. Triangles 0 and 3 form the square's chart
    // and come first, which puts 2 at the end.
    EXPECT_EQ(sources, (std::vector<std::uint32_t>{0, 3, 2}));
}

TEST_F(SegmentationTest, RefusedAnglesLeaveTheUvSetsButKeepTheRepair)
{
    qvnx::Mesh mesh = meshWithOneDegenerateTriangle();
    mesh.positions->vector()[0] = std::numeric_limits<double>::quiet_NaN();
    qvnx::ops::UnwrapParams params;
    // The value 200 is above the limit of 180. The repair runs before the angles are refused, so
    // its effects outlast the refusal.
    params.segmentationCutAngle = 200;
    uv_fixtures::UvLogCapture log;
    qvn::ChartList charts;
    const qvn::Result result = qvn::computeSegmentation(mesh, 0, charts, params, nullptr, 0, 1);
    EXPECT_EQ(result.code(), qvn::Result::kInvalidInput);
    EXPECT_NE(log.info().find("Replaced 1 NaNs with 0.\n"), std::string::npos);
    EXPECT_EQ((*mesh.positions)[0], 0.0);
    // Only the degenerate triangle is gone. The order is still 0, 2, 3, where a finished
    // segmentation would give 0, 3, 2.
    EXPECT_EQ(mesh.positionIndices.vector(), (std::vector<std::uint32_t>{0, 1, 2, 4, 5, 6, 2, 1, 3}));
    EXPECT_EQ(mesh.uvIndexSets[0].vector(), (std::vector<std::uint32_t>{0, 1, 2, 4, 5, 6, 2, 1, 3}));
    EXPECT_EQ(mesh.uvSets[0].size(), 14u);
    EXPECT_TRUE(mesh.validate(false).ok()) << mesh.validate(false).messageText();
}

TEST_F(SegmentationTest, ProgressRunsFromZeroToHundredInTheListenersRange)
{
    struct Case {
        double step;
        double end;
        bool finished;
    };
    // Step 3 of a range ending at 4 is the last one, so the listener is told to finish. With the
    // end at 7, steps remain and no finish may arrive.
    const Case cases[] = {{3, 4, true}, {3, 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        qvnx::Mesh mesh = meshOf(uv_fixtures::flatGrid(4, 4));
        RecordingListener listener;
        qvn::ChartList charts;
        ASSERT_TRUE(
            qvn::computeSegmentation(mesh, 0, charts, qvnx::ops::UnwrapParams(), &listener, c.step, c.end).ok());
        ASSERT_FALSE(listener.events.empty());
        EXPECT_EQ(listener.events[0], "begin 3 " + std::to_string(int(c.end)) + " Computing segmentation");
        EXPECT_EQ(listener.events.size(), c.finished ? 2u : 1u);
        ASSERT_GE(listener.values.size(), 2u);
        // The values run from 0 to 100 within this one step, not over the whole range, and may
        // repeat but not fall.
        EXPECT_EQ(listener.values.front(), 0.0);
        EXPECT_EQ(listener.values.back(), 100.0);
        EXPECT_TRUE(std::is_sorted(listener.values.begin(), listener.values.end()));
    }
}

TEST_F(SegmentationTest, InstalledServiceRecoversUvIslandsAsCharts)
{
    // Two triangles over the same four positions, laid out as two separate UV islands.
    qvnx::Mesh mesh;
    mesh.positions->vector() = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    mesh.positionIndices = uintVector({0, 1, 2, 2, 1, 3});
    mesh.addUvSet();
    // The triangles share positions 1 and 2 but no UV point, so only the UV indices separate them.
    mesh.uvSets[0] = segmentationDoubles({0, 0, 1, 0, 0, 1, 5, 5, 6, 5, 5, 6});
    mesh.uvIndexSets[0] = uintVector({0, 1, 2, 3, 4, 5});
    qvn::ChartList charts;
    mesh.segmentCharts(charts, 0);
    ASSERT_EQ(charts.size(), 2u);
    EXPECT_TRUE(mesh.validate(false).ok()) << mesh.validate(false).messageText();
    // Every corner keeps the UV coordinates its position had.
    const std::map<std::uint32_t, std::array<double, 2>> uvOfCorner[2] = {{{0, {0, 0}}, {1, {1, 0}}, {2, {0, 1}}},
                                                                          {{2, {5, 5}}, {1, {6, 5}}, {3, {5, 6}}}};
    for (std::uint32_t t = 0; t < 2; ++t) {
        // The triangles may come back in another order. One starts at position 0 and the other at
        // position 2, which tells them apart.
        const std::uint32_t island = mesh.positionIndices[3 * t] == 0 ? 0 : 1;
        for (std::uint32_t c = 0; c < 3; ++c) {
            // Indices into the UV set may be renumbered, so the coordinates behind them are
            // compared, not the indices.
            const std::uint32_t point = mesh.uvIndexSets[0][3 * t + c];
            const std::array<double, 2> uv{mesh.uvSets[0][2 * point], mesh.uvSets[0][2 * point + 1]};
            EXPECT_EQ(uv, uvOfCorner[island].at(mesh.positionIndices[3 * t + c])) << t << " " << c;
        }
    }
}

TEST_F(SegmentationTest, InstalledServiceLeavesAMeshWhoseUvIndexNamesNoPoint)
{
    qvnx::Mesh mesh;
    mesh.positions->vector() = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh.positionIndices = uintVector({0, 1, 2});
    mesh.addUvSet();
    mesh.uvSets[0] = segmentationDoubles({0, 0, 1, 0, 0, 1});
    // Three UV points exist, so index 9 names none. The call has to log an error and leave the UV
    // set and its indices as they were.
    mesh.uvIndexSets[0] = uintVector({0, 1, 9});
    uv_fixtures::UvLogCapture log;
    qvn::ChartList charts;
    mesh.segmentCharts(charts, 0);
    EXPECT_NE(log.error().find("ERROR: "), std::string::npos);
    EXPECT_EQ(mesh.uvIndexSets[0].vector(), (std::vector<std::uint32_t>{0, 1, 9}));
    EXPECT_EQ(mesh.uvSets[0].vector(), (std::vector<double>{0, 0, 1, 0, 0, 1}));
}

} // namespace
