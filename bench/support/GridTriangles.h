#pragma once

// The triangle indices of a grid of cells x cells quads, two triangles a quad, over
// (cells + 1)^2 vertices numbered row by row.

#include "core/HandleVectors.h"

#include <cstdint>

namespace qvnbench {

inline void appendGridTriangles(qvn::UIntVector& indices, std::uint32_t cells)
{
    const std::uint32_t side = cells + 1;
    for (std::uint32_t y = 0; y < cells; ++y)
        for (std::uint32_t x = 0; x < cells; ++x) {
            const std::uint32_t a = y * side + x;
            indices.vector().insert(indices.vector().end(), {a, a + 1, a + side + 1, a, a + side + 1, a + side});
        }
}

} // namespace qvnbench
