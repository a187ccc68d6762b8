#pragma once

// Small meshes, materials and scenes built in code for the mesh builder, grouping and
// splitting tests, and the service scope they run in.

#include "asset/Asset.h"
#include "asset/MeshSplitting.h"
#include "asset/WorldTriangles.h"
#include "core/Log.h"
#include "core/Services.h"
#include "core/SettingsAccess.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"
#include "material/SlotMaterial.h"
#include "pipeline/PipelineServices.h"
#include "raytrace/RayCastServices.h"
#include "tests/support/FakeSettingsAccess.h"

#include <Eigen/Geometry>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace meshbuild_test {

// The pipeline's services and a settings access with the given info level, for the scope's
// lifetime; the verbose stream goes to `info` at the given verbosity.
class PipelineScope {
public:
    explicit PipelineScope(int verbosity = 3, int infoLevel = 3)
        : settings_(std::make_shared<qvntest::FakeSettingsAccess>()), settingsGuard_(settings_)
    {
        settings_->infoLevelValue = infoLevel;
        qvnx::ops::installPipelineServices();
        qvn::raytrace::installRayCastServices();
        qvn::setVerbosity(verbosity);
        qvn::setInfoStream(info);
        qvn::setWarningStream(warning);
        qvn::setErrorStream(error);
    }
    ~PipelineScope()
    {
        qvn::Service<qvnx::IMeshSplitting>::uninstall();
        qvn::Service<qvnx::IWorldTriangles>::uninstall();
        qvn::resetLogState();
    }
    PipelineScope(const PipelineScope&) = delete;
    PipelineScope& operator=(const PipelineScope&) = delete;

    std::ostringstream info;
    std::ostringstream warning;
    std::ostringstream error;

private:
    std::shared_ptr<qvntest::FakeSettingsAccess> settings_;
    qvn::Service<qvnx::ISettingsAccess>::Guard settingsGuard_;
};

// What the body wrote to standard output (printf included).
template <class Body>
std::string captureStdout(Body body)
{
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile(); // anonymous: no name that other runs could meet
    if (!sink)
        return "<no temporary file>";
    const int saved = dup(1);
    dup2(fileno(sink), 1);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    std::rewind(sink);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, sink)) > 0;)
        text.append(buffer, n);
    std::fclose(sink);
    return text;
}

// One triangle (0,0,0), (1,0,0), (0,1,0) of the given material and nothing else.
inline std::shared_ptr<qvnx::Mesh> bareTriangle(std::int32_t material = -1)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions->vector() = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh->positionIndices.vector() = {0, 1, 2};
    mesh->materialIndex = material;
    return mesh;
}

// A unit quad of two triangles (0,1,2) and (0,2,3) in the xy plane with every attribute a
// merge carries: its own normal index buffer (one normal, +z), two UV sets with index
// buffers of their own, colours, quality and one tangent frame (+x, +y).
inline std::shared_ptr<qvnx::Mesh> fullQuad()
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions->vector() = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    mesh->positionIndices.vector() = {0, 1, 2, 0, 2, 3};
    mesh->normals.vector() = {0, 0, 1};
    mesh->normalIndices.vector() = {0, 0, 0, 0, 0, 0};
    for (int set = 0; set < 2; ++set) {
        mesh->addUvSet();
        mesh->uvSets[set].vector() = {0, 0, 1, 0, 1, 1, 0, 1, 0.5, 0.5};
        mesh->uvIndexSets[set].vector() = {0, 1, 2, 4, 2, 3};
    }
    mesh->colors.vector() = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1};
    mesh->quality.vector() = {0.1, 0.2, 0.3, 0.4};
    mesh->tangents.vector() = {1, 0, 0};
    mesh->bitangents.vector() = {0, 1, 0};
    mesh->tangentIndices.vector() = {0, 0, 0, 0, 0, 0};
    return mesh;
}

// A child node of the parent instancing the mesh with a local matrix.
inline qvnx::Node& addInstance(qvnx::Node& parent, std::int32_t mesh,
                               const Eigen::Matrix4d& local = Eigen::Matrix4d::Identity(), const std::string& name = "")
{
    qvnx::Node node;
    node.setMatrix(local);
    node.mesh = mesh;
    node.name = name;
    parent.children.push_back(std::move(node));
    return parent.children.back();
}

inline Eigen::Matrix4d translation(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.col(3).head<3>() = Eigen::Vector3d(x, y, z);
    return m;
}

inline Eigen::Matrix4d diagonal(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.diagonal().head<3>() = Eigen::Vector3d(x, y, z);
    return m;
}

// Appends a glTF material group and returns its index; edit shapes it.
template <class Edit>
std::int32_t addMaterial(qvnx::Asset& asset, Edit edit)
{
    std::shared_ptr<qvnmat::MaterialGroup> group = qvnmat::createNamedMaterial(qvnmat::GLTFKind);
    edit(*qvnmat::activeSlotMaterial(group));
    return asset.addMaterialGroup(group);
}

inline std::int32_t addPlainMaterial(qvnx::Asset& asset)
{
    return addMaterial(asset, [](qvnmat::SlotMaterial&) {});
}

inline std::int32_t addBlendMaterial(qvnx::Asset& asset)
{
    return addMaterial(asset, [](qvnmat::SlotMaterial& m) { m.alphaMode = qvnmat::BLEND; });
}

// A mesh of two triangles whose per-triangle materials are the given two.
inline std::shared_ptr<qvnx::Mesh> twoMaterialMesh(std::int32_t first, std::int32_t second,
                                                   const std::string& name = "")
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions->vector() = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    mesh->positionIndices.vector() = {0, 1, 2, 0, 2, 3};
    mesh->triangleMaterials.vector() = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(second)};
    mesh->name = name;
    return mesh;
}

// Appends the mesh and one instancing node under the root; returns the mesh index.
inline std::int32_t addInstancedMesh(qvnx::Asset& asset, std::shared_ptr<qvnx::Mesh> mesh,
                                     const Eigen::Matrix4d& local = Eigen::Matrix4d::Identity(),
                                     const std::string& nodeName = "")
{
    asset.meshes.push_back(std::move(mesh));
    const auto index = static_cast<std::int32_t>(asset.meshes.size() - 1);
    addInstance(asset.rootNode, index, local, nodeName);
    return index;
}

} // namespace meshbuild_test
