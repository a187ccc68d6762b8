#pragma once

// The three decimator instances that carry attributes, as variant types of the shared core:
// texture coordinates (UvAttributes), vertex normals (NormalAttributes) or both
// (UvNormalAttributes). Each names its quadric and placement records and the hooks through
// which the shared set-up, collapse and loop reach the attribute-specific stages.

#include "simplify/detail/AttributeCosts.h"
#include "simplify/detail/AttributeQuadric.h"
#include "simplify/detail/AttributeState.h"
#include "simplify/detail/AttributeValidity.h"
#include "simplify/detail/CollapseContext.h"
#include "simplify/detail/DecimationState.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvn {

// The hooks the three instances share; V is the instance itself.
template <class V>
struct AttributeVariantHooks {
    using State = DecimationState<V>;
    static constexpr std::size_t kDimension = kAttributeDimension<V>;
    static constexpr std::size_t kAttributeCount = kDimension - 3;
    using QuadricType = AttributeQuadric<kDimension>;
    using Placement = EdgePlacement<kDimension>;

    static AttributeArrays attributeArrays(State& state) { return attributeArraysOf(state); }
    static bool attributesAgree(const State& state, std::uint32_t a, std::uint32_t b)
    {
        return qvn::attributesAgree(state, a, b);
    }
    static void computeInitialQuadrics(State& state) { qvn::computeInitialQuadrics(state); }
    static double edgeCost(const CollapseEdge& edge, const State& state) { return computeEdgeCost(edge, state); }
    // The costs of several edges at once, each equal to edgeCost's.
    static void edgeCosts(CollapseEdge* const* edges, std::size_t count, const State& state, double* costs)
    {
        computeEdgeCosts(edges, count, state, costs);
    }
    static Placement placeEdgeCollapse(std::uint32_t low, std::uint32_t high, const State& state)
    {
        return computeEdgePlacement(low, high, state);
    }
    static Placement placeSeamCollapse(const CollapseEdge& edge, const CollapseContext& context, const State& state,
                                       std::vector<Placement>& copyPlacements)
    {
        return computeWedgePlacement(edge, context, state, copyPlacements);
    }

    // Fetches what the cost of an edge at v reads about v beyond its position and quadric
    // (its UVs, its normal, its twin-ring entry), so that the reads of the neighbours of a
    // collapse overlap before their edges are re-costed. Only prefetches: nothing changes.
    static void prefetchVertexAttributes(const State& state, std::uint32_t v)
    {
        if constexpr (AttributeLayout<V>::kUvs)
            __builtin_prefetch(state.uvs->data() + 2 * std::size_t(v));
        if constexpr (AttributeLayout<V>::kNormals)
            __builtin_prefetch(state.normals->data() + 3 * std::size_t(v));
        if (v < state.twinOf.size())
            __builtin_prefetch(state.twinOf.data() + v);
    }

    // The placement's attribute values become vertex v's, as computed (normals are not
    // renormalised here; the result assembly makes them unit length).
    static void writeAttributes(State& state, std::uint32_t v, const Placement& placement)
    {
        if constexpr (AttributeLayout<V>::kUvs) {
            double* uv = state.uvs->data() + 2 * std::size_t(v);
            uv[0] = placement.placement[kUvComponent];
            uv[1] = placement.placement[kUvComponent + 1];
        }
        if constexpr (AttributeLayout<V>::kNormals) {
            double* n = state.normals->data() + 3 * std::size_t(v);
            for (std::size_t k = 0; k < 3; ++k)
                n[k] = placement.placement[kNormalComponent<V> + k];
        }
    }
    // The attribute values of a history record, after its position: u, v; nx, ny, nz; or
    // u, v, nx, ny, nz, as they are.
    static void recordAttributes(std::vector<double>& values, const Placement& placement)
    {
        for (std::size_t k = 3; k < kDimension; ++k)
            values.push_back(placement.placement[k]);
    }
    // A copy that moves with a collapse without being merged keeps its own attribute values
    // (those of the vertex it survives in).
    static void keepAttributes(const State& state, std::uint32_t v, Placement& placement)
    {
        const std::uint32_t live = liveVertexOf(state, v);
        const PointOf<V> own = attributePointOf(state, live);
        for (std::size_t k = 3; k < kDimension; ++k)
            placement.placement[k] = own[k];
    }
    // Whether the collapse joins faces of different triangle ids.
    static bool facesMixMaterials(const State& state, const std::vector<std::uint32_t>& edgeFaces,
                                  const std::vector<std::uint32_t>& around)
    {
        return state.triangleIds != nullptr && qvn::facesMixMaterials(*state.triangleIds, edgeFaces, around);
    }
};

struct UvAttributes : AttributeVariantHooks<UvAttributes> {
    // Texture triangles must not fold over or become slivers.
    static bool faceTurnsBad(const State& state, const std::array<std::uint32_t, 3>& corners,
                             const std::array<bool, 3>& moved, const Placement& placement)
    {
        return uvFaceTurnsBad(state, corners, moved, placement);
    }
};

// The normal instance runs the shared test without the texture test.
struct NormalAttributes : AttributeVariantHooks<NormalAttributes> {};

struct UvNormalAttributes : AttributeVariantHooks<UvNormalAttributes> {
    static bool faceTurnsBad(const State& state, const std::array<std::uint32_t, 3>& corners,
                             const std::array<bool, 3>& moved, const Placement& placement)
    {
        return uvFaceTurnsBad(state, corners, moved, placement);
    }
};

} // namespace qvn
