#include "pipeline/CompactSettingsBuilder.h"

#include "pipeline/CompactDrivers.h"
#include "pipeline/TargetConversion.h"
#include "settings/EditSettings.h"
#include "settings/FlatteningCullingModifierSettings.h"
#include "settings/OptimizeSettings.h"
#include "settings/ParameterStore.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace qvnx::ops {

namespace {

using namespace qvnx::settings;
using qvnmat::AttributeSlot;

// "compact:decimationRerunIncrement" in the flat store, and its range.
constexpr std::int32_t kRealDecimationRerunIncrement = 6;
constexpr double kRerunIncrementMaximum = 200.0;

// Slot numbers that have no name in the slot enumeration.
constexpr AttributeSlot slotNumber(std::int32_t n) { return static_cast<AttributeSlot>(n); }

struct ChannelSlots {
    std::string_view key;
    std::array<AttributeSlot, 2> slots;
    std::size_t count;
};

// The one table from texture-channel keys to material slots.
constexpr ChannelSlots kChannelSlots[] = {
    {"baseColor", {qvnmat::BaseColor, qvnmat::Diffuse}, 2},
    {"opacity", {qvnmat::Opacity}, 1},
    {"normal", {qvnmat::TSNormal, qvnmat::OSNormal}, 2},
    {"metallic", {qvnmat::Metallic}, 1},
    {"roughness", {qvnmat::Roughness, qvnmat::Glossiness}, 2},
    {"emissive", {qvnmat::Emissive}, 1},
    {"occlusion", {qvnmat::Occlusion}, 1},
    {"displacement", {qvnmat::Displacement}, 1},
    {"clearcoat", {qvnmat::Clearcoat}, 1},
    {"clearcoatColor", {slotNumber(47)}, 1},
    {"clearcoatRoughness", {qvnmat::ClearcoatRoughness}, 1},
    {"clearcoatSpecularLevel", {slotNumber(49)}, 1},
    {"clearcoatNormal", {qvnmat::ClearcoatNormal}, 1},
    {"transmission", {qvnmat::Transmission}, 1},
    {"thickness", {qvnmat::Thickness}, 1},
    {"attenuationColor", {slotNumber(30)}, 1},
    {"scatteringColor", {slotNumber(42)}, 1},
    {"scatteringDistanceScale", {slotNumber(44)}, 1},
    {"sheenColor", {qvnmat::SheenColor}, 1},
    {"sheenRoughness", {qvnmat::SheenRoughness}, 1},
    {"sheenOpacity", {qvnmat::SheenOpacity}, 1},
    {"specularColor", {qvnmat::SpecularColor}, 1},
    {"specularValue", {qvnmat::SpecularValue}, 1},
    {"anisotropy", {slotNumber(38)}, 1},
    {"anisotropyAngle", {slotNumber(39)}, 1},
    {"iridescence", {slotNumber(32)}, 1},
    {"iridescenceThickness", {slotNumber(34)}, 1},
};

template <class E>
std::int32_t code(const SettingEnum<E>& setting)
{
    return static_cast<std::int32_t>(setting.value);
}

std::int32_t powerOfTwoCode(const SettingEnum<EPowerOfTwoResolution>& setting)
{
    const std::int32_t value = code(setting);
    return value >= 0 && value <= 3 ? value : 0;
}

std::int32_t visibilityQualityCode(EVisibilityQuality quality)
{
    switch (quality) {
    case EVisibilityQuality::kFast: return 0;
    case EVisibilityQuality::kThorough: return 2;
    case EVisibilityQuality::kExtreme: return 3;
    default: return 1;
    }
}

// Calls visit(key, optional member) for every texture-channel member of a record.
template <class Record, class Visit>
void forEachChannel(const Record& record, Visit&& visit)
{
#define QVN_VISIT_CHANNEL(fn, key) fn(std::string_view(#key), record.key);
    QVN_BAKED_CHANNELS(QVN_VISIT_CHANNEL, visit)
#undef QVN_VISIT_CHANNEL
}

// The unwrapping, atlas and packing fields every atlas generator shares.
template <class Generator>
void applyAtlasFields(CompactSettings& settings, const Generator& generator)
{
    settings.unwrapping.method = code(generator.method);
    settings.unwrapping.cutOverlappingPieces = generator.cutOverlappingPieces.value;
    settings.unwrapping.maxAngleError = generator.maxAngleError.value;
    settings.unwrapping.segmentationCutAngle = generator.segmentationCutAngle.value;
    settings.unwrapping.segmentationChartAngle = generator.segmentationChartAngle.value;
    settings.unwrapping.maxPrimitivesPerChart = generator.maxPrimitivesPerChart.value;
    settings.atlasMode = code(generator.atlasMode);
    // Packing would make 0 sub-atlases; aggregation already treats 0 as 1.
    settings.atlasFactor = std::max<std::int32_t>(generator.atlasFactor.value, 1);
    settings.allowRectangularAtlases = generator.allowRectangularAtlases.value;
    settings.packing.packingPixelDistance = generator.packingPixelDistance.value;
    settings.packing.packingResolution =
        generator.packingResolution.value > 0 ? generator.packingResolution.value : PackingParams{}.packingResolution;
}

template <class AoBaker>
void applyAoBaker(BakingParams& baking, const AoBaker& ao)
{
    baking.bakeAmbientOcclusion = true;
    baking.aoUseDistance = ao.useDistance.value;
    baking.aoTextureSamples = ao.textureSamples.value;
    baking.aoFilterRadius = ao.filterRadius.value;
    baking.aoStrength = ao.strength.value;
    baking.aoReplaceOriginal = ao.replaceOriginal.value;
}

// The atlas generator for a second UV set, under keepMaterialsUVs or the UV aggregator.
void applySecondUvAtlasGenerator(CompactSettings& settings, const SAtlasGenerator2ndUV& generator)
{
    applyAtlasFields(settings, generator);
    const STextureBaker2ndUV& baker = generator.textureBaker2ndUV;
    settings.texMapAutoScaling = baker.texMapAutoScaling.value;
    settings.powerOfTwoResolution = powerOfTwoCode(baker.powerOfTwoResolution);
    settings.baking.sampleCount = baker.sampleCount.value;
    settings.baking.inpaintingRadius = baker.inpaintingRadius.value;
    settings.baking.bakeCombinedScene = baker.bakeCombinedScene.value;
    settings.baking.maxCageDistance = baker.maxCageDistance.value;
    settings.baking.defaultResolution = baker.bakingResolution2ndUV.default_.value;
    settings.baking.slotResolutions[qvnmat::Occlusion] = baker.bakingResolution2ndUV.default_.value;
    if (baker.aoBaker2ndUV)
        applyAoBaker(settings.baking, *baker.aoBaker2ndUV);
}

// The UV-keeping strategies (keepMaterialsUVs, materialUVAggregator) share their members.
const SAtlasGenerator2ndUV* keptUvsGenerator(const SMaterialOptimization& optimization, bool& aggregate)
{
    aggregate = false;
    if (const auto* keep = optimization.getIf<SKeepMaterialsUVs_1>())
        return keep->keepMaterialsUVs.atlasGenerator2ndUV ? &*keep->keepMaterialsUVs.atlasGenerator2ndUV : nullptr;
    if (const auto* aggregator = optimization.getIf<SMaterialUVAggregator_1>()) {
        aggregate = true;
        const auto& generator = aggregator->materialUVAggregator.atlasGenerator2ndUV;
        return generator ? &*generator : nullptr;
    }
    return nullptr;
}

template <class Merger>
void takeNamingScript(CompactSettings& settings, const Merger& merger)
{
    if (merger.materialNamingScript.explicitlySet)
        settings.materialNamingScript = merger.materialNamingScript.value;
}

// A material merger's regenerator: bake onto a new atlas, or replace the materials.
void applyMaterialRegenerator(CompactSettings& settings, const SMaterialRegenerator& regenerator,
                              bool keepMaterialsForReplacer)
{
    if (const auto* atlas = regenerator.getIf<SUvAtlasGenerator_2>()) {
        settings.regenerateUVs = true;
        settings.bakeTextures = true;
        applyAtlasGeneratorSettings(settings, atlas->uvAtlasGenerator);
    } else if (const auto* replacer = regenerator.getIf<SMaterialReplacer_1>()) {
        if (replacer->materialReplacer) {
            if (keepMaterialsForReplacer)
                settings.keepMaterialsUVs = true;
            buildMaterialReplacerParams(*replacer->materialReplacer, settings.materialReplacer,
                                        settings.keepMaterialsUVs);
        }
    }
}

void applyRemesher(CompactSettings& settings, const SRemesher& remesher)
{
    settings.remesh = true;
    settings.remesherFacesTarget =
        remesher.target.faces ? targetFromChoice(*remesher.target.faces) : allFacesTargetValue();
    settings.remeshing.method = code(remesher.method);
    settings.remeshing.resolution = remesher.resolution.value;
    settings.remeshing.meshOffset = remesher.meshOffset.value;
    // The remeshed surface is closed; its decimation keeps the topology, or a collapse could
    // join two sheets along one edge and leave the mesh open.
    settings.decimation.preserveTopology = true;
    takeNamingScript(settings, remesher.materialMerger);
    applyMaterialRegenerator(settings, remesher.materialMerger.materialRegenerator, false);
}

void applyDecimator(CompactSettings& settings, const SDecimator& decimator)
{
    DecimationParams& d = settings.decimation;
    d.method = code(decimator.method);
    d.collapseUnconnectedVertices = decimator.collapseUnconnectedVertices.value;
    d.collapseDistanceThreshold = decimator.collapseDistanceThreshold.value;
    d.boundaryPreservationFactor = decimator.boundaryPreservationFactor.value;
    d.preserveTopology = decimator.preserveTopology.value;
    d.preserveNormals = decimator.preserveNormals.value;
    d.preserveMaterialBorders = decimator.preserveMaterialBorders.value;
    d.preserveMeshBorders = decimator.preserveMeshBorders.value;
    d.probabilisticQuadricsStddev = decimator.probabilisticQuadricsStddev.value;
    d.maxVertexVirtualEdges = decimator.maxVertexVirtualEdges.value;

    if (decimator.target.deviation)
        settings.decimatorDeviationTarget = targetFromChoice(*decimator.target.deviation);
    if (decimator.target.faces)
        settings.decimatorFacesTarget = targetFromChoice(*decimator.target.faces);
    if (!decimator.target.faces && !decimator.target.deviation)
        settings.decimatorFacesTarget = allFacesTargetValue();

    const SMaterialOptimization& optimization = decimator.materialOptimization;
    if (const auto* merger = optimization.getIf<SMaterialMerger_2>()) {
        const SMaterialMerger_1& m = merger->materialMerger;
        takeNamingScript(settings, m);
        if (m.materialRegenerator.getIf<SUvAtlasGenerator_2>() && m.keepTiledUVs.value) {
            settings.keepTiledUVs = true;
            settings.tilingThreshold = m.tilingThreshold.value;
        }
        applyMaterialRegenerator(settings, m.materialRegenerator, true);
        return;
    }
    bool aggregate = false;
    const SAtlasGenerator2ndUV* generator = keptUvsGenerator(optimization, aggregate);
    settings.keepMaterialsUVs = true;
    if (aggregate)
        settings.aggregateTextures = true;
    if (generator)
        applySecondUvAtlasGenerator(settings, *generator);
}

void applyOnlyMaterial(CompactSettings& settings, const SMaterialOptimization& optimization)
{
    if (const auto* merger = optimization.getIf<SMaterialMerger_2>()) {
        takeNamingScript(settings, merger->materialMerger);
        applyMaterialRegenerator(settings, merger->materialMerger.materialRegenerator, true);
        return;
    }
    bool aggregate = false;
    if (keptUvsGenerator(optimization, aggregate))
        settings.bakeAoPerMaterial = true;
}

double rerunIncrementParameter()
{
    double value = CompactSettings{}.decimationRerunIncrement;
    if (!qvnx::parameters::parameterStore().profiles.empty())
        value = qvnx::parameters::realParameter(kRealDecimationRerunIncrement).value;
    // Clamped to [-largest double, 200]; NaN becomes the upper bound.
    value = std::min(value, kRerunIncrementMaximum);
    if (!(value <= kRerunIncrementMaximum))
        value = kRerunIncrementMaximum;
    return std::max(value, std::numeric_limits<double>::lowest());
}

} // namespace

