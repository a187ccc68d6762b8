#pragma once

// Collapse costs and placements of the decimator instances that carry attributes: the error
// of a collapse in the combined space of scaled position and attributes, where the merged
// vertex goes and which attribute values it takes, for plain edges (AttributeCosts.cpp)
// and for edges whose ends both lie in seam rings, whose copies collapse together and are
// placed jointly (AttributeWedges.cpp).

#include "core/MathHelpers.h"
#include "simplify/detail/AttributeQuadric.h"
#include "simplify/detail/AttributeState.h"
#include "simplify/detail/DecimationState.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvn {

// The summed quadric of an edge's two ends (zero with the edge-length method) and the point
// its merged vertex takes: the new scaled position, then the new attribute values.
template <std::size_t N>
struct EdgePlacement {
    AttributeQuadric<N> quadric;
    AttributePoint<N> placement{};
};

template <class V>
using PlacementOf = EdgePlacement<kAttributeDimension<V>>;
template <class V>
using PointOf = AttributePoint<kAttributeDimension<V>>;
template <class V>
using QuadricOf = AttributeQuadric<kAttributeDimension<V>>;

// The position part of a placement, for the operations shared with the instance without
// attributes.
template <std::size_t N>
Vec3 placementPosition(const EdgePlacement<N>& record)
{
    return {record.placement[0], record.placement[1], record.placement[2]};
}

template <std::size_t N>
void setPlacementPosition(EdgePlacement<N>& record, const Vec3& position)
{
    for (std::size_t k = 0; k < 3; ++k)
        record.placement[k] = position[k];
}

// --- Plain edges (AttributeCosts.cpp) ---

// The collapse cost of an edge (the heap narrows it to float): the squared scaled length
// with the edge-length method, else the plain cost, or the wedge cost when both ends lie in
// seam rings; times ((w_i + w_j) / 2)^(4 x weight exponent) with vertex weights.
template <class V>
double computeEdgeCost(const CollapseEdge& edge, const DecimationState<V>& state);

// The costs of `count` edges, costs[k] that of edges[k], each equal to computeEdgeCost's;
// edges placed by the unconstrained minimum of their quadric are taken two at a time, their
// systems solved side by side. Allocates nothing.
template <class V>
void computeEdgeCosts(CollapseEdge* const* edges, std::size_t count, const DecimationState<V>& state, double* costs);

// The error of the plain placement, with the tiny-cost rule. Allocates nothing.
template <class V>
double computePlainEdgeCost(std::uint32_t i, std::uint32_t j, const DecimationState<V>& state);

// The placement of an edge without wedge edges: exactly on the end that lies in a seam ring
// when only one does, the midpoint without quadrics, else optimalPlacement.
template <class V>
PlacementOf<V> computeEdgePlacement(std::uint32_t i, std::uint32_t j, const DecimationState<V>& state);

// The quadric of i plus the quadric of j; zero without quadrics.
template <class V>
QuadricOf<V> sumVertexQuadrics(std::uint32_t i, std::uint32_t j, const DecimationState<V>& state);

// The unconstrained minimum of the quadric when the n x n block is well conditioned
// (solveSymmetricSystem's test) and the minimum lies less than sqrt(10) edge lengths (in the combined space) from the midpoint;
// else the minimum on the segment; else the best of the two ends and the midpoint.
template <std::size_t N>
AttributePoint<N> optimalPlacement(const AttributeQuadric<N>& quadric, const AttributePoint<N>& first,
                                   const AttributePoint<N>& second);

// The parameter t in [0, 1] of the quadric's minimum on second + t (first - second); false
// when the quadric is (nearly) flat along the segment.
template <std::size_t N>
bool bestPointOnSegment(const AttributeQuadric<N>& quadric, const AttributePoint<N>& first,
                        const AttributePoint<N>& second, double& t);

// Which of first (0), second (1) and midpoint (2) has the least error; the midpoint on ties
// and when all three errors are negligible.
template <std::size_t N>
int bestOfEndsAndMidpoint(const AttributeQuadric<N>& quadric, const AttributePoint<N>& first,
                          const AttributePoint<N>& second, const AttributePoint<N>& midpoint);

// --- Edges across seams (AttributeWedges.cpp) ---

// The cost of an edge whose ends both lie in seam rings: the largest error over the edge and
// its wedge edges (the context's twin edges), times 10 with unpaired copies or added edges,
// then the tiny-cost rule on the edge itself.
template <class V>
double computeWedgeEdgeCost(const CollapseEdge& edge, const CollapseContext& wedges, const DecimationState<V>& state);

// The placement of the edge; wedgePlacements receives one placement per wedge edge, in the
// context's order. The side with unpaired copies stays put when only one side has them;
// without quadrics every copy goes to its own midpoint; else the joint solve, then the
// edge's own segment search or best of ends and midpoint, which every copy follows.
template <class V>
PlacementOf<V> computeWedgePlacement(const CollapseEdge& edge, const CollapseContext& wedges,
                                     const DecimationState<V>& state, std::vector<PlacementOf<V>>& wedgePlacements);

// One common position and one set of attribute values per collapsing edge, minimising the
// sum of their summed quadrics. Writes `main` and `wedgePlacements` only when the joint
// system is well conditioned (solveSymmetricSystem's test). Allocates nothing once the
// per-thread scratch has grown to the largest system.
template <class V>
bool solveWedgePlacement(const CollapseEdge& edge, const CollapseContext& wedges, const DecimationState<V>& state,
                         PlacementOf<V>& main, std::vector<PlacementOf<V>>& wedgePlacements);

} // namespace qvn
