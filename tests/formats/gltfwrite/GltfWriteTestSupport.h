#pragma once

// Fixtures of the glTF writer tests: assets built in code, export entries, the written files
// read back as JSON and binary chunk, and captured log streams.

#include "asset/Asset.h"
#include "core/Metrics.h"
#include "core/SettingsAccess.h"
#include "formats/gltf/GltfExport.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "settings/ExportEntrySettings.h"
#include "settings/RootSettings.h"
#include "tests/app/LogCapture.h"
#include "tests/core/TestFolder.h"
#include "tests/support/FakeSettingsAccess.h"
#include "tests/support/StringParameterOverride.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace gltfwrite_test {

using nlohmann::json;

// A float buffer of the accessor type (SCALAR, VEC3, MAT4 …) holding the values.
inline std::shared_ptr<qvnx::BufferData> floatData(std::int32_t type, std::vector<float> values)
{
    auto data = std::make_shared<qvnx::BufferDataT<float>>(type, false);
    data->values = std::move(values);
    return data;
}

// Every triangle corner of the mesh as position and first-set UV, in a sorted list, so that
// meshes can be compared whatever their vertex and triangle order.
using Corner = std::array<float, 5>;

inline std::vector<Corner> cornersOf(const qvnx::Mesh& mesh)
{
    std::vector<Corner> corners;
    const auto& positions = *mesh.positions;
    const qvn::DoubleVector* uvs = mesh.getUvSet(0);
    const qvn::UIntVector* uvIndices = mesh.getUvIndexSet(0);
    for (std::size_t c = 0; c < mesh.positionIndices.size(); ++c) {
        const std::size_t v = mesh.positionIndices[c];
        Corner corner{static_cast<float>(positions[3 * v]), static_cast<float>(positions[3 * v + 1]),
                      static_cast<float>(positions[3 * v + 2]), 0.0f, 0.0f};
        if (uvs && uvIndices) {
            const std::size_t t = (*uvIndices)[c];
            corner[3] = static_cast<float>((*uvs)[2 * t]);
            corner[4] = static_cast<float>((*uvs)[2 * t + 1]);
        }
        corners.push_back(corner);
    }
    std::sort(corners.begin(), corners.end());
    return corners;
}

inline std::uint32_t readLittleEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[at + static_cast<std::size_t>(i)]) << (8 * i);
    return value;
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    const std::string text = qvntest::readFile(path);
    return {text.begin(), text.end()};
}

// A GLB file taken apart; ok is false (with a test failure) when its container is broken.
struct GlbParts {
    bool ok = false;
    std::uint32_t version = 0;
    std::uint32_t length = 0;
    std::uint32_t jsonChunkLength = 0;
    std::string jsonText; // without its padding
    std::string jsonPadding;
    bool hasBinChunk = false;
    std::uint32_t binChunkType = 0;
    std::vector<std::uint8_t> bin;
    json doc;
};

inline GlbParts parseGlb(const std::vector<std::uint8_t>& file)
{
    GlbParts parts;
    if (file.size() < 20 || std::memcmp(file.data(), "glTF", 4) != 0) {
        ADD_FAILURE() << "not a GLB file (" << file.size() << " bytes)";
        return parts;
    }
    parts.version = readLittleEndian32(file, 4);
    parts.length = readLittleEndian32(file, 8);
    parts.jsonChunkLength = readLittleEndian32(file, 12);
    EXPECT_EQ(std::memcmp(file.data() + 16, "JSON", 4), 0);
    const std::size_t jsonEnd = 20 + parts.jsonChunkLength;
    if (jsonEnd > file.size()) {
        ADD_FAILURE() << "JSON chunk runs past the file";
        return parts;
    }
    std::string chunk(file.begin() + 20, file.begin() + static_cast<std::ptrdiff_t>(jsonEnd));
    const std::size_t lastBrace = chunk.find_last_of('}');
    parts.jsonText = chunk.substr(0, lastBrace + 1);
    parts.jsonPadding = chunk.substr(lastBrace + 1);
    parts.doc = json::parse(parts.jsonText);
    if (jsonEnd < file.size()) {
        if (jsonEnd + 8 > file.size()) {
            ADD_FAILURE() << "truncated BIN chunk header";
            return parts;
        }
        parts.hasBinChunk = true;
        const std::uint32_t binLength = readLittleEndian32(file, jsonEnd);
        parts.binChunkType = readLittleEndian32(file, jsonEnd + 4);
        if (jsonEnd + 8 + binLength > file.size()) {
            ADD_FAILURE() << "BIN chunk runs past the file";
            return parts;
        }
        parts.bin.assign(file.begin() + static_cast<std::ptrdiff_t>(jsonEnd + 8),
                         file.begin() + static_cast<std::ptrdiff_t>(jsonEnd + 8 + binLength));
    }
    parts.ok = true;
    return parts;
}

