// Single collapses of the decimators with attributes: which collapses the validity test
// refuses, and what a performed, consumed or refused collapse leaves in the state and the
// collapse history.

#include "tests/simplify/support/CoreStateFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using decimation_fixtures::AttributeMesh;
using decimation_fixtures::Connected;
using decimation_fixtures::kPi;
using qvn::NormalAttributes;
using qvn::UvAttributes;
using qvn::UvNormalAttributes;

// Two triangles sharing edge (0, 1), optionally with a third, unconnected triangle far away.
AttributeMesh pair(bool withLoneTriangle)
{
    AttributeMesh m;
    m.add(0, 0, 0, 0.1, 0.2, 0, 0, 1);
    m.add(1, 0, 0, 0.3, 0.2, 0, 0, 1);
    m.add(0.5, 1, 0, 0.2, 0.5, 0, 0, 1);
    m.add(0.5, -1, 0, 0.2, 0.0, 0, 0, 1);
    m.indices = {0, 1, 2, 1, 0, 3};
    if (withLoneTriangle) {
        const std::uint32_t a = m.add(10, 0, 0, 0.6, 0.6, 0, 0, 1);
        const std::uint32_t b = m.add(11, 0, 0, 0.9, 0.6, 0, 0, 1);
        const std::uint32_t c = m.add(10, 1, 0, 0.6, 0.9, 0, 0, 1);
        m.indices.insert(m.indices.end(), {a, b, c});
    }
    return m;
}

// The 2 x 2 flat grid (vertex 4 is the only interior one) and a separate triangle just above
// it: vertex 9 lies 0.01 above the interior vertex 4, vertex 10 0.01 above the border corner 2.
AttributeMesh gridWithLoneTriangle()
{
    AttributeMesh m = decimation_fixtures::flatGrid(2);
    const std::uint32_t a = m.add(1, 1, 0.01, 0.5, 0.5, 0, 0, 1);
    const std::uint32_t b = m.add(2, 0, 0.01, 1.0, 0.0, 0, 0, 1);
    const std::uint32_t c = m.add(2.5, 0.5, 0.01, 1.2, 0.3, 0, 0, 1);
    m.indices.insert(m.indices.end(), {a, b, c});
    return m;
}

// A 2 x 2 grid of unit cells cut along x = 1 by a texture seam: the left half has vertices
// 0..5 (row r, column c at 2r + c), the right half 6..11 stored from the top row down, its u
// shifted by 0.1. The seam copies form the rings {1, 10}, {3, 8}, {5, 6}, so the copy of the
// left seam edge (1, 3) is (8, 10), whose low end pairs with the left edge's high end. With
// `bent`, vertex 9 sits at (1.2, 0.3): collapsing (8, 10) to its midpoint flips face (10, 11, 9).
AttributeMesh seamGrid(bool bent)
{
    AttributeMesh m;
    for (int r = 0; r <= 2; ++r) {
        for (int c = 0; c <= 1; ++c)
            m.add(c, r, 0, 0.4 * c, 0.5 * r, 0, 0, 1);
    }
    for (int r = 2; r >= 0; --r) {
        for (int c = 1; c <= 2; ++c)
            m.add(c, r, 0, 0.4 * c + 0.1, 0.5 * r, 0, 0, 1);
    }
    auto left = [](int r, int c) { return std::uint32_t(2 * r + c); };
    auto right = [](int r, int c) { return std::uint32_t(6 + 2 * (2 - r) + (c - 1)); };
    if (bent) {
        m.positions[3 * right(1, 2)] = 1.2;
        m.positions[3 * right(1, 2) + 1] = 0.3;
    }
    for (int r = 0; r < 2; ++r) {
        m.indices.insert(m.indices.end(),
                         {left(r, 0), left(r, 1), left(r + 1, 1), left(r, 0), left(r + 1, 1), left(r + 1, 0)});
        m.indices.insert(m.indices.end(),
                         {right(r, 1), right(r, 2), right(r + 1, 2), right(r, 1), right(r + 1, 2), right(r + 1, 1)});
    }
    return m;
}

const std::vector<std::vector<std::uint32_t>> kSeamRings = {{1, 10}, {3, 8}, {5, 6}};

enum class Fixture { Pair, PairAndLone, GridAndLone };

