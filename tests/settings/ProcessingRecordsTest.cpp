/*
 * Default-constructs the processing records and compares their leaves with literal values, then
 * copies, assigns and moves a few records that have some optional members filled. Each test builds
 * its own objects, so the tests can run in any order. Nested data is reached in three ways: plain
 * members are read directly, optional members are only asked for presence until a test has filled
 * them, and choices are asked for their index before an alternative is taken out. A changed
 * built-in default therefore has to be changed here by hand as well.
 */
#include "settings/BakingSettings.h"
#include "settings/EditSettings.h"
#include "settings/FlatteningCullingModifierSettings.h"
#include "settings/FormatExportSettings.h"
#include "settings/GltfExportSettings.h"
#include "settings/MaterialOptimizationSettings.h"
#include "settings/OptimizeSettings.h"
#include "settings/TextureExportSettings.h"
#include "settings/UsdExportSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

// Built-in defaults of the processing records, hand-copied from the record tables, and the
// member-wise copies that keep optional members' presence. Every leaf's flags are checked by
// the generic walk of tests/config; here only values are compared.

using namespace qvnx::settings;

namespace {

// The unwrapping and packing leaves shared by the three atlas generators.
template <class Generator>
void expectAtlasLeafDefaults(const Generator& generator)
{
    // The generators are separate types, so this is a template that needs only equal member names.
    // EXPECT is used instead of ASSERT so that one wrong leaf doesn't hide the ones after it.
    EXPECT_EQ(generator.method.value, EUnwrappingMethod::kIsometric);
    // EXPECT_EQ compares doubles exactly. That works because the leaf should hold the same
    // literal, with no arithmetic in between; a default that is computed might need
    // EXPECT_DOUBLE_EQ.
    EXPECT_EQ(generator.segmentationCutAngle.value, 88.0);
    EXPECT_EQ(generator.segmentationChartAngle.value, 130.0);
    EXPECT_EQ(generator.maxAngleError.value, 114.0);
    EXPECT_EQ(generator.maxPrimitivesPerChart.value, 10000);
    EXPECT_TRUE(generator.cutOverlappingPieces.value);
    EXPECT_EQ(generator.atlasMode.value, EAtlasingMode::kSeparateAlpha);
    EXPECT_FALSE(generator.allowRectangularAtlases.value);
    EXPECT_EQ(generator.packingResolution.value, 1024);
    EXPECT_EQ(generator.packingPixelDistance.value, 2);
}

// The requires expression depends on T, so a missing member makes the constant false instead of
// stopping the compilation. That is what lets a test state that a member does not exist.
template <class T>
constexpr bool hasAtlasFactor = requires(T t)
{
    t.atlasFactor;
};

} // namespace

TEST(ProcessingRecordsTest, AtlasGeneratorDefaults)
{
    // A const object without an initializer compiles only if default construction takes care of
    // its members. A plain scalar added to the record without a default could already be rejected
    // here.
    const SUvAtlasGenerator defaultMaterialGenerator;
    expectAtlasLeafDefaults(defaultMaterialGenerator);
    EXPECT_FALSE(defaultMaterialGenerator.addCheckerTexture.has_value());
    static_assert(!hasAtlasFactor<SUvAtlasGenerator>, "the default material's generator has no atlas factor");

    const SAtlasGenerator generator;
    expectAtlasLeafDefaults(generator);
    // atlasFactor is checked outside the helper because SUvAtlasGenerator has no such member and
    // the helper would not compile for it.
    EXPECT_EQ(generator.atlasFactor.value, 1);

    const SAtlasGenerator2ndUV secondUv;
    expectAtlasLeafDefaults(secondUv);
    EXPECT_EQ(secondUv.atlasFactor.value, 1);
    // Only the last step is optional: textureBaker2ndUV is a plain member and can be walked
    // through without a presence check.
    EXPECT_FALSE(secondUv.textureBaker2ndUV.aoBaker2ndUV.has_value());

    // The aggregator starts with rectangular atlases allowed, the generators without.
    EXPECT_TRUE(SMaterialUVAggregator{}.allowRectangularAtlases.value);
    EXPECT_FALSE(SMaterialUVAggregator{}.dropTextures.has_value());
}

