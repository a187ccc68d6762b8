/*
 * Turns the chosen scene of a parsed glTF document into a tree of nodes below the caller's root,
 * and the meshes those nodes use into asset meshes. importScene builds one template per glTF node,
 * and NodePlacer copies the templates depth first along the child lists while collecting the used
 * glTF mesh indices. Only the collected meshes are then read, which yields a map from glTF mesh
 * index to asset mesh index. The placed nodes carry glTF mesh indices until remapNodeMeshes runs
 * as the last step, so an earlier return leaves them unconverted.
 */
#include "formats/gltf/GltfSceneImport.h"

#include "asset/Asset.h"
#include "core/Limits.h"
#include "core/Log.h"
#include "core/ReadLosses.h"
#include "formats/gltf/GltfMeshImport.h"
#include "formats/gltf/TinyGltf.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "settings/RootSettings.h"

#include <cmath>
#include <limits>
#include <string>

namespace qvnx::gltf {

namespace {

// The light index of a node's "KHR_lights_punctual" extension: an integer as it is, a real
// number truncated toward zero; -1 when there is none or it fits no int.
std::int32_t nodeLightIndex(const tinygltf::Node& node)
{
    const auto extension = node.extensions.find("KHR_lights_punctual");
    // Each test guards the next: the value is asked for "light" only once it is known to be an
    // object.
    if (extension == node.extensions.end() || !extension->second.IsObject() || !extension->second.Has("light"))
        return -1;
    const tinygltf::Value& light = extension->second.Get("light");
    if (light.IsInt())
        return light.GetNumberAsInt();
    if (light.IsReal()) {
        // The cast below is defined only for a value that fits the target type, so infinities, NaN
        // and numbers out of range are sorted out first. 2.7 gives 2, -0.5 gives 0, and 3e9 falls
        // through to -1.
        const double value = std::trunc(light.GetNumberAsDouble());
        if (std::isfinite(value) && value >= std::numeric_limits<std::int32_t>::min() &&
            value <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(value);
    }
    return -1;
}

// Places glTF nodes (and their subtrees) as copies of their template nodes.
class NodePlacer {
public:
    // Keeps references to all four arguments, so they must outlive the placer. The limit scales
    // with the document: with 10 nodes and 16 placements per node, the 161st placement is refused.
    NodePlacer(const tinygltf::Model& document, const std::vector<Node>& templates, std::set<std::int32_t>& usedMeshes,
               PlacedNodeMap& placedNodes)
        : document_(document), templates_(templates), usedMeshes_(usedMeshes), placedNodes_(placedNodes),
          onPath_(document.nodes.size(), false),
          placementLimit_(kMaxPlacementsPerNode * static_cast<std::uint64_t>(document.nodes.size()))
    {
    }

    // Adds one copy of the node below parent and recurses into its children; scene roots come in
    // with depth 1. Once either limit flag is set, each pending call returns at once, so the
    // recursion unwinds without adding nodes.
    void place(int index, Node& parent, int depth)
    {
        if (tooLarge_ || tooDeep_)
            return;
        if (index < 0 || static_cast<std::size_t>(index) >= document_.nodes.size()) {
            qvn::lossStream() << "The scene references a node that is not defined." << std::endl;
            return;
        }
        const std::size_t i = static_cast<std::size_t>(index);
        // Only the ancestors of the current branch are marked. A node shared by two parents is
        // therefore placed twice, while one that lists its own ancestor as a child is cut with a
        // warning. The test precedes the depth test, so a cycle does not end as a depth failure.
        if (onPath_[i]) {
            warningStream(2) << "The node hierarchy contains a cycle at node " << index << "; it is not placed again."
                             << std::endl;
            return;
        }
        // The placement recurses: it stops at the depth every reader keeps to.
        if (static_cast<std::uint64_t>(depth) > qvn::limits::kMaxNodeDepth) {
            tooDeep_ = true;
            return;
        }
        if (++placements_ > placementLimit_) {
            tooLarge_ = true;
            return;
        }

        const tinygltf::Node& source = document_.nodes[i];
        parent.children.push_back(templates_[i]);
        // Only this node's subtree is added below, so the reference stays valid.
        Node& placed = parent.children.back();
        // A node placed more than once ends up in the map with the id of its last placement.
        placedNodes_[index] = static_cast<std::uint32_t>(placed.id);
        placed.name = source.name;
        readNodeTransform(source, placed);
        // The skin is taken only together with an existing mesh. The index stored here is still
        // the glTF one, and its entry in usedMeshes_ is what gets the mesh read later.
        if (source.mesh >= 0) {
            if (static_cast<std::size_t>(source.mesh) < document_.meshes.size()) {
                usedMeshes_.insert(source.mesh);
                placed.mesh = source.mesh;
                placed.skin = source.skin;
            } else {
                warningStream(2) << "Reference to non-existing mesh with index " << source.mesh << "." << std::endl;
            }
        }
        const std::int32_t light = nodeLightIndex(source);
        if (light != -1)
            placed.light = light;
        if (source.camera >= 0)
            placed.camera = source.camera;

        onPath_[i] = true;
        for (int child : source.children)
            place(child, placed, depth + 1);
        // Unmarking after the children lets a sibling branch place the same node again.
        onPath_[i] = false;
    }

    bool tooLarge() const { return tooLarge_; }
    bool tooDeep() const { return tooDeep_; }

private:
    const tinygltf::Model& document_;
    const std::vector<Node>& templates_;
    std::set<std::int32_t>& usedMeshes_;
    PlacedNodeMap& placedNodes_;
    // One flag per glTF node, true while that node's children are being placed.
    std::vector<bool> onPath_;
    std::uint64_t placementLimit_;
    std::uint64_t placements_ = 0;
    // Neither flag is ever reset, and at most one of them gets set, because place() returns early
    // after the first.
    bool tooLarge_ = false;
    bool tooDeep_ = false;
};

// One GLTFMaterial with white base colour, metallic 1 and roughness 1.
std::shared_ptr<qvnmat::MaterialGroup> makeDefaultMaterialGroup()
{
    auto material = std::make_shared<qvnmat::GLTFMaterial>();
    material->setValue(qvnmat::BaseColor, qvnmat::MaterialValue::all(1.0));
    material->setValue(qvnmat::Metallic, qvnmat::MaterialValue::all(1.0));
    material->setValue(qvnmat::Roughness, qvnmat::MaterialValue::all(1.0));
    return std::make_shared<qvnmat::MaterialGroup>(material);
}

} // namespace

// A full matrix wins over translation, rotation and scale, which are then not looked at. If none
// of the four has its expected length, the target keeps the transform it came with.
void readNodeTransform(const tinygltf::Node& source, Node& target)
{
    if (source.matrix.size() == 16) {
        target.transformKind = 0;
        // The source numbers run column by column, so i % 4 is the row and i / 4 the column:
        // number 13 lands in row 1, column 3, the y translation.
        for (int i = 0; i < 16; ++i)
            target.matrix(i % 4, i / 4) = source.matrix[static_cast<std::size_t>(i)];
        return;
    }
    const bool hasTranslation = source.translation.size() == 3;
    const bool hasRotation = source.rotation.size() == 4;
    const bool hasScale = source.scale.size() == 3;
    if (!hasTranslation && !hasRotation && !hasScale)
        return;
    // One valid part is enough for this kind; the missing parts take their neutral values, so a
    // node with only a scale gets zero translation and no rotation.
    target.transformKind = 1;
    target.translation = hasTranslation
                             ? Eigen::Vector3d(source.translation[0], source.translation[1], source.translation[2])
                             : Eigen::Vector3d::Zero();
    // glTF stores x, y, z, w; Eigen's constructor takes w first.
    target.rotation =
        hasRotation ? Eigen::Quaterniond(source.rotation[3], source.rotation[0], source.rotation[1], source.rotation[2])
                    : Eigen::Quaterniond::Identity();
    target.scale =
        hasScale ? Eigen::Vector3d(source.scale[0], source.scale[1], source.scale[2]) : Eigen::Vector3d::Ones();
}

std::set<std::int32_t> remapSecondUvMaterials(const std::vector<std::shared_ptr<qvnmat::MaterialGroup>>& groups)
{
    std::set<std::int32_t> remapped;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(groups[i]);
        if (!material)
            continue;
        bool usesFirst = false;
        bool usesSecond = false;
        // Collects which of the sets 0 and 1 the textures sample; a material without textures sets
        // neither flag and stays as it is.
        for (const auto& [slot, instance] : material->textures) {
            const std::int32_t set = instance->getEffectiveTexCoord();
            usesFirst |= set == 0;
            usesSecond |= set == 1;
        }
        // Textures on set 1 alone are moved to set 0. With sets 0 and 1 both in use nothing
        // changes, since moving would merge two different mappings.
        if (usesSecond && !usesFirst) {
            material->remapTexCoord(1, 0);
            remapped.insert(static_cast<std::int32_t>(i));
        }
    }
    return remapped;
}

// To be run once per tree: a second run would take asset indices for glTF indices. If glTF meshes
// 2 and 5 became asset meshes 0 and 1, a node with mesh 5 gets 1.
void remapNodeMeshes(Node& node, const std::map<std::int32_t, std::vector<std::int32_t>>& meshMap)
{
    if (node.mesh >= 0) {
        const auto found = meshMap.find(node.mesh);
        if (found != meshMap.end() && !found->second.empty()) {
            node.mesh = found->second.front();
        } else {
            node.mesh = -1;
            node.skin = -1;
        }
    }
    for (Node& child : node.children)
        remapNodeMeshes(child, meshMap);
}

qvn::Result importScene(Asset& asset, const tinygltf::Model& document, Node& root, PlacedNodeMap& placedNodes)
{
    if (document.scenes.empty())
        return qvn::Result::failure("The GLTF file contains no scenes, no data will be loaded.");
    // A negative default scene means that the document names none, and scene 0 is taken.
    std::size_t sceneIndex = document.defaultScene >= 0 ? static_cast<std::size_t>(document.defaultScene) : 0;
    if (sceneIndex >= document.scenes.size()) {
        warningStream(2) << "The GLTF file references a scene that is not defined; scene 0 is loaded instead."
                         << std::endl;
        sceneIndex = 0;
    }
    const tinygltf::Scene& scene = document.scenes[sceneIndex];

    std::vector<Node> templates(document.nodes.size());
    // Covers the nodes outside the chosen scene too, so the asset's id map has an entry for each
    // glTF node index, holding the template's id.
    for (std::size_t i = 0; i < templates.size(); ++i) {
        templates[i].name = document.nodes[i].name;
        asset.sourceNodeIds[static_cast<std::uint32_t>(i)] = static_cast<std::uint32_t>(templates[i].id);
    }

    std::set<std::int32_t> usedMeshes;
    // Remembered so that a refused placement can remove exactly the children added here and keep
    // those root had before.
    const std::size_t childrenBefore = root.children.size();
    NodePlacer placer(document, templates, usedMeshes, placedNodes);
    for (int index : scene.nodes)
        placer.place(index, root, 1);
    if (placer.tooLarge() || placer.tooDeep()) {
        root.children.erase(root.children.begin() + static_cast<std::ptrdiff_t>(childrenBefore), root.children.end());
        placedNodes.clear();
        if (placer.tooLarge())
            return qvn::Result::failure("The node hierarchy is too large to place, no data will be loaded.");
        return qvn::Result::failure("The node hierarchy is deeper than the limit of " +
                                    std::to_string(qvn::limits::kMaxNodeDepth) + " levels, no data will be loaded.");
    }

    const auto& discard = settings::processorSettings().import.discard;
    // Has to happen before the primitives are read: the materials are changed here, and
    // loadMeshPrimitives needs the resulting indices to treat the meshes to match.
    const std::set<std::int32_t> secondUvMaterials =
        discard.unusedUVs.value ? remapSecondUvMaterials(asset.materialGroups) : std::set<std::int32_t>{};

    asset.meshes.clear();
    // Created when the first primitive needs it, then shared by the primitives of all meshes.
    std::int32_t defaultGroup = -1;
    const std::size_t materialCount = document.materials.size();
    std::map<std::int32_t, std::vector<std::int32_t>> meshMap;
    // The set iterates in ascending order, which fixes the order of the asset's meshes. The
    // indices were checked against the document's mesh count during placement.
    for (std::int32_t source : usedMeshes) {
        const tinygltf::Mesh& gltfMesh = document.meshes[static_cast<std::size_t>(source)];
        auto mesh = std::make_shared<Mesh>();
        mesh->name = gltfMesh.name;
        if (!discard.morphTargets.value)
            mesh->morphWeights = gltfMesh.weights;

        std::vector<std::int32_t> materialIds;
        std::vector<std::size_t> primitiveIndices;
        for (std::size_t p = 0; p < gltfMesh.primitives.size(); ++p) {
            const int material = gltfMesh.primitives[p].material;
            std::int32_t id = material;
            // Without materials every primitive takes the default group: no group of the
            // asset could answer another id.
            if (materialCount == 0 || material == -1) {
                if (defaultGroup < 0)
                    defaultGroup = asset.addMaterialGroup(makeDefaultMaterialGroup());
                id = defaultGroup;
            } else if (material < -1 || static_cast<std::size_t>(material) >= materialCount) {
                warningStream(2) << "GLTF parser encountered invalid material ID. Using first material instead."
                                 << std::endl;
                id = 0;
            }
            materialIds.push_back(id);
            primitiveIndices.push_back(p);
        }
        // A primitive that cannot be read fails the import (its reader wrote the reason):
        // dropping the mesh would hand on an asset that silently lacks geometry.
        if (!loadMeshPrimitives(document, gltfMesh.primitives, *mesh, primitiveIndices, materialIds, secondUvMaterials))
            return qvn::Result::failure("");
        // The asset index is the list's size before the push. A mesh without triangles gets an
        // empty entry instead, which makes remapNodeMeshes clear mesh and skin on its nodes.
        if (!mesh->positionIndices.empty()) {
            meshMap[source].push_back(static_cast<std::int32_t>(asset.meshes.size()));
            asset.meshes.push_back(std::move(mesh));
        } else {
            meshMap[source];
        }
    }
    remapNodeMeshes(root, meshMap);
    return {};
}

} // namespace qvnx::gltf
