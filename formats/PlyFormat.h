#pragma once

#include <string>

namespace qvnx {

class Asset;
namespace settings {
struct SExport;
}

// PLY: one triangle mesh, ASCII or binary. importPly is true when the asset was filled;
// writePly changes the asset it is given (the export driver's copy). Both write their
// details to the error stream before returning false.
bool importPly(const std::string& path, Asset& asset);
bool writePly(Asset& asset, const std::string& path, const std::string& outputFolder,
              const settings::SExport& entry);

} // namespace qvnx