std::vector<qvnmat::AttributeSlot> slotsForChannelKey(std::string_view key)
{
    for (const ChannelSlots& entry : kChannelSlots) {
        if (entry.key == key)
            return {entry.slots.begin(), entry.slots.begin() + entry.count};
    }
    return {};
}

void applyAtlasGeneratorSettings(CompactSettings& settings, const SAtlasGenerator& generator)
{
    applyAtlasFields(settings, generator);
    applyTextureBakerSettings(settings, generator.textureBaker);
}

void applyTextureBakerSettings(CompactSettings& settings, const STextureBaker& baker)
{
    BakingParams& baking = settings.baking;
    settings.texMapAutoScaling = baker.texMapAutoScaling.value;
    settings.powerOfTwoResolution = powerOfTwoCode(baker.powerOfTwoResolution);
    baking.sampleCount = baker.sampleCount.value;
    baking.inpaintingRadius = baker.inpaintingRadius.value;
    baking.bakeCombinedScene = baker.bakeCombinedScene.value;
    baking.maxCageDistance = baker.maxCageDistance.value;
    baking.recomputeNormals = baker.normalMap.recomputeNormals.value;
    baking.topologicalHolesToAlpha = baker.topologicalHolesToAlpha.value;
    baking.blendAlphaLayers = baker.blendAlphaLayers.value;

    const ENormalMapBakingMode normalMode = baker.normalMap.mode.value;
    if (normalMode == ENormalMapBakingMode::kAlways) {
        baking.bakeNormalMap = true;
        baking.filterNormalMap = baker.normalMap.filter.value;
        baking.skipNormalsRoughnessThreshold = baker.normalMap.skipNormalsRoughnessThreshold.value;
        baking.normalMapScale = baker.normalMap.normalMapScale.value;
        baking.tangentSpaceNormals = baker.normalMap.tangentSpace.value;
    }
    if (baker.aoBaker)
        applyAoBaker(baking, *baker.aoBaker);

    baking.defaultResolution = baker.bakingResolution.default_.value;
    forEachChannel(baker.bakingResolution, [&](std::string_view key, const std::optional<SettingInt>& resolution) {
        for (const AttributeSlot slot : slotsForChannelKey(key))
            baking.slotResolutions[slot] = resolution ? resolution->value : baking.defaultResolution;
    });
    if (normalMode == ENormalMapBakingMode::kNever) {
        baking.slotResolutions[qvnmat::TSNormal] = 0;
        baking.slotResolutions[qvnmat::OSNormal] = 0;
    }
}

