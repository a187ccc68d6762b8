#pragma once
// The serial pass after the texel pass: walks every chart border and UV seam edge of the
// target UV layout and bakes the texels the edge crosses that are still unset or partial,
// from the edge's triangle or, across a smooth seam, from the neighbour mirrored into the
// chart.
#include "core/Progress.h"
#include "raytrace/bake/TracerRecords.h"
#include <array>
#include <cstdint>

namespace qvn {

// A triangle of the UV layout in 2D with its precomputed edge terms.
struct SeamTriangle {
    std::array<std::array<double, 2>, 3> corners{};
    std::array<double, 2> e1{}, e2{};
    double d11 = 0.0, d12 = 0.0, d22 = 0.0;
};

// One edge being walked: triangle t's corners, the mirrored neighbour when present.
struct SeamEdge {
    SeamTriangle triangle;
    SeamTriangle mirrored;
    std::uint32_t triangleIndex = 0;
    std::uint32_t neighbour = 0xFFFFFFFFu;
    std::uint32_t startCorner = 0;
    std::uint32_t endCorner = 1;
};

// Fills the edge terms of the triangle from its corners.
void prepareSeamTriangle(SeamTriangle& triangle);

// Weights (w0, w1) of the point in the triangle, each within 1e-10 of [0, 1] clamped into
// it; inside when all three are >= 0. A degenerate triangle counts as outside.
struct ClampedWeights {
    double w0 = 0.0;
    double w1 = 0.0;
    bool inside = false;
    bool valid = false;
};
ClampedWeights clampedBarycentrics(const std::array<double, 2>& point, const SeamTriangle& triangle);

// The texels the edge crosses in the first output's size, as linear indices in visiting
// order (the 4-connected chain from the start corner's texel to the end corner's).
void walkEdgeTexelIndices(const SeamEdge& edge, std::uint64_t width, std::uint64_t height,
                          std::vector<std::array<std::int64_t, 2>>& texels);

// The whole pass; progress reports 95 to 99 inside the process-wide critical section.
void bakeSeams(TexelBaker& baker, CommonProgressUpdate* progress);

} // namespace qvn
