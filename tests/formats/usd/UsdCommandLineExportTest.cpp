// The program writes USD from the command line: a GLB with a textured and a plain material,
// exported through one configuration with a "usda", a "usdc" and a "usdz" entry, reads back
// from all three files with the meshes, triangles and materials it had.

#include "tests/app/CliRunner.h"
#include "tests/formats/gltf/GltfTestSupport.h"
#include "tests/formats/usd/UsdMaterialTestSupport.h"

#include <cmath>
#include <set>

namespace {

using gltf_test::json;

// A cube of 12 triangles on the material "Textured" (a PNG base colour texture) and a triangle
// on the material "Plain", each mesh on its own node.
std::vector<std::uint8_t> cubeAndTriangleGlb(const std::string& pngPath)
{
    gltf_test::DocumentBuilder builder;
    std::vector<float> points, normals, uvs;
    for (int i = 0; i < 8; ++i) {
        for (const int bit : {1, 2, 4})
            points.push_back(i & bit ? 0.5f : -0.5f);
        for (const int bit : {1, 2, 4})
            normals.push_back((i & bit ? 1.0f : -1.0f) / std::sqrt(3.0f));
        uvs.push_back(i & 1 ? 1.0f : 0.0f);
        uvs.push_back(i & 2 ? 1.0f : 0.0f);
    }
    const std::vector<std::uint16_t> cube{0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                          2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    const json cubeAttributes = {{"POSITION", builder.positions(points)},
                                 {"NORMAL", builder.data(normals, gltf_test::kFloat, "VEC3", 3)},
                                 {"TEXCOORD_0", builder.data(uvs, gltf_test::kFloat, "VEC2", 2)}};
    builder.meshNode(
        json::array({{{"attributes", cubeAttributes}, {"indices", builder.indices16(cube)}, {"material", 0}}}), "Cube");
    const int triangle = builder.positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    builder.meshNode(
        json::array(
            {{{"attributes", {{"POSITION", triangle}}}, {"indices", builder.indices16({0, 1, 2})}, {"material", 1}}}),
        "Triangle");

    const std::string png = qvntest::readFile(pngPath);
    const int pngView = builder.view(png.data(), png.size());
    builder.doc["images"] = json::array({{{"bufferView", pngView}, {"mimeType", "image/png"}}});
    builder.doc["textures"] = json::array({{{"source", 0}}});
    builder.doc["materials"] =
        json::array({{{"name", "Textured"},
                      {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}, {"metallicFactor", 0.5}}}},
                     {{"name", "Plain"},
                      {"pbrMetallicRoughness", {{"baseColorFactor", {0.2, 0.4, 0.6, 1.0}}, {"metallicFactor", 1.0}}}}});
    return builder.glb();
}

std::size_t triangleCount(const qvnx::Asset& asset)
{
    std::size_t triangles = 0;
    for (const std::shared_ptr<qvnx::Mesh>& mesh : asset.meshes)
        triangles += mesh->positionIndices.size() / 3;
    return triangles;
}

class UsdCommandLineExport : public qvnusdtest::UsdMaterialTest {};

TEST_F(UsdCommandLineExport, OneRunWritesTextCrateAndPackageThatReadBack)
{
    qvnusdtest::writeSolidPng(write("base.png", ""), {200, 100, 50});
    gltf_test::writeBytes(scratch.path() / "cube.glb", cubeAndTriangleGlb((scratch.path() / "base.png").string()));
    write("cfg.json", R"({"export":[{"format":{"usda":{}}},{"format":{"usdc":{}}},{"format":{"usdz":{}}}]})");
    const qvntest::CliRun run =
        qvntest::runQvne(scratch.path(), {"-i", "cube.glb", "--read_config", "cfg.json", "-r", "-o", "out"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;

    // The layers have their texture file beside them; the package holds it.
    const auto folderFiles = [&](const char* folder) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path() / folder))
            names.insert(entry.path().filename().string());
        return names;
    };
    EXPECT_EQ(folderFiles("out/0_usda"), (std::set<std::string>{"cube.usda", "material0_basecolor.jpg"}));
    EXPECT_EQ(folderFiles("out/1_usdc"), (std::set<std::string>{"cube.usdc", "material0_basecolor.jpg"}));
    EXPECT_EQ(folderFiles("out/2_usdz"), std::set<std::string>{"cube.usdz"});

    for (const char* file : {"out/0_usda/cube.usda", "out/1_usdc/cube.usdc", "out/2_usdz/cube.usdz"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(import((scratch.path() / file).string())) << log.errors.str();
        EXPECT_EQ(asset->meshes.size(), 2u);
        EXPECT_EQ(triangleCount(*asset), 13u);
        ASSERT_EQ(asset->materialGroups.size(), 2u);
        std::size_t textured = 0;
        for (const auto& group : asset->materialGroups) {
            const std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(group);
            ASSERT_TRUE(material);
            textured += material->getTexture(qvnmat::BaseColor) ? 1 : 0;
        }
        EXPECT_EQ(textured, 1u);
    }
}

// A USD stage may nest a few levels deeper than other formats (its root prim and the mesh
// prims add levels of their own): a stage of 10,002 levels reads, but a GLB of it would be
// one that no glTF reader here takes, so the export refuses it by name and writes nothing.
TEST_F(UsdCommandLineExport, AStageDeeperThanGlbReadersTakeIsNotWrittenAsGlb)
{
    const std::size_t levels = 10002;
    std::string text = qvnusdtest::usdaHeader("metersPerUnit = 1");
    for (std::size_t level = 1; level < levels; ++level)
        text += "def Xform \"n" + std::to_string(level) + "\" {\n";
    text += "def Mesh \"m\" {\n    int[] faceVertexCounts = [3]\n    int[] faceVertexIndices = [0, 1, 2]\n"
            "    point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n}\n";
    for (std::size_t level = 1; level < levels; ++level)
        text += "}\n";
    write("deep.usda", text);
    write("cfg.json", R"({"export":[{"format":{"glb":{}}}]})");
    const qvntest::CliRun run =
        qvntest::runQvne(scratch.path(), {"-i", "deep.usda", "--read_config", "cfg.json", "-r", "-o", "out"});
    EXPECT_NE(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("ERROR: Cannot write glTF file: the node hierarchy is 10002 levels deep, more than the "
                           "limit of 10000 levels.\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "out" / "deep.glb"));
}

} // namespace
