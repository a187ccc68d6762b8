// The compaction from the command line with texture aggregation (four textured materials
// packed into one atlas per slot) and with sub-atlas packing of a regenerated UV atlas.

#include "tests/app/CliRunner.h"
#include "tests/core/TestFolder.h"
#include "tests/formats/gltfwrite/GltfValidator.h"
#include "tests/pipeline/CommandRunFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kCells = 6; // each square is kCells x kCells quads

// Four flat squares side by side, each on its own material "m0" … "m3", UVs in [0, 1]^2.
std::string fourSquares()
{
    // Four squares of 49 vertices and 72 triangles each make 288 triangles, which leaves the 50
    // percent face target of the configs something to remove.
    std::ostringstream obj;
    obj << "mtllib four.mtl\n";
    // OBJ indices count from 1 and run on across the squares.
    int base = 1;
    for (int s = 0; s < 4; ++s) {
        for (int j = 0; j <= kCells; ++j)
            for (int i = 0; i <= kCells; ++i) {
                const double u = double(i) / kCells;
                const double v = double(j) / kCells;
                // The step of 1.5 leaves a gap of 0.5 between the unit squares, so no two share a
                // position. Position and texture coordinate are written in pairs, which lets one
                // number serve for both in the faces.
                obj << "v " << 1.5 * s + u << ' ' << v << " 0\nvt " << u << ' ' << v << '\n';
            }
        obj << "usemtl m" << s << '\n';
        const auto corner = [&](int i, int j) {
            // Rows are 7 vertices long, so corner (1, 1) of the first square is 1 + 7 + 1 = 9.
            const std::string id = std::to_string(base + j * (kCells + 1) + i);
            return id + "/" + id;
        };
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i) {
                // Both triangles share the diagonal and run counterclockwise seen from +z, so the
                // whole square faces one way.
                obj << "f " << corner(i, j) << ' ' << corner(i + 1, j) << ' ' << corner(i + 1, j + 1) << '\n';
                obj << "f " << corner(i, j) << ' ' << corner(i + 1, j + 1) << ' ' << corner(i, j + 1) << '\n';
            }
        // Moves past the 49 vertices just written: the squares start at 1, 50, 99 and 148.
        base += (kCells + 1) * (kCells + 1);
    }
    return obj.str();
}

const char* const kToGlb = R"({"export": [{"format": {"glb": {}}}]})";

// The empty materialUVAggregator object asks for aggregation without setting any option of its
// own.
const char* const kAggregate = R"({"export": [{"format": {"glb": {}}}], "optimize": {"3dModelOptimizationMethod":
    {"meshAndMaterialOptimization": {"decimator": {"materialOptimization": {"materialUVAggregator": {}},
    "target": {"faces": {"percentage": 50}}}}}}})";

const char* const kTwoSubAtlases = R"({"export": [{"format": {"glb": {}}}], "optimize": {"3dModelOptimizationMethod":
    {"meshAndMaterialOptimization": {"decimator": {"materialOptimization": {"materialMerger": {"materialRegenerator":
    {"uvAtlasGenerator": {"atlasFactor": 2, "textureBaker": {"bakingResolution": {"default": 64}}}}}},
    "target": {"faces": {"percentage": 50}}}}}}})";

// The folder with the squares as OBJ, their material file and textures, and the configs.
struct SquaresFolder {
    qvntest::ScratchFolder folder{"qvn-aggregation-run"};

    SquaresFolder()
    {
        qvntest::writeFile(folder.path() / "four.obj", fourSquares());
        std::string mtl;
        for (int s = 0; s < 4; ++s) {
            // Appended piece by piece: gcc 12 at -O3 warns (falsely) on a literal + a string.
            mtl.append("newmtl m").append(std::to_string(s)).append("\nKd 1 1 1\nmap_Kd t");
            mtl.append(std::to_string(s)).append(".png\n");
            // The colour arguments run through 0, 60, 120, 180 and 255, 205, 155, 105. All of them
            // fit in a byte, and the four textures differ.
            pipeline_test::writeRampPng(folder.path() / std::string("t").append(std::to_string(s)).append(".png"), 16,
                                        static_cast<std::uint8_t>(s * 60), 1, static_cast<std::uint8_t>(255 - s * 50));
        }
        qvntest::writeFile(folder.path() / "four.mtl", mtl);
        qvntest::writeFile(folder.path() / "toglb.json", kToGlb);
        qvntest::writeFile(folder.path() / "c.json", kAggregate);
        qvntest::writeFile(folder.path() / "sub.json", kTwoSubAtlases);
    }
    const fs::path& path() const { return folder.path(); }

