#include "asset/Asset.h"
#include "asset/MaterialGrouping.h"
#include "asset/MeshSplitting.h"

#include "core/NotBuilt.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

namespace qvnx {

namespace {

// --- Split ------------------------------------------------------------------------------

// The group number of every triangle: the group of its material (per-triangle, else the
// whole-mesh one), group 0 for a material that is in no group.
std::vector<std::uint64_t> triangleGroupsOf(const Mesh& mesh, const std::vector<std::vector<std::int32_t>>& groups)
{
    std::map<std::int32_t, std::uint64_t> groupOfMaterial;
    for (std::size_t j = 0; j < groups.size(); ++j)
        for (const std::int32_t material : groups[j])
            groupOfMaterial.emplace(material, j);

    const std::size_t triangleCount = mesh.positionIndices.size() / 3;
    std::vector<std::uint64_t> triangleGroups(triangleCount, 0);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        std::int32_t material = mesh.materialIndex;
        if (!mesh.triangleMaterials.empty()) {
            if (t >= mesh.triangleMaterials.size())
                continue; // past the material list: no material, group 0
            material = static_cast<std::int32_t>(mesh.triangleMaterials[t]);
        }
        const auto found = groupOfMaterial.find(material);
        if (found != groupOfMaterial.end())
            triangleGroups[t] = found->second;
    }
    return triangleGroups;
}

// Appends the source elements (componentCount values each) in the order of a first-use
// numbering (source index to new index), for the buffers that follow another buffer's
// indices: colours follow the positions, bitangents the tangents.
void copyInNumberingOrder(const std::map<std::uint32_t, std::uint32_t>& numbering, const qvn::DoubleVector& source,
                          std::size_t componentCount, qvn::DoubleVector& out)
{
    std::vector<std::uint32_t> sourceOf(numbering.size());
    for (const auto& [from, to] : numbering)
        sourceOf[to] = from;
    out.reserve(out.size() + sourceOf.size() * componentCount);
    for (const std::uint32_t from : sourceOf)
        for (std::size_t k = 0; k < componentCount; ++k)
            out.pushBack(source[componentCount * from + k]);
}

// The part of the source made of the triangles of group j, each buffer compacted with its
// own first-use numbering.
std::shared_ptr<Mesh> buildPart(const Mesh& source, const std::vector<std::uint64_t>& triangleGroups, std::uint64_t j,
                                const std::vector<std::int32_t>& groupMaterials)
{
    auto part = std::make_shared<Mesh>();
    part->primitiveKind = 0;
    if (!source.name.empty())
        part->name = source.name + "_" + std::to_string(j);

    std::map<std::uint32_t, std::uint32_t> numbering;
    if (source.positions)
        extractTriangleSubset(triangleGroups, j, source.positionIndices, part->positionIndices, *source.positions, 3,
                              *part->positions, numbering);
    if (!source.colors.empty())
        copyInNumberingOrder(numbering, source.colors, 4, part->colors);

    if (!source.normalIndices.empty())
        extractTriangleSubset(triangleGroups, j, source.normalIndices, part->normalIndices, source.normals, 3,
                              part->normals, numbering);

    for (std::size_t k = 0; k < source.getNumUvSets(); ++k) {
        part->addUvSet();
        const qvn::UIntVector* indices = source.getUvIndexSet(k);
        if (indices && !indices->empty())
            extractTriangleSubset(triangleGroups, j, *indices, part->uvIndexSets[k], source.uvSets[k], 2,
                                  part->uvSets[k], numbering);
    }

    if (!source.tangentIndices.empty()) {
        extractTriangleSubset(triangleGroups, j, source.tangentIndices, part->tangentIndices, source.tangents, 3,
                              part->tangents, numbering);
        if (!source.bitangents.empty())
            copyInNumberingOrder(numbering, source.bitangents, 3, part->bitangents);
    }

    if (groupMaterials.size() == 1) {
        part->materialIndex = groupMaterials.front();
    } else if (source.triangleMaterials.empty()) {
        part->materialIndex = source.materialIndex;
    } else {
        const std::size_t triangleCount = std::min(triangleGroups.size(), source.triangleMaterials.size());
        for (std::size_t t = 0; t < triangleCount; ++t)
            if (triangleGroups[t] == j)
                part->triangleMaterials.pushBack(source.triangleMaterials[t]);
        part->simplifyMaterialAssignment();
    }
    return part;
}

// Calls visit for every node of the subtree whose mesh is meshIndex, children before their
// parent: a visit that appends children to a node then never moves a node still to be
// visited (children are held by value).
void forEachNodeWithMeshChildrenFirst(Node& node, std::int32_t meshIndex, const std::function<void(Node&)>& visit)
{
    for (Node& child : node.children)
        forEachNodeWithMeshChildrenFirst(child, meshIndex, visit);
    if (node.mesh == meshIndex)
        visit(node);
}

// --- Merge ------------------------------------------------------------------------------

// Every node of the tree, pre-order, with its parent (none for the root).
struct TreeEntry {
    Node* node = nullptr;
    Node* parent = nullptr;
};

void listTree(Node& node, Node* parent, std::vector<TreeEntry>& out)
{
    out.push_back({&node, parent});
    for (Node& child : node.children)
        listTree(child, &node, out);
}

// A parent of merged parts, with its member children in the order they were found.
struct MergeParent {
    Node* node = nullptr;
    std::set<const Node*> members;
};

MergeParent& entryFor(std::vector<MergeParent>& parents, Node* node)
{
    const auto found =
        std::find_if(parents.begin(), parents.end(), [&](const MergeParent& p) { return p.node == node; });
    if (found != parents.end())
        return *found;
    return parents.emplace_back(MergeParent{node, {}});
}

// Post-order rank of every node of the tree: deeper nodes come before their ancestors.
void rankPostOrder(const Node& node, std::map<const Node*, std::size_t>& rank)
{
    for (const Node& child : node.children)
        rankPostOrder(child, rank);
    rank.emplace(&node, rank.size());
}

} // namespace

