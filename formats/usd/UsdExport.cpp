/*
 * Writes an asset either as a single USD layer or as a USDZ package. Both routes meet in
 * writeUsdLayer, which rescales the asset, lets buildUsdStage adapt its materials and meshes and
 * fill a stage in memory, and saves that stage's root layer as the last step. The package route
 * runs this into a temporary folder, collects the file names in a UsdPackageFiles list and zips
 * what is listed. The asset is changed along the way and not restored, so a second export of the
 * same object would scale it again.
 */
#include "formats/usd/UsdExport.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "core/TempFolder.h"
#include "formats/MegabyteTargetWarning.h"
#include "formats/usd/UsdExportPreparation.h"
#include "formats/usd/UsdMaterialExport.h"
#include "formats/usd/UsdPlugins.h"
#include "formats/usd/UsdSceneExport.h"
#include "formats/usd/lib/layer/Layer.h"
#include "formats/usd/lib/layer/ZipWriter.h"
#include "formats/usd/lib/stage/Stage.h"
#include "settings/ExportEntrySettings.h"
#include "settings/RootSettings.h"

#include <exception>
#include <ostream>

namespace qvnx {

namespace {

// Serves both as the layer's file name in the temporary folder and as its entry name in the
// package. writeUsdz asks for binary output, so the content is a crate, although the extension
// would also fit text.
constexpr const char* kPackageLayerName = "root.usd";

// The USD record of whichever of the four USD alternatives the entry's format holds.
const settings::SUsdExport* usdRecordOf(const settings::SExport& entry)
{
    if (const auto* usd = entry.format.getIf<settings::SUsd>())
        return &usd->usd;
    if (const auto* usda = entry.format.getIf<settings::SUsda>())
        return &usda->usda;
    if (const auto* usdc = entry.format.getIf<settings::SUsdc>())
        return &usdc->usdc;
    if (const auto* usdz = entry.format.getIf<settings::SUsdz>())
        return &usdz->usdz;
    return nullptr;
}

// Chooses the stage's metres per unit and scales the root so that the asset's metres come
// out in those units.
double applyStageUnits(Asset& asset, const settings::SUsdExport& usdSettings)
{
    double metersPerUnit = 1.0;
    switch (usdSettings.usdUnits.value) {
    case settings::EUsdUnits::kCm: metersPerUnit = 0.01; break;
    case settings::EUsdUnits::kM: metersPerUnit = 1.0; break;
    case settings::EUsdUnits::kOriginal: metersPerUnit = asset.unitScale; break;
    }
    // This profile overrides the chosen unit: the stage is in centimetres whatever the unit
    // setting says. The root is scaled by 1 / 0.01 = 100, so a length of 2 metres becomes 200
    // units, which a reader multiplies by 0.01 again.
    if (usdSettings.usdProfile.value == settings::EUsdProfile::kOmniverse) {
        metersPerUnit = 0.01;
        asset.scaleRoot(1.0 / metersPerUnit);
    } else if (metersPerUnit != 1.0) {
        asset.scaleRoot(1.0 / metersPerUnit);
    }
    return metersPerUnit;
}

// Empty meshes go before unreferenced materials, so that a material used by nothing but an empty
// mesh can be dropped as well.
void cleanMeshesForUsd(Asset& asset, const settings::SExport& exportEntry)
{
    asset.unifyIndexBuffers(false);
    if (exportEntry.optimizeFaceOrder.value)
        asset.optimizeMeshesForVertexCache();
    asset.removeEmptyMeshes();
    asset.removeUnreferencedMaterials(false);
}

// The stage content of one export, from the units to the scene; false after an error line.
bool buildUsdStage(Asset& asset, qvnusd::Stage& stage, const std::string& outputFolder,
                   const settings::SExport& exportEntry, const settings::SUsdExport& usdSettings,
                   UsdPackageFiles* packageFiles, IUsdMaterialNetworks& networks)
{
    prepareUsdMaterials(asset);
    // This factor comes on top of the unit scale and is not entered in the stage's metres per
    // unit, so it changes the real size: with factor 2 in a centimetre stage, 1 metre becomes 200
    // units, which read back as 2 metres.
    const double scalingFactor = settings::processorSettings()._3dEdit.modelEdit.scalingFactor.value;
    if (scalingFactor != 1.0)
        asset.scaleRoot(scalingFactor);
    cleanMeshesForUsd(asset, exportEntry);

    UsdExportContext context;
    context.asset = &asset;
    // Collected after the mesh clean-up, since a node whose mesh was removed as empty may now head
    // a subtree without meshes.
    context.emptySubtreeNodeIds = asset.collectEmptyNodeIds();
    context.forceDoubleSidedMeshes = usdSettings.forceDoubleSidedMeshes.value;

    const qvnusd::Path rootPath = writeRootPrim(stage, asset.rootNode);
    const int reencodeMode = image::toTextureCopyPolicy(exportEntry.reencodeTextures.value);
    // This call also fills context.subsetNames. The names and the returned prims follow the order
    // of the material groups, and writeUsdScene gets both, so the groups must not be added to,
    // removed or reordered between here and the scene walk.
    UsdMaterialsResult materials =
        writeUsdMaterials(asset, stage, rootPath.text(), outputFolder, context.subsetNames, usdSettings, reencodeMode,
                          exportEntry.preserveTextureFilenames.value, packageFiles, networks);
    if (!materials.networksWritten)
        return false;
    context.materials = std::move(materials.materials);
    writeUsdScene(asset, stage, rootPath, context);
    return true;
}

bool writeUsdLayer(Asset& asset, const std::string& path, const std::string& outputFolder, bool binary,
                   const settings::SExport& exportEntry, const settings::SUsdExport& usdSettings,
                   UsdPackageFiles* packageFiles, IUsdMaterialNetworks& networks)
{
    if (!registerUsdPlugins())
        return false;
    qvn::logInfo(4) << "Writing USD file '" << path << "'." << std::endl;
    // The name is listed before anything is written, so that writeUsdz can hand the file to its
    // temporary folder for removal even when a later step fails.
    if (packageFiles)
        packageFiles->layers.push_back(path);
    if (usdSettings.usdProfile.value == settings::EUsdProfile::kArkit)
        asset.restrictUvSetsForArkit();
    const double metersPerUnit = applyStageUnits(asset, usdSettings);
    // The two calls take opposite factors: metres per unit here, units per metre for the cameras.
    // A centimetre stage passes 0.01 to the first and 100 to the second, the same factor that
    // scaled the root.
    asset.scaleMaterialDistances(metersPerUnit);
    asset.prepareUsdCameras(1.0 / metersPerUnit);

    const std::shared_ptr<qvnusd::Stage> stage = qvnusd::Stage::createNew("root");
    if (!stage) {
        qvn::logError(1) << "USD export: unable to create stage for anonymous layer." << std::endl;
        return false;
    }
    stage->setMetersPerUnit(metersPerUnit);
    if (!buildUsdStage(asset, *stage, outputFolder, exportEntry, usdSettings, packageFiles, networks))
        return false;

    // Only a package layer is placed in outputFolder: "root.usd" with folder "/tmp/x" is saved as
    // "/tmp/x/root.usd". Without a package list the path is used as given, and outputFolder
    // matters to the textures alone.
    const std::string exportPath = packageFiles && !outputFolder.empty() ? outputFolder + "/" + path : path;
    const qvnusd::LayerFormat format = binary ? qvnusd::LayerFormat::Usdc : qvnusd::LayerFormat::Usda;
    if (!stage->rootLayer()->exportTo(exportPath, format).ok()) {
        qvn::logError(1) << "USD export: unknown USD export issue." << std::endl;
        return false;
    }
    return true;
}

} // namespace

bool writeUsd(Asset& asset, const std::string& path, const std::string& outputFolder, bool binary,
              const settings::SExport& exportEntry, UsdPackageFiles* packageFiles, IUsdMaterialNetworks& networks)
{
    const settings::SUsdExport* usdSettings = usdRecordOf(exportEntry);
    if (!usdSettings) {
        qvn::logError(1) << "Missing format specific settings" << std::endl;
        return false;
    }
    try {
        return writeUsdLayer(asset, path, outputFolder, binary, exportEntry, *usdSettings, packageFiles, networks);
    } catch (const std::exception& error) {
        qvn::logError(1) << "USD export: unknown USD issue." << error.what() << std::endl;
        return false;
    }
}

bool writeUsd(Asset& asset, const std::string& path, const std::string& outputFolder, bool binary,
              const settings::SExport& exportEntry, UsdPackageFiles* packageFiles)
{
    return writeUsd(asset, path, outputFolder, binary, exportEntry, packageFiles, usdMaterialNetworks());
}

bool writeUsdz(Asset& asset, const std::string& path, const settings::SExport& exportEntry,
               IUsdMaterialNetworks& networks)
{
    warnMegabyteTargetExport(asset.compactedToMegabytes);
    qvn::logInfo(4) << "Writing USDZ file '" << path << "'." << std::endl;
    // The folder has to stay alive until writeZip has read the files in it, so it is held to the
    // end of the function.
    const std::shared_ptr<qvnio::utils::TempFolder> folder = qvnio::utils::TempFolder::create();
    if (!folder) {
        qvn::logError(1) << "Failed to create a temporary folder to pack USDZ in." << std::endl;
        return false;
    }
    const std::string folderPath = folder->filePath();
    UsdPackageFiles files;
    const bool written = writeUsd(asset, kPackageLayerName, folderPath, true, exportEntry, &files, networks);
    try {
        // Every listed file is handed out by the folder, so that releasing it removes them,
        // also after a failed write.
        std::vector<qvnusd::ZipSource> sources;
        // Layers come before textures because USDZ takes the first file of a package as its
        // default layer.
        for (const std::vector<std::string>* names : {&files.layers, &files.textures})
            for (const std::string& name : *names)
                sources.push_back({folderPath.empty() ? name : folder->filePath(name), name});
        if (!written)
            return false;
        qvn::logInfo(4) << "Successfully wrote USD file '" << kPackageLayerName << "'." << std::endl;
        // A package that cannot be saved fails the export (the partial package is removed).
        if (!qvnusd::writeZip(path, sources).ok()) {
            qvn::logError(1) << "USD export: unknown USD export issue." << std::endl;
            return false;
        }
    } catch (const std::exception& error) {
        qvn::logError(1) << "USD export: unknown USD issue." << error.what() << std::endl;
        return false;
    }
    return true;
}

bool writeUsdz(Asset& asset, const std::string& path, const settings::SExport& exportEntry)
{
    return writeUsdz(asset, path, exportEntry, usdMaterialNetworks());
}

} // namespace qvnx
