#include "formats/GeneratorLabel.h"

#include "core/Version.h"

namespace qvnx {

std::string makeGeneratorLabel()
{
    return std::string("Created by Quorvane 3D Processor v") + qvn::getVersionString() + " | " +
           qvn::getProductWebAddress();
}

} // namespace qvnx
