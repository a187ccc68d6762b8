#pragma once

// Pieces shared by the remesher benchmarks: the closedness check of an output and the
// conversion of an input mesh's positions to the peer's float points.

#include "tests/support/LatLongSphere.h"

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
    qvntest::SphereArrays sphere = qvntest::latLongSphere(
        std::uint32_t(rings), std::uint32_t(segments),
        [&](double theta, double phi, std::uint32_t r, std::uint32_t s) -> std::array<double, 3> {
            if (r == 0 || r == std::uint32_t(rings))
                return {0.0, 0.0, r == 0 ? 1.0 : -1.0};
            const double length = radius(theta, phi, int(r), int(s));
            return {std::sin(theta) * std::cos(phi) * length, std::sin(theta) * std::sin(phi) * length,
                    std::cos(theta) * length};
        });
    return SphereMesh{std::move(sphere.positions), std::move(sphere.indices)};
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
