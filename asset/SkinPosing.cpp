/*
 * Bakes linear blend skinning into the vertex data of an asset's meshes. indexTree first walks the
 * node tree once, recording world matrices by node id and which node draws each mesh. For each
 * mesh that qualifies, jointMatrices then combines those worlds with the skin's inverse bind
 * matrices, and poseSkinnedMeshes writes the result into a copy that replaces the mesh in the
 * asset. Nodes and skins are only read, so the recorded matrices hold for the whole run.
 */
#include "asset/SkinPosing.h"

#include "asset/Asset.h"
#include "asset/BufferData.h"
#include "asset/Mesh.h"

#include <Eigen/LU>

#include <map>
#include <vector>

namespace qvnx {

namespace {

// The node and world are those of the first node found drawing the mesh. The count runs on past
// it, so that poseSkinnedMeshes can pass over a mesh drawn more than once, which no single pose
// would fit.
struct DrawingNode {
    const Node* node = nullptr;
    Eigen::Matrix4d world = Eigen::Matrix4d::Identity();
    int count = 0;
};

// World matrices by node id and the nodes drawing each mesh, walked with an explicit stack.
void indexTree(const Asset& asset, std::map<std::int32_t, Eigen::Matrix4d>& worlds,
               std::map<std::int32_t, DrawingNode>& drawing)
{
    std::vector<std::pair<const Node*, Eigen::Matrix4d>> stack{{&asset.rootNode, Eigen::Matrix4d::Identity()}};
    while (!stack.empty()) {
        // The pair is copied, since pop_back destroys the element and a reference to it would
        // dangle.
        const auto [node, parent] = stack.back();
        stack.pop_back();
        const Eigen::Matrix4d world = parent * node->getLocalMatrix();
        worlds.emplace(node->id, world);
        if (node->mesh >= 0) {
            DrawingNode& entry = drawing[node->mesh];
            if (entry.count++ == 0) {
                entry.node = node;
                entry.world = world;
            }
        }
        for (const Node& child : node->children)
            stack.push_back({&child, world});
    }
}

// The joint matrices world(joint) * inverseBind(joint) of the skin; empty when a joint or
// its matrix is missing.
std::vector<Eigen::Matrix4d> jointMatrices(const Skin& skin, const std::map<std::int32_t, Eigen::Matrix4d>& worlds)
{
    // Checking the count here keeps getElement within the buffer for each joint below. A skin
    // without joints also ends in an empty result, which the caller takes as a reason to leave the
    // mesh alone.
    if (!skin.inverseBindMatrices || skin.inverseBindMatrices->elementCount() < skin.joints.size())
        return {};
    std::vector<Eigen::Matrix4d> out;
    for (std::size_t j = 0; j < skin.joints.size(); ++j) {
        const auto world = worlds.find(skin.joints[j]);
        if (world == worlds.end())
            return {};
        double m[16];
        skin.inverseBindMatrices->getElement(j, m);
        // Eigen reads the 16 numbers column by column, so m[12], m[13] and m[14] are the
        // translation.
        out.push_back(world->second * Eigen::Map<const Eigen::Matrix4d>(m));
    }
    return out;
}

} // namespace

void poseSkinnedMeshes(Asset& asset)
{
    std::map<std::int32_t, Eigen::Matrix4d> worlds;
    std::map<std::int32_t, DrawingNode> drawing;
    indexTree(asset, worlds, drawing);
    for (const auto& [meshIndex, entry] : drawing) {
        const Node& node = *entry.node;
        if (entry.count != 1 || node.skin < 0 || std::size_t(node.skin) >= asset.skins.size() ||
            !asset.skins[std::size_t(node.skin)] || std::size_t(meshIndex) >= asset.meshes.size())
            continue;
        const std::shared_ptr<Mesh>& source = asset.meshes[std::size_t(meshIndex)];
        const std::size_t vertices = source ? source->positions->size() / 3 : 0;
        // Each vertex needs exactly four joints and four weights: 100 vertices need 400 of each.
        if (vertices == 0 || source->joints.size() != 4 * vertices || source->weights.size() != 4 * vertices)
            continue;
        const std::vector<Eigen::Matrix4d> joints = jointMatrices(*asset.skins[std::size_t(node.skin)], worlds);
        if (joints.empty())
            continue;
        bool inRange = true;
        // One joint number outside the skin leaves the whole mesh unposed; the check comes before
        // the blending because that indexes joints without a test.
        for (const std::uint32_t joint : source->joints)
            inRange = inRange && joint < joints.size();
        if (!inRange)
            continue;

        // Per vertex: the blended matrix, brought into the node's space.
        const Eigen::Matrix4d toNode = entry.world.inverse();
        std::vector<Eigen::Matrix4d> blended(vertices, Eigen::Matrix4d::Zero());
        for (std::size_t v = 0; v < vertices; ++v) {
            // The weights are used as stored, without scaling them to a sum of 1. Two joints
            // weighted 0.5 each, one shifting by 2 along x and the other by 0, shift the vertex by
            // 1.
            for (std::size_t k = 4 * v; k < 4 * v + 4; ++k)
                blended[v] += source->weights[k] * joints[source->joints[k]];
            blended[v] = toNode * blended[v];
        }
        auto posed = std::make_shared<Mesh>(*source);
        // The positions buffer may be shared with other meshes, so the copy takes its own before
        // anything is written.
        qvn::DoubleVector& positions = posed->ownPositions();
        for (std::size_t v = 0; v < vertices; ++v) {
            const Eigen::Vector4d p =
                blended[v] * Eigen::Vector4d(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2], 1.0);
            for (std::size_t c = 0; c < 3; ++c)
                positions[3 * v + c] = p[Eigen::Index(c)];
        }
        // Normals follow the vertex of their first corner; the transpose of the inverse keeps
        // them perpendicular under non-uniform scales.
        const std::size_t normalCount = posed->normals.size() / 3;
        // A normal that no corner uses keeps -1 here and is left unposed.
        std::vector<std::int64_t> vertexOfNormal(normalCount, -1);
        for (std::size_t corner = 0; corner < posed->normalIndices.size() && corner < posed->positionIndices.size();
             ++corner) {
            const std::uint32_t n = posed->normalIndices[corner];
            if (n < normalCount && vertexOfNormal[n] < 0)
                vertexOfNormal[n] = posed->positionIndices[corner];
        }
        for (std::size_t n = 0; n < normalCount; ++n) {
            if (vertexOfNormal[n] < 0 || std::size_t(vertexOfNormal[n]) >= vertices)
                continue;
            const Eigen::Matrix3d normalMatrix =
                blended[std::size_t(vertexOfNormal[n])].topLeftCorner<3, 3>().inverse().transpose();
            Eigen::Vector3d normal(posed->normals[3 * n], posed->normals[3 * n + 1], posed->normals[3 * n + 2]);
            normal = normalMatrix * normal;
            if (normal.allFinite() && normal.norm() > 0.0)
                normal.normalize();
            for (std::size_t c = 0; c < 3; ++c)
                posed->normals[3 * n + c] = normal[Eigen::Index(c)];
        }
        // This assignment must come last: source is a reference to this same slot and names the
        // posed mesh from here on.
        asset.meshes[std::size_t(meshIndex)] = posed;
    }
}

} // namespace qvnx
