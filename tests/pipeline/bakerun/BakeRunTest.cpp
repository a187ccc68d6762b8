// The compaction from the command line with UV regeneration and baking: a two-material GLB is
// decimated to half its faces with the material merger, which unwraps the reduced mesh and
// bakes both materials into one atlas; a four-material grid shows what the merger keeps apart.

#include "tests/app/CliRunner.h"
#include "tests/core/TestFolder.h"
#include "tests/formats/gltfwrite/GltfValidator.h"
#include "tests/pipeline/CommandRunFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kCells = 20; // 20 x 20 quads: 800 triangles

// A wavy grid with UVs in [0, 1]^2 in bands of rows, one band a material, from the bottom up.
std::string materialGrid(const std::vector<std::string>& materials, const std::string& library)
{
    std::ostringstream obj;
    obj << "mtllib " << library << "\n";
    for (int j = 0; j <= kCells; ++j)
        for (int i = 0; i <= kCells; ++i) {
            const double x = double(i) / kCells;
            const double y = double(j) / kCells;
            obj << "v " << x << ' ' << y << ' ' << 0.1 * std::sin(6 * x) * std::cos(5 * y) << '\n';
            obj << "vt " << x << ' ' << y << '\n';
        }
    const auto corner = [](int i, int j) {
        const std::string id = std::to_string(j * (kCells + 1) + i + 1);
        return id + "/" + id;
    };
    for (int j = 0; j < kCells; ++j) {
        const std::size_t band = static_cast<std::size_t>(j) * materials.size() / kCells;
        if (j == 0 || band != static_cast<std::size_t>(j - 1) * materials.size() / kCells)
            obj << "usemtl " << materials[band] << '\n';
        for (int i = 0; i < kCells; ++i) {
            obj << "f " << corner(i, j) << ' ' << corner(i + 1, j) << ' ' << corner(i + 1, j + 1) << '\n';
            obj << "f " << corner(i, j) << ' ' << corner(i + 1, j + 1) << ' ' << corner(i, j + 1) << '\n';
        }
    }
    return obj.str();
}

const char* const kToGlb = R"({"export": [{"format": {"glb": {}}}]})";

// Half the faces, the material merger's atlas at a base size of 64.
const char* const kMergeAndBake = R"({"export": [{"format": {"glb": {}}}], "optimize": {"3dModelOptimizationMethod":
    {"meshAndMaterialOptimization": {"decimator": {"materialOptimization": {"materialMerger": {"materialRegenerator":
    {"uvAtlasGenerator": {"textureBaker": {"bakingResolution": {"default": 64}}}}}},
    "target": {"faces": {"percentage": 50}}}}}}})";

// The folder with the grid as OBJ, its material file and textures (red.png may be replaced).
struct GridFolder {
    qvntest::ScratchFolder folder{"qvn-bake-run"};

    GridFolder()
    {
        qvntest::writeFile(folder.path() / "textured.obj", materialGrid({"red", "blue"}, "textured.mtl"));
        qvntest::writeFile(folder.path() / "textured.mtl",
                           "newmtl red\nKd 1 1 1\nmap_Kd red.png\nnewmtl blue\nKd 1 1 1\nmap_Kd blue.png\n");
        pipeline_test::writeRampPng(folder.path() / "red.png", 8, 220, 3, 10);
        pipeline_test::writeRampPng(folder.path() / "blue.png", 8, 10, 3, 220);
        qvntest::writeFile(folder.path() / "toglb.json", kToGlb);
        qvntest::writeFile(folder.path() / "c.json", kMergeAndBake);
    }
    const fs::path& path() const { return folder.path(); }
};

