#include "ConfigSnippets.h"
#include "PipelineTestSupport.h"

#include "pipeline/CompactDrivers.h"
#include "pipeline/CompactSettingsBuilder.h"
#include "pipeline/TargetConversion.h"
#include "settings/ParameterStore.h"
#include "settings/ProcessorSettings.h"
#include "tests/support/MeshInstance.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace pipeline_test;
using qvnx::ops::CompactSettings;
using qvnx::ops::CompactTarget;
using qvnx::ops::TargetValue;
namespace settings = qvnx::settings;

namespace {

bool operator==(const TargetValue& a, const TargetValue& b)
{
    return a.enabled == b.enabled && a.isAbsolute == b.isAbsolute && a.absoluteValue == b.absoluteValue &&
           a.percentage == b.percentage;
}

// A 2 x 4 x 1 box as one mesh instanced at the root.
qvnx::Asset boxAsset()
{
    qvnx::Asset asset;
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions->vector() = {0, 0, 0, 2, 4, 1, 2, 0, 0};
    mesh->positionIndices.vector() = {0, 1, 2};
    qvntest::addMeshInstance(asset, mesh);
    return asset;
}

} // namespace

TEST(CompactSettingsBuild, ConfigurationsAndTheirTargetLists)
{
    LogCapture log;
    const qvnx::Asset box = boxAsset();
    struct Case {
        std::string name;
        std::string members;
        std::vector<CompactTarget> targets;
        std::function<void(const CompactSettings&)> check;
    };
    const std::vector<Case> cases = {
        {"no sections",
         "",
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_FALSE(s.hasOperations);
             EXPECT_FALSE(s.optimizeMesh);
         }},
        {"remesher without faces",
         remesher(""),
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_TRUE(s.remesh);
             EXPECT_TRUE(s.regenerateUVs && s.bakeTextures);
             EXPECT_TRUE(s.remesherFacesTarget == (TargetValue{true, false, 0.0, 100.0}));
         }},
        {"decimator without targets",
         decimator(kKeepUvs),
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_TRUE(s.hasOperations && s.optimizeMesh && !s.remesh);
             EXPECT_TRUE(s.decimatorFacesTarget == (TargetValue{true, false, 0.0, 100.0}));
             EXPECT_FALSE(s.decimatorDeviationTarget.enabled);
             EXPECT_TRUE(s.keepMaterialsUVs);
             EXPECT_FALSE(s.regenerateUVs);
             EXPECT_EQ(s.decimationRerunIncrement, 50.0);
         }},
        {"faces and deviation",
         decimator(std::string(R"("target":{"faces":{"value":500},"deviation":{"percentage":2}},)") + kKeepUvs),
         {{kFaces, false, 500.0}, {kDeviation, true, 2.0}},
         [](const CompactSettings& s) {
             EXPECT_TRUE(s.decimatorFacesTarget == (TargetValue{true, true, 500.0, 1.0}));
             EXPECT_TRUE(s.decimatorDeviationTarget == (TargetValue{true, false, 0.0, 2.0}));
         }},
        {"screensize modifier",
         decimator(std::string(R"("target":{"faces":{"value":500}},)") + kKeepUvs) +
             R"(,"modifier":{"screensize":{"pixelTarget":1024}})",
         {{kScreen, false, 1024.0}},
         [](const CompactSettings& s) {
             EXPECT_EQ(s.pixelsPerUnitLength, 256.0);
             EXPECT_TRUE(s.optimizeMesh);
             // UVs are kept, so nothing is regenerated.
             EXPECT_FALSE(s.regenerateUVs || s.bakeTextures);
         }},
        {"filesize modifier",
         decimator(mergerWith(atlasWith("", R"("texMapAutoScaling":false)"))) +
             R"(,"modifier":{"filesize":{"maxMegabytesOnDisk":3}})",
         {{kMegabytes, false, 3.0}},
         [](const CompactSettings& s) {
             EXPECT_TRUE(s.texMapAutoScaling);
             EXPECT_TRUE(s.regenerateUVs && s.bakeTextures);
             EXPECT_EQ(s.pixelsPerUnitLength, 0.0);
         }},
        {"packing resolution and atlas factor 0",
         decimator(mergerWith(atlasWith(R"("packingResolution":0,"atlasFactor":0,"atlasMode":"single")", ""))),
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_EQ(s.packing.packingResolution, 1024);
             EXPECT_EQ(s.atlasFactor, 1);
             EXPECT_EQ(s.atlasMode, 0);
             EXPECT_FALSE(s.keepMaterialsUVs);
         }},
        {"normal map never",
         decimator(mergerWith(atlasWith("", R"("normalMap":{"mode":"never"},"bakingResolution":{"normal":512})"))),
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_FALSE(s.baking.bakeNormalMap);
             EXPECT_EQ(s.baking.slotResolutions.at(qvnmat::TSNormal), 0);
             EXPECT_EQ(s.baking.slotResolutions.at(qvnmat::OSNormal), 0);
             EXPECT_EQ(s.baking.slotResolutions.at(qvnmat::BaseColor), 2048);
         }},
        {"normal map if in input",
         decimator(mergerWith(atlasWith(
             "",
             R"("normalMap":{"mode":"ifInInput","normalMapScale":3},"bakingResolution":{"normal":512,"roughness":256})"))),
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_FALSE(s.baking.bakeNormalMap);
             EXPECT_EQ(s.baking.normalMapScale, 1.0); // copied only for "always"
             EXPECT_EQ(s.baking.slotResolutions.at(qvnmat::TSNormal), 512);
             EXPECT_EQ(s.baking.slotResolutions.at(qvnmat::OSNormal), 512);
             EXPECT_EQ(s.baking.slotResolutions.at(qvnmat::Roughness), 256);
             EXPECT_EQ(s.baking.slotResolutions.at(qvnmat::Glossiness), 256);
         }},
        {"normal map always with AO",
         decimator(mergerWith(atlasWith("", R"("normalMap":{"normalMapScale":3},"aoBaker":{"strength":0.8})"))),
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_TRUE(s.baking.bakeNormalMap);
             EXPECT_EQ(s.baking.normalMapScale, 3.0);
             EXPECT_TRUE(s.baking.bakeAmbientOcclusion);
             EXPECT_EQ(s.baking.aoStrength, 0.8);
         }},
        {"drop textures with only the default",
         decimator(mergerWith(R"({"materialReplacer":{"dropTextures":{"default":0.25}}})")),
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_TRUE(s.materialReplacer.dropTextures.enabled);
             EXPECT_EQ(s.materialReplacer.dropTextures.defaultThreshold, 0.25);
             EXPECT_TRUE(s.materialReplacer.dropTextures.slotThresholds.empty());
             EXPECT_TRUE(s.keepMaterialsUVs);
             EXPECT_FALSE(s.materialReplacer.replaceMaterials);
         }},
        {"drop textures per channel",
         decimator(mergerWith(R"({"materialReplacer":{"dropTextures":{"baseColor":0.5}}})")),
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             const auto& thresholds = s.materialReplacer.dropTextures.slotThresholds;
             EXPECT_EQ(thresholds.size(), 2u);
             EXPECT_EQ(thresholds.at(qvnmat::BaseColor), 0.5);
             EXPECT_EQ(thresholds.at(qvnmat::Diffuse), 0.5);
             EXPECT_EQ(s.materialReplacer.dropTextures.defaultThreshold, 0.0);
         }},
        {"default material under the decimator",
         decimator(mergerWith(R"({"materialReplacer":{"defaultMaterial":{"metallic":0.5}}})")),
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_FALSE(s.keepMaterialsUVs);
             EXPECT_TRUE(s.materialReplacer.replaceMaterials);
             EXPECT_EQ(s.materialReplacer.metallic, 0.5);
             EXPECT_TRUE(s.materialReplacer.cubeUnwrap); // generateUVs defaults to the cube unwrap
         }},
        {"tiled UVs and naming script",
         decimator(
             R"("materialOptimization":{"materialMerger":{"keepTiledUVs":true,"tilingThreshold":3,"materialNamingScript":"name","materialRegenerator":)" +
             atlasWith("", "") + "}}"),
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_TRUE(s.keepTiledUVs);
             EXPECT_EQ(s.tilingThreshold, 3.0);
             EXPECT_EQ(s.materialNamingScript, "name");
         }},
        {"aggregator with a second UV set",
         decimator(
             R"("materialOptimization":{"materialUVAggregator":{"atlasGenerator2ndUV":{"packingResolution":0,"textureBaker2ndUV":{"bakingResolution2ndUV":{"default":512},"aoBaker2ndUV":{}}}}})"),
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_TRUE(s.keepMaterialsUVs && s.aggregateTextures);
             EXPECT_EQ(s.packing.packingResolution, 1024);
             EXPECT_EQ(s.baking.defaultResolution, 512);
             EXPECT_EQ(s.baking.slotResolutions.at(qvnmat::Occlusion), 512);
             EXPECT_TRUE(s.baking.bakeAmbientOcclusion);
             EXPECT_FALSE(s.regenerateUVs || s.bakeTextures);
         }},
        {"only materials with a second UV set",
         R"("optimize":{"3dModelOptimizationMethod":{"onlyMaterial":{"keepMaterialsUVs":{"atlasGenerator2ndUV":{}}}}})",
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_TRUE(s.hasOperations && s.bakeAoPerMaterial);
             EXPECT_FALSE(s.keepMaterialsUVs || s.optimizeMesh || s.baking.bakeAmbientOcclusion);
         }},
        {"animation only",
         R"("optimize":{"animationOptimization":{"simplification":"aggressive"}})",
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_TRUE(s.hasOperations && s.simplifyAnimations);
             EXPECT_EQ(s.animationSimplification, 1);
             EXPECT_FALSE(s.optimizeMesh);
         }},
        {"flattening",
         R"("sceneGraphFlattening":{"method":"full","preservedSceneDepth":2,"splitMode":"none","nodeNamingScript":"n"})",
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_TRUE(s.hasOperations && s.hasFlatteningSection);
             EXPECT_EQ(s.nodeNamingScript, "n");
             EXPECT_EQ(s.flattenMode, 1);
             EXPECT_EQ(s.preservedSceneDepth, 2);
             EXPECT_EQ(s.splitMode, 1);
         }},
        {"empty culling section",
         R"("meshCulling":{})",
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) { EXPECT_FALSE(s.hasOperations); }},
        {"culling",
         R"("meshCulling":{"smallFeatureCulling":{"sizeThreshold":{"value":0.5}},"occlusionCulling":{"quality":"thorough","diffusion":"conservative","runAfterDecimator":false}})",
         {{kFaces, true, 100.0}},
         [](const CompactSettings& s) {
             EXPECT_TRUE(s.hasOperations);
             EXPECT_TRUE(s.smallFeatureCulling.enabled);
             EXPECT_TRUE(s.smallFeatureCulling.sizeThreshold == (TargetValue{true, true, 0.5, 1.0}));
             EXPECT_TRUE(s.occlusionCulling.enabled && s.occlusionCulling.conservativeDiffusion);
             EXPECT_EQ(s.occlusionCulling.quality, 2);
             EXPECT_FALSE(s.occlusionCulling.runAfterDecimator);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built built = buildFrom(c.members, box);
        EXPECT_EQ(built.targets, c.targets);
        c.check(built.settings);
    }
    settings::processorSettings() = settings::SProcessor();
}

