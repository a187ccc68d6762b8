#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/Result.h"
#include "uv/ChartMesh.h"

#include <array>
#include <cstdint>
#include <vector>

// The corner angles that the angle-based flattenings share, the closing of chart holes for
// the duration of a solve, and the layout of UV coordinates from one target angle per corner.

namespace qvn {

// The Euclidean distance between the points a and b of points (x, y, z per point).
double pointDistance(std::uint64_t a, std::uint64_t b, const DoubleVector& points);

// The interior angles (radians) at the points a, b and c of positions (x, y, z per point).
// An edge shorter than 1e-12 makes its triangle a sliver: 1e-12 opposite that edge and
// (pi - 1e-12) / 2 at both of its ends; with two or three such edges every angle is pi / 3.
std::array<double, 3> cornerAngles(const DoubleVector& positions, std::uint64_t a, std::uint64_t b, std::uint64_t c);

// Resizes angles to the number of indices and stores, per triangle, the cornerAngles of its
// three indices at the triangle's three corner positions.
void computeCornerAngles(const UIntVector& indices, const DoubleVector& positions, std::vector<double>& angles);

// Closes every boundary loop of the chart but the longest (in 3D length; the first of equal
// lengths is kept open, and all are closed when every loop has length 0): each closed loop
// gets a centre vertex (the mean of its vertices, appended to perUvPositions, with UV (0, 0)
// appended to uvs) and a fan of triangles, oriented like the chart's own, appended to both
// index buffers. Does nothing when the mesh has fewer than two loops. Expects
// positionIndices to hold the UV vertex numbers of uvIndices and perUvPositions to hold x, y,
// z per UV vertex; mesh is the chart mesh of uvIndices.
void closeChartHoles(Chart& chart, DoubleVector& perUvPositions, const ChartMesh& mesh);

// Lays out UV coordinates whose triangles have the given angles (one per corner of
// uvIndices), in the least-squares sense, with the last UV vertex pinned at (0, 0) and the one
// before it at (0, 1); every triangle comes out clockwise. Returns true when the UVs were
// written or uvIndices is empty, false when the solve failed or gave non-finite values ("Unable
// to reconstruct angles." on the library error stream), leaving uvs unchanged.
bool reconstructUvFromAngles(const UIntVector& uvIndices, const std::vector<double>& angles, DoubleVector& uvs);

// reconstructUvFromAngles over the chart's uvIndices and uvs, as a result: code 4 with
// "Unable to reconstruct angles." when it fails, so that the chart counts as failed.
Result layoutFromAngles(Chart& chart, const std::vector<double>& angles);

// One triangle around a vertex v, seen from the halfedge h leaving v: the corner at v (the
// corner of prev(h)), the tip corner at the head of h (the corner of h) and the far corner
// (the corner of next(h)), with the tip and far vertices.
struct FanCorners {
    std::int32_t at = -1;
    std::int32_t tip = -1;
    std::int32_t far = -1;
    std::int32_t tipVertex = -1;
    std::int32_t farVertex = -1;
};

// Whether the vertex has a halfedge and none of those leaving it lies on the boundary.
bool isInteriorVertex(const ChartMesh& mesh, std::uint64_t vertex);

// Replaces fan by the triangles around an interior vertex, visiting its outgoing halfedges
// from vertexHalfedge by next(twin(h)) until the start comes back.
void collectVertexFan(const ChartMesh& mesh, std::uint64_t vertex, std::vector<FanCorners>& fan);

} // namespace qvn
