/*
 * Checks how triangle corners are linked across shared edges, how the edge list and vertex graph
 * come out, and how triangles pair into quads. Corner c stands for the edge from its own vertex to
 * that of nextCorner(c), so the tables hold three entries per triangle. Small fixture meshes are
 * compared with written-out tables, while random soups are compared with a plain map-based linking
 * or with the ordinary walk's own result. The computing calls clear the link table but append to
 * edge, single and pair lists, so most tests start those lists empty.
 */
#include "asset/Adjacency.h"

#include "GeometryFixtures.h"
#include "core/ProcessFacts.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

using namespace geometry_fixtures;
using qvn::EdgeRecord;
using qvn::kNoIndex;

namespace {

// Marks a corner with no partner: its edge belongs to one corner alone, or its triangle is
// degenerate.
constexpr std::uint32_t N = kNoIndex;

// The expected result for one mesh: cornerNext has an entry per corner, and edges is sorted by
// low, then high vertex. The last number of an edge record is the highest corner on that edge.
struct AdjacencyCase {
    SmallMesh mesh;
    std::vector<std::uint32_t> cornerNext;
    std::vector<EdgeRecord> edges;
};

TEST(CornerAdjacency, MatchesExpectedCornersAndEdges)
{
    // In the first case corners 1 and 3 both lie on edge 1-2, so they name each other and the
    // record {0, 1, 2, 3} keeps corner 3. The other four edges have one corner each, which stays N
    // in the link table.
    const std::vector<AdjacencyCase> cases = {
        {twoTriangles(), {N, 3, N, 1, N, N}, {{0, 0, 1, 0}, {0, 0, 2, 2}, {0, 1, 2, 3}, {0, 1, 3, 4}, {0, 2, 3, 5}}},
        // Three corners on the edge 0-1 form a cycle in ascending corner order.
        {nonManifoldFan(),
         {3, N, N, 6, N, N, 0, N, N},
         {{0, 0, 1, 6}, {0, 0, 2, 2}, {0, 0, 3, 4}, {0, 0, 4, 8}, {0, 1, 2, 1}, {0, 1, 3, 5}, {0, 1, 4, 7}}},
        // The degenerate triangle keeps none at every corner and adds no edge.
        {degenerateTriangle(), {N, N, N, N, N, N}, {{0, 0, 1, 3}, {0, 0, 2, 4}, {0, 1, 2, 5}}},
    };
    for (const AdjacencyCase& c : cases) {
        SCOPED_TRACE(c.mesh.name);
        std::vector<std::uint32_t> next;
        std::vector<EdgeRecord> edges;
        qvn::computeCornerAdjacency(c.mesh.indices, c.mesh.vertexCount(), next, &edges);
        EXPECT_EQ(next, c.cornerNext);
        EXPECT_EQ(edges, c.edges);
    }
}

TEST(CornerAdjacency, ClosedMeshesLinkEveryCornerToItsOppositeCorner)
{
    for (const SmallMesh& mesh : {cube(), strip()}) {
        SCOPED_TRACE(mesh.name);
        std::vector<std::uint32_t> next;
        std::vector<EdgeRecord> edges;
        qvn::computeCornerAdjacency(mesh.indices, mesh.vertexCount(), next, &edges);
        const auto& P = mesh.indices;
        std::size_t linked = 0;
        for (std::uint32_t c = 0; c < P.size(); ++c) {
            if (next[c] == N)
                continue;
            ++linked;
            const std::uint32_t o = next[c];
            // Two corners on an edge form a cycle of length two, so following the link twice
            // returns to the start. This would fail on an edge with three corners.
            EXPECT_EQ(next[o], c);
            // Consistent winding: the partner runs the edge the other way.
            EXPECT_EQ(P[o], P[qvn::nextCorner(c)]);
            EXPECT_EQ(P[qvn::nextCorner(o)], P[c]);
        }
        for (std::size_t e = 1; e < edges.size(); ++e) {
            // Strictly increasing keys prove two things at once: the list is sorted, and no vertex
            // pair occurs twice.
            const auto key = [](const EdgeRecord& r) { return std::pair(r.lowVertex, r.highVertex); };
            EXPECT_LT(key(edges[e - 1]), key(edges[e]));
        }
        if (mesh.name == "cube") {
            // With each of the 36 corners linked to exactly one other, there are 36 / 2 = 18
            // edges.
            EXPECT_EQ(linked, P.size());
            EXPECT_EQ(edges.size(), 18u);
        } else {
            EXPECT_EQ(linked, 6u); // three inner edges
            // Four triangles have 12 corners; the three inner edges take two corners each, leaving
            // 12 - 3 = 9 distinct edges.
            EXPECT_EQ(edges.size(), 9u);
        }
    }
}

TEST(CornerAdjacency, LinksOppositeAndEqualWindingsAlike)
{
    std::vector<std::uint32_t> opposite, equal;
    // Corner 1 runs 1 to 2 and corner 3 runs 2 to 1 here; in the next call both run 1 to 2. The
    // links must be the same, because an edge is identified by its two vertices regardless of
    // direction.
    qvn::computeCornerAdjacency(std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3}, 4, opposite);
    qvn::computeCornerAdjacency(std::vector<std::uint32_t>{0, 1, 2, 1, 2, 3}, 4, equal);
    EXPECT_EQ(opposite, (std::vector<std::uint32_t>{N, 3, N, 1, N, N}));
    EXPECT_EQ(equal, (std::vector<std::uint32_t>{N, 3, N, 1, N, N}));
}

