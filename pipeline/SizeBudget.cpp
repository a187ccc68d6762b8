// The size budget of the file-size compaction: its fit, its budgets and their split, the
// per-slot atlas sizes, the size divisors of the kept textures and the bytes-per-texel
// bookkeeping that predicts their stored size.

#include "pipeline/SizeBudget.h"

#include "asset/Asset.h"
#include "image/ImageSizes.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace qvnx::ops {

namespace {

// Yields 0 when the texture or its image is absent. Callers rely on that: a zero side predicts no
// bytes, gives no texels to divide by, and keeps halveLargestKeptTexture from choosing the entry.
std::uint64_t imageWidth(const TextureBudgetInfo& info)
{
    return info.texture && info.texture->image ? info.texture->image->getWidth() : 0;
}

std::uint64_t imageHeight(const TextureBudgetInfo& info)
{
    return info.texture && info.texture->image ? info.texture->image->getHeight() : 0;
}

// The slot groups the atlas reduction halves in turn, cheapest to lose first.
const std::vector<std::vector<std::int32_t>>& atlasReductionCycle()
{
    // Built once, on the first call. One group is handed out per call of pickAtlasSlotsToHalve, so
    // slots sharing a group, such as 2, 9 and 3, shrink in the same step and keep their relative
    // sizes.
    static const std::vector<std::vector<std::int32_t>> cycle = [] {
        std::vector<std::vector<std::int32_t>> c = {{5},  {10},      {16, 17}, {18},   {20}, {21, 22}, {24, 25},
                                                    {26}, {2, 9, 3}, {15},     {0, 1}, {13}, {14},     {6, 7}};
        std::vector<std::int32_t> extended;
        // Slots 32 to 49 form one last group, which makes 15 groups with valid cursor positions 0
        // to 14.
        for (std::int32_t s = 32; s <= 49; ++s)
            extended.push_back(s);
        c.push_back(extended);
        return c;
    }();
    return cycle;
}

// A set member of the resolution record, or nothing when the configuration did not write it.
std::optional<std::int32_t> explicitMember(const std::optional<settings::SettingInt>& member)
{
    if (member)
        return member->value;
    return std::nullopt;
}

// Several slots can share one member of the record, as 1, 2 and 3 do. A slot without a case here,
// such as 10 or 33, yields nothing and ends up with the default in maxTextureResolutionForSlot.
std::optional<std::int32_t> slotMember(std::int32_t slot, const settings::SGltfTextureResolutions& r)
{
    switch (slot) {
    case 0: return explicitMember(r.baseColor);
    case 1:
    case 2:
    case 3: return explicitMember(r.metallicRoughness);
    case 5: return explicitMember(r.emissive);
    case 6:
    case 7: return explicitMember(r.normal);
    case 9: return explicitMember(r.occlusion);
    case 13: return explicitMember(r.diffuse);
    case 14:
    case 15: return explicitMember(r.specularGlossiness);
    case 16: return explicitMember(r.clearcoat);
    case 17: return explicitMember(r.clearcoatRoughness);
    case 18: return explicitMember(r.clearcoatNormal);
    case 20: return explicitMember(r.transmission);
    case 21: return explicitMember(r.sheenColor);
    case 22: return explicitMember(r.sheenRoughness);
    case 24:
    case 25:
        // Two members can govern these slots: specularColor wins when it was written, and specular
        // is asked only otherwise.
        if (auto v = explicitMember(r.specularColor))
            return v;
        return explicitMember(r.specular);
    case 26: return explicitMember(r.thickness);
    case 32: return explicitMember(r.iridescence);
    case 34: return explicitMember(r.iridescenceThickness);
    default: return std::nullopt;
    }
}

} // namespace

bool SizeBudget::fits(double& total) const
{
    double texture = textureBytes;
    double mesh = meshBytes;
    // Both figures at zero mean that no result has been measured yet. One zero alone is a real
    // measurement, for example a result without textures, and must not bring the estimate back.
    if (texture == 0.0 && mesh == 0.0) {
        texture = firstEstimate.textureBytes;
        mesh = firstEstimate.meshBytes;
    }
    total = texture + mesh + fixedOverheadBytes;
    // A sum exactly at the limit still fits. With a limit of 1 MiB, 700000 texture bytes and
    // 300000 mesh bytes plus the 5120 of overhead give 1005120, which is below 1048576.
    return total <= limitBytes();
}

