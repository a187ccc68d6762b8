/*
 * Every call fails; the given name only goes into the error line.
 */
#include "formats/CadStubs.h"

#include "core/Log.h"

namespace qvnx {

bool importCadStub(const std::string& formatName)
{
    errorStream(1) << "Build does not support " << formatName << " import." << std::endl;
    return false;
}

} // namespace qvnx
