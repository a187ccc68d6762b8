#pragma once

#include "core/HandleVectors.h"
#include "core/Result.h"

#include <cstdint>
#include <vector>

// The halfedge structure over one chart's triangles, and the splitting of vertices where
// several fans of triangles meet.

namespace qvn {

// One halfedge. Halfedges 2k and 2k + 1 are twins (the twin of h is h ^ 1); the origin of h
// is the head of its twin.
struct Halfedge {
    // The head vertex.
    std::int32_t vertex = -1;
    // The index-buffer position of the corner at the head in the halfedge's triangle; -1 for
    // a boundary halfedge, which has no triangle.
    std::int32_t corner = -1;
    // The next and previous halfedge around the triangle, or along the boundary loop.
    std::int32_t next = -1;
    std::int32_t prev = -1;
};

struct ChartMesh {
    // Every halfedge in creation order: halfedge 2k is interior, made for the first corner
    // whose edge had no halfedge yet; 2k + 1 is the opposite corner's or a boundary halfedge.
    std::vector<Halfedge> halfedges;
    // One halfedge leaving each vertex; a boundary one when the vertex lies on the boundary.
    std::vector<std::int32_t> vertexHalfedge;
    // Whether the triangles around each vertex form a single fan.
    std::vector<bool> vertexIsManifold;
    bool isManifold = true;
    // One boundary halfedge of each boundary loop; every loop is a simple cycle through next.
    std::vector<std::int32_t> boundaryLoops;

    std::uint64_t edgeCount() const { return halfedges.size() / 2; }
};

inline bool isBoundary(const Halfedge& halfedge) { return halfedge.corner < 0; }

// Refills mesh from the triangles of indices over vertexCount vertices. Code 1 (no message)
// when an edge has three or more triangles, when two triangles run their shared edge in the
// same direction, or when a vertex below vertexCount has no triangle; the structure is then
// partly filled and must not be used.
Result buildChartMesh(const UIntVector& indices, std::uint64_t vertexCount, ChartMesh& mesh);

// Gives every fan of triangles around a vertex but the last one met (in halfedge order) a
// copy of the vertex: `components` values per vertex are appended to values and the fan's
// corners in indices point at the copy. copies receives the number of copies made. A failed
// chart mesh build is returned unchanged and nothing is modified.
Result splitNonManifoldVertices(UIntVector& indices, DoubleVector& values, std::uint32_t components,
                                std::uint64_t& copies);

} // namespace qvn
