// Whole program runs: a compaction that culls the inner box of a box-in-box asset, and an
// import whose configuration replaces the materials. Input files are GLBs written here.
#include "CompactionStepsSupport.h"
#include "tests/app/CliRunner.h"
#include "tests/core/TestFolder.h"
#include "tests/formats/gltfwrite/GltfValidator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace cli_culling_test {

namespace fs = std::filesystem;
using nlohmann::json;

// The little-endian bytes of a value appended to a buffer.
template <class T>
void appendBytes(std::vector<char>& out, T value)
{
    const char* bytes = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// A GLB of the JSON document and the binary chunk (both padded to 4 bytes).
void writeGlb(const fs::path& path, const json& document, std::vector<char> binary)
{
    std::string text = document.dump();
    while (text.size() % 4 != 0)
        text.push_back(' ');
    while (binary.size() % 4 != 0)
        binary.push_back(0);
    std::vector<char> file;
    appendBytes<std::uint32_t>(file, 0x46546C67u); // "glTF"
    appendBytes<std::uint32_t>(file, 2u);
    appendBytes<std::uint32_t>(file, std::uint32_t(12 + 8 + text.size() + 8 + binary.size()));
    appendBytes<std::uint32_t>(file, std::uint32_t(text.size()));
    appendBytes<std::uint32_t>(file, 0x4E4F534Au); // "JSON"
    file.insert(file.end(), text.begin(), text.end());
    appendBytes<std::uint32_t>(file, std::uint32_t(binary.size()));
    appendBytes<std::uint32_t>(file, 0x004E4942u); // "BIN"
    file.insert(file.end(), binary.begin(), binary.end());
    std::ofstream(path, std::ios::binary).write(file.data(), std::streamsize(file.size()));
}

json glbJson(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 20)
        return {};
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 12, 4);
    return json::parse(std::string(bytes.data() + 20, std::min<std::size_t>(length, bytes.size() - 20)));
}

// A glTF document of axis-aligned boxes (one mesh and node each, 8 corners and 12 outward
// triangles), the binary chunk filled alongside; box i uses material i when materials
// are given.
struct BoxScene {
    json document = {{"asset", {{"version", "2.0"}}}, {"scene", 0}, {"scenes", {{{"nodes", json::array()}}}}};
    std::vector<char> binary;

    void addBox(float lo, float hi, int material = -1)
    {
        const std::size_t positionsAt = binary.size();
        for (int corner = 0; corner < 8; ++corner)
            for (int axis = 0; axis < 3; ++axis)
                appendBytes<float>(binary, (corner >> axis) & 1 ? hi : lo);
        const std::size_t indicesAt = binary.size();
        for (const auto& q : steps_test::kBoxFaces)
            for (const std::uint32_t index : {q[0], q[1], q[2], q[0], q[2], q[3]})
                appendBytes<std::uint16_t>(binary, std::uint16_t(index));
        const std::size_t views = document["bufferViews"].size();
        document["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", positionsAt}, {"byteLength", 96}});
        document["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", indicesAt}, {"byteLength", 72}});
        const std::size_t accessors = document["accessors"].size();
        document["accessors"].push_back({{"bufferView", views},
                                         {"componentType", 5126},
                                         {"count", 8},
                                         {"type", "VEC3"},
                                         {"min", {lo, lo, lo}},
                                         {"max", {hi, hi, hi}}});
        document["accessors"].push_back(
            {{"bufferView", views + 1}, {"componentType", 5123}, {"count", 36}, {"type", "SCALAR"}});
        json primitive = {{"attributes", {{"POSITION", accessors}}}, {"indices", accessors + 1}};
        if (material >= 0)
            primitive["material"] = material;
        const std::size_t mesh = document["meshes"].size();
        document["meshes"].push_back({{"primitives", {primitive}}});
        document["nodes"].push_back({{"mesh", mesh}});
        document["scenes"][0]["nodes"].push_back(document["nodes"].size() - 1);
    }

    void write(const fs::path& path)
    {
        document["buffers"] = {{{"byteLength", binary.size() + (4 - binary.size() % 4) % 4}}};
        writeGlb(path, document, binary);
    }
};

