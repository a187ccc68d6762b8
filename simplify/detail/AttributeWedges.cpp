#include "simplify/detail/AttributeCosts.h"

#include "simplify/detail/AttributeVariants.h"
#include "simplify/detail/CollapseContext.h"
#include "simplify/detail/NoAttributes.h"
#include "simplify/detail/SymmetricSolve.h"

#include <algorithm>

namespace qvn {

namespace {

// Added edges or unpaired copies make a collapse across a seam this much more expensive.
constexpr double kSeamPenalty = 10.0;

template <std::size_t N>
AttributePoint<N> lerpPoints(const AttributePoint<N>& first, const AttributePoint<N>& second, double t)
{
    AttributePoint<N> x{};
    for (std::size_t k = 0; k < N; ++k)
        x[k] = second[k] + t * (first[k] - second[k]);
    return x;
}

template <std::size_t N>
AttributePoint<N> middleOf(const AttributePoint<N>& first, const AttributePoint<N>& second)
{
    AttributePoint<N> x{};
    for (std::size_t k = 0; k < N; ++k)
        x[k] = (first[k] + second[k]) * 0.5;
    return x;
}

// The joint system of an edge and its copies, kept per thread and grown to the largest
// system seen, so that an attempt allocates nothing once the loop is under way.
template <class V>
struct WedgeSystem {
    std::vector<QuadricOf<V>> quadrics;
    std::vector<double> matrix;
    std::vector<double> factor;
    std::vector<double> rhs;
    std::vector<double> solution;
    std::vector<double> work;

