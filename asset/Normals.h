#pragma once

#include "core/HandleVectors.h"
#include "core/Result.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Face normals, areas and corner angles of indexed triangle meshes, and per-corner vertex
// normals with hard edges: corners around a vertex share a normal while the faces between
// them meet at less than the crease angle, and each normal is a weighted sum of face
// normals. Nothing here fails; the inputs must be a valid triangle list (index count a
// multiple of 3, indices below the vertex count).

namespace qvn {

// Weighting of the face normals at a corner.
enum NormalWeighting : int {
    kAreaWeighted = 0,
    kAngleWeighted = 1,
    kUniformWeighted = 2,
};

// faceNormals gets three doubles per triangle (the unit normal, or (0, 0, 1) where none is
// finite); areas, when given, one per triangle; cornerAngles, when given, one per corner
// in radians (a degenerate triangle may give angles that are not numbers).
void computeTriangleNormalsAndAreas(const std::vector<std::uint32_t>& indices, const std::vector<double>& positions,
                                    std::vector<double>& faceNormals, std::vector<double>* areas = nullptr,
                                    std::vector<double>* cornerAngles = nullptr);
void computeTriangleNormalsAndAreas(const UIntVector& indices, const DoubleVector& positions, DoubleVector& faceNormals,
                                    DoubleVector* areas = nullptr, DoubleVector* cornerAngles = nullptr);

// The dot product of two face normals, limited to [-1, 1]; a triangle beyond the end of
// the buffer reads as the zero vector.
double faceNormalCosine(std::size_t triangleA, std::size_t triangleB, const std::vector<double>& faceNormals);

// The corner on the edge of `corner` (a cycle of three or more corners in `adjacency`)
// whose face continues the fan around `vertex` with the largest cosine above
// cosThreshold, or kNoIndex. Walking forward the candidate runs the edge towards the
// vertex, walking backward away from it.
std::uint32_t findCreaseNeighbour(std::uint32_t corner, std::uint32_t vertex, bool forward,
                                  const std::vector<std::uint32_t>& positionIndices,
                                  const std::vector<std::uint32_t>& adjacency, const std::vector<double>& faceNormals,
                                  double cosThreshold);

// Groups the corners around each vertex into normals split at creases sharper than the
// angle. The first group of vertex v gets normal v, every further group the next number
// from vertexCount up; normalCount receives the number of normals. An angle of exactly pi
// keeps one normal per vertex.
void computeCreaseNormals(const UIntVector& positionIndices, const std::vector<double>& faceNormals,
                          std::size_t vertexCount, double creaseAngleRadians, UIntVector& normalIndices,
                          std::size_t& normalCount);

// Sums each triangle's face normal (times its weight; 1 without weights) into the normals
// of its corners and normalises; a zero or non-finite sum gives (0, 0, 1).
void computeVertexNormalsWeighted(const UIntVector& normalIndices, std::size_t normalCount,
                                  const std::vector<double>& faceNormals, const std::vector<double>* faceWeights,
                                  DoubleVector& normals);

// The same with one weight per corner; a non-finite sum gives (0, 0, 1) and a zero sum
// stays (0, 0, 0).
void computeVertexNormalsCornerWeighted(const UIntVector& normalIndices, std::size_t normalCount,
                                        const std::vector<double>& faceNormals,
                                        const std::vector<double>* cornerWeights, DoubleVector& normals);

// Per-corner normals of a mesh: normalIndices gets one normal per corner and normals three
// doubles per normal. Mode 0 weights by triangle area, 1 by corner angle, 2 uniformly; any
// other mode leaves both outputs alone. Always succeeds.
Result computeVertexNormalsByMode(const UIntVector& positionIndices, const DoubleVector& positions,
                                  double creaseAngleDegrees, UIntVector& normalIndices, DoubleVector& normals,
                                  int mode);
Result computeAreaWeightedNormals(const UIntVector& positionIndices, const DoubleVector& positions,
                                  double creaseAngleDegrees, UIntVector& normalIndices, DoubleVector& normals);
Result computeAngleWeightedNormals(const UIntVector& positionIndices, const DoubleVector& positions,
                                   double creaseAngleDegrees, UIntVector& normalIndices, DoubleVector& normals);

} // namespace qvn