bool SizeBudget::setTextureBudget(double value, bool uvPreservationDropped)
{
    // The old values are kept so that the return value also reports a changed split under an
    // unchanged total, which happens when the kept textures' bytes differ from those of the
    // previous call.
    const double oldTexture = textureBudget;
    const double oldKept = keptTextureBudget;
    const double oldAtlas = atlasTextureBudget;
    textureBudget = value;
    if (uvPreservationDropped) {
        keptTextureBudget = 0.0;
        atlasTextureBudget = value;
    } else {
        bool anyKept = false;
        bool anyAtlas = false;
        double keptBytes = 0.0;
        for (const auto& [key, info] : textureInfos) {
            if (info.inAtlas) {
                anyAtlas = true;
            } else {
                anyKept = true;
                keptBytes += info.bytes;
            }
        }
        // This case also covers an empty textureInfos, so before any bookkeeping exists the whole
        // budget goes to the atlases.
        if (!anyKept) {
            keptTextureBudget = 0.0;
            atlasTextureBudget = value;
        } else if (!anyAtlas) {
            keptTextureBudget = value;
            atlasTextureBudget = 0.0;
        } else {
            // With a value of 1000 each side starts at 500. Kept textures of 100 bytes are below
            // 475, so they get 102 and the atlases 898; kept textures of 480 bytes leave the split
            // at 500 each.
            const double half = value * 0.5;
            keptTextureBudget = half;
            atlasTextureBudget = half;
            // Kept textures that need less than their half leave the rest to the atlases.
            if (keptBytes < 0.95 * half) {
                keptTextureBudget = 1.02 * keptBytes;
                atlasTextureBudget = value - keptTextureBudget;
            }
        }
    }
    return textureBudget != oldTexture || keptTextureBudget != oldKept || atlasTextureBudget != oldAtlas;
}

// A negative mesh or texture value means that this budget stays as it is. The texture budget has
// to be set first, because the rest offered to the mesh is computed from the new textureBudget.
bool SizeBudget::setBudgets(double mesh, double texture, bool keepMesh, bool uvPreservationDropped)
{
    bool changed = false;
    if (texture >= 0.0)
        changed = setTextureBudget(texture, uvPreservationDropped);
    if (!keepMesh && mesh >= 0.0) {
        if (texture >= 0.0) {
            // With a limit of 10485760 bytes, a texture budget of 6000000 and 5120 of overhead,
            // the rest is 4480640; a requested mesh budget of 3000000 then becomes 4256608. A
            // request at or above the rest is taken unchanged.
            const double rest = limitBytes() - textureBudget - fixedOverheadBytes;
            if (rest > mesh)
                mesh = rest * 0.95;
        }
        if (mesh != meshBudget) {
            meshBudget = mesh;
            changed = true;
        }
    }
    return changed;
}

// A slot at 0 is switched off and stays so, since clamping it would raise it to the minimum and
// bring it back. The minimum must not exceed the maximum, as std::clamp requires.
void SizeBudget::resetSlotSizes(const SlotArray& bakingResolutions, std::int32_t minimum, std::int32_t maximum)
{
    slotSizes = bakingResolutions;
    for (std::int32_t& size : slotSizes)
        if (size > 0)
            size = std::clamp(size, minimum, maximum);
}

void SizeBudget::predictTextureBytes()
{
    atlasTextureBytes = 0.0;
    for (std::int32_t s = 0; s < kAttributeSlotCount; ++s) {
        // A ratio near zero means the slot has not been measured, so it adds nothing to the
        // prediction. Otherwise the atlas is taken as square: size 1024 at 0.5 bytes per texel
        // predicts 524288 bytes.
        const double bpt = slotStats.bytesPerTexel[s];
        if (slotSizes[s] != 0 && bpt > 1e-7)
            atlasTextureBytes += static_cast<double>(slotSizes[s]) * static_cast<double>(slotSizes[s]) * bpt;
    }
    keptTextureBytes = 0.0;
    for (const auto& [key, info] : textureInfos) {
        if (info.inAtlas)
            continue;
        // A kept texture without a measured ratio is assumed to take 0.375 bytes per texel. An
        // image of 1024 by 1024 with divisor 2 then predicts 512 * 512 * 0.375 = 98304 bytes.
        const double b = info.bytesPerTexel > 0.0 ? info.bytesPerTexel : 0.375;
        // The integer division matches the one in resizeKeptTextures, so the prediction uses whole
        // texels. The divisor starts at 1 and only doubles, so it is not zero here.
        const double w = static_cast<double>(imageWidth(info) / static_cast<std::uint64_t>(info.divisor));
        const double h = static_cast<double>(imageHeight(info) / static_cast<std::uint64_t>(info.divisor));
        keptTextureBytes += w * h * b;
    }
    textureBytes = atlasTextureBytes + keptTextureBytes;
}

