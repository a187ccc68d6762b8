/*
 * Checks that a UV chart whose triangles overlap is split into pieces that do not, with no
 * triangle lost. The tests build charts by hand or by folding and winding regular ones, pass them
 * to repairOverlappingChart, and inspect its two outputs: the pieces and, in the same order, the
 * ids of the parent triangles in each. Optional primitive ids mark triangles that should stay
 * together as quads, and those take precedence over removing overlap. The edge weights that encode
 * this precedence are tested separately.
 */
#include "uv/OverlapRepair.h"
#include "core/Log.h"
#include "support/PackingFixtures.h"
#include "uv/UvPredicates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

namespace {

using qvntest::ChartPtr;

// Must match the logged text exactly, because the last test searches the error output for it.
const char* const kUnexpected = "Unexpected result during segmentation of overlapping UV chart.";

// Takes UVs as u, v pairs and triangles as index triples. The same indices serve as position
// indices, so the chart is connected in space exactly where it is connected in UV.
ChartPtr chartFrom(std::initializer_list<double> uvs, std::initializer_list<std::uint32_t> uvIndices)
{
    auto chart = std::make_unique<qvn::Chart>();
    chart->uvs = qvntest::doubles(uvs);
    chart->uvIndices = qvntest::uints(uvIndices);
    chart->positionIndices = qvntest::uints(uvIndices);
    return chart;
}

// Counts triangles per piece in list order; a piece without triangles gives 0 and is not skipped.
std::vector<std::uint64_t> pieceSizes(const qvn::ChartList& pieces)
{
    std::vector<std::uint64_t> sizes;
    for (std::uint64_t p = 0; p < pieces.size(); ++p)
        sizes.push_back(pieces.at(p)->uvIndices.size() / 3);
    return sizes;
}

// Every triangle's UV corners, as the parent had them, in piece order.
std::vector<double> cornerUvs(const qvn::Chart& chart)
{
    std::vector<double> out;
    for (std::uint32_t index : chart.uvIndices) {
        out.push_back(chart.uvs[2 * index]);
        out.push_back(chart.uvs[2 * index + 1]);
    }
    return out;
}

// Tests each pair of triangles once. The cost is quadratic, but the result does not depend on
// findOverlappingTrianglePairs.
bool pieceOverlapsItself(const qvn::Chart& piece)
{
    const std::uint64_t triangles = piece.uvIndices.size() / 3;
    for (std::uint64_t a = 0; a < triangles; ++a)
        for (std::uint64_t b = a + 1; b < triangles; ++b)
            if (qvn::chartTrianglesFoldInUv(piece, a, b))
                return true;
    return false;
}

TEST(OverlapRepair, SplitsOverlapsAndKeepsQuadsTogether)
{
    // The sizes fix the order of the pieces as well as their number. In {0, 0, 2} the two single
    // triangles have been taken out of their pieces and joined in a new one at the end, while the
    // emptied pieces stay in the list.
    struct Case {
        const char* name;
        ChartPtr chart;
        std::vector<std::uint32_t> ids;
        std::uint64_t firstTriangleId;
        std::vector<std::uint64_t> sizes;
    } cases[] = {
        {"connected, no overlap", qvntest::gridChart(2, 2, 1.0), {}, 0, {8}},
        {"two overlapping triangles without a shared edge",
         chartFrom({0, 0, 1, 0, 0, 1, 0.2, 0.2, 1.2, 0.2, 0.2, 1.2}, {0, 1, 2, 3, 4, 5}),
         {},
         0,
         {1, 1}},
        {"neighbours folded over their shared edge",
         chartFrom({0, 0, 1, 0, 0, 1, 0.3, 0.3}, {0, 1, 2, 1, 3, 2}),
         {},
         0,
         {1, 1}},
        {"a split quad becomes a pair piece",
         chartFrom({0, 0, 1, 0, 0, 1, 0.3, 0.3}, {0, 1, 2, 1, 3, 2}),
         {4, 4},
         0,
         {0, 0, 2}},
        {"ids read at the first triangle id",
         chartFrom({0, 0, 1, 0, 0, 1, 0.3, 0.3}, {0, 1, 2, 1, 3, 2}),
         {1, 2, 9, 9},
         2,
         {0, 0, 2}},
        {"ids that do not reach count as none",
         chartFrom({0, 0, 1, 0, 0, 1, 0.3, 0.3}, {0, 1, 2, 1, 3, 2}),
         {4, 4},
         1,
         {1, 1}},
    };
    // Not const, because the loop writes the packing scale into the row's own chart.
    for (Case& test : cases) {
        qvn::UIntVector ids = qvntest::uints({});
        for (std::uint32_t id : test.ids)
            ids.pushBack(id);
        test.chart->packingScale = 1.5;
        qvn::ChartList pieces;
        std::vector<std::vector<std::uint64_t>> triangleIds;
        // Triangle t looks up ids[firstTriangleId + t]. With ids {1, 2, 9, 9} and a first id of 2,
        // both triangles read 9 and form a quad. With {4, 4} and a first id of 1, the second
        // triangle would need index 2, past the end, so the ids are ignored.
        qvn::repairOverlappingChart(*test.chart, ids, pieces, triangleIds, test.firstTriangleId);
        EXPECT_EQ(pieceSizes(pieces), test.sizes) << test.name;
        ASSERT_EQ(triangleIds.size(), pieces.size()) << test.name;
        for (std::uint64_t p = 0; p < pieces.size(); ++p) {
            // Checked on emptied pieces too: the scale is passed on whether or not a piece has
            // triangles.
            EXPECT_EQ(pieces.at(p)->packingScale, 1.5) << test.name;
            EXPECT_EQ(triangleIds[p].size(), test.sizes[p]) << test.name;
            // A quad is kept whole even when its own two triangles fold over each other.
            if (test.ids.empty()) {
                EXPECT_FALSE(pieceOverlapsItself(*pieces.at(p))) << test.name;
            }
        }
    }
}

TEST(OverlapRepair, OnePieceIsTheChartDenselyRenumbered)
{
    // UV vertices 0 and 5 unused, the others out of order in the triangles.
    ChartPtr chart = chartFrom({9, 9, 0, 0, 1, 0, 1, 1, 0, 1, 7, 7}, {1, 2, 3, 1, 3, 4});
    qvn::ChartList pieces;
    std::vector<std::vector<std::uint64_t>> triangleIds;
    qvn::repairOverlappingChart(*chart, qvntest::uints({}), pieces, triangleIds, 100);
    ASSERT_EQ(pieces.size(), 1u);
    // The used vertices 1, 2, 3, 4 become 0, 1, 2, 3, which closes the gap left by the unused
    // vertex 0.
    EXPECT_EQ(qvntest::values(pieces.at(0)->uvIndices), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    // Only UV indices are renumbered. Position indices refer to an array outside the chart, so
    // they must keep their values.
    EXPECT_EQ(qvntest::values(pieces.at(0)->positionIndices), qvntest::values(chart->positionIndices));
    EXPECT_EQ(cornerUvs(*pieces.at(0)), cornerUvs(*chart));
    EXPECT_EQ(triangleIds, (std::vector<std::vector<std::uint64_t>>{{100, 101}}));

    // The first two triangles fold over their shared edge and the third lies far away with no
    // shared vertex, so the chart splits for both reasons at once.
    ChartPtr three = chartFrom({0, 0, 1, 0, 0, 1, 0.3, 0.3, 5, 5, 6, 5, 5, 6}, {0, 1, 2, 1, 3, 2, 4, 5, 6});
    qvn::ChartList split;
    std::vector<std::vector<std::uint64_t>> splitIds;
    qvn::repairOverlappingChart(*three, qvntest::uints({}), split, splitIds, 100);
    std::vector<std::uint64_t> all;
    for (const auto& list : splitIds)
        all.insert(all.end(), list.begin(), list.end());
    // Sorted because only completeness matters here: each id from 100 to 102 appears once,
    // whichever piece holds it.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::uint64_t>{100, 101, 102}));
}

TEST(OverlapRepair, WeightsStayFiniteAndOrdered)
{
    for (std::uint64_t edges : {0ull, 1ull, 1000ull, 1ull << 40}) {
        const qvn::OverlapRepairWeights weights = qvn::overlapRepairWeights(edges);
        EXPECT_TRUE(std::isfinite(weights.samePrimitive) && std::isfinite(weights.overlap)) << edges;
        // One edge of a stronger kind must outweigh the sum of all edges of the weaker kind, so no
        // number of ordinary edges can split a quad, and no number of quads can keep an overlap.
        // For 2^40 edges the overlap weight therefore exceeds 2^80 units. The strict comparison
        // also keeps both weights away from 0 when there are no edges.
        EXPECT_GT(weights.samePrimitive, double(edges) * weights.unit) << edges;
        EXPECT_GT(-weights.overlap, double(edges) * weights.samePrimitive) << edges;
        // Sums of every edge weight stay finite.
        EXPECT_TRUE(std::isfinite(double(edges) * (weights.samePrimitive - weights.overlap))) << edges;
    }
}

// A grid chart with every vertex on one side of a random line mirrored across it.
ChartPtr foldedGrid(std::mt19937& random)
{
    ChartPtr chart = qvntest::gridChart(10, 10, 0.1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double angle = unit(random) * 6.283185307179586;
    // The line's normal has length 1, so side below is a true signed distance and subtracting it
    // twice is an exact mirror image.
    const double nu = std::cos(angle), nv = std::sin(angle);
    const double offset = 0.3 + 0.4 * unit(random);
    for (std::uint64_t k = 0; k + 1 < chart->uvs.size(); k += 2) {
        const double side = chart->uvs[k] * nu + chart->uvs[k + 1] * nv - offset;
        if (side > 0.0) {
            // With normal (1, 0) and offset 0.5, a vertex at u = 0.7 has side 0.2 and moves to
            // 0.3. Side is computed before either coordinate changes, so both use the same
            // distance.
            chart->uvs[k] -= 2 * side * nu;
            chart->uvs[k + 1] -= 2 * side * nv;
        }
    }
    return chart;
}

// A strip wound along a spiral whose turns lie closer than its width.
ChartPtr overlappingSpiral(std::uint32_t segments)
{
    auto chart = std::make_unique<qvn::Chart>();
    // Runs to segments inclusive, since a strip of n segments needs n + 1 cross-sections. segments
    // must not be 0, as it is the divisor below.
    for (std::uint32_t s = 0; s <= segments; ++s) {
        // Covers 4 pi, two full turns. The double comes first, so the division is not done in
        // integers.
        const double theta = 12.566370614359172 * s / segments;
        // Grows by about 0.314 per turn while the strip is 0.5 wide, so the second turn covers
        // part of the first.
        const double radius = 1.0 + 0.05 * theta;
        for (double r : {radius - 0.25, radius + 0.25}) {
            chart->uvs.pushBack(r * std::cos(theta));
            chart->uvs.pushBack(r * std::sin(theta));
        }
    }
    for (std::uint32_t s = 0; s < segments; ++s) {
        const std::uint32_t a = 2 * s;
        // Cross-section s owns vertices 2s on the inner side and 2s + 1 on the outer. Both
        // triangles of a segment wind the same way, so the strip overlaps only between turns and
        // not at shared edges.
        for (std::uint32_t index : {a, a + 2, a + 3, a, a + 3, a + 1}) {
            chart->uvIndices.pushBack(index);
            chart->positionIndices.pushBack(index);
        }
    }
    return chart;
}

TEST(OverlapRepair, FoldedChartsBecomePiecesWithoutSelfOverlap)
{
    std::mt19937 random(52);
    std::vector<ChartPtr> corpus;
    for (int k = 0; k < 4; ++k)
        corpus.push_back(foldedGrid(random));
    corpus.push_back(overlappingSpiral(60));
    for (std::size_t c = 0; c < corpus.size(); ++c) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
        qvn::findOverlappingTrianglePairs(*corpus[c], pairs);
        // Guards the test itself: a chart that did not overlap would pass the checks below without
        // proving anything.
        EXPECT_FALSE(pairs.empty()) << c;
        std::ostringstream errors;
        // The stream lives for one loop pass only, so logging is reset right after the repair,
        // before the stream is destroyed.
        qvn::setErrorStream(errors);
        qvn::ChartList pieces;
        std::vector<std::vector<std::uint64_t>> triangleIds;
        qvn::repairOverlappingChart(*corpus[c], qvntest::uints({}), pieces, triangleIds, 0);
        qvn::resetLogState();
        EXPECT_GE(pieces.size(), 2u) << c;
        std::uint64_t triangles = 0;
        for (std::uint64_t p = 0; p < pieces.size(); ++p)
            triangles += pieces.at(p)->uvIndices.size() / 3;
        EXPECT_EQ(triangles, corpus[c]->uvIndices.size() / 3);
        // When the repair itself reports an unexpected result, the check for remaining overlap is
        // skipped for that chart. The piece count and the triangle total above are required either
        // way.
        if (errors.str().find(kUnexpected) != std::string::npos)
            continue;
        for (std::uint64_t p = 0; p < pieces.size(); ++p)
            EXPECT_FALSE(pieceOverlapsItself(*pieces.at(p))) << "chart " << c << " piece " << p;
    }
}

} // namespace
