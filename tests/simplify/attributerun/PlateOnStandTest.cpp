// A brass plate that is one mesh lies 1.3 mm in front of the recessed face of a wooden stand
// that is another mesh. Decimated to a tenth of its faces without UVs (as the roads that
// bake new textures decimate), the stand's recess used to be filled: its face came forward
// in front of the plate, and the plate's area then baked as wood. The plate must stay the
// front-most surface over its area.
//
// The asset is the shared sample plate-on-stand (a reduced copy of a public CC0 model); the
// test looks for it beside the source tree and skips when it is not there.

#include "tests/app/CliRunner.h"
#include "tests/core/TestFolder.h"
#include "tests/formats/gltfwrite/GltfValidator.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Point = std::array<double, 3>;
using Triangle = std::array<Point, 3>;

// The sample's folder: shared/samples/plate-on-stand in the source folder or a folder above
// it; empty when there is none.
fs::path findSample()
{
    for (fs::path dir = fs::path(qvntest::sourceDir()); !dir.empty(); dir = dir.parent_path()) {
        const fs::path candidate = dir / "shared" / "samples" / "plate-on-stand";
        if (fs::exists(candidate / "plate-on-stand.gltf") && fs::exists(candidate / "plate-on-stand.bin"))
            return candidate;
        if (dir == dir.parent_path())
            break;
    }
    return {};
}

// The world triangles of each named mesh node of a GLB whose nodes carry no transforms.
std::map<std::string, std::vector<Triangle>> nodeTriangles(const std::string& glb)
{
    std::map<std::string, std::vector<Triangle>> result;
    std::uint32_t jsonLength = 0;
    std::memcpy(&jsonLength, glb.data() + 12, 4);
    const nlohmann::json doc = nlohmann::json::parse(glb.substr(20, jsonLength));
    const char* binary = glb.data() + 20 + jsonLength + 8;
    auto readAccessor = [&](int index, std::vector<double>& out) {
        const auto& accessor = doc["accessors"][index];
        const auto& view = doc["bufferViews"][accessor["bufferView"].get<int>()];
        const std::string type = accessor["type"];
        const int components = type == "VEC3" ? 3 : type == "VEC2" ? 2 : 1;
        const int componentType = accessor["componentType"];
        const std::size_t size = componentType == 5126 || componentType == 5125 ? 4 : componentType == 5123 ? 2 : 1;
        const std::size_t stride = view.value("byteStride", std::size_t(components) * size);
        const char* start = binary + view.value("byteOffset", 0) + accessor.value("byteOffset", 0);
        for (std::size_t k = 0; k < accessor["count"].get<std::size_t>(); ++k) {
            for (int c = 0; c < components; ++c) {
                const char* at = start + k * stride + std::size_t(c) * size;
                if (componentType == 5126) {
                    float value;
                    std::memcpy(&value, at, 4);
                    out.push_back(value);
                } else if (componentType == 5125) {
                    std::uint32_t value;
                    std::memcpy(&value, at, 4);
                    out.push_back(value);
                } else if (componentType == 5123) {
                    std::uint16_t value;
                    std::memcpy(&value, at, 2);
                    out.push_back(value);
                } else {
                    out.push_back(std::uint8_t(*at));
                }
            }
        }
    };
    for (const auto& node : doc["nodes"]) {
        if (!node.contains("mesh"))
            continue;
        std::vector<Triangle>& triangles = result[node.value("name", "")];
        for (const auto& primitive : doc["meshes"][node["mesh"].get<int>()]["primitives"]) {
            std::vector<double> positions, indices;
            readAccessor(primitive["attributes"]["POSITION"], positions);
            readAccessor(primitive["indices"], indices);
            for (std::size_t k = 0; k + 2 < indices.size(); k += 3) {
                Triangle t;
                for (std::size_t c = 0; c < 3; ++c) {
                    const auto v = std::size_t(indices[k + c]);
                    t[c] = {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
                }
                triangles.push_back(t);
            }
        }
    }
    return result;
}

// The largest z at which a ray along -z through (x, y) meets one of the triangles.
std::optional<double> frontZ(const std::vector<Triangle>& triangles, double x, double y)
{
    std::optional<double> best;
    for (const Triangle& t : triangles) {
        const Point &a = t[0], &b = t[1], &c = t[2];
        const double d = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
        if (std::abs(d) < 1e-18)
            continue;
        const double u = ((b[1] - c[1]) * (x - c[0]) + (c[0] - b[0]) * (y - c[1])) / d;
        const double v = ((c[1] - a[1]) * (x - c[0]) + (a[0] - c[0]) * (y - c[1])) / d;
        if (u < 0 || v < 0 || u + v > 1)
            continue;
        const double z = u * a[2] + v * b[2] + (1 - u - v) * c[2];
        if (!best || z > *best)
            best = z;
    }
    return best;
}

TEST(PlateOnStand, ThePlateStaysInFrontOfTheStandAtATenthOfTheFaces)
{
    const fs::path sample = findSample();
    if (sample.empty())
        GTEST_SKIP() << "the shared sample plate-on-stand is not beside the source tree";
    qvntest::ScratchFolder folder("qvn-plate-on-stand");
    fs::copy_file(sample / "plate-on-stand.gltf", folder.path() / "plate-on-stand.gltf");
    fs::copy_file(sample / "plate-on-stand.bin", folder.path() / "plate-on-stand.bin");
    // The textures are not needed for the geometry: the decimator without kept UVs, as the
    // baking road runs it, with the materials replaced instead of baked.
    qvntest::writeFile(folder.path() / "c.json", R"({"optimize": {"3dModelOptimizationMethod":
        {"meshAndMaterialOptimization": {"decimator": {"target": {"faces": {"percentage": 10}},
        "materialOptimization": {"materialMerger": {"materialRegenerator":
        {"materialReplacer": {"defaultMaterial": {}}}}}}}}},
        "export": [{"format": {"glb": {}}}]})");
    const qvntest::CliRun run =
        qvntest::runQvne(folder.path(), {"-i", "plate-on-stand.gltf", "--read_config", "c.json", "-r"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const fs::path glb = folder.path() / "output" / "0_glb" / "plate-on-stand.glb";
    const auto meshes = nodeTriangles(qvntest::readFile(glb));
    ASSERT_TRUE(meshes.count("MetalParts_low") && meshes.count("RubberWood_low"));

    // 300 rays over the plate's area, as the sample's own check casts them.
    int plateFirst = 0;
    int rays = 0;
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 15; ++j, ++rays) {
            const double x = -0.058 + 0.113 * i / 19;
            const double y = 0.025 + 0.031 * j / 14;
            std::string front;
            double frontMost = 0.19;
            for (const auto& [name, triangles] : meshes) {
                const std::optional<double> z = frontZ(triangles, x, y);
                if (z && *z > frontMost) {
                    frontMost = *z;
                    front = name;
                }
            }
            plateFirst += front == "MetalParts_low" ? 1 : 0;
        }
    }
    EXPECT_GE(plateFirst, rays * 95 / 100) << "the plate is front-most on " << plateFirst << " of " << rays << " rays";

    const gltfwrite_test::ValidationOutcome validation = gltfwrite_test::validateGltfFile(glb);
    ASSERT_TRUE(validation.ran) << validation.messages;
    EXPECT_EQ(validation.errors, 0) << validation.messages;
}

} // namespace