inline float floatAt(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    float value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// An export entry of alternative 0 (glTF), 1 (GLB) or 2 (VRM) with its defaults; the face
// order is kept, so that tests can name triangles.
inline qvnx::settings::SExport gltfFamilyEntry(int alternative)
{
    qvnx::settings::SExport entry;
    if (alternative == 0)
        entry.format.emplaceAlternative<0>(qvnx::settings::SGltf{});
    else if (alternative == 1)
        entry.format.emplaceAlternative<1>(qvnx::settings::SGlb{});
    else
        entry.format.emplaceAlternative<2>(qvnx::settings::SVrm{});
    entry.optimizeFaceOrder.value = false;
    return entry;
}

inline qvnx::settings::SGltfExport& gltfSettingsOf(qvnx::settings::SExport& entry)
{
    if (auto* gltf = entry.format.getIf<qvnx::settings::SGltf>())
        return gltf->gltf;
    if (auto* glb = entry.format.getIf<qvnx::settings::SGlb>())
        return glb->glb;
    return entry.format.getIf<qvnx::settings::SVrm>()->vrm;
}

// A mesh over the positions (x, y, z per vertex) and triangles, with one normal (0, 0, 1)
// per vertex indexed like the positions.
inline std::shared_ptr<qvnx::Mesh> makeMesh(const std::vector<double>& positions,
                                            const std::vector<std::uint32_t>& indices)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions->vector() = positions;
    mesh->positionIndices.vector() = indices;
    const std::size_t vertices = positions.size() / 3;
    for (std::size_t v = 0; v < vertices; ++v)
        mesh->normals.vector().insert(mesh->normals.vector().end(), {0.0, 0.0, 1.0});
    mesh->normalIndices.vector() = indices;
    return mesh;
}

// A strip of n triangles over n + 2 vertices in the plane z = 0.
inline std::shared_ptr<qvnx::Mesh> makeStrip(std::uint32_t triangles)
{
    std::vector<double> positions;
    for (std::uint32_t v = 0; v < triangles + 2; ++v)
        positions.insert(positions.end(), {static_cast<double>(v / 2), static_cast<double>(v % 2), 0.0});
    std::vector<std::uint32_t> indices;
    for (std::uint32_t t = 0; t < triangles; ++t) {
        if (t % 2 == 0)
            indices.insert(indices.end(), {t, t + 1, t + 2});
        else
            indices.insert(indices.end(), {t + 1, t, t + 2});
    }
    return makeMesh(positions, indices);
}

// Adds a UV set indexed like the positions.
inline void addUvSet(qvnx::Mesh& mesh, const std::vector<double>& uvs)
{
    const std::size_t set = mesh.addUvSet();
    mesh.getUvSet(set)->vector() = uvs;
    mesh.getUvIndexSet(set)->vector() = mesh.positionIndices.vector();
}

// A plain glTF material group with a base colour and a name.
inline std::shared_ptr<qvnmat::MaterialGroup> colouredGroup(double r, double g, double b, const std::string& name)
{
    auto material = std::make_shared<qvnmat::GLTFMaterial>();
    qvnmat::MaterialValue color;
    color.components = {r, g, b, 1.0};
    material->setValue(qvnmat::BaseColor, color);
    material->setName(name);
    return std::make_shared<qvnmat::MaterialGroup>(material);
}

// A node of the root with the mesh.
inline qvnx::Node& addMeshNode(qvnx::Node& parent, std::int32_t mesh, const std::string& name = "")
{
    qvnx::Node node;
    node.mesh = mesh;
    node.name = name;
    node.transformKind = 1;
    parent.children.push_back(node);
    return parent.children.back();
}