TEST(BakeRun, MergedMaterialsAreBakedIntoOneValidAtlas)
{
    GridFolder grid;
    const qvntest::CliRun convert =
        qvntest::runQvne(grid.path(), {"-i", "textured.obj", "--read_config", "toglb.json", "-r"});
    ASSERT_EQ(convert.exitCode, 0) << convert.out << convert.err;
    fs::rename(grid.path() / "output/0_glb/textured.glb", grid.path() / "textured.glb");
    fs::remove_all(grid.path() / "output");

    const qvntest::CliRun run = qvntest::runQvne(
        grid.path(), {"-i", "textured.glb", "--read_config", "c.json", "-r", "--write_metrics", "bake"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const fs::path written = grid.path() / "output/0_glb/textured.glb";
    const nlohmann::json gltf = pipeline_test::glbJson(written);
    ASSERT_EQ(gltf["materials"].size(), 1u) << gltf.dump();
    EXPECT_TRUE(gltf["materials"][0]["pbrMetallicRoughness"].contains("baseColorTexture"));

    const gltfwrite_test::ValidationOutcome validation = gltfwrite_test::validateGltfFile(written);
    ASSERT_TRUE(validation.ran) << validation.messages;
    EXPECT_EQ(validation.errors, 0) << validation.messages;

    const nlohmann::json metrics = nlohmann::json::parse(qvntest::readFile(grid.path() / "metrics_bake.json"));
    nlohmann::json compaction;
    for (const nlohmann::json& result : metrics["results"])
        if (result["type"] == "compact_fixedTarget")
            compaction = result;
    ASSERT_TRUE(compaction.is_object()) << metrics.dump();
    std::set<std::string> timed;
    int baseColourImages = 0;
    for (const nlohmann::json& child : compaction["children"]) {
        if (child.contains("t") && child["t"].is_number())
            timed.insert(child["type"].get<std::string>());
        // One group of the whole area: the atlas takes the full base size.
        if (child["type"] == "image" && child["file"].get<std::string>().find("basecolor") != std::string::npos) {
            ++baseColourImages;
            EXPECT_EQ(child["width"], 64);
            EXPECT_EQ(child["height"], 64);
        }
    }
    EXPECT_EQ(baseColourImages, 1) << compaction.dump();
    for (const char* type : {"decimate", "unwrap", "bake"})
        EXPECT_TRUE(timed.count(type)) << type << " in " << compaction.dump();
}

// The merger bakes one material per kind of surface: two opaque one-sided materials become one,
// a two-sided and a blended one stay apart. A full flattening makes one material of all.
TEST(BakeRun, TheMergerKeepsOneMaterialPerKindOfSurface)
{
    qvntest::ScratchFolder folder("qvn-bake-kinds");
    qvntest::writeFile(folder.path() / "kinds.obj", materialGrid({"red", "blue", "green", "glass"}, "kinds.mtl"));
    qvntest::writeFile(folder.path() / "kinds.mtl",
                       "newmtl red\nKd 0.9 0.1 0.1\nnewmtl blue\nKd 0.1 0.1 0.9\n"
                       "newmtl green\nKd 0.1 0.9 0.1\nnewmtl glass\nKd 0.8 0.8 0.9\nd 0.5\n");
    qvntest::writeFile(folder.path() / "togltf.json", R"({"export": [{"format": {"gltf": {}}}]})");
    const qvntest::CliRun convert =
        qvntest::runQvne(folder.path(), {"-i", "kinds.obj", "--read_config", "togltf.json", "-r"});
    ASSERT_EQ(convert.exitCode, 0) << convert.out << convert.err;
    // OBJ has no two-sided materials: "green" becomes one in the glTF.
    const fs::path source = folder.path() / "output/0_gltf/kinds.gltf";
    nlohmann::json gltf = nlohmann::json::parse(qvntest::readFile(source));
    for (nlohmann::json& material : gltf["materials"])
        if (material["name"] == "green")
            material["doubleSided"] = true;
    qvntest::writeFile(source, gltf.dump());

    const auto kinds = [&](const char* config, const char* output) {
        const qvntest::CliRun run =
            qvntest::runQvne(folder.path(), {"-i", source.string(), "--read_config", config, "-r", "-o", output});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        std::multiset<std::string> found;
        const nlohmann::json written = pipeline_test::glbJson(folder.path() / output / "0_glb/kinds.glb");
        for (const nlohmann::json& material : written["materials"])
            found.insert(material.value("alphaMode", "OPAQUE") +
                         (material.value("doubleSided", false) ? " two-sided" : ""));
        return found;
    };
    qvntest::writeFile(folder.path() / "c.json", kMergeAndBake);
    EXPECT_EQ(kinds("c.json", "merged"), (std::multiset<std::string>{"BLEND", "OPAQUE", "OPAQUE two-sided"}));

    nlohmann::json full = nlohmann::json::parse(kMergeAndBake);
    full["sceneGraphFlattening"] = {{"method", "full"}};
    qvntest::writeFile(folder.path() / "full.json", full.dump());
    EXPECT_EQ(kinds("full.json", "full").size(), 1u);
}

// The merged, baked material of a USD asset keeps the source's metallic 0 even where the
// source leaves it to the preview surface's default (glTF's own default is 1: metal).
TEST(BakeRun, AUsdSurfacesDefaultMetallicSurvivesTheBake)
{
    GridFolder grid;
    // The textured grid as a USD text layer whose preview surfaces author no metallic input.
    qvntest::writeFile(grid.path() / "tousda.json", R"({"export": [{"format": {"usda": {}}}]})");
    const qvntest::CliRun convert =
        qvntest::runQvne(grid.path(), {"-i", "textured.obj", "--read_config", "tousda.json", "-r"});
    ASSERT_EQ(convert.exitCode, 0) << convert.out << convert.err;
    const fs::path layer = grid.path() / "output/0_usda/textured.usda";
    std::istringstream text(qvntest::readFile(layer));
    std::string withoutMetallic;
    for (std::string line; std::getline(text, line);)
        if (line.find("inputs:metallic") == std::string::npos)
            withoutMetallic += line + "\n";
    qvntest::writeFile(layer, withoutMetallic);

    const qvntest::CliRun run = qvntest::runQvne(
        grid.path(), {"-i", layer.string(), "--read_config", "c.json", "-o", (grid.path() / "baked").string(), "-r"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const fs::path written = grid.path() / "baked/0_glb/textured.glb";
    const nlohmann::json gltf = pipeline_test::glbJson(written);
    ASSERT_EQ(gltf["materials"].size(), 1u) << gltf.dump();
    const nlohmann::json& pbr = gltf["materials"][0]["pbrMetallicRoughness"];
    EXPECT_TRUE(pbr.contains("baseColorTexture"));
    ASSERT_TRUE(pbr.contains("metallicFactor")) << gltf["materials"].dump();
    EXPECT_EQ(pbr["metallicFactor"], 0) << gltf["materials"].dump();
    const gltfwrite_test::ValidationOutcome validation = gltfwrite_test::validateGltfFile(written);
    ASSERT_TRUE(validation.ran) << validation.messages;
    EXPECT_EQ(validation.errors, 0) << validation.messages;
}

TEST(BakeRun, ATextureThatCannotBeDecodedIsReportedAndTheRunGoesOn)
{
    GridFolder grid;
    qvntest::writeFile(grid.path() / "red.png", "not an image at all");
    const qvntest::CliRun run = qvntest::runQvne(grid.path(), {"-i", "textured.obj", "--read_config", "c.json", "-r"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("WARNING: Skipping texture file 'red.png' of material '"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("': the file cannot be decoded."), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
    const gltfwrite_test::ValidationOutcome validation =
        gltfwrite_test::validateGltfFile(grid.path() / "output/0_glb/textured.glb");
    ASSERT_TRUE(validation.ran) << validation.messages;
    EXPECT_EQ(validation.errors, 0) << validation.messages;
}

} // namespace
