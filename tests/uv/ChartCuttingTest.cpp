/*
 * Checks the operations that break charts of triangles into several charts: moving repeated
 * triangles out, cutting charts that are closed or have a handle, and splitting one chart on
 * request. Tests build charts from fixture meshes, run one operation and inspect the resulting
 * ChartList. Since triangles change places on the way, the operations also reorder a flat list of
 * triangle ids, whose entry n names the source of the n-th triangle counted through all charts in
 * list order. The checks therefore walk charts and ids together with one running counter, and
 * comparing positions through the ids shows whether the two are still in step.
 */
#include "uv/ChartCutting.h"

#include "tests/uv/support/UvFixtures.h"
#include "uv/ChartMesh.h"
#include "uv/ChartOps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Indices = std::vector<std::uint32_t>;

// One chart over every triangle of the mesh, with UV vertices numbered from its positions.
qvn::Chart* wholeMeshChart(const uv_fixtures::TestMesh& mesh)
{
    // The positions have to be set before initChartUvIndices, which derives the UV numbering from
    // them. Callers push the result onto a ChartList or end it with destroyChart.
    qvn::Chart* chart = qvn::createChart();
    chart->positionIndices = uv_fixtures::uintVector(mesh.indices);
    qvn::initChartUvIndices(*chart);
    return chart;
}

// Starting from the identity, the list after an operation is itself the permutation that was
// applied.
qvn::UIntVector identityIds(std::uint32_t count)
{
    qvn::UIntVector ids;
    ids.resize(count);
    std::iota(ids.begin(), ids.end(), 0u);
    return ids;
}

// The indices are copied, so a snapshot taken before a cut stays usable when the list's charts are
// replaced.
std::vector<Indices> piecePositions(const qvn::ChartList& charts)
{
    std::vector<Indices> pieces;
    for (std::uint64_t i = 0; i < charts.size(); ++i)
        pieces.push_back(charts.at(i)->positionIndices.vector());
    return pieces;
}

// Every piece is an open disc, and triangle ids name each piece triangle's source.
void expectOpenDiscs(const qvn::ChartList& charts, const qvn::UIntVector& triangleIds, const Indices& source)
{
    // This counter is not reset per piece, because triangleIds is one list for all the charts.
    std::uint64_t next = 0;
    for (std::uint64_t i = 0; i < charts.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "piece " << i);
        const qvn::Chart& piece = *charts.at(i);
        qvn::ChartMesh mesh;
        // The mesh is built from the UV indices, not the positions: two sides of a cut share
        // positions but have separate UV vertices, so only the UV indices show the cut as a
        // border.
        ASSERT_TRUE(qvn::buildChartMesh(piece.uvIndices, piece.uvs.size() / 2, mesh).ok());
        EXPECT_TRUE(mesh.isManifold);
        const auto loops = static_cast<std::int64_t>(mesh.boundaryLoops.size());
        EXPECT_GE(loops, 1);
        // Euler's formula with a face put over each border loop: V - E + F + loops is 2 for a
        // connected surface without handles. One triangle gives 3 - 3 + 1 + 1 = 2, a torus gives
        // 0, and two loose discs would give 4. A closed sphere gives 2 as well, which is why at
        // least one loop is required above.
        EXPECT_EQ(static_cast<std::int64_t>(piece.uvs.size() / 2) - static_cast<std::int64_t>(mesh.edgeCount()) +
                      static_cast<std::int64_t>(piece.uvIndices.size() / 3) + loops,
                  2);
        EXPECT_EQ(piece.packingScale, 0.0);
        for (std::uint64_t t = 0; t < piece.positionIndices.size() / 3; ++t, ++next)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(piece.positionIndices[3 * t + k], source[3 * triangleIds[next] + k]);
    }
    // The comparison above would accept a triangle that occurs twice while another is lost;
    // sorting the ids shows that each source triangle is used exactly once.
    std::vector<std::uint32_t> sorted = triangleIds.vector();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, identityIds(static_cast<std::uint32_t>(source.size() / 3)).vector());
}

} // namespace

