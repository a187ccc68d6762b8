#pragma once

// The size budget of a file-size compaction (compactToMegabyteTarget in
// pipeline/CompactDrivers.h): the limit, the byte budgets of mesh and textures, the bytes the
// last result measured, the per-slot atlas sizes and the bookkeeping that predicts how many
// bytes the result's textures take. The passes that change it are in pipeline/MegabyteDriver.h.

#include "compact_params/AtlasGroup.h"
#include "formats/FormatServices.h"
#include "settings/GltfExportSettings.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qvnmat {
class Texture;
}
namespace qvnx {
class Asset;
} // namespace qvnx

namespace qvnx::ops {

inline constexpr std::int32_t kAttributeSlotCount = 52;
using SlotArray = std::array<std::int32_t, kAttributeSlotCount>;

// The first estimate of the compacted result: its triangles, bytes and how the bytes split
// between textures and mesh.
struct SizeEstimate {
    double triangleCount = -1.0;
    double textureShare = 0.75;
    double meshShare = 0.25;
    double textureBytes = -1.0;
    double meshBytes = -1.0;
};

// Bookkeeping of one texture of the result.
struct TextureBudgetInfo {
    std::shared_ptr<qvnmat::Texture> texture;
    std::int32_t materialIndex = -1;
    std::vector<std::int32_t> slots;
    bool processed = false;
    double texels = 0.0;
    double bytes = 0.0;
    double bytesPerTexel = 0.0;
    bool inAtlas = false;
    std::int32_t divisor = 1;
};

// Texels and bytes of the baked textures per slot, of all atlases or of one atlas group.
struct SlotSizeStats {
    std::int32_t groupId = 0;
    std::array<double, kAttributeSlotCount> bytesPerTexel{};
    std::array<double, kAttributeSlotCount> texels{};
    std::array<double, kAttributeSlotCount> bytes{};

    // Bytes per texel of every slot with texels.
    void updateBytesPerTexel();
};

using TextureKey = const qvnmat::Texture*;

// What one call of SizeBudget::reduceTextures changed.
struct TextureReduction {
    bool changed = false;       // a slot size or a kept texture's divisor
    bool halvedSlot = false;    // an atlas slot was halved
    bool normalSkipped = false; // the normal slots fell below 512 texels and were dropped
};

struct SizeBudget {
    // The limit: L = megabyteLimit MiB, of which fixedOverheadBytes stand for the JSON; the
    // face cap (0 for none) from a face target next to the file-size target.
    double megabyteLimit = 0.0;
    double fixedOverheadBytes = 5120.0;
    double faceCap = 0.0;
    SizeEstimate firstEstimate;

    // The budgets the next pass aims at; the texture budget splits into kept and atlas
    // textures.
    double meshBudget = 0.0;
    double textureBudget = 0.0;
    double keptTextureBudget = 0.0;
    double atlasTextureBudget = 0.0;

    // What the last result measured (the texture figures between measurements predicted from
    // the slot sizes and divisors).
    double triangleCount = 0.0;
    double meshBytes = 0.0;
    double animationBytes = 0.0;
    double textureBytes = 0.0;
    double atlasTextureBytes = 0.0;
    double keptTextureBytes = 0.0;

    // The atlas size of every slot, and where the texture reduction goes on: its step (even:
    // atlas slots, odd: kept textures) and its place in the cycle of atlas slots.
    SlotArray slotSizes{};
    std::int32_t reductionStep = 0;
    std::int32_t slotCursor = 0;

    // The result's textures: each one's bytes and divisor, the bytes per texel of the baked
    // slots, and which textures came out of an atlas bake (this pass's, or any pass's).
    std::map<TextureKey, TextureBudgetInfo> textureInfos;
    SlotSizeStats slotStats;
    std::vector<SlotSizeStats> groupStats;
    std::map<TextureKey, std::int32_t> atlasTextureHistory;
    std::map<TextureKey, std::int32_t> passAtlasTextures;

    double limitBytes() const { return megabyteLimit * 1024.0 * 1024.0; }

    // Whether the last result's texture and mesh bytes (the first estimate's before any pass
    // measured) with the JSON allowance fit the limit; `total` is that sum.
    bool fits(double& total) const;

    // Sets the texture budget (when `texture` >= 0) and the mesh budget (when `mesh` >= 0 and
    // not `keepMesh`); a mesh budget below what the texture budget leaves takes 0.95 of that
    // rest. Returns whether a budget changed.
    bool setBudgets(double mesh, double texture, bool keepMesh, bool uvPreservationDropped);
    // Sets the texture budget and its split: all to the atlases when UV preservation was
    // dropped or no texture is kept, all to the kept textures when none is baked, else half
    // each, the kept half cut to 1.02 x their bytes when they need less than 0.95 of it.
    bool setTextureBudget(double value, bool uvPreservationDropped);

    // The slot sizes from the baking resolutions, those above 0 clamped to [minimum, maximum].
    void resetSlotSizes(const SlotArray& bakingResolutions, std::int32_t minimum, std::int32_t maximum);
    // Predicts the texture bytes (atlas and kept) from the slot sizes and divisors.
    void predictTextureBytes();
    // Halves atlas slots and kept textures in turn until the predicted bytes fit the texture
    // budget (one step at least when forced), then drops normal slots below 512 texels.
    TextureReduction reduceTextures(bool force);
    // The next slots of the atlas reduction cycle with a size, when the atlas textures exceed
    // their budget.
    std::vector<std::int32_t> pickAtlasSlotsToHalve();
    // Doubles the divisor of the kept texture with the most bytes per divisor, when the kept
    // textures exceed their budget; false when there is none left to halve.
    bool halveLargestKeptTexture();
    // Doubles cheap normal and base-colour atlas sizes of `groups` while the atlas budget
    // leaves room for them.
    void upgradeCheapSlots(std::vector<AtlasGroup>& groups);

    // Notes the atlas textures this pass baked (per atlas group) and starts the per-group
    // statistics of `groupCount` groups afresh.
    void recordAtlasTextures(std::size_t groupCount,
                             const std::vector<std::vector<std::shared_ptr<qvnmat::Texture>>>& created);
    // Resizes the kept textures with a divisor above 1 in `target`, capped by the slots'
    // maximum texture resolutions.
    void resizeKeptTextures(Asset& target, const settings::SGltfExport& gltf) const;
    // Rebuilds the texture bookkeeping from the textures `target` uses and their measured
    // bytes.
    void rebuildTextureBookkeeping(const Asset& target, const SlotTextureBytes& slotBytes);
};

// The maximum texture resolution of a slot: the slot's own member of the export entry's
// resolutions where the configuration wrote it, else their default.
std::int32_t maxTextureResolutionForSlot(std::int32_t slot, const settings::SGltfExport& gltf);
// Caps the atlas sizes of every group by their slot's maximum texture resolution.
void clampAtlasSizes(std::vector<AtlasGroup>& groups, const settings::SGltfExport& gltf);

} // namespace qvnx::ops
