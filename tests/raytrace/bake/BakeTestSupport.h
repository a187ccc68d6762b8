#pragma once

// Assets built in code for the bake tests: meshes, instances and materials, a capture of
// the log streams, and a world-triangle collector over the scene table that stands in for
// the pipeline's mesh builders.

#include "asset/Asset.h"
#include "asset/WorldTriangles.h"
#include "core/Log.h"
#include "core/Services.h"
#include "core/SettingsAccess.h"
#include "image/GammaTable.h"
#include "image/ImageServices.h"
#include "material/MaterialFactory.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "raytrace/EmbreeScenes.h"
#include "raytrace/RayCastServices.h"
#include "tests/support/FakeSettingsAccess.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace baketest {

inline qvn::DoubleVector doubleValues(std::initializer_list<double> values)
{
    qvn::DoubleVector v;
    for (double x : values)
        v.pushBack(x);
    return v;
}

inline qvn::UIntVector indexValues(std::initializer_list<std::uint32_t> values)
{
    qvn::UIntVector v;
    for (std::uint32_t x : values)
        v.pushBack(x);
    return v;
}

// The box [0, sx] x [0, sy] x [0, sz] with outward faces, twelve triangles.
inline std::shared_ptr<qvnx::Mesh> boxMesh(double sx, double sy, double sz)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    *mesh->positions =
        doubleValues({0, 0, 0, sx, 0, 0, sx, sy, 0, 0, sy, 0, 0, 0, sz, sx, 0, sz, sx, sy, sz, 0, sy, sz});
    mesh->positionIndices = indexValues(
        {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5});
    return mesh;
}

// The square [0, size]^2 at height z facing +z, two triangles; with a UV set 0 of the unit
// square when uvs is set.
inline std::shared_ptr<qvnx::Mesh> quadMesh(double z = 0.0, bool uvs = true, double size = 1.0)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    *mesh->positions = doubleValues({0, 0, z, size, 0, z, size, size, z, 0, size, z});
    mesh->positionIndices = indexValues({0, 1, 2, 0, 2, 3});
    if (uvs) {
        mesh->getOrAddUvSet(0) = doubleValues({0, 0, 1, 0, 1, 1, 0, 1});
        mesh->getOrAddUvIndexSet(0) = indexValues({0, 1, 2, 0, 2, 3});
    }
    return mesh;
}

// Appends the mesh and a child node of the root that instances it with the matrix.
inline std::int32_t addMeshInstance(qvnx::Asset& asset, std::shared_ptr<qvnx::Mesh> mesh,
                                    const Eigen::Matrix4d& world = Eigen::Matrix4d::Identity())
{
    asset.meshes.push_back(std::move(mesh));
    qvnx::Node node;
    node.mesh = std::int32_t(asset.meshes.size() - 1);
    node.transformKind = 0;
    node.matrix = world;
    asset.rootNode.children.push_back(node);
    return node.mesh;
}

inline Eigen::Matrix4d translated(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return m;
}

// An asset without material groups (the factory group removed), so that the tests number
// their own.
inline std::unique_ptr<qvnx::Asset> emptyAsset()
{
    auto asset = std::make_unique<qvnx::Asset>();
    asset->materialGroups.clear();
    return asset;
}

// Appends a glTF material group and returns its active material.
inline std::shared_ptr<qvnmat::SlotMaterial> addMaterial(qvnx::Asset& asset)
{
    std::shared_ptr<qvnmat::MaterialGroup> group = qvnmat::createNamedMaterial(qvnmat::GLTFKind);
    asset.addMaterialGroup(group);
    return qvnmat::activeSlotMaterial(group);
}

inline std::shared_ptr<qvnmat::Texture> textureOf(std::uint64_t width, std::uint64_t height,
                                                  qvnmat::PixelType type = qvnmat::RGB8)
{
    return qvnmat::makeTexture(width, height, type);
}