void Asset::splitMeshesByMaterial(std::int32_t mode)
{
    if (mode == 0 || hasSkinnedAnimations || hasMorphTargets || !skins.empty())
        return;

    const std::size_t sourceCount = meshes.size();
    for (std::size_t i = 0; i < sourceCount; ++i) {
        const std::shared_ptr<Mesh> source = meshes[i];
        if (!source)
            continue;
        const std::vector<std::vector<std::int32_t>> groups = meshSplitting().splitMeshesByMode(*this, source, mode);
        if (groups.size() < 2)
            continue;

        const std::vector<std::uint64_t> triangleGroups = triangleGroupsOf(*source, groups);
        const std::int32_t groupId = nextMeshGroupId++;

        std::vector<std::int32_t> partIndices;
        for (std::size_t j = 0; j < groups.size(); ++j) {
            std::shared_ptr<Mesh> part = buildPart(*source, triangleGroups, j, groups[j]);
            part->flattenGroup = groupId;
            partIndices.push_back(static_cast<std::int32_t>(meshes.size()));
            meshes.push_back(std::move(part));
        }

        // One node per part; every instancing node gets a copy of each, so the copies under
        // different parents share the part node's id.
        std::vector<Node> partNodes(groups.size());
        for (std::size_t j = 0; j < groups.size(); ++j)
            partNodes[j].mesh = partIndices[j];
        forEachNodeWithMeshChildrenFirst(rootNode, static_cast<std::int32_t>(i), [&](Node& instancing) {
            instancing.mesh = -1;
            for (std::size_t j = 0; j < partNodes.size(); ++j) {
                Node copy = partNodes[j];
                copy.name = instancing.name.empty() ? std::string() : instancing.name + "_" + std::to_string(j);
                instancing.children.push_back(std::move(copy));
            }
        });
    }
    removeUnreferencedMeshes();
}