TEST(CompactSettingsBuild, RerunIncrementComesFromTheParameterStoreClamped)
{
    LogCapture log;
    if (qvnx::parameters::parameterStore().profiles.empty())
        qvnx::parameters::buildDefaultProfile();
    auto& reals = qvnx::parameters::parameterStore().profiles.at(qvnx::parameters::parameterStore().current).reals;
    const double saved = reals.at(6).value;
    for (const auto& [stored, expected] : std::vector<std::pair<double, double>>{{-20.0, -20.0}, {500.0, 200.0}}) {
        reals.at(6).value = stored;
        EXPECT_EQ(buildFrom(decimator(kKeepUvs), qvnx::Asset()).settings.decimationRerunIncrement, expected);
    }
    reals.at(6).value = saved;
    settings::processorSettings() = settings::SProcessor();
}

TEST(CompactSettingsBuild, BaseColorNeedsFourNumbers)
{
    for (const auto& [values, expected] : std::vector<std::pair<std::vector<double>, std::array<double, 4>>>{
             {{0.5, 0.25, 0.125}, {1, 1, 1, 1}}, {{0.5, 0.25, 0.125, 0.75}, {0.5, 0.25, 0.125, 0.75}}}) {
        settings::SDefaultMaterial_1 wrapper;
        wrapper.defaultMaterial.baseColor.value = values;
        settings::SMaterialReplacer replacer;
        replacer.emplaceAlternative<0>(std::move(wrapper));
        qvnx::ops::MaterialReplacerParams params;
        bool keep = true;
        qvnx::ops::buildMaterialReplacerParams(replacer, params, keep);
        EXPECT_EQ(params.baseColor, expected);
        EXPECT_FALSE(keep);
    }
}

