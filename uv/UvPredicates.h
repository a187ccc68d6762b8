#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "uv/CellGrid.h"

#include <cstdint>

// Geometry of a chart's UV layout shared by the atlas packers and the overlap tools: areas,
// boxes, rigid moves of UV arrays, and the UV triangle predicates.

namespace qvn {

struct UvPoint {
    double u = 0.0;
    double v = 0.0;
};

// Sum of the absolute UV areas of the chart's triangles (corners through uvIndices).
double chartUvArea(const Chart& chart);
// Box over the UV vertices that uvIndices references; an empty chart gives the inverted box
// (largest double, largest double, lowest double, lowest double).
UvBox chartUvBounds(const Chart& chart);
// Minimum and maximum of every u and every v entry of uvs, referenced or not; false and no
// output when uvs holds fewer than two values.
bool chartUvExtent(const Chart& chart, double& minU, double& minV, double& maxU, double& maxV);
// Box over the three UV corners of the triangle.
UvBox chartTriangleUvBounds(const Chart& chart, std::uint64_t triangle);
// The UV corner `corner` (0, 1, 2) of the triangle.
UvPoint chartTriangleCorner(const Chart& chart, std::uint64_t triangle, int corner);

// Box over every (u, v) pair of uvs; inverted when uvs is empty.
UvBox uvBoundsOf(const DoubleVector& uvs);
// Turns every pair counter-clockwise by angle radians about the origin.
void rotateUvs(DoubleVector& uvs, double angle);
void translateUvs(DoubleVector& uvs, double du, double dv);
void scaleUvs(DoubleVector& uvs, double factor);
void negateU(DoubleVector& uvs);

// True when every barycentric weight of p in triangle (a, b, c) is above -tolerance.
bool pointInUvTriangle(UvPoint p, UvPoint a, UvPoint b, UvPoint c, double tolerance);
// True when segment p0 p1 crosses segment q0 q1 away from their ends; collinear segments
// count when they overlap.
bool uvSegmentsCross(UvPoint p0, UvPoint p1, UvPoint q0, UvPoint q1, double tolerance);
// True when triangles a and b of the UV layout fold over or overlap each other.
bool trianglesFoldInUv(const UIntVector& uvIndices, const DoubleVector& uvs, std::uint64_t a, std::uint64_t b);
bool chartTrianglesFoldInUv(const Chart& chart, std::uint64_t a, std::uint64_t b);

} // namespace qvn
