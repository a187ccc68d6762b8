#pragma once

#include "formats/FormatServices.h"

#include <memory>

namespace qvnx {

// The USD implementation of the format layer's IUsdIo: importUsd reads USD layers (text and
// crate), importUsdz USDZ packages; writeUsd writes layers, writeUsdz USDZ packages.
std::shared_ptr<IUsdIo> makeUsdIo();

// Installs makeUsdIo() as the process-wide IUsdIo; main calls it before the first command.
void installUsdIo();

} // namespace qvnx
