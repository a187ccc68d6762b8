#pragma once

// Pieces shared by the remesher benchmarks: the closedness check of an output and the
// conversion of an input mesh to the peer's point and triangle lists.

#include <openvdb/openvdb.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace remeshbench {

// Every directed edge once, and its reverse once.
inline bool isClosed(const std::vector<std::uint32_t>& indices)
{
    std::vector<std::uint64_t> edges;
    edges.reserve(indices.size());
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3)
        for (std::size_t k = 0; k < 3; ++k)
            edges.push_back(std::uint64_t(indices[t + k]) << 32 | indices[t + (k + 1) % 3]);
    std::sort(edges.begin(), edges.end());
    if (edges.empty() || std::adjacent_find(edges.begin(), edges.end()) != edges.end())
        return false;
    return std::all_of(edges.begin(), edges.end(), [&](std::uint64_t e) {
        return std::binary_search(edges.begin(), edges.end(), (e << 32) | (e >> 32));
    });
}

// The mesh as the peer's float points and triangles.
inline void toPeerMesh(const std::vector<double>& positions, const std::vector<std::uint32_t>& indices,
                       std::vector<openvdb::Vec3s>& points, std::vector<openvdb::Vec3I>& triangles)
{
    for (std::size_t v = 0; v + 2 < positions.size(); v += 3)
        points.emplace_back(float(positions[v]), float(positions[v + 1]), float(positions[v + 2]));
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3)
        triangles.emplace_back(indices[t], indices[t + 1], indices[t + 2]);
}

} // namespace remeshbench
