/*
 * Answers questions about an asset's node tree by walking it from rootNode: which node has an id,
 * how the root leads to it, where a skin's skeleton begins, and which meshes and lights the tree
 * places. No index is kept between calls; lookups by id build theirs anew, so they follow the
 * current tree but cost a full walk each time. The node pointers handed out point into the tree
 * and own nothing. Asking getRootMatrix for the global scale is not a plain read: it can rewrite
 * the root's transform through scaleRoot.
 */
#include "asset/Asset.h"

#include "asset/Transform.h"
#include "core/SettingsAccess.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_set>

namespace qvnx {

namespace {

// A parent is entered before its children, so of nodes that share an id the first one in
// depth-first order wins.
void collectFirstById(Node& node, std::map<std::int32_t, Node*>& out)
{
    out.emplace(node.id, &node); // keeps an existing entry
    for (auto& child : node.children)
        collectFirstById(child, out);
}

Node* findIn(const NodeByIdIndex& nodes, std::uint64_t key)
{
    const auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : it->second;
}

} // namespace

Eigen::Matrix4d Asset::getRootMatrix(bool applyGlobalScale)
{
    if (applyGlobalScale) {
        const double factor = settingsAccess().modelScalingFactor();
        if (factor != 1.0)
            scaleRoot(factor);
    }
    return rootNode.getLocalMatrix();
}

void Asset::scaleRoot(double x)
{
    const Eigen::Vector3d current =
        rootNode.transformKind == 1 ? rootNode.scale : scalingRotationScale(rootNode.matrix.topLeftCorner<3, 3>());
    bool alreadyX = true;
    for (int k = 0; k < 3; ++k) {
        // The tolerance is relative to the smaller magnitude, so a zero factor matches only zero,
        // and the negated test makes NaN a mismatch. With x = 100, scale (1, 2, 1) becomes (100,
        // 200, 100), while (100, 100, 100) goes back to ones.
        if (!(std::abs(current[k] - x) <= 1e-12 * std::min(std::abs(x), std::abs(current[k]))))
            alreadyX = false;
    }
    const Eigen::Vector3d newScale = alreadyX ? Eigen::Vector3d::Ones() : Eigen::Vector3d(current * x);
    rootNode.setTransformKind(1);
    rootNode.scale = newScale;
}

void Asset::gatherNodesWithMesh(std::int32_t meshIndex, std::set<Node*>& out)
{
    Node::gatherNodesWithMesh(&rootNode, meshIndex, out);
}

std::map<std::int32_t, Node*> Asset::getNodesById()
{
    std::map<std::int32_t, Node*> byId;
    collectFirstById(rootNode, byId);
    return byId;
}

std::vector<Node*> Asset::getNodePath(const Node& node) { return getNodePath(static_cast<std::uint32_t>(node.id)); }

std::vector<Node*> Asset::getNodePath(std::uint32_t id)
{
    NodeByIdIndex nodes;
    rootNode.indexById(nodes);
    NodeParentIndex parents;
    rootNode.collectNodeDepths(parents, nullptr, 0);

    std::deque<Node*> path;
    Node* current = findIn(nodes, id);
    // Repeated ids can make the parent index cyclic; a path never has more nodes than the
    // tree.
    while (current != nullptr && path.size() < nodes.size()) {
        // In a tree 0 > 3 > 7, id 7 puts 7 and then 3 in front; 0 has no parent entry and ends the
        // climb, and the root is added after the loop. An unknown id gives the root alone.
        const auto parent = parents.find(static_cast<std::uint32_t>(current->id));
        if (parent == parents.end())
            break;
        path.push_front(current);
        current = findIn(nodes, parent->second);
    }
    path.push_front(&rootNode);
    return {path.begin(), path.end()};
}

Node* Asset::findSkeletonRoot(const std::shared_ptr<Skin>& skin)
{
    if (!skin)
        return nullptr;
    NodeByIdIndex nodes;
    rootNode.indexById(nodes);

    // The nodes that lie under some joint, with their parents.
    NodeParentIndex below;
    for (const std::int32_t joint : skin->joints) {
        const auto key = static_cast<std::uint32_t>(joint);
        if (below.count(key) != 0)
            continue;
        if (Node* jointNode = findIn(nodes, key))
            jointNode->collectNodeDepths(below, nullptr, 0);
    }

    NodeParentIndex parents;
    NodeDepthIndex depths;
    rootNode.collectNodeDepths(parents, &depths, 0);

    // The common ancestor of the top-level joints; all ones while there is none.
    std::uint32_t ancestor = 0xFFFFFFFFu;
    bool first = true;
    for (const std::int32_t joint : skin->joints) {
        const auto key = static_cast<std::uint32_t>(joint);
        // Joints under another joint cannot move the common ancestor up, so only the topmost ones
        // are folded in. This needs the complete set, hence the separate loop above.
        if (below.count(key) != 0)
            continue;
        ancestor = first ? key : lowestCommonAncestor(ancestor, key, parents, depths);
        first = false;
    }

    auto depthOf = [&](std::uint32_t id) {
        const auto it = depths.find(id);
        return it == depths.end() ? 0 : it->second;
    };
    const auto skeleton = static_cast<std::uint32_t>(skin->skeleton);
    // The shallower of the two wins, the skin's own skeleton node on a tie.
    return findIn(nodes, depthOf(ancestor) < depthOf(skeleton) ? ancestor : skeleton);
}

std::set<std::uint32_t> Asset::collectEmptyNodeIds() const
{
    std::set<std::uint32_t> ids;
    rootNode.collectEmptySubtreeIds(ids);
    return ids;
}

bool Asset::hasNoMeshTransforms() const
{
    const bool transformed = rootNode.hasTransform();
    if (rootNode.mesh >= 0 && transformed)
        return false;
    return std::none_of(rootNode.children.begin(), rootNode.children.end(),
                        [&](const Node& child) { return child.hasMeshUnderTransform(transformed); });
}

bool Asset::isSingleMeshWithoutTransforms(const Node& start) const
{
    std::unordered_set<std::int32_t> meshIndices;
    start.collectMeshIndices(meshIndices);
    // Two nodes with the same mesh count once. The transform test covers the whole tree, not just
    // what lies under start.
    return meshIndices.size() == 1 && hasNoMeshTransforms();
}

void Asset::collectLightPlacements(std::vector<WorldLight>& out) const
{
    rootNode.collectWorldLights(Eigen::Matrix4d::Identity(), out);
}

} // namespace qvnx