TEST(CornerAdjacency, DenseSoupMatchesEdgeByEdgeLinking)
{
    // Few vertices and many triangles: vertices with long edge lists (beyond the short-list
    // paths), edges shared by many corners, and some degenerate triangles.
    std::mt19937 random(5);
    // 25 vertices allow at most 25 * 24 / 2 = 300 edges for up to 4500 corners, so an edge is
    // shared by about 15 corners on average.
    std::uniform_int_distribution<std::uint32_t> vertex(0, 24);
    std::vector<std::uint32_t> indices;
    for (int t = 0; t < 1500; ++t)
        indices.insert(indices.end(), {vertex(random), vertex(random), vertex(random)});
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> cornersOfEdge;
    for (std::uint32_t c = 0; c < indices.size(); ++c) {
        const std::uint32_t t = c / 3;
        const std::uint32_t a = indices[3 * t], b = indices[3 * t + 1], d = indices[3 * t + 2];
        // One repeated vertex takes the whole triangle out, including its two edges that still
        // join different vertices.
        if (a == b || b == d || a == d)
            continue;
        const std::uint32_t u = indices[c], v = indices[qvn::nextCorner(c)];
        // Corners arrive in ascending order, so each list is sorted and its back is the highest
        // corner. The map's own key order gives the edge order expected below.
        cornersOfEdge[{std::min(u, v), std::max(u, v)}].push_back(c);
    }
    std::vector<std::uint32_t> expectedNext(indices.size(), N);
    std::vector<EdgeRecord> expectedEdges;
    for (const auto& [edge, corners] : cornersOfEdge) {
        expectedEdges.push_back({0, edge.first, edge.second, std::int32_t(corners.back())});
        // An edge with one corner skips the loop and keeps N. Otherwise the modulo closes the
        // ring: corners 4, 10, 31 give 4 to 10, 10 to 31 and 31 to 4.
        for (std::size_t k = 0; corners.size() > 1 && k < corners.size(); ++k)
            expectedNext[corners[k]] = corners[(k + 1) % corners.size()];
    }
    std::vector<std::uint32_t> next, nextWithoutEdges;
    std::vector<EdgeRecord> edges;
    qvn::computeCornerAdjacency(indices, 25, next, &edges);
    // Leaving out the edge list must not alter the links.
    qvn::computeCornerAdjacency(indices, 25, nextWithoutEdges);
    EXPECT_EQ(next, expectedNext);
    EXPECT_EQ(nextWithoutEdges, expectedNext);
    EXPECT_EQ(edges, expectedEdges);
}

