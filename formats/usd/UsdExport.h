#pragma once

#include "formats/FormatServices.h"
#include "formats/usd/UsdExportContext.h"

#include <string>

namespace qvnx {

class Asset;
class IUsdMaterialNetworks;

// Writes the export copy of an asset as a USD layer: crate when binary, else text. Texture
// files go into outputFolder; with packageFiles the layer goes there too (path is then a name
// relative to it) and every file written is listed. The material networks are written
// through networks. False, after an error line, when the entry holds no USD record, the
// plug-ins cannot be registered, a network cannot be written or the layer cannot be saved.
bool writeUsd(Asset& asset, const std::string& path, const std::string& outputFolder, bool binary,
              const settings::SExport& exportEntry, UsdPackageFiles* packageFiles, IUsdMaterialNetworks& networks);
// The same with the library's own material networks.
bool writeUsd(Asset& asset, const std::string& path, const std::string& outputFolder, bool binary,
              const settings::SExport& exportEntry, UsdPackageFiles* packageFiles);

// Writes a USDZ package: the crate layer "root.usd" first, then its texture files, every
// entry stored and 64-byte aligned. Works in a private temporary folder that is removed
// afterwards, so the package is the only file the export folder receives.
bool writeUsdz(Asset& asset, const std::string& path, const settings::SExport& exportEntry,
               IUsdMaterialNetworks& networks);
bool writeUsdz(Asset& asset, const std::string& path, const settings::SExport& exportEntry);

} // namespace qvnx
