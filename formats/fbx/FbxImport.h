#pragma once

#include <string>

namespace qvnx {

class Asset;

// Reads an FBX file into a fresh asset: the node tree, meshes and materials, skins and sampled
// animations, converted to Y-up, right-handed metres. False after the reason was written to the error stream.
bool importFbx(const std::string& path, Asset& asset);

} // namespace qvnx
