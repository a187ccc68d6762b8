// The initial quadrics of the decimator instances that carry attributes: face quadrics in
// the combined space of position and attributes, and constraint planes along boundaries and
// sharp folds that hold the shape (positions only) in place.

#include "asset/Adjacency.h"
#include "asset/Normals.h"
#include "simplify/AttributeState.h"
#include "simplify/AttributeVariants.h"
#include "simplify/ParameterClamp.h"
#include "simplify/Quadric.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace qvn {

namespace {

// Face quadrics are weighted by area^0.4.
constexpr double kAreaExponent = 0.4;

Vec3 faceNormal(const std::vector<double>& normals, std::size_t face)
{
    return {normals[3 * face], normals[3 * face + 1], normals[3 * face + 2]};
}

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

    std::vector<double> normals;
    std::vector<double> areas;
    computeTriangleNormalsAndAreas(indices, *state.positions, normals, &areas);

    // Of two faces with the same vertices in opposite windings only the first adds its
    // quadric: the sheet is counted once.
    const TriangleBits& marked = state.doubleSidedFaces;
    const std::size_t faceCount = indices.size() / 3;
    for (std::size_t f = 0; f < faceCount; ++f) {
        if (f < marked.size() && marked.test(f))
            continue;
        const std::uint32_t v0 = indices[3 * f], v1 = indices[3 * f + 1], v2 = indices[3 * f + 2];
        Q face = triangleQuadric(attributePointOf(state, v0), attributePointOf(state, v1), attributePointOf(state, v2));
        face.scale(std::pow(areas[f], kAreaExponent));
        state.quadrics[v0].add(face);
        state.quadrics[v1].add(face);
        state.quadrics[v2].add(face);
    }

    // Planes of weight 0 add nothing (and skipping them keeps a non-finite plane out).
    if (planeWeight == 0.0)
        return;
    const std::vector<std::uint32_t>& ring = state.cornerRing;
    const std::size_t cornerCount = std::min(ring.size(), indices.size());
    for (std::size_t i = 0; i < cornerCount; ++i) {
        const std::uint32_t j = ring[i];
        bool constrained = j == kNoCorner;
        // A proper pair of faces is looked at once, from its lower corner, and gets a plane
        // only where the faces fold over by more than 90 degrees; edges of three or more
        // faces get none.
        if (!constrained && j < ring.size() && ring[j] == i && i < j)
            constrained = dot(faceNormal(normals, i / 3), faceNormal(normals, j / 3)) < 0.0;
        if (!constrained)
            continue;
        const std::uint32_t a = indices[i];
        const std::uint32_t b = indices[nextCorner(std::uint32_t(i))];
        const Vec3 pa = positionOf(state, a);
        Vec3 e = subtract(positionOf(state, b), pa);
        const double length2 = squaredLength(e);
        if (length2 > 0.0)
            e = scale(e, 1.0 / std::sqrt(length2));
        // The plane holds the edge and stands perpendicular to the face.
        const Vec3 normal = cross(e, faceNormal(normals, i / 3));
        Q plane = planeQuadric<n>(normal, -dot(normal, pa));
        plane.scale(planeWeight);
        state.quadrics[a].add(plane);
        state.quadrics[b].add(plane);
    }
}

} // namespace

void computeInitialQuadrics(UvState& state) { computeAttributeQuadrics(state); }
void computeInitialQuadrics(NormalState& state) { computeAttributeQuadrics(state); }
void computeInitialQuadrics(UvNormalState& state) { computeAttributeQuadrics(state); }

} // namespace qvn