TEST(CornerAdjacency, OverloadsAgreeAndReplaceTheOutput)
{
    const SmallMesh mesh = nonManifoldFan();
    std::vector<std::uint32_t> plain;
    qvn::computeCornerAdjacency(mesh.indices, mesh.vertexCount(), plain);

    // Starts longer than the nine corners and full of sevens, so leftovers would show if the
    // output were not replaced.
    std::vector<std::uint32_t> fromPointer(50, 7);
    qvn::computeCornerAdjacency(mesh.indices.data(), mesh.indices.size(), mesh.vertexCount(), fromPointer);
    EXPECT_EQ(fromPointer, plain);

    qvn::UIntVector handleNext = uints({9, 9});
    std::vector<EdgeRecord> edges = {{5, 9, 9, -1}};
    qvn::computeCornerAdjacency(mesh.indexHandle(), mesh.vertexCount(), handleNext, &edges);
    // One record held before plus the fan's seven edges makes the eight checked next.
    EXPECT_EQ(handleNext.vector(), plain);
    // Edges are appended after what the list held.
    ASSERT_EQ(edges.size(), 8u);
    EXPECT_EQ(edges[0], (EdgeRecord{5, 9, 9, -1}));

    // An empty mesh must still clear old entries, leaving no stale links.
    std::vector<std::uint32_t> empty(3, 1);
    qvn::computeCornerAdjacency(std::vector<std::uint32_t>{}, 0, empty);
    EXPECT_TRUE(empty.empty());
}

TEST(CornerAdjacency, EdgesPutInPlaceOnAllThreadsMatchTheWalkInOrder)
{
    // Enough faces for the walk to split its vertices over the threads, with hub vertices of
    // long lists, edges shared by several faces, degenerate faces and vertices without faces.
    std::mt19937 random(11);
    const std::uint32_t vertexCount = 40000;
    // The first vertex is at most 39000 and each of the two steps adds at most 6, so vertices
    // above 39012 have no faces.
    std::uniform_int_distribution<std::uint32_t> vertex(0, vertexCount - 1000);
    std::uniform_int_distribution<std::uint32_t> step(1, 6);
    std::vector<std::uint32_t> indices;
    for (std::uint32_t t = 0; t < 110000; ++t) {
        // Every 97th triangle starts at one of the vertices 0 to 4. That is 1135 triangles, 227
        // for each of these hubs.
        const std::uint32_t a = t % 97 == 0 ? t % 5 : vertex(random);
        const std::uint32_t b = std::min(a + step(random), vertexCount - 1);
        // Every 53rd triangle repeats its first vertex and is degenerate. Steps are at least 1, so
        // the remaining triangles have three different vertices.
        const std::uint32_t c = t % 53 == 0 ? a : std::min(b + step(random), vertexCount - 1);
        indices.insert(indices.end(), {a, b, c});
    }
    std::vector<std::uint32_t> expectedNext;
    std::vector<EdgeRecord> expectedEdges;
    qvn::computeCornerAdjacency(indices, vertexCount, expectedNext, &expectedEdges);
    // Guards the size of the input: with few edges the comparison below would say little about
    // work split over threads.
    ASSERT_GT(expectedEdges.size(), 200000u);
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        qvn::setThreadCount(threads);
        std::vector<std::uint32_t> next;
        // What the list held goes.
        std::vector<EdgeRecord> edges = {{5, 9, 9, -1}};
        // A corner adds at most one edge, so room for one record per corner covers the worst case.
        edges.reserve(indices.size());
        qvn::computeCornerAdjacencyInto(indices.data(), indices.size(), vertexCount, next, edges,
                                        [](std::uint32_t low, std::uint32_t high, std::int32_t corner) {
                                            // Builds the same record layout as the ordinary call,
                                            // which lets the two lists be compared directly.
                                            return EdgeRecord{0, low, high, corner};
                                        });
        EXPECT_EQ(next, expectedNext);
        EXPECT_EQ(edges, expectedEdges);
    }
    // The count set in the loop outlasts it, so it is reset for the tests that run afterwards.
    qvn::setThreadCount(0);
}

TEST(VertexGraph, ListsSortedNeighboursAndMarksIsolatedVertices)
{
    SmallMesh mesh = twoTriangles();
    mesh.positions.insert(mesh.positions.end(), {5, 5, 5}); // vertex 4 has no edges
    qvn::VertexGraph graph;
    // A leftover entry that must vanish: building the graph replaces the lists rather than
    // appending.
    graph.neighbours = {42};
    qvn::buildVertexGraph(mesh.indexHandle(), mesh.vertexCount(), graph);
    EXPECT_EQ(graph.neighbours, (std::vector<std::uint64_t>{1, 2, 0, 2, 3, 0, 1, 3, 1, 2}));
    EXPECT_EQ(graph.neighbourCount, (std::vector<std::uint64_t>{2, 3, 3, 2, 0}));
    // Each start is the sum of the counts before it: 0, 2, 2 + 3 = 5, 5 + 3 = 8. The isolated
    // vertex has no run and gets a marker instead, so its start must not be used as an index.
    EXPECT_EQ(graph.firstNeighbour, (std::vector<std::uint64_t>{0, 2, 5, 8, 4294967295u}));
}