// The cube of the oracle tests: 24 vertices (4 per face) with normals, one UV set, colours
// with varying alpha, two materials (three faces each), two morph targets (the second with
// positions only) and weights, placed by a node hierarchy.
inline void buildCube(qvnx::Asset& asset)
{
    std::vector<double> positions;
    std::vector<double> normals;
    std::vector<double> uvs;
    std::vector<double> colors;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> materials;
    for (int axis = 0; axis < 3; ++axis) {
        for (const double side : {-1.0, 1.0}) {
            const std::uint32_t base = static_cast<std::uint32_t>(positions.size() / 3);
            const int u = (axis + 1) % 3;
            const int w = (axis + 2) % 3;
            for (int corner = 0; corner < 4; ++corner) {
                double p[3];
                p[axis] = side;
                p[u] = (corner == 1 || corner == 2) ? 1.0 : -1.0;
                p[w] = (corner >= 2) ? 1.0 : -1.0;
                if (side < 0)
                    p[u] = -p[u];
                positions.insert(positions.end(), {p[0], p[1], p[2]});
                double n[3] = {0.0, 0.0, 0.0};
                n[axis] = side;
                normals.insert(normals.end(), {n[0], n[1], n[2]});
                uvs.insert(uvs.end(), {(corner == 1 || corner == 2) ? 1.0 : 0.0, corner >= 2 ? 1.0 : 0.0});
                colors.insert(colors.end(), {0.2 * axis, 0.5, 1.0, corner == 0 ? 0.5 : 1.0});
            }
            indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
            const std::uint32_t material = axis % 2 == 0 ? 0u : 1u;
            materials.insert(materials.end(), {material, material});
        }
    }
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->name = "cube";
    mesh->positions->vector() = positions;
    mesh->positionIndices.vector() = indices;
    mesh->normals.vector() = normals;
    mesh->normalIndices.vector() = indices;
    mesh->colors.vector() = colors;
    mesh->triangleMaterials.vector() = materials;
    addUvSet(*mesh, uvs);
    qvnx::MorphTarget grow;
    qvnx::MorphTarget shift;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        grow.positionDeltas.pushBack(0.1 * positions[i]);
        grow.normalDeltas.pushBack(0.0);
        shift.positionDeltas.pushBack(i % 3 == 0 ? 0.25 : 0.0);
    }
    mesh->morphTargets = {grow, shift};
    mesh->morphWeights = {0.5, 0.25};
    asset.meshes.push_back(mesh);

    asset.materialGroups.clear();
    asset.materialGroups.push_back(colouredGroup(0.8, 0.1, 0.1, "red"));
    asset.materialGroups.push_back(colouredGroup(0.1, 0.1, 0.8, "blue"));

    qvnx::Node& top = addMeshNode(asset.rootNode, 0, "top");
    top.translation = Eigen::Vector3d(0.0, 2.0, 0.0);
    qvnx::Node& child = addMeshNode(top, 0, "child");
    child.scale = Eigen::Vector3d(0.5, 0.5, 0.5);
    child.rotation = Eigen::Quaterniond(Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitY()));
    addMeshNode(asset.rootNode, 0, "second").translation = Eigen::Vector3d(3.0, 0.0, 0.0);
}

// Captured logs, a settings access with the default base colour, a scratch folder and a
// report node; the processing settings come back after the test.
class GltfWriteTest : public ::testing::Test {
protected:
    ~GltfWriteTest() override { qvnx::settings::processorSettings() = savedProcessing_; }

    // Writes the asset into the scratch folder as <name>.glb (or, with vrm, a VRM file) or as
    // .gltf files.
    bool write(qvnx::Asset& asset, const qvnx::settings::SExport& entry, const std::string& fileName, bool binary,
               bool vrm = false)
    {
        const std::string file = path(fileName).string();
        const std::string& output = folder.path().string();
        if (!binary)
            return qvnx::gltf::writeGltfFiles(asset, file, output, entry, report);
        if (vrm)
            return qvnx::gltf::writeVrm(asset, file, output, entry, report);
        return qvnx::gltf::writeGlb(asset, file, output, entry, report);
    }
    // A GLB export taken apart; a failed write gives parts with ok false.
    GlbParts writeGlb(qvnx::Asset& asset, const qvnx::settings::SExport& entry = gltfFamilyEntry(1))
    {
        if (!write(asset, entry, "model.glb", true)) {
            ADD_FAILURE() << "GLB export failed: " << log.err.str();
            return {};
        }
        return parseGlb(readBytes(path("model.glb")));
    }
    std::filesystem::path path(const std::string& name) const { return folder.path() / name; }

    qvntest::LogCapture log;
    std::shared_ptr<qvntest::FakeSettingsAccess> settings = std::make_shared<qvntest::FakeSettingsAccess>();
    qvn::Service<qvnx::ISettingsAccess>::Guard settingsGuard{settings};
    qvntest::StringParameterOverride defaultBaseColor{qvnx::parameters::kStringDefaultBaseColor, "1 1 1"};
    qvntest::ScratchFolder folder{"qvn-gltfwrite"};
    qvn::Metrics report = qvn::Metrics::create();

private:
    qvnx::settings::SProcessor savedProcessing_ = qvnx::settings::processorSettings();
};

} // namespace gltfwrite_test
