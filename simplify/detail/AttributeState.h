#pragma once

// The working state of the decimator instances that carry attributes (UVs, normals or both):
// the arrays each adds to DecimationState<V>, the layout of its points in the combined space
// of position and attributes, and the stages written for these instances: the
// attribute-aware clean-up and virtual edges (the shared prepareDecimationMesh and
// addVirtualEdges, reached through the hooks attributeArrays and attributesAgree), the
// initial quadrics and the result assembly.
//
// The variant structs themselves (with QuadricType = AttributeQuadric<n> and their cost and
// placement hooks) are in AttributeVariants.h; their hooks forward to the functions below.

#include "core/Result.h"
#include "simplify/detail/AttributeQuadric.h"
#include "simplify/detail/DecimationState.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace qvn {

// What each instance carries and the dimension of its points: x, y, z, then u, v, then
// nx, ny, nz, by instance.
template <class V>
struct AttributeLayout;

template <>
struct AttributeLayout<UvAttributes> {
    static constexpr bool kUvs = true;
    static constexpr bool kNormals = false;
};
template <>
struct AttributeLayout<NormalAttributes> {
    static constexpr bool kUvs = false;
    static constexpr bool kNormals = true;
};
template <>
struct AttributeLayout<UvNormalAttributes> {
    static constexpr bool kUvs = true;
    static constexpr bool kNormals = true;
};

// Dimension of a point of instance V (5, 6 or 8).
template <class V>
inline constexpr std::size_t kAttributeDimension = 3 + (AttributeLayout<V>::kUvs ? 2 : 0) +
                                                   (AttributeLayout<V>::kNormals ? 3 : 0);
// Index of u in a point (when the instance carries UVs) and of nx (when it carries normals).
inline constexpr std::size_t kUvComponent = 3;
template <class V>
inline constexpr std::size_t kNormalComponent = 3 + (AttributeLayout<V>::kUvs ? 2 : 0);

// The arrays the instances add to the state: the caller's arrays (the handles' vectors),
// edited in place, 2 doubles per vertex for UVs and 3 for normals, and their per-mesh end
// offsets (null for one combined mesh).
template <>
struct VariantFields<UvAttributes> {
    std::vector<double>* uvs = nullptr;
    std::vector<std::uint32_t>* meshUvOffsets = nullptr;
};
template <>
struct VariantFields<NormalAttributes> {
    std::vector<double>* normals = nullptr;
    std::vector<std::uint32_t>* meshNormalOffsets = nullptr;
};
template <>
struct VariantFields<UvNormalAttributes> {
    std::vector<double>* uvs = nullptr;
    std::vector<std::uint32_t>* meshUvOffsets = nullptr;
    std::vector<double>* normals = nullptr;
    std::vector<std::uint32_t>* meshNormalOffsets = nullptr;
};

using UvState = DecimationState<UvAttributes>;
using NormalState = DecimationState<NormalAttributes>;
using UvNormalState = DecimationState<UvNormalAttributes>;

// True for the three attribute instances.
template <class V>
inline constexpr bool kIsAttributeVariant =
    std::is_same_v<V, UvAttributes> || std::is_same_v<V, NormalAttributes> || std::is_same_v<V, UvNormalAttributes>;

// --- Arrays and points ---

// The attribute arrays of the state for the operations shared by all instances (the
// clean-up, the result compaction); null where the instance carries none. The hook
// V::attributeArrays forwards here.
template <class V>
AttributeArrays attributeArraysOf(DecimationState<V>& state)
{
    AttributeArrays arrays;
    if constexpr (AttributeLayout<V>::kUvs) {
        arrays.uvs = state.uvs;
        arrays.meshUvEnds = state.meshUvOffsets;
    }
    if constexpr (AttributeLayout<V>::kNormals) {
        arrays.normals = state.normals;
        arrays.meshNormalEnds = state.meshNormalOffsets;
    }
    return arrays;
}

