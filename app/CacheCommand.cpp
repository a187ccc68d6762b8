#include "app/CacheCommand.h"

#include "app/AssetStack.h"
#include "app/OutputPaths.h"
#include "core/Log.h"
#include "formats/CacheFile.h"
#include "settings/ExportEntrySettings.h"

namespace qvnx {

qvn::Result WriteCacheCommand::execute(qvn::Metrics& metrics)
{
    if (assetStack.empty())
        return qvn::Result::failure("Unable to save file: no asset available to save!");
    const std::shared_ptr<Asset> asset = assetStack.back();
    infoStream(3) << "Saving asset to cache file \"" << path_ << "\"." << std::endl;
    const OutputPathParts parts = splitOutputPath(path_);
    const settings::SExport entry;
    const qvn::Result written = writeCacheFile(asset, parts.folder, parts.stem, parts.extension, entry, metrics);
    return written.ok() ? qvn::Result() : written;
}

} // namespace qvnx
