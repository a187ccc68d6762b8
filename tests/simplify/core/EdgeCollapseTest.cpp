// Single edge collapses: the validity tests, the merging of incident edges and the copies of
// an edge across material seams.

#include "tests/simplify/support/CoreStateFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace {

using decimation_fixtures::LogCapture;
using decimation_fixtures::PlainRun;
using qvn::CollapseEdge;
using qvn::Vec3;

// The connectivity of a mesh as the set-up builds it, without clean-up or scaling, plus
// extra virtual edges.
struct Connected {
    PlainRun run;
    std::vector<CollapseEdge> edges;

    Connected(std::vector<double> p, std::vector<std::uint32_t> i,
              const std::vector<std::pair<std::uint32_t, std::uint32_t>>& virtualEdges = {})
        : run(std::move(p), std::move(i))
    {
        run.params.useQuadrics = false;
        const std::size_t n = run.positions.size() / 3;
        std::vector<qvn::EdgeRecord> records;
        qvn::computeCornerAdjacency(run.indices, n, run.state.cornerRing, &records);
        for (const qvn::EdgeRecord& r : records)
            edges.push_back(qvn::toCollapseEdge(r));
        for (auto [a, b] : virtualEdges)
            edges.push_back(CollapseEdge{0, std::min(a, b), std::max(a, b), qvn::kVirtualCorner});
        run.state.vertexRecords.resize(n);
        run.state.edges = &edges;
        for (std::size_t e = 0; e < edges.size(); ++e) {
            run.state.vertexRecords[edges[e].lowVertex].incidentEdges.push_back(std::uint32_t(e));
            run.state.vertexRecords[edges[e].highVertex].incidentEdges.push_back(std::uint32_t(e));
        }
        run.state.vertexCount = n;
        run.state.faceCount = run.indices.size() / 3;
    }
    Connected(const Connected&) = delete;

    CollapseEdge& edge(std::uint32_t a, std::uint32_t b)
    {
        for (CollapseEdge& e : edges) {
            if (e.lowVertex == std::min(a, b) && e.highVertex == std::max(a, b))
                return e;
        }
        throw std::runtime_error("no such edge");
    }
    Vec3 at(std::uint32_t v) const { return qvn::positionOf(run.state, v); }
};

// A triangular bipyramid: apexes 0 (top) and 1 (bottom), equator 2, 3, 4. The equator
// triangle is no face, so collapsing an equator edge would pinch the surface.
const std::vector<double> kBipyramid = {0, 0, 1, 0, 0, -1, 1, 0, 0, -0.5, 0.87, 0, -0.5, -0.87, 0};
const std::vector<std::uint32_t> kBipyramidFaces = {0, 2, 3, 0, 3, 4, 0, 4, 2, 1, 3, 2, 1, 4, 3, 1, 2, 4};

// A strip of three unit cells: row 0 is vertices 0..3, row 1 is 4..7.
const std::vector<double> kStrip = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0, 3, 1, 0};
const std::vector<std::uint32_t> kStripFaces = {0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6};

} // namespace

