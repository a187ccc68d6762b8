#include "asset/Mesh.h"
#include "core/Log.h"
#include "material/MaterialFactory.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "pipeline/AtlasTiles.h"
#include "pipeline/CompactSteps.h"
#include "pipeline/Flattening.h"
#include "pipeline/MeshGrouping.h"

#include <algorithm>
#include <map>
#include <set>

namespace qvnx::ops {

namespace {

constexpr double kUvRangeTolerance = 0.02;
constexpr std::int32_t kSeparateAlpha = 1;

// Group keys: 0 the only group outside the separate-alpha mode, else 1 opaque and 2 alpha.
const char* groupLabel(std::int32_t key)
{
    switch (key) {
    case 1: return " 'opaque'";
    case 2: return " 'alpha'";
    default: return "";
    }
}

std::int32_t groupKeyOf(const Asset& asset, std::int32_t material, std::int32_t atlasMode)
{
    if (atlasMode != kSeparateAlpha)
        return 0;
    const auto& group = asset.materialGroups[static_cast<std::size_t>(material)];
    return group && group->checkTransparency(1) ? 2 : 1;
}

// What the materials of one mesh offer: whether some texture has a transform, and the
// materials that carry at least one texture without one.
struct MeshTextures {
    bool usesTransforms = false;
    std::vector<std::int32_t> textured;
};

MeshTextures texturesOfMesh(const Asset& asset, const Mesh& mesh)
{
    MeshTextures out;
    for (const std::int32_t index : mesh.getMaterialIndices()) {
        if (index < 0 || static_cast<std::size_t>(index) >= asset.materialGroups.size())
            continue;
        const auto material = qvnmat::activeSlotMaterial(asset.materialGroups[static_cast<std::size_t>(index)]);
        if (!material)
            continue;
        bool untransformed = false;
        for (const auto& entry : material->textures) {
            if (!entry.second)
                continue;
            if (entry.second->hasTransform())
                out.usesTransforms = true;
            else
                untransformed = true;
        }
        if (untransformed)
            out.textured.push_back(index);
    }
    return out;
}

// Which materials take part, per group key, and the meshes and texture densities behind them.
struct AggregationCandidates {
    std::map<std::int32_t, std::set<std::int32_t>> groups;
    std::vector<std::uint64_t> meshes;
    TextureCoverageMap densities;
    std::set<std::uint64_t> outsideRange;
    std::size_t transformedMeshes = 0;
};

AggregationCandidates collectCandidates(const Asset& asset, const std::vector<bool>& uvMask,
                                        const CompactSettings& settings)
{
    AggregationCandidates out;
    std::vector<double> scales;
    asset.getMeshInstanceScales(scales);
    for (std::uint64_t v = 0; v < asset.meshes.size(); ++v) {
        if (!asset.meshes[v])
            continue;
        const MeshTextures textures = texturesOfMesh(asset, *asset.meshes[v]);
        if (textures.usesTransforms) {
            ++out.transformedMeshes;
            continue;
        }
        if (v >= uvMask.size() || !uvMask[v] || textures.textured.empty())
            continue;
        bool accepted = false;
        for (const std::int32_t material : textures.textured) {
            if (asset.uvsWithinUnitRange(v, {material}, kUvRangeTolerance)) {
                out.groups[groupKeyOf(asset, material, settings.atlasMode)].insert(material);
                accepted = true;
            } else {
                out.outsideRange.insert(v);
            }
        }
        if (!accepted)
            continue;
        out.meshes.push_back(v);
        TextureCoverageMap mesh;
        asset.accumulateTextureCoverage(v, v < scales.size() ? scales[v] : 0.0, true, mesh);
        for (const auto& [instance, density] : mesh) {
            const auto [entry, inserted] = out.densities.emplace(instance, density);
            if (!inserted)
                entry->second = std::max(entry->second, density);
        }
    }
    return out;
}

// Merge classes and tiles of one group. A class that merging left without a merged
// material (nothing differs from the defaults) gets a fresh default one, which receives
// the atlases like any other.
AggregationGroup buildGroup(Asset& asset, const std::set<std::int32_t>& members, const TextureCoverageMap& densities)
{
    AggregationGroup group;
    const std::vector<std::int32_t> list(members.begin(), members.end());
    asset.groupMaterialsByProperties(list, group.materialClasses, group.mergedMaterials);
    for (auto& merged : group.mergedMaterials)
        if (!merged)
            merged = qvnmat::createNamedMaterial(asset.materialKind);
    const bool anyMerge = std::any_of(group.materialClasses.begin(), group.materialClasses.end(),
                                      [](const auto& members) { return members.size() >= 2; });
    if (anyMerge)
        buildAtlasTiles(asset, list, densities, group);
    return group;
}

void flattenByMaterial(Asset& asset, const CompactSettings& settings)
{
    if (!asset.animations.empty()) {
        warningStream(2) << "Skipping flattening by material since there are animations present.\n";
        return;
    }
    FlattenOptions options;
    options.preservedDepth = settings.preservedSceneDepth;
    // Aggregation goes on without the flattening, as with animations.
    if (const qvn::Result flattened = flattenScene(asset, settings, FlattenMode::ByMaterial, options); !flattened.ok())
        warningStream(2) << "Skipping flattening by material: " << flattened.messageText() << std::endl;
}

} // namespace

qvn::Result aggregateTextures(Asset& asset, const std::vector<bool>& uvMask, const CompactSettings& settings,
                              const RectanglePacker& packer)
{
    infoStream(3) << "Aggregating textures.\n";
    AggregationCandidates candidates = collectCandidates(asset, uvMask, settings);
    if (!candidates.outsideRange.empty())
        infoStream(4) << candidates.outsideRange.size()
                      << " meshes have UVs outside the [0, 1] range and cannot be aggregated.\n";
    if (candidates.transformedMeshes != 0)
        infoStream(4) << candidates.transformedMeshes
                      << " meshes use materials with texture transforms that cannot be aggregated.\n";

    std::map<std::int32_t, AggregationGroup> groups;
    for (const auto& [key, members] : candidates.groups)
        groups.emplace(key, buildGroup(asset, members, candidates.densities));
    if (groups.empty()) {
        infoStream(3) << "Skipping UV aggregation, no suitable materials found.\n";
        return {};
    }

    const std::int32_t requested = settings.atlasFactor;
    std::size_t atlases = 0;
    bool insufficient = false;
    for (auto& [key, group] : groups) {
        const std::set<std::int32_t>& members = candidates.groups[key];
        const std::size_t tiles = group.tileWeights.size();
        if (requested >= 0 && tiles <= static_cast<std::size_t>(requested)) {
            infoStream(3) << "Insufficient suitable textures for atlas group" << groupLabel(key) << ".\n";
            insufficient = true;
            continue;
        }
        std::vector<AggregationGroup> parts;
        if (requested <= 1) {
            parts.push_back(std::move(group));
        } else {
            group.splitByWeight(static_cast<std::size_t>(requested), parts);
        }
        for (AggregationGroup& part : parts) {
            bool created = false;
            qvn::Result result =
                createAtlasTextures(asset, settings, candidates.meshes, members, part, created, packer);
            if (!result.ok())
                return result;
            if (created)
                ++atlases;
        }
    }

    if (atlases > 0) {
        infoStream(3) << "Created " << atlases << (atlases == 1 ? " atlas.\n" : " atlases.\n");
        flattenByMaterial(asset, settings);
    } else if (insufficient) {
        infoStream(3) << "Skipping UV aggregation, not enough suitable materials for the requested number of "
                         "atlases.\n";
    } else {
        infoStream(3) << "Skipping UV aggregation, no suitable materials found.\n";
    }
    return {};
}

void aggregateTexturesIntoAtlases(Asset& asset, const std::vector<bool>& uvMask, const CompactSettings& settings)
{
    // The driver has no failure path for this step: a packing failure is reported here, and
    // the asset stays consistent (groups done before it keep their atlases, the rest their
    // own materials).
    const qvn::Result result = aggregateTextures(asset, uvMask, settings);
    if (!result.ok())
        errorStream(1) << "Texture aggregation failed: " << result.messageText() << "\n";
}

} // namespace qvnx::ops
