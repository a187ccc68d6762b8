#pragma once

// Shared fixtures of the scene tests: an independent column-vector matrix for checking the
// node chain, and a cube scene built with the builders.

#include "formats/fbx/sdk/FbxBuilders.h"
#include "formats/fbx/sdk/FbxScene.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

namespace fbx_scene_test {

// A column-vector 4 × 4 matrix (translation in column 3), written apart from the layer's.
using ColumnMatrix = std::array<std::array<double, 4>, 4>;

inline ColumnMatrix columnIdentity()
{
    ColumnMatrix m{};
    for (int i = 0; i < 4; ++i)
        m[i][i] = 1;
    return m;
}

inline ColumnMatrix operator*(const ColumnMatrix& a, const ColumnMatrix& b)
{
    ColumnMatrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

inline ColumnMatrix columnTranslation(double x, double y, double z)
{
    ColumnMatrix m = columnIdentity();
    m[0][3] = x;
    m[1][3] = y;
    m[2][3] = z;
    return m;
}

inline ColumnMatrix columnScaling(double x, double y, double z)
{
    ColumnMatrix m = columnIdentity();
    m[0][0] = x;
    m[1][1] = y;
    m[2][2] = z;
    return m;
}

// Right-handed rotation about one axis by degrees.
inline ColumnMatrix columnRotation(char axis, double degrees)
{
    const double a = degrees * std::numbers::pi / 180;
    const double c = std::cos(a), s = std::sin(a);
    ColumnMatrix m = columnIdentity();
    if (axis == 'x') {
        m[1][1] = c, m[1][2] = -s, m[2][1] = s, m[2][2] = c;
    } else if (axis == 'y') {
        m[0][0] = c, m[0][2] = s, m[2][0] = -s, m[2][2] = c;
    } else {
        m[0][0] = c, m[0][1] = -s, m[1][0] = s, m[1][1] = c;
    }
    return m;
}

// Euler angles applied in the order of the letters (first letter first).
inline ColumnMatrix columnEuler(const qvnfbx::Vector3& degrees, const char* order)
{
    ColumnMatrix m = columnIdentity();
    for (const char* axis = order; *axis; ++axis)
        m = columnRotation(*axis, degrees[*axis - 'x']) * m;
    return m;
}

// The layer's row-vector matrix matches a column one within a tolerance.
inline void expectSameTransform(const qvnfbx::Matrix& row, const ColumnMatrix& column, double tolerance = 1e-9)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(row.at(r, c), column[c][r], tolerance) << "element (" << r << ", " << c << ")";
}

// A cube of side `side` centred on the origin, 6 quads with per-corner UVs and normals.
inline qvnfbx::Mesh* addCubeMesh(qvnfbx::Scene& scene, double side, bool triangles)
{
    using namespace qvnfbx;
    Mesh* mesh = scene.createMesh("Cube");
    const double h = side / 2;
    for (int i = 0; i < 8; ++i)
        mesh->controlPoints.push_back({(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h, 1});
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<int> cornerIndex;
    for (const auto& quad : quads) {
        if (triangles) {
            const int corners[2][3] = {{quad[0], quad[1], quad[2]}, {quad[0], quad[2], quad[3]}};
            for (const auto& tri : corners) {
                mesh->beginPolygon();
                for (int p : tri) {
                    mesh->addPolygonVertex(p);
                    cornerIndex.push_back(static_cast<int>(cornerIndex.size()) % 4);
                }
                mesh->endPolygon();
            }
        } else {
            mesh->beginPolygon();
            for (int p : quad) {
                mesh->addPolygonVertex(p);
                cornerIndex.push_back(static_cast<int>(cornerIndex.size()) % 4);
            }
            mesh->endPolygon();
        }
    }
    addUvSet(*mesh, 0, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, cornerIndex);
    addCornerVectors(*mesh, CornerVectorKind::Normal, {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, cornerIndex);
    return mesh;
}

} // namespace fbx_scene_test