// Indices drawn by every primitive of the written file.
std::size_t drawnIndices(const json& gltf)
{
    std::size_t count = 0;
    for (const auto& mesh : gltf.value("meshes", json::array()))
        for (const auto& primitive : mesh["primitives"])
            count += gltf["accessors"][primitive["indices"].get<std::size_t>()]["count"].get<std::size_t>();
    return count;
}

TEST(CullingRun, TheInnerBoxOfABoxInBoxIsCulled)
{
    qvntest::ScratchFolder scratch("qvn-culling-run");
    const fs::path& dir = scratch.path();
    BoxScene scene;
    scene.addBox(-2.0f, 2.0f);
    scene.addBox(-0.5f, 0.5f);
    scene.write(dir / "boxes.glb");
    std::ofstream(dir / "cfg.json") << R"({"meshCulling":{"smallFeatureCulling":{"sizeThreshold":{"percentage":5}},)"
                                    << R"("occlusionCulling":{"quality":"fast","runAfterDecimator":false}},)"
                                    << R"("export":[{"format":{"glb":{}}}]})";
    const qvntest::CliRun run =
        qvntest::runQvne(dir, {"-i", "boxes.glb", "--read_config", "cfg.json", "-r", "--write_metrics", "m.json"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Removing small features with threshold of 5%."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Removed 12 triangles from all meshes combined."), std::string::npos) << run.out;

    const json gltf = glbJson(dir / "output/0_glb/boxes.glb");
    EXPECT_EQ(drawnIndices(gltf), 36u) << gltf.dump();
    std::ifstream metricsFile(dir / "m.json");
    const std::string metrics((std::istreambuf_iterator<char>(metricsFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(metrics.find("\"removedTriangles\" : 12"), std::string::npos) << metrics;
}

TEST(ImportReplacerRun, TheExportCarriesThePlainMaterialsWithTheirNames)
{
    qvntest::ScratchFolder scratch("qvn-replacer-run");
    const fs::path& dir = scratch.path();
    BoxScene scene;
    scene.document["materials"] = {
        {{"name", "paint"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.9, 0.1, 0.1, 1.0}}}}},
        {{"name", "rubber"}, {"pbrMetallicRoughness", {{"roughnessFactor", 0.2}}}}};
    scene.addBox(0.0f, 1.0f, 0);
    scene.addBox(2.0f, 3.0f, 1);
    scene.write(dir / "a.glb");
    std::ofstream(dir / "c.json")
        << R"({"3dEdit":{"materialEdit":{"materialReplacer":{"defaultMaterial":{"baseColor":[0.25,0.5,0.75,1.0],)"
        << R"("metallic":0.125,"roughness":0.625,"generateUVs":{"cubeUnwrap":{"addCheckerTexture":{}}}}}}},)"
        << R"("export":[{"format":{"glb":{}}}]})";
    const qvntest::CliRun run = qvntest::runQvne(dir, {"-i", "a.glb", "--read_config", "c.json", "-r"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Replacing materials with checker board texture."), std::string::npos) << run.out;

    const fs::path written = dir / "output/0_glb/a.glb";
    const gltfwrite_test::ValidationOutcome validation = gltfwrite_test::validateGltfFile(written);
    ASSERT_TRUE(validation.ran) << validation.messages;
    EXPECT_EQ(validation.errors, 0) << validation.messages;

    const json gltf = glbJson(written);
    ASSERT_EQ(gltf["materials"].size(), 2u) << gltf.dump();
    std::vector<std::string> names;
    for (const auto& material : gltf["materials"]) {
        names.push_back(material.value("name", ""));
        const json& pbr = material["pbrMetallicRoughness"];
        EXPECT_EQ(pbr["baseColorFactor"], json({0.25, 0.5, 0.75, 1.0})) << material.dump();
        EXPECT_EQ(pbr.value("metallicFactor", 1.0), 0.125);
        EXPECT_EQ(pbr.value("roughnessFactor", 1.0), 0.625);
        EXPECT_TRUE(pbr.contains("baseColorTexture")) << "the checker on top";
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"paint", "rubber"}));
    for (const auto& mesh : gltf["meshes"])
        EXPECT_TRUE(mesh["primitives"][0]["attributes"].contains("TEXCOORD_0")) << "the cube unwrap's UVs";
}

} // namespace cli_culling_test
