#pragma once

// A plain description of a glTF scene and its writer. The visual check builds its source
// assets in this form and writes them as GLB with a writer of its own, so that the
// program's glTF writer is under test only on the compaction's side of a comparison.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvnvisual {

// Tightly packed 8-bit RGBA pixels, rows from the top.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels{};

    RgbaImage() = default;
    RgbaImage(int w, int h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h) * 4, 0) {}
    std::uint8_t* at(int x, int y)
    {
        return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    }
    const std::uint8_t* at(int x, int y) const
    {
        return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    }
};

// A metallic-roughness material; texture members are indices into the scene's images, -1 none.
// The occlusion-roughness-metallic image serves both the occlusion texture (red) and the
// metallic-roughness texture (green roughness, blue metallic), as glTF packs them.
struct SceneMaterial {
    std::string name{};
    std::array<double, 4> baseColor{1.0, 1.0, 1.0, 1.0};
    double metallic = 0.0;
    double roughness = 1.0;
    std::array<double, 3> emissive{0.0, 0.0, 0.0};
    int baseColorImage = -1;
    int ormImage = -1;
    int normalImage = -1;
    int emissiveImage = -1;
};

struct ScenePrimitive {
    std::vector<std::uint32_t> indices{};
    int material = 0;
};

// Per-vertex attributes; joints and weights (four per vertex) only for a skinned mesh.
struct SceneMesh {
    std::string name{};
    std::vector<float> positions{};
    std::vector<float> normals{};
    std::vector<float> uvs{};
    std::vector<std::uint16_t> joints{};
    std::vector<float> weights{};
    std::vector<ScenePrimitive> primitives{};

    std::uint32_t vertexCount() const { return std::uint32_t(positions.size() / 3); }
    std::uint32_t addVertex(const std::array<float, 3>& p, const std::array<float, 3>& n,
                            const std::array<float, 2>& uv);
};

struct SceneNode {
    std::string name{};
    int mesh = -1;
    int skin = -1;
    std::array<double, 3> translation{0.0, 0.0, 0.0};
    // x, y, z, w
    std::array<double, 4> rotation{0.0, 0.0, 0.0, 1.0};
    std::array<double, 3> scale{1.0, 1.0, 1.0};
    std::vector<int> children{};
};

struct SceneSkin {
    std::vector<int> joints{};
    // 16 column-major floats per joint.
    std::vector<float> inverseBindMatrices{};
};

// One linear channel: key times and per key 3 (translation, scale) or 4 (rotation) values.
struct SceneChannel {
    int node = 0;
    std::string path{};
    std::vector<float> times{};
    std::vector<float> values{};
};

struct SceneAnimation {
    std::string name{};
    std::vector<SceneChannel> channels{};
};

struct VisualScene {
    std::vector<RgbaImage> images{};
    std::vector<SceneMaterial> materials{};
    std::vector<SceneMesh> meshes{};
    std::vector<SceneNode> nodes{};
    std::vector<int> roots{};
    std::vector<SceneSkin> skins{};
    std::vector<SceneAnimation> animations{};

    // Triangles drawn: every node's mesh counted once per node.
    std::uint64_t drawnTriangles() const;
    // Triangles stored: every mesh once.
    std::uint64_t storedTriangles() const;
};

// A rotation of angle radians about the unit axis, as x, y, z, w.
std::array<double, 4> axisRotation(const std::array<double, 3>& axis, double angle);

// Writes the scene as one GLB file with its images embedded as PNG. False when the file
// cannot be written.
bool writeGlb(const VisualScene& scene, const std::filesystem::path& path);

} // namespace qvnvisual
