// The skinned stand-in (a skinned figure beside unskinned parts under one root, with a thin
// brass plate lying on a wooden stand) along every road of the visual check. Every glTF and
// GLB written passes the independent validator: only the skinned mesh carries joints and
// weights, every vertex's weights sum to 1 and name joints of its skin, and the skeleton is a
// common root. The bake roads that keep the plate keep its colour in the atlas at its texels.

#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "material/Image.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "tests/formats/gltfwrite/GltfValidator.h"
#include "tests/visual/VisualTestSupport.h"

#include <Eigen/Geometry>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace visual_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The JSON document of a .gltf or .glb file; null when it cannot be read.
json gltfDocument(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.extension() == ".gltf")
        return json::parse(bytes, nullptr, false);
    if (bytes.size() < 20)
        return nullptr;
    std::uint32_t length = 0;
    for (int k = 0; k < 4; ++k)
        length |= std::uint32_t(std::uint8_t(bytes[std::size_t(12 + k)])) << (8 * k);
    if (20 + std::size_t(length) > bytes.size())
        return nullptr;
    return json::parse(bytes.substr(20, length), nullptr, false);
}

// Meshes that some node without a skin draws must not carry joints or weights.
void expectSkinningOnlyOnSkinnedNodes(const json& doc, const std::string& road)
{
    if (!doc.contains("nodes"))
        return;
    for (const json& node : doc["nodes"]) {
        if (!node.contains("mesh") || node.contains("skin"))
            continue;
        for (const json& primitive : doc["meshes"][node["mesh"].get<std::size_t>()]["primitives"])
            EXPECT_FALSE(primitive["attributes"].contains("JOINTS_0") || primitive["attributes"].contains("WEIGHTS_0"))
                << road << ": node \"" << node.value("name", "") << "\" has no skin but its mesh has skin weights";
    }
}

// The baked base colour at the texels of the plate's upward faces (the atlas sampled at each
// such triangle's UV centre), as 8-bit values; empty when the plate or its texture is missing.
std::vector<std::array<int, 3>> plateTexels(const fs::path& result, std::string& error)
{
    const std::shared_ptr<qvnx::Asset> asset = qvnvisual::importAsset(result, error);
    if (!asset)
        return {};
    std::vector<std::array<int, 3>> out;
    for (const auto& mesh : asset->meshes) {
        if (!mesh || mesh->name != qvnvisual::kStandInPlateName || mesh->uvSets.empty())
            continue;
        const auto& p = mesh->positions->vector();
        const auto& uv = mesh->uvSets[0].vector();
        const auto& uvIndices = mesh->uvIndexSets[0].vector();
        const auto& indices = mesh->positionIndices.vector();
        // The upward faces: those facing up the plate's thin axis (the import may turn the axes,
        // so the axis is found from the extents; the decimation may tilt the faces a little).
        std::array<double, 3> low{1e30, 1e30, 1e30}, high{-1e30, -1e30, -1e30};
        for (std::size_t k = 0; k < p.size(); ++k) {
            low[k % 3] = std::min(low[k % 3], p[k]);
            high[k % 3] = std::max(high[k % 3], p[k]);
        }
        std::size_t thin = 0;
        for (std::size_t axis = 1; axis < 3; ++axis)
            if (high[axis] - low[axis] < high[thin] - low[thin])
                thin = axis;
        for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
            const Eigen::Vector3d a(&p[3 * indices[t]]), b(&p[3 * indices[t + 1]]), c(&p[3 * indices[t + 2]]);
            const Eigen::Vector3d normal = (b - a).cross(c - a);
            if (!(normal[Eigen::Index(thin)] > 0.9 * normal.norm()))
                continue;
            const std::int32_t index =
                mesh->triangleMaterials.empty() ? mesh->materialIndex : std::int32_t(mesh->triangleMaterials[t / 3]);
            if (index < 0 || std::size_t(index) >= asset->materialGroups.size())
                continue;
            const auto material = qvnmat::activeSlotMaterial(asset->materialGroups[std::size_t(index)]);
            const auto texture = material ? material->getTexture(qvnmat::BaseColor) : nullptr;
            if (!texture || !texture->image) {
                error = "the plate's material has no base colour texture";
                return {};
            }
            const qvnmat::Image& image = texture->image->getImage();
            const std::size_t channels = std::size_t(texture->image->getChannelCount());
            if (!image.data || (image.pixelType != qvnmat::RGB8 && image.pixelType != qvnmat::RGBA8)) {
                error = "the plate's texture is not an 8-bit colour image";
                return {};
            }
            double u = 0, v = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                u += uv[2 * uvIndices[t + k]] / 3.0;
                v += uv[2 * uvIndices[t + k] + 1] / 3.0;
            }
            const auto x = std::uint64_t(std::clamp(u - std::floor(u), 0.0, 1.0 - 1e-9) * double(image.width));
            auto y = std::uint64_t(std::clamp(v - std::floor(v), 0.0, 1.0 - 1e-9) * double(image.height));
            if (image.rowOrder == 0)
                y = image.height - 1 - y;
            const std::uint8_t* texel = image.data.get() + (y * image.width + x) * channels;
            out.push_back({texel[0], texel[1], texel[2]});
        }
    }
    if (out.empty() && error.empty())
        error = "no upward face of the plate in the result";
    return out;
}

