#pragma once

#include "formats/usd/lib/layer/Layer.h"
#include "formats/usd/lib/layer/PackagePath.h"

#include <string>
#include <string_view>

namespace qvnusd {

// An asset path without the file format arguments a layer identifier may carry
// ("geo.usd:SDF_FORMAT_ARGS:format=usda" names geo.usd); the format is read from the file.
std::string_view withoutFileFormatArguments(std::string_view assetPath);

// The file an asset path written in a layer names: an absolute path as it is, a relative one
// against the folder of the layer that wrote it (the current folder for an anonymous layer),
// with backslashes tried as folder separators when the path does not exist as written.
std::string resolveLayerAssetPath(const Layer& anchor, std::string_view assetPath);

// The file an asset path written in a layer names, or empty when it names none. Relative
// paths are anchored to the folder of the layer that wrote them, or to the layer's folder
// inside its package when the layer came from one. An asset resolves only to an existing
// regular file, or to an entry of a package that is one; this is what keeps a FIFO or a
// device named as a texture or a layer from ever being opened.
std::string resolveAssetPath(const Layer& anchor, std::string_view assetPath);

} // namespace qvnusd
