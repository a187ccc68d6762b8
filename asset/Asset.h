#pragma once

#include "asset/Animation.h"
#include "asset/Mesh.h"
#include "asset/Node.h"
#include "asset/SceneRecords.h"
#include "asset/VRMData.h"
#include "material/MaterialGroup.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qvnio::utils {
class TempFolder;
}

namespace qvnx {

// The flattening's memory of the merged material groups it has built.
struct FlatteningRecord {
    // Mesh index to the whole-mesh merged group.
    std::map<std::uint64_t, std::shared_ptr<qvnmat::MaterialGroup>> groupByMesh;
    // Mesh index to sub-index (all ones: the whole mesh) to merged group.
    std::map<std::uint64_t, std::map<std::uint64_t, std::shared_ptr<qvnmat::MaterialGroup>>> groupBySubMesh;
    // Key list (compared lexicographically) to merged group.
    std::map<std::vector<std::uint64_t>, std::shared_ptr<qvnmat::MaterialGroup>> groupByKeyList;

    // The group stored under exactly that key list, or empty.
    std::shared_ptr<qvnmat::MaterialGroup> findByKeyList(const std::vector<std::uint64_t>& keys) const;
};

// Re-keys groupByMesh and groupBySubMesh from old to new mesh indices (table: new index or
// -1 per old index); entries of removed meshes or outside the table are dropped.
void remapFlatteningMaps(FlatteningRecord& record, const std::vector<std::int32_t>& table);

// The in-memory asset: everything one imported file contributes, plus facts about the file
// and working state of the optimisation pipeline. Members are public data in declaration
// order; nodes, meshes and animations refer to other parts by index or by node id.
// Meshes, skins, material groups and the temporary folder are shared objects.
class Asset {
public:
    // False when read from a cache file of another class version.
    bool valid = true;
    // Index of the default material group; -1 until one is needed.
    std::int32_t defaultMaterialGroupIndex = -1;
    // The flattening mode and preserved depth last applied; 0 and -1 when never flattened.
    std::int32_t flatteningMode = 0;
    std::int32_t flatteningDepth = -1;
    VRMData vrmData;
    std::vector<std::shared_ptr<Mesh>> meshes;
    std::vector<std::shared_ptr<Skin>> skins;
    // The root of the node tree; TRS form in a new asset.
    Node rootNode;
    std::vector<Animation> animations;
    bool hasSkinnedAnimations = false;
    bool hasMorphTargets = false;
    std::vector<std::string> animationNames;
    std::vector<Light> lights;
    std::vector<Camera> cameras;
    // One group per material index.
    std::vector<std::shared_ptr<qvnmat::MaterialGroup>> materialGroups;
    // 0 metallic-roughness, 1 specular-glossiness.
    std::int32_t materialWorkflow = 0;
    // Range of the displacement map baked for the asset.
    double displacementReferenceMin = 0.0;
    double displacementReferenceMax = 0.0;
    // Compacted to a file-size target.
    bool compactedToMegabytes = false;
    // Material kind of the groups the asset creates itself.
    std::int32_t materialKind = qvnmat::GLTFKind;
    std::string copyright;
    // Metres per scene unit, as the source declares it.
    double unitScale = 1.0;
    std::vector<std::string> extensionsUsed;
    std::vector<std::string> extensionsUnsupported;
    // A temporary folder whose files the asset still needs.
    std::shared_ptr<qvnio::utils::TempFolder> tempFolder;
    // Node index in the source file to the id of the node made for it.
    std::map<std::uint32_t, std::uint32_t> sourceNodeIds;
    FlatteningRecord flatteningRecord;
    std::int32_t nextMeshGroupId = 0;

    // Every member at its default, the root in TRS form, and one factory group of
    // materialKind holding one unnamed material.
    Asset();
    ~Asset();

    // Material groups.
    // Appends a group and returns its position; an empty pointer gives -1.
    std::int32_t addMaterialGroup(std::shared_ptr<qvnmat::MaterialGroup> group);
    // The default group's index, appending a new factory group on first use.
    std::int32_t getDefaultMaterialGroupIndex();
    // The group at index; an index out of range gives the default group. Never empty for a
    // list without empty entries.
    qvnmat::MaterialGroup* getMaterialGroup(std::int32_t index);

    // Animations: channel indices of the animation, in increasing order, by the low 32 bits
    // of their target node id; an index past the end gives an empty map.
    std::map<std::uint32_t, std::vector<std::uint64_t>> getChannelsByNode(std::uint64_t animationIndex) const;

    // Root transform.
    // With applyGlobalScale and a scaling factor other than 1, scales the root first
    // (changing the asset); then the root's local matrix.
    Eigen::Matrix4d getRootMatrix(bool applyGlobalScale);
    // Multiplies the root's scale by x (or returns it to 1 when it already is x) and leaves
    // the root in TRS form; the translation and everything below the root stay.
    void scaleRoot(double x);

    // Walks and lookups over the whole tree.
    void gatherNodesWithMesh(std::int32_t meshIndex, std::set<Node*>& out);
    // Every node by id, root first in pre-order; with repeated ids the first node keeps it.
    std::map<std::int32_t, Node*> getNodesById();
    // The nodes from the root down to the node with that id; just the root for the root's
    // id or an id no node has.
    std::vector<Node*> getNodePath(std::uint32_t id);
    std::vector<Node*> getNodePath(const Node& node);
    // The node at which a skin is rooted: the common ancestor of its top-level joints when
    // it lies above the skeleton node, else the skeleton node; empty when that is no node.
    Node* findSkeletonRoot(const std::shared_ptr<Skin>& skin);
    // Ids of the nodes whose subtrees hold neither mesh nor skin.
    std::set<std::uint32_t> collectEmptyNodeIds() const;
    // No mesh sits under a non-identity transform on its path from the root.
    bool hasNoMeshTransforms() const;
    // The start node's subtree holds exactly one mesh index and hasNoMeshTransforms().
    bool isSingleMeshWithoutTransforms(const Node& start) const;
    // The light walk from the root with the identity, appended to out.
    void collectLightPlacements(std::vector<WorldLight>& out) const;

    // Mesh validation: validates every mesh (Mesh::validate) and writes one error line per
    // failing mesh, "Mesh #<i> ('<name>'): <message>" (no name part for an unnamed mesh).
    // True when every mesh passed.
    bool validateMeshes(bool skipValueChecks) const;

    // --- Cleanup passes (asset/AssetCleanup.cpp) -------------------------------------------
    // They change the asset in place, never fail and renumber every reference they affect.
    // UV sets no used material of their mesh samples (meshes sharing materials with meshes
    // of several materials keep theirs).
    void removeUnusedUvSets();
    // UV sets equal to an earlier set of the same mesh; textures move to the earlier set.
    void removeDuplicateUvSets();
    // Removes UV set uvSet of that mesh and moves the textures of its materials on later
    // sets down by one.
    void removeMeshUvSet(std::uint64_t meshIndex, std::uint64_t uvSet);
    bool isUvSetUsedByMaterials(const Mesh& mesh, std::uint64_t uvSet) const;
    // Drops the groups no mesh uses and renumbers the material indices.
    void removeUnreferencedMaterials(bool quiet);
    void removeEmptyMeshes();
    void removeUnreferencedMeshes();
    void removeSkinningAndAnimation();
    void removeLights();
    void removeCameras();
    void cleanUpMeshes();
    // Gives meshes that lack a UV set their material samples a copy of it without the
    // textures on the missing sets.
    void checkUvChannelsForMaterials(bool quiet);
};

} // namespace qvnx
