#pragma once

#include "asset/Animation.h"
#include "asset/Measurements.h"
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
#include <utility>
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

    // --- Flattening record operations (asset/FlatteningSupport.cpp) ---
    // Records group for the whole mesh (empty subIndices) or for each listed sub-index of
    // the mesh; a non-empty keyList also files the group under that key list.
    void add(std::uint64_t mesh, const std::vector<std::uint64_t>& subIndices,
             std::shared_ptr<qvnmat::MaterialGroup> group, const std::vector<std::uint64_t>& keyList);
    // Removes the whole-mesh entry (empty subIndices) or the listed sub-index entries.
    void erase(std::uint64_t mesh, const std::vector<std::uint64_t>& subIndices);
    // Moves each listed entry of fromMesh to toMesh, in order: -1 takes the whole-mesh group
    // and files it under the all-ones sub-index of toMesh (the whole-mesh entry of fromMesh
    // stays); missing entries and empty groups are skipped.
    void moveEntries(std::uint64_t fromMesh, std::uint64_t toMesh, const std::vector<std::int32_t>& subIndices);
};

// Re-keys groupByMesh and groupBySubMesh from old to new mesh indices (table: new index or
// -1 per old index); entries of removed meshes or outside the table are dropped.
void remapFlatteningMaps(FlatteningRecord& record, const std::vector<std::int32_t>& table);

// --- Texture replacement (asset/FlatteningSupport.cpp) -----------------------------------
// A texture (by identity) to the shared texture that replaces it.
using TextureReplacementMap = std::map<const qvnmat::Texture*, std::shared_ptr<qvnmat::Texture>>;

// --- Measurement and selection records (asset/AssetMeasurements.cpp) ---
// The three UV-keeping choices of the compaction, which fills them from its own settings.
struct UvKeepOptions {
    bool keepMaterialsUVs = false; // keep the UVs of every mesh that has UV sets
    bool keepTiledUVs = false;     // keep the UVs of textured meshes whose UVs repeat
    double tilingThreshold = 1.5;  // UV extent beyond which a UV set counts as repeating
};

// Whether some mesh has a non-empty normals, colours, quality or tangents buffer, and the
// largest UV-set count of the meshes (0 without meshes).
struct AttributeSummary {
    bool hasNormals = false;
    bool hasColors = false;
    bool hasQuality = false;
    bool hasTangents = false;
    std::uint64_t maxUvSets = 0;
};

// Texture coverage per texture instance, keyed by the instance's identity.
using TextureCoverageMap = std::map<std::shared_ptr<qvnmat::TextureInstance>, double>;