// The plate's colour as an 8-bit sRGB value, as the baked atlas stores it.
std::array<int, 3> plateColour()
{
    std::array<int, 3> out{};
    for (std::size_t c = 0; c < 3; ++c) {
        const double linear = qvnvisual::kStandInPlateColour[c];
        const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
        out[c] = int(std::lround(encoded * 255.0));
    }
    return out;
}

struct RoadCase {
    qvnvisual::Road road;
    bool bakesThePlate;
};

// Runs each road on the stand-in: the result's scores are printed, every glTF or GLB is
// validated and holds skin weights only on skinned nodes, and where the road bakes the plate
// its upward texels keep the plate's colour.
void checkRoads(const std::vector<RoadCase>& roads)
{
    qvnvisual::WorkFolder folder("qvn-visual-standin");
    const qvnvisual::SourceUnderTest source(testAsset("skinned stand-in"), folder.path(), testRenderSetup());
    ASSERT_EQ(source.error(), "");
    const std::array<int, 3> brass = plateColour();
    for (const RoadCase& c : roads) {
        SCOPED_TRACE(c.road.name);
        const RoadOutcome outcome = runAndCompare(source, c.road);
        const fs::path& result = outcome.run.result;
        if (result.empty())
            continue;
        if (std::getenv("QVN_VISUAL_KEEP") != nullptr) {
            const fs::path picture = folder.path() / (std::to_string(&c - roads.data()) + "-side-by-side.png");
            qvnvisual::writeSideBySide(picture, source.images(), outcome.comparison.images);
            std::printf("[visual] %s: source above, result below: %s\n", c.road.name.c_str(), picture.c_str());
        }
        if (result.extension() == ".glb" || result.extension() == ".gltf") {
            const gltfwrite_test::ValidationOutcome validation = gltfwrite_test::validateGltfFile(result);
            ASSERT_TRUE(validation.ran) << validation.messages;
            EXPECT_EQ(validation.errors, 0) << validation.messages;
            std::printf("[visual] %s: %d validator errors\n", c.road.name.c_str(), validation.errors);
            const json doc = gltfDocument(result);
            ASSERT_FALSE(doc.is_null());
            expectSkinningOnlyOnSkinnedNodes(doc, c.road.name);
        }
        if (c.bakesThePlate) {
            std::string error;
            const std::vector<std::array<int, 3>> texels = plateTexels(result, error);
            EXPECT_EQ(error, "");
            for (const std::array<int, 3>& texel : texels)
                for (std::size_t k = 0; k < 3; ++k)
                    EXPECT_NEAR(texel[k], brass[k], 24) << "channel " << k;
        }
    }
    if (::testing::Test::HasFailure() || std::getenv("QVN_VISUAL_KEEP") != nullptr)
        folder.keep();
}

TEST(VisualSkinnedStandIn, ExportsAndRoadsThatKeepMaterials)
{
    checkRoads({
        {qvnvisual::exportRoad("export glb", R"({"glb":{}})"), false},
        {qvnvisual::exportRoad("export gltf", R"({"gltf":{}})"), false},
        {qvnvisual::exportRoad("export usdz", R"({"usdz":{}})"), false},
        {qvnvisual::exportRoad("export fbx", R"({"fbx":{}})"), false},
        {qvnvisual::keepUvsRoad(50), false},
        {qvnvisual::aggregatorRoad(50), false},
    });
}

// At 10 % the decimation removes the plate, so the result has a mesh fewer than the source
// (the case that spread skin weights onto every mesh); the plate is checked at half the faces.
TEST(VisualSkinnedStandIn, MaterialMergerBakes)
{
    checkRoads({
        {qvnvisual::mergerRoad(10, 1024, 1), false},
        {qvnvisual::mergerRoad(50, 512, 1), true},
        {qvnvisual::mergerRoad(50, 512, 1, true), true},
    });
}

TEST(VisualSkinnedStandIn, RemesherAndTargetRoads)
{
    checkRoads({
        {qvnvisual::remesherRoad(50, 6, 512, 1), false},
        {qvnvisual::screenSizeRoad(300, 1), true},
        {qvnvisual::fileSizeRoad(0.2, "png", 1, 512), true},
    });
}

} // namespace
} // namespace visual_test
