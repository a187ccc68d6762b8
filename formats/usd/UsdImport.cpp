/*
 * Reads a USD layer or a USDZ package into an asset. A package is unpacked into a temporary
 * folder, and the first layer file found in it then takes the same route as a plain layer. That
 * route opens the layer, composes the stage, checks its dependencies against the subfolder
 * restriction, converts the prims, and finally adjusts units, opacity and up axis on the finished
 * asset. Failures are logged and reported as false, and the asset may then be partly filled.
 */
#include "formats/usd/UsdImport.h"

#include "asset/Asset.h"
#include "asset/DroppedAnimation.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/NotBuilt.h"
#include "core/TempFolder.h"
#include "formats/usd/UsdMaterialImport.h"
#include "formats/usd/UsdPlugins.h"
#include "formats/usd/UsdPrimTable.h"
#include "formats/usd/lib/compose/Dependencies.h"
#include "formats/usd/lib/layer/PackagePath.h"
#include "formats/usd/lib/layer/ZipReader.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "settings/ParameterDocumentation.h"
#include "settings/RootSettings.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <vector>

namespace qvnx {

namespace {

namespace fs = std::filesystem;

// A bare file name has no parent: "a/b.usd" gives "a", but "b.usd" gives an empty string, which
// usdRestrictionBase has to allow for.
std::string parentFolderOf(const std::string& path) { return fs::path(path).parent_path().string(); }

// Runs one import entry: a stand-in that is not built yet has said so already; any other
// exception is an unknown issue of the library.
template <class F>
bool runImportEntry(F&& body)
{
    // These guards nest for a package, since importUsdzPackage calls importUsd. An exception in
    // the layer import is logged by the inner guard and reaches the outer one as a plain false, so
    // it is not reported twice.
    try {
        return body();
    } catch (const qvn::NotBuiltError&) {
        return false;
    } catch (const std::exception& error) {
        qvn::logError(1) << "USD import: unknown USD issue." << error.what() << "\n";
        return false;
    }
}

template <class F>
void forEachSlotMaterial(Asset& asset, F&& f)
{
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        if (!group)
            continue;
        for (const std::shared_ptr<qvnmat::IMaterial>& material : group->getMaterials())
            if (auto slotMaterial = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material))
                f(*slotMaterial);
    }
}

// A layer's colour textures that the material import packed with another texture are
// replaced by the packed texture.
void substitutePackedTextures(const image::TextureImportContext& context, Asset& asset)
{
    if (context.packedTextures.empty())
        return;
    forEachSlotMaterial(asset, [&](qvnmat::SlotMaterial& material) {
        for (const qvnmat::AttributeSlot slot : {qvnmat::BaseColor, qvnmat::ClearcoatColor}) {
            const std::shared_ptr<qvnmat::TextureInstance> instance = material.getTextureInstance(slot);
            if (!instance || !instance->texture)
                continue;
            // The map is searched in full because its key is a pair and only the colour texture,
            // the first half, is known here. The first match wins.
            for (const auto& [key, packed] : context.packedTextures) {
                if (key.first == instance->texture) {
                    // Changing the texture inside the existing instance keeps the UV set and
                    // transform that the slot had.
                    instance->texture = packed;
                    break;
                }
            }
        }
    });
}

// Writes one package entry into the temporary folder; false, with the cause on the error
// stream, when it cannot be written there.
bool unpackEntry(qvnio::utils::TempFolder& folder, const qvnusd::ZipEntry& entry, std::string& written)
{
    try {
        written = folder.filePath(entry.name);
    } catch (const fs::filesystem_error& error) {
        qvn::logError(1) << "Failed to unpack USDZ entry '" << entry.name << "': " << error.what() << std::endl;
        return false;
    }
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out.write(entry.storedBytes.data(), static_cast<std::streamsize>(entry.storedBytes.size()));
    // The file is closed before the stream is tested, because buffered bytes may only reach the
    // disk on closing. The one test then covers a failed open, a short write and a failed close.
    out.close();
    if (!out) {
        qvn::logError(1) << "Failed to unpack USDZ entry '" << entry.name << "'." << std::endl;
        return false;
    }
    return true;
}

// The comparison is exact, so an extension in capitals does not count as a layer.
bool isLayerFileName(const std::string& name)
{
    const std::string extension = fs::path(name).extension().string();
    return extension == ".usdc" || extension == ".usd" || extension == ".usda";
}

