#pragma once

#include "formats/usd/UsdExportContext.h"
#include "formats/usd/lib/stage/Stage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qvnx {

class Asset;
class Mesh;
class Node;
struct Animation;
struct Camera;
struct Skin;

// The animation data of one scene export, shared by the node walk, the transform writer,
// the skeleton and the animation writer.
struct UsdSceneExportState {
    // The exported animation, or none.
    const Animation* animation = nullptr;
    double startTime = 0.0;
    double endTime = 0.0;
    double framesPerSecond = 24.0;
    // Every joint of every skin, when the asset has skinned meshes.
    std::set<std::int32_t> jointNodeIds;
    // The exported animation's channels by target node id.
    std::map<std::uint32_t, std::vector<std::uint64_t>> channelsByTarget;
    // Mesh instances met on skinned nodes, written by the skeleton block.
    std::map<std::int32_t, std::set<std::int32_t>> deferredSkinnedMeshes;
};

// Writes the node tree below rootPath: Xforms, Mesh prims with their bindings, cameras,
// the skeleton with its skinned meshes and the skeleton animation.
// Throws std::runtime_error when the skins cannot be merged (see mergeUsdSkins).
// An empty rootPath puts the top-level nodes below the pseudo-root.
void writeUsdScene(Asset& asset, qvnusd::Stage& stage, const qvnusd::Path& rootPath, UsdExportContext& context);

// The node's name, or "__node__<id>" for an unnamed node, as a valid prim name.
std::string usdPrimName(const Node& node);
// The path, or the path with "_<n>" for the first n that is free, recorded as used.
qvnusd::Path makeUniquePrimPath(UsdExportContext& context, const qvnusd::Path& path);

// One mesh instance below parentPath: the Mesh prim the first time, else an "over" that
// references it; skinned instances (skinIndex >= 0) get their Skeleton and its binding.
void writeUsdMeshInstance(std::int32_t meshIndex, std::int32_t skinIndex, const qvnusd::Path& parentPath,
                          qvnusd::Stage& stage, UsdExportContext& context, UsdSceneExportState& state);
// The Mesh prim of a mesh; a skinned one (a skeleton binds it) carries the geometry bind
// transform as well.
qvnusd::Prim writeUsdMesh(Asset& asset, std::int32_t meshIndex, qvnusd::Stage& stage, const qvnusd::Path& parentPath,
                          qvnusd::Path& meshPath, bool forceDoubleSided, bool skinned);
void writeUsdCamera(const Camera& camera, const qvnusd::Path& path, qvnusd::Stage& stage);

// Transforms: "/root" with the root node's ops (empty when it cannot be defined), and a
// node's Xform with its static or animated ops.
qvnusd::Path writeRootPrim(qvnusd::Stage& stage, const Node& rootNode);
void writeNodeXform(const Node& node, qvnusd::Stage& stage, const qvnusd::Path& path, const UsdSceneExportState& state);

// Animation: chooses the exported animation and sets the stage's time codes.
void setUpUsdAnimation(Asset& asset, qvnusd::Stage& stage, UsdSceneExportState& state);
// Writes the skeleton animation of the merged skin; returns the animated joints.
std::vector<std::int32_t> writeUsdSkelAnimation(Asset& asset, const Skin& skin, const qvnusd::Prim& animation,
                                                const UsdSceneExportState& state);

// Skeleton: the animated non-joint nodes between a skin's root and its joints become joints.
void addAnimatedSkeletonNodes(Asset& asset, UsdSceneExportState& state);
// Merges the skins of the deferred skinned meshes into one (the asset's only skin), joints
// ordered parents first, and remaps the meshes' joint values; none when nothing was deferred.
// Throws std::runtime_error when a mesh's joint value or a skin's joint lies outside its
// inverse bind matrices.
std::shared_ptr<Skin> mergeUsdSkins(Asset& asset, UsdSceneExportState& state, UsdExportContext& context);
// The Skeleton with its bind and rest transforms and joints; with an exported animation also
// its SkelAnimation at animationPath and the animation source.
void writeUsdSkeleton(Asset& asset, std::int32_t skinIndex, qvnusd::Stage& stage, const qvnusd::Path& animationPath,
                      const qvnusd::Path& skeletonPath, UsdExportContext& context, UsdSceneExportState& state);
// The skeleton block after the node walk: Xforms above the skeleton root, the SkelRoot and
// the deferred skinned meshes.
void writeUsdSkeletonBlock(Asset& asset, qvnusd::Stage& stage, UsdExportContext& context, UsdSceneExportState& state);

} // namespace qvnx
