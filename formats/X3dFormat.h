#pragma once

#include <string>

namespace qvnx {

class Asset;

// X3D output: one X3D file with binary geometry side files in a folder "binGeo" beside it.
// False when the file or the folder cannot be made (the error stream has the details).
bool writeX3d(Asset& asset, const std::string& path);

} // namespace qvnx
