#include "asset/Asset.h"

#include "material/SlotMaterial.h"

#include <unordered_set>

namespace qvnx {

namespace {

// True when some used material of the mesh that lies inside the group list has an active
// slot material for which test holds. Groups without one never satisfy a test.
template <class Test>
bool anyUsedMaterial(const Asset& asset, const Mesh& mesh, Test test)
{
    std::vector<std::int32_t> used;
    mesh.collectMaterialIndices(used);
    for (std::int32_t index : used) {
        if (index < 0 || static_cast<std::size_t>(index) >= asset.materialGroups.size())
            continue;
        const std::shared_ptr<qvnmat::SlotMaterial> material =
            qvnmat::activeSlotMaterial(asset.materialGroups[static_cast<std::size_t>(index)]);
        if (material && test(*material))
            return true;
    }
    return false;
}

// Pre-order: the node and its descendants whose mesh index is meshIndex.
void listNodesWithMesh(const Node& node, std::int32_t meshIndex, std::vector<const Node*>& out)
{
    if (node.mesh == meshIndex)
        out.push_back(&node);
    for (const Node& child : node.children)
        listNodesWithMesh(child, meshIndex, out);
}

// Children are held by value, so every node of the tree is a distinct node.
std::uint64_t countTreeNodes(const Node& node)
{
    std::uint64_t count = 1;
    for (const Node& child : node.children)
        count += countTreeNodes(child);
    return count;
}

} // namespace

std::uint64_t Asset::countInstancesOfMesh(std::int32_t meshIndex) const
{
    std::uint64_t count = 0;
    rootNode.countInstancesOfMesh(meshIndex, count);
    return count;
}

std::vector<Node*> collectNodesWithMesh(const Asset&, std::int32_t meshIndex, Node* start)
{
    std::vector<Node*> nodes;
    if (start != nullptr)
        start->listNodesWithMesh(meshIndex, nodes);
    return nodes;
}

bool Asset::isMeshOpaque(const Mesh& mesh) const
{
    return !anyUsedMaterial(*this, mesh, [](const qvnmat::SlotMaterial& m) { return !m.isOpaque(); });
}

bool Asset::meshUsesAlphaMode(const Mesh& mesh) const
{
    return anyUsedMaterial(*this, mesh, [](const qvnmat::SlotMaterial& m) { return m.hasAlphaMode(); });
}

bool Asset::meshUsesNormalMap(const Mesh& mesh) const
{
    return anyUsedMaterial(*this, mesh, [](const qvnmat::SlotMaterial& m) { return m.getNormalTexture() != nullptr; });
}

bool Asset::meshHasTexturedMaterial(const Mesh& mesh) const
{
    return anyUsedMaterial(*this, mesh, [](const qvnmat::SlotMaterial& m) { return m.hasTextures(); });
}

bool Asset::meshesUseSeveralMaterials(
    const std::set<std::int32_t>& meshIndices,
    const std::map<std::int32_t, std::map<std::int32_t, std::int32_t>>& overrides) const
{
    std::set<std::int32_t> effective;
    for (std::int32_t meshIndex : meshIndices) {
        if (meshIndex < 0 || static_cast<std::size_t>(meshIndex) >= meshes.size() ||
            !meshes[static_cast<std::size_t>(meshIndex)])
            continue;
        const std::vector<std::int32_t> used = meshes[static_cast<std::size_t>(meshIndex)]->getMaterialIndices();
        std::vector<const Node*> nodes;
        listNodesWithMesh(rootNode, meshIndex, nodes);
        for (const Node* node : nodes) {
            const auto nodeOverrides = overrides.find(node->id);
            for (std::int32_t material : used) {
                std::int32_t value = material;
                if (nodeOverrides != overrides.end()) {
                    const auto replacement = nodeOverrides->second.find(material);
                    if (replacement != nodeOverrides->second.end())
                        value = replacement->second;
                }
                effective.insert(value);
            }
        }
    }
    return effective.size() > 1 || effective.count(-1) != 0;
}

bool Asset::hasAnimatedTopLevelNodes() const
{
    // Channel targets compare by the 32 bits of the node id.
    std::unordered_set<std::uint32_t> targets;
    for (const Animation& animation : animations)
        for (const Animation::Channel& channel : animation.channels)
            targets.insert(static_cast<std::uint32_t>(channel.target.node));
    for (const Node& child : rootNode.children) {
        if (child.skin >= 0 || targets.count(static_cast<std::uint32_t>(child.id)) != 0)
            return true;
    }
    return false;
}

std::uint64_t Asset::countDrawCalls() const
{
    std::uint64_t calls = 0;
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        if (meshes[i])
            calls += countInstancesOfMesh(static_cast<std::int32_t>(i)) * meshes[i]->countMaterialRuns();
    }
    return calls;
}

std::uint64_t Asset::countSubMeshes() const
{
    std::uint64_t runs = 0;
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (mesh)
            runs += mesh->countMaterialRuns();
    }
    return runs;
}

std::uint64_t Asset::countNodes() const { return countTreeNodes(rootNode); }

std::uint64_t Asset::countSingleIndexedVertices() const
{
    std::uint64_t count = 0;
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (!mesh)
            continue;
        const bool withUvs = mesh->getNumUvSets() > 0 && meshHasTexturedMaterial(*mesh);
        const bool withTangents = withUvs && meshUsesNormalMap(*mesh);
        // Counting gathers the attributes the conversion would unify, which creates normals
        // and tangent frames on the mesh it runs on: count on a copy so that a report never
        // changes what a later export of the same asset writes.
        Mesh copy(*mesh);
        count += copy.countSingleIndexedVertices(withUvs, withTangents);
    }
    return count;
}

} // namespace qvnx
