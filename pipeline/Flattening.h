#pragma once

// Scene-graph flattening: the mesh-bearing part of a tree becomes a few merged meshes under one
// node, with the node transforms baked into the vertices; meshes share a merged mesh only when
// every property handler of the mode's list gives their materials one key. Lights and cameras
// below the flattened node stay as plain nodes carrying their world matrices.

#include "core/Result.h"
#include "pipeline/MergedMeshRecord.h"
#include "pipeline/MeshBuilders.h"
#include "pipeline/MeshGrouping.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace qvnx {
class Asset;
class ISceneFlattening;
class Mesh;
class Node;
} // namespace qvnx

namespace qvnx::ops {

struct CompactSettings;

struct FlattenOptions {
    // Do not refuse an asset that was flattened before (set on the copies of the options
    // that flattening per preserved node passes down).
    bool skipPreviousModeCheck = false;
    // Allow the tiled-UV key of flattening by opacity.
    bool separateTiledUvMeshes = false;
    // The run keeps the input materials and UVs; decides the mode text "auto".
    bool keepMaterials = false;
    // Scene levels kept above the flattened nodes.
    std::int32_t preservedDepth = 0;
};

// The compaction step flattenAndSplitForCompaction (pipeline/CompactSteps.h) is defined with
// these operations in pipeline/Flattening.cpp.

// Parses the mode text (compared whole, case-sensitively) and flattens; an unknown text gives
// "Invalid flatten mode." (code 4) and changes nothing.
qvn::Result flattenByModeName(const CompactSettings& settings, Asset& asset, const std::string& text,
                              const FlattenOptions& options);

// The mode of a text, writing its line to the info stream; false for an unknown text.
bool parseFlattenMode(const Asset& asset, const std::string& text, FlattenMode& mode, bool keepMaterials);

// Flattens the whole scene, or the nodes at the preserved depth. Fails, changing nothing, when
// the copies of the mesh instances it would make exceed the flattening limit
// (checkFlattenedSize, asset/SceneFlattening.h).
qvn::Result flattenScene(Asset& asset, const CompactSettings& settings, FlattenMode mode,
                         const FlattenOptions& options);

// Rebuilds the descendants of one node (the node's own mesh reference stays).
void flattenSubtree(Asset& asset, const CompactSettings& settings, FlattenMode mode, const FlattenOptions& options,
                    Node& node, const PropertyHandlerList& handlers, bool applyNodeTransform);

// True when the tree holds exactly one distinct mesh index and no mesh-bearing node has a
// transform on itself or an ancestor.
bool isSceneFlat(const Node& root);

// The name of the only node of the subtree (the node included) whose mesh is meshIndex;
// empty when there are none or several.
std::string nameOfSingleInstanceNode(const Asset& asset, std::int32_t meshIndex, Node& node);

// Thickness is a length, so it follows the instance scale that flattening bakes into the
// vertices: a material's thickness is scaled by the smallest instance scale of the subtree,
// and each further scale class gets a clone of the material, which the returned remap gives
// to the nodes of that class.
NodeMaterialRemaps scaleThicknessPerInstance(Asset& asset, const Node& node);

// Whether the instances of the meshes, through the remap, use more than one material index
// or a negative one.
bool needsPerTriangleMaterials(const Asset& asset, const std::set<std::int32_t>& meshes,
                               const NodeMaterialRemaps& remaps);

// Full flattening for the asset model's single-mesh writers (asset/SceneFlattening.h),
// installed by installPipelineServices.
std::shared_ptr<ISceneFlattening> makeSceneFlattening();

} // namespace qvnx::ops
