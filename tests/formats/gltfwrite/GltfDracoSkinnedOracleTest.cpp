// A skinned, animated asset written as a Draco-compressed GLB: the independent glTF validator
// accepts it, and Debian's draco_decoder decodes every compressed primitive to the vertex and
// face counts its accessors declare.

#include "tests/formats/gltfwrite/GltfDracoTestSupport.h"
#include "tests/formats/gltfwrite/GltfValidator.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <fstream>

extern char** environ;

namespace gltfwrite_test {
namespace {

namespace fs = std::filesystem;

// A two-material grid skinned to a chain of four joints, with one animation that turns the
// first joint and moves the last.
void buildSkinnedDracoAsset(qvnx::Asset& asset)
{
    // Eight by eight cells of two triangles each, 128 in all, shared between two materials.
    auto mesh = makeDracoGrid(8, true);
    addSkinWeights(*mesh);
    asset.meshes.push_back(mesh);
    // Emptying the list first makes red group 0 and blue group 1, the indices the grid's triangles
    // refer to.
    asset.materialGroups.clear();
    asset.materialGroups.push_back(colouredGroup(0.8, 0.1, 0.1, "red"));
    asset.materialGroups.push_back(colouredGroup(0.1, 0.1, 0.8, "blue"));
    // The skin is named by index before it exists; it becomes number 0 when it is pushed further
    // down.
    addMeshNode(asset.rootNode, 0, "skinned").skin = 0;

    std::vector<std::int32_t> jointIds;
    qvnx::Node* parent = &asset.rootNode;
    for (int j = 0; j < 4; ++j) {
        qvnx::Node joint;
        joint.transformKind = 1;
        joint.name = "joint" + std::to_string(j);
        // Translations are relative to the parent, so the four joints stand at x = 0, 2, 4 and 6.
        joint.translation = Eigen::Vector3d(j == 0 ? 0.0 : 2.0, 0.0, 0.0);
        jointIds.push_back(joint.id);
        // The tree receives a copy of the node, and the skin and animation find it by the id noted
        // just before, so the copy has to keep that id.
        parent->children.push_back(joint);
        // Must point at the copy in the tree and not at the local joint, which dies with this
        // pass. The pointer stays valid because nothing more is added to the list it points into.
        parent = &parent->children.back();
    }
    auto skin = std::make_shared<qvnx::Skin>();
    skin->name = "chain";
    skin->joints = jointIds;
    skin->skeleton = jointIds[0];
    // Sixteen floats per joint, column by column. The diagonal sits at offsets 0, 5, 10 and 15 and
    // the x translation at 12.
    std::vector<float> matrices(16 * 4, 0.0f);
    for (int j = 0; j < 4; ++j) {
        for (int d = 0; d < 4; ++d)
            matrices[static_cast<std::size_t>(16 * j + 5 * d)] = 1.0f;
        // Undoes the joint's rest position: joint 3 stands at x = 6, so element 60 becomes -6.
        matrices[static_cast<std::size_t>(16 * j + 12)] = -2.0f * static_cast<float>(j);
    }
    skin->inverseBindMatrices = floatData(qvnx::MAT4, matrices);
    asset.skins.push_back(skin);

    // Both samplers share these three key times, so the rotation needs 3 x 4 values and the
    // translation 3 x 3.
    const auto keyTimes = floatData(qvnx::SCALAR, {0.0f, 0.5f, 1.0f});
    qvnx::Animation animation;
    animation.name = "bend";
    // The middle quaternion is a turn of 45 degrees about z (0.3827 is the sine of 22.5 degrees).
    // The second sampler starts and ends at the joint's rest offset of 2, 0, 0, so both movements
    // return to the rest pose.
    animation.samplers = {
        {"LINEAR", keyTimes, floatData(qvnx::VEC4, {0, 0, 0, 1, 0, 0, 0.38268343f, 0.92387953f, 0, 0, 0, 1})},
        {"LINEAR", keyTimes, floatData(qvnx::VEC3, {2, 0, 0, 2, 1, 0, 2, 0, 0})},
    };
    qvnx::Animation::Channel turn;
    // Channels name their target by node id, not by its place among the joints.
    turn.target = {static_cast<std::uint64_t>(jointIds[0]), "rotation"};
    turn.sampler = 0;
    qvnx::Animation::Channel lift;
    lift.target = {static_cast<std::uint64_t>(jointIds[3]), "translation"};
    lift.sampler = 1;
    animation.channels = {turn, lift};
    asset.animations.push_back(animation);
}

// The count of a PLY header's element ("vertex", "face"); 0 when it has none.
std::size_t plyElementCount(const std::string& text, const std::string& element)
{
    const std::size_t at = text.find("element " + element + " ");
    // "element " plus the space after the name is 9 characters, so for "face" the number starts 13
    // characters after the match, and stoul stops at the line end.
    return at == std::string::npos ? 0 : std::stoul(text.substr(at + 9 + element.size()));
}

using GltfDracoSkinnedOracle = GltfWriteTest;

TEST_F(GltfDracoSkinnedOracle, SkinnedAnimatedDracoGlbIsValidAndDecodesToItsCounts)
{
    for (const auto mode :
         {qvnx::settings::EGeometryCompression::kDraco, qvnx::settings::EGeometryCompression::kDracoLossy}) {
        const std::string name = mode == qvnx::settings::EGeometryCompression::kDraco ? "lossless" : "lossy";
        SCOPED_TRACE(name);
        qvnx::Asset asset;
        buildSkinnedDracoAsset(asset);
        qvnx::settings::SExport entry = gltfFamilyEntry(1);
        gltfSettingsOf(entry).geometryCompression.value = mode;
        ASSERT_TRUE(write(asset, entry, name + ".glb", true)) << log.err.str();

        const ValidationOutcome outcome = validateGltfFile(path(name + ".glb"));
        ASSERT_TRUE(outcome.ran) << outcome.messages;
        EXPECT_EQ(outcome.errors, 0) << outcome.messages;

        // Parses the very file the validator has just checked, so both judgements concern the same
        // bytes.
        const GlbParts glb = parseGlb(readBytes(path(name + ".glb")));
        ASSERT_TRUE(glb.ok);
        ASSERT_EQ(glb.doc["skins"].size(), 1u);
        EXPECT_EQ(glb.doc["skins"][0]["joints"].size(), 4u);
        ASSERT_EQ(glb.doc["animations"].size(), 1u);
        EXPECT_EQ(glb.doc["animations"][0]["channels"].size(), 2u);

        const json& primitives = glb.doc["meshes"][0]["primitives"];
        ASSERT_EQ(primitives.size(), 2u); // one per material
        std::size_t faces = 0;
        for (std::size_t p = 0; p < primitives.size(); ++p) {
            SCOPED_TRACE("primitive " + std::to_string(p));
            const json& draco = primitives[p]["extensions"]["KHR_draco_mesh_compression"];
            // The skin's attributes travel inside the compressed stream.
            EXPECT_TRUE(draco["attributes"].contains("JOINTS_0"));
            EXPECT_TRUE(draco["attributes"].contains("WEIGHTS_0"));
            const json& view = glb.doc["bufferViews"][draco["bufferView"].get<std::size_t>()];
            const std::size_t offset = view["byteOffset"];
            const std::size_t length = view["byteLength"];
            // Must hold before the bytes are taken from the binary chunk below, or the copy would
            // run past its end.
            ASSERT_LE(offset + length, glb.bin.size());
            const fs::path drc = path(name + std::to_string(p) + ".drc");
            const fs::path ply = path(name + std::to_string(p) + ".ply");
            // The temporary stream is closed at the end of the statement, before the decoder
            // starts.
            std::ofstream(drc, std::ios::binary)
                .write(reinterpret_cast<const char*>(glb.bin.data() + offset), static_cast<std::streamsize>(length));
            ASSERT_EQ(qvntest::runProgram({"draco_decoder", "-i", drc.string(), "-o", ply.string()}), 0);

            const std::string text = qvntest::readFile(ply);
            const json& positions = glb.doc["accessors"][primitives[p]["attributes"]["POSITION"].get<std::size_t>()];
            const json& indices = glb.doc["accessors"][primitives[p]["indices"].get<std::size_t>()];
            EXPECT_EQ(plyElementCount(text, "vertex"), positions["count"].get<std::size_t>());
            EXPECT_EQ(plyElementCount(text, "face"), indices["count"].get<std::size_t>() / 3);
            // Adding up over the primitives catches a triangle that was lost or written twice when
            // the grid was split by material, which comparing each primitive with its own
            // accessors could not.
            faces += plyElementCount(text, "face");
        }
        EXPECT_EQ(faces, 2u * 8u * 8u); // every triangle of the grid, split by material
    }
}

} // namespace
} // namespace gltfwrite_test
