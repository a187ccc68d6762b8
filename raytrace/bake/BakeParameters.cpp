#include "raytrace/bake/BakeParameters.h"

#include "core/Log.h"

namespace qvn {

std::int64_t supportedSampleCount(std::int64_t requested)
{
    if (requested == 1 || requested == 4 || requested == 8 || requested == 16)
        return requested;
    if (requested <= 4)
        return 1;
    if (requested <= 7)
        return 4;
    if (requested <= 15)
        return 8;
    return 16;
}

BakeParameters makeBakeParameters(const qvnx::ops::CompactSettings& settings, std::int64_t uvSet,
                                  bool sourceWithoutTriangles)
{
    const qvnx::ops::BakingParams& baking = settings.baking;
    BakeParameters parameters;
    parameters.sampleCount = supportedSampleCount(baking.sampleCount);
    if (parameters.sampleCount != baking.sampleCount)
        warningStream(2) << "Baking sample count of: \"" << baking.sampleCount << "\" not supported. Using \""
                         << parameters.sampleCount << "\" instead" << std::endl;
    parameters.aoSampleCount = baking.aoTextureSamples;
    parameters.aoFilterRadius = baking.aoFilterRadius;
    parameters.aoStrength = baking.aoStrength;
    parameters.aoUseDistance = baking.aoUseDistance;
    parameters.fillRadius = baking.inpaintingRadius;
    parameters.fillRadiusNormal = baking.inpaintingRadius;
    parameters.sourceWithoutTriangles = sourceWithoutTriangles;
    parameters.filterNormalMap = baking.filterNormalMap;
    parameters.targetRemeshed = settings.remesh;
    parameters.skipNormalsRoughness = baking.skipNormalsRoughnessThreshold;
    parameters.normalScaleDiffers = baking.normalMapScale != 1.0;
    parameters.uvSet = uvSet;
    parameters.width = baking.defaultResolution;
    parameters.height = baking.defaultResolution;
    return parameters;
}

std::set<qvnmat::AttributeSlot> generatedBakeSlots(const qvnx::ops::CompactSettings& settings)
{
    std::set<qvnmat::AttributeSlot> slots;
    if (settings.baking.bakeNormalMap)
        slots.insert(settings.baking.tangentSpaceNormals ? qvnmat::TSNormal : qvnmat::OSNormal);
    if (settings.baking.bakeAmbientOcclusion)
        slots.insert(qvnmat::Occlusion);
    return slots;
}

BakingResolutions bakingResolutionPairs(const qvnx::ops::CompactSettings& settings)
{
    BakingResolutions pairs;
    for (const auto& [slot, resolution] : settings.baking.slotResolutions)
        pairs[slot] = {resolution, resolution};
    return pairs;
}

namespace {

// The slots whose baking resolution is limited, in the order they are visited.
constexpr std::array<qvnmat::AttributeSlot, 19> kLimitedSlots{
    qvnmat::BaseColor,
    qvnmat::Metallic,
    qvnmat::Roughness,
    qvnmat::Emissive,
    qvnmat::TSNormal,
    qvnmat::OSNormal,
    qvnmat::Occlusion,
    qvnmat::Displacement,
    qvnmat::Clearcoat,
    qvnmat::ClearcoatRoughness,
    qvnmat::ClearcoatNormal,
    qvnmat::Transmission,
    qvnmat::SheenColor,
    qvnmat::SheenRoughness,
    qvnmat::SpecularColor,
    qvnmat::SpecularValue,
    qvnmat::Thickness,
    qvnmat::Iridescence,
    qvnmat::IridescenceThickness,
};

// Clamps one side; raises clamped for a side above the maximum, large for a side above
// the memory threshold that stays.
void limitSide(std::int32_t& side, bool& clamped, bool& large)
{
    if (side > kMaxBakingResolution) {
        side = kMaxBakingResolution;
        clamped = true;
    } else if (side > kLargeBakingResolution) {
        large = true;
    }
}

} // namespace

void limitBakingResolutions(BakingResolutions& resolutions)
{
    bool clamped = false;
    bool large = false;
    for (qvnmat::AttributeSlot slot : kLimitedSlots) {
        auto it = resolutions.find(slot);
        if (it == resolutions.end())
            continue;
        limitSide(it->second.first, clamped, large);
        limitSide(it->second.second, clamped, large);
    }
    if (clamped)
        warningStream(2) << "Some textures settings exceed the maximum supported resolution. Limiting to "
                         << kMaxBakingResolution << " pixels." << std::endl;
    if (large)
        warningStream(2) << "Some baked textures have very high resolution, using large amounts of memory."
                         << std::endl;
}

} // namespace qvn
