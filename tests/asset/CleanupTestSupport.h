#pragma once

#include "TangentTestSupport.h"

#include "asset/Mesh.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace cleanup_test {

// Normal settings (hard angle 180) with a chosen info level.
class InfoLevelSettings : public tangent_test::NormalSettings {
public:
    explicit InfoLevelSettings(int level) : NormalSettings(180.0), level_(level) {}
    int infoLevel() override { return level_; }

private:
    int level_;
};

inline std::shared_ptr<qvnx::ISettingsAccess> infoLevel(int level) { return std::make_shared<InfoLevelSettings>(level); }

inline std::vector<double> values(const qvn::DoubleVector& v) { return v.vector(); }
inline std::vector<std::uint32_t> values(const qvn::UIntVector& v) { return v.vector(); }

// A mesh with the given positions and position indices.
inline qvnx::Mesh meshOf(std::initializer_list<double> positions, std::initializer_list<std::uint32_t> indices)
{
    qvnx::Mesh mesh;
    mesh.positions->vector() = positions;
    mesh.positionIndices.vector() = indices;
    return mesh;
}

} // namespace cleanup_test