TEST(EdgeCollapse, ValidityTests)
{
    std::vector<double> grid;
    std::vector<std::uint32_t> gridFaces;
    decimation_fixtures::flatGrid(2, grid, gridFaces);
    // Two separate triangles side by side, and a closed bipyramid with a triangle beside it.
    const std::vector<double> patches = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1.001, 0, 0, 2, 0, 0, 2, 1, 0};
    const std::vector<std::uint32_t> patchFaces = {0, 1, 2, 3, 4, 5};
    std::vector<double> closedAndLoose = kBipyramid;
    closedAndLoose.insert(closedAndLoose.end(), {1.001, 0, 0, 2, 0, 0, 2, 1, 0});
    std::vector<std::uint32_t> closedAndLooseFaces = kBipyramidFaces;
    closedAndLooseFaces.insert(closedAndLooseFaces.end(), {5, 6, 7});

    enum class Where { Midpoint, LowEnd, PastLow, Lifted, OntoLine };
    struct Case {
        const char* name;
        std::vector<double> positions;
        std::vector<std::uint32_t> faces;
        std::pair<std::uint32_t, std::uint32_t> edge;
        bool isVirtual;
        Where where;
        double limit;
        bool preserveTopology;
        bool valid;
    };
    // clang-format off
    const Case cases[] = {
        {"lone triangle", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {0, 1}, false, Where::Midpoint, 0.01, false, false},
        {"two triangles on the edge", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}, {0, 2}, false,
         Where::Midpoint, 0.01, false, false},
        {"grid edge to its midpoint", grid, gridFaces, {4, 5}, false, Where::Midpoint, 0.01, false, true},
        {"grid edge moved past its low end flips a face", grid, gridFaces, {4, 5}, false, Where::PastLow, 0.01, false,
         false},
        {"tilted neighbours pass the plain limit", grid, gridFaces, {4, 5}, false, Where::Lifted, 0.01, false, true},
        {"tilted neighbours fail the seam limit", grid, gridFaces, {4, 5}, false, Where::Lifted, 0.7, false, false},
        {"collinear new face", grid, gridFaces, {4, 5}, false, Where::OntoLine, -2.0, false, false},
        {"virtual edge between two patch boundaries", patches, patchFaces, {1, 3}, true, Where::Midpoint, 0.01, false,
         true},
        {"virtual edge from a closed surface", closedAndLoose, closedAndLooseFaces, {2, 5}, true, Where::Midpoint,
         0.01, false, false},
        {"bridge across a strip, topology kept", kStrip, kStripFaces, {1, 5}, false, Where::Midpoint, 0.01, true,
         false},
        {"bridge across a strip", kStrip, kStripFaces, {1, 5}, false, Where::Midpoint, 0.01, false, true},
        {"pinching common neighbour, topology kept", kBipyramid, kBipyramidFaces, {2, 3}, false, Where::Midpoint, 0.01,
         true, false},
        // Without the topology test the pinch is still refused: the four faces left would
        // be two pairs on the same corners, back to back.
        {"pinching common neighbour", kBipyramid, kBipyramidFaces, {2, 3}, false, Where::Midpoint, 0.01, false, false},
        {"bipyramid apex edge, topology kept", kBipyramid, kBipyramidFaces, {0, 2}, false, Where::LowEnd, 0.01, true,
         true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> extra;
        if (c.isVirtual)
            extra.push_back(c.edge);
        Connected mesh(c.positions, c.faces, extra);
        mesh.run.params.preserveTopology = c.preserveTopology;
        CollapseEdge& e = mesh.edge(c.edge.first, c.edge.second);
        ASSERT_EQ(e.isVirtual(), c.isVirtual);
        const Vec3 low = mesh.at(e.lowVertex), high = mesh.at(e.highVertex);
        Vec3 p = qvn::midpoint(low, high);
        if (c.where == Where::LowEnd)
            p = low;
        else if (c.where == Where::PastLow)
            p = qvn::add(low, qvn::scale(qvn::subtract(low, high), 2.0));
        else if (c.where == Where::Lifted)
            p = qvn::add(p, {0, 0, 1.5});
        else if (c.where == Where::OntoLine)
            p = {0.5, 0.0, 0.0}; // on the line of grid vertices 0 and 1, both in a face with vertex 4
        std::vector<std::uint32_t> faces, around;
        EXPECT_EQ(qvn::isCollapseValid(e, mesh.run.state, p, faces, c.limit, around), c.valid);
    }
}

