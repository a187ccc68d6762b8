#pragma once

// The generated closed surface of the decimation scoreboard: a torus whose tube radius
// carries smooth bumps and six V-shaped grooves across the tube, sampled on a grid of
// columns (around the ring) x rows (around the tube), two triangles per cell. The grid wraps
// in both directions, so the welded surface has no border.
//
// The attributed form splits vertices the way exported assets do:
// - the UV set has four charts, one per quarter of the ring, laid out in a 2 x 2 atlas; each
//   chart's UVs jump where the tube closes (row 0), so UV seams run around the tube at the
//   four chart borders and along the ring at row 0;
// - the normals are those of the smooth surface except at the grooves, where each side gets
//   its one-sided normal: hard normal edges. Two grooves lie on chart borders (seams of both
//   kinds), four inside charts (normal seams with continuous UVs), and two chart borders lie
//   on smooth surface (UV seams with continuous normals).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvnbench {

struct TorusGrid {
    std::size_t columns = 0; // around the ring, a multiple of 12 (chart borders and grooves)
    std::size_t rows = 0;    // around the tube
    std::uint64_t triangles() const { return 2 * std::uint64_t(columns) * rows; }
};

// The grid whose triangle count is closest to `triangles` with cells of about equal sides
// (at least 12 x 3 cells).
TorusGrid torusGridFor(std::uint64_t triangles);

// One vertex per grid point: the closed surface the reference and the plain decimator get and
// every distance is measured against.
struct WeldedSurface {
    std::vector<double> positions;      // 3 per vertex
    std::vector<std::uint32_t> indices; // 3 per triangle
};

// The same triangles with vertices split along the seams; copies of a vertex have bitwise
// equal positions.
struct AttributedSurface {
    std::vector<double> positions;      // 3 per vertex
    std::vector<std::uint32_t> indices; // 3 per triangle, the welded surface's order
    std::vector<double> uvs;            // 2 per vertex
    std::vector<double> normals;        // 3 per vertex, unit length
};

WeldedSurface makeWeldedTorus(const TorusGrid& grid);
AttributedSurface makeAttributedTorus(const TorusGrid& grid);

} // namespace qvnbench
