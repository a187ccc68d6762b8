#pragma once

// Meshes made in code, committed scenes over them and checks of octrees and surfaces for
// the remesher tests.

#include "core/HandleVectors.h"
#include "raytrace/EmbreeScenes.h"
#include "raytrace/RayCastServices.h"
#include "tests/simplify/remesh/RemeshCore.h"
#include "tests/support/LatLongSphere.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace remeshtest {

struct Mesh {
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;

    std::uint32_t addVertex(double x, double y, double z)
    {
        positions.insert(positions.end(), {x, y, z});
        return std::uint32_t(positions.size() / 3 - 1);
    }
    void addTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) { indices.insert(indices.end(), {a, b, c}); }
    // Appends another mesh, its indices shifted.
    void append(const Mesh& other)
    {
        const std::uint32_t base = std::uint32_t(positions.size() / 3);
        positions.insert(positions.end(), other.positions.begin(), other.positions.end());
        for (const std::uint32_t i : other.indices)
            indices.push_back(base + i);
    }
};

// An axis-aligned box with outward faces, twelve triangles.
inline Mesh box(double x0, double y0, double z0, double x1, double y1, double z1)
{
    Mesh m;
    for (int k = 0; k < 8; ++k)
        m.addVertex(k & 1 ? x1 : x0, k & 2 ? y1 : y0, k & 4 ? z1 : z0);
    const std::uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        m.addTriangle(f[0], f[1], f[2]);
        m.addTriangle(f[0], f[2], f[3]);
    }
    return m;
}

inline Mesh unitCube() { return box(0, 0, 0, 1, 1, 1); }

inline Mesh twoCubesSharingAnEdge()
{
    Mesh m = box(0, 0, 0, 1, 1, 1);
    m.append(box(1, 1, 0, 2, 2, 1));
    return m;
}

inline Mesh twoCubesTouchingDiagonally()
{
    Mesh m = box(0, 0, 0, 1, 1, 1);
    m.append(box(1, 1, 1, 2, 2, 2));
    return m;
}

// A closed cone along z from its base circle at baseZ to the apex at apexZ.
inline Mesh cone(double baseZ, double apexZ, double radius, int segments)
{
    Mesh m;
    const std::uint32_t apex = m.addVertex(0, 0, apexZ);
    const std::uint32_t centre = m.addVertex(0, 0, baseZ);
    for (int s = 0; s < segments; ++s) {
        const double a = 2.0 * M_PI * s / segments;
        m.addVertex(radius * std::cos(a), radius * std::sin(a), baseZ);
    }
    const bool up = apexZ > baseZ;
    for (int s = 0; s < segments; ++s) {
        const std::uint32_t p = 2 + std::uint32_t(s);
        const std::uint32_t q = 2 + std::uint32_t((s + 1) % segments);
        if (up) {
            m.addTriangle(p, q, apex);
            m.addTriangle(q, p, centre);
        } else {
            m.addTriangle(q, p, apex);
            m.addTriangle(p, q, centre);
        }
    }
    return m;
}

inline Mesh twoConesMeetingAtAVertex()
{
    Mesh m = cone(-1.0, 0.0, 0.6, 24);
    m.append(cone(1.0, 0.0, 0.6, 24));
    return m;
}

// A UV sphere of rings x segments quads around the centre.
inline Mesh uvSphere(int rings, int segments, double radius = 1.0)
{
    return qvntest::uvSphereAs<Mesh>(std::uint32_t(rings), std::uint32_t(segments), radius);
}

// A committed scene of the mesh in the real scene table.
inline std::shared_ptr<qvn::raytrace::EmbreeData> committedScene(const Mesh& mesh)
{
    qvn::raytrace::installRayCastServices();
    const std::uint32_t handle = qvn::raytrace::createEmbreeScene();
    qvn::raytrace::buildEmbreeSceneFromArrays(mesh.indices, mesh.positions, handle);
    return qvn::raytrace::committedEmbreeScene(handle);
}

// An octree over a mesh, with the scene it reads kept alive.
struct BuiltOctree {
    std::shared_ptr<qvn::raytrace::EmbreeData> scene;
    qvn::RemeshOctree octree;
    bool built = false;
};

inline std::unique_ptr<BuiltOctree> buildOctree(const Mesh& mesh, int depth, double assetExtent = 0.0,
                                                bool voxelization = true)
{
    auto result = std::make_unique<BuiltOctree>();
    result->scene = committedScene(mesh);
    EXPECT_TRUE(result->scene != nullptr) << "the scene was not committed";
    result->octree.maxDepth = depth;
    result->octree.isVoxelization = voxelization;
    result->built = result->octree.build(assetExtent, result->scene.get());
    return result;
}

// The leaf that holds point p (children chosen by the octree's numbering).
inline std::int64_t leafAt(const qvn::RemeshOctree& octree, const qvn::Vec3d& p)
{
    std::int64_t cell = 0;
    while (!octree.cells[std::size_t(cell)].isLeaf()) {
        const auto& box = octree.cells[std::size_t(cell)].box;
        int k = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const double centre = (double(box[std::size_t(2 * axis)]) + double(box[std::size_t(2 * axis + 1)])) * 0.5;
            if (p[std::size_t(axis)] < centre)
                k |= 1 << axis;
        }
        cell = octree.cells[std::size_t(cell)].child(k);
    }
    return cell;
}

inline qvn::DoubleVector toDoubles(const std::vector<double>& values)
{
    qvn::DoubleVector v;
    for (const double x : values)
        v.pushBack(x);
    return v;
}

inline qvn::UIntVector toIndices(const std::vector<std::uint32_t>& values)
{
    qvn::UIntVector v;
    for (const std::uint32_t x : values)
        v.pushBack(x);
    return v;
}

// Directed edge uses of the triangles that reference distinct corners.
inline std::map<std::pair<std::uint32_t, std::uint32_t>, int> directedEdgeUses(const qvn::UIntVector& indices)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3)
        for (std::size_t k = 0; k < 3; ++k)
            ++uses[{*indices.at(t + k), *indices.at(t + (k + 1) % 3)}];
    return uses;
}

// True when every edge is used once in each direction: a closed, consistently oriented
// two-manifold edge graph. The first offending edge is reported.
inline ::testing::AssertionResult isClosedManifold(const qvn::UIntVector& indices)
{
    if (indices.empty())
        return ::testing::AssertionFailure() << "no triangles";
    const auto uses = directedEdgeUses(indices);
    for (const auto& [edge, count] : uses) {
        const auto reverse = uses.find({edge.second, edge.first});
        const int back = reverse == uses.end() ? 0 : reverse->second;
        if (count != 1 || back != 1)
            return ::testing::AssertionFailure()
                   << "edge " << edge.first << "-" << edge.second << " used " << count << " times, reversed " << back;
    }
    return ::testing::AssertionSuccess();
}

inline qvn::Vec3d vertexAt(const qvn::DoubleVector& positions, std::uint32_t v)
{
    return {*positions.at(3 * std::size_t(v)), *positions.at(3 * std::size_t(v) + 1),
            *positions.at(3 * std::size_t(v) + 2)};
}

} // namespace remeshtest