TEST(ProcessingRecordsTest, BakingDefaults)
{
    // The braced list copies both leaves into an array that lives as long as the loop, so the
    // temporary records may be gone by then. It also needs both strengths to have the same type,
    // or the list's type cannot be deduced.
    for (const auto& ao : {SAoBaker{}.strength, SAoBaker2ndUV{}.strength})
        EXPECT_EQ(ao.value, 0.5);
    const SAoBaker ao;
    EXPECT_TRUE(ao.replaceOriginal.value);
    EXPECT_EQ(ao.filterRadius.value, 3.0);
    EXPECT_EQ(ao.textureSamples.value, 48);
    EXPECT_FALSE(ao.useDistance.value);

    const STextureBaker baker;
    EXPECT_FALSE(baker.aoBaker.has_value());
    // default_ is a plain leaf with a value from the start, while the per-map members beside it
    // are optional and start absent. The trailing underscore is there because default is a
    // keyword.
    EXPECT_EQ(baker.bakingResolution.default_.value, 2048);
    EXPECT_FALSE(baker.bakingResolution.baseColor.has_value());
    EXPECT_FALSE(baker.bakingResolution.normal.has_value());
    EXPECT_FALSE(baker.bakingResolution.iridescenceThickness.has_value());
    EXPECT_EQ(baker.sampleCount.value, 4);
    EXPECT_TRUE(baker.texMapAutoScaling.value);
    EXPECT_EQ(baker.powerOfTwoResolution.value, EPowerOfTwoResolution::kCeil);
    EXPECT_EQ(baker.inpaintingRadius.value, 32.0);
    EXPECT_TRUE(baker.blendAlphaLayers.value);
    EXPECT_EQ(baker.maxCageDistance.value, 0.0);

    // This reference points into baker, which is a named local for that reason: bound to a member
    // reached through a function's result, it could outlive its object.
    const SNormalMap& normalMap = baker.normalMap;
    EXPECT_EQ(normalMap.mode.value, ENormalMapBakingMode::kAlways);
    EXPECT_TRUE(normalMap.recomputeNormals.value);
    EXPECT_EQ(normalMap.skipNormalsRoughnessThreshold.value, 0.0);
    EXPECT_EQ(normalMap.normalMapScale.value, 1.0);
    EXPECT_TRUE(normalMap.tangentSpace.value);
    EXPECT_TRUE(normalMap.filter.value);

    // A temporary is enough for a single check, since it lives until the end of the full
    // expression that compares the value.
    EXPECT_EQ(STextureBaker2ndUV{}.bakingResolution2ndUV.default_.value, 2048);
    // Here default_ is optional too, unlike in the resolution records, so a fresh SDropTextures
    // sets nothing for any map checked here.
    EXPECT_FALSE(SDropTextures{}.default_.has_value());
    EXPECT_FALSE(SDropTextures{}.baseColor.has_value());
}

