#include "formats/CacheFile.h"

#include "asset/Asset.h"
#include "formats/ExportDriver.h"
#include "formats/FileFormats.h"

namespace qvnx {

qvn::Result writeCacheFile(const std::shared_ptr<Asset>& asset, const std::string& folder, const std::string& stem,
                           const std::string& extension, const settings::SExport& entry, qvn::Metrics& metrics)
{
    // The cache format is this library's own: it needs no lookup in the registry.
    FileFormat_QVNCache cache;
    return exportAsset(cache, *asset, folder, stem, extension, entry, metrics);
}

} // namespace qvnx
