// The texture side of the file-size compaction: per-slot atlas sizes, the size divisors of
// the kept textures and the bytes-per-texel bookkeeping that predicts their stored size.

#include "asset/Asset.h"
#include "core/NotBuilt.h"
#include "image/ImageSizes.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "pipeline/MegabyteDriver.h"

#include <algorithm>
#include <array>
#include <vector>

namespace qvnx::ops {

namespace {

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
    static const std::vector<std::vector<std::int32_t>> cycle = [] {
        std::vector<std::vector<std::int32_t>> c = {{5},  {10},      {16, 17}, {18},   {20}, {21, 22}, {24, 25},
                                                    {26}, {2, 9, 3}, {15},     {0, 1}, {13}, {14},     {6, 7}};
        std::vector<std::int32_t> extended;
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

bool setTextureBudget(MegabyteCompactState& state, double value)
{
    const double oldTexture = state.textureBudget;
    const double oldKept = state.keptTextureBudget;
    const double oldAtlas = state.atlasTextureBudget;
    state.textureBudget = value;
    if (state.uvPreservationDropped) {
        state.keptTextureBudget = 0.0;
        state.atlasTextureBudget = value;
    } else {
        bool anyKept = false;
        bool anyAtlas = false;
        double keptBytes = 0.0;
        for (const auto& [key, info] : state.textureInfos) {
            if (info.inAtlas) {
                anyAtlas = true;
            } else {
                anyKept = true;
                keptBytes += info.bytes;
            }
        }
        if (!anyKept) {
            state.keptTextureBudget = 0.0;
            state.atlasTextureBudget = value;
        } else if (!anyAtlas) {
            state.keptTextureBudget = value;
            state.atlasTextureBudget = 0.0;
        } else {
            const double half = value * 0.5;
            state.keptTextureBudget = half;
            state.atlasTextureBudget = half;
            // Kept textures that need less than their half leave the rest to the atlases.
            if (keptBytes < 0.95 * half) {
                state.keptTextureBudget = 1.02 * keptBytes;
                state.atlasTextureBudget = value - state.keptTextureBudget;
            }
        }
    }
    return state.textureBudget != oldTexture || state.keptTextureBudget != oldKept ||
           state.atlasTextureBudget != oldAtlas;
}

bool setSizeBudgets(MegabyteCompactState& state, double mesh, double texture, bool keepMesh)
{
    bool changed = false;
    if (texture >= 0.0)
        changed = setTextureBudget(state, texture);
    if (!keepMesh && mesh >= 0.0) {
        if (texture >= 0.0) {
            const double rest = state.limitBytes() - state.textureBudget - state.fixedOverheadBytes;
            if (rest > mesh)
                mesh = rest * 0.95;
        }
        if (mesh != state.meshBudget) {
            state.meshBudget = mesh;
            changed = true;
        }
    }
    return changed;
}

void resetSlotSizes(MegabyteCompactState& state, const Asset& source, const Asset& target, std::int32_t minimum,
                    std::int32_t maximum)
{
    if (minimum > maximum)
        return;
    if (!state.bakingResolutions)
        qvn::throwNotBuilt("Baking resolutions of the file-size compaction");
    state.bakingResolutions(source, target, *state.settings, state.slotSizes);
    for (std::int32_t& size : state.slotSizes)
        if (size > 0)
            size = std::clamp(size, minimum, maximum);
}

double computeTextureBytes(const MegabyteCompactState& state, double& atlasBytes, double& keptBytes)
{
    atlasBytes = 0.0;
    for (std::int32_t s = 0; s < kAttributeSlotCount; ++s) {
        const double bpt = state.slotStats.bytesPerTexel[s];
        if (state.slotSizes[s] != 0 && bpt > 1e-7)
            atlasBytes += static_cast<double>(state.slotSizes[s]) * static_cast<double>(state.slotSizes[s]) * bpt;
    }
    keptBytes = 0.0;
    for (const auto& [key, info] : state.textureInfos) {
        if (info.inAtlas)
            continue;
        const double b = info.bytesPerTexel > 0.0 ? info.bytesPerTexel : 0.375;
        const double w = static_cast<double>(imageWidth(info) / static_cast<std::uint64_t>(info.divisor));
        const double h = static_cast<double>(imageHeight(info) / static_cast<std::uint64_t>(info.divisor));
        keptBytes += w * h * b;
    }
    return atlasBytes + keptBytes;
}

void pickAtlasSlotsToHalve(MegabyteCompactState& state, std::vector<std::int32_t>& slots)
{
    slots.clear();
    if (state.atlasTextureBudget > state.atlasTextureBytes)
        return;
    const auto& cycle = atlasReductionCycle();
    if (state.slotCursor < 0 || state.slotCursor >= static_cast<std::int32_t>(cycle.size())) {
        state.slotCursor = 0;
        return;
    }
    for (const std::int32_t s : cycle[static_cast<std::size_t>(state.slotCursor)])
        if (state.slotSizes[s] > 0)
            slots.push_back(s);
    ++state.slotCursor;
}

bool halveLargestKeptTexture(MegabyteCompactState& state)
{
    if (state.keptTextureBudget > state.keptTextureBytes)
        return false;
    TextureBudgetInfo* largest = nullptr;
    double largestKey = 0.0;
    for (auto& [key, info] : state.textureInfos) {
        if (info.inAtlas)
            continue;
        // A texture already down to one texel cannot shrink further; doubling its divisor
        // again would only run towards an overflow.
        const std::uint64_t side = std::max(imageWidth(info), imageHeight(info));
        if (static_cast<std::uint64_t>(info.divisor) >= side)
            continue;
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

bool reduceTexturesToBudget(MegabyteCompactState& state, bool force, bool& halvedSlot, bool& normalSkipped)
{
    bool changed = false;
    halvedSlot = false;
    for (int count = 0; count <= 1000 && (force || state.textureBytes > state.textureBudget); ++count) {
        force = false;
        bool stepChanged = false;
        if (state.reductionStep % 2 != 0) {
            stepChanged = halveLargestKeptTexture(state);
        } else {
            std::vector<std::int32_t> slots;
            pickAtlasSlotsToHalve(state, slots);
            for (const std::int32_t s : slots) {
                state.slotSizes[s] /= 2;
                halvedSlot = true;
                stepChanged = true;
            }
        }
        if (stepChanged) {
            changed = true;
            state.textureBytes = computeTextureBytes(state, state.atlasTextureBytes, state.keptTextureBytes);
        }
        ++state.reductionStep;
    }
    normalSkipped = false;
    for (const std::int32_t s : {6, 7}) {
        if (state.slotSizes[s] >= 1 && state.slotSizes[s] <= 511) {
            state.slotSizes[s] = 0;
            normalSkipped = true;
            changed = true;
        }
    }
    return changed;
}

std::int32_t maxTextureResolutionForSlot(std::int32_t slot, const settings::SGltfExport& gltf)
{
    const settings::SGltfTextureResolutions& r = gltf.pbrMaterial.maxTextureResolution;
    if (const auto v = slotMember(slot, r))
        return *v;
    return r.default_.value;
}

void clampGroupSlotSizes(MegabyteCompactState& state)
{
    for (AtlasGroup& group : state.atlasGroups) {
        for (auto& [slot, size] : group.atlasSizes) {
            const std::int32_t cap = maxTextureResolutionForSlot(slot, state.exportContext.gltf);
            size.first = std::min(size.first, cap);
            size.second = std::min(size.second, cap);
        }
    }
}

void updateBytesPerTexel(SlotSizeStats& stats)
{
    for (std::int32_t s = 0; s < kAttributeSlotCount; ++s)
        if (stats.texels[s] > 0.0)
            stats.bytesPerTexel[s] = stats.bytes[s] / stats.texels[s];
}

namespace {

struct UpgradeCandidate {
    std::size_t group = 0;
    std::int32_t slot = 0;
    double bytesPerTexel = 0.0;
    double cost = 0.0;
};

} // namespace

void upgradeCheapSlots(MegabyteCompactState& state)
{
    if (state.groupStats.empty())
        return;
    std::vector<SlotSizeStats*> records;
    for (std::size_t g = 0; g < state.atlasGroups.size(); ++g) {
        const auto it = std::find_if(state.groupStats.begin(), state.groupStats.end(),
                                     [&](const SlotSizeStats& r) { return r.groupId == static_cast<std::int32_t>(g); });
        if (it == state.groupStats.end())
            return;
        records.push_back(&*it);
    }
    for (SlotSizeStats& record : state.groupStats)
        updateBytesPerTexel(record);

    std::vector<UpgradeCandidate> candidates;
    double sum = 0.0;
    for (std::size_t g = 0; g < state.atlasGroups.size(); ++g) {
        const SlotSizeStats& record = *records[g];
        for (std::int32_t s = 0; s < kAttributeSlotCount; ++s) {
            const auto it = state.atlasGroups[g].atlasSizes.find(s);
            if (it == state.atlasGroups[g].atlasSizes.end())
                continue;
            if (record.texels[s] < 1.0 || record.bytesPerTexel[s] < 1e-4)
                continue;
            const double cost = static_cast<double>(it->second.first) * it->second.second * record.bytesPerTexel[s];
            candidates.push_back({g, s, record.bytesPerTexel[s], cost});
            sum += cost;
        }
    }
    double left = (state.atlasTextureBudget - sum) * 0.95;
    if (0.01 * state.limitBytes() > left)
        return;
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
            const bool eligible = c.slot == 6 || c.slot == 7 || (c.slot == 0 && !hasOpacity(c.group));
            if (!eligible || !(3.0 * c.cost < left))
                continue;
            auto& size = state.atlasGroups[c.group].atlasSizes[c.slot];
            size.first *= 2;
            size.second *= 2;
            left -= 1.05 * 3.0 * c.cost;
            c.cost *= 4.0;
            upgraded = true;
            break;
        }
        if (!upgraded)
            return;
    }
}

void recordAtlasTextures(MegabyteCompactState& state, const std::vector<AtlasGroup>& groups,
                         const std::vector<std::vector<std::shared_ptr<qvnmat::Texture>>>& created)
{
    for (std::size_t i = 0; i < created.size(); ++i)
        for (const auto& texture : created[i])
            if (texture)
                state.passAtlasTextures[texture.get()] = static_cast<std::int32_t>(i);
    state.groupStats.clear();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        SlotSizeStats record;
        record.groupId = static_cast<std::int32_t>(g);
        state.groupStats.push_back(record);
    }
}

void resizeKeptTextures(MegabyteCompactState& state, Asset& target)
{
    TextureReplacementMap replacements;
    for (auto& [key, info] : state.textureInfos) {
        if (info.inAtlas || info.divisor <= 1 || !info.texture)
            continue;
        std::int32_t cap = 0;
        for (const std::int32_t s : info.slots)
            cap = std::max(cap, maxTextureResolutionForSlot(s, state.exportContext.gltf));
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

void rebuildTextureBookkeeping(MegabyteCompactState& state, const Asset& target, const SlotTextureBytes& slotBytes)
{
    state.atlasTextureBytes = 0.0;
    state.keptTextureBytes = 0.0;
    state.textureInfos.clear();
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
            if (!texture || state.textureInfos.count(texture.get()) != 0)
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
            state.textureInfos.emplace(texture.get(), std::move(info));
        }
        for (auto& [key, info] : state.textureInfos) {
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
            if (const auto pass = state.passAtlasTextures.find(key); pass != state.passAtlasTextures.end()) {
                const std::int32_t g = pass->second;
                info.inAtlas = true;
                state.atlasTextureBytes += info.bytes;
                for (const std::int32_t s : info.slots) {
                    state.slotStats.texels[s] += texels;
                    state.slotStats.bytes[s] += info.bytes;
                    if (g >= 0 && static_cast<std::size_t>(g) < state.groupStats.size()) {
                        state.groupStats[g].texels[s] += texels;
                        state.groupStats[g].bytes[s] += info.bytes;
                    }
                }
                state.atlasTextureHistory[key] = g;
            } else if (state.atlasTextureHistory.count(key) != 0) {
                info.inAtlas = true;
                state.atlasTextureBytes += info.bytes;
            } else {
                state.keptTextureBytes += info.bytes;
            }
        }
    }
    updateBytesPerTexel(state.slotStats);
}

} // namespace qvnx::ops
