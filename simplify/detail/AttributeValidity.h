#pragma once

// The validity tests that the decimator instances with attributes add to the shared test of
// a collapse: faces of different triangle ids around the collapse (material mixing), and
// texture triangles that the collapse would fold over or crush into slivers.

#include "simplify/detail/AttributeCosts.h"
#include "simplify/detail/AttributeState.h"
#include "simplify/detail/DecimationState.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qvn {

using UvCorner = std::array<double, 2>;

// Whether a texture triangle turns bad when its corners move from `before` to `after`: its
// signed area changes sign while neither area is 0 (a fold), or it gets an angle below 0.25
// degrees or above 179.75 degrees at its first or second corner (a sliver), unless it already
// had one below 0.5 or above 179.5 degrees there. A new triangle with two coincident corners
// counts as a sliver unless the old one had coincident corners too.
bool uvTriangleTurnsBad(const std::array<UvCorner, 3>& before, const std::array<UvCorner, 3>& after);

// Whether the faces of the edge and the faces around it carry more than one triangle id:
// some face's id differs from the id of the edge's first face. False for an edge without
// faces. `around` may contain the edge's faces too.
bool facesMixMaterials(const std::vector<std::uint32_t>& triangleIds, const std::vector<std::uint32_t>& edgeFaces,
                       const std::vector<std::uint32_t>& around);

// The texture test of one face around a collapse: `corners` are the face's live vertices,
// `moved[k]` tells whether corner k is an end of the collapsing edge and takes the
// placement's UV.
template <class V>
bool uvFaceTurnsBad(const DecimationState<V>& state, const std::array<std::uint32_t, 3>& corners,
                    const std::array<bool, 3>& moved, const PlacementOf<V>& placement)
{
    std::array<UvCorner, 3> before{};
    std::array<UvCorner, 3> after{};
    const std::vector<double>& uvs = *state.uvs;
    for (std::size_t k = 0; k < 3; ++k) {
        const double* uv = uvs.data() + 2 * std::size_t(corners[k]);
        before[k] = {uv[0], uv[1]};
        after[k] =
            moved[k] ? UvCorner{placement.placement[kUvComponent], placement.placement[kUvComponent + 1]} : before[k];
    }
    return uvTriangleTurnsBad(before, after);
}

} // namespace qvn
