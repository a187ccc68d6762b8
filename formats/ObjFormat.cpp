#include "formats/ObjFormat.h"

#include "core/NotBuilt.h"

namespace qvnx {

bool importObj(const std::string&, Asset&)
{
    qvn::reportNotBuilt("OBJ reading");
    return false;
}

bool writeObj(Asset&, const std::string&, const std::string&, const settings::SExport&)
{
    qvn::reportNotBuilt("OBJ writing");
    return false;
}

} // namespace qvnx