AttributeMesh build(Fixture f)
{
    switch (f) {
    case Fixture::Pair: return pair(false);
    case Fixture::PairAndLone: return pair(true);
    case Fixture::GridAndLone: return gridWithLoneTriangle();
    }
    return {};
}

struct ValidityCase {
    const char* name;
    Fixture fixture;
    std::uint32_t a, b;
    bool virtualEdge = false;
    // The placement is the midpoint of the ends, position and attributes, unless replaced.
    std::optional<qvn::Vec3> position = std::nullopt;
    std::optional<std::array<double, 2>> uv = std::nullopt;
    double threshold = qvn::kFlipLimit;
    std::vector<std::uint32_t> ids = {};
    bool preserveMaterialBorders = false;
    bool preserveTopology = false;
    bool validWithUvs = true;
    bool validWithNormalsOnly = true;
    // Expected triangle-id flag afterwards, when ids are given.
    bool idsValidAfter = true;
};

// A placement above the interior vertex 4 whose steepest face around the grid edge (4, 5),
// (3, 4, 7) with its far side 1 / sqrt(2) from (1, 1), turns by `degrees`; the other faces
// have their far sides at distance 1 and turn less.
qvn::Vec3 turned(double degrees) { return {1.0, 1.0, std::tan(degrees * kPi / 180.0) / std::sqrt(2.0)}; }

template <class V>
bool judge(const ValidityCase& c, bool& idsValid)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> virtuals;
    if (c.virtualEdge)
        virtuals.emplace_back(c.a, c.b);
    Connected<V> connected(build(c.fixture), virtuals);
    connected.params.preserveMaterialBorders = c.preserveMaterialBorders;
    connected.params.preserveTopology = c.preserveTopology;
    if (!c.ids.empty())
        connected.useTriangleIds(c.ids);
    auto& state = connected.state;
    const auto pa = qvn::attributePointOf(state, c.a);
    const auto pb = qvn::attributePointOf(state, c.b);
    qvn::PlacementOf<V> placement;
    for (std::size_t k = 0; k < pa.size(); ++k)
        placement.placement[k] = (pa[k] + pb[k]) / 2.0;
    if (c.position)
        qvn::setPlacementPosition(placement, *c.position);
    if constexpr (qvn::AttributeLayout<V>::kUvs) {
        if (c.uv) {
            placement.placement[qvn::kUvComponent] = (*c.uv)[0];
            placement.placement[qvn::kUvComponent + 1] = (*c.uv)[1];
        }
    }
    std::vector<std::uint32_t> edgeFaces;
    std::vector<std::uint32_t> around;
    const bool valid = qvn::isCollapseValid(connected.edge(c.a, c.b), state, placement, edgeFaces, c.threshold, around);
    idsValid = state.hasTriangleIds;
    return valid;
}

} // namespace