// A collapse that lifts a grid's centre must not carry the grid's faces over the vertex of a
// triangle of another surface lying just above the grid (the plate in its stand's recess);
// the same vertex on the grid's own surface stops nothing.
TEST(EdgeCollapse, FacesDoNotSweepOverAnotherSurface)
{
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;
    decimation_fixtures::flatGrid(2, positions, indices);
    const std::uint32_t centre = 4, neighbour = 5;
    const Vec3 lifted = qvn::add(qvn::midpoint({1, 1, 0}, {2, 1, 0}), {0, 0, 1.5});
    // A point inside the room that the face (centre, 0 ... ) sweeps: 0.6 of the centre, 0.2 of
    // the new place, 0.1 of each other corner of the grid's first face at the centre that
    // does not touch the edge.
    std::array<std::uint32_t, 3> face{};
    for (std::size_t f = 0; f < indices.size() / 3; ++f) {
        const auto* c = indices.data() + 3 * f;
        if (std::count(c, c + 3, centre) == 1 && std::count(c, c + 3, neighbour) == 0) {
            face = {c[0], c[1], c[2]};
            break;
        }
    }
    std::vector<std::uint32_t> others;
    for (const std::uint32_t v : face) {
        if (v != centre)
            others.push_back(v);
    }
    ASSERT_EQ(others.size(), 2u);
    auto at = [&](std::uint32_t v) { return Vec3{positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]}; };
    Vec3 inside = qvn::scale(at(centre), 0.6);
    inside = qvn::add(inside, qvn::scale(lifted, 0.2));
    inside = qvn::add(inside, qvn::scale(at(others[0]), 0.1));
    inside = qvn::add(inside, qvn::scale(at(others[1]), 0.1));
    // The loose triangle's other corners lie far off.
    const auto first = std::uint32_t(positions.size() / 3);
    positions.insert(positions.end(), {inside[0], inside[1], inside[2], 5, 5, 5, 6, 5, 5});
    indices.insert(indices.end(), {first, first + 1, first + 2});

    for (const bool otherSurface : {false, true}) {
        SCOPED_TRACE(otherSurface ? "the triangle is another surface" : "the triangle is the grid's surface");
        Connected mesh(positions, indices);
        std::vector<std::uint32_t> ids(indices.size() / 3, 0);
        ids.back() = otherSurface ? 1u << 16 : 0u;
        mesh.run.state.layers.build(mesh.run.indices, mesh.run.positions, nullptr, &ids);
        std::vector<std::uint32_t> faces, around;
        EXPECT_EQ(qvn::isCollapseValid(mesh.edge(centre, neighbour), mesh.run.state, lifted, faces, 0.01, around),
                  !otherSurface);
    }
}

TEST(EdgeCollapse, VertexJoinedOnlyByVirtualEdgesToBothEndsDisappears)
{
    // Two triangles and a loose vertex 4 close to the boundary edge (0, 1).
    Connected mesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, -0.001, 0}, {0, 1, 2, 0, 2, 3}, {{4, 0}, {4, 1}});
    std::vector<qvn::HeapEntry> heap;
    qvn::CollapseScratch<qvn::NoAttributes> scratch;
    std::uint64_t removedVertices = 0, removedFaces = 0;
    ASSERT_TRUE(qvn::collapseEdge(mesh.edge(0, 1), mesh.run.state, heap, removedVertices, removedFaces, scratch));
    EXPECT_EQ(removedVertices, 2u);
    EXPECT_EQ(removedFaces, 1u);
    EXPECT_TRUE(mesh.run.state.vertexRecords[4].incidentEdges.empty());
    // The edges left around the kept vertex are live and were re-costed.
    for (const CollapseEdge* e : qvn::incidentEdgesOf(mesh.run.state, 0))
        EXPECT_FALSE(e->isDead());
    EXPECT_FALSE(heap.empty());
    for (const qvn::HeapEntry& entry : heap)
        EXPECT_FALSE(entry.isStale(mesh.edges.data()));
    EXPECT_EQ(mesh.run.state.vertexRecords[1].survivor, &mesh.run.state.vertexRecords[0]);
}

