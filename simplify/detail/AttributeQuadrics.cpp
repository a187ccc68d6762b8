// The initial quadrics of the decimator instances that carry attributes: face quadrics in
// the combined space of position and attributes, and constraint planes along boundaries and
// sharp folds that hold the shape (positions only) in place.

#include "asset/Adjacency.h"
#include "simplify/detail/AttributeState.h"
#include "simplify/detail/AttributeVariants.h"
#include "simplify/detail/FacePlanes.h"
#include "simplify/detail/ParameterClamp.h"
#include "simplify/detail/Quadric.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace qvn {

namespace {

// Face quadrics are weighted by area^0.4.
constexpr double kAreaExponent = 0.4;

template <class V>
void computeAttributeQuadrics(DecimationState<V>& state)
{
    constexpr std::size_t n = kAttributeDimension<V>;
    using Q = AttributeQuadric<n>;
    static_assert(std::is_same_v<typename V::QuadricType, Q>);

    const std::vector<std::uint32_t>& indices = *state.indices;
    const std::size_t vertexCount = state.positions->size() / 3;
    state.quadrics.clear();
    state.quadrics.assign(vertexCount, Q{});
    const double planeWeight = 2.0 * clampToUnit(state.params->boundaryPreservationFactor);

    // Of two faces with the same vertices in opposite windings only the first adds its
    // quadric: the sheet is counted once.
    const TriangleBits& marked = state.doubleSidedFaces;
    const std::size_t faceCount = indices.size() / 3;
    const auto addToOwned = [&](OwnedVertices owned, std::uint32_t v, const Q& q) {
        if (owned.contains(v))
            state.quadrics[v].add(q);
    };
    forEachOwnedVertexRange(vertexCount, [&](const OwnedVertices owned) {
        for (std::size_t f = 0; f < faceCount; ++f) {
            qvnx::progressHeartbeatAt(f, qvnx::kHeartbeatStride);
            if (f < marked.size() && marked.test(f))
                continue;
            const std::uint32_t v0 = indices[3 * f], v1 = indices[3 * f + 1], v2 = indices[3 * f + 2];
            if (!owned.any(v0, v1, v2))
                continue;
            Q face =
                triangleQuadric(attributePointOf(state, v0), attributePointOf(state, v1), attributePointOf(state, v2));
            face.scale(std::pow(faceNormalAndArea(*state.positions, indices, f).area, kAreaExponent));
            addToOwned(owned, v0, face);
            addToOwned(owned, v1, face);
            addToOwned(owned, v2, face);
        }

        // Planes of weight 0 add nothing (and skipping them keeps a non-finite plane out).
        if (planeWeight == 0.0)
            return;
        const auto ownsAnEnd = [&](std::size_t corner) { return owned.holdsEdgeEnd(indices, corner); };
        // Planes stand where the faces of a proper pair fold over by more than 90 degrees.
        forEachConstrainedCorner(indices, *state.positions, state.cornerRing, 0.0, ownsAnEnd,
                                 [&](std::size_t corner, const Vec3& faceNormal) {
                                     const std::uint32_t a = indices[corner];
                                     const std::uint32_t b = indices[nextCorner(std::uint32_t(corner))];
                                     const Vec3 pa = positionOf(state, a);
                                     Vec3 e = subtract(positionOf(state, b), pa);
                                     const double length2 = squaredLength(e);
                                     if (length2 > 0.0)
                                         e = scale(e, 1.0 / std::sqrt(length2));
                                     // The plane holds the edge and stands perpendicular to the face.
                                     const Vec3 normal = cross(e, faceNormal);
                                     Q plane = planeQuadric<n>(normal, -dot(normal, pa));
                                     plane.scale(planeWeight);
                                     addToOwned(owned, a, plane);
                                     addToOwned(owned, b, plane);
                                 });
    });
}

} // namespace

void computeInitialQuadrics(UvState& state) { computeAttributeQuadrics(state); }
void computeInitialQuadrics(NormalState& state) { computeAttributeQuadrics(state); }
void computeInitialQuadrics(UvNormalState& state) { computeAttributeQuadrics(state); }

} // namespace qvn
