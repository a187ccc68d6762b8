#pragma once

// The single entry of the bake core: checks that the target and source meshes carry what
// the requested maps need, prepares every source texture once for sampling (mip pyramid and
// shader texture), groups the maps by output size and runs the per-mesh pass over all meshes
// at once or mesh pair by mesh pair.

#include "core/Progress.h"
#include "core/Result.h"
#include "image/MipPyramid.h"
#include "material/Image.h"
#include "raytrace/bake/BakeContext.h"
#include "raytrace/bake/BakeParameters.h"
#include "raytrace/bake/MeshBakePass.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace qvn {

// The distinct per-triangle material ids of a mesh; without them the single material index
// when it is 0 or more; otherwise empty.
std::set<std::int64_t> meshMaterialSet(const qvnx::MeshAttributeView& view);

// For every slot and every material id of the set whose channel samples a texture, the UV
// set of that channel (repeats kept).
std::vector<std::int64_t> usedSourceUvSets(const RecordVector<BakeSlot>& slots,
                                           const std::set<std::int64_t>& materials);

// A channel samples a texture when its image holds pixels.
bool channelHasTexture(const MaterialChannel& channel);

// Mip pyramids by the image's pixels; shader textures by (pixels, channel index).
using MipChainTable = std::map<const std::uint8_t*, qvnx::image::MipLevels>;

// Builds the pyramid of every channel image the first time it is met, and one shader texture
// per (image, channel index) over it. An image without pixels gets neither.
void prepareSourceTextures(const RecordVector<BakeSlot>& slots, MipChainTable& mipChains,
                           ShaderTextureTable& shaderTextures);

// The resolution groups of the maps: outputImages[i] is the output of slots[i] (a 0 x 0
// image, or no entry, for a slot without an output); empty images join no group.
ResolutionGroups groupMapsByResolution(const RecordVector<BakeSlot>& slots, std::vector<qvnmat::Image>& outputImages);

// Bakes every slot into its output image (outputImages[i] belongs to slots[i]). statusImages
// may hold status images of some sizes, which are used and kept. statistics is cleared and
// receives the displacement range. Input errors give code 1 and bake nothing; a failing
// per-mesh pass is returned unchanged with earlier outputs kept.
Result bakeTextures(const RenderInstanceList& targets, const RenderInstanceList& sources,
                    const RecordVector<BakeSlot>& slots, std::vector<qvnmat::Image>& outputImages,
                    std::vector<qvnmat::Image>& statusImages, const BakeParameters& parameters,
                    std::array<double, 2>& statistics, CommonProgressUpdate* progress);

} // namespace qvn
