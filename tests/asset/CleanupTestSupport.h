#pragma once

#include "TangentTestSupport.h"

#include "asset/Mesh.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace cleanup_test {

// Normal settings (hard angle 180) with a chosen info level.
inline std::shared_ptr<qvnx::ISettingsAccess> infoLevel(int level)
{
    auto fake = tangent_test::settings(180.0);
    fake->infoLevelValue = level;
    return fake;
}

inline std::vector<double> values(const qvn::DoubleVector& v) { return v.vector(); }
inline std::vector<std::uint32_t> values(const qvn::UIntVector& v) { return v.vector(); }

// A mesh with the given positions and position indices.
inline qvnx::Mesh plainMeshOf(std::initializer_list<double> positions, std::initializer_list<std::uint32_t> indices)
{
    qvnx::Mesh mesh;
    mesh.positions->vector() = positions;
    mesh.positionIndices.vector() = indices;
    return mesh;
}

} // namespace cleanup_test