TEST(ProcessingRecordsTest, TextureAndExportDefaults)
{
    const STextureCompression compression;
    // The general quality differs between the two formats, 90 against 93, so mixing up their
    // records would show there. The quality for normals is 95 in both and could not reveal it.
    EXPECT_EQ(compression.jpeg.quality.value, 90);
    EXPECT_EQ(compression.jpeg.qualityNormals.value, 95);
    EXPECT_EQ(compression.webp.quality.value, 93);
    EXPECT_EQ(compression.webp.qualityNormals.value, 95);
    EXPECT_EQ(compression.ktx.compressionSpeed.value, 2);
    EXPECT_EQ(compression.ktx.quality.value, 128);
    EXPECT_EQ(compression.ktx.uastcQuality.value, EKtxUastcQuality::kDefault);
    EXPECT_EQ(compression.ktx.mipmapCount.value, 2);

    const SDraco draco;
    EXPECT_EQ(draco.positionQuantization.value, 14);
    EXPECT_EQ(draco.normalQuantization.value, 10);
    EXPECT_EQ(draco.uvQuantization.value, 12);
    EXPECT_EQ(draco.boneWeightsQuantization.value, 12);

    const SGltfExport gltf;
    EXPECT_EQ(gltf.geometryCompression.value, EGeometryCompression::kNone);
    EXPECT_TRUE(gltf.excludeTangents.value);
    EXPECT_EQ(gltf.pbrMaterial.maxTextureResolution.default_.value, 16384);
    EXPECT_FALSE(gltf.pbrMaterial.maxTextureResolution.normal.has_value());
    EXPECT_EQ(gltf.pbrMaterial.textureFormat.default_.value, ETextureFormat::kAuto);
    EXPECT_FALSE(gltf.pbrMaterial.textureFormat.specularGlossiness.has_value());
    // The list holds pointers, so the flags are read in place and not copied. All five must be
    // SettingBool leaves, since a list of mixed pointer types would not compile.
    for (const SettingBool* flag : {&gltf.pbrMaterial.separateOcclusionMap, &gltf.pbrMaterial.excludePbrExtensions,
                                    &gltf.pbrMaterial.forceDoubleSidedMaterials, &gltf.pbrMaterial.forceUnlitMaterials,
                                    &gltf.pbrMaterial.convertMetalRoughness})
        EXPECT_FALSE(flag->value);

    const SFbxExport fbx;
    EXPECT_EQ(fbx.units.value, EFbxExportUnits::kM);
    // The number is checked next to the enumerator because the line above would still pass if the
    // enum were renumbered and kM moved along with it.
    EXPECT_EQ(static_cast<std::int32_t>(fbx.units.value), 3);
    EXPECT_TRUE(fbx.unitConversion.value);
    EXPECT_EQ(static_cast<std::int32_t>(fbx.axisSystem.value), 0);
    EXPECT_TRUE(fbx.excludeTangents.value);
    EXPECT_FALSE(fbx.flipNormalmapY.value);
    EXPECT_TRUE(fbx.preferBinaryFormat.value);
    // The leading underscore is needed because a C++ identifier cannot start with a digit.
    EXPECT_EQ(fbx._3dsMaxPhysicalMaterial.maxTextureResolution.default_.value, 16384);

    const SUsdExport usd;
    // Together the two checks fix kArkit at 0 for this enum. EUsdImportProfile gives the same name
    // the number 1, so the two must not be cast into each other.
    EXPECT_EQ(static_cast<std::int32_t>(usd.usdProfile.value), 0);
    EXPECT_EQ(usd.usdProfile.value, EUsdProfile::kArkit);
    EXPECT_EQ(usd.usdUnits.value, EUsdUnits::kCm);
    EXPECT_TRUE(usd.excludeTangents.value);
    EXPECT_FALSE(usd.forceDoubleSidedMeshes.value);
    EXPECT_FALSE(usd.adobeStandardMaterial.textureFormat.volumeThickness.has_value());

    const SPlyExport ply;
    EXPECT_TRUE(ply.preferBinaryFormat.value);
    // This leaf uses ETextureFormatBasic, not the ETextureFormat of the glTF material. Equal names
    // can have different numbers in the two, for example webp with 3 here and 4 there.
    EXPECT_EQ(ply.defaultMaterial.textureFormat.default_.value, ETextureFormatBasic::kAuto);
    // The member is called maxTexResolution in this record but maxTextureResolution in the glTF
    // and FBX materials, so code can't be shared between them by member name.
    EXPECT_EQ(ply.defaultMaterial.maxTexResolution.default_.value, 16384);
    EXPECT_EQ(ply.defaultMaterial.textureCompression.jpeg.quality.value, 90);
    EXPECT_EQ(SObjExport{}.preferredUVChannel.value, 0);
    EXPECT_FALSE(SObjExport{}.mtl.displacementToNormalMapAlpha.value);
    EXPECT_FALSE(SStlExport{}._empty_.has_value());
}