TEST(AttributeCollapseValidity, RefusalsTable)
{
    // Face 7 of the grid, (4, 8, 7), lies next to the collapse of (4, 5) and carries another id.
    const std::vector<std::uint32_t> mixedIds = {0, 0, 0, 0, 0, 0, 0, 1, 0};
    const std::vector<std::uint32_t> sameIds(9, 3);
    // clang-format off
    const ValidityCase cases[] = {
        {.name = "the last two faces", .fixture = Fixture::Pair, .a = 0, .b = 1, .validWithUvs = false,
         .validWithNormalsOnly = false},
        {.name = "the same edge with a third face left", .fixture = Fixture::PairAndLone, .a = 0, .b = 1},
        {.name = "virtual edge from an interior to a border vertex", .fixture = Fixture::GridAndLone, .a = 4, .b = 9,
         .virtualEdge = true, .validWithUvs = false, .validWithNormalsOnly = false},
        {.name = "virtual edge between two border vertices", .fixture = Fixture::GridAndLone, .a = 2, .b = 10,
         .virtualEdge = true},
        {.name = "turn 45.4 at 0.7", .fixture = Fixture::GridAndLone, .a = 4, .b = 5, .position = turned(45.4),
         .threshold = qvn::kSeamFlipLimit},
        {.name = "turn 45.8 at 0.7", .fixture = Fixture::GridAndLone, .a = 4, .b = 5, .position = turned(45.8),
         .threshold = qvn::kSeamFlipLimit, .validWithUvs = false, .validWithNormalsOnly = false},
        {.name = "turn 45.8 at 0.01", .fixture = Fixture::GridAndLone, .a = 4, .b = 5, .position = turned(45.8)},
        {.name = "turn 89.3 at 0.01", .fixture = Fixture::GridAndLone, .a = 4, .b = 5, .position = turned(89.3)},
        {.name = "turn 89.5 at 0.01", .fixture = Fixture::GridAndLone, .a = 4, .b = 5, .position = turned(89.5),
         .validWithUvs = false, .validWithNormalsOnly = false},
        {.name = "faces (0, 1, 4) and (1, 2, 5) crushed onto a line", .fixture = Fixture::GridAndLone, .a = 4, .b = 5,
         .position = qvn::Vec3{0.5, 0.0, 0.0}, .validWithUvs = false, .validWithNormalsOnly = false},
        {.name = "texture triangle changes sign", .fixture = Fixture::GridAndLone, .a = 4, .b = 5,
         .position = qvn::Vec3{1.0, 1.0, 0.0}, .uv = std::array<double, 2>{0.5, -0.5}, .validWithUvs = false,
         .validWithNormalsOnly = true},
        {.name = "materials mixed, borders kept", .fixture = Fixture::GridAndLone, .a = 4, .b = 5, .ids = mixedIds,
         .preserveMaterialBorders = true, .validWithUvs = false, .validWithNormalsOnly = false},
        {.name = "materials mixed, borders free", .fixture = Fixture::GridAndLone, .a = 4, .b = 5, .ids = mixedIds,
         .idsValidAfter = false},
        {.name = "one material, borders kept", .fixture = Fixture::GridAndLone, .a = 4, .b = 5, .ids = sameIds,
         .preserveMaterialBorders = true},
        {.name = "interior edge between border vertices, topology kept", .fixture = Fixture::GridAndLone, .a = 1,
         .b = 5, .preserveTopology = true, .validWithUvs = false, .validWithNormalsOnly = false},
        {.name = "interior edge between border vertices, topology free", .fixture = Fixture::GridAndLone, .a = 1,
         .b = 5},
        {.name = "border edge between border vertices, topology kept", .fixture = Fixture::GridAndLone, .a = 1,
         .b = 2, .preserveTopology = true},
    };
    // clang-format on
    for (const ValidityCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expectIds = [&](bool ids, const char* variant) {
            if (!c.ids.empty()) {
                EXPECT_EQ(ids, c.idsValidAfter) << variant;
            }
        };
        bool ids = false;
        EXPECT_EQ(judge<UvAttributes>(c, ids), c.validWithUvs) << "UVs";
        expectIds(ids, "UVs");
        EXPECT_EQ(judge<UvNormalAttributes>(c, ids), c.validWithUvs) << "UVs and normals";
        expectIds(ids, "UVs and normals");
        EXPECT_EQ(judge<NormalAttributes>(c, ids), c.validWithNormalsOnly) << "normals";
        expectIds(ids, "normals");
    }
}

namespace {

// Everything a collapse may change, with the edge stamps left out.
template <class V>
struct Snapshot {
    std::vector<double> positions, uvs, normals;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> cornerRing;
    std::vector<std::int32_t> twinOf;
    std::vector<std::array<std::int64_t, 3>> edges;
    std::vector<std::vector<std::size_t>> incident;
    std::vector<const qvn::VertexRecord*> survivors;

    explicit Snapshot(const Connected<V>& c)
        : positions(c.mesh.positions), uvs(c.mesh.uvs), normals(c.mesh.normals), indices(c.mesh.indices),
          cornerRing(c.state.cornerRing), twinOf(c.state.twinOf)
    {
        for (const qvn::CollapseEdge& e : c.edges)
            edges.push_back({e.lowVertex, e.highVertex, e.corner});
        for (const qvn::VertexRecord& r : c.state.vertexRecords) {
            std::vector<std::size_t> list;
            for (const std::uint32_t e : r.incidentEdges)
                list.push_back(std::size_t(e));
            incident.push_back(list);
            survivors.push_back(r.survivor);
        }
    }
    bool operator==(const Snapshot&) const = default;
};

template <class V>
struct Collapser {
    std::vector<qvn::HeapEntry> heap;
    qvn::CollapseScratch<V> scratch;
    std::uint64_t removedVertices = 99;
    std::uint64_t removedFaces = 99;

