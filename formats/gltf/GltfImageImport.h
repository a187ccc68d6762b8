#pragma once

#include <string>

namespace tinygltf {
struct Image;
}

namespace qvnx::gltf {

// The parser's image loader: decodes one image's encoded bytes and registers it in the
// texture registry of the import (userData: the import's GltfImportContext). Always true:
// an image that cannot be decoded is recorded and reported after the parse.
bool loadGltfImageData(tinygltf::Image* image, int imageIndex, std::string* error, std::string* warning,
                       int requestedWidth, int requestedHeight, const unsigned char* bytes, int byteCount,
                       void* userData);

} // namespace qvnx::gltf
