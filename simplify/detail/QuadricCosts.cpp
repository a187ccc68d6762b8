#include "simplify/detail/CollapseContext.h"
#include "simplify/detail/FacePlanes.h"
#include "simplify/detail/NoAttributes.h"
#include "simplify/detail/ParameterClamp.h"

#include <algorithm>
#include <cmath>

namespace qvn {

namespace {

// Two faces whose unit normals have a dot product below this meet at a fold that gets a
// constraint plane.
constexpr double kFoldCosine = -0.9;
// Face quadrics are weighted by area^0.4.
constexpr double kAreaExponent = 0.4;
// The tiny-cost rule: errors whose thousandfold is below this, or ends closer than
// sqrt(kCloseEnds), are ordered by how far the collapse moves a vertex.
constexpr double kTinyCost = 1e-14;
constexpr double kCloseEnds = 1e-8;

void addToOwnedVertex(std::vector<Quadric>& quadrics, OwnedVertices owned, std::uint32_t v, const Quadric& q)
{
    if (owned.contains(v))
        quadrics[v] += q;
}

// The cost times the weight factor of the edge's ends, when there are vertex weights.
double weightedCost(double cost, const CollapseEdge& edge, const PlainState& state)
{
    if (state.vertexWeights != nullptr) {
        const std::vector<double>& w = *state.vertexWeights;
        cost *= std::pow((w[edge.lowVertex] + w[edge.highVertex]) / 2.0, 4.0 * state.params->vertexWeightFactor);
    }
    return cost;
}

// Two doubles side by side: lane s holds the value of the s-th of two edges.
typedef double Pair __attribute__((vector_size(16)));
using PairMask = decltype(Pair{} > Pair{});

// quadricEdgeCost of two plain edges side by side, each lane with the operations of a single
// evaluation. An edge whose unconstrained minimum is not trusted goes on alone from its
// summed quadric to the segment or the ends, as optimalCollapsePoint does. Only reads the
// state.
void quadricEdgeCostPair(const CollapseEdge& first, const CollapseEdge& second, const Quadric* quadrics,
                         const double* positions, double& firstCost, double& secondCost)
{
    const double* const qLow0 = quadrics[first.lowVertex].q.data();
    const double* const qHigh0 = quadrics[first.highVertex].q.data();
    const double* const qLow1 = quadrics[second.lowVertex].q.data();
    const double* const qHigh1 = quadrics[second.highVertex].q.data();
    Pair q[10];
    for (std::size_t i = 0; i < 10; ++i)
        q[i] = Pair{qLow0[i], qLow1[i]} + Pair{qHigh0[i], qHigh1[i]};
    const double* const pLow0 = positions + 3 * std::size_t(first.lowVertex);
    const double* const pHigh0 = positions + 3 * std::size_t(first.highVertex);
    const double* const pLow1 = positions + 3 * std::size_t(second.lowVertex);
    const double* const pHigh1 = positions + 3 * std::size_t(second.highVertex);
    const Pair pLow[3] = {{pLow0[0], pLow1[0]}, {pLow0[1], pLow1[1]}, {pLow0[2], pLow1[2]}};
    const Pair pHigh[3] = {{pHigh0[0], pHigh1[0]}, {pHigh0[1], pHigh1[1]}, {pHigh0[2], pHigh1[2]}};

    const QuadricMinimum<Pair> minimum = quadricMinimum(q);
    const Pair lowHigh = squaredDistanceOf(pLow, pHigh);
    // |determinant| > the limit, by clearing the sign bit; false for a value that is not a number.
    constexpr long long kMagnitudeBits = 0x7fffffffffffffffLL;
    const Pair size = Pair(PairMask(minimum.determinant) & kMagnitudeBits);
    const PairMask trusted = (size > kSingularQuadricDeterminant) & nearTheMidpoint(minimum.x, pLow, pHigh, lowHigh);

    // applyTinyCostRule at the minimum; the distances moved are needed only where it applies.
    Pair result = quadricErrorOf(q, minimum.x);
    const PairMask tiny = (result * 1000.0 < kTinyCost) | (lowHigh < kCloseEnds);
    if (tiny[0] != 0 || tiny[1] != 0) {
        const Pair toHigh = squaredDistanceOf(pHigh, minimum.x);
        const Pair toLow = squaredDistanceOf(pLow, minimum.x);
        const Pair moved = kTinyCost * (toHigh < toLow ? toLow : toHigh);
        result = tiny ? moved : result;
    }
    firstCost = result[0];
    secondCost = result[1];
    if (trusted[0] != 0 && trusted[1] != 0)
        return;
    const double* const lows[2] = {pLow0, pLow1};
    const double* const highs[2] = {pHigh0, pHigh1};
    double* const laneCosts[2] = {&firstCost, &secondCost};
    for (std::size_t lane = 0; lane < 2; ++lane) {
        if (trusted[lane] != 0)
            continue;
        Quadric sum;
        for (std::size_t i = 0; i < 10; ++i)
            sum.q[i] = q[i][lane];
        const Vec3 low{lows[lane][0], lows[lane][1], lows[lane][2]};
        const Vec3 high{highs[lane][0], highs[lane][1], highs[lane][2]};
        const Vec3 position = constrainedCollapsePoint(sum, low, high);
        *laneCosts[lane] = applyTinyCostRule(quadricError(sum, position), low, high, position);
    }
}

} // namespace

void computeInitialQuadrics(PlainState& state)
{
    const std::vector<std::uint32_t>& indices = *state.indices;
    const std::size_t vertexCount = state.positions->size() / 3;
    state.quadrics.assign(vertexCount, Quadric{});
    const SimplificationParams& params = *state.params;
    const double boundaryWeight = 2.0 * clampToUnit(params.boundaryPreservationFactor);

    const double sigma = params.probQuadricStddev;
    const std::size_t faceCount = indices.size() / 3;
    forEachOwnedVertexRange(vertexCount, [&](const OwnedVertices owned) {
        for (std::size_t f = 0; f < faceCount; ++f) {
            qvnx::progressHeartbeatAt(f, qvnx::kHeartbeatStride);
            const std::uint32_t v0 = indices[3 * f], v1 = indices[3 * f + 1], v2 = indices[3 * f + 2];
            if (!owned.any(v0, v1, v2))
                continue;
            const Vec3 p0 = positionOf(state, v0), p1 = positionOf(state, v1), p2 = positionOf(state, v2);
            const double area = triangleArea(p0, p1, p2);
            Quadric q;
            if (sigma > 0.0) {
                // The probabilistic quadric is normalised by the squared area; a face without
                // area would give 0 / 0, so it adds nothing (as its plane quadric would, with
                // weight area^0.4 = 0).
                if (!(area > 0.0))
                    continue;
                q = probabilisticTriangleQuadric(p0, p1, p2, sigma) * (1.0 / (area * area));
            } else {
                q = trianglePlaneQuadric(p0, p1, p2);
            }
            q *= std::pow(area, kAreaExponent);
            addToOwnedVertex(state.quadrics, owned, v0, q);
            addToOwnedVertex(state.quadrics, owned, v1, q);
            addToOwnedVertex(state.quadrics, owned, v2, q);
        }

        if (boundaryWeight == 0.0)
            return;
        const auto ownsAnEnd = [&](std::size_t corner) { return owned.holdsEdgeEnd(indices, corner); };
        forEachConstrainedCorner(indices, *state.positions, state.cornerRing, kFoldCosine, ownsAnEnd,
                                 [&](std::size_t corner, const Vec3& faceNormal) {
                                     const std::uint32_t e0 = indices[corner];
                                     const std::uint32_t e1 = indices[nextCorner(std::uint32_t(corner))];
                                     const Vec3 p0 = positionOf(state, e0);
                                     const Vec3 u = unitDirection(positionOf(state, e1), p0);
                                     const Vec3 n = cross(u, faceNormal);
                                     const Quadric plane = planeQuadric(n, p0) * boundaryWeight;
                                     addToOwnedVertex(state.quadrics, owned, e0, plane);
                                     addToOwnedVertex(state.quadrics, owned, e1, plane);
                                 });
    });
}

Quadric sumQuadrics(std::uint32_t a, std::uint32_t b, const PlainState& state)
{
    if (state.quadrics.empty())
        return Quadric{};
    return state.quadrics[a] + state.quadrics[b];
}

double applyTinyCostRule(double cost, const Vec3& pLow, const Vec3& pHigh, const Vec3& position)
{
    if (cost * 1000.0 < kTinyCost || squaredDistance(pLow, pHigh) < kCloseEnds)
        return kTinyCost * std::max(squaredDistance(pHigh, position), squaredDistance(pLow, position));
    return cost;
}

CollapsePlacement placeEdgeCollapse(std::uint32_t low, std::uint32_t high, const PlainState& state)
{
    CollapsePlacement placement;
    placement.quadric = sumQuadrics(low, high, state);
    const Vec3 pLow = positionOf(state, low);
    const Vec3 pHigh = positionOf(state, high);
    placement.position =
        state.quadrics.empty() ? midpoint(pLow, pHigh) : optimalCollapsePoint(placement.quadric, pLow, pHigh);
    return placement;
}

double quadricEdgeCost(std::uint32_t low, std::uint32_t high, const PlainState& state)
{
    const CollapsePlacement placement = placeEdgeCollapse(low, high, state);
    const double cost = quadricError(placement.quadric, placement.position);
    return applyTinyCostRule(cost, positionOf(state, low), positionOf(state, high), placement.position);
}

double edgeCost(const CollapseEdge& edge, const PlainState& state)
{
    const std::uint32_t a = edge.lowVertex;
    const std::uint32_t b = edge.highVertex;
    double cost;
    if (!state.params->useQuadrics) {
        cost = squaredDistance(positionOf(state, a), positionOf(state, b));
    } else if (!hasTwin(state, a) || !hasTwin(state, b)) {
        cost = quadricEdgeCost(a, b, state);
    } else {
        // Kept per thread, so that re-costing seam edges allocates nothing once warm.
        thread_local CollapseContext context;
        buildCollapseContext(state, a, b, context);
        cost = seamEdgeCost(edge, context, state);
    }
    return weightedCost(cost, edge, state);
}

void edgeCosts(CollapseEdge* const* edges, std::size_t count, const PlainState& state, double* costs)
{
    if (!state.params->useQuadrics || state.quadrics.empty()) {
        for (std::size_t k = 0; k < count; ++k)
            costs[k] = edgeCost(*edges[k], state);
        return;
    }
    // The plain edges are costed two by two, side by side; the others (seam edges, and a last
    // plain edge without a partner) one at a time.
    const Quadric* const quadrics = state.quadrics.data();
    const double* const positions = state.positions->data();
    const bool weighted = state.vertexWeights != nullptr;
    constexpr std::size_t kNone = ~std::size_t(0);
    std::size_t waiting = kNone;
    for (std::size_t k = 0; k < count; ++k) {
        const CollapseEdge& edge = *edges[k];
        if (hasTwin(state, edge.lowVertex) && hasTwin(state, edge.highVertex)) {
            costs[k] = edgeCost(edge, state);
            continue;
        }
        if (waiting == kNone) {
            waiting = k;
            continue;
        }
        const CollapseEdge& other = *edges[waiting];
        quadricEdgeCostPair(other, edge, quadrics, positions, costs[waiting], costs[k]);
        if (weighted) {
            costs[waiting] = weightedCost(costs[waiting], other, state);
            costs[k] = weightedCost(costs[k], edge, state);
        }
        waiting = kNone;
    }
    if (waiting != kNone)
        costs[waiting] = edgeCost(*edges[waiting], state);
}

} // namespace qvn