void Asset::mergeSplitMeshes()
{
    std::map<std::int32_t, std::vector<std::int32_t>> groups;
    for (std::size_t m = 0; m < meshes.size(); ++m)
        if (meshes[m] && meshes[m]->flattenGroup != -1)
            groups[meshes[m]->flattenGroup].push_back(static_cast<std::int32_t>(m));

    // Parents are found through one pointer-based parent list of the unchanged tree: the
    // split gives the part nodes under different parents the same id, so ids cannot tell
    // those parents apart.
    std::vector<TreeEntry> tree;
    listTree(rootNode, nullptr, tree);

    std::map<std::int32_t, std::int32_t> mergedMeshOfGroup;
    std::map<Node*, std::set<const Node*>> membersOfParent;
    for (const auto& [groupNumber, groupMeshes] : groups) {
        if (groupMeshes.size() < 2)
            continue;
        std::vector<MergeParent> parents;
        for (const std::int32_t m : groupMeshes)
            for (const TreeEntry& entry : tree)
                if (entry.node->mesh == m && entry.parent != nullptr)
                    entryFor(parents, entry.parent).members.insert(entry.node);
        const bool complete = !parents.empty() &&
                              std::all_of(parents.begin(), parents.end(),
                                          [&](const MergeParent& p) { return p.members.size() == groupMeshes.size(); });
        if (!complete)
            continue;

        const std::set<std::int32_t> meshSet(groupMeshes.begin(), groupMeshes.end());
        std::shared_ptr<Mesh> merged = meshSplitting().buildMergedMesh(*this, *parents.front().node, meshSet, false);
        if (!merged)
            continue;
        mergedMeshOfGroup[groupNumber] = static_cast<std::int32_t>(meshes.size());
        meshes.push_back(std::move(merged));
        for (const MergeParent& parent : parents)
            membersOfParent[parent.node].insert(parent.members.begin(), parent.members.end());
    }

    // Deeper parents first: rebuilding a parent's child list moves its children, so a parent
    // below it must already be done.
    std::map<const Node*, std::size_t> rank;
    rankPostOrder(rootNode, rank);
    std::vector<Node*> order;
    for (const auto& [parent, members] : membersOfParent)
        order.push_back(parent);
    std::sort(order.begin(), order.end(), [&](const Node* a, const Node* b) { return rank.at(a) < rank.at(b); });

    for (Node* parent : order) {
        const std::set<const Node*>& members = membersOfParent.at(parent);
        std::vector<Node> kept;
        std::vector<std::int32_t> mergedGroups; // in the order their first member appears
        for (Node& child : parent->children) {
            if (members.count(&child) == 0) {
                kept.push_back(std::move(child));
                continue;
            }
            const std::int32_t groupNumber = meshes[static_cast<std::size_t>(child.mesh)]->flattenGroup;
            if (std::find(mergedGroups.begin(), mergedGroups.end(), groupNumber) == mergedGroups.end())
                mergedGroups.push_back(groupNumber);
        }
        if (kept.empty() && parent != &rootNode && mergedGroups.size() == 1) {
            parent->children.clear();
            parent->mesh = mergedMeshOfGroup.at(mergedGroups.front());
            continue;
        }
        for (const std::int32_t groupNumber : mergedGroups) {
            Node holder;
            holder.mesh = mergedMeshOfGroup.at(groupNumber);
            kept.push_back(std::move(holder));
        }
        parent->children = std::move(kept);
    }
    removeUnreferencedMeshes();
}

} // namespace qvnx

namespace {

class NotBuiltMeshSplitting : public qvnx::IMeshSplitting {
public:
    std::vector<std::vector<std::int32_t>> splitMeshesByMode(qvnx::Asset&, const std::shared_ptr<qvnx::Mesh>&,
                                                             std::int32_t mode) override
    {
        if (mode == 0)
            return {{}}; // no splitting: one empty group
        qvn::throwNotBuilt("Mesh splitting");
    }
    std::shared_ptr<qvnx::Mesh> buildMergedMesh(qvnx::Asset&, qvnx::Node&, const std::set<std::int32_t>&, bool) override
    {
        qvn::throwNotBuilt("Mesh splitting");
    }
};

} // namespace

namespace qvn {

template <>
std::shared_ptr<qvnx::IMeshSplitting> makeNotBuiltService<qvnx::IMeshSplitting>()
{
    return std::make_shared<NotBuiltMeshSplitting>();
}

} // namespace qvn
