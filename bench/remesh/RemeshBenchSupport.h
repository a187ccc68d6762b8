#pragma once

// Pieces shared by the remesher benchmarks: the closedness check of an output and the
// conversion of an input mesh's positions to the peer's float points.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace remeshbench {

struct SphereMesh {
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;
};

// A UV sphere of 2 x segments x (rings - 1) triangles around the z axis, closed at two pole
// vertices of radius 1; ring vertex s of ring r lies at radius(theta, phi, r, s).
template <class Radius>
SphereMesh sphereMesh(int rings, int segments, Radius&& radius)
{
    SphereMesh m;
    auto vertex = [&](double x, double y, double z, double r) {
        m.positions.push_back(x * r);
        m.positions.push_back(y * r);
        m.positions.push_back(z * r);
    };
    vertex(0, 0, 1, 1.0);
    for (int r = 1; r < rings; ++r) {
        const double theta = M_PI * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2.0 * M_PI * s / segments;
            vertex(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta),
                   radius(theta, phi, r, s));
        }
    }
    vertex(0, 0, -1, 1.0);
    const std::uint32_t south = std::uint32_t(m.positions.size() / 3 - 1);
    auto ring = [&](int r, int s) { return std::uint32_t(1 + (r - 1) * segments + (s % segments)); };
    auto triangle = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        m.indices.push_back(a);
        m.indices.push_back(b);
        m.indices.push_back(c);
    };
    for (int s = 0; s < segments; ++s)
        triangle(0, ring(1, s), ring(1, s + 1));
    for (int r = 1; r < rings - 1; ++r)
        for (int s = 0; s < segments; ++s) {
            triangle(ring(r, s), ring(r + 1, s), ring(r + 1, s + 1));
            triangle(ring(r, s), ring(r + 1, s + 1), ring(r, s + 1));
        }
    for (int s = 0; s < segments; ++s)
        triangle(south, ring(rings - 1, s + 1), ring(rings - 1, s));
    return m;
}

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

// A 64-bit FNV-1a digest of the output's position bits and indices, in hexadecimal: any change
// of the remesher's result changes it.
inline std::string outputDigest(const std::vector<double>& positions, const std::vector<std::uint32_t>& indices)
{
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&](const void* data, std::size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i)
            hash = (hash ^ p[i]) * 1099511628211ull;
    };
    mix(positions.data(), positions.size() * sizeof(double));
    mix(indices.data(), indices.size() * sizeof(std::uint32_t));
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The positions (x, y, z each) as the peer's float points.
inline std::vector<float> peerPoints(const std::vector<double>& positions)
{
    return std::vector<float>(positions.begin(), positions.end());
}

} // namespace remeshbench