TEST(CompactSettingsBuild, DefaultsAreThoseOfTheSettingsRecords)
{
    const CompactSettings s;
    const settings::SDecimator decimator;
    EXPECT_EQ(s.decimation.collapseUnconnectedVertices, decimator.collapseUnconnectedVertices.value);
    EXPECT_EQ(s.decimation.collapseDistanceThreshold, decimator.collapseDistanceThreshold.value);
    EXPECT_EQ(s.decimation.boundaryPreservationFactor, decimator.boundaryPreservationFactor.value);
    EXPECT_EQ(s.decimation.preserveMeshBorders, decimator.preserveMeshBorders.value);
    EXPECT_EQ(s.decimation.maxVertexVirtualEdges, decimator.maxVertexVirtualEdges.value);
    const settings::SRemesher remesher;
    EXPECT_EQ(s.remeshing.resolution, remesher.resolution.value);
    EXPECT_EQ(s.remeshing.meshOffset, remesher.meshOffset.value);
    const settings::SOcclusionCulling occlusion;
    EXPECT_EQ(s.occlusionCulling.runAfterDecimator, occlusion.runAfterDecimator.value);
    const settings::SAtlasGenerator generator;
    EXPECT_EQ(s.packing.packingPixelDistance, generator.packingPixelDistance.value);
    EXPECT_EQ(s.packing.packingResolution, generator.packingResolution.value);
    EXPECT_EQ(s.unwrapping.maxAngleError, generator.maxAngleError.value);
    EXPECT_EQ(s.unwrapping.segmentationCutAngle, generator.segmentationCutAngle.value);
    EXPECT_EQ(s.unwrapping.segmentationChartAngle, generator.segmentationChartAngle.value);
    EXPECT_EQ(s.unwrapping.maxPrimitivesPerChart, generator.maxPrimitivesPerChart.value);
    EXPECT_EQ(s.atlasMode, static_cast<std::int32_t>(generator.atlasMode.value));
    EXPECT_EQ(s.atlasFactor, generator.atlasFactor.value);
    const settings::STextureBaker& baker = generator.textureBaker;
    EXPECT_EQ(s.baking.sampleCount, baker.sampleCount.value);
    EXPECT_EQ(s.baking.inpaintingRadius, baker.inpaintingRadius.value);
    EXPECT_EQ(s.baking.defaultResolution, baker.bakingResolution.default_.value);
    EXPECT_EQ(s.baking.normalMapScale, baker.normalMap.normalMapScale.value);
    EXPECT_EQ(s.powerOfTwoResolution, static_cast<std::int32_t>(baker.powerOfTwoResolution.value));
    const settings::SAoBaker ao;
    EXPECT_EQ(s.baking.aoTextureSamples, ao.textureSamples.value);
    EXPECT_EQ(s.baking.aoFilterRadius, ao.filterRadius.value);
    EXPECT_EQ(s.baking.aoStrength, ao.strength.value);
    const settings::SDefaultMaterial material;
    EXPECT_EQ(s.materialReplacer.roughness, material.roughness.value);
    EXPECT_EQ(s.materialReplacer.metallic, material.metallic.value);
    const settings::SMaterialMerger_1 merger;
    EXPECT_EQ(s.tilingThreshold, merger.tilingThreshold.value);
}
