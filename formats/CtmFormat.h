#pragma once

#include <string>

namespace qvnx {

class Asset;
namespace settings {
struct SExport;
}

// OpenCTM. writeCtm's selector 0 chooses the raw method, 2 the MG2 method, any other value
// keeps the library's default; the level is the library's compression level. writeCtm
// changes the asset it is given (the export driver's copy). Both write their details to the
// error stream before returning false.
bool importCtm(const std::string& path, Asset& asset);
bool writeCtm(Asset& asset, const std::string& path, const std::string& outputFolder, const settings::SExport& entry,
              int compressionSelector, int compressionLevel);

} // namespace qvnx
