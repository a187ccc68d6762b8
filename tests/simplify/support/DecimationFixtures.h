#pragma once

// The support of the decimator's tests: small meshes (grids, a seamed cylinder, a creased
// sphere), a whole decimation through the public entry, and a log capture. The state
// holders of the tests that drive the private core are in CoreStateFixtures.h.

#include "bench/decimation/DecimatorRun.h"
#include "compact_params/CompactSettings.h"
#include "core/HandleVectors.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "simplify/Decimator.h"
#include "simplify/SimplificationParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace decimation_fixtures {

// A flat grid of (n + 1) x (n + 1) vertices with unit cells, two triangles per cell. Each
// triangle starts at the corner whose two edges run along the axes, so that its plane
// quadric is exact.
inline void flatGrid(std::size_t n, std::vector<double>& positions, std::vector<std::uint32_t>& indices)
{
    for (std::size_t r = 0; r <= n; ++r) {
        for (std::size_t c = 0; c <= n; ++c)
            positions.insert(positions.end(), {double(c), double(r), 0.0});
    }
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < n; ++c) {
            const auto v = std::uint32_t(r * (n + 1) + c);
            const auto up = std::uint32_t(v + n + 1);
            indices.insert(indices.end(), {v, v + 1, up + 1, up, v, up + 1});
        }
    }
}

// Captures the library info and warning streams at verbosity 4 for the guard's lifetime.
class LogCapture {
public:
    LogCapture()
    {
        qvn::setVerbosity(4);
        qvn::setInfoStream(info_);
        qvn::setWarningStream(warning_);
        qvn::setErrorStream(error_);
    }
    ~LogCapture() { qvn::resetLogState(); }
    LogCapture(const LogCapture&) = delete;

    std::string info() const { return info_.str(); }
    std::string warning() const { return warning_.str(); }
    std::string error() const { return error_.str(); }
    std::vector<std::string> infoLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(info_.str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::ostringstream info_;
    std::ostringstream warning_;
    std::ostringstream error_;
};

constexpr double kPi = 3.14159265358979323846;

// An indexed mesh with per-vertex UVs and normals (both always filled; a run uses what its
// variant carries).
struct AttributeMesh {
    std::vector<double> positions;
    std::vector<double> uvs;
    std::vector<double> normals;
    std::vector<std::uint32_t> indices;

    std::uint32_t add(double x, double y, double z, double u, double v, double nx, double ny, double nz)
    {
        positions.insert(positions.end(), {x, y, z});
        uvs.insert(uvs.end(), {u, v});
        const double l = std::sqrt(nx * nx + ny * ny + nz * nz);
        normals.insert(normals.end(), {nx / l, ny / l, nz / l});
        return std::uint32_t(positions.size() / 3 - 1);
    }
    std::size_t faceCount() const { return indices.size() / 3; }
};

// An open cylinder of radius 1 and height `height` around z, `columns` segments and `rows`
// vertex rows; u = angle / 2 pi, v = z / height, radial normals. The column at angle 0 is
// stored twice (u = 0 and u = 1): a texture seam. Faces wind outward, UV triangles
// counter-clockwise.
inline AttributeMesh seamCylinder(std::size_t columns, std::size_t rows, double height = 2.0)
{
    AttributeMesh mesh;
    for (std::size_t r = 0; r < rows; ++r) {
        const double z = height * double(r) / double(rows - 1);
        for (std::size_t c = 0; c <= columns; ++c) {
            const double angle = 2.0 * kPi * double(c % columns) / double(columns);
            mesh.add(std::cos(angle), std::sin(angle), z, double(c) / double(columns), z / height, std::cos(angle),
                     std::sin(angle), 0.0);
        }
    }
    const auto stride = std::uint32_t(columns + 1);
    for (std::size_t r = 0; r + 1 < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            const auto v = std::uint32_t(r * stride + c);
            const std::uint32_t up = v + stride;
            mesh.indices.insert(mesh.indices.end(), {v, v + 1, up + 1, v, up + 1, up});
        }
    }
    return mesh;
}

