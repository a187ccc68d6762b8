#include "asset/Asset.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/SettingsAccess.h"
#include "formats/FileFormat.h"
#include "formats/FormatServices.h"
#include "material/AlphaEdits.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "settings/RootSettings.h"

namespace qvnx {

namespace {

// Marks the image behind every slot texture of the active slot materials as colour data (1)
// or not (0), so that later filters and encoders treat its samples right. A texture without
// an image is skipped.
void markColourData(Asset& asset)
{
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        const std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(group);
        if (!material)
            continue;
        for (std::int32_t s = 0; s < qvnmat::SlotEnd; ++s) {
            const auto slot = static_cast<qvnmat::AttributeSlot>(s);
            const std::shared_ptr<qvnmat::Texture> texture = material->getTexture(slot);
            if (!texture || !texture->image)
                continue;
            // Setting the flag reads nothing, so a lazily read image stays unread.
            texture->image->setColorSpace(qvnmat::isColorSlot(slot) ? 1 : 0);
        }
    }
}

// Runs an edit on the active slot material of every group that has one.
template <class Edit>
void forEachActiveSlotMaterial(Asset& asset, Edit edit)
{
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups)
        if (const std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(group))
            edit(*material);
}

void applyMaterialEdits(Asset& asset, const settings::SMaterialEdit& edits, qvn::Metrics& metrics)
{
    if (edits.alphaBlendToMaskThreshold) {
        const double threshold = edits.alphaBlendToMaskThreshold->value;
        forEachActiveSlotMaterial(asset,
                                  [threshold](qvnmat::SlotMaterial& m) { qvnmat::convertBlendToMask(m, threshold); });
    }
    if (edits.alphaMapToOpaqueThreshold) {
        const double threshold = edits.alphaMapToOpaqueThreshold->value;
        forEachActiveSlotMaterial(asset,
                                  [threshold](qvnmat::SlotMaterial& m) { qvnmat::convertAlphaToOpaque(m, threshold); });
    }
    if (edits.materialReplacer)
        importMaterialEdits().replaceMaterials(asset, *edits.materialReplacer, metrics);
}

// Checks every mesh's normals (or rebuilds them all when asked) and says how many meshes
// needed new ones.
void repairNormals(Asset& asset, bool recompute)
{
    if (recompute)
        infoStream(4) << "Recomputing normals." << std::endl;
    const bool quiet = configuredInfoLevel() <= 3;
    std::uint64_t recomputed = 0;
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes) {
        if (!mesh)
            continue;
        if (recompute)
            mesh->rebuildNormals();
        else if (mesh->validateNormals(quiet))
            ++recomputed;
    }
    if (recomputed > 0)
        warningStream(2) << "Recomputed normals for " << recomputed << " meshes which contained invalid normals."
                         << std::endl;
}

// An import that succeeds without a single triangle (a file cut before its faces, a damaged
// element or section name) is told, with what was read.
void warnAboutEmptyImport(const Asset& asset, const std::string& source)
{
    std::uint64_t vertices = 0;
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes) {
        if (!mesh)
            continue;
        if (!mesh->positionIndices.empty())
            return;
        vertices += mesh->positions ? mesh->positions->size() / 3 : 0;
    }
    if (vertices == 0)
        warningStream(2) << "No geometry was read from " << source << "." << std::endl;
    else
        warningStream(2) << "No triangles were read from " << source << ", only " << vertices
                         << (vertices == 1 ? " vertex." : " vertices.") << std::endl;
}

} // namespace

qvn::Result FileFormatBase::readStdin(Asset&)
{
    return qvn::Result::failure("Format doesn't support reading from stdin.");
}

qvn::Result FileFormatBase::importFile(const std::string& path, Asset& asset, qvn::Metrics& metrics)
{
    // A FIFO, a device or a folder named as input would block or mislead the reader, and a
    // file beyond the input limit is not loaded; a missing file is left to the reader, whose
    // message names what it expected.
    std::string problem;
    if (!checkInputFile(path, problem) && problem != "cannot open file")
        return qvn::Result::failure("Cannot load '" + path + "'");
    qvn::Result readResult = read(path, asset);
    // A reader refuses a file it finds invalid or incomplete as invalid input; a file that is
    // not there is the command line's fault, not the input's.
    if (problem == "cannot open file" && readResult.code() == qvn::Result::kInvalidInput)
        readResult = qvn::Result::failure(readResult.messageText());
    return finishImport(std::move(readResult), "\"" + path + "\"", asset, metrics);
}

qvn::Result FileFormatBase::importStdin(Asset& asset, qvn::Metrics& metrics)
{
    return finishImport(readStdin(asset), "standard input", asset, metrics);
}

qvn::Result FileFormatBase::finishImport(qvn::Result readResult, const std::string& source, Asset& asset,
                                         qvn::Metrics& metrics)
{
    if (!readResult.ok())
        return readResult;
    // Every reader keeps within the same depth, so that every walk and every writer can take
    // what any format imports.
    // A file beyond the limit is refused as input, as the glTF reader refuses it while parsing.
    std::string tooDeep;
    if (!nodeTreeWithinDepthLimit(asset.rootNode, tooDeep, maxNodeDepth))
        return qvn::Result(qvn::Result::kInvalidInput, tooDeep);
    // The consistency check is the geometry layer finding the input invalid.
    if (!postProcessImport(asset, metrics))
        return qvn::Result(qvn::Result::kInvalidInput, "Basic consistency checks failed.");
    warnAboutEmptyImport(asset, source);
    return readResult;
}

bool FileFormatBase::postProcessImport(Asset& asset, qvn::Metrics& metrics)
{
    // A cache holds an asset exactly as it was saved after its own import.
    if (id == kCacheId)
        return true;

    const settings::SProcessor& processing = settings::processorSettings();
    const settings::SDiscard& discard = processing.import.discard;
    if (discard.unusedUVs.value) {
        infoStream(4) << "Removing unreferenced UVs." << std::endl;
        asset.removeUnusedUvSets();
        asset.removeDuplicateUvSets();
    }
    if (discard.animations.value) {
        infoStream(4) << "Removing animations." << std::endl;
        asset.removeSkinningAndAnimation();
    }
    if (discard.lights.value) {
        infoStream(4) << "Removing lights." << std::endl;
        asset.removeLights();
    }
    if (discard.cameras.value) {
        infoStream(4) << "Removing cameras." << std::endl;
        asset.removeCameras();
    }

    if (!carriesAlphaMode)
        asset.updateAlphaModesFromOpacity();
    markColourData(asset);

    const AnimationSimplificationTolerances tolerances{1e-6, 1e-6, 1e-5, 1e-6};
    for (Animation& animation : asset.animations)
        animation.reduceLinearKeys(tolerances);

    const bool fixAnimationData = processing.import.general.fixAnimationData.value;
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes) {
        if (!mesh)
            continue;
        mesh->simplifyMaterialAssignment();
        if (fixAnimationData)
            mesh->normalizeSkinWeights();
    }
    asset.assignDefaultMaterial();

    if (processing.import.general.rotateZUp.value) {
        infoStream(4) << "Rotating Z up." << std::endl;
        asset.rootNode.rotateZUp();
    }
    repairNormals(asset, processing._3dEdit.meshNormals.recomputeInputNormals.value);

    if (processing._3dEdit.materialEdit)
        applyMaterialEdits(asset, *processing._3dEdit.materialEdit, metrics);
    asset.warnMissingUvs();

    const bool valueChecks = settingsAccess().flagParameter(parameters::kFlagDataConsistencyChecks);
    return asset.validateMeshes(!valueChecks);
}

} // namespace qvnx