bool importUsdzPackage(const std::string& path, Asset& asset)
{
    std::shared_ptr<qvnio::utils::TempFolder> folder = qvnio::utils::TempFolder::create();
    if (!folder) {
        qvn::logError(1) << "Failed to create a temporary folder to unpack USDZ to." << std::endl;
        return false;
    }
    if (!registerUsdPlugins())
        return false;
    qvnusd::ZipReader package;
    if (const qvn::Result opened = package.open(path); !opened.ok()) {
        qvn::logError(1) << opened.messageText() << std::endl;
        return false;
    }
    std::string picked;
    // Entries are visited in package order and the first layer file becomes the root. Later layers
    // and all other accepted files are still unpacked, since the root layer may refer to them by
    // relative path. A refused entry costs a warning, whereas a failed write ends the import.
    for (const qvnusd::ZipEntry& entry : package.entries()) {
        if (!entry.refusal.empty())
            qvn::logWarning(1) << "Skipping USDZ entry '" << entry.name << "': " << entry.refusal << std::endl;
        // Folder entries hold nothing to unpack; their folders come with the files in them.
        if (!entry.taken() || entry.name.back() == '/')
            continue;
        std::string written;
        if (!unpackEntry(*folder, entry, written))
            return false;
        if (picked.empty() && isLayerFileName(entry.name))
            picked = written;
    }
    if (picked.empty()) {
        qvn::logError(1) << "USDZ file does not contain a usdc file." << std::endl;
        return false;
    }
    // The asset takes over the folder before the import starts, so that the unpacked files outlast
    // this function and textures can still be read from them. On the earlier returns the folder is
    // released here instead.
    asset.tempFolder = std::move(folder);
    return importUsd(picked, asset);
}

void clearTrianglePolygonIds(Asset& asset)
{
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes)
        if (mesh && mesh->primitiveKind == 0)
            mesh->polygonIds.vector().clear();
}

// The reader takes no skeletons, skeletal animations or blend shapes: their meshes come in
// static, which is said once with what the stage holds.
void warnSkippedSkeletalData(const UsdPrimTable& index)
{
    std::uint64_t skeletons = 0;
    std::uint64_t animations = 0;
    std::uint64_t blendShapes = 0;
    for (const UsdPrimEntry& entry : index.entries) {
        // Entries without a valid prim have no type to count.
        if (!entry.prim.isValid())
            continue;
        const std::string type = entry.prim.typeName().str();
        // The comparison adds 0 or 1. A stage with two Skeleton prims, five BlendShape prims and
        // no SkelAnimation gives the warning two parts, and the animations go unmentioned.
        skeletons += type == "Skeleton";
        animations += type == "SkelAnimation";
        blendShapes += type == "BlendShape";
    }
    std::vector<std::string> skipped;
    if (skeletons > 0)
        skipped.push_back(countedNoun(skeletons, "skeleton", "skeletons"));
    if (animations > 0)
        skipped.push_back(countedNoun(animations, "skeletal animation", "skeletal animations"));
    if (blendShapes > 0)
        skipped.push_back(countedNoun(blendShapes, "blend shape", "blend shapes"));
    if (skipped.empty())
        return;
    qvn::logWarning(1) << "Skipping " << joinWithAnd(skipped)
                       << ": the USD reader reads no skinning or blend shapes; the meshes stay static." << std::endl;
}

