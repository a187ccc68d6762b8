#pragma once

#include "uv/UvPredicates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qvn {

// Calls visit(i, j) for every cell of a width x height raster that the triangle touches:
// the triangle lies inside the cell, the cell centre lies inside the triangle, or an edge of
// the triangle crosses a side of the cell. Corners are in cell units (cell (i, j) spans
// [i, i + 1] x [j, j + 1]).
template <class Visit>
void visitTriangleCells(const UvPoint (&corners)[3], std::int32_t width, std::int32_t height, Visit&& visit);

// The same cells, limited to rows rowBegin .. rowEnd - 1 of the raster: the rows of a raster
// split into bands give, band after band, the cells of the whole raster.
template <class Visit>
void visitTriangleCellsInRows(const UvPoint (&corners)[3], std::int32_t width, std::int32_t rowBegin,
                              std::int32_t rowEnd, Visit&& visit)
{
    const double x0 = std::min({corners[0].u, corners[1].u, corners[2].u});
    const double x1 = std::max({corners[0].u, corners[1].u, corners[2].u});
    const double y0 = std::min({corners[0].v, corners[1].v, corners[2].v});
    const double y1 = std::max({corners[0].v, corners[1].v, corners[2].v});
    if (!(x0 == x0) || !(x1 == x1) || !(y0 == y0) || !(y1 == y1))
        return;
    const std::int32_t iBegin = std::max<std::int32_t>(0, std::int32_t(std::max(x0, 0.0)));
    const std::int32_t jBegin = std::max<std::int32_t>(rowBegin, std::int32_t(std::max(y0, 0.0)));
    const std::int32_t iEnd = std::int32_t(std::min(double(width - 1), std::ceil(x1)));
    const std::int32_t jEnd = std::int32_t(std::min(double(rowEnd - 1), std::ceil(y1)));
    for (std::int32_t j = jBegin; j <= jEnd; ++j) {
        for (std::int32_t i = iBegin; i <= iEnd; ++i) {
            bool touched = x0 >= i && y0 >= j && x1 <= i + 1 && y1 <= j + 1;
            touched = touched || pointInUvTriangle(UvPoint{i + 0.5, j + 0.5}, corners[0], corners[1], corners[2], 0.0);
            if (!touched) {
                const UvPoint box[4] = {{double(i), double(j)},
                                        {double(i + 1), double(j)},
                                        {double(i + 1), double(j + 1)},
                                        {double(i), double(j + 1)}};
                for (int e = 0; e < 3 && !touched; ++e)
                    for (int s = 0; s < 4 && !touched; ++s)
                        touched = uvSegmentsCross(corners[e], corners[(e + 1) % 3], box[s], box[(s + 1) % 4], 0.0);
            }
            if (touched)
                visit(i, j);
        }
    }
}

template <class Visit>
void visitTriangleCells(const UvPoint (&corners)[3], std::int32_t width, std::int32_t height, Visit&& visit)
{
    visitTriangleCellsInRows(corners, width, 0, height, visit);
}

} // namespace qvn