// The point of vertex v: its scaled position and its attributes as they stand (neither
// scaled nor normalised).
template <class V>
AttributePoint<kAttributeDimension<V>> attributePointOf(const DecimationState<V>& state, std::uint32_t v)
{
    AttributePoint<kAttributeDimension<V>> point{};
    const double* p = state.positions->data() + 3 * std::size_t(v);
    point[0] = p[0];
    point[1] = p[1];
    point[2] = p[2];
    if constexpr (AttributeLayout<V>::kUvs) {
        const double* uv = state.uvs->data() + 2 * std::size_t(v);
        point[kUvComponent] = uv[0];
        point[kUvComponent + 1] = uv[1];
    }
    if constexpr (AttributeLayout<V>::kNormals) {
        const double* n = state.normals->data() + 3 * std::size_t(v);
        for (std::size_t i = 0; i < 3; ++i)
            point[kNormalComponent<V> + i] = n[i];
    }
    return point;
}

// --- Virtual edges ---

// Close vertices are joined by a virtual edge only when their raw attributes agree: UVs at
// a squared distance below 2^-22, normals with a dot product of at least 0.9999 (both for
// the instance with both). A value that is not a number never agrees.
inline constexpr double kVirtualEdgeUvSquaredDistance = 2.384185791015625e-07;
inline constexpr double kVirtualEdgeNormalDot = 0.9999;

// The same-attribute test of the virtual edges; the hook V::attributesAgree forwards here.
template <class V>
bool attributesAgree(const DecimationState<V>& state, std::uint32_t a, std::uint32_t b)
{
    if constexpr (AttributeLayout<V>::kUvs) {
        const double* p = state.uvs->data() + 2 * std::size_t(a);
        const double* q = state.uvs->data() + 2 * std::size_t(b);
        const double du = p[0] - q[0], dv = p[1] - q[1];
        if (!(du * du + dv * dv < kVirtualEdgeUvSquaredDistance))
            return false;
    }
    if constexpr (AttributeLayout<V>::kNormals) {
        const double* n = state.normals->data() + 3 * std::size_t(a);
        const double* m = state.normals->data() + 3 * std::size_t(b);
        if (!(n[0] * m[0] + n[1] * m[1] + n[2] * m[2] >= kVirtualEdgeNormalDot))
            return false;
    }
    return true;
}

// (filterVirtualEdgeCandidates, which applies this test together with the twin-ring and
// same-mesh tests, is written once for all instances in DecimationSetup.h.)

// --- Initial quadrics (AttributeQuadrics.cpp) ---

// Fills state.quadrics with one quadric per vertex: every face not marked in
// doubleSidedFaces adds its triangleQuadric times area^0.4 to its three corners; every
// boundary corner, and the lower corner of a two-face edge whose faces meet at a normal dot
// product below 0, adds the plane through its edge perpendicular to its face, weighted by
// 2 x the boundary preservation factor (clamped to [0, 1]), to both ends of the edge.
void computeInitialQuadrics(UvState& state);
void computeInitialQuadrics(NormalState& state);
void computeInitialQuadrics(UvNormalState& state);

// --- Result assembly (AttributeResult.cpp) ---

// With a file name writes the current mesh (positions in the caller's units, the instance's
// attributes, absent arrays empty) as an intermediate result and leaves the working mesh as
// it is; without one replaces the caller's arrays by the compacted result mesh (normals of
// unit length, or zero). When a collapse joined faces of different ids (hasTriangleIds
// cleared), the result carries no ids: the history's source ids are emptied, an intermediate
// result is written without ids, and the final result empties the caller's id array.
// These overloads are chosen over the shared template for the attribute instances.
Result buildDecimationResult(UvState& state, std::uint64_t faceCount, const std::string& fileName);
Result buildDecimationResult(NormalState& state, std::uint64_t faceCount, const std::string& fileName);
Result buildDecimationResult(UvNormalState& state, std::uint64_t faceCount, const std::string& fileName);

} // namespace qvn
