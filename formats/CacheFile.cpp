#include "formats/CacheFile.h"

#include "core/NotBuilt.h"

namespace qvnx {

qvn::Result writeCacheFile(const std::shared_ptr<Asset>&, const std::string&, const std::string&, const std::string&,
                           const settings::SExport&, qvn::Metrics&)
{
    return qvn::Result::failure(qvn::notBuiltMessage("Writing the cache file"));
}

} // namespace qvnx