TEST(EdgeCollapse, RingFaceRemovalAndTwinRingJoins)
{
    // Corners 0, 3 and 6 (faces 0, 1, 2) on one edge ring; removing face 1 leaves 0 <-> 6.
    const std::uint32_t none = qvn::kNoCorner;
    std::vector<std::uint32_t> ring = {3, none, none, 6, none, none, 0};
    CollapseEdge edge{0, 0, 1, 0};
    EXPECT_TRUE(qvn::removeFaceFromEdge(edge, 1, ring)); // corner 3 is face 1
    EXPECT_EQ(ring[0], 6u);
    EXPECT_EQ(ring[6], 0u);
    EXPECT_TRUE(qvn::removeFaceFromEdge(edge, 0, ring));
    EXPECT_EQ(ring[6], qvn::kNoCorner);
    EXPECT_EQ(edge.corner, 6);
    EXPECT_FALSE(qvn::removeFaceFromEdge(edge, 5, ring));
    EXPECT_TRUE(qvn::removeFaceFromEdge(edge, 2, ring));
    EXPECT_TRUE(edge.isVirtual());

    PlainRun run({}, {});
    run.state.twinOf = {-1, 4, -1, 1, 3, 6, 5};
    qvn::joinTwinRings(run.state, 3, 5);
    EXPECT_EQ(run.state.twinOf, (std::vector<std::int32_t>{-1, 3, -1, 4, 5, 6, 1}));
    qvn::leaveTwinRing(run.state, 4);
    EXPECT_EQ(run.state.twinOf, (std::vector<std::int32_t>{-1, 3, -1, 5, -1, 6, 1}));
}