    // A zero system of the given size; the matrix is its lower triangle, packed row by row.
    void resize(std::size_t size)
    {
        matrix.assign(size * (size + 1) / 2, 0.0);
        factor.resize(size * (size + 1) / 2);
        rhs.assign(size, 0.0);
        solution.resize(size);
        work.resize(size);
    }
};

template <class V>
WedgeSystem<V>& wedgeSystemScratch()
{
    thread_local WedgeSystem<V> system;
    return system;
}

} // namespace

template <class V>
bool solveWedgePlacement(const CollapseEdge& edge, const CollapseContext& wedges, const DecimationState<V>& state,
                         PlacementOf<V>& main, std::vector<PlacementOf<V>>& wedgePlacements)
{
    constexpr std::size_t n = kAttributeDimension<V>;
    constexpr std::size_t m = n - 3;
    const std::vector<CollapseEdge*>& wedgeEdges = wedges.twinEdges;
    const std::size_t count = 1 + wedgeEdges.size();
    WedgeSystem<V>& system = wedgeSystemScratch<V>();
    system.quadrics.clear();
    system.quadrics.push_back(sumVertexQuadrics(edge.lowVertex, edge.highVertex, state));
    for (const CollapseEdge* w : wedgeEdges)
        system.quadrics.push_back(sumVertexQuadrics(w->lowVertex, w->highVertex, state));

    // Unknowns [p; alpha_0; alpha_1; ...]: one shared position, own attributes per edge. Only
    // the lower triangle of the system is filled; the attribute blocks of different edges
    // do not couple.
    const std::size_t size = 3 + m * count;
    system.resize(size);
    auto h = [&](std::size_t r, std::size_t c) -> double& { return system.matrix[packedLowerIndex(r, c)]; };
    for (std::size_t j = 0; j < count; ++j) {
        const QuadricOf<V>& q = system.quadrics[j];
        const std::size_t offset = 3 + m * j;
        for (std::size_t r = 0; r < 3; ++r) {
            for (std::size_t c = 0; c <= r; ++c)
                h(r, c) += q.a(r, c);
            system.rhs[r] -= q.b(r);
            for (std::size_t c = 0; c < m; ++c)
                h(offset + c, r) = q.a(3 + c, r);
        }
        for (std::size_t r = 0; r < m; ++r) {
            for (std::size_t c = 0; c <= r; ++c)
                h(offset + r, offset + c) = q.a(3 + r, 3 + c);
            system.rhs[offset + r] = -q.b(3 + r);
        }
    }
    if (!solveSymmetricSystem(system.matrix.data(), system.rhs.data(), system.solution.data(), system.factor.data(),
                              system.work.data(), size))
        return false;
    const std::vector<double>& x = system.solution;
    auto pointOf = [&](std::size_t j) {
        PointOf<V> point{};
        for (std::size_t k = 0; k < 3; ++k)
            point[k] = x[k];
        for (std::size_t k = 0; k < m; ++k)
            point[3 + k] = x[3 + m * j + k];
        return point;
    };
    main.quadric = system.quadrics[0];
    main.placement = pointOf(0);
    wedgePlacements.resize(wedgeEdges.size());
    for (std::size_t i = 0; i < wedgeEdges.size(); ++i) {
        wedgePlacements[i].quadric = system.quadrics[i + 1];
        wedgePlacements[i].placement = pointOf(i + 1);
    }
    return true;
}

template <class V>
PlacementOf<V> computeWedgePlacement(const CollapseEdge& edge, const CollapseContext& wedges,
                                     const DecimationState<V>& state, std::vector<PlacementOf<V>>& wedgePlacements)
{
    const std::vector<CollapseEdge*>& wedgeEdges = wedges.twinEdges;
    const std::uint32_t v0 = edge.lowVertex;
    const std::uint32_t v1 = edge.highVertex;
    wedgePlacements.assign(wedgeEdges.size(), PlacementOf<V>{});
    PlacementOf<V> main;
    const bool withQuadrics = !state.quadrics.empty();
    const bool lowUnpaired = !wedges.unpairedLowTwins.empty();
    const bool highUnpaired = !wedges.unpairedHighTwins.empty();

    if (lowUnpaired != highUnpaired) {
        // The side with unpaired copies stays where it is, so those copies need not move.
        main.placement = attributePointOf(state, lowUnpaired ? v0 : v1);
        if (withQuadrics)
            main.quadric = sumVertexQuadrics(v0, v1, state);
        for (std::size_t i = 0; i < wedgeEdges.size(); ++i) {
            const CollapseEdge& w = *wedgeEdges[i];
            wedgePlacements[i].placement = attributePointOf(state, lowUnpaired ? w.lowVertex : w.highVertex);
            if (withQuadrics)
                wedgePlacements[i].quadric = sumVertexQuadrics(w.lowVertex, w.highVertex, state);
        }
        return main;
    }
    const PointOf<V> a = attributePointOf(state, v0);
    const PointOf<V> b = attributePointOf(state, v1);
    if (!withQuadrics) {
        main.placement = middleOf(a, b);
        for (std::size_t i = 0; i < wedgeEdges.size(); ++i) {
            const CollapseEdge& w = *wedgeEdges[i];
            wedgePlacements[i].placement =
                middleOf(attributePointOf(state, w.lowVertex), attributePointOf(state, w.highVertex));
        }
        return main;
    }
    if (solveWedgePlacement(edge, wedges, state, main, wedgePlacements))
        return main;

    // The edge's own quadric decides; every wedge edge follows with its own ends.
    const QuadricOf<V> own = sumVertexQuadrics(v0, v1, state);
    main.quadric = own;
    double t = 0.0;
    const bool onSegment = bestPointOnSegment(own, a, b, t);
    const int choice = onSegment ? -1 : bestOfEndsAndMidpoint(own, a, b, middleOf(a, b));
    auto place = [&](const PointOf<V>& first, const PointOf<V>& second) {
        if (onSegment)
            return lerpPoints(first, second, t);
        return choice == 0 ? first : choice == 1 ? second : middleOf(first, second);
    };
    main.placement = place(a, b);
    for (std::size_t i = 0; i < wedgeEdges.size(); ++i) {
        const CollapseEdge& w = *wedgeEdges[i];
        wedgePlacements[i].placement =
            place(attributePointOf(state, w.lowVertex), attributePointOf(state, w.highVertex));
        wedgePlacements[i].quadric = sumVertexQuadrics(w.lowVertex, w.highVertex, state);
    }
    return main;
}

template <class V>
double computeWedgeEdgeCost(const CollapseEdge& edge, const CollapseContext& wedges, const DecimationState<V>& state)
{
    thread_local std::vector<PlacementOf<V>> wedgePlacements;
    const PlacementOf<V> main = computeWedgePlacement(edge, wedges, state, wedgePlacements);
    // The worst copy decides, not the sum: every copy must collapse well.
    double cost = evaluateQuadric(main.quadric, main.placement);
    for (const PlacementOf<V>& w : wedgePlacements) {
        const double error = evaluateQuadric(w.quadric, w.placement);
        if (error > cost)
            cost = error;
    }
    if (wedges.hasUnpairedTwins() || !wedges.temporaryEdges.empty())
        cost *= kSeamPenalty;
    return applyTinyCostRule(cost, positionOf(state, edge.lowVertex), positionOf(state, edge.highVertex),
                             placementPosition(main));
}

#define QVN_ATTRIBUTE_WEDGE_OPERATIONS(V)                                                                              \
    template bool solveWedgePlacement<V>(const CollapseEdge&, const CollapseContext&, const DecimationState<V>&,       \
                                         PlacementOf<V>&, std::vector<PlacementOf<V>>&);                               \
    template PlacementOf<V> computeWedgePlacement<V>(const CollapseEdge&, const CollapseContext&,                      \
                                                     const DecimationState<V>&, std::vector<PlacementOf<V>>&);         \
    template double computeWedgeEdgeCost<V>(const CollapseEdge&, const CollapseContext&, const DecimationState<V>&);

QVN_ATTRIBUTE_WEDGE_OPERATIONS(UvAttributes)
QVN_ATTRIBUTE_WEDGE_OPERATIONS(NormalAttributes)
QVN_ATTRIBUTE_WEDGE_OPERATIONS(UvNormalAttributes)

} // namespace qvn