void buildMaterialReplacerParams(const SMaterialReplacer& replacer, MaterialReplacerParams& params,
                                 bool& keepMaterialsUVs)
{
    if (const auto* wrapper = replacer.getIf<SDefaultMaterial_1>()) {
        const SDefaultMaterial& material = wrapper->defaultMaterial;
        keepMaterialsUVs = false;
        params.replaceMaterials = true;
        if (material.baseColor.value.size() == 4)
            std::copy(material.baseColor.value.begin(), material.baseColor.value.end(), params.baseColor.begin());
        params.metallic = material.metallic.value;
        params.roughness = material.roughness.value;
        if (const auto* cube = material.generateUVs.getIf<SCubeUnwrap_1>()) {
            params.cubeUnwrap = true;
            params.cubeUnwrapScale = cube->cubeUnwrap.scale.value;
            params.addCheckerTexture = cube->cubeUnwrap.addCheckerTexture.has_value();
        }
        return;
    }
    const auto& drop = replacer.get<1>().dropTextures;
    if (!drop)
        return;
    params.dropTextures.enabled = true;
    if (drop->default_)
        params.dropTextures.defaultThreshold = drop->default_->value;
    forEachChannel(*drop, [&](std::string_view key, const std::optional<SettingDouble>& threshold) {
        if (!threshold)
            return;
        for (const AttributeSlot slot : slotsForChannelKey(key))
            params.dropTextures.slotThresholds[slot] = threshold->value;
    });
}