TEST(VertexGraph, CubeVerticesHaveSortedRunsMatchingTheEdges)
{
    const SmallMesh mesh = cube();
    qvn::VertexGraph graph;
    qvn::buildVertexGraph(mesh.indexHandle(), mesh.vertexCount(), graph);
    // Each of the 18 edges is listed at both of its ends.
    ASSERT_EQ(graph.neighbours.size(), 36u);
    std::set<std::pair<std::uint64_t, std::uint64_t>> fromGraph;
    for (std::size_t v = 0; v < 8; ++v) {
        const std::uint64_t first = graph.firstNeighbour[v];
        for (std::uint64_t k = 0; k < graph.neighbourCount[v]; ++k) {
            if (k > 0) {
                EXPECT_LT(graph.neighbours[first + k - 1], graph.neighbours[first + k]);
            }
            fromGraph.insert({v, graph.neighbours[first + k]});
        }
    }
    std::vector<std::uint32_t> next;
    std::vector<EdgeRecord> edges;
    qvn::computeCornerAdjacency(mesh.indices, 8, next, &edges);
    std::set<std::pair<std::uint64_t, std::uint64_t>> fromEdges;
    for (const EdgeRecord& e : edges) {
        // An edge record holds its vertices once, low before high, whereas the graph lists the
        // neighbour from either end. Both directions are needed for the sets to match.
        fromEdges.insert({e.lowVertex, e.highVertex});
        fromEdges.insert({e.highVertex, e.lowVertex});
    }
    EXPECT_EQ(fromGraph, fromEdges);
}

// One pairing case: singles lists triangle numbers, and pairs is flat, with two triangle numbers
// per quad. {0, 1, 2, 3} therefore means the quads 0+1 and 2+3.
struct QuadCase {
    const char* name;
    SmallMesh mesh;
    std::vector<std::uint32_t> polygonIds;
    std::vector<std::uint32_t> singles;
    std::vector<std::uint32_t> pairs;
};

TEST(QuadPairing, PairsTrianglesOfOnePolygonAcrossEdges)
{
    // In the first case triangles 1 and 2 also share an edge and an id, but 1 is already taken by
    // 0, so 2 pairs with 3. A triangle enters one quad at most.
    const std::vector<QuadCase> cases = {
        {"strip with one id", strip(), {7, 7, 7, 7}, {}, {0, 1, 2, 3}},
        {"unique ids stay single", strip(), {0, 0, 1, 2}, {2, 3}, {0, 1}},
        {"middle pair", strip(), {1, 2, 2, 3}, {0, 3}, {1, 2}},
        // Only the corner that the adjacency names is tried on a non-manifold edge: triangle
        // 0's partner there is triangle 1, whose id differs, so triangle 2 is not considered.
        {"non-manifold edge", nonManifoldFan(), {4, 5, 4}, {0, 1, 2}, {}},
        {"degenerate triangle", degenerateTriangle(), {1, 1}, {0, 1}, {}},
        // A triangle without an id entry pairs with nothing.
        {"short id buffer", strip(), {3, 3}, {2, 3}, {0, 1}},
    };
    for (const QuadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop because pairing appends; results of an earlier case would
        // otherwise remain.
        qvn::UIntVector singles, pairs;
        qvn::UIntVector ids;
        ids.vector() = c.polygonIds;
        EXPECT_TRUE(
            qvn::pairTrianglesIntoQuads(c.mesh.indexHandle(), c.mesh.positionHandle(), ids, singles, pairs).ok());
        EXPECT_EQ(singles.vector(), c.singles);
        EXPECT_EQ(pairs.vector(), c.pairs);
    }
}

TEST(QuadPairing, AppendsToTheGivenLists)
{
    const SmallMesh mesh = twoTriangles();
    qvn::UIntVector singles = uints({99});
    qvn::UIntVector pairs = uints({98, 97});
    qvn::pairTrianglesIntoQuads(mesh.indexHandle(), mesh.positionHandle(), uints({1, 1}), singles, pairs);
    // Both triangles went into the pair, so the singles list keeps just what it held before.
    EXPECT_EQ(singles.vector(), (std::vector<std::uint32_t>{99}));
    EXPECT_EQ(pairs.vector(), (std::vector<std::uint32_t>{98, 97, 0, 1}));
}

} // namespace
