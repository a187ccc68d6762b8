#include "formats/CacheFile.h"

#include "asset/Asset.h"
#include "formats/ExportDriver.h"
#include "formats/FormatRegistry.h"

namespace qvnx {

qvn::Result writeCacheFile(const std::shared_ptr<Asset>& asset, const std::string& folder, const std::string& stem,
                           const std::string& extension, const settings::SExport& entry, qvn::Metrics& metrics)
{
    IFileFormat* cache = findFormatByFileName("foo.qvncache");
    if (!cache)
        return qvn::Result::failure("Failed to write cache, internal issue.");
    return exportAsset(*cache, *asset, folder, stem, extension, entry, metrics);
}

} // namespace qvnx
