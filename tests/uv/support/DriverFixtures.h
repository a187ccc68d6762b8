#pragma once

#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "asset/Node.h"
#include "core/Chart.h"
#include "core/Log.h"
#include "core/Services.h"
#include "core/SettingsAccess.h"
#include "core/UvUnwrapServices.h"
#include "tests/support/FakeSettingsAccess.h"
#include "tests/support/LatLongSphere.h"
#include "tests/support/MeshInstance.h"
#include "tests/uv/support/UvFixtures.h"
#include "uv/ChartUnwrapping.h"
#include "uv/UvServices.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

// Meshes, assets and method seams for the tests of the unwrapping and packing drivers.
namespace driver_fixtures {

using uv_fixtures::TestMesh;

// Installs the unwrapper's services and a settings access (info level 3, consistency checks
// off) while it lives, and catches the log streams at verbosity 4.
class DriverEnvironment {
public:
    DriverEnvironment() : settings(std::make_shared<qvntest::FakeSettingsAccess>())
    {
        qvn::installUvUnwrapServices();
        qvn::Service<qvnx::ISettingsAccess>::install(settings);
    }
    ~DriverEnvironment()
    {
        qvn::Service<qvnx::ISettingsAccess>::uninstall();
        qvn::Service<qvn::IUvUnwrapServices>::uninstall();
    }
    DriverEnvironment(const DriverEnvironment&) = delete;
    DriverEnvironment& operator=(const DriverEnvironment&) = delete;

    std::shared_ptr<qvntest::FakeSettingsAccess> settings;
    uv_fixtures::UvLogCapture log;
};

inline std::shared_ptr<qvnx::Mesh> meshFrom(const TestMesh& source, double scale = 1.0)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    for (double value : source.positions)
        mesh->positions->pushBack(value * scale);
    mesh->positionIndices.vector() = source.indices;
    return mesh;
}

// An asset holding the meshes, each instanced by one child of the root unless `instanced`
// says otherwise for it.
inline void addMesh(qvnx::Asset& asset, std::shared_ptr<qvnx::Mesh> mesh, bool instanced = true)
{
    if (instanced)
        qvntest::addMeshInstance(asset, std::move(mesh));
    else
        asset.meshes.push_back(std::move(mesh));
}

// A latitude-longitude sphere of radius 1: 2 x segments x (rings - 1) triangles.
inline TestMesh uvSphere(std::uint32_t rings, std::uint32_t segments)
{
    return qvntest::uvSphereAs<TestMesh>(rings, segments);
}

// The real method, then the layout folded about the vertical line through the middle of its
// u range: the triangles beyond it turn over onto the others.
inline qvn::Result foldedMethod(qvn::Chart& chart, const qvn::DoubleVector& positions,
                                const qvn::ChartUnwrapParams& params)
{
    qvn::Result result = qvn::parameterizeChart(chart, positions, params);
    if (!result.ok() || chart.uvs.size() < 2)
        return result;
    double low = chart.uvs[0];
    double high = chart.uvs[0];
    for (std::size_t k = 0; k < chart.uvs.size(); k += 2) {
        low = std::min(low, chart.uvs[k]);
        high = std::max(high, chart.uvs[k]);
    }
    const double middle = low + 0.4 * (high - low);
    for (std::size_t k = 0; k < chart.uvs.size(); k += 2)
        chart.uvs[k] = middle - std::abs(chart.uvs[k] - middle);
    return result;
}

// Every UV of every set of the mesh lies in [0, 1].
inline bool uvsInUnitSquare(const qvnx::Mesh& mesh)
{
    for (const qvn::DoubleVector& set : mesh.uvSets)
        for (double value : set)
            if (!(value >= 0.0 && value <= 1.0))
                return false;
    return true;
}

} // namespace driver_fixtures
