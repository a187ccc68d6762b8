#pragma once

#include "core/Metrics.h"
#include "core/Result.h"

#include <memory>
#include <string>

namespace qvnx {

class Asset;
class IFileFormat;
namespace settings {
struct SExport;
}

// The deep copy of the asset that exportAsset hands the format's write, before the material
// conversion: centred when "centerModel" is set, the entry's UV-set discard, mesh clean-up
// unless the asset is skinned or morphed, polygon grouping removed except for OBJ; the cache
// format's copy is left as it is.
std::unique_ptr<Asset> prepareExportCopy(const IFileFormat& format, const Asset& asset, const settings::SExport& entry);

// Whether the caller reads the asset's meshes after the export.
enum class AfterExport {
    // The asset stays as it was: the export works on copies of its meshes.
    kAssetRead,
    // Nothing reads the asset's meshes again: each mesh only the asset holds goes to the
    // export copy itself instead of being copied, so the export's edits (clean-up, polygon
    // grouping removed, the writer's own) end up in the asset's meshes. Meshes held
    // elsewhere too, or twice in the asset, are still copied. The written file is the same.
    kAssetSpent,
};

// Writes one asset in one format without touching it: a deep copy is prepared for the format
// (centring when "centerModel" is set, the entry's UV-set discard, mesh clean-up unless the
// asset is skinned or morphed, polygon grouping removed except for OBJ, glTF materials
// except for USD, USDZ and the cache; the cache copy gets none of this), the output folder is
// made, the file facts ("filename", "fullPath", "extension", "exportFormat", "mimeType") go
// into the metrics node, and the format's write runs on the copy with the base path
// outputFolder + "/" + baseName (baseName alone for an empty folder). The extension may come
// with or without its dot. The result is the first failure or the write's own.
qvn::Result exportAsset(IFileFormat& format, const Asset& asset, const std::string& outputFolder,
                        const std::string& baseName, const std::string& extension, const settings::SExport& entry,
                        qvn::Metrics& metrics);

// The same export of an asset that after says whether the caller reads again.
qvn::Result exportAsset(IFileFormat& format, Asset& asset, const std::string& outputFolder, const std::string& baseName,
                        const std::string& extension, const settings::SExport& entry, qvn::Metrics& metrics,
                        AfterExport after);

} // namespace qvnx
