#pragma once

#include <ostream>
#include <string>

namespace qvnx {

class Asset;

// X3D output: one X3D file with binary geometry side files in a folder "binGeo" beside it.
// False when the asset has no mesh, the file or the folder cannot be made, or a side file
// cannot be written (the error stream has the details, except for an X3D file that does not
// open). Only mesh 0 is written after the flattening.
bool writeX3d(Asset& asset, const std::string& path);

// The binaryGeometry line of mesh 0 and its side files "positions.bin", "normals.bin" (normals
// computed first when the mesh has none) and, with a UV set, "texcoords.bin" in folder.
bool writeX3dBinaryGeometry(std::ostream& out, const std::string& folder, Asset& asset);

} // namespace qvnx