    bool operator()(qvn::CollapseEdge& edge, Connected<V>& c)
    {
        return qvn::collapseEdge(edge, c.state, heap, removedVertices, removedFaces, scratch);
    }
};

// Collapses the seam edge (1, 3) and its copy (8, 10) with every end at its own midpoint, in
// input units twice the working ones; returns the history.
template <class V>
qvn::CollapseHistory collapseAcrossSeam(std::size_t stride)
{
    SCOPED_TRACE(testing::Message() << "stride " << stride);
    Connected<V> c(seamGrid(false), {}, kSeamRings);
    qvn::CollapseHistory history;
    c.params.collapseHistory = &history;
    c.state.positionScale = 0.5;
    Collapser<V> collapse;
    EXPECT_TRUE(collapse(c.edge(1, 3), c));
    EXPECT_EQ(collapse.removedVertices, 2u);
    EXPECT_EQ(collapse.removedFaces, 2u);
    // The kept copies share the new position; each keeps its own side's texture coordinates.
    for (const std::uint32_t v : {1u, 10u})
        EXPECT_EQ(qvn::positionOf(c.state, v), (qvn::Vec3{1.0, 0.5, 0.0})) << v;
    if constexpr (qvn::AttributeLayout<V>::kUvs) {
        EXPECT_EQ((std::array<double, 2>{c.mesh.uvs[2 * 1], c.mesh.uvs[2 * 1 + 1]}),
                  (std::array<double, 2>{0.4, 0.25}));
        EXPECT_EQ((std::array<double, 2>{c.mesh.uvs[2 * 10], c.mesh.uvs[2 * 10 + 1]}),
                  (std::array<double, 2>{0.5, 0.25}));
    }
    // The removed copies left their ring; the kept ones still pair up.
    EXPECT_EQ(c.state.twinOf[3], qvn::kNoTwin);
    EXPECT_EQ(c.state.twinOf[8], qvn::kNoTwin);
    EXPECT_EQ(c.state.twinOf[1], 10);
    EXPECT_EQ(c.state.twinOf[10], 1);
    // Every update is 3 indices and `stride` values; only the collapse's last update carries
    // the packed counts.
    EXPECT_EQ(history.collapses.vector(), (std::vector<std::uint32_t>{3, 1, 0, 8, 10, 2 * 65536 + 2}));
    EXPECT_EQ(history.collapseAttributes.size(), 2 * stride);
    return history;
}

} // namespace

TEST(AttributeCollapse, HistoryRecordsPerVariant)
{
    // Positions in input units (working ones / scale), then the attributes as they are.
    const auto uvs = collapseAcrossSeam<UvAttributes>(5);
    EXPECT_EQ(uvs.collapseAttributes.vector(), (std::vector<double>{2, 1, 0, 0.4, 0.25, 2, 1, 0, 0.5, 0.25}));
    const auto normals = collapseAcrossSeam<NormalAttributes>(6);
    EXPECT_EQ(normals.collapseAttributes.vector(), (std::vector<double>{2, 1, 0, 0, 0, 1, 2, 1, 0, 0, 0, 1}));
    const auto both = collapseAcrossSeam<UvNormalAttributes>(8);
    EXPECT_EQ(both.collapseAttributes.vector(),
              (std::vector<double>{2, 1, 0, 0.4, 0.25, 0, 0, 1, 2, 1, 0, 0.5, 0.25, 0, 0, 1}));

    // One collapse without copies: the interior grid vertex 4 takes in 5, two faces go.
    Connected<UvAttributes> c(decimation_fixtures::flatGrid(2));
    qvn::CollapseHistory history;
    c.params.collapseHistory = &history;
    Collapser<UvAttributes> collapse;
    ASSERT_TRUE(collapse(c.edge(4, 5), c));
    EXPECT_EQ(history.collapses.vector(), (std::vector<std::uint32_t>{5, 4, 1 * 65536 + 2}));
    EXPECT_EQ(history.collapseAttributes.vector(), (std::vector<double>{1.5, 1, 0, 0.75, 0.5}));
    EXPECT_FALSE(collapse.heap.empty());
}