// --- Render records (asset/RenderInputs.h) ---
struct RenderSlotEntry;
struct RenderMaterialTable;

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

    // Mesh validation: validates every mesh (Mesh::inspect) and, unless silent, writes one
    // error line per failing mesh, "Mesh #<i> ('<name>'): <message>" (no name part for an
    // unnamed mesh), and each warning of a mesh in the same shape on the warning stream.
    // True when every mesh passed; warnings do not fail a mesh.
    bool validateMeshes(bool skipValueChecks, bool silent = false) const;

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

    // --- Copies (asset/AssetCopy.cpp) --------------------------------------------------------
    // The implicit copy assignment is the shallow copy: every member in declaration order,
    // so meshes, skins, material groups and the temporary folder become shared, the node
    // tree and animations are copied by value (samplers keep sharing their buffers).
    //
    // The deep copy: first empties the meshes this asset holds (clearMeshAttributes(true, 1,
    // true), so a mesh shared with another holder is emptied there too; pass a fresh asset or
    // a working copy of your own), then takes new meshes, cloned material groups whose active
    // materials own their texture instances and textures (images stay shared), and the
    // source's other contents; skins, sampler buffers and the temporary folder stay shared.
    // valid, flatteningMode, flatteningDepth, materialWorkflow, compactedToMegabytes, the
    // extension lists and nextMeshGroupId keep this asset's values. Copying an asset into
    // itself changes nothing.
    void copyFrom(const Asset& source);

    // --- Asset-wide material and mesh operations (asset/AssetMaterials.cpp) ------------------
    // Meshes without material index and per-triangle materials get the default group.
    void assignDefaultMaterial();
    // One new factory group of materialKind, and material 0 on every mesh.
    void resetMaterialGroups();
    // Appends the materials every mesh uses, then keeps each valid group index once, in
    // ascending order (the whole list, earlier contents included).
    void getUsedMaterialIndices(std::vector<std::int32_t>& out) const;
    // Appends the used indices whose active material has textures, ascending.
    void getTexturedMaterialIndices(std::vector<std::int32_t>& out) const;
    // Clears normals and tangent frames of every mesh, with geometry also the positions and
    // colours, with materials also the material assignment (the group list then becomes one
    // new factory group). uvKeep 0 keeps every UV set, n > 0 the first n - 1. The
    // displacement reference range becomes 0 in every case.
    void clearMeshAttributes(bool geometry, std::uint8_t uvKeep, bool materials);
    void clearAllTangents();
    // Tangent frames for UV set 0 on every mesh.
    void generateAllTangents();
    // The specular-glossiness conversion on every group; the last failure, or success.
    qvn::Result convertSpecularGlossiness(bool removeSourceSlots);
    // Every group by its glTF form, with one texture cache for the run so shared textures
    // stay shared. Stops with false at the first group that cannot be converted; the groups
    // before it stay converted.
    bool convertMaterialGroupsToGltf();
    // Multiplies the first component of every slot material's AttenuationDistance and
    // ScatteringDistance value by the source's metres per unit; nothing when that is 1.
    void scaleMaterialDistancesByUnit(double metersPerUnit);
    // For a USD stage with metres per unit m: divides the first component of every slot
    // material's AttenuationDistance and ScatteringDistance value by m; nothing when m is 1.
    void scaleMaterialDistances(double metersPerUnit);
    // The ARKit limit of two UV sets: warns once when a mesh has more; on each group's active
    // slot material removes the textures on set 2 or higher, a Metallic or Roughness texture
    // off set 0 when the two sets differ, and an Occlusion texture whose set differs from the
    // Roughness (else Metallic) texture's; then the UV sets no material samples any more.
    void restrictUvSetsForArkit();
    // Every camera in its physical form (asset/CameraConversion.cpp), with lens values in
    // tenths of a stage unit and distances in stage units; unitsPerMetre is 1 / metersPerUnit.
    void prepareUsdCameras(double unitsPerMetre);

    // --- Post-load checks (asset/AssetPostLoad.cpp) ------------------------------------------
    // For formats that store no alpha mode: materials with opacity become BLEND, except that
    // an asset of one instanced mesh and at most one material changes only when a material
    // of that group has an opacity value below 1.
    void updateAlphaModesFromOpacity();
    // One warning when some mesh without UV sets uses a textured material.
    void warnMissingUvs() const;

    // --- Queries and statistics (asset/AssetQueries.cpp) -------------------------------------
    // They change nothing. Material predicates look at the active slot material of each used
    // group; a group without one counts as opaque and untextured, an index outside the group
    // list is skipped.
    std::uint64_t getMeshCount() const { return meshes.size(); }
    // Nodes, root included, whose mesh index is meshIndex.
    std::uint64_t countInstancesOfMesh(std::int32_t meshIndex) const;
    // Every used material is opaque; true for a mesh without materials.
    bool isMeshOpaque(const Mesh& mesh) const;
    // Some used material has alpha mode MASK or BLEND.
    bool meshUsesAlphaMode(const Mesh& mesh) const;
    // Some used material has a tangent-space or object-space normal texture.
    bool meshUsesNormalMap(const Mesh& mesh) const;
    bool meshHasTexturedMaterial(const Mesh& mesh) const;
    // Whether the instances of these meshes, after the per-node material overrides (node id
    // to material index to replacement), use more than one material or the material -1.
    bool meshesUseSeveralMaterials(const std::set<std::int32_t>& meshIndices,
                                   const std::map<std::int32_t, std::map<std::int32_t, std::int32_t>>& overrides) const;
    // Some direct child of the root is skinned or is the target of an animation channel.
    bool hasAnimatedTopLevelNodes() const;
    // Instances times material runs, summed over the meshes.
    std::uint64_t countDrawCalls() const;
    // Material runs summed over the meshes, instanced or not.
    std::uint64_t countSubMeshes() const;
    // Distinct nodes of the tree, root included.
    std::uint64_t countNodes() const;
    // The vertices a single-index conversion would leave, summed over the meshes; counted
    // on copies, so the meshes keep their buffers.
    std::uint64_t countSingleIndexedVertices() const;

    // --- Mesh preparation (asset/AssetMeshPreparation.cpp) -----------------------------------
    // Single index buffers for every mesh with more than two position indices (normals, UV
    // sets, tangents only when asked and normal-mapped). False at the first mesh that fails;
    // later meshes stay unconverted. Meshes left without tangents lose their morph tangent
    // deltas.
    bool unifyIndexBuffers(bool noTangents);
    void optimizeMeshesForVertexCache();
    void ensureNormals();

    // --- Root transform baking (asset/RootTransform.cpp) -------------------------------------
    // Scales the root by the model scaling factor first when asked, then moves a root
    // transform that is not the identity into the root's direct children (which become
    // matrix form) and makes the root the identity. A root that itself carries a mesh, a
    // light or a camera keeps its transform, and its children stay as they are.
    void applyRootTransform(bool applyScale);

    // --- Measurements (asset/AssetMeasurements.cpp, over asset/Measurements.h) ----------------
    // Expands box by every instanced mesh's positions (used or not) in world space.
    void computeBoundingBox(BoundingBox& box) const;
    // Mean over the meshes of the mean distortion of their UV sets, and the largest maximum.
    // Failures (code 4, nothing logged): "Missing mesh data." without meshes, "Failed to
    // compute angle distortion, no valid geometry." when no mesh has a measurable UV set.
    qvn::Result computeUvAngleDistortion(double& average, double& maximum) const;

    // --- Measurements and mesh selections (asset/AssetMeasurements.cpp) ---------------------
    // Read-only. World matrices come from the root walked from the identity. A mesh index
    // that names no mesh gives 0, false or nothing.
    // World-space area of every mesh instance; non-finite instance areas are skipped.
    double computeArea3D() const;
    // One value per mesh: its largest instance scale (0 when no node instances it).
    void getMeshInstanceScales(std::vector<double>& out) const;
    // The largest instance scale of the mesh in the start node's subtree (world(start) =
    // parentWorld * local(start)); with repeated node ids the first node visited counts.
    double getMaxInstanceScale(const Node& start, std::int32_t meshIndex, const Eigen::Matrix4d& parentWorld) const;
    // The same walk: node id to instance scale for every node instancing the mesh, an id
    // already present keeping its value. An instance scale is the largest absolute diagonal
    // entry of the scaling factor of the world matrix's scaling-rotation split.
    void collectInstanceScalesOfMesh(const Node& start, std::int32_t meshIndex, const Eigen::Matrix4d& parentWorld,
                                     std::map<std::int32_t, double>& out) const;
    // Adds scale^2 times the 3-D area covered by each slot texture instance of the mesh's
    // active materials (divided by the UV-set-0 area, scaled by the instance's transform
    // scale, when perUvArea) to that instance's entry.
    void accumulateTextureCoverage(std::uint64_t meshIndex, double scale, bool perUvArea,
                                   TextureCoverageMap& coverage) const;
    // Some UV set spans more than limit in u or v, measured per texture sampling it (scaled
    // by its transform scale; textures with a zero scale component are skipped) or, for a
    // set no texture samples, over all its points.
    bool uvExtentExceeds(std::uint64_t meshIndex, double limit) const;
    // Every UV set lies in the unit square: within the tolerance for the textures of the
    // listed materials that sample it (scaled; a zero scale component fails), exactly for
    // a set no texture samples. False for a mesh without UV sets.
    bool uvsWithinUnitRange(std::uint64_t meshIndex, const std::vector<std::int32_t>& materials,
                            double tolerance) const;
    // The same with the mesh's own used materials.
    bool uvsWithinUnitRange(std::uint64_t meshIndex, double tolerance) const;
    // One bit per mesh: the meshes that keep their UVs. With allowKeepAll and
    // keepMaterialsUVs every mesh with a UV set (result true); without keepTiledUVs none
    // (result false); otherwise textured meshes with uvExtentExceeds(tilingThreshold)
    // (result: some bit set).
    bool selectMeshesKeepingUvs(const UvKeepOptions& options, std::vector<bool>& bits, bool allowKeepAll) const;
    // Inserts every mesh whose used materials contain the material.
    void getMeshesUsingMaterial(std::int32_t material, std::set<std::uint64_t>& out) const;
    // Appends, in order, the meshes without one whole-mesh material (Mesh::hasSingleMaterial).
    void getMeshesWithMultipleMaterials(std::vector<std::uint64_t>& out) const;
    // Appends, in order, the meshes whose single whole-mesh material is the material.
    void getMeshesWithMaterial(std::int32_t material, std::vector<std::uint64_t>& out) const;
    // One bit per mesh, set when the mesh has a UV set and UV set 0 is not empty; true when
    // some bit is set (asset/AssetCounts.cpp).
    bool markMeshesWithUvs(std::vector<bool>& mask) const;
    AttributeSummary getAttributeSummary() const;

    // --- Material split and merge (asset/MaterialSplit.cpp) ----------------------------------
    // Splits every mesh that splitMeshesByMode (asset/MeshSplitting.h) divides into several
    // material groups into one part per group, sharing a new flattenGroup number; the
    // nodes that instanced it get one child per part instead. Mode 0, skins, skinned
    // animations and morph targets leave the asset unchanged.
    void splitMeshesByMaterial(std::int32_t mode);
    // Joins the parts of each flattenGroup back into one mesh (buildMergedMesh, in the
    // parent's frame) when every parent of the parts holds the full set of parts.
    void mergeSplitMeshes();

    // --- Render inputs (asset/RenderMaterialTable.cpp, asset/RenderInstances.cpp) ------------
    // Main thread only: texture images are decoded here.
    void buildRenderMaterialTable(RenderMaterialTable& table) const;
    // One entry per material group for the slot, appended to out; nothing when the slot is
    // not BaseColor and no active material has content there.
    void collectSlotEntries(qvnmat::AttributeSlot slot, qvn::RecordVector<RenderSlotEntry>& out) const;
    bool anyMaterialHasSlot(qvnmat::AttributeSlot slot) const;
    // One mesh view per chosen mesh (every mesh for an empty set), ascending, and one
    // placement per node instancing a chosen mesh, pre-order, naming the view. uvSet >= 0
    // offers that UV set alone, -1 the first eight. The views point into the meshes.
    void collectRenderInstances(qvn::RecordVector<MeshAttributeView>& views, MeshPlacementVector& instances,
                                const std::set<std::int32_t>& meshIndices, std::int32_t uvSet) const;

    // --- Checker-board texture (asset/CheckerTexture.cpp) ------------------------------------
    // Puts one shared checker-board texture on the BaseColor of every slot material of every
    // group (UV set 0); only a warning when no mesh has UV sets. Always succeeds.
    qvn::Result addCheckerTexture(bool quiet);

    // --- Material grouping and flattening support (asset/MaterialGrouping.cpp, asset/FlatteningSupport.cpp) ---
    // Sorts the listed material groups into classes of materials that the base property
    // handlers (makePropertyHandlers) find alike, in the order of their sorted keys, and
    // makes one merged group per class (mergeMaterials with materialKind; empty when no
    // handler changed the new material). Returns classes.
    std::vector<std::vector<std::int64_t>>&
    groupMaterialsByProperties(const std::vector<std::int32_t>& materialIndices,
                               std::vector<std::vector<std::int64_t>>& classes,
                               std::vector<std::shared_ptr<qvnmat::MaterialGroup>>& merged);
    // In the active slot material of every used group, each slot texture found in the map
    // is replaced in its instance (UV set and transform stay; instances shared by several
    // materials change for all). Named textures are not visited.
    void replaceTextures(const TextureReplacementMap& replacements);

    // --- Full flattening (asset/SceneFlattening.cpp) ----------------------------------------
    // Flattens the whole scene with mode full through qvnx::ISceneFlattening
    // (asset/SceneFlattening.h); the writers of single-mesh formats call it on their copy.
    void flattenFully();

    // --- World triangles (asset/WorldTriangles.cpp) -----------------------------------------
    // One ray-casting geometry of the world-space triangles of the listed meshes' instances
    // (every mesh when the list is empty), through qvnx::IWorldTriangles
    // (asset/WorldTriangles.h); returns its scene-table handle.
    std::uint32_t collectWorldTriangles(const std::vector<std::int32_t>& meshes,
                                        std::vector<std::pair<std::int32_t, std::int32_t>>* owners,
                                        std::map<std::int32_t, Eigen::Matrix4d>* matrices, bool callFinish);
};

// --- Copies and queries outside the class (asset/AssetCopy.cpp, asset/AssetQueries.cpp) ---
// target becomes a deep copy of source (Asset::copyFrom).
void copyAsset(const Asset& source, Asset& target);
// Position values / 3 and position indices / 3, summed over the meshes (asset/AssetCounts.cpp).
std::uint64_t countAssetVertices(const Asset& asset);
std::uint64_t countAssetTriangles(const Asset& asset);
// The start node and its descendants, pre-order, whose mesh index is meshIndex; no nodes
// for an empty start.
std::vector<Node*> collectNodesWithMesh(const Asset& asset, std::int32_t meshIndex, Node* start);

} // namespace qvnx
