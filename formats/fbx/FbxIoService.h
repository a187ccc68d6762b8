#pragma once

#include "formats/FormatServices.h"

#include <memory>

namespace qvnx {

// The FBX implementation of the format layer's IFbxIo: importFbx reads FBX files and
// writeFbx writes them.
std::shared_ptr<IFbxIo> makeFbxIo();

// Installs makeFbxIo() as the process-wide IFbxIo; main calls it before the first command.
void installFbxIo();

} // namespace qvnx
