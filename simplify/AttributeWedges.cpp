/*
 * Decides where the vertices of an edge go when it collapses along an attribute seam, where the
 * edge exists in several copies, and what that collapse costs. computeWedgeEdgeCost asks
 * computeWedgePlacement for the placements, which tries solveWedgePlacement and otherwise falls
 * back to simpler choices. The state is only read. Results for the edge go to a main placement and
 * those for its copies to wedgePlacements, where entry i belongs to twinEdges[i].
 */
#include "simplify/AttributeCosts.h"

#include "simplify/AttributeVariants.h"
#include "simplify/CollapseContext.h"
#include "simplify/NoAttributes.h"

#include <Eigen/Dense>

#include <algorithm>

namespace qvn {

namespace {

// The joint solution is trusted only when H X reproduces the identity this closely.
constexpr double kInverseResidual = 1e-6;
// Added edges or unpaired copies make a collapse across a seam this much more expensive.
constexpr double kSeamPenalty = 10.0;

// The weight t belongs to the first point: 1 gives first and 0 gives second. With values 2 and 10
// and t = 0.25 the result is 8.
template <std::size_t N>
AttributePoint<N> lerpPoints(const AttributePoint<N>& first, const AttributePoint<N>& second, double t)
{
    AttributePoint<N> x{};
    for (std::size_t k = 0; k < N; ++k)
        x[k] = second[k] + t * (first[k] - second[k]);
    return x;
}

// Attributes are averaged like coordinates and not normalized, so the mean of two differing unit
// normals is shorter than 1.
template <std::size_t N>
AttributePoint<N> middleOf(const AttributePoint<N>& first, const AttributePoint<N>& second)
{
    AttributePoint<N> x{};
    for (std::size_t k = 0; k < N; ++k)
        x[k] = (first[k] + second[k]) * 0.5;
    return x;
}

} // namespace

// Minimizes the summed error of all copies at once by solving one linear system. On false, main
// and wedgePlacements are left untouched, so the caller can go on with its fallback.
template <class V>
bool solveWedgePlacement(const CollapseEdge& edge, const CollapseContext& wedges, const DecimationState<V>& state,
                         PlacementOf<V>& main, std::vector<PlacementOf<V>>& wedgePlacements)
{
    constexpr std::size_t n = kAttributeDimension<V>;
    constexpr std::size_t m = n - 3;
    const std::vector<CollapseEdge*>& wedgeEdges = wedges.twinEdges;
    const std::size_t count = 1 + wedgeEdges.size();
    std::vector<QuadricOf<V>> quadrics;
    quadrics.reserve(count);
    quadrics.push_back(sumVertexQuadrics(edge.lowVertex, edge.highVertex, state));
    for (const CollapseEdge* w : wedgeEdges)
        quadrics.push_back(sumVertexQuadrics(w->lowVertex, w->highVertex, state));

    // Unknowns [p; alpha_0; alpha_1; ...]: one shared position, own attributes per edge.
    const auto size = Eigen::Index(3 + m * count);
    // With m = 2 and two twin edges, count is 3 and the system has 3 + 2 * 3 = 9 unknowns; the
    // attributes of the last edge start at 3 + 2 * 2 = 7.
    Eigen::MatrixXd h = Eigen::MatrixXd::Zero(size, size);
    Eigen::VectorXd g = Eigen::VectorXd::Zero(size);
    for (std::size_t j = 0; j < count; ++j) {
        const QuadricOf<V>& q = quadrics[j];
        const auto offset = Eigen::Index(3 + m * j);
        // The position block is summed because all edges share p. The attribute blocks are
        // assigned, since each belongs to one edge, and the blocks between different edges stay
        // zero.
        for (std::size_t r = 0; r < 3; ++r) {
            for (std::size_t c = 0; c < 3; ++c)
                h(Eigen::Index(r), Eigen::Index(c)) += q.a(r, c);
            g(Eigen::Index(r)) += q.b(r);
            for (std::size_t c = 0; c < m; ++c) {
                h(Eigen::Index(r), offset + Eigen::Index(c)) = q.a(r, 3 + c);
                h(offset + Eigen::Index(c), Eigen::Index(r)) = q.a(3 + c, r);
            }
        }
        for (std::size_t r = 0; r < m; ++r) {
            for (std::size_t c = 0; c < m; ++c)
                h(offset + Eigen::Index(r), offset + Eigen::Index(c)) = q.a(3 + r, 3 + c);
            g(offset + Eigen::Index(r)) = q.b(3 + r);
        }
    }
    // H can be singular, for instance where the position may slide without changing the error. The
    // factorization does not stop the solve in that case, so the inverse is formed and multiplied
    // back as a test.
    const Eigen::LDLT<Eigen::MatrixXd> factor(h);
    const Eigen::MatrixXd identity = Eigen::MatrixXd::Identity(size, size);
    const Eigen::MatrixXd inverse = factor.solve(identity);
    // Written so that values that are not numbers fail.
    if (!((h * inverse - identity).norm() < kInverseResidual))
        return false;
    // The error x'Hx + 2g'x has its minimum where Hx = -g.
    const Eigen::VectorXd x = -(inverse * g);
    // Each point repeats the same first three numbers, which keeps the copies at exactly one
    // position.
    auto pointOf = [&](std::size_t j) {
        PointOf<V> point{};
        for (std::size_t k = 0; k < 3; ++k)
            point[k] = x(Eigen::Index(k));
        for (std::size_t k = 0; k < m; ++k)
            point[3 + k] = x(Eigen::Index(3 + m * j + k));
        return point;
    };
    // Quadric 0 is the edge itself, hence the shift by one for the twin edges below.
    main.quadric = quadrics[0];
    main.placement = pointOf(0);
    wedgePlacements.resize(wedgeEdges.size());
    for (std::size_t i = 0; i < wedgeEdges.size(); ++i) {
        wedgePlacements[i].quadric = quadrics[i + 1];
        wedgePlacements[i].placement = pointOf(i + 1);
    }
    return true;
}

// Uses the first rule that applies: a fixed end, midpoints when there are no quadrics, the joint
// solution, then the best point along the edge.
template <class V>
PlacementOf<V> computeWedgePlacement(const CollapseEdge& edge, const CollapseContext& wedges,
                                     const DecimationState<V>& state, std::vector<PlacementOf<V>>& wedgePlacements)
{
    const std::vector<CollapseEdge*>& wedgeEdges = wedges.twinEdges;
    const std::uint32_t v0 = edge.lowVertex;
    const std::uint32_t v1 = edge.highVertex;
    // assign, unlike resize, also clears entries left from an earlier call, so quadrics not set
    // below hold their initial value.
    wedgePlacements.assign(wedgeEdges.size(), PlacementOf<V>{});
    PlacementOf<V> main;
    const bool withQuadrics = !state.quadrics.empty();
    const bool lowUnpaired = !wedges.unpairedLowTwins.empty();
    const bool highUnpaired = !wedges.unpairedHighTwins.empty();

    // Holds only when exactly one side has unpaired copies. With such copies on both sides neither
    // end can be favoured, and the placement is chosen as if there were none.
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
    // The choice is 0 for the first end, 1 for the second and otherwise the midpoint; -1 is a
    // filler that place does not read.
    const int choice = onSegment ? -1 : bestOfEndsAndMidpoint(own, a, b, middleOf(a, b));
    // Every copy gets the same t or the same choice instead of its own best one, because differing
    // choices would pull the copies apart and open the seam. This relies on low ends corresponding
    // to low ends.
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
    std::vector<PlacementOf<V>> wedgePlacements;
    const PlacementOf<V> main = computeWedgePlacement(edge, wedges, state, wedgePlacements);
    // The worst copy decides, not the sum: every copy must collapse well.
    double cost = evaluateQuadric(main.quadric, main.placement);
    for (const PlacementOf<V>& w : wedgePlacements) {
        const double error = evaluateQuadric(w.quadric, w.placement);
        if (error > cost)
            cost = error;
    }
    // The factor applies once even if both conditions hold. Errors of 0.2, 0.5 and 0.3 give a cost
    // of 0.5, or 5 with the penalty.
    if (wedges.hasUnpairedTwins() || !wedges.temporaryEdges.empty())
        cost *= kSeamPenalty;
    // The rule comes last, so it sees the cost with the penalty included.
    return applyTinyCostRule(cost, positionOf(state, edge.lowVertex), positionOf(state, edge.highVertex),
                             placementPosition(main));
}

// The templates are defined in this source file, so other files can link only to the variants
// instantiated here. A new attribute variant needs its own line below.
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
