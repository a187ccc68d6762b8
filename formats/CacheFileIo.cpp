#include "formats/CacheFile.h"

#include "core/NotBuilt.h"

namespace qvnx {

qvn::Result loadCacheFile(const std::string&, Asset&)
{
    return qvn::Result::failure(qvn::notBuiltMessage("Reading cache files"));
}

qvn::Result saveCacheFile(const Asset&, const std::string&)
{
    return qvn::Result::failure(qvn::notBuiltMessage("Writing cache files"));
}

} // namespace qvnx