TEST(ProcessingRecordsTest, EditDefaults)
{
    const S3dEdit edit;
    EXPECT_FALSE(edit.meshNormals.recomputeInputNormals.value);
    EXPECT_EQ(edit.meshNormals.hardAngleThreshold.value, 60.0);
    EXPECT_EQ(edit.meshNormals.computationMethod.value, ENormalComputationMethod::kArea);
    EXPECT_EQ(edit.modelEdit.scalingFactor.value, 1.0);
    EXPECT_FALSE(edit.modelEdit.centerModel.value);
    // meshNormals and modelEdit are plain members with defaults, whereas materialEdit has to be
    // put in place before anything inside it can be read.
    EXPECT_FALSE(edit.materialEdit.has_value());

    const SMaterialEdit materialEdit;
    EXPECT_FALSE(materialEdit.materialReplacer.has_value());
    EXPECT_FALSE(materialEdit.alphaBlendToMaskThreshold.has_value());
    EXPECT_FALSE(materialEdit.alphaMapToOpaqueThreshold.has_value());

    const SDefaultMaterial material;
    // The extra parentheses keep the preprocessor from cutting the braced list at its commas and
    // passing too many arguments to the macro.
    EXPECT_EQ(material.baseColor.value, (std::vector<double>{1.0, 1.0, 1.0, 1.0}));
    // An array leaf stores its value and its default as two separate lists, so a constructor could
    // fill one and miss the other; both are compared.
    EXPECT_EQ(material.baseColor.defaultValue, (std::vector<double>{1.0, 1.0, 1.0, 1.0}));
    EXPECT_TRUE(material.baseColor.writeDefault);
    EXPECT_EQ(material.metallic.value, 0.0);
    EXPECT_EQ(material.roughness.value, 0.5);
    // ASSERT ends the test on a wrong index, because the get<0> calls below rely on the first
    // alternative being the active one.
    ASSERT_EQ(material.generateUVs.index(), 0);
    EXPECT_EQ(material.generateUVs.get<0>().cubeUnwrap.scale.value, 1.0);
    EXPECT_FALSE(material.generateUVs.get<0>().cubeUnwrap.addCheckerTexture.has_value());

    // A default replacer holds the default material; the drop-textures wrapper holds nothing.
    EXPECT_EQ(SMaterialReplacer{}.index(), 0);
    EXPECT_FALSE(SDropTextures_1{}.dropTextures.has_value());
    EXPECT_FALSE(SAddCheckerTexture{}._empty_.has_value());
}

TEST(ProcessingRecordsTest, TargetAndModifierDefaults)
{
    // The suffix decides the starting value: _1 and _2 begin at 100, _3 and the plain record at 0.
    // Swapping one for another compiles wherever only the percentage leaf is used, but changes the
    // default.
    EXPECT_EQ(SPercentage_1{}.percentage.value, 100.0);
    EXPECT_EQ(SPercentage_2{}.percentage.value, 100.0);
    EXPECT_EQ(SPercentage_3{}.percentage.value, 0.0);
    EXPECT_EQ(SPercentage{}.percentage.value, 0.0);
    // The leaf types are checked at compile time because the value checks can't tell them apart: a
    // double leaf holding 1.0 would also equal the integer 1.
    static_assert(std::is_same_v<decltype(SValue_1::value), SettingInt>);
    static_assert(std::is_same_v<decltype(SValue_2::value), SettingInt>);
    static_assert(std::is_same_v<decltype(SValue_3::value), SettingDouble>);
    static_assert(std::is_same_v<decltype(SValue::value), SettingDouble>);
    static_assert(std::is_same_v<decltype(SScreensize::pixelTarget), SettingDouble>);
    EXPECT_EQ(SValue_1{}.value.value, 1);
    EXPECT_EQ(SValue_2{}.value.value, 1);
    EXPECT_EQ(SValue_3{}.value.value, 0.0);
    EXPECT_EQ(SValue{}.value.value, 1.0);
    EXPECT_EQ(SFilesize{}.maxMegabytesOnDisk.value, 5.0);
    EXPECT_EQ(SScreensize{}.pixelTarget.value, 1024.0);

    const SModifier modifier;
    ASSERT_EQ(modifier.index(), 0);
    EXPECT_EQ(modifier.get<0>().filesize.maxMegabytesOnDisk.value, 5.0);
    const SSmallFeatureCulling culling;
    ASSERT_EQ(culling.sizeThreshold.index(), 0);
    // The percentage inside this choice starts at 0, so it follows the _3 and plain records and
    // not the two that start at 100.
    EXPECT_EQ(culling.sizeThreshold.get<0>().percentage.value, 0.0);
    EXPECT_FALSE(culling.runAfterDecimator.value);
    EXPECT_FALSE(SMeshCulling{}.occlusionCulling.has_value());

    const SSceneGraphFlattening flattening;
    EXPECT_EQ(flattening.method.value, EFlatteningMode::kAuto);
    EXPECT_EQ(flattening.splitMode.value, ESplitMode::kAuto);
    EXPECT_TRUE(flattening.nodeNamingScript.value.empty());
    // An empty text can still be a declared default. writeDefault tells it from a leaf that was
    // built without any value.
    EXPECT_TRUE(flattening.nodeNamingScript.writeDefault);
}

