#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tinygltf {
struct Image;
}

namespace qvnmat {
class TextureImage;
}

namespace qvnx::gltf {

// The parser's image loader: decodes one image's encoded bytes and registers it in the
// texture registry of the import (userData: the import's GltfImportContext) under the
// image's uri and index. Images with a uri already registered share that image without a
// second decode. Decoding tries KTX2 and WebP first, then 16-bit and 8-bit stb_image; every
// header is checked against the image budget before pixels are allocated. Always true: an
// image that cannot be decoded is recorded as undecoded and reported after the parse.
bool loadGltfImageData(tinygltf::Image* image, int imageIndex, std::string* error, std::string* warning,
                       int requestedWidth, int requestedHeight, const unsigned char* bytes, int byteCount,
                       void* userData);

// The texture image of decoded pixels (8 or 16 bits per sample as record.bits says, 1 to 4
// channels, rows as delivered): one channel gives R8, three RGB8, two and four RGBA8 (grey
// and alpha widened to (L, L, L, A)); 16-bit samples keep their upper byte. The encoded
// origin is attached: the file (baseDirectory joined with the decoded uri) for an image with
// a uri, else the encoded bytes with their format. Null for an empty size or a channel count
// outside 1 to 4 (the latter with a warning).
std::shared_ptr<qvnmat::TextureImage>
makeTextureImageFromPixels(const tinygltf::Image& record, const std::uint8_t* pixels, std::uint64_t pixelBytes,
                           const std::uint8_t* encoded, std::uint64_t encodedBytes, const std::string& baseDirectory);

// The format name of encoded bytes without a uri: the media type after "image/" ("jpeg"
// becomes "jpg"); without one, "jpg" or "png" by the file signature, else "".
std::string encodedImageFormat(const std::string& mediaType, const std::uint8_t* bytes, std::uint64_t length);

} // namespace qvnx::gltf
