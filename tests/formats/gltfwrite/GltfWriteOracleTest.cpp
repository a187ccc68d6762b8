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

// Every triangle corner of the mesh as position and first-set UV, in a sorted list, so that
// meshes can be compared whatever their vertex and triangle order.
using Corner = std::array<float, 5>;

std::vector<Corner> cornersOf(const qvnx::Mesh& mesh)
{
    std::vector<Corner> corners;
    const auto& positions = *mesh.positions;
    const qvn::DoubleVector* uvs = mesh.getUvSet(0);
    const qvn::UIntVector* uvIndices = mesh.getUvIndexSet(0);
    for (std::size_t c = 0; c < mesh.positionIndices.size(); ++c) {
        const std::size_t v = mesh.positionIndices[c];
        Corner corner{static_cast<float>(positions[3 * v]), static_cast<float>(positions[3 * v + 1]),
                      static_cast<float>(positions[3 * v + 2]), 0.0f, 0.0f};
        if (uvs && uvIndices) {
            const std::size_t t = (*uvIndices)[c];
            corner[3] = static_cast<float>((*uvs)[2 * t]);
            corner[4] = static_cast<float>((*uvs)[2 * t + 1]);
        }
        corners.push_back(corner);
    }
    std::sort(corners.begin(), corners.end());
    return corners;
}

class GltfWriteOracle : public GltfWriteTest {
protected:
    void expectValid(const std::filesystem::path& file)
    {
        const ValidationOutcome outcome = validateGltfFile(file);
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
        ASSERT_EQ(doc["meshes"].size(), 1u);
        const json& primitives = doc["meshes"][0]["primitives"];
        ASSERT_EQ(primitives.size(), 2u);
        EXPECT_EQ(primitives[0]["material"], 0);
        EXPECT_EQ(primitives[1]["material"], 1);

        qvnx::Asset back;
        const qvn::Result read = qvnx::gltf::importGltf(path(name).string(), back, binary);
        ASSERT_TRUE(read.ok()) << name << ": " << read.messageText();
        ASSERT_EQ(back.meshes.size(), 1u) << name;
        const qvnx::Mesh& mesh = *back.meshes[0];
        EXPECT_EQ(mesh.positionIndices.size(), 36u) << name;
        EXPECT_EQ(cornersOf(mesh), expected) << name;
        EXPECT_EQ(back.rootNode.children.size(), 2u) << name;
        ASSERT_EQ(mesh.morphTargets.size(), 2u) << name;
    }
}

} // namespace
} // namespace gltfwrite_test