bool importUsdLayer(const std::string& path, Asset& asset)
{
    if (!registerUsdPlugins())
        return false;
    std::shared_ptr<qvnusd::Layer> layer;
    if (const qvn::Result opened = qvnusd::Layer::open(path, layer); !opened.ok()) {
        // The cause names what does not add up: the line of a text layer, the section of a crate.
        qvn::logError(1) << "Failed to open '" << path << "' as USD." << std::endl;
        qvn::logError(1) << opened.messageText() << std::endl;
        return false;
    }
    // Returns false so that both places that detect an outside file can report it and leave in one
    // statement.
    const auto refuseOutsideFiles = [] {
        qvn::logError(1) << "Input references external files outside its directory or contains unresolvable "
                            "references, this is not allowed with restriction to subfolders enabled."
                         << std::endl;
        return false;
    };
    // Under the subfolder restriction each further layer is checked before it is opened.
    qvnusd::LayerOpenGuard guard;
    // Set by the guard to tell a composition stopped by the restriction from one that failed for
    // another reason; the two get different error messages.
    bool refused = false;
    // With the restriction off the guard stays empty. It owns a copy of the base folder but refers
    // to the local flag, so it must not be called after this function has returned.
    if (settings::systemSettings().restrictToSubfolders.value)
        guard = [base = usdRestrictionBase(*layer), &refused](const std::string& file) {
            if (isUsdLayerAllowed(base, file))
                return qvn::Result();
            refused = true;
            return qvn::Result::failure("'" + file + "' lies outside '" + base + "'");
        };
    std::shared_ptr<qvnusd::Stage> stage;
    const qvn::Result composed = qvnusd::Stage::open(layer, true, stage, {}, guard);
    if (!composed.ok() || !stage) {
        if (refused) {
            qvn::logInfo(3) << composed.messageText() << std::endl;
            return refuseOutsideFiles();
        }
        qvn::logError(1) << "Failed to compose the USD stage of '" << path << "': " << composed.messageText()
                         << std::endl;
        return false;
    }
    // The guard above is asked about layers only. This second pass also covers the asset files the
    // layers name, such as textures, and so has to come before the conversion starts reading them.
    if (!checkUsdDependencies(*stage))
        return refuseOutsideFiles();
    // What the stage left out (a missing sub-layer, reference or payload) is named, and the
    // rest of the stage is read.
    for (const std::string& warning : stage->compositionWarnings())
        qvn::logWarning(1) << warning << std::endl;
    UsdPrimTable primIndex(stage);
    primIndex.inputFolder = parentFolderOf(path);

    // Time range and purposes are set before convertUsdScene because it takes them from this
    // state. Equal start and end codes, for example 0 and 0, count as no time range.
    UsdImportState state(primIndex.inputFolder);
    state.startTimeCode = stage->startTimeCode();
    state.endTimeCode = stage->endTimeCode();
    state.hasTimeRange = state.endTimeCode > state.startTimeCode;
    selectUsdPurposes(settings::processorSettings().import.USD.purpose.value, state);

    if (const qvn::Result converted = convertUsdScene(state, primIndex, asset); !converted.ok()) {
        qvn::logError(1) << converted.messageText() << std::endl;
        return false;
    }
    warnSkippedSkeletalData(primIndex);
    for (const UsdPrimEntry& entry : primIndex.entries)
        warnUnreadUsdTexture(entry.prim, state.textureContext);
    clearTrianglePolygonIds(asset);
    applyUsdStageUnits(stage->metersPerUnit(), asset);
    // The split needs the texture context that the conversion filled, so it runs while the import
    // state still exists and after all materials have been read.
    forEachSlotMaterial(asset, [&](qvnmat::SlotMaterial& material) {
        material.splitOpacityFromBaseColor(&state.textureContext, false);
    });
    // Any other axis value leaves the root as it is, which suits the Y axis, the other one USD
    // allows.
    if (stage->upAxis().str() == "Z")
        asset.rootNode.rotateZUp();
    // Comes last, once the mesh bindings are resolved and it is settled which material groups are
    // in use.
    asset.removeUnreferencedMaterials(true);
    return true;
}

} // namespace

// Replaces whatever purposes the state held. "render,guide" turns on those two and leaves proxy
// off; an empty setting or an unknown word turns on nothing.
void selectUsdPurposes(const std::string& purposeSetting, UsdImportState& state)
{
    std::vector<std::string> pieces;
    parameters::splitCommaList(purposeSetting, pieces);
    state.useRender = state.useProxy = state.useGuide = false;
    for (const std::string& piece : pieces) {
        if (piece == "render")
            state.useRender = true;
        else if (piece == "proxy")
            state.useProxy = true;
        else if (piece == "guide")
            state.useGuide = true;
    }
}

void applyUsdStageUnits(double metersPerUnit, Asset& asset)
{
    // A unit that is no length would turn the scene into NaN or mirror it: take the unit the
    // stage has when none is authored.
    if (!std::isfinite(metersPerUnit) || metersPerUnit <= 0.0)
        metersPerUnit = 0.01;
    // Scaling the root converts the geometry: in a centimetre stage a length of 200 units becomes
    // 200 * 0.01 = 2 metres. Distances stored in materials are not reached by the root transform
    // and need their own call.
    if (metersPerUnit != 1.0) {
        asset.scaleRoot(metersPerUnit);
        asset.scaleMaterialDistancesByUnit(metersPerUnit);
    }
    // Lens lengths are in tenths of a scene unit; -1 marks a value that is not set.
    const double lensScale = metersPerUnit * 0.1;
    // In a centimetre stage the lens factor is 0.01 * 0.1 = 0.001, so a focal length of 50 becomes
    // 0.05 metres, which is 50 millimetres.
    for (Camera& camera : asset.cameras) {
        for (double* lens : {&camera.focalLength, &camera.horizontalAperture, &camera.horizontalApertureOffset,
                             &camera.verticalAperture, &camera.verticalApertureOffset})
            if (*lens > 0.0)
                *lens *= lensScale;
        // Focus distance and clipping planes are in whole scene units, not tenths, so they take
        // the full factor: a focus distance of 300 centimetres becomes 3 metres.
        if (camera.focusDistance > 0.0)
            camera.focusDistance *= metersPerUnit;
        camera.znear *= metersPerUnit;
        camera.zfar *= metersPerUnit;
    }
    // Kept so that a later export with original units can write the stage in the unit it was read
    // in.
    asset.unitScale = metersPerUnit;
}