namespace {

// A UV sphere whose faces each have their own three vertices, the upper half with triangle
// id 0 and the lower half with id 1. Welding keeps the equator apart as a material seam.
void splitSphere(std::size_t rings, std::size_t segments, std::vector<double>& positions,
                 std::vector<std::uint32_t>& indices, std::vector<std::uint32_t>& ids)
{
    const double pi = std::acos(-1.0);
    auto point = [&](std::size_t r, std::size_t s) -> Vec3 {
        const double theta = pi * double(r) / double(rings);
        const double phi = 2.0 * pi * double(s % segments) / double(segments);
        if (r == 0)
            return {0, 0, 1};
        if (r == rings)
            return {0, 0, -1};
        return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
    };
    auto face = [&](const Vec3& a, const Vec3& b, const Vec3& c, std::uint32_t id) {
        for (const Vec3& p : {a, b, c}) {
            indices.push_back(std::uint32_t(positions.size() / 3));
            positions.insert(positions.end(), {p[0], p[1], p[2]});
        }
        ids.push_back(id);
    };
    for (std::size_t r = 0; r < rings; ++r) {
        const std::uint32_t id = r < rings / 2 ? 0 : 1;
        for (std::size_t s = 0; s < segments; ++s) {
            if (r > 0)
                face(point(r, s), point(r + 1, s), point(r, s + 1), id);
            if (r + 1 < rings)
                face(point(r, s + 1), point(r + 1, s), point(r + 1, s + 1), id);
        }
    }
}

// Edges used by exactly one face after welding the mesh by exact position.
std::size_t openEdgesAfterWelding(const std::vector<double>& positions, const std::vector<std::uint32_t>& indices)
{
    std::map<std::array<double, 3>, std::uint32_t> ids;
    std::vector<std::uint32_t> welded(positions.size() / 3);
    for (std::size_t v = 0; v < welded.size(); ++v) {
        const std::array<double, 3> key = {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
        welded[v] = ids.emplace(key, std::uint32_t(ids.size())).first->second;
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (std::size_t f = 0; f < indices.size() / 3; ++f) {
        for (std::size_t k = 0; k < 3; ++k) {
            std::uint32_t a = welded[indices[3 * f + k]], b = welded[indices[3 * f + (k + 1) % 3]];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    }
    return std::size_t(std::count_if(uses.begin(), uses.end(), [](const auto& u) { return u.second == 1; }));
}

} // namespace

TEST(EdgeCollapse, SeamCopiesCollapseTogetherAndStayClosed)
{
    qvn::DoubleVector positions;
    qvn::UIntVector indices;
    qvn::UIntVector ids;
    splitSphere(12, 16, positions.vector(), indices.vector(), ids.vector());
    ASSERT_EQ(openEdgesAfterWelding(positions.vector(), indices.vector()), 0u);
    qvn::SimplificationParams params = decimation_fixtures::driverParams(60);
    params.preserveMaterialBorders = true;
    qvn::CollapseHistory history;
    params.collapseHistory = &history;
    qvn::Metrics metrics;
    LogCapture log;
    ASSERT_TRUE(qvn::decimateNoAttributes({.positions = positions, .indices = indices, .triangleIds = &ids}, params,
                                          {{60, ""}}, nullptr, metrics)
                    .ok());
    EXPECT_LT(indices.size() / 3, 12u * 16u * 2u / 2u);
    EXPECT_EQ(ids.size(), indices.size() / 3);
    EXPECT_EQ(openEdgesAfterWelding(positions.vector(), indices.vector()), 0u) << log.info();
    // Both materials survive.
    EXPECT_NE(std::count(ids.vector().begin(), ids.vector().end(), 0u), 0);
    EXPECT_NE(std::count(ids.vector().begin(), ids.vector().end(), 1u), 0);

    // Every step ends with a packed count; a seam collapse has one record per copy, all
    // but the last with 0, and the copies go to one position.
    const std::vector<std::uint32_t>& records = history.collapses.vector();
    const std::vector<double>& where = history.collapseAttributes.vector();
    ASSERT_FALSE(records.empty());
    ASSERT_EQ(where.size(), records.size());
    EXPECT_NE(records.back(), 0u);
    bool sawSeamStep = false;
    std::size_t stepStart = 0;
    for (std::size_t r = 0; r < records.size() / 3; ++r) {
        if (records[3 * r + 2] == 0)
            continue;
        if (r > stepStart) {
            sawSeamStep = true;
            for (std::size_t k = stepStart; k < r; ++k) {
                for (std::size_t c = 0; c < 3; ++c)
                    EXPECT_EQ(where[3 * k + c], where[3 * r + c]);
            }
        }
        const std::uint32_t packed = records[3 * r + 2];
        EXPECT_GE(packed >> 16, 1u);
        stepStart = r + 1;
    }
    EXPECT_TRUE(sawSeamStep);
}

TEST(EdgeCollapse, SeamCopyWithoutACommonEdgeCollapsesThroughATemporaryEdge)
{
    // Material 0: the triangle (0, 1, 2). Material 1 below it: its copies 3 and 5 of the seam
    // vertices 0 and 1 share the neighbour 4 but no edge.
    Connected mesh({0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0, 0, 0, 0.5, -0.5, 0, 1, 0, 0, -1, -1, 0, 2, -1, 0},
                   {0, 1, 2, 3, 6, 4, 4, 7, 5, 4, 6, 7});
    mesh.run.useTriangleIds({0, 1, 1, 1});
    mesh.run.params.preserveMaterialBorders = true;
    mesh.run.state.twinOf = {3, 5, -1, 0, -1, 1, -1, -1};
    qvn::CollapseHistory history;
    mesh.run.params.collapseHistory = &history;

    qvn::CollapseContext context;
    qvn::buildCollapseContext(mesh.run.state, 0, 1, context);
    ASSERT_EQ(context.temporaryEdges.size(), 1u);
    ASSERT_EQ(context.twinEdges.size(), 1u);
    EXPECT_EQ(context.twinEdges[0], &context.temporaryEdges.front());
    EXPECT_FALSE(context.hasUnpairedTwins());

    std::vector<qvn::HeapEntry> heap;
    qvn::CollapseScratch<qvn::NoAttributes> scratch;
    std::uint64_t removedVertices = 0, removedFaces = 0;
    ASSERT_TRUE(qvn::collapseEdge(mesh.edge(0, 1), mesh.run.state, heap, removedVertices, removedFaces, scratch));
    // The lone material-0 triangle goes with all three of its vertices, and the removed
    // copy 5 with it; the surviving copy 3 leaves the ring of the vanished vertex 0.
    EXPECT_EQ(removedVertices, 4u);
    EXPECT_EQ(removedFaces, 1u);
    EXPECT_EQ(mesh.at(0), mesh.at(3));
    EXPECT_EQ(mesh.run.state.twinOf, (std::vector<std::int32_t>(8, -1)));
    EXPECT_TRUE(mesh.run.state.vertexRecords[0].incidentEdges.empty());
    // The material-1 side gained the edge (3, 4) with both its faces.
    std::vector<std::uint32_t> faces;
    qvn::collectEdgeFaces(mesh.edge(3, 4), mesh.run.state.cornerRing, faces);
    std::sort(faces.begin(), faces.end());
    EXPECT_EQ(faces, (std::vector<std::uint32_t>{1, 2}));
    // No incident list and no heap entry points at the temporary edge.
    for (const qvn::VertexRecord& record : mesh.run.state.vertexRecords) {
        for (const std::uint32_t e : record.incidentEdges)
            EXPECT_LT(e, mesh.edges.size());
    }
    for (const qvn::HeapEntry& entry : heap)
        EXPECT_LT(entry.edge, mesh.edges.size());
    // One record per copy; the last one carries removed vertices x 65536 + removed faces.
    EXPECT_EQ(history.collapses.vector(), (std::vector<std::uint32_t>{1, 0, 0, 5, 3, 4u * 65536u + 1u}));
}

TEST(EdgeCollapse, ReusedSeamContextMatchesAFreshOne)
{
    // A context built for one edge after another holds what a fresh context built for that
    // edge holds, whatever the edges before left in its lists. Two seams: a triangle of each
    // material on either side of the seam edge (0, 1), whose copy (3, 5) is a real edge; and
    // the mesh of the test above, whose copy is only a temporary edge.
    struct SeamCase {
        const char* name;
        std::vector<double> positions;
        std::vector<std::uint32_t> faces;
        std::vector<std::uint32_t> ids;
        std::vector<std::int32_t> twinOf;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    };
    const SeamCase cases[] = {
        {"real copy",
         {0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0, 0, 0, 0.5, -1, 0, 1, 0, 0},
         {0, 1, 2, 3, 4, 5},
         {0, 1},
         {3, 5, -1, 0, -1, 1},
         {{0, 1}, {3, 5}, {0, 2}, {3, 4}, {0, 1}, {1, 2}, {3, 5}}},
        {"temporary copy",
         {0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0, 0, 0, 0.5, -0.5, 0, 1, 0, 0, -1, -1, 0, 2, -1, 0},
         {0, 1, 2, 3, 6, 4, 4, 7, 5, 4, 6, 7},
         {0, 1, 1, 1},
         {3, 5, -1, 0, -1, 1, -1, -1},
         {{0, 1}, {3, 4}, {0, 2}, {1, 2}, {0, 1}, {4, 5}, {0, 1}}},
    };
    for (const SeamCase& seam : cases) {
        Connected mesh(seam.positions, seam.faces);
        mesh.run.useTriangleIds(seam.ids);
        mesh.run.params.preserveMaterialBorders = true;
        mesh.run.state.twinOf = seam.twinOf;
        qvn::CollapseContext reused;
        for (const auto& [low, high] : seam.edges) {
            qvn::buildCollapseContext(mesh.run.state, low, high, reused);
            qvn::CollapseContext fresh;
            qvn::buildCollapseContext(mesh.run.state, low, high, fresh);
            // Temporary edges live in each context: those compare by value, the others by
            // address.
            ASSERT_EQ(reused.twinEdges.size(), fresh.twinEdges.size()) << seam.name << " " << low << "-" << high;
            for (std::size_t k = 0; k < fresh.twinEdges.size(); ++k) {
                const bool temporary = k >= fresh.twinEdges.size() - fresh.temporaryEdges.size();
                if (temporary)
                    EXPECT_EQ(*reused.twinEdges[k], *fresh.twinEdges[k]) << seam.name << " " << low << "-" << high;
                else
                    EXPECT_EQ(reused.twinEdges[k], fresh.twinEdges[k]) << seam.name << " " << low << "-" << high;
            }
            EXPECT_EQ(reused.temporaryEdges.size(), fresh.temporaryEdges.size()) << seam.name;
            EXPECT_EQ(reused.unpairedLowTwins, fresh.unpairedLowTwins) << seam.name << " " << low << "-" << high;
            EXPECT_EQ(reused.unpairedHighTwins, fresh.unpairedHighTwins) << seam.name << " " << low << "-" << high;
        }
        // The seam edge has its one copy every time.
        qvn::buildCollapseContext(mesh.run.state, 0, 1, reused);
        EXPECT_EQ(reused.twinEdges.size(), 1u) << seam.name;
    }
}

// A corner that stands for a vertex collapsed twice over (3 into 2, then 2 into 0) resolves
// to the live end of the chain, with or without the collapsed-vertex bits; the corner and
// every record on the chain then point at the live vertex.
TEST(EdgeCollapse, CornerOfACollapsedChainResolvesToTheLiveVertex)
{
    for (const bool withBits : {true, false}) {
        SCOPED_TRACE(withBits);
        Connected mesh(kStrip, kStripFaces);
        qvn::DecimationState<qvn::NoAttributes>& state = mesh.run.state;
        if (withBits)
            state.collapsedBits.assign(1, 0);
        state.vertexRecords[3].survivor = &state.vertexRecords[2];
        qvn::markCollapsedVertex(state, 3);
        state.vertexRecords[2].survivor = &state.vertexRecords[0];
        qvn::markCollapsedVertex(state, 2);

        // Face 4 is (2, 3, 7).
        EXPECT_EQ(qvn::liveCornerVertex(state, 13), 0u);
        EXPECT_EQ(mesh.run.indices[13], 0u);
        EXPECT_EQ(state.vertexRecords[3].survivor, &state.vertexRecords[0]);
        EXPECT_EQ(qvn::liveCornerVertex(state, 12), 0u);
        EXPECT_EQ(qvn::liveCornerVertex(state, 14), 7u);
        EXPECT_EQ(qvn::liveVertexOf(state, 3), 0u);
        if (withBits) {
            EXPECT_TRUE(qvn::isCollapsedVertex(state, 2));
            EXPECT_TRUE(qvn::isCollapsedVertex(state, 3));
            EXPECT_FALSE(qvn::isCollapsedVertex(state, 0));
        }
    }
}

// After a collapse the faces around it name the kept vertex where they named the removed
// one (an edge of the strip's middle cell: 6 goes into 2); every other corner stays as it was.
TEST(EdgeCollapse, FacesAroundACollapseNameTheKeptVertex)
{
    Connected mesh(kStrip, kStripFaces);
    const std::vector<std::uint32_t> before = mesh.run.indices;
    std::vector<qvn::HeapEntry> heap;
    qvn::CollapseScratch<qvn::NoAttributes> scratch;
    std::uint64_t removedVertices = 0, removedFaces = 0;
    ASSERT_TRUE(qvn::collapseEdge(mesh.edge(2, 6), mesh.run.state, heap, removedVertices, removedFaces, scratch));
    ASSERT_EQ(mesh.run.state.vertexRecords[6].survivor, &mesh.run.state.vertexRecords[2]);
    for (std::size_t c = 0; c < before.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_NE(mesh.run.indices[c], 6u);
        EXPECT_EQ(mesh.run.indices[c], before[c] == 6 ? 2u : before[c]);
    }
}

// The face set of a collapse attempt holds each face once, in the order of first appearance,
// also when faces share a slot of its table (0, 34, 89 and 178 do) or outnumber the slots.
TEST(EdgeCollapse, FaceSetHoldsEachFaceOnce)
{
    std::vector<std::uint32_t> many;
    for (std::uint32_t f = 0; f < 200; ++f)
        many.push_back(f * 7 % 200);
    std::vector<std::uint32_t> manyTwice = many;
    manyTwice.insert(manyTwice.end(), many.rbegin(), many.rend());
    const std::vector<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>> cases = {
        {{}, {}},
        {{5, 5, 5}, {5}},
        {{3, 1, 3, 2, 1}, {3, 1, 2}},
        {{0, 34, 89, 34, 0, 178, 89, 178}, {0, 34, 89, 178}},
        {{34, 0, 0, 34}, {34, 0}},
        {manyTwice, many},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(input));
        std::vector<std::uint32_t> faces = {99};
        qvn::FaceSet set(faces);
        for (const std::uint32_t f : input)
            set.insert(f);
        EXPECT_EQ(faces, expected);
    }
}

// The faces around an edge are those with a corner at either end, each once; also where an
// edge has three faces (its corner ring has three corners).
TEST(EdgeCollapse, FacesAroundAnEdgeAreThoseTouchingEitherEnd)
{
    const std::vector<double> book = {0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, -1, 0, 0.5, 0, 1, 2, 1, 0, 3, 0, 0};
    const std::vector<std::uint32_t> bookFaces = {0, 1, 2, 1, 0, 3, 0, 1, 4, 1, 5, 2, 1, 6, 5};
    const std::vector<std::tuple<std::vector<double>, std::vector<std::uint32_t>, std::uint32_t, std::uint32_t>> cases =
        {{kStrip, kStripFaces, 2, 6}, {kStrip, kStripFaces, 0, 1}, {kBipyramid, kBipyramidFaces, 0, 2},
         {book, bookFaces, 0, 1},     {book, bookFaces, 1, 5},     {book, bookFaces, 0, 4}};
    for (const auto& [positions, faces, a, b] : cases) {
        SCOPED_TRACE(testing::Message() << a << "-" << b);
        Connected mesh(positions, faces);
        for (const bool fetched : {false, true}) {
            std::vector<std::uint32_t> around = {7};
            qvn::collectFacesAround(mesh.edge(a, b), mesh.run.state, around, fetched);
            std::vector<std::uint32_t> expected;
            for (std::uint32_t f = 0; f < faces.size() / 3; ++f) {
                if (std::count(faces.begin() + 3 * f, faces.begin() + 3 * f + 3, a) != 0 ||
                    std::count(faces.begin() + 3 * f, faces.begin() + 3 * f + 3, b) != 0)
                    expected.push_back(f);
            }
            std::sort(around.begin(), around.end());
            EXPECT_EQ(around, expected);
        }
    }
    // With the other edges of face 1 dead, only the three-corner ring of edge 0-1 reaches it.
    Connected mesh(book, bookFaces);
    for (const auto& [a, b] : {std::pair{0u, 3u}, std::pair{1u, 3u}}) {
        CollapseEdge& e = mesh.edge(a, b);
        e.lowVertex = e.highVertex;
    }
    std::vector<std::uint32_t> around;
    qvn::collectFacesAround(mesh.edge(0, 1), mesh.run.state, around);
    std::sort(around.begin(), around.end());
    EXPECT_EQ(around, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}
