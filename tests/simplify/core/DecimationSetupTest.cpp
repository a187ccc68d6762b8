#include "tests/simplify/support/CoreStateFixtures.h"

#include "bench/decimation/SineGrid.h"
#include "simplify/Decimator.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using decimation_fixtures::LogCapture;
using decimation_fixtures::PlainRun;
using qvn::CollapseEdge;

namespace {

// Two unit right triangles (legs 1, mean edge length (2 + sqrt 2) / 3) whose nearest
// vertices (1 and 3) lie `gap` mean edge lengths apart along x.
std::vector<double> twoPieces(double gap)
{
    const double mean = (2.0 + std::sqrt(2.0)) / 3.0;
    const double x = 1.0 + gap * mean;
    return {0, 0, 0, 1, 0, 0, 0, 1, 0, x, 0, 0, x + 1, 0, 0, x, 1, 0};
}
const std::vector<std::uint32_t> kTwoPieceFaces = {0, 1, 2, 3, 4, 5};

std::vector<CollapseEdge> virtualEdges(const qvn::CollapseRun& run)
{
    std::vector<CollapseEdge> found;
    std::copy_if(run.edges.begin(), run.edges.end(), std::back_inserter(found),
                 [](const CollapseEdge& e) { return e.isVirtual(); });
    return found;
}

} // namespace

TEST(DecimationSetup, LogsItsStepsInOrderBeforeTheLoop)
{
    struct Case {
        const char* name;
        bool merge;
        double threshold;
        std::vector<std::string> expectedPrefixes;
    };
    const std::vector<std::string> core = {"Building connectivity helper structures.",
                                           "Using reference (mean) edge length of "};
    const std::vector<std::string> tail = {"Setting up collapsable edges and vertices.", "Computing initial quadrics.",
                                           "Initializing edges.", "Start collapsing."};
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const std::vector<std::string> merging = {"Collapse unconnected vertices enabled, removing duplicate vertices.",
                                              "Removed duplicate vertices in "};
    const std::vector<std::string> virtuals = {"Finding closeby vertices to add virtual edges.",
                                               "Added 1 virtual edges."};
    const Case cases[] = {
        {"merging with a threshold", true, 0.005, join({merging, core, virtuals, tail})},
        {"merging without a threshold", true, 0.0, join({merging, core, tail})},
        {"no merging", false, 0.005, join({core, tail})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvn::DoubleVector positions;
        positions.vector() = twoPieces(0.004);
        // An unused vertex and a degenerate face, which go in every case.
        positions.vector().insert(positions.vector().end(), {5, 5, 5});
        qvn::UIntVector indices;
        indices.vector() = kTwoPieceFaces;
        indices.vector().insert(indices.vector().end(), {0, 0, 1});
        qvn::SimplificationParams params;
        params.collapseUnconnectedVertices = c.merge;
        params.collapseDistanceThreshold = c.threshold;
        params.maxVertexVirtualEdges = 200;
        qvn::Metrics metrics;
        LogCapture log;
        const qvn::Result result =
            qvn::decimateNoAttributes({positions, indices}, params, {{1000, ""}}, nullptr, metrics);
        EXPECT_TRUE(result.ok());
        const std::vector<std::string> lines = log.infoLines();
        ASSERT_GE(lines.size(), c.expectedPrefixes.size()) << log.info();
        for (std::size_t i = 0; i < c.expectedPrefixes.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.expectedPrefixes[i], 0), 0u) << lines[i];
        EXPECT_EQ(indices.vector(), kTwoPieceFaces);
        EXPECT_EQ(positions.size(), 18u);
    }
}

