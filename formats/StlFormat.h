#pragma once

#include <string>

namespace qvnx {

class Asset;
namespace settings {
struct SExport;
}

// STL: both encodings read, the binary one written. importStl is true when the file was read
// completely; writeStl changes the asset it is given (the export driver's copy). Both write
// their details to the error stream before returning false.
bool importStl(const std::string& path, Asset& asset);
bool writeStl(Asset& asset, const std::string& path, const std::string& outputFolder,
              const settings::SExport& entry);

} // namespace qvnx