std::vector<std::int32_t> SizeBudget::pickAtlasSlotsToHalve()
{
    std::vector<std::int32_t> slots;
    if (atlasTextureBudget > atlasTextureBytes)
        return slots;
    const auto& cycle = atlasReductionCycle();
    // A cursor past the last group is rewound and this call returns no slots, so the step passes
    // without a change and the following call begins again at slot 5.
    if (slotCursor < 0 || slotCursor >= static_cast<std::int32_t>(cycle.size())) {
        slotCursor = 0;
        return slots;
    }
    for (const std::int32_t s : cycle[static_cast<std::size_t>(slotCursor)])
        if (slotSizes[s] > 0)
            slots.push_back(s);
    // The cursor moves on even when no slot of the group has a size, otherwise the reduction would
    // stay at that group. It does not move while the atlases are under budget, so the cycle later
    // resumes where it stopped.
    ++slotCursor;
    return slots;
}

bool SizeBudget::halveLargestKeptTexture()
{
    if (keptTextureBudget > keptTextureBytes)
        return false;
    TextureBudgetInfo* largest = nullptr;
    double largestKey = 0.0;
    for (auto& [key, info] : textureInfos) {
        if (info.inAtlas)
            continue;
        // A texture already down to one texel cannot shrink further; doubling its divisor
        // again would only run towards an overflow.
        const std::uint64_t side = std::max(imageWidth(info), imageHeight(info));
        if (static_cast<std::uint64_t>(info.divisor) >= side)
            continue;
        // The measured bytes do not change between measurements, so dividing by the divisor lowers
        // the rank of a texture with each halving. One of 800 bytes ranks at 800, then at 400
        // after its first turn, which lets one of 500 bytes go next.
        const double k = info.bytes / info.divisor;
        if (largest == nullptr || k > largestKey) {
            largest = &info;
            largestKey = k;
        }
    }
    if (largest == nullptr)
        return false;
    largest->divisor *= 2;
    return true;
}

// Even steps shrink atlas slots and odd steps a kept texture. reductionStep survives the call, so
// the next call continues the alternation. Forcing skips only the check of the total for one step:
// both helpers still compare with their own share of the budget, so even a forced call can change
// nothing.
TextureReduction SizeBudget::reduceTextures(bool force)
{
    TextureReduction result;
    // The cap of 1001 steps ends the loop when the prediction stays above the budget although
    // nothing is left to halve.
    for (int count = 0; count <= 1000 && (force || textureBytes > textureBudget); ++count) {
        force = false;
        bool stepChanged = false;
        if (reductionStep % 2 != 0) {
            stepChanged = halveLargestKeptTexture();
        } else {
            for (const std::int32_t s : pickAtlasSlotsToHalve()) {
                // Integer halving takes a size of 1 to 0, which switches the slot off.
                slotSizes[s] /= 2;
                result.halvedSlot = true;
                stepChanged = true;
            }
        }
        if (stepChanged) {
            result.changed = true;
            // The helpers and the loop condition compare against predicted bytes, so these must be
            // renewed after each change or the reduction would overshoot.
            predictTextureBytes();
        }
        ++reductionStep;
    }
    // This runs even when the loop made no step. A normal slot at 1024 survives one halving at
    // 512, while a second one to 256 drops it here.
    for (const std::int32_t s : {6, 7}) {
        if (slotSizes[s] >= 1 && slotSizes[s] <= 511) {
            slotSizes[s] = 0;
            result.normalSkipped = true;
            result.changed = true;
        }
    }
    return result;
}

std::int32_t maxTextureResolutionForSlot(std::int32_t slot, const settings::SGltfExport& gltf)
{
    const settings::SGltfTextureResolutions& r = gltf.pbrMaterial.maxTextureResolution;
    if (const auto v = slotMember(slot, r))
        return *v;
    return r.default_.value;
}

// Each side is capped on its own and none is raised, so 4096 by 2048 under a cap of 1024 becomes
// 1024 by 1024.
void clampAtlasSizes(std::vector<AtlasGroup>& groups, const settings::SGltfExport& gltf)
{
    for (AtlasGroup& group : groups) {
        for (auto& [slot, size] : group.atlasSizes) {
            const std::int32_t cap = maxTextureResolutionForSlot(slot, gltf);
            size.first = std::min(size.first, cap);
            size.second = std::min(size.second, cap);
        }
    }
}

