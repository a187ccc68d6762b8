#pragma once

#include "core/NotBuilt.h"
#include "core/Result.h"
#include "pipeline/params/AtlasGroup.h"
#include "pipeline/params/CageDistances.h"
#include "pipeline/params/CompactSettings.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace qvn {
class Metrics;
}
namespace qvnmat {
class MaterialGroup;
class Texture;
} // namespace qvnmat
namespace qvnx {
class Asset;
class ProgressListener;
} // namespace qvnx

// The compaction steps the fixed-target driver calls, in the order it calls them. Steps whose
// real work is not built yet do what they can for the settings and assets that ask nothing of
// them and otherwise refuse loudly: a step with a result returns the "<step> is not built
// yet." failure (code 4); a step without one, or one whose result the driver discards,
// throws StepNotBuilt with that text. The driver turns a StepNotBuilt into its failing
// result, so a refused step always stops the run; the command's caller prints the message.
namespace qvnx::ops {

using StepNotBuilt = qvn::NotBuiltError;

// Stand-in steps return the not-built failure without writing it: it reaches the command,
// whose caller prints the message once.
using qvn::notBuiltFailure;

// Collapses every material group to one material of one model. Without a conversion to do
// (every group holds at most one material, and the kinds are all glTF/VRM, all USD preview
// surface or all Adobe standard) each group becomes a new unnamed group of its material.
void unifyMaterialGroups(Asset& asset);

// Splits multi-material meshes and flattens the scene graph as the settings ask
// (pipeline/Flattening.cpp).
qvn::Result flattenAndSplitForCompaction(Asset& asset, const CompactSettings& settings);

// Converts to metallic/roughness when the used materials mix both models; records in
// Asset::materialWorkflow whether the asset is specular/glossiness throughout.
qvn::Result convertMixedMaterialModels(Asset& asset, bool quiet);

// Replaces textures of one colour by values (the drop-texture thresholds).
void removeFlatTextures(const CompactSettings& settings, Asset& asset);

// Removes small disconnected parts; true when the step ran. meshesCleaned tells whether the
// meshes were cleaned on the way.
bool removeSmallFeaturesStep(const CompactSettings& settings, Asset& asset, bool& meshesCleaned, qvn::Metrics& metrics,
                             ProgressListener* listener);

// Removes triangles that cannot be seen from outside.
qvn::Result removeInvisibleTriangles(Asset& asset, const CompactSettings& settings, qvn::Metrics& metrics,
                                     ProgressListener* listener);

// Builds the atlas groups of UV regeneration (appended to groups).
void prepareAtlasGroups(const Asset& source, const Asset& target, std::int32_t atlasMode, bool bakeNormalMap,
                        bool bakeAmbientOcclusion, std::pair<bool, bool> flags, const std::vector<bool>& keptUvMask,
                        std::vector<AtlasGroup>& groups);

// The operations of the UV unwrapping and packing layer, declared here until that layer
// exists; not built yet, each returns its not-built failure.
// Unwraps the meshes of the set and packs their charts into one atlas, recording per mesh the
// UV set that received the coordinates.
qvn::Result unwrapAndPackAtlasGroup(Asset& asset, UnwrapSet& unwrapSet, const UnwrapParams& unwrapping,
                                    const PackingParams& packing, std::map<std::int32_t, std::int32_t>& meshUvSets,
                                    qvn::Metrics& metrics, ProgressListener* listener);
// Re-packs an atlas group's charts for its changed scale.
qvn::Result repackAtlasGroup(Asset& asset, const PackingParams& packing, UnwrapSet& unwrapSet,
                             std::map<std::int32_t, std::int32_t>& meshUvSets, qvn::Metrics& metrics,
                             ProgressListener* listener);

// Sizes the atlas textures of every group per slot; nothing to do without groups.
bool computeAtlasSize(const Asset& source, const Asset& target, const std::vector<double>& meshScales,
                      const CompactSettings& settings, std::int32_t powerOfTwoMode, double pixelsPerUnit,
                      const std::vector<std::int32_t>* slotBaseSizes, std::vector<AtlasGroup>& groups, bool quiet);

// Packs one atlas group into subAtlasCount sub-atlases.
qvn::Result packAtlasGroups(Asset& asset, AtlasGroup& group, std::int32_t subAtlasCount, const PackingParams& packing,
                            qvn::Metrics& metrics, ProgressListener* listener);

// Material groups kept unbaked per material index, and the texture lists the bakers create.
using MaterialGroupList = std::vector<std::shared_ptr<qvnmat::MaterialGroup>>;
using TextureLists = std::vector<std::vector<std::shared_ptr<qvnmat::Texture>>>;
using SlotSizes = std::map<std::int32_t, std::pair<std::int32_t, std::int32_t>>;

// The bakers give the source the normals and tangents a bake needs, so it is not read-only.
// Bake failures are reported on the error stream and the next group is baked.
void bakeAtlasTextures(Asset& source, Asset& target, std::vector<AtlasGroup>& groups, const SlotSizes& aoSlotSizes,
                       const CompactSettings& settings, const CageDistances& cage, bool hasUvs,
                       const std::vector<bool>& keptUvMask, MaterialGroupList& unbakedGroups,
                       TextureLists& createdTextures, qvn::Metrics& metrics, ProgressListener* listener);

// One AO atlas per opaque material on an added UV set of its meshes; the first failing unwrap
// or bake is returned.
qvn::Result bakeAmbientOcclusionPerMaterial(Asset& source, Asset& target, std::vector<AtlasGroup>& groups,
                                            const SlotSizes& aoSlotSizes, const CompactSettings& settings,
                                            const CageDistances& cage, TextureLists& createdTextures,
                                            qvn::Metrics& metrics, ProgressListener* listener);

// One atlas group per normal-map texture of the selected meshes, for the re-bake.
void rebakeNormalMaps(const Asset& source, Asset& target, const std::vector<bool>& meshMask, bool recomputeNormals,
                      std::vector<AtlasGroup>& groups, std::vector<std::shared_ptr<qvnmat::Texture>>& textures);

// Gathers the textures of meshes that kept their UVs into shared atlases.
void aggregateTexturesIntoAtlases(Asset& asset, const std::vector<bool>& uvMask, const CompactSettings& settings);

// Replaces the asset's materials, cube-unwraps its meshes and adds the checker texture as the
// material replacer asks.
void applyMaterialReplacer(const MaterialReplacerParams& replacer, Asset& asset, qvn::Metrics& metrics);

// Carry the source's skin weights and morph targets over to the reduced target.
void transferSkinWeights(const Asset& source, Asset& target);
void transferMorphTargets(const Asset& source, Asset& target);

} // namespace qvnx::ops
