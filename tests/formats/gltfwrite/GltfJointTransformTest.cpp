// Joints whose local matrix holds a shear (a node inheriting rotation and scale apart under a
// non-uniform parent scale): written with translation, rotation and scale and a rotation
// node below, the skinned mesh and every node staying where they were.

#include "asset/Transform.h"
#include "formats/gltf/GltfJointTransforms.h"
#include "tests/formats/gltfwrite/GltfValidator.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"

#include <Eigen/Geometry>

namespace gltfwrite_test {
namespace {

// The world matrix of a node: the local matrices from the root down to it.
Eigen::Matrix4d worldOf(qvnx::Asset& asset, std::int32_t id)
{
    Eigen::Matrix4d world = Eigen::Matrix4d::Identity();
    for (const qvnx::Node* node : asset.getNodePath(static_cast<std::uint32_t>(id)))
        world = world * node->getLocalMatrix();
    return world;
}

Eigen::Matrix4d inverseBind(const qvnx::Skin& skin, std::size_t joint)
{
    const auto& values = dynamic_cast<const qvnx::BufferDataT<float>&>(*skin.inverseBindMatrices).values;
    Eigen::Matrix4d m;
    for (int k = 0; k < 16; ++k)
        m(k % 4, k / 4) = values[16 * joint + std::size_t(k)];
    return m;
}

// The skinned positions as glTF readers compute them: the weighted joint matrices (joint
// world times inverse bind matrix) applied to each vertex.
std::vector<Eigen::Vector3d> skinnedPositions(qvnx::Asset& asset)
{
    const qvnx::Mesh& mesh = *asset.meshes[0];
    const qvnx::Skin& skin = *asset.skins[0];
    std::vector<Eigen::Vector3d> out;
    for (std::size_t v = 0; v < mesh.positions->size() / 3; ++v) {
        const Eigen::Vector4d p((*mesh.positions)[3 * v], (*mesh.positions)[3 * v + 1], (*mesh.positions)[3 * v + 2],
                                1.0);
        Eigen::Vector4d sum = Eigen::Vector4d::Zero();
        for (std::size_t k = 4 * v; k < 4 * v + 4; ++k)
            sum +=
                mesh.weights[k] * (worldOf(asset, skin.joints[mesh.joints[k]]) * inverseBind(skin, mesh.joints[k]) * p);
        out.push_back(sum.head<3>());
    }
    return out;
}

// root -> hip (TRS, non-uniform scale) -> sheared (matrix with a shear) -> tip (TRS), with a
// plain mesh node under tip; a strip skinned half to the sheared joint, half to the tip.
struct ShearedRig {
    qvnx::Asset asset;
    std::int32_t hip = -1, sheared = -1, tip = -1, prop = -1;

    ShearedRig()
    {
        asset.meshes.push_back(makeStrip(4));
        asset.meshes.push_back(makeStrip(2));
        asset.materialGroups.push_back(colouredGroup(0.8, 0.2, 0.2, "red"));
        addMeshNode(asset.rootNode, 0, "skinned").skin = 0;
        qvnx::Node& hipNode = addMeshNode(asset.rootNode, -1, "hip");
        hipNode.scale = Eigen::Vector3d(3.0, 1.0, 0.5);
        hipNode.rotation = Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()));
        hip = hipNode.id;
        qvnx::Node& shearedNode = addMeshNode(hipNode, -1, "sheared");
        Eigen::Matrix4d shear = Eigen::Matrix4d::Identity();
        shear.topLeftCorner<3, 3>() << 1.0, 0.4, 0.0, 0.0, 1.0, 0.2, 0.0, 0.0, 1.0;
        shear.topLeftCorner<3, 3>() =
            Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitZ()).toRotationMatrix() * shear.topLeftCorner<3, 3>();
        shear.block<3, 1>(0, 3) << 0.5, 1.0, 0.0;
        shearedNode.setMatrix(shear);
        sheared = shearedNode.id;
        qvnx::Node& tipNode = addMeshNode(shearedNode, -1, "tip");
        tipNode.translation = Eigen::Vector3d(0.0, 2.0, 0.0);
        tip = tipNode.id;
        prop = addMeshNode(tipNode, 1, "prop").id;

        auto skin = std::make_shared<qvnx::Skin>();
        skin->joints = {hip, sheared, tip};
        skin->skeleton = hip;
        std::vector<float> matrices;
        for (const std::int32_t joint : skin->joints) {
            const Eigen::Matrix4d inverse = worldOf(asset, joint).inverse();
            for (int k = 0; k < 16; ++k)
                matrices.push_back(static_cast<float>(inverse(k % 4, k / 4)));
        }
        skin->inverseBindMatrices = floatData(qvnx::MAT4, matrices);
        asset.skins.push_back(skin);
        qvnx::Mesh& mesh = *asset.meshes[0];
        for (std::size_t v = 0; v < mesh.positions->size() / 3; ++v) {
            mesh.joints.vector().insert(mesh.joints.vector().end(), {1, 2, 0, 0});
            mesh.weights.vector().insert(mesh.weights.vector().end(), {0.5, 0.5, 0.0, 0.0});
        }
        // A pose away from the binding, so that the check sees the joints move.
        asset.getNodePath(static_cast<std::uint32_t>(tip)).back()->translation = Eigen::Vector3d(0.3, 2.5, 0.0);
    }
};

using GltfJointTransforms = GltfWriteTest;

TEST_F(GltfJointTransforms, ShearGoesBelowTheJointsAndTheSkinStaysInPlace)
{
    ShearedRig rig;
    const std::vector<Eigen::Vector3d> before = skinnedPositions(rig.asset);
    const Eigen::Matrix4d propBefore = worldOf(rig.asset, rig.prop);
    const auto sharedMatrices = rig.asset.skins[0]->inverseBindMatrices;

    qvnx::gltf::giveJointsTrsTransforms(rig.asset);

    for (const std::int32_t joint : {rig.hip, rig.sheared, rig.tip})
        EXPECT_EQ(rig.asset.getNodePath(static_cast<std::uint32_t>(joint)).back()->transformKind, 1);
    const std::vector<Eigen::Vector3d> after = skinnedPositions(rig.asset);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t v = 0; v < before.size(); ++v)
        EXPECT_LT((after[v] - before[v]).norm(), 1e-5) << "vertex " << v;
    EXPECT_LT((worldOf(rig.asset, rig.prop) - propBefore).norm(), 1e-12);
    // The skin was shared with the caller's asset: its matrices are a copy.
    EXPECT_NE(rig.asset.skins[0]->inverseBindMatrices, sharedMatrices);
}

TEST_F(GltfJointTransforms, ShearedJointExportPassesTheValidator)
{
    ShearedRig rig;
    ASSERT_TRUE(write(rig.asset, gltfFamilyEntry(1), "rig.glb", true)) << log.err.str();
    const ValidationOutcome outcome = validateGltfFile(path("rig.glb"));
    ASSERT_TRUE(outcome.ran) << outcome.messages;
    EXPECT_EQ(outcome.errors, 0) << outcome.messages;
    const GlbParts glb = parseGlb(readBytes(path("rig.glb")));
    ASSERT_TRUE(glb.ok);
    for (const auto& node : glb.doc["nodes"])
        EXPECT_FALSE(node.contains("matrix")) << node.dump();
}

} // namespace
} // namespace gltfwrite_test
