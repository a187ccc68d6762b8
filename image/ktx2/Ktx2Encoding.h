#pragma once

#include "image/ktx2/Ktx2File.h"
#include "image/texturefiles/TextureEncodings.h"
#include "material/Image.h"

#include <optional>

// KTX2 textures with Basis Universal compression, encoded by the basisu program.
namespace qvnx::image {

// The KTX2 file of an image (encoding 4 ETC1S, 5 UASTC): the picture stretched to sides that
// are multiples of 4, the mip chain when mipmapCount is 2 or more, vkFormat 0 with the Basis
// data format descriptor (transfer sRGB for colour space 1, else linear) and one key/value
// entry "KTXwriter". None when the program is missing or a step fails (no message of its
// own; the texture writer falls back to PNG). encodeKtx2ToMemory (TextureEncoders.h) writes
// it into bytes.
std::optional<ktx2::Ktx2File> encodeKtx2(const qvnmat::Image& image, ImageEncoding encoding, int textureType,
                                         const TextureExportOptions& options);

// The value of the "KTXwriter" entry of every file written.
inline constexpr const char* kKtx2WriterName = "Quorvane 3D Processor";

} // namespace qvnx::image
