#include "app/Banner.h"

#include "app/BuildStamp.h"
#include "core/Version.h"

namespace qvnx {

std::string versionText()
{
    return std::string("v") + qvn::getVersionString() + " (" + buildRevision() + ", " + buildDate() + ", " +
           buildTime() + ")";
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
