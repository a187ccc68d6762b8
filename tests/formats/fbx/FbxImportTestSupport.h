#pragma once

// Fixtures of the importer tests: scenes built with the layer's builders and written to a
// scratch folder, the import with its log captured, and world-space positions of a mesh.

#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "core/Log.h"
#include "formats/fbx/FbxImport.h"
#include "formats/fbx/sdk/FbxBuilders.h"
#include "formats/fbx/sdk/FbxExporter.h"
#include "formats/fbx/sdk/FbxScene.h"
#include "image/ImageServices.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "tests/core/TestFolder.h"
#include "tests/formats/fbx/sdk/FbxSceneTestSupport.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <Eigen/Core>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace fbx_import_test {

// Collects the three log streams at verbosity 4 while it lives.
class LogCapture {
public:
    LogCapture()
    {
        qvn::setVerbosity(4);
        qvn::setErrorStream(errors);
        qvn::setWarningStream(warnings);
        qvn::setInfoStream(infos);
    }
    ~LogCapture() { qvn::resetLogState(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string all() const { return errors.str() + warnings.str() + infos.str(); }
    bool contains(const std::string& text) const { return all().find(text) != std::string::npos; }

    std::ostringstream errors, warnings, infos;
};

// A scene of one manager; the builders add to it. Textures decode through the image
// services, installed for every fixture.
struct SceneFixture {
    SceneFixture() { qvnx::image::installImageServices(); }

    qvnfbx::Manager manager;
    qvnfbx::Scene* scene = manager.createScene();
    qvnfbx::Node& root() { return *scene->rootNode(); }
};

inline void writeScene(const qvnfbx::Scene& scene, const std::string& path, bool ascii = false)
{
    qvnfbx::Exporter exporter;
    ASSERT_TRUE(exporter.initialize(path, ascii ? 1 : 0));
    ASSERT_TRUE(exporter.exportScene(scene)) << exporter.statusText();
}

// Writes the scene and imports it into the asset; the import's result.
inline bool writeAndImport(const qvnfbx::Scene& scene, const std::string& path, qvnx::Asset& asset, bool ascii = false)
{
    writeScene(scene, path, ascii);
    return qvnx::importFbx(path, asset);
}

// World-space positions of the first node that shows mesh 0.
inline std::vector<Eigen::Vector3d> worldPositions(const qvnx::Asset& asset, std::int32_t meshIndex = 0)
{
    std::vector<Eigen::Matrix4d> worlds;
    asset.rootNode.collectMeshWorldMatrices(meshIndex, Eigen::Matrix4d::Identity(), worlds);
    std::vector<Eigen::Vector3d> out;
    if (worlds.empty() || static_cast<std::size_t>(meshIndex) >= asset.meshes.size())
        return out;
    const qvn::DoubleVector& p = *asset.meshes[static_cast<std::size_t>(meshIndex)]->positions;
    for (std::size_t i = 0; i + 2 < p.size(); i += 3)
        out.push_back((worlds[0] * Eigen::Vector4d(p[i], p[i + 1], p[i + 2], 1)).head<3>());
    return out;
}

inline double worldWidthX(const qvnx::Asset& asset)
{
    const std::vector<Eigen::Vector3d> points = worldPositions(asset);
    double lo = 1e300, hi = -1e300;
    for (const Eigen::Vector3d& p : points) {
        lo = std::min(lo, p.x());
        hi = std::max(hi, p.x());
    }
    return points.empty() ? 0.0 : hi - lo;
}

// An 8-bit PNG of one colour (1 channel grey, 3 RGB, 4 RGBA), 4 × 4 pixels.
inline void writeSolidPng(const std::string& path, const std::vector<unsigned char>& pixel)
{
    std::vector<unsigned char> samples;
    for (int k = 0; k < 16; ++k)
        samples.insert(samples.end(), pixel.begin(), pixel.end());
    const LodePNGColorType type = pixel.size() == 1 ? LCT_GREY : pixel.size() == 3 ? LCT_RGB : LCT_RGBA;
    ASSERT_EQ(lodepng::encode(path, samples, 4, 4, type, 8), 0u) << path;
}

// The glTF material of an asset's material group.
inline std::shared_ptr<qvnmat::GLTFMaterial> gltfMaterial(qvnx::Asset& asset, std::int32_t index)
{
    qvnmat::MaterialGroup* group = asset.getMaterialGroup(index);
    return group ? group->getActiveGLTFMaterial() : nullptr;
}

} // namespace fbx_import_test
