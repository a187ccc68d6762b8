#include "simplify/CollapseContext.h"
#include "simplify/FacePlanes.h"
#include "simplify/NoAttributes.h"
#include "simplify/ParameterClamp.h"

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
            const std::uint32_t v0 = indices[3 * f], v1 = indices[3 * f + 1], v2 = indices[3 * f + 2];
            if (!owned.any(v0, v1, v2))
                continue;
            const Vec3 p0 = positionOf(state, v0), p1 = positionOf(state, v1), p2 = positionOf(state, v2);
            const double area = faceNormalAndArea(*state.positions, indices, f).area;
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
    if (state.vertexWeights != nullptr) {
        const std::vector<double>& w = *state.vertexWeights;
        cost *= std::pow((w[a] + w[b]) / 2.0, 4.0 * state.params->vertexWeightFactor);
    }
    return cost;
}

} // namespace qvn