    // The squares converted to four_materials.glb.
    void convertToGlb() const
    {
        const qvntest::CliRun convert =
            qvntest::runQvne(path(), {"-i", "four.obj", "--read_config", "toglb.json", "-r"});
        // ASSERT leaves only this function. After a failed conversion the calling test goes on,
        // and its run then lacks four_materials.glb.
        ASSERT_EQ(convert.exitCode, 0) << convert.out << convert.err;
        fs::rename(path() / "output/0_glb/four.glb", path() / "four_materials.glb");
        // The result has been moved out first. Clearing the folder means that a file found there
        // later comes from the run under test.
        fs::remove_all(path() / "output");
    }
};

void expectValid(const fs::path& written)
{
    const gltfwrite_test::ValidationOutcome validation = gltfwrite_test::validateGltfFile(written);
    // The error count means nothing unless the validator ran, so that is checked first.
    ASSERT_TRUE(validation.ran) << validation.messages;
    EXPECT_EQ(validation.errors, 0) << validation.messages;
}

TEST(AggregationRun, FourMaterialsBecomeOneMaterialWithOneAtlas)
{
    SquaresFolder squares;
    squares.convertToGlb();
    const qvntest::CliRun run =
        qvntest::runQvne(squares.path(), {"-i", "four_materials.glb", "--read_config", "c.json", "-r"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Created 1 atlas."), std::string::npos) << run.out;
    const fs::path written = squares.path() / "output/0_glb/four_materials.glb";
    const nlohmann::json gltf = pipeline_test::glbJson(written);
    ASSERT_EQ(gltf["materials"].size(), 1u) << gltf.dump();
    EXPECT_TRUE(gltf["materials"][0]["pbrMetallicRoughness"].contains("baseColorTexture"));
    // Only base colour is textured, so the four source images must end up as a single one.
    EXPECT_EQ(gltf["images"].size(), 1u) << gltf.dump();
    EXPECT_EQ(gltf["meshes"].size(), 1u) << gltf.dump();
    expectValid(written);
}

TEST(AggregationRun, ATextureThatCannotBeDecodedIsReportedAndTheRunGoesOn)
{
    SquaresFolder squares;
    // Overwrites the good image the folder has just written, while four.mtl still names it, so one
    // of the four materials loses its texture.
    qvntest::writeFile(squares.path() / "t1.png", "not an image at all");
    const qvntest::CliRun run = qvntest::runQvne(squares.path(), {"-i", "four.obj", "--read_config", "c.json", "-r"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The message is matched in two parts around the material's name, which keeps the test
    // independent of how the material is named.
    EXPECT_NE(run.out.find("WARNING: Skipping texture file 't1.png' of material '"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("': the file cannot be decoded."), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
    expectValid(squares.path() / "output/0_glb/four.glb");
}

TEST(AggregationRun, RegeneratedAtlasIsPackedIntoTwoSubAtlases)
{
    SquaresFolder squares;
    const qvntest::CliRun run = qvntest::runQvne(squares.path(), {"-i", "four.obj", "--read_config", "sub.json", "-r"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The text starts after the chart count, so the test requires that both sub-atlases are filled
    // but not how the charts are shared out.
    for (const char* line : {" charts into sub-atlas 1.\n", " charts into sub-atlas 2.\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in " << run.out;
    EXPECT_NE(run.out.find("Packing "), std::string::npos);
    expectValid(squares.path() / "output/0_glb/four.glb");
}

} // namespace
