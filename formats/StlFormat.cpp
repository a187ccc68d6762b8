#include "formats/StlFormat.h"

#include "core/NotBuilt.h"

namespace qvnx {

bool importStl(const std::string&, Asset&)
{
    qvn::reportNotBuilt("STL reading");
    return false;
}

bool writeStl(Asset&, const std::string&, const std::string&, const settings::SExport&)
{
    qvn::reportNotBuilt("STL writing");
    return false;
}

} // namespace qvnx
