// The structural check before the parser, on every input.

#include "tests/formats/gltf/GltfTestSupport.h"

#include <functional>

namespace gltf_test {
namespace {

// Damages a valid one-triangle document in one place at a time and checks that the import refuses
// it with a message naming the exact element. The tables pair a function that edits the builder's
// JSON with the expected text; the edited document is then packed and imported as a text file, as
// a GLB or through standard input, and the message must not depend on the way in. A few documents
// at the edge of what is allowed must still import, so that the check does not become too strict.
class GltfStructureTest : public GltfTest {};

TEST_F(GltfStructureTest, DeepNestingIsRefusedOnEveryInput)
{
    DocumentBuilder builder;
    builder.triangle();
    std::string text = builder.text();
    // With the brace gone another member can be appended by hand. This relies on the text ending
    // in the brace itself, with no line break behind it.
    text.pop_back(); // the closing brace
    std::string deep = text + ",\"extras\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    const std::string message = "Cannot load GLTF: the JSON text nests deeper than 1024 levels.";
    EXPECT_EQ(importText(deep).messageText(), message);

    // Truncated inside the nesting, on standard input (no pre-check): refused all the same.
    const std::string truncated = text + ",\"extras\":" + std::string(200000, '[');
    testing::internal::CaptureStdout();
    qvn::Result piped = importStdin(packGlb(truncated, {}));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(piped.messageText(), message);

    // 1024 levels are fine.
    std::string limit = text + ",\"extras\":" + std::string(1023, '[') + std::string(1023, ']') + "}";
    qvn::Result accepted = importText(limit);
    EXPECT_TRUE(accepted.ok()) << accepted.messageText();
}

TEST_F(GltfStructureTest, BufferViewsAndImageViews)
{
    struct Case {
        const char* name;
        std::function<void(json&)> spoil;
        std::string message;
    };
    // The huge length is 2^64 - 1. An offset of 1 added to it wraps round to 0 in 64 bits, so
    // comparing such a sum with the buffer's size would not show that the view is too long.
    const Case cases[] = {
        {"view past the buffer", [](json& doc) { doc["bufferViews"][1]["byteOffset"] = 1000; },
         "bufferViews[1] reaches past the end of buffers[0]."},
        {"huge length", [](json& doc) { doc["bufferViews"][0]["byteLength"] = 18446744073709551615ull; },
         "bufferViews[0] reaches past the end of buffers[0]."},
        {"missing buffer", [](json& doc) { doc["bufferViews"][0]["buffer"] = 3; },
         "bufferViews[0] refers to buffers[3], which does not exist."},
        {"image view",
         [](json& doc) {
             // The mimeType that glTF asks for next to a bufferView is given, so the view index is
             // all that is wrong.
             doc["images"] = json::array({{{"bufferView", 9}, {"mimeType", "image/png"}}});
         },
         "images[0] refers to bufferViews[9], which does not exist."},
    };
    for (const Case& entry : cases) {
        DocumentBuilder builder;
        builder.triangle();
        // The edit has to come before glb(), which packs the document as it stands at that moment.
        entry.spoil(builder.doc);
        asset = qvnx::Asset();
        EXPECT_EQ(importGlb(builder.glb()).messageText(), "Cannot load GLTF: " + entry.message) << entry.name;
        testing::internal::CaptureStdout();
        qvn::Result piped = importStdin(builder.glb());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(piped.messageText(), "Cannot load GLTF: " + entry.message) << entry.name;
    }
}

// A mesh that cannot be read fails the import: the asset is not handed on without it.
TEST_F(GltfStructureTest, BrokenMeshDataFailsTheImport)
{
    struct Case {
        const char* name;
        std::function<void(json&)> spoil;
        std::string message;
        // An empty text here means that the log is not compared, not that it must be empty.
        std::string errorLine;
    };
    // Three positions of 12 bytes fill their view of 36 bytes exactly, so small changes are
    // enough. An offset of 4 ends at 40, and with a stride of 16 the last position starts at 32
    // and ends at 44. A count of 2^31 is one more than a signed 32-bit int can hold.
    const Case cases[] = {
        {"count past the view", [](json& doc) { doc["accessors"][0]["count"] = 1000; },
         "Cannot load GLTF: accessors[0] reaches past the end of bufferViews[0].", ""},
        {"count of 2^31", [](json& doc) { doc["accessors"][1]["count"] = 2147483648u; },
         "Cannot load GLTF: accessors[1] reaches past the end of bufferViews[1].", ""},
        {"offset past the view", [](json& doc) { doc["accessors"][0]["byteOffset"] = 4; },
         "Cannot load GLTF: accessors[0] reaches past the end of bufferViews[0].", ""},
        {"stride past the view", [](json& doc) { doc["bufferViews"][0]["byteStride"] = 16; },
         "Cannot load GLTF: accessors[0] reaches past the end of bufferViews[0].", ""},
        {"accessor of a missing view", [](json& doc) { doc["accessors"][0]["bufferView"] = 7; },
         "Cannot load GLTF: accessors[0] refers to bufferViews[7], which does not exist.", ""},
        {"index out of range",
         [](json& doc) {
             doc["accessors"][0]["count"] = 2; // the index 2 now names no vertex
             // Two vertices take 24 bytes, so accessor and view still agree and the structural
             // check lets the document through. The error is found later, when the geometry is
             // read, which is why the message differs and a line goes to the log.
             doc["bufferViews"][0]["byteLength"] = 24;
         },
         "Cannot load glTF: Error while parsing geometry.",
         "ERROR: Cannot load glTF model: vertex index out of range.\n"},
    };
    for (const Case& entry : cases) {
        DocumentBuilder builder;
        builder.triangle();
        entry.spoil(builder.doc);
        for (bool binary : {false, true}) {
            asset = qvnx::Asset();
            // The log is compared whole, so lines from the round before must be gone.
            log.err.str("");
            const qvn::Result result = binary ? importGlb(builder.glb()) : importText(builder.text());
            EXPECT_EQ(result.code(), qvn::Result::kFailure) << entry.name;
            EXPECT_EQ(result.messageText(), entry.message) << entry.name;
            if (!entry.errorLine.empty()) {
                EXPECT_EQ(log.err.str(), entry.errorLine) << entry.name;
            }
        }
    }
}

// The parser passes over members of the wrong JSON type, which would drop meshes and nodes
// from an import that still succeeds: such a document is refused on every input.
TEST_F(GltfStructureTest, WrongJsonShapeFailsTheImport)
{
    struct Case {
        const char* name;
        std::function<void(json&)> spoil;
        std::string message;
    };
    // 4294967296 is 2^32, and cut to 32 bits it becomes 0, a valid index: the scene root or the
    // mesh would quietly turn into element 0. The attribute "0" looks like an index but is text.
    // The list {1} makes an array with one element, so the message can name targets[0].
    const Case cases[] = {
        {"empty primitive", [](json& doc) { doc["meshes"][0]["primitives"][0] = json::object(); },
         "meshes[0].primitives[0] has no 'attributes'."},
        {"primitive as a number", [](json& doc) { doc["meshes"][0]["primitives"][0] = 5; },
         "meshes[0].primitives[0] is not an object."},
        {"attributes as a number", [](json& doc) { doc["meshes"][0]["primitives"][0]["attributes"] = 7; },
         "meshes[0].primitives[0].attributes is not an object."},
        {"attribute as text", [](json& doc) { doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = "0"; },
         "meshes[0].primitives[0].attributes.POSITION is not an index."},
        {"nodes as a number", [](json& doc) { doc["nodes"] = 4294967296ull; }, "'nodes' is not an array."},
        {"scene root past an int", [](json& doc) { doc["scenes"][0]["nodes"][0] = 4294967296ull; },
         "scenes[0].nodes[0] is not an index."},
        {"node mesh past an int", [](json& doc) { doc["nodes"][0]["mesh"] = 4294967296ull; },
         "nodes[0].mesh is not an index."},
        {"meshes as an object", [](json& doc) { doc["meshes"] = json::object(); }, "'meshes' is not an array."},
        {"mesh without primitives", [](json& doc) { doc["meshes"][0].erase("primitives"); },
         "meshes[0] has no 'primitives'."},
        {"morph target as a list", [](json& doc) { doc["meshes"][0]["primitives"][0]["targets"] = {1}; },
         "meshes[0].primitives[0].targets[0] is not an object."},
    };
    for (const Case& entry : cases) {
        DocumentBuilder builder;
        builder.triangle();
        entry.spoil(builder.doc);
        for (bool binary : {false, true}) {
            asset = qvnx::Asset();
            const qvn::Result result = binary ? importGlb(builder.glb()) : importText(builder.text());
            EXPECT_EQ(result.messageText(), "Cannot load GLTF: " + entry.message) << entry.name;
        }
        testing::internal::CaptureStdout();
        qvn::Result piped = importStdin(builder.glb());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(piped.messageText(), "Cannot load GLTF: " + entry.message) << entry.name;
    }
    // Negative indices keep their warnings (the scene import passes over them).
    DocumentBuilder builder;
    builder.triangle();
    // -1 is a whole number that fits an int, so its JSON shape is right, unlike the 2^32 in the
    // table. The valid first root stays in the list.
    builder.doc["scenes"][0]["nodes"].push_back(-1);
    const qvn::Result result = importText(builder.text());
    EXPECT_TRUE(result.ok()) << result.messageText();
}

TEST_F(GltfStructureTest, SparseMorphTargetsWithoutBufferView)
{
    DocumentBuilder builder;
    // The position accessor has to be created first: the sparse accessor pushed by hand below then
    // gets index 1, the number the morph target uses.
    const int position = builder.positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const int indices = builder.view(std::vector<std::uint8_t>{1});
    const int values = builder.view(std::vector<float>{0, 0, 2});
    // Without a bufferView the three elements of the accessor start as zeros. The sparse part then
    // replaces one of them: the index list holds 1 and the value list holds (0, 0, 2).
    builder.doc["accessors"].push_back({{"componentType", kFloat},
                                        {"count", 3},
                                        {"type", "VEC3"},
                                        {"sparse",
                                         {{"count", 1},
                                          {"indices", {{"bufferView", indices}, {"componentType", kUnsignedByte}}},
                                          {"values", {{"bufferView", values}}}}}});
    builder.meshNode(
        json::array({{{"attributes", {{"POSITION", position}}}, {"targets", json::array({{{"POSITION", 1}}})}}}));
    qvn::Result result = importText(builder.text());
    ASSERT_TRUE(result.ok()) << result.messageText();
    ASSERT_EQ(asset.meshes.size(), 1u);
    // Element 1 is entries 3 to 5 of the flat list, so the 2 stands at entry 5 and vertices 0 and
    // 2 do not move.
    EXPECT_EQ(asset.meshes[0]->morphTargets.at(0).positionDeltas.vector(),
              (std::vector<double>{0, 0, 0, 0, 0, 2, 0, 0, 0}));
}

} // namespace
} // namespace gltf_test
