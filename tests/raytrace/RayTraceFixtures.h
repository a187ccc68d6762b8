#pragma once

// Meshes made in code and render inputs over them for the ray-casting tests.

#include "asset/RenderInputs.h"
#include "core/HandleVectors.h"
#include "core/Log.h"
#include "raytrace/EmbreeScenes.h"
#include "raytrace/RayCastServices.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <sstream>
#include <vector>

namespace raytest {

inline qvn::DoubleVector doubles(std::initializer_list<double> values)
{
    qvn::DoubleVector v;
    for (double x : values)
        v.pushBack(x);
    return v;
}

inline qvn::UIntVector indices(std::initializer_list<std::uint32_t> values)
{
    qvn::UIntVector v;
    for (std::uint32_t x : values)
        v.pushBack(x);
    return v;
}

// A triangle mesh that owns its buffers.
struct TestMesh {
    qvn::UIntVector positionIndices;
    qvn::DoubleVector positions;
    qvn::UIntVector normalIndices;
    qvn::DoubleVector normals;
    qvn::UIntVector triangleMaterials;
    std::vector<qvn::DoubleVector> colourSets;
    std::int32_t materialIndex = -1;

    std::size_t triangleCount() const { return positionIndices.size() / 3; }
};

// The unit quad [0, 1]^2 at height z, facing +z: triangles (0, 1, 2) and (0, 2, 3).
inline TestMesh quad(double z = 0.0)
{
    TestMesh m;
    m.positions = doubles({0, 0, z, 1, 0, z, 1, 1, z, 0, 1, z});
    m.positionIndices = indices({0, 1, 2, 0, 2, 3});
    return m;
}

// The unit box [0, 1]^3 with outward faces, twelve triangles.
inline TestMesh unitBox()
{
    TestMesh m;
    m.positions = doubles({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1});
    m.positionIndices = indices(
        {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5});
    return m;
}

// count unit quads stacked at z = 0, spacing, 2 spacing, ... in one mesh.
inline TestMesh stackedQuads(std::size_t count, double spacing = 1.0)
{
    TestMesh m;
    for (std::size_t q = 0; q < count; ++q) {
        const double z = double(q) * spacing;
        for (double v : {0.0, 0.0, z, 1.0, 0.0, z, 1.0, 1.0, z, 0.0, 1.0, z})
            m.positions.pushBack(v);
        const std::uint32_t b = std::uint32_t(4 * q);
        for (std::uint32_t i : {b, b + 1, b + 2, b, b + 2, b + 3})
            m.positionIndices.pushBack(i);
    }
    return m;
}

inline std::array<double, 16> identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

inline std::array<double, 16> translation(double x, double y, double z)
{
    auto m = identity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

inline std::array<double, 16> scaling(double x, double y, double z)
{
    auto m = identity();
    m[0] = x;
    m[5] = y;
    m[10] = z;
    return m;
}

// A render input over test meshes: one view per mesh, placements added by place().
struct RenderInput {
    std::deque<TestMesh> meshes;
    qvnx::RecordVector352 views;
    qvnx::RecordVector136 instances;

    std::int32_t addMesh(TestMesh mesh)
    {
        meshes.push_back(std::move(mesh));
        const TestMesh& m = meshes.back();
        qvnx::MeshAttributeView view;
        view.positionIndices = m.positionIndices.empty() ? nullptr : &m.positionIndices;
        view.positions = m.positions.empty() ? nullptr : &m.positions;
        if (!m.normals.empty()) {
            view.normals = &m.normals;
            view.normalIndices = &m.normalIndices;
        }
        if (!m.triangleMaterials.empty())
            view.triangleMaterials = &m.triangleMaterials;
        for (std::size_t s = 0; s < m.colourSets.size() && s < 8; ++s)
            view.colourSets[s] = {&m.colourSets[s], 4, 1};
        view.materialIndex = m.materialIndex;
        views.pushBack(view);
        return std::int32_t(views.size() - 1);
    }

    void place(std::int32_t mesh, const std::array<double, 16>& world = identity())
    {
        qvnx::MeshPlacement placement;
        placement.meshIndex = mesh;
        placement.world = world;
        instances.pushBack(placement);
    }
};

// Installs the ray-casting services and captures the error stream.
class RayCastTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvn::raytrace::installRayCastServices();
        qvn::resetLogState();
        qvn::setErrorStream(err);
    }
    void TearDown() override { qvn::resetLogState(); }

    std::ostringstream err;
};

// Scene handle of one committed mesh.
inline std::uint32_t committedScene(const TestMesh& mesh)
{
    const std::uint32_t handle = qvn::raytrace::createEmbreeScene();
    qvn::raytrace::buildEmbreeSceneFromArrays(mesh.positionIndices.vector(), mesh.positions.vector(), handle);
    return handle;
}

} // namespace raytest
