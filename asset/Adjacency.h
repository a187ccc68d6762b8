#pragma once

#include "core/HandleVectors.h"
#include "core/Result.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Connectivity of triangle lists: three 32-bit indices per triangle, corner c belongs to
// triangle c / 3, and the edge of corner c runs from its vertex to the vertex of the next
// corner of the same triangle (corner 3t + 2 is followed by corner 3t).

namespace qvn {

// "None" in a corner or vertex buffer.
inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

// One undirected edge. `tag` is 0 from every producer here (the decimator gives it a
// meaning of its own); `corner` is a corner on the edge, or -1 for an edge that no
// triangle has (a virtual edge).
struct EdgeRecord {
    std::int32_t tag = 0;
    std::uint32_t lowVertex = 0;
    std::uint32_t highVertex = 0;
    std::int32_t corner = -1;

    friend bool operator==(const EdgeRecord&, const EdgeRecord&) = default;
};

inline std::uint32_t nextCorner(std::uint32_t corner) { return corner % 3 == 2 ? corner - 2 : corner + 1; }

inline std::uint32_t prevCorner(std::uint32_t corner) { return corner % 3 == 0 ? corner + 2 : corner - 1; }

// For every corner, the next corner on the same undirected edge, or kNoIndex. The corners
// of one edge form a cycle in ascending corner order; a corner whose edge no other corner
// shares, and every corner of a triangle that repeats a vertex, is kNoIndex. No winding
// test is made. cornerNext is replaced; when edges is given, every edge of the
// non-degenerate triangles is appended once, ordered by low and then high vertex, with the
// edge's last corner. Indices must lie below vertexCount and indexCount be a multiple of 3.
void computeCornerAdjacency(const std::uint32_t* indices, std::size_t indexCount, std::size_t vertexCount,
                            std::vector<std::uint32_t>& cornerNext, std::vector<EdgeRecord>* edges = nullptr);
// The same, with every edge handed to visitEdge(context, edge) in that order instead of
// appended to a list (so that a caller can keep the edges in a record of its own without an
// intermediate list); without visitEdge no edges are made.
using EdgeVisitor = void (*)(void* context, const EdgeRecord& edge);
void computeCornerAdjacency(const std::uint32_t* indices, std::size_t indexCount, std::size_t vertexCount,
                            std::vector<std::uint32_t>& cornerNext, EdgeVisitor visitEdge, void* context);
void computeCornerAdjacency(const std::vector<std::uint32_t>& indices, std::size_t vertexCount,
                            std::vector<std::uint32_t>& cornerNext, std::vector<EdgeRecord>* edges = nullptr);
// The same, with every edge handed to visit(lowVertex, highVertex, corner) in that order (a
// callable the compiler can inline into the walk, for callers that keep many edges).
template <class Visit>
void computeCornerAdjacencyVisiting(const std::uint32_t* indices, std::size_t indexCount, std::size_t vertexCount,
                                    std::vector<std::uint32_t>& cornerNext, Visit&& visit);
// The same, with the edges put into `edges` as make(lowVertex, highVertex, corner) gives
// them, in that order, computed on all threads (the same result at every thread count).
template <class Edge, class MakeEdge>
void computeCornerAdjacencyInto(const std::uint32_t* indices, std::size_t indexCount, std::size_t vertexCount,
                                std::vector<std::uint32_t>& cornerNext, std::vector<Edge>& edges, MakeEdge&& make);
void computeCornerAdjacency(const UIntVector& indices, std::size_t vertexCount, UIntVector& cornerNext,
                            std::vector<EdgeRecord>* edges = nullptr);

// Neighbours of every vertex: `neighbours` holds the other vertex of every directed edge,
// sorted by vertex and then by neighbour; `firstNeighbour` is a vertex's first position in
// it (4294967295 when it has none) and `neighbourCount` the length of its run.
struct VertexGraph {
    std::vector<std::uint64_t> neighbourCount;
    std::vector<std::uint64_t> firstNeighbour;
    std::vector<std::uint64_t> neighbours;
};

void buildVertexGraph(const UIntVector& positionIndices, std::size_t vertexCount, VertexGraph& graph);

// Pairs triangles back into quads across shared edges where both carry the same polygon
// id; appends each pair (lower triangle first) to pairs and every unpaired triangle to
// singles. The positions give only the vertex count. A triangle beyond the end of
// polygonIds pairs with nothing. Always succeeds.
Result pairTrianglesIntoQuads(const UIntVector& positionIndices, const DoubleVector& positions,
                              const UIntVector& polygonIds, UIntVector& singles, UIntVector& pairs);

} // namespace qvn

#include "asset/CornerAdjacencyWalk.h"
