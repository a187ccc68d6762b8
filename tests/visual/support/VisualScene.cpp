#include "tests/visual/support/VisualScene.h"

#include "image/texturefiles/TextureLibraries.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

namespace qvnvisual {

namespace {

using nlohmann::json;

constexpr int kFloat = 5126;
constexpr int kUnsignedShort = 5123;
constexpr int kUnsignedInt = 5125;
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;

// The binary chunk and the buffer views and accessors that describe it.
class BinaryBuilder {
public:
    json views = json::array();
    json accessors = json::array();
    std::vector<std::uint8_t> bytes;

    int addView(const void* data, std::size_t size, int target)
    {
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
        json view{{"buffer", 0}, {"byteOffset", bytes.size()}, {"byteLength", size}};
        if (target != 0)
            view["target"] = target;
        const auto* first = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), first, first + size);
        views.push_back(view);
        return int(views.size()) - 1;
    }

    // Float elements of `components` values; with bounds, the min and max glTF asks of positions.
    int addFloats(const std::vector<float>& values, int components, const char* type, int target, bool bounds)
    {
        const int view = addView(values.data(), values.size() * sizeof(float), target);
        json accessor{{"bufferView", view},
                      {"componentType", kFloat},
                      {"count", values.size() / std::size_t(components)},
                      {"type", type}};
        if (bounds) {
            std::vector<float> low(std::size_t(components), std::numeric_limits<float>::max());
            std::vector<float> high(std::size_t(components), -std::numeric_limits<float>::max());
            for (std::size_t i = 0; i < values.size(); ++i) {
                const std::size_t c = i % std::size_t(components);
                low[c] = std::min(low[c], values[i]);
                high[c] = std::max(high[c], values[i]);
            }
            accessor["min"] = low;
            accessor["max"] = high;
        }
        accessors.push_back(accessor);
        return int(accessors.size()) - 1;
    }

    int addJoints(const std::vector<std::uint16_t>& values)
    {
        const int view = addView(values.data(), values.size() * sizeof(std::uint16_t), kArrayBuffer);
        accessors.push_back(
            {{"bufferView", view}, {"componentType", kUnsignedShort}, {"count", values.size() / 4}, {"type", "VEC4"}});
        return int(accessors.size()) - 1;
    }

    int addIndices(const std::vector<std::uint32_t>& values)
    {
        const int view = addView(values.data(), values.size() * sizeof(std::uint32_t), kElementArrayBuffer);
        accessors.push_back(
            {{"bufferView", view}, {"componentType", kUnsignedInt}, {"count", values.size()}, {"type", "SCALAR"}});
        return int(accessors.size()) - 1;
    }
};

json textureReference(int image) { return json{{"index", image}}; }

json materialJson(const SceneMaterial& material)
{
    json pbr{{"baseColorFactor", material.baseColor},
             {"metallicFactor", material.metallic},
             {"roughnessFactor", material.roughness}};
    if (material.baseColorImage >= 0)
        pbr["baseColorTexture"] = textureReference(material.baseColorImage);
    if (material.ormImage >= 0)
        pbr["metallicRoughnessTexture"] = textureReference(material.ormImage);
    json out{{"name", material.name}, {"pbrMetallicRoughness", pbr}};
    if (material.ormImage >= 0)
        out["occlusionTexture"] = textureReference(material.ormImage);
    if (material.normalImage >= 0)
        out["normalTexture"] = textureReference(material.normalImage);
    if (material.emissiveImage >= 0)
        out["emissiveTexture"] = textureReference(material.emissiveImage);
    if (material.emissive != std::array<double, 3>{0.0, 0.0, 0.0})
        out["emissiveFactor"] = material.emissive;
    return out;
}

void appendChunk(std::ofstream& file, std::uint32_t type, const std::vector<std::uint8_t>& data)
{
    const std::uint32_t length = std::uint32_t(data.size());
    file.write(reinterpret_cast<const char*>(&length), 4);
    file.write(reinterpret_cast<const char*>(&type), 4);
    file.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

} // namespace

std::uint32_t SceneMesh::addVertex(const std::array<float, 3>& p, const std::array<float, 3>& n,
                                   const std::array<float, 2>& uv)
{
    positions.insert(positions.end(), p.begin(), p.end());
    normals.insert(normals.end(), n.begin(), n.end());
    uvs.insert(uvs.end(), uv.begin(), uv.end());
    return vertexCount() - 1;
}

std::uint64_t VisualScene::drawnTriangles() const
{
    std::uint64_t total = 0;
    for (const SceneNode& node : nodes)
        if (node.mesh >= 0)
            for (const ScenePrimitive& primitive : meshes[std::size_t(node.mesh)].primitives)
                total += primitive.indices.size() / 3;
    return total;
}

std::uint64_t VisualScene::storedTriangles() const
{
    std::uint64_t total = 0;
    for (const SceneMesh& mesh : meshes)
        for (const ScenePrimitive& primitive : mesh.primitives)
            total += primitive.indices.size() / 3;
    return total;
}

