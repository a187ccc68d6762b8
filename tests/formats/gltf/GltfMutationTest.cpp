// Nine hundred byte-level mutants of a small GLB and glTF of our own: the reader refuses or
// reads each one, and never crashes, hangs or leaks (the sanitizer build checks the last).

#include "asset/Mesh.h"
#include "tests/formats/gltf/GltfImageFixtures.h"
#include "tests/formats/gltf/GltfMutations.h"
#include "tests/formats/gltf/GltfTestSupport.h"

namespace gltf_test {
namespace {

// A textured, animated quad: positions, normals, tangents, UVs, colours, 16-bit indices, a
// material with an embedded PNG, a node with TRS and a translation animation.
DocumentBuilder mutationFixture()
{
    DocumentBuilder builder;
    const int position = builder.positions({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    const int normal = builder.data(std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, kFloat, "VEC3", 3);
    const int tangent =
        builder.data(std::vector<float>{1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1}, kFloat, "VEC4", 4);
    const int uv = builder.data(std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}, kFloat, "VEC2", 2);
    const int color =
        builder.data(std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255},
                     kUnsignedByte, "VEC4", 4, true);
    const int indices = builder.indices16({0, 1, 2, 0, 2, 3});
    const std::vector<std::uint8_t> png = solidPng(2, 2, {200, 100, 50, 255});
    const int imageView = builder.view(png);
    builder.doc["images"] = json::array({{{"bufferView", imageView}, {"mimeType", "image/png"}}});
    builder.doc["textures"] = json::array({{{"source", 0}, {"sampler", 0}}});
    builder.doc["samplers"] = json::array({{{"magFilter", 9729}, {"wrapS", 10497}}});
    builder.doc["materials"] =
        json::array({{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}, {"metallicFactor", 0.5}}}}});
    const json attributes = {
        {"POSITION", position}, {"NORMAL", normal}, {"TANGENT", tangent}, {"TEXCOORD_0", uv}, {"COLOR_0", color}};
    builder.meshNode(json::array({{{"attributes", attributes}, {"indices", indices}, {"material", 0}}}), "quad");
    builder.doc["nodes"][0]["translation"] = {1, 2, 3};
    const int times = builder.data(std::vector<float>{0, 1}, kFloat, "SCALAR", 1);
    const int moves = builder.data(std::vector<float>{0, 0, 0, 1, 1, 1}, kFloat, "VEC3", 3);
    builder.doc["animations"] = json::array(
        {{{"samplers", json::array({{{"input", times}, {"output", moves}}})},
          {"channels", json::array({{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}}})}}});
    return builder;
}

class GltfMutationTest : public GltfTest {
protected:
    // Imports one mutant from memory. A mutant that reads also goes through the mesh checks
    // of the import post-processing and, when they pass, the vertex welding that later steps
    // run, so that what the reader hands on is walked as the program walks it.
    void importMutant(const std::vector<std::uint8_t>& bytes, bool binary)
    {
        asset = qvnx::Asset();
        const qvn::Result result = qvnx::gltf::importGltfBytes(bytes, "", binary, false, asset);
        if (!result.ok()) {
            ++refused;
            return;
        }
        ++accepted;
        if (!asset.validateMeshes(true))
            return;
        for (const auto& mesh : asset.meshes)
            if (mesh)
                mesh->mergeDuplicateVertices();
    }
    int accepted = 0;
    int refused = 0;
};

TEST_F(GltfMutationTest, MutantsAreReadOrRefusedCleanly)
{
    const DocumentBuilder fixture = mutationFixture();
    json glbDoc = fixture.doc;
    glbDoc["buffers"] = json::array({{{"byteLength", fixture.bin.size()}}});
    const std::string glbJson = glbDoc.dump();
    const std::vector<std::uint8_t> glb = packGlb(glbJson, fixture.bin);
    importMutant(glb, true);
    ASSERT_EQ(accepted, 1) << "the fixture itself must read: " << log.err.str();
    ASSERT_EQ(asset.meshes.size(), 1u);

    GltfMutator mutator(20261215);
    const GltfMutation kinds[] = {GltfMutation::FlipByte, GltfMutation::InsertBytes, GltfMutation::Truncate,
                                  GltfMutation::ExtremeWord};
    for (GltfMutation kind : kinds)
        for (int i = 0; i < 120; ++i)
            importMutant(mutator.mutate(glb, kind, 20, 20 + glbJson.size()), true);
    // Numbers of the JSON text replaced, the container packed again around it.
    const std::vector<std::uint8_t> jsonBytes(glbJson.begin(), glbJson.end());
    for (int i = 0; i < 200; ++i) {
        const std::vector<std::uint8_t> text =
            mutator.mutate(jsonBytes, GltfMutation::ExtremeJsonNumber, 0, jsonBytes.size());
        importMutant(packGlb(std::string(text.begin(), text.end()), fixture.bin), true);
    }
    // The text form, with its buffer as a data uri.
    const std::string gltf = fixture.text();
    const std::vector<std::uint8_t> gltfBytes(gltf.begin(), gltf.end());
    const std::size_t dataUri = gltf.find("data:");
    for (int i = 0; i < 100; ++i)
        importMutant(mutator.mutate(gltfBytes, GltfMutation::ExtremeJsonNumber, 0, dataUri), false);
    for (int i = 0; i < 40; ++i)
        importMutant(mutator.mutate(gltfBytes, GltfMutation::FlipByte, 0, 0), false);

    // The buffer as a percent-encoded data uri and as a GLB beside a file uri with a "+",
    // the forms whose uris are rewritten for the parser.
    json percentDoc = fixture.doc;
    std::string percent = "data:application/octet-stream,";
    for (std::uint8_t b : fixture.bin)
        percent += "%" + std::string(1, "0123456789ABCDEF"[b >> 4]) + "0123456789ABCDEF"[b & 15];
    percentDoc["buffers"] = json::array({{{"byteLength", fixture.bin.size()}, {"uri", percent}}});
    const std::string percentText = percentDoc.dump();
    const std::vector<std::uint8_t> percentBytes(percentText.begin(), percentText.end());
    for (int i = 0; i < 60; ++i)
        importMutant(mutator.mutate(percentBytes, GltfMutation::FlipByte, 0, 0), false);
    json fileDoc = fixture.doc;
    fileDoc["buffers"] = json::array({{{"byteLength", fixture.bin.size()}, {"uri", "a+b.bin"}}});
    const std::string fileJson = fileDoc.dump();
    const std::vector<std::uint8_t> fileGlb = packGlb(fileJson, {});
    for (int i = 0; i < 40; ++i)
        importMutant(mutator.mutate(fileGlb, GltfMutation::ExtremeWord, 20, 20 + fileJson.size()), true);

    EXPECT_EQ(accepted + refused, 1 + 4 * 120 + 200 + 140 + 100);
    // The mutants reach past the container checks: some read, many are refused.
    EXPECT_GT(refused, 100);
    EXPECT_GT(accepted, 10);
}

} // namespace
} // namespace gltf_test