TEST(DecimationSetup, VirtualEdgesJoinOnlyCloseVerticesWithoutACommonEdge)
{
    struct Case {
        const char* name;
        std::vector<double> positions;
        std::vector<std::uint32_t> indices;
        std::int64_t maxPerVertex;
        bool parts;
        std::vector<CollapseEdge> expected;
        const char* addedLine;
    };
    // A thin triangle whose short edge (0.02 long) lies within a threshold of 0.1 mean
    // edge lengths: the virtual edge found along it repeats the real one.
    const std::vector<double> thin = {0, 0, 0, 0.02, 0, 0, 0.01, 1, 0};
    const Case cases[] = {
        {"0.004 apart", twoPieces(0.004), kTwoPieceFaces, 200, false, {{0, 1, 3, -1}}, "Added 1 virtual edges."},
        {"0.006 apart", twoPieces(0.006), kTwoPieceFaces, 200, false, {}, "Added 0 virtual edges."},
        {"one result per vertex is the vertex itself",
         twoPieces(0.004),
         kTwoPieceFaces,
         1,
         false,
         {},
         "Added 0 virtual edges."},
        {"pieces in different parts", twoPieces(0.004), kTwoPieceFaces, 200, true, {}, "Added 0 virtual edges."},
        {"the pair shares a real edge", thin, {0, 1, 2}, 200, false, {}, "Added 0 virtual edges."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainRun run(c.positions, c.indices);
        run.params.maxVertexVirtualEdges = c.maxPerVertex;
        if (c.indices.size() == 3)
            run.params.collapseDistanceThreshold = 0.1;
        if (c.parts)
            run.useParts({3, 6}, {9, 18});
        LogCapture log;
        qvn::CollapseRun collapse;
        ASSERT_TRUE(qvn::setUpEdgeCollapse(run.state, collapse).ok());
        EXPECT_EQ(virtualEdges(collapse), c.expected);
        EXPECT_NE(log.info().find(std::string(c.addedLine) + "\n"), std::string::npos) << log.info();
        EXPECT_TRUE(std::is_sorted(collapse.edges.begin(), collapse.edges.end(), [](const auto& a, const auto& b) {
            return a.lowVertex != b.lowVertex ? a.lowVertex < b.lowVertex : a.highVertex < b.highVertex;
        }));
    }
}

TEST(DecimationSetup, CoincidentVerticesAreMergedOrKeptInRingsNeverJoinedVirtually)
{
    // The split quad of the preparation tests: coincident vertices 1/3 and 2/4.
    const std::vector<double> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const std::vector<std::uint32_t> faces = {0, 1, 2, 3, 5, 4};
    PlainRun merged(positions, faces);
    qvn::CollapseRun run;
    ASSERT_TRUE(qvn::setUpEdgeCollapse(merged.state, run).ok());
    EXPECT_TRUE(virtualEdges(run).empty());
    EXPECT_EQ(merged.positions.size(), 12u);

    // Kept apart by material borders: they form rings and get no virtual edge.
    PlainRun seams(positions, faces);
    seams.params.preserveMaterialBorders = true;
    seams.useTriangleIds({0, 1});
    qvn::prepareDecimationMesh(seams.state, true);
    std::vector<CollapseEdge> added;
    qvn::addVirtualEdges(seams.state, 0.5, 200, added);
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(seams.state.twinOf, (std::vector<std::int32_t>{-1, 3, 4, 1, 2, -1}));
    PlainRun withRings(positions, faces);
    withRings.params.preserveMaterialBorders = true;
    withRings.useTriangleIds({0, 1});
    LogCapture log;
    qvn::CollapseRun ringRun;
    EXPECT_TRUE(qvn::setUpEdgeCollapse(withRings.state, ringRun).ok());
    EXPECT_EQ(withRings.state.twinOf, (std::vector<std::int32_t>{-1, 3, 4, 1, 2, -1}));
}

TEST(DecimationSetup, HeapAndIncidentListsAreBuiltFromTheEdgeList)
{
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;
    qvnbench::makeSineGrid(7, 5, positions, indices);
    PlainRun run(positions, indices);
    run.params.vertexWeightFactor = 2.0;
    run.params.secondaryWeightFactor = std::nan("");
    qvn::CollapseRun collapse;
    ASSERT_TRUE(qvn::setUpEdgeCollapse(run.state, collapse).ok());

    const std::size_t edgeCount = collapse.edges.size();
    EXPECT_EQ(edgeCount, 6u * 5 + 7u * 4 + 6u * 4);
    EXPECT_EQ(collapse.heap.capacity(), std::size_t(1.2 * double(edgeCount)));
    EXPECT_EQ(collapse.rebuildLimit, std::uint64_t(1.1 * double(edgeCount)));
    EXPECT_EQ(run.params.vertexWeightFactor, 1.0);
    EXPECT_EQ(run.params.secondaryWeightFactor, 1.0);
    EXPECT_EQ(run.state.vertexCount, 35u);
    EXPECT_EQ(run.state.faceCount, 48u);
    EXPECT_EQ(collapse.initialFaceCount, 48u);

    ASSERT_EQ(collapse.heap.size(), edgeCount);
    EXPECT_TRUE(std::is_heap(collapse.heap.begin(), collapse.heap.end(), qvn::HeapOrder{}));
    for (const qvn::HeapEntry& entry : collapse.heap) {
        EXPECT_FALSE(entry.isStale(collapse.edges.data()));
        EXPECT_EQ(entry.cost, qvn::toHeapCost(qvn::edgeCost(collapse.edges[entry.edge], run.state)));
    }
    // Each edge appears at its low and at its high end, in list order.
    for (std::size_t v = 0; v < run.state.vertexRecords.size(); ++v) {
        const qvn::IncidentEdgeList& incident = run.state.vertexRecords[v].incidentEdges;
        EXPECT_TRUE(std::is_sorted(incident.begin(), incident.end()));
        for (const CollapseEdge* edge : qvn::incidentEdgesOf(run.state, std::uint32_t(v)))
            EXPECT_TRUE(edge->lowVertex == v || edge->highVertex == v);
    }
    std::size_t listed = 0;
    for (const auto& record : run.state.vertexRecords)
        listed += record.incidentEdges.size();
    EXPECT_EQ(listed, 2 * edgeCount);
    EXPECT_TRUE(run.state.doubleSidedFaces.size() == 0);
}

TEST(DecimationSetup, MeanEdgeLengthSkipsEdgesOfUnknownLength)
{
    PlainRun run({0, 0, 0, 2, 0, 0, 0, 2, 0, NAN, 0, 0}, {0, 1, 2, 0, 3, 1});
    LogCapture log;
    qvn::CollapseRun collapse;
    ASSERT_TRUE(qvn::setUpEdgeCollapse(run.state, collapse).ok());
    // Edges 0-1, 0-2 (length 2) and 1-2 (2 sqrt 2); edges to the NaN vertex do not count.
    const double mean = (4.0 + 2.0 * std::sqrt(2.0)) / 3.0;
    EXPECT_DOUBLE_EQ(run.state.positionScale, 1.0 / mean);
    EXPECT_DOUBLE_EQ(run.positions[3], 2.0 / mean);

    // No edge at all: the mean is logged as 0 and nothing is scaled.
    PlainRun empty({1, 2, 3}, {});
    LogCapture emptyLog;
    qvn::CollapseRun emptyRun;
    ASSERT_TRUE(qvn::setUpEdgeCollapse(empty.state, emptyRun).ok());
    EXPECT_NE(emptyLog.info().find("Using reference (mean) edge length of 0\n"), std::string::npos);
    EXPECT_EQ(empty.state.positionScale, 1.0);
    EXPECT_EQ(empty.positions, (std::vector<double>{}));
}

TEST(DecimationSetup, ScaledPositionsDoNotDependOnTheThreadCount)
{
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;
    qvnbench::makeSineGrid(101, 51, positions, indices);
    const int previous = omp_get_max_threads();
    std::vector<std::vector<double>> results;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        PlainRun run(positions, indices);
        qvn::CollapseRun collapse;
        ASSERT_TRUE(qvn::setUpEdgeCollapse(run.state, collapse).ok());
        results.push_back(run.positions);
    }
    omp_set_num_threads(previous);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_NE(results[0], positions);
}

