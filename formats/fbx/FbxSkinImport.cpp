#include "formats/fbx/FbxCommon.h"
#include "formats/fbx/FbxImportContext.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace qvnx {

namespace {

// A cluster that can be a joint: present, linked to a node and not additive.
bool isUsableCluster(const qvnfbx::Cluster* cluster)
{
    return cluster && cluster->link && cluster->linkMode != qvnfbx::LinkMode::Additive;
}

// Puts (joint, weight) into the four slots kept in descending weight order; a weight not above
// the smallest kept one is dropped, and a slot with an equal weight stays ahead.
void addInfluence(FbxInfluence& influence, std::int32_t joint, double weight)
{
    if (!(weight > influence.weights[3]))
        return;
    int slot = 3;
    while (slot > 0 && influence.weights[static_cast<std::size_t>(slot - 1)] < weight) {
        influence.weights[static_cast<std::size_t>(slot)] = influence.weights[static_cast<std::size_t>(slot - 1)];
        influence.joints[static_cast<std::size_t>(slot)] = influence.joints[static_cast<std::size_t>(slot - 1)];
        --slot;
    }
    influence.weights[static_cast<std::size_t>(slot)] = weight;
    influence.joints[static_cast<std::size_t>(slot)] = joint;
}

// Scales the four weights to sum 1; weights summing to 0 stay 0.
void normalizeWeights(FbxInfluence& influence)
{
    double sum = 0;
    for (const double w : influence.weights)
        sum += w;
    if (sum > 0)
        for (double& w : influence.weights)
            w /= sum;
}

// The node's parent, its parent's parent and so on up to the top.
void collectAncestors(const qvnfbx::Node& node, std::vector<const qvnfbx::Node*>& out)
{
    for (const qvnfbx::Node* up = node.parent; up; up = up->parent)
        out.push_back(up);
}

std::vector<const qvnfbx::Node*> chainOf(const qvnfbx::Node& node)
{
    std::vector<const qvnfbx::Node*> chain{&node};
    collectAncestors(node, chain);
    return chain;
}

// The lowest node common to the chains of all links whose parent is no link: that link when
// there is one, -1 when there is none or the chains share no node.
std::int64_t findSkeletonRoot(const std::vector<const qvnfbx::Node*>& links)
{
    const std::set<const qvnfbx::Node*> linkSet(links.begin(), links.end());
    std::vector<const qvnfbx::Node*> roots;
    for (const qvnfbx::Node* link : links)
        if (!linkSet.contains(link->parent))
            roots.push_back(link);
    if (roots.empty())
        return -1;
    if (roots.size() == 1)
        return roots.front()->id;
    const std::vector<const qvnfbx::Node*> first = chainOf(*roots.front());
    std::size_t lowestCommon = 0;
    for (std::size_t r = 1; r < roots.size(); ++r) {
        const std::vector<const qvnfbx::Node*> chain = chainOf(*roots[r]);
        const std::set<const qvnfbx::Node*> chainSet(chain.begin(), chain.end());
        std::size_t k = 0;
        while (k < first.size() && !chainSet.contains(first[k]))
            ++k;
        if (k == first.size())
            return -1;
        lowestCommon = std::max(lowestCommon, k);
    }
    return first[lowestCommon]->id;
}

} // namespace

bool readSkin(FbxSkinRecord& record, const qvnfbx::Node& meshNode, const qvnfbx::Mesh& fbxMesh,
              qvnfbx::Matrix& bindMatrix)
{
    record.valid = false;
    record.meshNode = &meshNode;
    for (int d = 0; d < fbxMesh.skinCount(); ++d) {
        const qvnfbx::Skin* skin = fbxMesh.skin(d);
        if (!skin)
            continue;
        record.name = skin->name;
        if (std::any_of(skin->clusters.begin(), skin->clusters.end(), isUsableCluster))
            record.skins.push_back(skin);
    }
    if (record.skins.empty())
        return false;

    const qvnfbx::Skin& skin = *record.skins.front();
    const std::size_t pointCount = fbxMesh.controlPoints.size();
    record.influences.assign(pointCount, FbxInfluence{});
    record.linkIds.clear();
    record.inverseBindMatrices.clear();
    std::vector<const qvnfbx::Node*> links;
    // A joint's inverse bind matrix takes a point of the mesh's own space to the joint's space
    // at binding time: through the mesh node's placement, then the inverse of the joint's
    // placement at binding. The mesh node's placement is its own global transform, as other
    // readers take it, rather than the cluster's "Transform", which some writers fill with
    // other matrices (a bone-relative one), so that the skin lands where the file shows the
    // mesh.
    const qvnfbx::Matrix meshGlobal = meshNode.evaluateGlobalTransform();
    for (const qvnfbx::Cluster* cluster : skin.clusters) {
        if (!isUsableCluster(cluster))
            continue;
        // Joints count accepted clusters only, so a skipped cluster does not shift the later ones.
        const auto joint = static_cast<std::int32_t>(links.size());
        if (links.empty())
            bindMatrix = cluster->transform;
        links.push_back(cluster->link);
        record.linkIds.push_back(cluster->link->id);
        record.inverseBindMatrices.push_back(meshGlobal * cluster->transformLink.inverse());
        const std::size_t n = std::min(cluster->indices.size(), cluster->weights.size());
        for (std::size_t k = 0; k < n; ++k) {
            const int point = cluster->indices[k];
            const double weight = cluster->weights[k];
            if (point < 0 || static_cast<std::size_t>(point) >= pointCount || !std::isfinite(weight) || weight <= 0)
                continue;
            addInfluence(record.influences[static_cast<std::size_t>(point)], joint, weight);
        }
    }
    for (FbxInfluence& influence : record.influences)
        normalizeWeights(influence);
    record.skeletonRoot = findSkeletonRoot(links);
    record.valid = true;
    return true;
}