// The processing settings that normal and tangent generation read, for the life of the
// object.
struct MeshSettings {
    qvn::Service<qvnx::ISettingsAccess>::Guard guard{std::make_shared<qvntest::FakeSettingsAccess>()};
};

// Captures the three log streams for the life of the object.
class LogCapture {
public:
    LogCapture()
    {
        qvn::resetLogState();
        qvn::setErrorStream(error);
        qvn::setWarningStream(warning);
        qvn::setInfoStream(info);
    }
    ~LogCapture() { qvn::resetLogState(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::ostringstream error;
    std::ostringstream warning;
    std::ostringstream info;
};

// World triangles of every instance of the listed meshes, one scene-table geometry, in the
// order of the node walk.
class SceneTableWorldTriangles : public qvnx::IWorldTriangles {
public:
    std::uint32_t collectWorldTriangles(qvnx::Asset& asset, const std::vector<std::int32_t>& meshes,
                                        std::vector<qvnx::TriangleOwner>* owners,
                                        std::map<std::int32_t, Eigen::Matrix4d>* matrices, bool callFinish) override
    {
        ++calls;
        const std::set<std::int32_t> filter(meshes.begin(), meshes.end());
        std::vector<qvnx::MeshInstance> instances;
        asset.rootNode.collectMeshInstances(Eigen::Matrix4d::Identity(), asset.meshes, instances, filter, -1, -1,
                                            qvnx::InstanceTag{});
        std::uint64_t vertices = 0;
        std::uint64_t triangles = 0;
        for (const qvnx::MeshInstance& instance : instances) {
            const qvnx::Mesh& mesh = *asset.meshes[std::size_t(instance.meshIndex)];
            vertices += mesh.positions->size() / 3;
            triangles += mesh.positionIndices.size() / 3;
        }
        const std::uint32_t handle = qvn::raytrace::createEmbreeScene();
        qvn::raytrace::initEmbreeScene(handle, std::uint32_t(vertices), std::uint32_t(triangles));
        for (const qvnx::MeshInstance& instance : instances) {
            const qvnx::Mesh& mesh = *asset.meshes[std::size_t(instance.meshIndex)];
            qvn::DoubleVector world;
            for (std::size_t v = 0; v + 2 < mesh.positions->size(); v += 3) {
                const Eigen::Vector4d p =
                    instance.world *
                    Eigen::Vector4d((*mesh.positions)[v], (*mesh.positions)[v + 1], (*mesh.positions)[v + 2], 1.0);
                for (int c = 0; c < 3; ++c)
                    world.pushBack(p[c]);
            }
            qvn::raytrace::beginEmbreeMesh(handle);
            qvn::raytrace::addEmbreeVertices(handle, world);
            qvn::raytrace::addEmbreeTriangles(handle, mesh.positionIndices);
            for (std::size_t t = 0; t < mesh.positionIndices.size() / 3; ++t)
                if (owners != nullptr)
                    owners->emplace_back(instance.meshIndex, std::int32_t(t));
            if (matrices != nullptr)
                (*matrices)[instance.meshIndex] = instance.world;
        }
        if (callFinish)
            qvn::raytrace::commitEmbreeScene(handle);
        return handle;
    }

    int calls = 0;
};

// Installs the ray-casting services and the world-triangle collector, and captures the log.
class BakeSceneTest : public ::testing::Test {
protected:
    void SetUp() override { qvn::raytrace::installRayCastServices(); }

    MeshSettings settings;
    std::shared_ptr<SceneTableWorldTriangles> worldTriangles = std::make_shared<SceneTableWorldTriangles>();
    qvn::Service<qvnx::IWorldTriangles>::Guard worldGuard{worldTriangles};
    LogCapture log;
};

// The same with what main installs before a command that reads textures: the image
// services and the gamma table.
class TexturedBakeTest : public BakeSceneTest {
protected:
    void SetUp() override
    {
        BakeSceneTest::SetUp();
        qvnx::image::installImageServices();
        qvnx::image::buildGammaDecodeTable();
    }
};

} // namespace baketest