TEST(SeparateDuplicateTrianglesTest, RepeatedTrianglesMoveIntoChartsOfTheirOwn)
{
    qvn::ChartList charts;
    qvn::Chart* first = qvn::createChart();
    // The second triangle, (3, 2, 1), has the vertices of the first in reverse order and still
    // counts as a repeat.
    first->positionIndices = uv_fixtures::uintVector({1, 2, 3, 3, 2, 1, 4, 5, 6});
    first->uvIndices = uv_fixtures::uintVector({0, 1, 2, 2, 1, 0, 3, 4, 5});
    first->uvs.vector() = {0, 0, 1, 0, 0, 1, 5, 5, 6, 5, 5, 6};
    first->packingScale = 0.25;
    charts.pushBack(first);
    qvn::Chart* second = qvn::createChart();
    // This (1, 2, 3) also occurs in the first chart but stays here, as triangles are only compared
    // within their own chart.
    second->positionIndices = uv_fixtures::uintVector({1, 2, 3, 1, 1, 4});
    qvn::initChartUvIndices(*second);
    charts.pushBack(second);
    qvn::UIntVector ids = uv_fixtures::uintVector({10, 11, 12, 13, 14});

    qvn::separateDuplicateTriangles(charts, &ids);
    ASSERT_EQ(charts.size(), 3u);
    EXPECT_EQ(charts.at(0)->positionIndices.vector(), (Indices{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(charts.at(0)->uvIndices.vector(), (Indices{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(charts.at(0)->uvs.size(), 12u);
    // (1, 1, 4) has the index sum of (1, 2, 3) but another vertex: both stay.
    EXPECT_EQ(charts.at(1)->positionIndices.vector(), (Indices{1, 2, 3, 1, 1, 4}));
    const qvn::Chart& moved = *charts.at(2);
    EXPECT_EQ(moved.positionIndices.vector(), (Indices{3, 2, 1}));
    // The moved triangle gets UV vertices of its own, numbered from 0 in corner order. Its old
    // corners 2, 1, 0 had the UVs (0, 1), (1, 0), (0, 0), which are copied in that order.
    EXPECT_EQ(moved.uvIndices.vector(), (Indices{0, 1, 2}));
    EXPECT_EQ(moved.uvs.vector(), (std::vector<double>{0, 1, 1, 0, 0, 0}));
    EXPECT_EQ(moved.packingScale, 0.25);
    // The new chart is appended to the list, so id 11 moves from the second place to the end and
    // the ids after it move up by one.
    EXPECT_EQ(ids.vector(), (Indices{10, 12, 13, 14, 11}));
}

TEST(CutChartsTest, ClosedAndNonDiscChartsAreCutIntoOpenDiscs)
{
    struct Case {
        const char* name;
        uv_fixtures::TestMesh mesh;
        bool cut;
    };
    // What matters is a border and no handle. The cylinder has two border loops and stays whole,
    // while the torus with a hole has a border but is cut because of its handle. The bow tie is
    // left alone too.
    const Case cases[] = {
        {"one triangle", uv_fixtures::oneTriangle(), false},
        {"flat grid", uv_fixtures::flatGrid(10, 10), false},
        {"open cylinder", uv_fixtures::tube(12, 3, false), false},
        {"bow tie (not manifold)", uv_fixtures::bowTie(), false},
        {"tetrahedron", uv_fixtures::tetrahedron(), true},
        {"cube", uv_fixtures::cube(), true},
        {"torus", uv_fixtures::tube(12, 8, true), true},
        {"torus with a hole", uv_fixtures::torusWithHole(12, 8, 5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture has to exist before the cut runs, since the messages checked below are
        // logged during it.
        uv_fixtures::UvLogCapture log;
        qvn::ChartList charts;
        charts.pushBack(wholeMeshChart(c.mesh));
        const std::vector<Indices> before = piecePositions(charts);
        qvn::UIntVector ids = identityIds(static_cast<std::uint32_t>(c.mesh.triangleCount()));
        qvn::cutChartsWhereNeeded(charts, {}, &ids);
        if (!c.cut) {
            EXPECT_EQ(piecePositions(charts), before);
            EXPECT_EQ(ids.vector(), identityIds(static_cast<std::uint32_t>(c.mesh.triangleCount())).vector());
            EXPECT_THAT(log.info(),
                        testing::HasSubstr("All resulting charts were open and had zero genus, no chart was split.\n"));
            continue;
        }
        // The exact number of pieces is up to the segmentation, so only a lower bound is fixed
        // here. One piece takes the place of the old chart, which is why the log counts size() - 1
        // new ones.
        EXPECT_GE(charts.size(), 2u);
        expectOpenDiscs(charts, ids, c.mesh.indices);
        EXPECT_THAT(log.info(),
                    testing::HasSubstr("1 charts were closed or did not have zero genus and needed to be cut.\nCutting "
                                       "led to " +
                                       std::to_string(charts.size() - 1) + " new charts.\n"));
    }
}

TEST(CutChartsTest, PassKeepsTriangleIdsInStepAcrossSeveralCharts)
{
    // An open grid chart, then a closed tetrahedron whose triangles came from segmented
    // triangles 7, 4, 6, 5, then nothing to cut again.
    uv_fixtures::UvLogCapture log;
    uv_fixtures::TestMesh both = uv_fixtures::flatGrid(2, 1);
    const uv_fixtures::TestMesh tetra = uv_fixtures::tetrahedron();
    qvn::ChartList charts;
    charts.pushBack(wholeMeshChart(both));
    charts.pushBack(wholeMeshChart(tetra));
    // The grid has 2 quads and so 4 triangles, which own entries 0 to 3; the tetrahedron owns
    // entries 4 to 7.
    qvn::UIntVector ids = uv_fixtures::uintVector({0, 1, 2, 3, 7, 4, 6, 5});
    qvn::cutChartsWhereNeeded(charts, {}, &ids);
    ASSERT_GE(charts.size(), 3u);
    EXPECT_EQ(charts.at(0)->positionIndices.vector(), both.indices);
    EXPECT_EQ((Indices(ids.begin(), ids.begin() + 4)), (Indices{0, 1, 2, 3}));
    // Each tetrahedron piece triangle still names its own segmented triangle.
    const Indices tetraIds{7, 4, 6, 5};
    std::uint64_t next = 4;
    for (std::uint64_t i = 1; i < charts.size(); ++i) {
        const qvn::Chart& piece = *charts.at(i);
        for (std::uint64_t t = 0; t < piece.positionIndices.size() / 3; ++t, ++next) {
            // The position of the id in tetraIds is the triangle's place in the uncut tetrahedron:
            // id 6 is at 2, so the piece is compared with triangle 2. An unknown id gives 4 and
            // stops the test before the indices are read out of range.
            const std::size_t local = std::find(tetraIds.begin(), tetraIds.end(), ids[next]) - tetraIds.begin();
            ASSERT_LT(local, 4u);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(piece.positionIndices[3 * t + k], tetra.indices[3 * local + k]);
        }
    }
    EXPECT_EQ(next, 8u);

    qvn::ChartList none;
    qvn::UIntVector noIds;
    qvn::cutChartsWhereNeeded(none, {}, &noIds);
    EXPECT_TRUE(none.empty());

    // A chart not given UV vertices yet, and an index past the list, are left alone.
    qvn::ChartList bare;
    qvn::Chart* chart = qvn::createChart();
    chart->positionIndices = uv_fixtures::uintVector(tetra.indices);
    bare.pushBack(chart);
    // The triangle ids are optional, so null is passed here. A false result means nothing was cut,
    // and the pointer comparison below shows that the chart was not replaced by a copy.
    EXPECT_FALSE(qvn::cutChartIfNeeded(bare, {}, 0, nullptr));
    EXPECT_FALSE(qvn::cutChartIfNeeded(bare, {}, 1, nullptr));
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare.at(0), chart);
}

TEST(CutChartsTest, PrimitiveIdsAreReadThroughTheTriangleIds)
{
    // The cube as one chart, with one primitive per face. In the second fixture the chart's
    // triangle k came from segmented triangle (k + 1) mod 12, and the ids are numbered that
    // way: both must give the same pieces.
    const uv_fixtures::TestMesh box = uv_fixtures::cube();
    // Primitive ids are looked up by segmented triangle, not by place in the chart. Triangles 2f
    // and 2f + 1 make up face f, hence k / 2.
    std::vector<std::uint32_t> byChartTriangle(12);
    std::vector<std::uint32_t> bySegmentedTriangle(12);
    Indices rotated(12);
    for (std::uint32_t k = 0; k < 12; ++k) {
        byChartTriangle[k] = k / 2;
        rotated[k] = (k + 1) % 12;
        // Chart triangle 0 came from segmented triangle 1, so entry 1 holds face 0; chart triangle
        // 11 came from segmented triangle 0, so entry 0 holds face 5.
        bySegmentedTriangle[rotated[k]] = k / 2;
    }
    qvn::ChartList direct;
    direct.pushBack(wholeMeshChart(box));
    qvn::UIntVector directIds = identityIds(12);
    qvn::cutChartsWhereNeeded(direct, byChartTriangle, &directIds);

    qvn::ChartList mapped;
    mapped.pushBack(wholeMeshChart(box));
    qvn::UIntVector mappedIds = uv_fixtures::uintVector(rotated);
    qvn::cutChartsWhereNeeded(mapped, bySegmentedTriangle, &mappedIds);

    EXPECT_EQ(piecePositions(mapped), piecePositions(direct));
    // Both runs put the same chart triangle at place k; where the direct run calls it 11, the
    // mapped run calls it (11 + 1) % 12 = 0.
    for (std::size_t k = 0; k < 12; ++k)
        EXPECT_EQ(mappedIds[k], (directIds[k] + 1) % 12);
    expectOpenDiscs(direct, directIds, box.indices);
}

TEST(SegmentChartTest, SplitsIntoPiecesWithTheirOwnUvVertices)
{
    // A flat grid already has a border and no handle, so the cutting pass would keep it whole;
    // resegmentChart splits it all the same.
    const uv_fixtures::TestMesh grid = uv_fixtures::flatGrid(3, 3);
    qvn::Chart* chart = wholeMeshChart(grid);
    chart->packingScale = 2.0;
    // The shift comes after the UV numbering, so the UV indices still start at 0 and the two index
    // lists can no longer be mistaken for each other.
    for (std::uint32_t& index : chart->positionIndices)
        index += 100; // pieces name mesh positions, not the chart's local numbering
    qvn::ChartList pieces;
    qvn::UIntVector order;
    EXPECT_TRUE(qvn::resegmentChart(*chart, {}, pieces, &order).ok());
    ASSERT_GE(pieces.size(), 2u);
    std::uint64_t next = 0;
    for (std::uint64_t i = 0; i < pieces.size(); ++i) {
        const qvn::Chart& piece = *pieces.at(i);
        EXPECT_EQ(piece.uvIndices.size(), piece.positionIndices.size());
        // The chart's scale of 2.0 is not passed on, whereas a chart made by
        // separateDuplicateTriangles keeps the scale of its source.
        EXPECT_EQ(piece.packingScale, 0.0);
        for (std::uint64_t t = 0; t < piece.positionIndices.size() / 3; ++t, ++next)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(piece.positionIndices[3 * t + k], chart->positionIndices[3 * order[next] + k]);
    }
    // 3 * 3 quads of 2 triangles: none is lost or added.
    EXPECT_EQ(next, 18u);
    // This chart was never put into a list, and resegmentChart leaves it to the caller.
    qvn::destroyChart(chart);
}
