#include "formats/CtmFormat.h"

#include "core/NotBuilt.h"

namespace qvnx {

bool importCtm(const std::string&, Asset&)
{
    qvn::reportNotBuilt("OpenCTM reading");
    return false;
}

bool writeCtm(Asset&, const std::string&, const std::string&, const settings::SExport&, int, int)
{
    qvn::reportNotBuilt("OpenCTM writing");
    return false;
}

} // namespace qvnx
