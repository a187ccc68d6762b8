#pragma once

#include "formats/usd/lib/Layer.h"

#include <string>
#include <string_view>

namespace qvnusd {

// Splits a package-relative path "package.usdz[inner/file.png]" at its outermost brackets;
// false for any other path.
bool splitPackageRelativePath(const std::string& path, std::string& package, std::string& packaged);
std::string joinPackageRelativePath(const std::string& package, const std::string& packaged);

// True when the path names an existing regular file (after following links); a folder, a
// device or a FIFO is not one, and the check opens nothing.
bool isRegularFile(const std::string& path);

// The file an asset path written in a layer names, or empty when it names none. Relative
// paths are anchored to the folder of the layer that wrote them, or to the layer's folder
// inside its package when the layer came from one. An asset resolves only to an existing
// regular file, or to an entry of a package that is one; this is what keeps a FIFO or a
// device named as a texture or a layer from ever being opened.
std::string resolveAssetPath(const Layer& anchor, std::string_view assetPath);

} // namespace qvnusd
