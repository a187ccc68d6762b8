/*
 * Takes the addresses of the three shared roots, but checks defaults on fresh local objects, so
 * nothing another test writes to a root can change the outcome. The last test drives one SExport
 * through its format alternatives in index order and compares the collected extensions with a list
 * in the same order. It ends with the format emptied, a state that exportFileExtension has to
 * handle too.
 */
#include "settings/RootSettings.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

// The three process-wide roots, their built-in defaults and the export file extension.

using namespace qvnx::settings;

namespace {

TEST(RootSettingsTest, AccessorsGiveOneRecordEach)
{
    // Each line calls the accessor twice, so equal addresses mean both calls gave the same object.
    // An accessor changed to return by value would not even compile here, as a temporary has no
    // address to take.
    EXPECT_EQ(&processorSettings(), &processorSettings());
    EXPECT_EQ(&rendererSettings(), &rendererSettings());
    EXPECT_EQ(&systemSettings(), &systemSettings());
}

TEST(RootSettingsTest, ProcessorStartsWithDefaultBranchesAndNoExports)
{
    const SProcessor processor;
    // One condition covers four branches, so a failure says that at least one is present but not
    // which.
    EXPECT_FALSE(processor.sceneGraphFlattening || processor.meshCulling || processor.optimize || processor.modifier);
    EXPECT_FALSE(processor._3dEdit.materialEdit.has_value());
    // The list is empty and neither flag is set, which is the state of an array leaf built without
    // lists. The underscore in export_ avoids the keyword.
    EXPECT_TRUE(processor.export_.value.empty());
    EXPECT_FALSE(processor.export_.writeDefault || processor.export_.explicitlySet);

    // import is only a contextual keyword in C++20, so it can still name a variable.
    const SImport& import = processor.import;
    EXPECT_EQ(import.USD.profile.value, EUsdImportProfile::kArkit);
    EXPECT_EQ(import.USD.purpose.value, "render");
    EXPECT_EQ(import.CAD.tessellationResolution.value, ECadTessellationResolution::kFine);
    EXPECT_EQ(import.CAD.maxTessellationDeviation.value, 0.4);
    EXPECT_EQ(import.CAD.maxTessellationDeviationAngle.value, 20.0);
    // This is the largest finite double, so every finite edge length lies at or below it.
    EXPECT_EQ(import.CAD.maxTesselationEdgeLength.value, 1.7976931348623157e308);
    EXPECT_FALSE(import.general.rotateZUp.value || import.general.fixAnimationData.value ||
                 import.general.normalmapYFlip.value);
    EXPECT_FALSE(import.discard.cameras.value || import.discard.lights.value || import.discard.animations.value ||
                 import.discard.morphTargets.value || import.discard.unusedUVs.value);
}

TEST(RootSettingsTest, ExportEntryDefaultsToGltf)
{
    const SExport entry;
    // Index 0 is the glTF alternative, as the extension test below shows for a fresh entry.
    EXPECT_EQ(entry.format.index(), 0);
    EXPECT_TRUE(entry.optimizeFaceOrder.value);
    EXPECT_FALSE(entry.preserveTextureFilenames.value || entry.discard.unusedUVs.value);
    EXPECT_EQ(entry.reencodeTextures.value, ETextureReencodeMode::kAuto);
    EXPECT_TRUE(entry.fileName.value.empty() && entry.textureMapFilePrefix.value.empty() &&
                entry.textureNamingScript.value.empty());
    // The file name is empty but still a declared default, unlike the export list above, whose
    // writeDefault is false.
    EXPECT_TRUE(entry.fileName.writeDefault);
}

TEST(RootSettingsTest, RendererAndSystemDefaults)
{
    const SRenderer renderer;
    EXPECT_EQ(renderer.imageWidth.value, 1024);
    EXPECT_EQ(renderer.imageHeight.value, 1024);
    EXPECT_EQ(renderer.sampleCount.value, 4);
    EXPECT_EQ(renderer.background.value, ERenderBackground::kTransparent);
    EXPECT_EQ(renderer.shadingMode.value, EShadingMode::kPbr);
    EXPECT_EQ(renderer.toneMapper.value, ETonemapper::kNone);
    EXPECT_TRUE(renderer.enableDropShadow.value);
    EXPECT_FALSE(renderer.showBackFaces.value || renderer.disableEnvMap.value);
    EXPECT_EQ(renderer.cameraVerticalFOVDeg.value, 0.0);
    EXPECT_EQ(renderer.IBLIntensity.value, 1.0);
    EXPECT_EQ(renderer.IBLBackgroundBlur.value, 0.4);
    ASSERT_EQ(renderer.output.index(), 0);
    const SSingleImage& image = renderer.output.get<0>().singleImage;
    EXPECT_TRUE(image.cameraPosition.value.empty());
    // The position has no built-in default at all: its list is empty and both flags are off. The
    // view and up vectors below do have one, which is why writeDefault is true for the view
    // vector.
    EXPECT_FALSE(image.cameraPosition.writeDefault || image.cameraPosition.explicitlySet);
    EXPECT_EQ(image.cameraViewVector.value, (std::vector<double>{0.0, 0.0, -1.0}));
    EXPECT_EQ(image.cameraUpVector.value, (std::vector<double>{0.0, 1.0, 0.0}));
    EXPECT_TRUE(image.cameraViewVector.writeDefault);
    // Built separately, because a fresh renderer holds the single-image alternative and has no
    // turntable to look at.
    const STurntable turntable;
    EXPECT_EQ(turntable.numHorizontalImages.value, 1);
    EXPECT_EQ(turntable.numVerticalImages.value, 1);

    const SSystem system;
    EXPECT_EQ(system.maxConcurrentThreads.value, 0);
    EXPECT_FALSE(system.restrictToSubfolders.value);
    EXPECT_TRUE(system.IBLFilePath.value.empty());
    EXPECT_EQ(system.streams.info.value, "stdout");
    EXPECT_EQ(system.streams.progress.value, "none");
    EXPECT_EQ(system.streams.warning.value, "stdout");
    EXPECT_EQ(system.streams.error.value, "stderr");
    EXPECT_EQ(system.streams.infoLevel.value, 3);
}

TEST(RootSettingsTest, ExportFileExtensionFollowsTheAlternative)
{
    // Position equals alternative index, from 0 for gltf to 11 for stl. A new format needs its
    // extension at its own index, or every later pair shifts.
    const char* const expected[] = {"gltf", "glb", "vrm", "usd", "usda", "usdc",
                                    "usdz", "fbx", "obj", "ply", "ctm",  "stl"};
    SExport entry;
    EXPECT_EQ(exportFileExtension(entry), "gltf");

    // Every index, with the alternative a reader would put in place.
    std::vector<std::string> extensions;
    // The lambda is called at once with the indices 0 to kAlternativeCount - 1. The fold over the
    // comma operator runs strictly left to right, so each extension is read after its own
    // alternative is in place: "gltf" for 0, then "glb" for 1, and so on.
    [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        ((entry.format.emplaceAlternative<I>(SExportFormat::Alternative<I>{}),
          extensions.push_back(exportFileExtension(entry))),
         ...);
    }
    (std::make_index_sequence<SExportFormat::kAlternativeCount>{});
    // Comparing whole vectors checks the number of alternatives as well as the texts and their
    // order.
    EXPECT_EQ(extensions, std::vector<std::string>(std::begin(expected), std::end(expected)));

    entry.format.destroyAlternative();
    // 255 is the index of a choice that holds nothing; the extension is then an empty text and not
    // that of the last format.
    EXPECT_EQ(entry.format.index(), 255);
    EXPECT_EQ(exportFileExtension(entry), "");
}

} // namespace
