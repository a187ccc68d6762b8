#pragma once

#include "asset/Adjacency.h"
#include "asset/Normals.h"
#include "core/Log.h"
#include "core/UvUnwrapServices.h"
#include "uv/ChartSurface.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

// Small meshes built in code and the per-triangle data segmentation reads.

namespace uv_fixtures {

struct TestMesh {
    std::vector<std::uint32_t> indices;
    std::vector<double> positions;

    std::uint64_t vertexCount() const { return positions.size() / 3; }
    std::uint64_t triangleCount() const { return indices.size() / 3; }
    void addVertex(double x, double y, double z) { positions.insert(positions.end(), {x, y, z}); }
    void addTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) { indices.insert(indices.end(), {a, b, c}); }
};

inline TestMesh oneTriangle()
{
    TestMesh mesh;
    mesh.addVertex(0, 0, 0);
    mesh.addVertex(1, 0, 0);
    mesh.addVertex(0, 1, 0);
    mesh.addTriangle(0, 1, 2);
    return mesh;
}

// Two triangles that share only vertex 0.
inline TestMesh bowTie()
{
    TestMesh mesh;
    mesh.addVertex(0, 0, 0);
    mesh.addVertex(1, -0.5, 0);
    mesh.addVertex(1, 0.5, 0);
    mesh.addVertex(-1, 0.5, 0);
    mesh.addVertex(-1, -0.5, 0);
    mesh.addTriangle(0, 1, 2);
    mesh.addTriangle(0, 3, 4);
    return mesh;
}

// A flat grid of nx by ny unit quads in the plane z = 0, two counter-clockwise triangles per
// quad (quad q holds triangles 2q and 2q + 1), quads row by row.
inline TestMesh flatGrid(std::uint32_t nx, std::uint32_t ny)
{
    TestMesh mesh;
    for (std::uint32_t j = 0; j <= ny; ++j)
        for (std::uint32_t i = 0; i <= nx; ++i)
            mesh.addVertex(i, j, 0);
    for (std::uint32_t j = 0; j < ny; ++j)
        for (std::uint32_t i = 0; i < nx; ++i) {
            const std::uint32_t v00 = j * (nx + 1) + i;
            const std::uint32_t v10 = v00 + 1;
            const std::uint32_t v01 = v00 + nx + 1;
            const std::uint32_t v11 = v01 + 1;
            mesh.addTriangle(v00, v10, v11);
            mesh.addTriangle(v00, v11, v01);
        }
    return mesh;
}

