#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// What chart growth and chart merging share: the per-triangle inputs, the bounding cone of a
// chart's normals and the edge tests over the corner adjacency.

namespace qvn {

// The chart id of a triangle that belongs to no chart yet.
inline constexpr std::uint64_t kUnassignedChart = ~std::uint64_t{0};

// The triangles one segmentation works on. Every per-triangle buffer is indexed by the
// triangle's position in indices; an empty buffer means "none given".
struct TriangleSurface {
    // Three vertex indices per triangle.
    std::span<const std::uint32_t> indices;
    // For every corner, the next corner on its undirected edge (a cycle), or kNoIndex.
    std::span<const std::uint32_t> adjacency;
    // Unit normals, three per triangle.
    std::span<const double> normals;
    // One area per triangle.
    std::span<const double> areas;
    // Centroids, three per triangle.
    std::span<const double> centroids;
    // The polygon each triangle came from; triangles of one polygon are kept together.
    std::span<const std::uint32_t> primitiveIds;

    std::uint64_t triangleCount() const { return indices.size() / 3; }
    const double* normal(std::uint64_t triangle) const { return normals.data() + 3 * triangle; }
    // True when both triangles have a primitive id and the ids are equal.
    bool samePrimitive(std::uint64_t a, std::uint64_t b) const;
    // The distance between the two centroids, or 1 without centroids.
    double centroidDistance(std::uint64_t a, std::uint64_t b) const;
};

// A cone bounding a set of unit normals: an axis and a half-angle in radians.
struct NormalCone {
    std::array<double, 3> axis{0.0, 0.0, 0.0};
    double halfAngle = 0.0;

    // Makes this cone one that holds both cones. Nearly parallel axes keep the larger
    // half-angle, nearly opposite ones give a half-angle of 2 pi; otherwise the new cone
    // spans both along the great circle through the two axes.
    void merge(const NormalCone& other);
};

// True when the edge of corner a runs opposite to the edge of corner b.
bool edgesAreOpposite(std::span<const std::uint32_t> indices, std::uint32_t a, std::uint32_t b);

// How many other corners on the edge of `corner` belong to triangles of `chart`.
std::uint64_t countChartCornersOnEdge(std::span<const std::uint32_t> adjacency,
                                      const std::vector<std::uint64_t>& chartIds, std::uint64_t chart,
                                      std::uint32_t corner);

// True when every corner of `chart` across the edge of corner x runs opposite to x.
bool edgeAgreesWithChart(std::span<const std::uint32_t> adjacency, const std::vector<std::uint64_t>& chartIds,
                         std::span<const std::uint32_t> indices, std::uint64_t chart, std::uint32_t x);

double dot3(const double* a, const double* b);

} // namespace qvn
