#pragma once

#include "core/HandleVectors.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

// Small triangle meshes built in code, shared by the connectivity, normal and weld tests.
namespace geometry_fixtures {

struct SmallMesh {
    std::string name;
    std::vector<double> positions;      // x, y, z per vertex
    std::vector<std::uint32_t> indices; // three per triangle

    std::size_t vertexCount() const { return positions.size() / 3; }
    qvn::UIntVector indexHandle() const
    {
        qvn::UIntVector handle;
        handle.vector() = indices;
        return handle;
    }
    qvn::DoubleVector positionHandle() const
    {
        qvn::DoubleVector handle;
        handle.vector() = positions;
        return handle;
    }
};

// Two triangles on the edge 1-2 of a flat unit square, consistently wound.
inline SmallMesh twoTriangles() { return {"twoTriangles", {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 2, 1, 3}}; }

// Three triangles on the edge 0-1 (a non-manifold edge).
inline SmallMesh nonManifoldFan()
{
    return {"nonManifoldFan", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1}, {0, 1, 2, 1, 0, 3, 0, 1, 4}};
}

// A triangle that repeats a vertex, on the edge 0-1 of a good triangle.
inline SmallMesh degenerateTriangle()
{
    return {"degenerateTriangle", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 1, 1, 0, 2}};
}

// The unit cube on 8 vertices, 12 triangles wound outwards.
inline SmallMesh cube()
{
    return {"cube",
            {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1},
            {
                0, 2, 1, 0, 3, 2, // z = 0
                4, 5, 6, 4, 6, 7, // z = 1
                0, 1, 5, 0, 5, 4, // y = 0
                3, 7, 6, 3, 6, 2, // y = 1
                0, 4, 7, 0, 7, 3, // x = 0
                1, 2, 6, 1, 6, 5, // x = 1
            }};
}

// A flat strip of four triangles.
inline SmallMesh strip()
{
    return {"strip", {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 1, 0}, {0, 2, 1, 1, 2, 3, 2, 4, 3, 3, 4, 5}};
}

inline std::vector<SmallMesh> allMeshes()
{
    return {twoTriangles(), nonManifoldFan(), degenerateTriangle(), cube(), strip()};
}

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline qvn::UIntVector uints(std::initializer_list<std::uint32_t> values)
{
    qvn::UIntVector handle;
    handle.vector() = values;
    return handle;
}

inline qvn::DoubleVector doubles(std::initializer_list<double> values)
{
    qvn::DoubleVector handle;
    handle.vector() = values;
    return handle;
}

} // namespace geometry_fixtures
