// Written files checked by independent readers: the glTF validator, and our importer reading
// them back.

#include "formats/gltf/GltfImport.h"
#include "tests/formats/gltfwrite/GltfValidator.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace gltfwrite_test {
namespace {

// The cube from `buildCube` is exported as GLB and as text glTF, then judged from outside the
// writer: `expectValid` runs the validator on a file, and the round trip compares the imported
// mesh with the source geometry. An asset with nothing added goes through the validator as well.
class GltfWriteOracle : public GltfWriteTest {
protected:
    void expectValid(const std::filesystem::path& file)
    {
        const ValidationOutcome outcome = validateGltfFile(file);
        // The error count means something only if the validator ran. A failed ASSERT leaves just
        // this helper, so the calling test carries on.
        ASSERT_TRUE(outcome.ran) << outcome.messages;
        EXPECT_EQ(outcome.errors, 0) << file.filename() << ":\n" << outcome.messages;
    }
};

TEST_F(GltfWriteOracle, ValidatorAcceptsTheCube)
{
    qvnx::Asset glbAsset;
    buildCube(glbAsset);
    ASSERT_TRUE(write(glbAsset, gltfFamilyEntry(1), "cube.glb", true)) << log.err.str();
    expectValid(path("cube.glb"));

    // `write` takes the asset by non-const reference, so each export gets its own cube.
    qvnx::Asset textAsset;
    buildCube(textAsset);
    ASSERT_TRUE(write(textAsset, gltfFamilyEntry(0), "cube.gltf", false)) << log.err.str();
    expectValid(path("cube.gltf"));
}

TEST_F(GltfWriteOracle, ValidatorAcceptsAnEmptyAsset)
{
    qvnx::Asset asset;
    ASSERT_TRUE(write(asset, gltfFamilyEntry(1), "empty.glb", true)) << log.err.str();
    expectValid(path("empty.glb"));
}

TEST_F(GltfWriteOracle, ImporterReadsTheFilesBack)
{
    qvnx::Asset source;
    buildCube(source);
    // Taken from a cube that is never exported, so nothing the writer does to its asset can alter
    // the expectation.
    const std::vector<Corner> expected = cornersOf(*source.meshes[0]);
    for (const bool binary : {true, false}) {
        qvnx::Asset asset;
        buildCube(asset);
        const std::string name = binary ? "cube.glb" : "cube.gltf";
        ASSERT_TRUE(write(asset, gltfFamilyEntry(binary ? 1 : 0), name, binary)) << log.err.str();

        // One primitive per used material in the written document.
        json doc;
        if (binary)
            doc = parseGlb(readBytes(path(name))).doc;
        else
            doc = json::parse(qvntest::readFile(path(name)));
        // Three nodes refer to the cube, yet it is written once.
        ASSERT_EQ(doc["meshes"].size(), 1u);
        const json& primitives = doc["meshes"][0]["primitives"];
        // The x and z faces (8 triangles) use material 0, the y faces (4 triangles) material 1.
        ASSERT_EQ(primitives.size(), 2u);
        EXPECT_EQ(primitives[0]["material"], 0);
        EXPECT_EQ(primitives[1]["material"], 1);

        qvnx::Asset back;
        const qvn::Result read = qvnx::gltf::importGltf(path(name).string(), back, binary);
        ASSERT_TRUE(read.ok()) << name << ": " << read.messageText();
        ASSERT_EQ(back.meshes.size(), 1u) << name;
        const qvnx::Mesh& mesh = *back.meshes[0];
        // 6 faces * 2 triangles * 3 corners; the importer has to join both primitives into one
        // mesh.
        EXPECT_EQ(mesh.positionIndices.size(), 36u) << name;
        // Exact comparison works because the positions are ±1 and the UVs 0 or 1, which floats
        // hold exactly.
        EXPECT_EQ(cornersOf(mesh), expected) << name;
        // "top" and "second"; "child" hangs below "top".
        EXPECT_EQ(back.rootNode.children.size(), 2u) << name;
        ASSERT_EQ(mesh.morphTargets.size(), 2u) << name;
    }
}

} // namespace
} // namespace gltfwrite_test