namespace {

bool samePairs(const std::vector<qvn::EdgeRecord>& a, const std::vector<qvn::EdgeRecord>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const qvn::EdgeRecord& x, const qvn::EdgeRecord& y) {
        return x.tag == y.tag && x.lowVertex == y.lowVertex && x.highVertex == y.highVertex && x.corner == y.corner;
    });
}

} // namespace

TEST(DecimationSetup, CloseVertexPairsAreTheFullSearchsPairsInItsOrder)
{
    // A sparse cloud with clusters that straddle cell borders, pairs at exactly the radius,
    // coincident points, points that are not finite and a cloud too wide for the grid.
    const double radius = 0.1;
    std::mt19937 random(9);
    std::uniform_real_distribution<double> spread(-40.0, 40.0);
    std::uniform_real_distribution<double> jitter(-0.08, 0.08);
    std::vector<double> cloud;
    for (int k = 0; k < 3000; ++k) {
        const double x = spread(random), y = spread(random), z = spread(random);
        cloud.insert(cloud.end(), {x, y, z});
        if (k % 7 == 0) {
            for (int c = 0; c < 1 + k % 4; ++c)
                cloud.insert(cloud.end(), {x + jitter(random), y + jitter(random), z + jitter(random)});
        }
        if (k % 31 == 0)
            cloud.insert(cloud.end(), {x, y, z});
        if (k % 37 == 0)
            cloud.insert(cloud.end(), {x + radius, y, z});
        // Pairs at the radius along the other axes, across the rows of cells.
        if (k % 41 == 0)
            cloud.insert(cloud.end(), {x, y + radius, z});
        if (k % 43 == 0)
            cloud.insert(cloud.end(), {x, y, z - radius});
    }
    // Enough points for the search's passes to be split over the threads.
    std::vector<double> large = cloud;
    std::uniform_real_distribution<double> wideSpread(-80.0, 80.0);
    for (int k = 0; k < 16000; ++k) {
        const double x = wideSpread(random), y = wideSpread(random), z = wideSpread(random);
        large.insert(large.end(), {x, y, z});
        if (k % 11 == 0)
            large.insert(large.end(), {x + jitter(random), y + jitter(random), z});
    }
    std::vector<double> withNaN = cloud;
    withNaN.insert(withNaN.end(),
                   {std::nan(""), 0.0, 0.0, std::nan(""), 0.0, 0.0, std::numeric_limits<double>::infinity(), 0.0, 0.0});
    std::vector<double> wide = cloud;
    wide.insert(wide.end(), {1e12, 0.0, 0.0, 1e12 + 0.05, 0.0, 0.0});
    struct Case {
        const char* name;
        const std::vector<double>* points;
        double radius;
        std::size_t limit;
    };
    const std::vector<double> none;
    const Case cases[] = {
        {"clusters", &cloud, radius, 200},
        {"clusters, two neighbours a point", &cloud, radius, 2},
        {"no limit", &cloud, radius, 0},
        {"points that are not finite", &withNaN, radius, 200},
        {"too wide for the grid", &wide, radius, 200},
        {"a radius that finds only coincident points", &cloud, 0.0, 200},
        {"a radius that finds every point", &cloud, 500.0, 3},
        {"no points", &none, radius, 200},
        {"a cloud split over eight threads", &large, radius, 200},
    };
    const int previousThreads = omp_get_max_threads();
    omp_set_num_threads(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<qvn::EdgeRecord> expected;
        qvn::findPointsWithinRadius(*c.points, c.radius, c.limit, expected);
        std::vector<qvn::EdgeRecord> pairs;
        qvn::findCloseVertexPairs(*c.points, c.radius, c.limit, pairs);
        EXPECT_TRUE(samePairs(pairs, expected)) << pairs.size() << " pairs, expected " << expected.size();
        if (c.points == &cloud && c.radius == radius && c.limit > 2) {
            EXPECT_GT(expected.size(), 400u);
        }
    }
    omp_set_num_threads(previousThreads);
}