std::array<double, 4> axisRotation(const std::array<double, 3>& axis, double angle)
{
    const double s = std::sin(angle / 2.0);
    return {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(angle / 2.0)};
}

bool writeGlb(const VisualScene& scene, const std::filesystem::path& path)
{
    BinaryBuilder binary;
    json doc{{"asset", {{"version", "2.0"}, {"generator", "qvne visual check"}}}};

    json images = json::array(), textures = json::array();
    for (const RgbaImage& image : scene.images) {
        std::uint8_t* png = nullptr;
        std::size_t size = 0;
        if (!qvnx::image::codec::encodePngMemory(image.pixels.data(), std::uint64_t(image.width),
                                                 std::uint64_t(image.height), 4, png, size))
            return false;
        const int view = binary.addView(png, size, 0);
        std::free(png);
        images.push_back({{"bufferView", view}, {"mimeType", "image/png"}});
        textures.push_back({{"source", int(images.size()) - 1}});
    }

    json materials = json::array();
    for (const SceneMaterial& material : scene.materials)
        materials.push_back(materialJson(material));

    json meshes = json::array();
    for (const SceneMesh& mesh : scene.meshes) {
        json attributes{{"POSITION", binary.addFloats(mesh.positions, 3, "VEC3", kArrayBuffer, true)}};
        if (!mesh.normals.empty())
            attributes["NORMAL"] = binary.addFloats(mesh.normals, 3, "VEC3", kArrayBuffer, false);
        if (!mesh.uvs.empty())
            attributes["TEXCOORD_0"] = binary.addFloats(mesh.uvs, 2, "VEC2", kArrayBuffer, false);
        if (!mesh.joints.empty()) {
            attributes["JOINTS_0"] = binary.addJoints(mesh.joints);
            attributes["WEIGHTS_0"] = binary.addFloats(mesh.weights, 4, "VEC4", kArrayBuffer, false);
        }
        json primitives = json::array();
        for (const ScenePrimitive& primitive : mesh.primitives)
            primitives.push_back({{"attributes", attributes},
                                  {"indices", binary.addIndices(primitive.indices)},
                                  {"material", primitive.material}});
        meshes.push_back({{"name", mesh.name}, {"primitives", primitives}});
    }

    json nodes = json::array();
    for (const SceneNode& node : scene.nodes) {
        json out{
            {"name", node.name}, {"translation", node.translation}, {"rotation", node.rotation}, {"scale", node.scale}};
        if (node.mesh >= 0)
            out["mesh"] = node.mesh;
        if (node.skin >= 0)
            out["skin"] = node.skin;
        if (!node.children.empty())
            out["children"] = node.children;
        nodes.push_back(out);
    }

    json skins = json::array();
    for (const SceneSkin& skin : scene.skins)
        skins.push_back({{"joints", skin.joints},
                         {"inverseBindMatrices", binary.addFloats(skin.inverseBindMatrices, 16, "MAT4", 0, false)}});

    json animations = json::array();
    for (const SceneAnimation& animation : scene.animations) {
        json samplers = json::array(), channels = json::array();
        for (const SceneChannel& channel : animation.channels) {
            const int components = channel.path == "rotation" ? 4 : 3;
            const int input = binary.addFloats(channel.times, 1, "SCALAR", 0, true);
            const int output =
                binary.addFloats(channel.values, components, components == 4 ? "VEC4" : "VEC3", 0, false);
            samplers.push_back({{"input", input}, {"output", output}, {"interpolation", "LINEAR"}});
            channels.push_back(
                {{"sampler", int(samplers.size()) - 1}, {"target", {{"node", channel.node}, {"path", channel.path}}}});
        }
        animations.push_back({{"name", animation.name}, {"samplers", samplers}, {"channels", channels}});
    }

    while (binary.bytes.size() % 4 != 0)
        binary.bytes.push_back(0);
    doc["buffers"] = json::array({{{"byteLength", binary.bytes.size()}}});
    doc["bufferViews"] = binary.views;
    doc["accessors"] = binary.accessors;
    doc["meshes"] = meshes;
    doc["nodes"] = nodes;
    doc["scenes"] = json::array({{{"nodes", scene.roots}}});
    doc["scene"] = 0;
    if (!materials.empty())
        doc["materials"] = materials;
    if (!images.empty()) {
        doc["images"] = images;
        doc["textures"] = textures;
    }
    if (!skins.empty())
        doc["skins"] = skins;
    if (!animations.empty())
        doc["animations"] = animations;

    std::string text = doc.dump();
    while (text.size() % 4 != 0)
        text.push_back(' ');
    const std::vector<std::uint8_t> jsonChunk(text.begin(), text.end());

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    const std::uint32_t header[3] = {0x46546C67u, 2u,
                                     std::uint32_t(12 + 8 + jsonChunk.size() + 8 + binary.bytes.size())};
    file.write(reinterpret_cast<const char*>(header), sizeof header);
    appendChunk(file, 0x4E4F534Au, jsonChunk);
    appendChunk(file, 0x004E4942u, binary.bytes);
    return bool(file);
}

} // namespace qvnvisual