// A slot without texels keeps its previous ratio, which also avoids a division by zero. As texels
// and bytes are running sums, the result is an average weighted by texture size.
void SlotSizeStats::updateBytesPerTexel()
{
    for (std::int32_t s = 0; s < kAttributeSlotCount; ++s)
        if (texels[s] > 0.0)
            bytesPerTexel[s] = bytes[s] / texels[s];
}

namespace {

// One slot of one atlas group that was measured. The cost is its predicted bytes at the current
// atlas size and grows as the slot is upgraded.
struct UpgradeCandidate {
    std::size_t group = 0;
    std::int32_t slot = 0;
    double bytesPerTexel = 0.0;
    double cost = 0.0;
};

} // namespace

// Needs the groups announced through recordAtlasTextures and measured by
// rebuildTextureBookkeeping. If a group has no record, nothing is upgraded, since the spending
// could not be summed up completely.
void SizeBudget::upgradeCheapSlots(std::vector<AtlasGroup>& groups)
{
    if (groupStats.empty())
        return;
    std::vector<SlotSizeStats*> records;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto it = std::find_if(groupStats.begin(), groupStats.end(),
                                     [&](const SlotSizeStats& r) { return r.groupId == static_cast<std::int32_t>(g); });
        if (it == groupStats.end())
            return;
        // The pointers stay valid because groupStats is not resized in this method.
        records.push_back(&*it);
    }
    for (SlotSizeStats& record : groupStats)
        record.updateBytesPerTexel();

    std::vector<UpgradeCandidate> candidates;
    double sum = 0.0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const SlotSizeStats& record = *records[g];
        for (std::int32_t s = 0; s < kAttributeSlotCount; ++s) {
            const auto it = groups[g].atlasSizes.find(s);
            if (it == groups[g].atlasSizes.end())
                continue;
            if (record.texels[s] < 1.0 || record.bytesPerTexel[s] < 1e-4)
                continue;
            const double cost = static_cast<double>(it->second.first) * it->second.second * record.bytesPerTexel[s];
            candidates.push_back({g, s, record.bytesPerTexel[s], cost});
            sum += cost;
        }
    }
    // Five percent of the free budget is held back, and an upgrade is tried only if at least one
    // percent of the whole limit remains, about 104858 bytes for 10 MiB.
    double left = (atlasTextureBudget - sum) * 0.95;
    if (0.01 * limitBytes() > left)
        return;
    // The slots with the fewest bytes per texel come first, as they gain the most resolution for
    // the bytes spent. The stable sort keeps group and slot order among equals.
    std::stable_sort(candidates.begin(), candidates.end(), [](const UpgradeCandidate& a, const UpgradeCandidate& b) {
        return a.bytesPerTexel < b.bytesPerTexel;
    });
    const auto hasOpacity = [&](std::size_t group) {
        return std::any_of(candidates.begin(), candidates.end(),
                           [&](const UpgradeCandidate& c) { return c.group == group && c.slot == 1; });
    };
    for (int round = 0; round < 1001; ++round) {
        bool upgraded = false;
        for (UpgradeCandidate& c : candidates) {
            // Slots 6 and 7 may always grow; slot 0 only if its group has no candidate for slot 1.
            const bool eligible = c.slot == 6 || c.slot == 7 || (c.slot == 0 && !hasOpacity(c.group));
            if (!eligible || !(3.0 * c.cost < left))
                continue;
            auto& size = groups[c.group].atlasSizes[c.slot];
            size.first *= 2;
            size.second *= 2;
            // Doubling both sides makes four times the texels, so three times the old cost is
            // added, charged with 5 percent on top. With 1000000 left and a cost of 100000, 685000
            // remain and the cost becomes 400000; the next doubling would need 1200000 and is
            // refused.
            left -= 1.05 * 3.0 * c.cost;
            c.cost *= 4.0;
            upgraded = true;
            // Starting over from the cheapest candidate lets the same slot double repeatedly
            // before a dearer one gets its turn.
            break;
        }
        if (!upgraded)
            return;
    }
}

// Has to run before rebuildTextureBookkeeping, which looks up the baked textures here and adds
// their figures to the emptied group records. The outer index of `created` is the atlas group.
void SizeBudget::recordAtlasTextures(std::size_t groupCount,
                                     const std::vector<std::vector<std::shared_ptr<qvnmat::Texture>>>& created)
{
    for (std::size_t i = 0; i < created.size(); ++i)
        for (const auto& texture : created[i])
            if (texture)
                passAtlasTextures[texture.get()] = static_cast<std::int32_t>(i);
    groupStats.clear();
    for (std::size_t g = 0; g < groupCount; ++g) {
        SlotSizeStats record;
        record.groupId = static_cast<std::int32_t>(g);
        groupStats.push_back(record);
    }
}

