#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qvn {

// Splits a polygon of n corners (positions in order around its boundary) into n - 2
// triangles of corner numbers (0 to n - 1), keeping the polygon's winding:
// - a triangle stays as it is;
// - a convex polygon (also one with straight corners) gets the fan (0, i, i + 1);
// - any other polygon is ear-clipped in its best-fitting plane (Newell's normal), so a
//   concave outline keeps its area and every corner;
// - when no ear is found (a self-intersecting or degenerate outline), the corners left are
//   fanned.
// Fewer than three corners give no triangle.
std::vector<std::array<std::uint32_t, 3>> triangulatePolygon(const std::vector<std::array<double, 3>>& corners);

// As above, appending the triangles to `triangles` (so a reader splitting many polygons
// reuses one buffer).
void triangulatePolygon(const std::vector<std::array<double, 3>>& corners,
                        std::vector<std::array<std::uint32_t, 3>>& triangles);

} // namespace qvn
