#pragma once

// The decimator instance without attributes: plain 4 x 4 position quadrics, and the
// cost and placement of plain edges and of edges on material seams.

#include "simplify/detail/DecimationState.h"
#include "simplify/detail/Quadric.h"

#include <cstdint>
#include <vector>

namespace qvn {

// Where a collapsed vertex goes and the quadric it takes along (zero without quadrics).
struct CollapsePlacement {
    Quadric quadric;
    Vec3 position{};
};

using PlainState = DecimationState<NoAttributes>;

// --- Quadrics (QuadricCosts.cpp) ---

// Fills state.quadrics: the area-weighted face quadrics of every vertex plus constraint
// planes along boundary edges and sharp folds.
void computeInitialQuadrics(PlainState& state);

// Q_a + Q_b; zero without quadrics.
Quadric sumQuadrics(std::uint32_t a, std::uint32_t b, const PlainState& state);

// The collapse cost of an edge (the heap narrows it to float): the squared length with the
// edge-length method, else the quadric cost of a plain or a seam edge; times the weight
// factor when there are vertex weights.
double edgeCost(const CollapseEdge& edge, const PlainState& state);

// The costs of several edges at once, each equal to edgeCost's: plain edges are costed in
// pairs, side by side.
void edgeCosts(CollapseEdge* const* edges, std::size_t count, const PlainState& state, double* costs);

// The quadric cost of the plain edge (low, high), with the tiny-cost rule.
double quadricEdgeCost(std::uint32_t low, std::uint32_t high, const PlainState& state);

CollapsePlacement placeEdgeCollapse(std::uint32_t low, std::uint32_t high, const PlainState& state);

// Ties between collapses of (nearly) zero error are broken by how far they move a vertex.
double applyTinyCostRule(double cost, const Vec3& pLow, const Vec3& pHigh, const Vec3& position);

// --- Material seams (SeamPlacement.cpp) ---

// The cost of an edge whose copies collapse together: the largest error over the copies,
// times 10 with unpaired twins or temporary twin edges, with the tiny-cost rule on the
// edge itself.
double seamEdgeCost(const CollapseEdge& edge, const CollapseContext& context, const PlainState& state);

// The placement of the edge itself; copyPlacements receives one placement per twin edge in
// the context's order. A twin edge's first end is the one in the twin ring of the edge's
// low end.
CollapsePlacement placeSeamCollapse(const CollapseEdge& edge, const CollapseContext& context, const PlainState& state,
                                    std::vector<CollapsePlacement>& copyPlacements);

// One common position for every copy: the solution of (sum A_k) x = -(sum b_k), accepted
// when its residual is below 1e-6. placements holds the edge's own placement first and then
// one per twin edge; on success every position is set to x.
bool jointSeamPlacement(const CollapseEdge& edge, const CollapseContext& context, const PlainState& state,
                        std::vector<CollapsePlacement>& placements);

// The variant type: its records and the hooks through which the shared core reaches it.
struct NoAttributes {
    using QuadricType = Quadric;
    using Placement = CollapsePlacement;
    static constexpr std::size_t kAttributeCount = 0;

    static AttributeArrays attributeArrays(PlainState&) { return {}; }
    // Close vertices may be joined by a virtual edge whatever they carry.
    static bool attributesAgree(const PlainState&, std::uint32_t, std::uint32_t) { return true; }
    static void computeInitialQuadrics(PlainState& state) { qvn::computeInitialQuadrics(state); }
    static double edgeCost(const CollapseEdge& edge, const PlainState& state) { return qvn::edgeCost(edge, state); }
    static void edgeCosts(CollapseEdge* const* edges, std::size_t count, const PlainState& state, double* costs)
    {
        qvn::edgeCosts(edges, count, state, costs);
    }
    static Placement placeEdgeCollapse(std::uint32_t low, std::uint32_t high, const PlainState& state)
    {
        return qvn::placeEdgeCollapse(low, high, state);
    }
    static Placement placeSeamCollapse(const CollapseEdge& edge, const CollapseContext& context,
                                       const PlainState& state, std::vector<Placement>& copyPlacements)
    {
        return qvn::placeSeamCollapse(edge, context, state, copyPlacements);
    }
};

} // namespace qvn
