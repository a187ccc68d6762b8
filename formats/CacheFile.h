#pragma once

#include "core/Metrics.h"
#include "core/Result.h"

#include <memory>
#include <string>

namespace qvnx {
class Asset;
namespace settings {
struct SExport;
}

// Saves the asset as a binary cache file: runs the export driver on the cache format with the
// folder, stem and extension (with its dot) of the requested path and the export entry; the
// cache format names the file folder/stem + ".qvncache". Facts about the written file go into
// the metrics node. The result is the driver's. Defined in CacheFileExport.cpp: it writes
// through the cache format of FileFormats.h, whose read and write call the two below.
qvn::Result writeCacheFile(const std::shared_ptr<Asset>& asset, const std::string& folder, const std::string& stem,
                           const std::string& extension, const settings::SExport& entry, qvn::Metrics& metrics);

// The cache format's reader and writer (the read and write operations of the QVNCache
// format). The reader leaves the target unchanged on failure: code 1 for a cache of another
// asset version and for a damaged body, code 4 for a file that cannot be opened. The writer
// writes exactly the path it is given.
qvn::Result loadCacheFile(const std::string& path, Asset& asset);
qvn::Result saveCacheFile(const Asset& asset, const std::string& path);

} // namespace qvnx