TEST(ProcessingRecordsTest, NestedChoiceDefaults)
{
    const S3dModelOptimizationMethod method;
    ASSERT_EQ(method.index(), 0);
    // The chain of references below points into method, so it stays valid to the end of the test.
    // Each ASSERT on an index comes before the get<0> that goes one choice deeper.
    const SMeshAndMaterialOptimization& meshAndMaterial = method.get<0>().meshAndMaterialOptimization;
    ASSERT_EQ(meshAndMaterial.index(), 0) << "the remesher, not the decimator";
    const SRemesher& remesher = meshAndMaterial.get<0>().remesher;
    EXPECT_EQ(remesher.method.value, ERemeshingMethod::kVoxelization);
    EXPECT_EQ(remesher.resolution.value, 0);
    EXPECT_EQ(remesher.meshOffset.value, 0.0);
    EXPECT_FALSE(remesher.target.faces.has_value());
    const SMaterialRegenerator& regenerator = remesher.materialMerger.materialRegenerator;
    ASSERT_EQ(regenerator.index(), 0);
    const SAtlasGenerator& generator = regenerator.get<0>().uvAtlasGenerator;
    // The same helper runs on a generator five levels down, which shows that nesting it in the
    // remesher changes none of the shared defaults.
    expectAtlasLeafDefaults(generator);
    EXPECT_EQ(generator.atlasFactor.value, 1);
    EXPECT_EQ(generator.textureBaker.sampleCount.value, 4);

    const SMaterialOptimization optimization;
    ASSERT_EQ(optimization.index(), 0);
    // The index says only that the first alternative is active; getIf by type also pins which type
    // is first. Note that the wrapper is SMaterialMerger_2 while the member inside it is an
    // SMaterialMerger_1.
    ASSERT_NE(optimization.getIf<SMaterialMerger_2>(), nullptr);
    const SMaterialMerger_1& merger = optimization.get<0>().materialMerger;
    EXPECT_EQ(merger.materialRegenerator.index(), 0);
    EXPECT_EQ(merger.tilingThreshold.value, 1.5);
    EXPECT_FALSE(merger.keepTiledUVs.value);

    const SDecimator decimator;
    EXPECT_EQ(decimator.collapseDistanceThreshold.value, 0.005);
    EXPECT_EQ(decimator.maxVertexVirtualEdges.value, 200);
    EXPECT_TRUE(decimator.preserveMeshBorders.value);
    EXPECT_FALSE(decimator.target.faces.has_value());
    EXPECT_FALSE(decimator.target.deviation.has_value());
    EXPECT_EQ(decimator.materialOptimization.index(), 0);

    const SOptimize optimize;
    // Both branches start absent, so the nested defaults checked above exist in an SOptimize only
    // after a method has been put in.
    EXPECT_FALSE(optimize._3dModelOptimizationMethod.has_value());
    EXPECT_FALSE(optimize.animationOptimization.has_value());
}

