#pragma once

#include "core/HandleVectors.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Triangle order for the post-transform vertex cache (linear-speed greedy ordering with
// fixed-point scores): consecutive triangles reuse recently drawn vertices. Runs on the
// calling thread; all working arrays live for one call.

namespace qvn {

// Fixed-point score tables (value times 7281, single precision, truncated), filled per call.
struct VertexCacheScores {
    std::array<std::int16_t, 32> cachePosition{}; // by position in the simulated cache
    std::array<std::int16_t, 32> valence{};       // by active-triangle count (entry 0 unused)
};
VertexCacheScores makeVertexCacheScores();

// order receives the triangle numbers (indices holds three vertex indices per triangle) in
// drawing order. When a vertex is used by more than 255 triangles, or an index is not
// below vertexCount, order is left untouched and the caller keeps its triangle order.
void optimizeVertexCache(const UIntVector& indices, UIntVector& order, std::size_t vertexCount);

} // namespace qvn
