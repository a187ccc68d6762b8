#include "simplify/detail/AttributeCosts.h"

#include "simplify/detail/AttributeVariants.h"
#include "simplify/detail/AttributeWideLanes.h"
#include "simplify/detail/CollapseContext.h"
#include "simplify/detail/NoAttributes.h"
#include "simplify/detail/SymmetricSolve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>
#include <utility>

namespace qvn {

namespace {

// Below this |2 d^T A d| the quadric is flat along the segment.
constexpr double kFlatSegment = 1e-12;
// Errors below this count as zero when the ends and the midpoint are compared.
constexpr double kNegligibleError = 1e-8;
// An unconstrained minimum is used only when 10 |p - q|^2 exceeds its squared distance from
// the midpoint (sqrt(10) edge lengths in the combined space).
constexpr double kMinimumReach = 10.0;

template <std::size_t N>
AttributePoint<N> midpointOf(const AttributePoint<N>& p, const AttributePoint<N>& q)
{
    AttributePoint<N> m{};
    for (std::size_t k = 0; k < N; ++k)
        m[k] = (p[k] + q[k]) * 0.5;
    return m;
}

template <std::size_t N>
double squaredDistanceN(const AttributePoint<N>& p, const AttributePoint<N>& q)
{
    double sum = 0.0;
    for (std::size_t k = 0; k < N; ++k)
        sum += (p[k] - q[k]) * (p[k] - q[k]);
    return sum;
}

// A x for the n x n block of the quadric. The indices are constants, so that each element's
// place in the packed record is known without a test of which triangle it lies in.
template <std::size_t N>
AttributePoint<N> multiplyBlock(const AttributeQuadric<N>& quadric, const AttributePoint<N>& x)
{
    AttributePoint<N> y{};
    forEachIndexWhile<N>([&](auto rc) {
        constexpr std::size_t r = rc;
        double sum = 0.0;
        forEachIndexWhile<N>([&](auto cc) {
            constexpr std::size_t c = cc;
            constexpr std::size_t index = r >= c ? packedLowerIndex(r, c) : packedLowerIndex(c, r);
            sum += quadric.q[index] * x[c];
            return true;
        });
        y[r] = sum;
        return true;
    });
    return y;
}

// The unconstrained minimum A x = -b of the quadric, when its block is well conditioned.
template <std::size_t N>
bool solveQuadricMinimum(const AttributeQuadric<N>& quadric, AttributePoint<N>& x)
{
    // The quadric's record starts with its block's lower triangle, packed row by row.
    std::array<double, N*(N + 1) / 2> factor;
    std::array<double, N> rhs;
    std::array<double, N> work;
    for (std::size_t r = 0; r < N; ++r)
        rhs[r] = -quadric.b(r);
    return solveSymmetricSystem<N>(quadric.q.data(), rhs.data(), x.data(), factor.data(), work.data());
}

// Writes the quadric of i plus the quadric of j into `sum`, where it lies (a record the caller
// returns), and leaves it zero without quadrics.
template <class V>
void addVertexQuadrics(std::uint32_t i, std::uint32_t j, const DecimationState<V>& state, QuadricOf<V>& sum)
{
    if (state.quadrics.empty())
        return;
    const QuadricOf<V>& a = state.quadrics[i];
    const QuadricOf<V>& b = state.quadrics[j];
    addPacked<QuadricOf<V>::kSize>(a.q.data(), b.q.data(), sum.q.data());
}

template <class V>
bool inSeamRing(const DecimationState<V>& state, std::uint32_t v)
{
    return hasTwin(state, v);
}

} // namespace

template <std::size_t N>
bool bestPointOnSegment(const AttributeQuadric<N>& quadric, const AttributePoint<N>& first,
                        const AttributePoint<N>& second, double& t)
{
    AttributePoint<N> d{};
    for (std::size_t k = 0; k < N; ++k)
        d[k] = first[k] - second[k];
    const AttributePoint<N> ad = multiplyBlock(quadric, d);
    const AttributePoint<N> aq = multiplyBlock(quadric, second);
    const double denominator = 2.0 * dotN(d, ad);
    // Written so that a denominator that is not a number fails too.
    if (!(std::fabs(denominator) > kFlatSegment))
        return false;
    double bd = 0.0;
    for (std::size_t k = 0; k < N; ++k)
        bd += quadric.b(k) * d[k];
    double value = (-2.0 * bd - dotN(d, aq) - dotN(second, ad)) / denominator;
    if (std::isnan(value))
        return false;
    value = std::min(value, 1.0);
    value = std::max(value, 0.0);
    t = value;
    return true;
}

template <std::size_t N>
int bestOfEndsAndMidpoint(const AttributeQuadric<N>& quadric, const AttributePoint<N>& first,
                          const AttributePoint<N>& second, const AttributePoint<N>& midpoint)
{
    const double ep = evaluateQuadric(quadric, first);
    const double eq = evaluateQuadric(quadric, second);
    const double em = evaluateQuadric(quadric, midpoint);
    if (ep < kNegligibleError && eq < kNegligibleError && em < kNegligibleError)
        return 2;
    if (ep < eq && ep < em)
        return 0;
    if (eq < ep && eq < em)
        return 1;
    return 2;
}

// The placement of optimalPlacement once the unconstrained minimum x has been sought:
// `solved` tells whether it was found (x is read only then).
template <std::size_t N>
AttributePoint<N> placementFromMinimum(const AttributeQuadric<N>& quadric, const AttributePoint<N>& first,
                                       const AttributePoint<N>& second, bool solved, const AttributePoint<N>& minimum)
{
    const AttributePoint<N> middle = midpointOf(first, second);
    if (solved && kMinimumReach * squaredDistanceN(first, second) > squaredDistanceN(minimum, middle))
        return minimum;
    AttributePoint<N> x{};
    double t = 0.0;
    if (bestPointOnSegment(quadric, first, second, t)) {
        for (std::size_t k = 0; k < N; ++k)
            x[k] = second[k] + t * (first[k] - second[k]);
        return x;
    }
    switch (bestOfEndsAndMidpoint(quadric, first, second, middle)) {
    case 0: return first;
    case 1: return second;
    default: return middle;
    }
}

template <std::size_t N>
AttributePoint<N> optimalPlacement(const AttributeQuadric<N>& quadric, const AttributePoint<N>& first,
                                   const AttributePoint<N>& second)
{
    AttributePoint<N> x{};
    const bool solved = solveQuadricMinimum(quadric, x);
    return placementFromMinimum(quadric, first, second, solved, x);
}

template <class V>
QuadricOf<V> sumVertexQuadrics(std::uint32_t i, std::uint32_t j, const DecimationState<V>& state)
{
    QuadricOf<V> sum;
    addVertexQuadrics(i, j, state, sum);
    return sum;
}

template <class V>
PlacementOf<V> computeEdgePlacement(std::uint32_t i, std::uint32_t j, const DecimationState<V>& state)
{
    const bool inI = inSeamRing(state, i);
    const bool inJ = inSeamRing(state, j);
    const PointOf<V> p = attributePointOf(state, i);
    const PointOf<V> q = attributePointOf(state, j);
    if (state.quadrics.empty()) {
        PlacementOf<V> record;
        record.placement = inI && !inJ ? p : inJ && !inI ? q : midpointOf(p, q);
        return record;
    }
    // The summed quadric is written once (the sums of addVertexQuadrics). A seam vertex keeps
    // its position and attribute values, so that its ring stays closed.
    const QuadricOf<V> sum(state.quadrics[i], state.quadrics[j]);
    const PointOf<V> x = inI && !inJ ? p : inJ && !inI ? q : optimalPlacement(sum, p, q);
    return PlacementOf<V>{sum, x};
}

namespace {

// The error of the plain placement x of the edge (i, j) under its summed quadric, with the
// tiny-cost rule.
template <class V>
double plainPlacementCost(std::uint32_t i, std::uint32_t j, const QuadricOf<V>& quadric, const PointOf<V>& x,
                          const DecimationState<V>& state)
{
    const double cost = evaluateQuadric(quadric, x);
    return applyTinyCostRule(cost, positionOf(state, i), positionOf(state, j), Vec3{x[0], x[1], x[2]});
}

// The cost times ((w_i + w_j) / 2)^(4 x weight exponent) with vertex weights.
template <class V>
double weightedCost(double cost, std::uint32_t i, std::uint32_t j, const DecimationState<V>& state)
{
    if (state.vertexWeights != nullptr) {
        const std::vector<double>& w = *state.vertexWeights;
        cost *= std::pow((w[i] + w[j]) * 0.5, 4.0 * state.params->vertexWeightFactor);
    }
    return cost;
}

// The summed quadrics of the edges S..., each written where it lies.
template <class V, std::size_t... S>
std::array<QuadricOf<V>, sizeof...(S)> summedQuadricsOf(const CollapseEdge* const* edges,
                                                        const DecimationState<V>& state, std::index_sequence<S...>)
{
    return {QuadricOf<V>(state.quadrics[edges[S]->lowVertex], state.quadrics[edges[S]->highVertex])...};
}

// The costs of L edges (2 or 4 lanes) with quadrics neither of whose ends lies in a seam ring, as
// computeEdgeCost gives them: each placement is optimalPlacement's, their unconstrained
// minima solved side by side. costs[s] receives the cost of *edges[s]. Four lanes run the AVX
// forms: call them only when wideLanesAvailable().
template <class V, std::size_t L>
void laneEdgeCosts(const CollapseEdge* const* edges, const DecimationState<V>& state, double* costs)
{
    constexpr std::size_t n = kAttributeDimension<V>;
    // Each summed quadric is written once (the sums of addVertexQuadrics).
    const std::array<QuadricOf<V>, L> sums = summedQuadricsOf(edges, state, std::make_index_sequence<L>{});
    PointOf<V> ends[L][2];
    std::array<double, n> rhs[L];
    PointOf<V> minima[L];
    const double* blocks[L];
    const double* rights[L];
    double* solutions[L];
    for (std::size_t s = 0; s < L; ++s) {
        ends[s][0] = attributePointOf(state, edges[s]->lowVertex);
        ends[s][1] = attributePointOf(state, edges[s]->highVertex);
        for (std::size_t r = 0; r < n; ++r)
            rhs[s][r] = -sums[s].b(r);
        // The quadric's record starts with its block's lower triangle, packed row by row.
        blocks[s] = sums[s].q.data();
        rights[s] = rhs[s].data();
        solutions[s] = minima[s].data();
    }
    bool solved[L] = {};
    if constexpr (L == 4)
        solveFourSystemsWide<n>(blocks, rights, solutions, solved);
    else
        solveFixedSymmetricSystemLanes<n, L>(blocks, rights, solutions, solved);
    PointOf<V> placements[L];
    const QuadricOf<V>* quadrics[L];
    const PointOf<V>* points[L];
    for (std::size_t s = 0; s < L; ++s) {
        placements[s] = placementFromMinimum(sums[s], ends[s][0], ends[s][1], solved[s], minima[s]);
        quadrics[s] = &sums[s];
        points[s] = &placements[s];
    }
    // The errors of plainPlacementCost, evaluated side by side.
    double errors[L];
    if constexpr (L == 4)
        evaluateFourQuadricsWide<n>(quadrics, points, errors);
    else
        evaluateQuadricLanes<n, L>(quadrics, points, errors);
    for (std::size_t s = 0; s < L; ++s) {
        const std::uint32_t i = edges[s]->lowVertex;
        const std::uint32_t j = edges[s]->highVertex;
        const PointOf<V>& x = placements[s];
        const double cost =
            applyTinyCostRule(errors[s], positionOf(state, i), positionOf(state, j), Vec3{x[0], x[1], x[2]});
        costs[s] = weightedCost(cost, i, j, state);
    }
}

} // namespace

template <class V>
double computePlainEdgeCost(std::uint32_t i, std::uint32_t j, const DecimationState<V>& state)
{
    if (state.quadrics.empty()) {
        const PlacementOf<V> record = computeEdgePlacement(i, j, state);
        return plainPlacementCost(i, j, record.quadric, record.placement, state);
    }
    // computeEdgePlacement's placement, without a record to return.
    const bool inI = inSeamRing(state, i);
    const bool inJ = inSeamRing(state, j);
    const PointOf<V> p = attributePointOf(state, i);
    const PointOf<V> q = attributePointOf(state, j);
    const QuadricOf<V> sum(state.quadrics[i], state.quadrics[j]);
    const PointOf<V> x = inI && !inJ ? p : inJ && !inI ? q : optimalPlacement(sum, p, q);
    return plainPlacementCost(i, j, sum, x, state);
}

template <class V>
double computeEdgeCost(const CollapseEdge& edge, const DecimationState<V>& state)
{
    const std::uint32_t i = edge.lowVertex;
    const std::uint32_t j = edge.highVertex;
    double cost = 0.0;
    if (state.quadrics.empty()) {
        cost = squaredDistance(positionOf(state, i), positionOf(state, j));
    } else if (!inSeamRing(state, i) || !inSeamRing(state, j)) {
        cost = computePlainEdgeCost(i, j, state);
    } else {
        // Kept per thread: a context's lists allocate when they are made.
        thread_local CollapseContext wedges;
        buildCollapseContext(state, i, j, wedges);
        cost = computeWedgeEdgeCost(edge, wedges, state);
    }
    return weightedCost(cost, i, j, state);
}

template <class V>
void computeEdgeCosts(CollapseEdge* const* edges, std::size_t count, const DecimationState<V>& state, double* costs)
{
    // Edges whose placements are solved the same way wait until a group is full: four with
    // AVX, else two (four 5 x 5 systems side by side in SSE2 registers spill and measured
    // slower, see BM_SolvePlacementSystems). Each edge's cost is its own, whichever group it
    // joins.
    const std::size_t group = wideLanesAvailable() ? 4 : 2;
    std::size_t waiting[4];
    std::size_t waitingCount = 0;
    const auto costGroup = [&]<std::size_t L>(std::integral_constant<std::size_t, L>, const std::size_t* members) {
        const CollapseEdge* lanes[L];
        for (std::size_t s = 0; s < L; ++s)
            lanes[s] = edges[members[s]];
        double laneCosts[L];
        laneEdgeCosts<V, L>(lanes, state, laneCosts);
        for (std::size_t s = 0; s < L; ++s)
            costs[members[s]] = laneCosts[s];
    };
    for (std::size_t k = 0; k < count; ++k) {
        const CollapseEdge& edge = *edges[k];
        if (state.quadrics.empty() || inSeamRing(state, edge.lowVertex) || inSeamRing(state, edge.highVertex)) {
            costs[k] = computeEdgeCost(edge, state);
            continue;
        }
        waiting[waitingCount++] = k;
        if (waitingCount < group)
            continue;
        if (group == 4)
            costGroup(std::integral_constant<std::size_t, 4>{}, waiting);
        else
            costGroup(std::integral_constant<std::size_t, 2>{}, waiting);
        waitingCount = 0;
    }
    // What is left of the last group: a pair, then one edge alone.
    std::size_t first = 0;
    if (waitingCount - first >= 2) {
        costGroup(std::integral_constant<std::size_t, 2>{}, waiting);
        first = 2;
    }
    if (waitingCount > first)
        costs[waiting[first]] = computeEdgeCost(*edges[waiting[first]], state);
}

#define QVN_ATTRIBUTE_POINT_OPERATIONS(N)                                                                              \
    template bool bestPointOnSegment<N>(const AttributeQuadric<N>&, const AttributePoint<N>&,                          \
                                        const AttributePoint<N>&, double&);                                            \
    template int bestOfEndsAndMidpoint<N>(const AttributeQuadric<N>&, const AttributePoint<N>&,                        \
                                          const AttributePoint<N>&, const AttributePoint<N>&);                         \
    template AttributePoint<N> optimalPlacement<N>(const AttributeQuadric<N>&, const AttributePoint<N>&,               \
                                                   const AttributePoint<N>&);

QVN_ATTRIBUTE_POINT_OPERATIONS(5)
QVN_ATTRIBUTE_POINT_OPERATIONS(6)
QVN_ATTRIBUTE_POINT_OPERATIONS(8)

#define QVN_ATTRIBUTE_EDGE_OPERATIONS(V)                                                                               \
    template QuadricOf<V> sumVertexQuadrics<V>(std::uint32_t, std::uint32_t, const DecimationState<V>&);               \
    template PlacementOf<V> computeEdgePlacement<V>(std::uint32_t, std::uint32_t, const DecimationState<V>&);          \
    template double computePlainEdgeCost<V>(std::uint32_t, std::uint32_t, const DecimationState<V>&);                  \
    template double computeEdgeCost<V>(const CollapseEdge&, const DecimationState<V>&);                                \
    template void computeEdgeCosts<V>(CollapseEdge* const*, std::size_t, const DecimationState<V>&, double*);

QVN_ATTRIBUTE_EDGE_OPERATIONS(UvAttributes)
QVN_ATTRIBUTE_EDGE_OPERATIONS(NormalAttributes)
QVN_ATTRIBUTE_EDGE_OPERATIONS(UvNormalAttributes)

} // namespace qvn