void SizeBudget::resizeKeptTextures(Asset& target, const settings::SGltfExport& gltf) const
{
    TextureReplacementMap replacements;
    for (const auto& [key, info] : textureInfos) {
        if (info.inAtlas || info.divisor <= 1 || !info.texture)
            continue;
        std::int32_t cap = 0;
        // A texture used by several slots follows the most generous of their maximum resolutions.
        for (const std::int32_t s : info.slots)
            cap = std::max(cap, maxTextureResolutionForSlot(s, gltf));
        // A side of 4096 with divisor 4 gives 1024, and a cap of 512 lowers it to 512. The result
        // is at least 1, so no empty image is requested.
        const auto fit = [&](std::uint64_t side) {
            std::uint64_t v = std::max<std::uint64_t>(1, side / static_cast<std::uint64_t>(info.divisor));
            if (!info.slots.empty())
                v = std::min<std::uint64_t>(v, static_cast<std::uint64_t>(std::max(cap, 1)));
            return v;
        };
        replacements[key] = image::resizeTexture(*info.texture, fit(imageWidth(info)), fit(imageHeight(info)));
    }
    if (!replacements.empty())
        target.replaceTextures(replacements);
}

// Starts textureInfos afresh, which returns all divisors to 1. slotStats is added to rather than
// cleared, so its ratios average over the passes measured so far.
void SizeBudget::rebuildTextureBookkeeping(const Asset& target, const SlotTextureBytes& slotBytes)
{
    atlasTextureBytes = 0.0;
    keptTextureBytes = 0.0;
    textureInfos.clear();
    std::vector<std::int32_t> used;
    target.getUsedMaterialIndices(used);
    for (const std::int32_t m : used) {
        if (m < 0 || static_cast<std::size_t>(m) >= target.materialGroups.size() || !target.materialGroups[m])
            continue;
        const auto material =
            std::dynamic_pointer_cast<qvnmat::SlotMaterial>(target.materialGroups[m]->getActiveMaterial());
        if (!material)
            continue;
        const auto materialBytes = slotBytes.find(m);
        for (std::int32_t s = 0; s < kAttributeSlotCount; ++s) {
            const auto texture = material->getTexture(static_cast<qvnmat::AttributeSlot>(s));
            // A texture shared between slots or materials is entered once, under the first slot
            // that shows it, so its bytes are not summed twice.
            if (!texture || textureInfos.count(texture.get()) != 0)
                continue;
            TextureBudgetInfo info;
            info.texture = texture;
            info.materialIndex = m;
            info.slots = {s};
            if (materialBytes != slotBytes.end()) {
                const auto b = materialBytes->second.find(s);
                if (b != materialBytes->second.end())
                    info.bytes = static_cast<double>(b->second);
            }
            textureInfos.emplace(texture.get(), std::move(info));
        }
        // The loop sees the whole map again after each material; the processed flag makes each
        // texture count once.
        for (auto& [key, info] : textureInfos) {
            if (info.processed)
                continue;
            info.processed = true;
            if (info.bytes <= 0.0)
                continue;
            const double texels = static_cast<double>(imageWidth(info)) * static_cast<double>(imageHeight(info));
            if (texels <= 0.0)
                continue;
            info.texels = texels;
            info.bytesPerTexel = info.bytes / texels;
            if (const auto pass = passAtlasTextures.find(key); pass != passAtlasTextures.end()) {
                const std::int32_t g = pass->second;
                info.inAtlas = true;
                atlasTextureBytes += info.bytes;
                for (const std::int32_t s : info.slots) {
                    slotStats.texels[s] += texels;
                    slotStats.bytes[s] += info.bytes;
                    if (g >= 0 && static_cast<std::size_t>(g) < groupStats.size()) {
                        groupStats[g].texels[s] += texels;
                        groupStats[g].bytes[s] += info.bytes;
                    }
                }
                // Remembering the texture lets a later pass that reuses it still count it as an
                // atlas texture. Such a reused one adds to the atlas bytes but not to the slot
                // statistics.
                atlasTextureHistory[key] = g;
            } else if (atlasTextureHistory.count(key) != 0) {
                info.inAtlas = true;
                atlasTextureBytes += info.bytes;
            } else {
                keptTextureBytes += info.bytes;
            }
        }
    }
    slotStats.updateBytesPerTexel();
}

} // namespace qvnx::ops