TEST(AttributeCollapse, EdgeBetweenRingMatesIsKilledWhenRequeued)
{
    // A virtual edge (1, 10) joins two copies of one position; re-costing the edges of the
    // kept vertex 1 kills it and takes both copies out of their ring.
    Connected<UvAttributes> c(seamGrid(false), {{1, 10}}, kSeamRings);
    qvn::CollapseEdge& mates = c.edges.back();
    Collapser<UvAttributes> collapse;
    ASSERT_TRUE(collapse(c.edge(1, 3), c));
    EXPECT_TRUE(mates.isDead());
    EXPECT_EQ(c.state.twinOf[1], qvn::kNoTwin);
    EXPECT_EQ(c.state.twinOf[10], qvn::kNoTwin);
    for (const qvn::HeapEntry& entry : collapse.heap)
        EXPECT_NE(&c.edges[entry.edge], &mates);
}

namespace {

// Runs the collapse of `edge`, which must be consumed without touching the mesh, the rings,
// the queue or the history; the edge's stamp ends at `stampAfter`.
template <class V>
void expectConsumedWithoutChange(Connected<V>& c, qvn::CollapseEdge& edge, std::int32_t stampAfter)
{
    qvn::CollapseHistory history;
    c.params.collapseHistory = &history;
    const Snapshot<V> before(c);
    Collapser<V> collapse;
    EXPECT_TRUE(collapse(edge, c));
    EXPECT_EQ(edge.stamp, stampAfter);
    EXPECT_EQ(collapse.removedVertices, 0u);
    EXPECT_EQ(collapse.removedFaces, 0u);
    EXPECT_TRUE(collapse.heap.empty());
    EXPECT_TRUE(history.collapses.vector().empty());
    EXPECT_TRUE(Snapshot<V>(c) == before);
}

} // namespace

TEST(AttributeCollapse, DeadEdgeAndVirtualEdgeWithARealCopyAreConsumed)
{
    {
        SCOPED_TRACE("dead edge: its version is raised");
        Connected<UvNormalAttributes> c(decimation_fixtures::flatGrid(2));
        qvn::CollapseEdge dead{7, 5, 5, 3};
        expectConsumedWithoutChange(c, dead, 8);
    }
    {
        SCOPED_TRACE("virtual edge (8, 10) whose copy across the seam is the real edge (1, 3)");
        Connected<UvAttributes> c(seamGrid(false), {{8, 10}}, kSeamRings);
        qvn::CollapseEdge& shadow = c.edges.back();
        ASSERT_TRUE(shadow.isVirtual());
        expectConsumedWithoutChange(c, shadow, 0);
    }
}

TEST(AttributeCollapse, RefusedCollapseChangesOnlyVersionsAndTheIdFlag)
{
    // The left edge passes (clearing the id flag, since its faces carry two ids and borders
    // are free); its seam copy, turned around to pair with it, flips a face and refuses.
    Connected<UvAttributes> c(seamGrid(true), {}, kSeamRings);
    c.useTriangleIds({0, 1, 0, 0, 0, 0, 0, 0});
    qvn::CollapseHistory history;
    c.params.collapseHistory = &history;
    const Snapshot<UvAttributes> before(c);
    Collapser<UvAttributes> collapse;
    EXPECT_FALSE(collapse(c.edge(1, 3), c));
    EXPECT_EQ(collapse.removedVertices, 0u);
    EXPECT_EQ(collapse.removedFaces, 0u);
    EXPECT_FALSE(c.state.hasTriangleIds);
    EXPECT_TRUE(collapse.heap.empty());
    EXPECT_TRUE(history.collapses.vector().empty());
    EXPECT_TRUE(history.collapseAttributes.vector().empty());
    const qvn::CollapseEdge& copy = c.edge(8, 10);
    EXPECT_EQ(copy.lowVertex, 8u);
    EXPECT_EQ(copy.highVertex, 10u);
    EXPECT_TRUE(Snapshot<UvAttributes>(c) == before);

    // The same collapse without the bent vertex goes through.
    Connected<UvAttributes> straight(seamGrid(false), {}, kSeamRings);
    Collapser<UvAttributes> again;
    EXPECT_TRUE(again(straight.edge(1, 3), straight));
}