TEST(ProcessingRecordsTest, CopiesKeepPresence)
{
    SKeepMaterialsUVs keep;
    // The optional has to be filled first, since using the arrow on an empty one in the next lines
    // would be undefined behaviour.
    keep.dropTextures = SDropTextures{};
    // The two leaves get different values, 0.25 and 0.5, so a copy that mixed up the members would
    // be noticed. The fromDocument tag sets explicitlySet, which has to be copied along with the
    // value.
    keep.dropTextures->default_ = SettingDouble{fromDocument, 0.25};
    keep.dropTextures->normal = SettingDouble{fromDocument, 0.5};

    const SKeepMaterialsUVs copy = keep;
    // Presence is asserted at each level before the arrow is used, so a lost optional ends the
    // test instead of reading an empty one.
    ASSERT_TRUE(copy.dropTextures.has_value());
    ASSERT_TRUE(copy.dropTextures->default_.has_value());
    EXPECT_EQ(copy.dropTextures->default_->value, 0.25);
    EXPECT_TRUE(copy.dropTextures->default_->explicitlySet);
    ASSERT_TRUE(copy.dropTextures->normal.has_value());
    EXPECT_EQ(copy.dropTextures->normal->value, 0.5);
    EXPECT_FALSE(copy.dropTextures->baseColor.has_value());
    EXPECT_FALSE(copy.atlasGenerator2ndUV.has_value());

    SOptimize withoutAnimation;
    // Only one of the two optionals is filled, so the copy has to carry over each one's presence
    // separately.
    withoutAnimation._3dModelOptimizationMethod = S3dModelOptimizationMethod{};
    const SOptimize optimizeCopy = withoutAnimation;
    EXPECT_FALSE(optimizeCopy.animationOptimization.has_value());
    ASSERT_TRUE(optimizeCopy._3dModelOptimizationMethod.has_value());
    EXPECT_EQ(optimizeCopy._3dModelOptimizationMethod->index(), 0);

    // Assigning a record whose optional is absent removes the target's, by copy and by move.
    SKeepMaterialsUVs target = keep;
    target = SKeepMaterialsUVs{};
    EXPECT_FALSE(target.dropTextures.has_value());
    // Fills the target again. Without this the next assignment would start from an already empty
    // optional and the check after it would pass whatever the assignment did.
    target = keep;
    const SKeepMaterialsUVs empty;
    target = empty;
    EXPECT_FALSE(target.dropTextures.has_value());

    // A choice copies only its active alternative.
    SMaterialOptimization choice;
    SKeepMaterialsUVs_1 alternative;
    // keep is copied here, not moved, so the later moves of the alternative and the choice can't
    // touch it.
    alternative.keepMaterialsUVs = keep;
    // A default choice holds alternative 0, so this also replaces the active alternative. The
    // index must fit the type: SKeepMaterialsUVs_1 is number 1.
    choice.emplaceAlternative<1>(std::move(alternative));
    const SMaterialOptimization choiceCopy = choice;
    ASSERT_EQ(choiceCopy.index(), 1);
    ASSERT_TRUE(choiceCopy.get<1>().keepMaterialsUVs.dropTextures.has_value());
    EXPECT_EQ(choiceCopy.get<1>().keepMaterialsUVs.dropTextures->normal->value, 0.5);

    // A moved record keeps its values in the target.
    SMaterialOptimization moved = std::move(choice);
    ASSERT_EQ(moved.index(), 1);
    // Checks the 0.25 leaf, where the copy above was checked by the 0.5 one. Only the target is
    // read, as the moved-from choice promises nothing about its contents.
    EXPECT_EQ(moved.get<1>().keepMaterialsUVs.dropTextures->default_->value, 0.25);
}
