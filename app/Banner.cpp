#include "app/Banner.h"

#include "core/Version.h"

#ifndef QVNE_REVISION
#define QVNE_REVISION "0000000"
#endif

namespace qvnx {

std::string versionText()
{
    return std::string("v") + qvn::getVersionString() + " (" + QVNE_REVISION + ", " + __DATE__ + ", " + __TIME__ + ")";
}

void printBanner(std::ostream& out)
{
    const std::string rule(73, '=');
    out << rule << '\n'
        << std::string(15, ' ') << "qvne - The Quorvane 3D Processor Plugin" << std::string(14, ' ') << '\n'
        << std::string(17, ' ') << versionText() << '\n'
        << rule << '\n'
        << "No batch processing." << std::endl;
}

} // namespace qvnx