// The unit cube over its 8 corners (vertex x + 2y + 4z), outward faces of two triangles each.
inline TestMesh cube()
{
    TestMesh mesh;
    for (int v = 0; v < 8; ++v)
        mesh.addVertex(v & 1, (v >> 1) & 1, (v >> 2) & 1);
    const std::uint32_t faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                        {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (const auto& f : faces)
        mesh.addTriangle(f[0], f[1], f[2]);
    return mesh;
}

inline TestMesh tetrahedron()
{
    TestMesh mesh;
    mesh.addVertex(0, 0, 0);
    mesh.addVertex(1, 0, 0);
    mesh.addVertex(0, 1, 0);
    mesh.addVertex(0, 0, 1);
    mesh.addTriangle(0, 2, 1);
    mesh.addTriangle(0, 1, 3);
    mesh.addTriangle(0, 3, 2);
    mesh.addTriangle(1, 2, 3);
    return mesh;
}

// A tube of `segments` quads around and `rings` quads high (wrapAround false: the open
// cylinder's side ends at its two rims), or a torus of segments by rings quads.
inline TestMesh tube(std::uint32_t segments, std::uint32_t rings, bool torus)
{
    TestMesh mesh;
    const std::uint32_t rows = torus ? rings : rings + 1;
    for (std::uint32_t j = 0; j < rows; ++j)
        for (std::uint32_t i = 0; i < segments; ++i) {
            const double u = 2.0 * std::numbers::pi * i / segments;
            if (torus) {
                const double v = 2.0 * std::numbers::pi * j / rings;
                const double r = 2.0 + 0.7 * std::cos(v);
                mesh.addVertex(r * std::cos(u), r * std::sin(u), 0.7 * std::sin(v));
            } else {
                mesh.addVertex(std::cos(u), std::sin(u), j * 0.5);
            }
        }
    for (std::uint32_t j = 0; j < rings; ++j)
        for (std::uint32_t i = 0; i < segments; ++i) {
            const std::uint32_t v00 = j * segments + i;
            const std::uint32_t v10 = j * segments + (i + 1) % segments;
            const std::uint32_t v01 = ((j + 1) % rows) * segments + i;
            const std::uint32_t v11 = ((j + 1) % rows) * segments + (i + 1) % segments;
            mesh.addTriangle(v00, v10, v11);
            mesh.addTriangle(v00, v11, v01);
        }
    return mesh;
}

// The corner adjacency, unit normals, areas and centroids of a mesh, held for a TriangleSurface.
struct SurfaceData {
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> adjacency;
    std::vector<double> normals;
    std::vector<double> areas;
    std::vector<double> centroids;
    std::vector<std::uint32_t> primitiveIds;

    explicit SurfaceData(const TestMesh& mesh) : indices(mesh.indices)
    {
        qvn::computeCornerAdjacency(indices, mesh.vertexCount(), adjacency);
        qvn::computeTriangleNormalsAndAreas(indices, mesh.positions, normals, &areas);
        for (std::size_t t = 0; t < mesh.triangleCount(); ++t)
            for (int k = 0; k < 3; ++k) {
                double sum = 0.0;
                for (int c = 0; c < 3; ++c)
                    sum += mesh.positions[3 * indices[3 * t + c] + k];
                centroids.push_back(sum / 3.0);
            }
    }

    // The surface with every buffer, or without normals, areas and centroids.
    qvn::TriangleSurface surface(bool withGeometry = true) const
    {
        qvn::TriangleSurface s;
        s.indices = indices;
        s.adjacency = adjacency;
        s.primitiveIds = primitiveIds;
        if (withGeometry) {
            s.normals = normals;
            s.areas = areas;
            s.centroids = centroids;
        }
        return s;
    }
};

// The angle between two unit vectors, for the cone tests.
inline double angleBetween(const double* a, const double* b)
{
    const double la = std::sqrt(qvn::dot3(a, a));
    const double lb = std::sqrt(qvn::dot3(b, b));
    return std::acos(std::max(-1.0, std::min(1.0, qvn::dot3(a, b) / (la * lb))));
}

// Catches the library log streams at verbosity 4 while it lives.
class UvLogCapture {
public:
    UvLogCapture()
    {
        qvn::setVerbosity(4);
        qvn::setInfoStream(info_);
        qvn::setWarningStream(warning_);
        qvn::setErrorStream(error_);
    }
    ~UvLogCapture() { qvn::resetLogState(); }
    UvLogCapture(const UvLogCapture&) = delete;
    UvLogCapture& operator=(const UvLogCapture&) = delete;

    std::string info() const { return info_.str(); }
    std::string warning() const { return warning_.str(); }
    std::string error() const { return error_.str(); }

private:
    std::ostringstream info_;
    std::ostringstream warning_;
    std::ostringstream error_;
};

} // namespace uv_fixtures

namespace uv_fixtures {

// The torus with the quad `removed` taken out: one boundary loop, genus one.
inline TestMesh torusWithHole(std::uint32_t segments, std::uint32_t rings, std::uint32_t removed = 0)
{
    TestMesh mesh = tube(segments, rings, true);
    mesh.indices.erase(mesh.indices.begin() + 6 * removed, mesh.indices.begin() + 6 * removed + 6);
    return mesh;
}

// The angles and size limit of one segmentation.
inline qvn::SegmentationParams angles(double cut, double chart, std::uint64_t maxPrimitives = 0)
{
    qvn::SegmentationParams params;
    params.cutAngleDeg = cut;
    params.chartAngleDeg = chart;
    params.maxPrimitivesPerChart = maxPrimitives;
    return params;
}

inline qvn::UIntVector uintVector(const std::vector<std::uint32_t>& values)
{
    qvn::UIntVector result;
    result.vector() = values;
    return result;
}

} // namespace uv_fixtures
