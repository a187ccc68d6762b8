#include "formats/ExportDriver.h"

#include "asset/Asset.h"
#include "asset/DroppedAnimation.h"
#include "asset/PositionSharing.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/Progress.h"
#include "formats/FileFormat.h"
#include "settings/RootSettings.h"

#include <memory>

namespace qvnx {

namespace {

// Moves the copy's world-space bounding box centre to the origin through the root, which
// then holds its transform as a matrix.
void centerOnOrigin(Asset& asset)
{
    BoundingBox box;
    asset.computeBoundingBox(box);
    const Eigen::Vector3d centre((box.minX + box.maxX) / 2.0, (box.minY + box.maxY) / 2.0, (box.minZ + box.maxZ) / 2.0);
    Eigen::Matrix4d matrix = asset.rootNode.getLocalMatrix();
    matrix.block<3, 1>(0, 3) -= centre;
    asset.rootNode.setMatrix(matrix);
}

// Drops the polygon grouping of every polygon mesh, for writers that only take triangles.
void removePolygonGrouping(Asset& asset)
{
    bool warned = false;
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes) {
        if (!mesh || mesh->primitiveKind != 1)
            continue;
        if (!warned) {
            warningStream(2) << "This file format exporter does not support non-triangular meshes. Performing "
                                "temporary triangulation for export."
                             << std::endl;
            warned = true;
        }
        mesh->polygonIds.clear();
        mesh->primitiveKind = 0;
    }
}

void prepareForFormat(Asset& copy, const IFileFormat& format, const settings::SExport& entry)
{
    if (settings::processorSettings()._3dEdit.modelEdit.centerModel.value)
        centerOnOrigin(copy);
    if (entry.discard.unusedUVs.value)
        copy.removeUnusedUvSets();
    if (!copy.hasSkinnedAnimations && !copy.hasMorphTargets)
        copy.cleanUpMeshes();
    if (format.id != IFileFormat::kObjId)
        removePolygonGrouping(copy);
}

// The copy copyAssetSharingPositions makes, except that each mesh only the asset holds
// (once) is handed to the copy as it is; the asset keeps the same mesh list, so it shares
// those meshes with the copy. A handed mesh loses its working data, as a copy would.
std::unique_ptr<Asset> copyTakingUnsharedMeshes(Asset& asset)
{
    std::vector<std::shared_ptr<Mesh>> meshes = std::move(asset.meshes);
    asset.meshes.clear();
    auto copy = std::make_unique<Asset>();
    try {
        // Everything but the meshes, which the asset holds none of for the moment.
        copyAssetSharingPositions(asset, *copy);
        copy->meshes.reserve(meshes.size());
        for (const std::shared_ptr<Mesh>& mesh : meshes) {
            if (!mesh || mesh.use_count() > 1) {
                copy->meshes.push_back(mesh ? copyMeshSharingPositions(*mesh) : nullptr);
                continue;
            }
            mesh->removedIndices.clear();
            mesh->removedPositions.clear();
            mesh->stagedJoints.clear();
            mesh->edgeSamplePoints.clear();
            mesh->edgeSampleNormals.clear();
            copy->meshes.push_back(mesh);
        }
    } catch (...) {
        asset.meshes = std::move(meshes);
        throw;
    }
    asset.meshes = std::move(meshes);
    return copy;
}

// The mark and the format's preparation on a fresh copy of asset.
std::unique_ptr<Asset> prepareCopy(std::unique_ptr<Asset> copy, const IFileFormat& format, const Asset& asset,
                                   const settings::SExport& entry)
{
    // The copy keeps its own value of the mark; the writers that cannot honour a file-size
    // target read it from the copy to say so.
    copy->compactedToMegabytes = asset.compactedToMegabytes;
    qvnx::progressHeartbeat();
    if (format.id != IFileFormat::kCacheId)
        prepareForFormat(*copy, format, entry);
    qvnx::progressHeartbeat();
    return copy;
}

// The glTF family and the cache keep animations, skins and morph targets; USD keeps all but
// the morph targets; every other format holds none of them.
void warnAnimationDataTheFormatDrops(const IFileFormat& format, const Asset& asset)
{
    switch (format.id) {
    case 1: // GLB
    case 2: // glTF
    case 3: // VRM
    case IFileFormat::kCacheId: return;
    case IFileFormat::kUsdId:
    case IFileFormat::kUsdzId:
        warnDroppedAnimationData(asset, {false, false, true}, "the USD export writes no morph targets");
        return;
    default: warnDroppedAnimationData(asset, {}, "the " + format.name + " export writes no animation data");
    }
}

qvn::Result writePreparedCopy(IFileFormat& format, Asset& copy, const std::string& outputFolder,
                              const std::string& baseName, const std::string& extension, const settings::SExport& entry,
                              qvn::Metrics& metrics)
{
    if (!ensureDirectory(outputFolder))
        return qvn::Result::failure("Unable to create directory '" + outputFolder + "'!");
    const std::string basePath = outputFolder.empty() ? baseName : outputFolder + "/" + baseName;

    const std::string suffix = (!extension.empty() && extension.front() == '.') ? extension : "." + extension;
    metrics.setString("filename", baseName + suffix);
    metrics.setString("fullPath", basePath + suffix);
    metrics.setString("extension", extension);
    metrics.setString("exportFormat", format.name);
    metrics.setString("mimeType", format.mimeType);

    warnAnimationDataTheFormatDrops(format, copy);
    const bool keepsMaterialModel =
        format.id == IFileFormat::kUsdId || format.id == IFileFormat::kUsdzId || format.id == IFileFormat::kCacheId;
    if (!keepsMaterialModel && !copy.convertMaterialGroupsToGltf())
        return qvn::Result::failure("Could not convert materials to GLTF");

    qvnx::progressHeartbeat();
    const qvn::Result written = format.write(copy, outputFolder, basePath, extension, entry, metrics);
    qvnx::progressHeartbeat();
    return written;
}

} // namespace

std::unique_ptr<Asset> prepareExportCopy(const IFileFormat& format, const Asset& asset, const settings::SExport& entry)
{
    // The positions stay shared with the asset until a step rewrites them: a weld that finds
    // no duplicates keeps them, and the writer's index unification makes its own.
    auto copy = std::make_unique<Asset>();
    copyAssetSharingPositions(asset, *copy);
    return prepareCopy(std::move(copy), format, asset, entry);
}

qvn::Result exportAsset(IFileFormat& format, const Asset& asset, const std::string& outputFolder,
                        const std::string& baseName, const std::string& extension, const settings::SExport& entry,
                        qvn::Metrics& metrics)
{
    const std::unique_ptr<Asset> copy = prepareExportCopy(format, asset, entry);
    return writePreparedCopy(format, *copy, outputFolder, baseName, extension, entry, metrics);
}

qvn::Result exportAsset(IFileFormat& format, Asset& asset, const std::string& outputFolder, const std::string& baseName,
                        const std::string& extension, const settings::SExport& entry, qvn::Metrics& metrics,
                        AfterExport after)
{
    if (after == AfterExport::kAssetRead)
        return exportAsset(format, static_cast<const Asset&>(asset), outputFolder, baseName, extension, entry, metrics);
    const std::unique_ptr<Asset> copy = prepareCopy(copyTakingUnsharedMeshes(asset), format, asset, entry);
    return writePreparedCopy(format, *copy, outputFolder, baseName, extension, entry, metrics);
}

} // namespace qvnx