void buildCompactSettings(CompactSettings& settings, const S3dEdit&, const std::optional<SOptimize>& optimize,
                          const std::optional<SSceneGraphFlattening>& flattening,
                          const std::optional<SModifier>& modifier, const std::optional<SMeshCulling>& culling)
{
    if (optimize) {
        settings.hasOperations = true;
        if (const auto& method = optimize->_3dModelOptimizationMethod) {
            if (const auto* mesh = method->getIf<SMeshAndMaterialOptimization_1>()) {
                settings.optimizeMesh = true;
                settings.decimationRerunIncrement = rerunIncrementParameter();
                const SMeshAndMaterialOptimization& choice = mesh->meshAndMaterialOptimization;
                if (const auto* remesher = choice.getIf<SRemesher_1>())
                    applyRemesher(settings, remesher->remesher);
                else if (const auto* decimator = choice.getIf<SDecimator_1>())
                    applyDecimator(settings, decimator->decimator);
            } else if (const auto* only = method->getIf<SOnlyMaterial>()) {
                applyOnlyMaterial(settings, only->onlyMaterial);
            }
        }
        if (optimize->animationOptimization) {
            settings.simplifyAnimations = true;
            settings.animationSimplification = code(optimize->animationOptimization->simplification);
        }
    }

    if (flattening) {
        settings.hasOperations = true;
        settings.flattenMode = code(flattening->method);
        settings.preservedSceneDepth = flattening->preservedSceneDepth.value;
        settings.splitMode = code(flattening->splitMode);
        settings.hasFlatteningSection = true;
        settings.nodeNamingScript = flattening->nodeNamingScript.value;
    }

    if (modifier) {
        settings.hasOperations = true;
        if (const auto* screen = modifier->getIf<SScreensize_1>())
            settings.pixelsPerUnitLength = screen->screensize.pixelTarget.value;
        else if (modifier->getIf<SFilesize_1>())
            settings.texMapAutoScaling = true;
        settings.optimizeMesh = true;
        if (!settings.keepMaterialsUVs) {
            settings.regenerateUVs = true;
            settings.bakeTextures = true;
        }
    }

    if (culling) {
        if (const auto& small = culling->smallFeatureCulling) {
            settings.hasOperations = true;
            settings.smallFeatureCulling.enabled = true;
            settings.smallFeatureCulling.sizeThreshold = targetFromChoice(small->sizeThreshold);
        }
        if (const auto& occlusion = culling->occlusionCulling) {
            settings.hasOperations = true;
            OcclusionParams& o = settings.occlusionCulling;
            o.enabled = true;
            o.perMesh = occlusion->perMesh.value;
            o.conservativeDiffusion = occlusion->diffusion.value == EVisibilityDiffusion::kConservative;
            o.ignoreTransparency = occlusion->ignoreTransparency.value;
            o.runAfterDecimator = occlusion->runAfterDecimator.value;
            o.quality = visibilityQualityCode(occlusion->quality.value);
        }
    }
}

} // namespace qvnx::ops