std::string usdRestrictionBase(const qvnusd::Layer& rootLayer)
{
    const std::string& resolved = rootLayer.resolvedPath();
    std::string layerPath = resolved;
    std::string package, packaged;
    // For a layer inside a package, the package file takes the layer's place: "a/b.usdz[c.usd]"
    // gives "a/b.usdz" and so the base folder "a".
    if (qvnusd::splitPackageRelativePath(resolved, package, packaged))
        layerPath = package;
    const std::string parent = parentFolderOf(layerPath);
    // The parent folder is the base only when the layer is a regular file and has a parent in its
    // path. Otherwise the layer path itself is returned, which is empty for a layer without a
    // resolved path.
    return qvnusd::isRegularFile(layerPath) && !parent.empty() ? parent : layerPath;
}

bool isUsdLayerAllowed(const std::string& base, const std::string& layerPath)
{
    // A file that is not there cannot be read: the composition names it as missing.
    std::error_code failure;
    // An empty base leaves no folder to compare with. The overload with an error code is used so
    // that a file system error does not throw in the middle of composition.
    if (base.empty() || !fs::exists(layerPath, failure))
        return true;
    return isPathInsideBase(base, layerPath);
}

// True means that the stage may be read: the restriction is off, the root layer has no resolved
// path, or every dependency lies inside the base folder.
bool checkUsdDependencies(const qvnusd::Stage& stage)
{
    if (!settings::systemSettings().restrictToSubfolders.value)
        return true;
    const std::string& resolved = stage.rootLayer()->resolvedPath();
    if (resolved.empty())
        return true;
    std::string layerPath = resolved;
    std::string package, packaged;
    if (qvnusd::splitPackageRelativePath(resolved, package, packaged))
        layerPath = package;
    const std::string base = usdRestrictionBase(*stage.rootLayer());

    // A layer outside the folder is listed without being read, and refused below.
    qvnusd::LayerDependencies dependencies;
    bool refused = false;
    const auto mayOpen = [&](const std::string& file) {
        // The refusal sticks: after the first layer outside the base, each further layer is turned
        // down as well, and the flag decides the result even if the listing itself succeeds.
        refused = refused || !isUsdLayerAllowed(base, file);
        return !refused;
    };
    // Dependencies that cannot be computed count as a refusal, which is why the caller's message
    // also speaks of unresolvable references.
    if (!qvnusd::computeAllDependencies(layerPath, dependencies, mayOpen).ok() || refused)
        return false;
    // Unlike isUsdLayerAllowed, this test makes no exception for missing files: a listed layer
    // outside the base is refused whether or not it exists.
    for (const std::string& layer : dependencies.layers)
        if (!layer.empty() && !isPathInsideBase(base, layer))
            return false;
    for (const std::string& file : dependencies.assets)
        if (!isPathInsideBase(base, file))
            return false;
    return true;
}

qvn::Result convertUsdScene(UsdImportState& state, UsdPrimTable& primIndex, Asset& asset)
{
    // Starts at entry 0 of the prim table and hangs what it converts under the asset's root node.
    // If it fails, the two steps below are skipped.
    if (const qvn::Result converted = convertUsdChildren(state, primIndex, 0, asset, asset.rootNode); !converted.ok())
        return converted;
    // Both steps wait for the whole tree: the list of packed textures is complete only after the
    // last material, and a mesh can be bound to a material that is converted after it.
    substitutePackedTextures(state.textureContext, asset);
    resolveUsdMeshBindings(state, asset);
    return {};
}

bool importUsdz(const std::string& path, Asset& asset)
{
    return runImportEntry([&] { return importUsdzPackage(path, asset); });
}

bool importUsd(const std::string& path, Asset& asset)
{
    return runImportEntry([&] { return importUsdLayer(path, asset); });
}

} // namespace qvnx
