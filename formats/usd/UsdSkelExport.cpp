/*
 * Turns the skinned mesh instances deferred by the node walk into one skeleton with its bound
 * meshes. writeUsdSkeletonBlock drives it: it merges the skins in use, writes the missing
 * transforms above the first joint, defines the SkelRoot there and writes the meshes through
 * writeUsdMeshInstance, which calls back into writeUsdSkeleton. Joints are identified by node id
 * and named by the paths the walk recorded in the context, so the walk must be complete. The merge
 * replaces the asset's skins and rewrites the meshes' joint values in place, so it may run only
 * once for an export.
 */
#include "asset/Asset.h"
#include "asset/BufferData.h"
#include "asset/Mesh.h"
#include "asset/Node.h"
#include "asset/SceneRecords.h"
#include "core/MathHelpers.h"
#include "formats/usd/UsdSceneExport.h"
#include "formats/usd/lib/schema/Geom.h"
#include "formats/usd/lib/schema/Skel.h"

#include <algorithm>
#include <stdexcept>

namespace qvnx {

namespace {

using Matrix16 = std::array<double, 16>;

// Doubles as a placeholder: addAnimatedSkeletonNodes gives it to added joints, and mergeUsdSkins
// lets another skin's matrix replace an exact match.
constexpr Matrix16 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The 16 values are copied in order, without a transpose.
qvnusd::Matrix4d toUsdMatrix(const Matrix16& m)
{
    qvnusd::Matrix4d out;
    out.m = m;
    return out;
}

// A skin of the export's own, so that edits leave the skin the source asset shares with its
// copy untouched; its inverse bind matrices become 32-bit floats.
std::shared_ptr<Skin> ownedFloatSkin(const Skin& skin)
{
    auto copy = std::make_shared<Skin>(skin);
    auto matrices = std::make_shared<BufferDataT<float>>(MAT4, false);
    if (skin.inverseBindMatrices) {
        const BufferData& source = *skin.inverseBindMatrices;
        if (source.componentCount() != 16)
            throw std::runtime_error("The inverse bind matrices of skin '" + skin.name + "' are no 4x4 matrices.");
        Matrix16 element{};
        for (std::size_t i = 0; i < source.elementCount(); ++i) {
            source.getElement(i, element.data());
            matrices->values.insert(matrices->values.end(), element.begin(), element.end());
        }
    }
    // Until here the copied skin still shares the source's matrix buffer. Giving it the new one
    // makes later appends private to the export; a skin without matrices ends up with an empty
    // buffer.
    copy->inverseBindMatrices = matrices;
    return copy;
}

Matrix16 inverseBindMatrix(const Skin& skin, std::size_t joint)
{
    // The component count is checked because getElement fills an array of exactly 16 values. A
    // missing matrix is an error here, not an identity.
    if (!skin.inverseBindMatrices || joint >= skin.inverseBindMatrices->elementCount() ||
        skin.inverseBindMatrices->componentCount() != 16)
        throw std::runtime_error("Joint " + std::to_string(joint) + " of skin '" + skin.name +
                                 "' has no inverse bind matrix.");
    Matrix16 m{};
    skin.inverseBindMatrices->getElement(joint, m.data());
    return m;
}

// A node without a recorded path has depth 0 and so sorts before the others; /root/Hip/Knee has
// depth 3.
std::size_t pathDepth(const UsdExportContext& context, std::int32_t nodeId)
{
    const auto path = context.nodePaths.find(static_cast<std::uint32_t>(nodeId));
    // The "/" characters of an absolute prim path: one for each prim name.
    return path == context.nodePaths.end() ? 0 : path->second.primNameCount();
}

qvnusd::Path recordedPath(const UsdExportContext& context, std::int32_t nodeId)
{
    const auto path = context.nodePaths.find(static_cast<std::uint32_t>(nodeId));
    return path == context.nodePaths.end() ? qvnusd::Path() : path->second;
}

// The nodes between the skin's root and its joints: the root, the joints and every
// ancestor of a joint below the root (up to the top-level node when the root is not above).
std::set<std::int32_t> skinChainIds(Asset& asset, const std::shared_ptr<Skin>& skin)
{
    // Being an ordered set, it drops ancestors shared by several joints and yields ascending ids,
    // which fixes the order in which new joints are appended.
    std::set<std::int32_t> ids;
    const Node* root = asset.findSkeletonRoot(skin);
    if (root)
        ids.insert(root->id);
    for (const std::int32_t joint : skin->joints) {
        ids.insert(joint);
        // For a path of asset root, A, R, B, J with skeleton root R and joint J, k runs 4, 3, 2: J
        // is passed over, B is added and R ends the loop. The loop condition keeps k at 1 or more,
        // and an empty path gives no pass.
        const std::vector<Node*> path = asset.getNodePath(static_cast<std::uint32_t>(joint));
        // path[0] is the asset root; walk from the joint's parent upward.
        for (std::size_t k = path.size(); k-- > 1;) {
            if (path[k]->id == joint)
                continue;
            if (root && path[k]->id == root->id)
                break;
            ids.insert(path[k]->id);
        }
    }
    return ids;
}

// Each joint is named by its full prim path. The skeleton and its animation both take their names
// from here, which matters because UsdSkel matches animation joints to skeleton joints by name.
qvnusd::Value jointTokens(const UsdExportContext& context, const std::vector<std::int32_t>& joints)
{
    std::vector<qvnusd::Token> tokens;
    tokens.reserve(joints.size());
    for (const std::int32_t joint : joints)
        tokens.emplace_back(recordedPath(context, joint).text());
    return tokens;
}

} // namespace

// Reads channelsByTarget, so the exported animation must be chosen first, and it has to run before
// mergeUsdSkins for the added joints to reach the merged skin.
void addAnimatedSkeletonNodes(Asset& asset, UsdSceneExportState& state)
{
    for (std::shared_ptr<Skin>& skin : asset.skins) {
        if (!skin)
            continue;
        const std::set<std::int32_t> chain = skinChainIds(asset, skin);
        std::vector<std::int32_t> added;
        for (const std::int32_t id : chain) {
            const bool isJoint = std::find(skin->joints.begin(), skin->joints.end(), id) != skin->joints.end();
            if (!isJoint && state.channelsByTarget.count(static_cast<std::uint32_t>(id)))
                added.push_back(id);
        }
        if (added.empty())
            continue;
        // The slot now holds the export's own copy, whose buffer ownedFloatSkin creates as
        // BufferDataT<float>; the cast below depends on that.
        skin = ownedFloatSkin(*skin);
        auto& matrices = static_cast<BufferDataT<float>&>(*skin->inverseBindMatrices);
        // Joints and matrices grow in step, which relies on the skin having had one matrix per
        // joint. Appending keeps existing mesh joint values valid: joints 5 7 become 5 7 6, and
        // value 1 still means node 7.
        for (const std::int32_t id : added) {
            skin->joints.push_back(id);
            matrices.values.insert(matrices.values.end(), kIdentity.begin(), kIdentity.end());
        }
    }
}

std::shared_ptr<Skin> mergeUsdSkins(Asset& asset, UsdSceneExportState& state, UsdExportContext& context)
{
    // Only skins used by a deferred mesh take part; the others are gone from the asset after the
    // merge.
    std::set<std::int32_t> skinIndices;
    for (const auto& [mesh, skins] : state.deferredSkinnedMeshes)
        skinIndices.insert(skins.begin(), skins.end());
    if (skinIndices.empty())
        return nullptr;
    const auto skinAt = [&asset](std::int32_t index) -> const Skin& {
        if (index < 0 || static_cast<std::size_t>(index) >= asset.skins.size() || !asset.skins[index])
            throw std::runtime_error("A node refers to skin " + std::to_string(index) + ", which does not exist.");
        return *asset.skins[static_cast<std::size_t>(index)];
    };

    // One matrix per joint node, keyed by id. The first skin to name a joint sets its matrix,
    // unless that is the identity and a later skin has another: identity in skin 0 and a
    // translation in skin 1 keeps the translation.
    std::map<std::int32_t, Matrix16> matrices;
    for (const std::int32_t index : skinIndices) {
        const Skin& skin = skinAt(index);
        for (std::size_t j = 0; j < skin.joints.size(); ++j) {
            const Matrix16 m = inverseBindMatrix(skin, j);
            const auto [entry, inserted] = matrices.emplace(skin.joints[j], m);
            if (!inserted && entry->second == kIdentity && m != kIdentity)
                entry->second = m;
        }
    }
    // The map yields ascending ids, and the stable sort then orders by depth. Ids 3, 5 and 9 at
    // depths 3, 2 and 2 become 5, 9, 3.
    std::vector<std::int32_t> joints;
    for (const auto& [id, matrix] : matrices)
        joints.push_back(id);
    // Parents before children; equal depths keep ascending ids.
    std::stable_sort(joints.begin(), joints.end(), [&context](std::int32_t a, std::int32_t b) {
        return pathDepth(context, a) < pathDepth(context, b);
    });
    std::map<std::int32_t, std::uint32_t> mergedIndex;
    for (std::size_t k = 0; k < joints.size(); ++k)
        mergedIndex[joints[k]] = static_cast<std::uint32_t>(k);

    for (const auto& [meshIndex, skins] : state.deferredSkinnedMeshes) {
        // A mesh used with several skins has a single set of joint values, so one skin must
        // interpret them: the one with the most joints, or the lowest index among equals.
        const Skin* reference = nullptr;
        for (const std::int32_t index : skins) {
            const Skin& skin = skinAt(index);
            if (!reference || skin.joints.size() > reference->joints.size())
                reference = &skin;
        }
        if (meshIndex < 0 || static_cast<std::size_t>(meshIndex) >= asset.meshes.size() || !asset.meshes[meshIndex])
            continue;
        Mesh& mesh = *asset.meshes[static_cast<std::size_t>(meshIndex)];
        for (std::uint32_t& value : mesh.joints) {
            if (value >= reference->joints.size())
                throw std::runtime_error("Mesh " + std::to_string(meshIndex) + " refers to joint " +
                                         std::to_string(value) + " of a skin with " +
                                         std::to_string(reference->joints.size()) + " joints.");
            // Goes from skin slot to node id to merged slot. With reference joints 5 7 and node 7
            // at merged slot 4, value 1 becomes 4. The lookup finds an entry because the reference
            // skin's joints all went into the merge.
            value = mergedIndex.at(reference->joints[value]);
        }
    }

    auto merged = std::make_shared<Skin>();
    merged->joints = joints;
    // As the joints are sorted by depth, the first is a shallowest one. The -1 for an empty list
    // makes writeUsdSkeletonBlock stop.
    merged->skeleton = joints.empty() ? -1 : joints.front();
    auto mergedMatrices = std::make_shared<BufferDataT<float>>(MAT4, false);
    for (const std::int32_t joint : joints)
        for (const double value : matrices.at(joint))
            mergedMatrices->values.push_back(static_cast<float>(value));
    merged->inverseBindMatrices = mergedMatrices;
    // From here on the old skin indices, including those in deferredSkinnedMeshes, no longer name
    // skins of the asset; the merged skin is index 0.
    asset.skins = {merged};
    return merged;
}

void writeUsdSkeleton(Asset& asset, std::int32_t skinIndex, qvnusd::Stage& stage, const qvnusd::Path& animationPath,
                      const qvnusd::Path& skeletonPath, UsdExportContext& context, UsdSceneExportState& state)
{
    if (skinIndex < 0 || static_cast<std::size_t>(skinIndex) >= asset.skins.size() || !asset.skins[skinIndex])
        return;
    const Skin& skin = *asset.skins[static_cast<std::size_t>(skinIndex)];
    if (state.animation) {
        const qvnusd::Prim animation = qvnusd::defineSkelAnimation(stage, animationPath);
        const std::vector<std::int32_t> animated = writeUsdSkelAnimation(asset, skin, animation, state);
        qvnusd::animationJoints(animation).set(jointTokens(context, animated));
    }
    const qvnusd::Prim skeleton = qvnusd::defineSkeleton(stage, skeletonPath);
    if (state.animation)
        qvnusd::skelAnimationSource(skeleton).setTargets({animationPath});

    // USD stores the bind pose itself, not its inverse, so each matrix is inverted back: a
    // translation by (0, -2, 0) becomes (0, 2, 0).
    std::vector<qvnusd::Matrix4d> bindTransforms;
    const std::size_t matrixCount = skin.inverseBindMatrices ? skin.inverseBindMatrices->elementCount() : 0;
    for (std::size_t i = 0; i < matrixCount; ++i) {
        qvn::Matrix4 inverse{};
        qvn::invertMatrix4(inverseBindMatrix(skin, i), inverse);
        bindTransforms.push_back(toUsdMatrix(inverse));
    }
    qvnusd::skeletonBindTransforms(skeleton).set(std::move(bindTransforms));

    const std::map<std::int32_t, Node*> nodes = asset.getNodesById();
    // Rest transforms are the nodes' local matrices. A joint without a node keeps the identity, so
    // that this array stays as long as the joint list written below.
    std::vector<qvnusd::Matrix4d> restTransforms;
    for (const std::int32_t joint : skin.joints) {
        const auto node = nodes.find(joint);
        Matrix16 local = kIdentity;
        if (node != nodes.end()) {
            const Eigen::Matrix4d m = node->second->getLocalMatrix();
            std::copy(m.data(), m.data() + 16, local.begin());
        }
        restTransforms.push_back(toUsdMatrix(local));
    }
    qvnusd::skeletonRestTransforms(skeleton).set(std::move(restTransforms));
    qvnusd::skeletonJoints(skeleton).set(jointTokens(context, skin.joints));
}

void writeUsdSkeletonBlock(Asset& asset, qvnusd::Stage& stage, UsdExportContext& context, UsdSceneExportState& state)
{
    if (state.animation)
        qvnusd::defineScope(stage, qvnusd::Path("/Animations"));
    const std::shared_ptr<Skin> merged = mergeUsdSkins(asset, state, context);
    if (!merged || merged->skeleton < 0)
        return;
    const std::vector<Node*> chain = asset.getNodePath(static_cast<std::uint32_t>(merged->skeleton));
    // Starts at 1 to leave out the asset root. Nodes the walk already wrote are skipped, and so is
    // the first joint, whose path becomes the SkelRoot.
    for (std::size_t k = 1; k < chain.size(); ++k) {
        const Node& node = *chain[k];
        if (node.id == merged->skeleton || context.writtenNodeIds.count(node.id))
            continue;
        const qvnusd::Path path = recordedPath(context, node.id);
        writeNodeXform(node, stage, path.isEmpty() ? qvnusd::Path::absoluteRoot() : path, state);
    }
    const qvnusd::Path skeletonRootPath = recordedPath(context, merged->skeleton);
    if (skeletonRootPath.isEmpty())
        throw std::runtime_error("The skeleton's first joint is no node of the scene.");
    // UsdSkel skins only what lies below a SkelRoot, so the skeleton and the meshes all go under
    // this path. Each mesh is written once, however many skins it was met with, and always with
    // skin 0, the merged one; the first call also writes the Skeleton.
    for (const auto& [meshIndex, skins] : state.deferredSkinnedMeshes) {
        qvnusd::defineSkelRoot(stage, skeletonRootPath);
        writeUsdMeshInstance(meshIndex, 0, skeletonRootPath, stage, context, state);
    }
}

} // namespace qvnx