namespace {

std::shared_ptr<BufferDataT<float>> inverseBindBuffer(const std::vector<qvnfbx::Matrix>& matrices)
{
    auto buffer = std::make_shared<BufferDataT<float>>(MAT4, false);
    buffer->values.reserve(16 * matrices.size());
    for (const qvnfbx::Matrix& matrix : matrices) {
        Eigen::Matrix4d m = toMatrix4d(matrix);
        // An inverse bind matrix is affine: its last row is exactly (0, 0, 0, 1), never the
        // rounding residue of the inversion (-5e-20), which glTF readers refuse.
        m.row(3) << 0, 0, 0, 1;
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                buffer->values.push_back(static_cast<float>(m(r, c)));
    }
    return buffer;
}

} // namespace

void attachSkin(const FbxSkinRecord& record, Node& node, FbxSceneWalk& walk)
{
    Asset& asset = *walk.asset;
    if (node.skin < 0) {
        node.skin = static_cast<std::int32_t>(asset.skins.size());
        asset.skins.push_back(std::make_shared<Skin>());
    }
    Skin& skin = *asset.skins[static_cast<std::size_t>(node.skin)];
    skin.name = record.name;
    skin.inverseBindMatrices = inverseBindBuffer(record.inverseBindMatrices);
}

void connectSkins(FbxSceneWalk& walk)
{
    Asset& asset = *walk.asset;
    for (auto& [index, record] : walk.skins) {
        if (index < 0 || static_cast<std::size_t>(index) >= asset.skins.size() || !asset.skins[index])
            continue;
        Skin& skin = *asset.skins[static_cast<std::size_t>(index)];
        // A link that the walk did not meet is no joint: its inverse bind matrix goes too,
        // and the positions of the accepted clusters map onto the joints that remain.
        std::vector<std::int32_t> jointOf(record.linkIds.size(), -1);
        std::vector<qvnfbx::Matrix> kept;
        skin.joints.clear();
        for (std::size_t i = 0; i < record.linkIds.size(); ++i) {
            const auto found = walk.nodeIds.find(record.linkIds[i]);
            if (found == walk.nodeIds.end())
                continue;
            jointOf[i] = static_cast<std::int32_t>(skin.joints.size());
            skin.joints.push_back(found->second);
            if (i < record.inverseBindMatrices.size())
                kept.push_back(record.inverseBindMatrices[i]);
        }
        if (record.skeletonRoot != -1) {
            const auto root = walk.nodeIds.find(record.skeletonRoot);
            if (root != walk.nodeIds.end())
                skin.skeleton = root->second;
        }
        if (!record.mesh) {
            if (kept.size() != record.inverseBindMatrices.size())
                skin.inverseBindMatrices = inverseBindBuffer(kept);
            continue;
        }
        // A control point that no cluster weights follows the mesh's own node when that is a
        // joint, else its nearest ancestor that is one, else the mesh node made a joint (whose
        // inverse bind matrix is the identity, positions being in the mesh's space): glTF
        // readers need every vertex's weights to sum to 1.
        std::int32_t unweightedJoint = -1;
        const auto jointForUnweighted = [&]() {
            if (unweightedJoint >= 0)
                return unweightedJoint;
            for (const qvnfbx::Node* up = record.meshNode; up; up = up->parent) {
                const auto id = walk.nodeIds.find(up->id);
                if (id == walk.nodeIds.end())
                    continue;
                const auto joint = std::find(skin.joints.begin(), skin.joints.end(), id->second);
                if (joint != skin.joints.end())
                    return unweightedJoint = static_cast<std::int32_t>(joint - skin.joints.begin());
            }
            const auto own = record.meshNode ? walk.nodeIds.find(record.meshNode->id) : walk.nodeIds.end();
            if (own == walk.nodeIds.end())
                return unweightedJoint;
            unweightedJoint = static_cast<std::int32_t>(skin.joints.size());
            skin.joints.push_back(own->second);
            kept.push_back(qvnfbx::Matrix());
            return unweightedJoint;
        };
        Mesh& mesh = *record.mesh;
        mesh.joints.clear();
        mesh.weights.clear();
        mesh.joints.reserve(4 * record.influences.size());
        mesh.weights.reserve(4 * record.influences.size());
        for (const FbxInfluence& accepted : record.influences) {
            // The slots of joints that remain, in their order; the weights of dropped ones go.
            FbxInfluence influence;
            bool dropped = false;
            for (std::size_t slot = 0; slot < 4; ++slot) {
                const std::int32_t position = accepted.joints[slot];
                const std::int32_t joint =
                    position >= 0 && static_cast<std::size_t>(position) < jointOf.size() ? jointOf[position] : -1;
                if (joint >= 0)
                    addInfluence(influence, joint, accepted.weights[slot]);
                else
                    dropped = dropped || accepted.weights[slot] > 0;
            }
            if (dropped)
                normalizeWeights(influence);
            if (!(influence.weights[0] > 0) && jointForUnweighted() >= 0) {
                influence = FbxInfluence{};
                influence.joints[0] = unweightedJoint;
                influence.weights[0] = 1;
            }
            for (std::size_t slot = 0; slot < 4; ++slot) {
                mesh.joints.pushBack(static_cast<std::uint32_t>(influence.joints[slot]));
                mesh.weights.pushBack(influence.weights[slot]);
            }
        }
        skin.inverseBindMatrices = inverseBindBuffer(kept);
    }
}

} // namespace qvnx
