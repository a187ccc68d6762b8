#pragma once

#include "asset/Adjacency.h"
#include "core/HandleVectors.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Welding of coincident elements of an attribute buffer, rewriting the index buffer that
// refers to them, and the radius query behind the decimator's virtual edges. Each call
// builds one search structure over the buffer's elements and discards it at the end: a
// KD-tree, or for a weld whose elements have no tiny non-zero coordinate (where coinciding
// is having equal coordinates) a hash grouping of equal elements.
//
// Two elements coincide when their squared distance is below the smallest positive normal
// double (in effect, all coordinates equal); an element with a coordinate that is not
// finite coincides with nothing. The surviving elements (representatives) keep their
// relative order and are renumbered 0, 1, 2, ...; an empty element buffer leaves
// everything unchanged. Index buffers must hold valid element indices.

namespace qvn {

// Attribute-aware weld of positions (3 per vertex) over `indices`. Every pointer may be
// null. uvs (2 per vertex), normals (3 per vertex) and vertexValues (1 per vertex) are
// compacted along with the positions. With triangleGroups (one id per triangle), each
// vertex takes the id of the last triangle that uses it, and only vertices of one id
// merge; a vertex no triangle uses never merges. With seamRings, coincident vertices whose
// UVs, normals or groups differ stay apart and are linked into rings: on return
// seamRings holds for each welded vertex the new index of the next vertex of its ring, or
// -1. Without seamRings coincident vertices merge whatever their attributes.
void weldVertices(std::vector<double>& positions, std::vector<double>* uvs, std::vector<double>* normals,
                  std::vector<double>* vertexValues, std::vector<std::uint32_t>& indices,
                  const std::vector<std::uint32_t>* triangleGroups, std::vector<std::int32_t>* seamRings);
void weldVertices(DoubleVector& positions, UIntVector& indices);

// Plain weld of elements of `dimension` doubles (3 for points and normals, 2 for UVs).
// With triangleGroups only elements of the same vertex group merge.
void weldPoints(std::vector<double>& values, std::vector<std::uint32_t>& indices, std::uint32_t dimension,
                const std::vector<std::uint32_t>* triangleGroups = nullptr);
void weldPoints(DoubleVector& values, UIntVector& indices, std::uint32_t dimension = 3);

// Weld of tangent frames (a tangent and its bitangent, 3 doubles each, sharing one index
// buffer). Every default frame (1, 0, 0 | 0, 1, 0) merges into the first one.
void weldFrames(DoubleVector& tangents, DoubleVector& bitangents, UIntVector& indices);

// Weld of positions (3 per vertex) together with their RGBA colours (4 per vertex).
void weldPositionsAndColours(DoubleVector& positions, DoubleVector& colours, UIntVector& indices);

// Virtual edges between nearby points (3 per point): for each point i, of the first
// maxNeighbours points within `radius` by ascending distance, each j > i at a distance
// above 0 appends {0, i, j, -1}. The point itself, lower points and coincident points
// count towards the limit. A radius whose square is not above the smallest normal double
// searches with that value, finding only coincident points.
void findPointsWithinRadius(const std::vector<double>& points, double radius, std::size_t maxNeighbours,
                            std::vector<EdgeRecord>& edges);
void findPointsWithinRadius(const DoubleVector& points, double radius, std::size_t maxNeighbours,
                            std::vector<EdgeRecord>& edges);

} // namespace qvn