// A closed UV sphere of radius 1: `columns` segments, `rows` latitude bands; u = longitude /
// 2 pi, v = latitude band position. The meridian at longitude 0 is a texture seam (stored
// twice), each pole is stored once per column (same position, own u), and the equator is
// stored twice with normals tilted up and down: a normal crease (equal UVs there).
inline AttributeMesh creasedSphere(std::size_t columns, std::size_t rows)
{
    AttributeMesh mesh;
    // Vertex rows: 0 .. rows, with the equator row (rows / 2) given twice.
    const std::size_t equator = rows / 2;
    std::vector<std::uint32_t> rowStart;
    for (std::size_t r = 0; r <= rows; ++r) {
        const double latitude = -kPi / 2 + kPi * double(r) / double(rows);
        const int copies = r == equator ? 2 : 1;
        for (int copy = 0; copy < copies; ++copy) {
            rowStart.push_back(std::uint32_t(mesh.positions.size() / 3));
            for (std::size_t c = 0; c <= columns; ++c) {
                const double longitude = 2.0 * kPi * double(c % columns) / double(columns);
                const double x = std::cos(latitude) * std::cos(longitude);
                const double y = std::cos(latitude) * std::sin(longitude);
                const double z = r == 0 ? -1.0 : r == rows ? 1.0 : std::sin(latitude);
                const double px = r == 0 || r == rows ? 0.0 : x;
                const double py = r == 0 || r == rows ? 0.0 : y;
                double tilt = 0.0;
                if (r == equator)
                    tilt = copy == 0 ? -0.5 : 0.5;
                mesh.add(px, py, z, double(c) / double(columns), double(r) / double(rows), px, py, z + tilt);
            }
        }
    }
    // Band r runs from vertex row r to r + 1; at the equator the lower band ends on the first
    // copy and the upper band starts on the second.
    auto lowerRow = [&](std::size_t r) { return r < equator ? rowStart[r] : rowStart[r + 1]; };
    auto upperRow = [&](std::size_t r) {
        return r + 1 < equator ? rowStart[r + 1] : r + 1 == equator ? rowStart[equator] : rowStart[r + 2];
    };
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint32_t low = lowerRow(r);
        const std::uint32_t high = upperRow(r);
        for (std::size_t c = 0; c < columns; ++c) {
            const auto v = std::uint32_t(low + c);
            const auto up = std::uint32_t(high + c);
            if (r != 0)
                mesh.indices.insert(mesh.indices.end(), {v, v + 1, up + 1});
            if (r + 1 != rows)
                mesh.indices.insert(mesh.indices.end(), {v, up + 1, up});
            else
                mesh.indices.insert(mesh.indices.end(), {v, v + 1, up});
        }
    }
    return mesh;
}

// A flat (n + 1) x (n + 1) grid with unit cells in z = 0, u = x / n, v = y / n, normals +z.
inline AttributeMesh flatGrid(std::size_t n)
{
    AttributeMesh mesh;
    for (std::size_t r = 0; r <= n; ++r) {
        for (std::size_t c = 0; c <= n; ++c)
            mesh.add(double(c), double(r), 0.0, double(c) / double(n), double(r) / double(n), 0, 0, 1);
    }
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < n; ++c) {
            const auto v = std::uint32_t(r * (n + 1) + c);
            const auto up = std::uint32_t(v + n + 1);
            mesh.indices.insert(mesh.indices.end(), {v, v + 1, up + 1, v, up + 1, up});
        }
    }
    return mesh;
}

// The decimator's run parameters with a face target.
inline qvn::SimplificationParams driverParams(std::uint64_t targetFaces) { return benchRunParameters(targetFaces); }

enum class Carry { Uvs, Normals, Both };

// One decimation through decimateMesh; the arrays hold the result afterwards.
struct Decimation {
    qvn::DoubleVector positions;
    qvn::UIntVector indices;
    qvn::DoubleVector uvs;
    qvn::DoubleVector normals;
    qvn::UIntVector ids;
    qvn::Result result;

    Decimation(const AttributeMesh& mesh, Carry carry, qvn::SimplificationParams& params,
               const std::vector<std::uint32_t>* triangleIds = nullptr)
    {
        positions.vector() = mesh.positions;
        indices.vector() = mesh.indices;
        uvs.vector() = mesh.uvs;
        normals.vector() = mesh.normals;
        if (triangleIds != nullptr)
            ids.vector() = *triangleIds;
        qvn::Metrics metrics;
        result = qvn::decimateMesh(indices, positions, carry == Carry::Normals ? nullptr : &uvs,
                                   carry == Carry::Uvs ? nullptr : &normals, params, nullptr,
                                   triangleIds != nullptr ? &ids : nullptr, nullptr, metrics);
    }
    std::size_t faceCount() const { return indices.size() / 3; }
};

// Signed area of a result face in UV space.
inline double uvArea(const std::vector<double>& uvs, const std::vector<std::uint32_t>& indices, std::size_t face)
{
    const double* a = uvs.data() + 2 * indices[3 * face];
    const double* b = uvs.data() + 2 * indices[3 * face + 1];
    const double* c = uvs.data() + 2 * indices[3 * face + 2];
    return ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2.0;
}

// The edges with exactly one face after welding the vertices by exact position, each end
// given as the first vertex at its position.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> weldedBorderEdges(const std::vector<double>& positions,
                                                                              const std::vector<std::uint32_t>& indices)
{
    std::map<std::array<double, 3>, std::uint32_t> ids;
    std::vector<std::uint32_t> welded(positions.size() / 3);
    for (std::size_t v = 0; v < welded.size(); ++v) {
        const std::array<double, 3> p{positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
        welded[v] = ids.emplace(p, std::uint32_t(v)).first->second;
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (std::size_t f = 0; f < indices.size() / 3; ++f) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t a = welded[indices[3 * f + k]];
            const std::uint32_t b = welded[indices[3 * f + (k + 1) % 3]];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> border;
    for (const auto& [e, count] : uses) {
        if (count == 1)
            border.push_back(e);
    }
    return border;
}

} // namespace decimation_fixtures
