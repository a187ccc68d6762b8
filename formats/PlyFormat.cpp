#include "formats/PlyFormat.h"

#include "core/NotBuilt.h"

namespace qvnx {

bool importPly(const std::string&, Asset&)
{
    qvn::reportNotBuilt("PLY reading");
    return false;
}

bool writePly(Asset&, const std::string&, const std::string&, const settings::SExport&)
{
    qvn::reportNotBuilt("PLY writing");
    return false;
}

} // namespace qvnx
