#include "formats/X3dFormat.h"

#include "core/NotBuilt.h"

namespace qvnx {

bool writeX3d(Asset&, const std::string&)
{
    qvn::reportNotBuilt("X3D writing");
    return false;
}

} // namespace qvnx
