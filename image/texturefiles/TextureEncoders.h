#pragma once

#include "image/texturefiles/TextureEncodings.h"
#include "material/Image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qvnmat::TextureIO {

// Encoded bytes from an encoder library, held by shared pointer. The destructor frees the
// data with the C runtime's free when the ownership mode is below 2; the encoders always
// make mode 0 blobs around buffers their libraries allocated with malloc.
class ICompressedImageBlob {
public:
    ICompressedImageBlob(std::uint8_t* data, std::size_t length, int ownership = 0)
        : data(data), length(length), ownership(ownership)
    {
    }
    virtual ~ICompressedImageBlob();
    ICompressedImageBlob(const ICompressedImageBlob&) = delete;
    ICompressedImageBlob& operator=(const ICompressedImageBlob&) = delete;

    std::uint8_t* data = nullptr;
    std::size_t length = 0;
    int ownership = 0;
};

} // namespace qvnmat::TextureIO

// The in-memory texture encoders: JPEG, PNG, png8, WebP and KTX2.
namespace qvnx::image {

using CompressedBlob = std::shared_ptr<qvnmat::TextureIO::ICompressedImageBlob>;

// What an encoder produced: PNG, png8 and WebP fill the blob, JPEG and KTX2 the bytes. A
// consumer takes the blob when it is set, else the bytes.
struct EncodedImage {
    CompressedBlob blob;
    std::vector<std::uint8_t> bytes;
};

// 8-bit pixels with a given channel count: the image's own buffer when it already has that
// layout, else a converted buffer that this object owns. Missing colour channels are 0 and
// a missing alpha 255 (a grey image asked for three channels gives (g, 0, 0)). Float samples
// are clamped to [0, 1] (NaN gives 0) before the x 255 truncation; 16-bit samples become
// (v + 128) / 257. data is null when the image has no pixels or the buffer cannot be had.
struct U8Pixels {
    const std::uint8_t* data = nullptr;
    struct FreeBuffer {
        void operator()(std::uint8_t* bytes) const;
    };
    std::unique_ptr<std::uint8_t, FreeBuffer> owned;
};
U8Pixels toU8Pixels(const qvnmat::Image& image, int channels);

// Dispatches on the encoding: 0 JPEG into the bytes, 1 and 2 PNG into the blob, 3 WebP into
// the blob, 4 and 5 KTX2 into the bytes; false for any other encoding (no message).
bool encodeImage(const qvnmat::Image& image, ImageEncoding encoding, int textureType, TextureExportOptions options,
                 EncodedImage& out);

// JPEG at jpgQuality (jpgQualityNormals for normal maps), four channels written as three.
bool encodeJpegToMemory(std::vector<std::uint8_t>& out, const qvnmat::Image& image, int textureType,
                        const TextureExportOptions& options);

// PNG of the image's channel count; encoding 2 on a three-channel image writes a palette
// PNG (256 colours at most), falling back to an ordinary PNG when that fails. Empty on
// failure, with an error line unless quiet.
CompressedBlob encodePng(const qvnmat::Image& image, ImageEncoding encoding, bool quiet);
bool encodePngToMemory(std::vector<std::uint8_t>& out, const qvnmat::Image& image, ImageEncoding encoding,
                       int textureType, const TextureExportOptions& options);

// WebP of three or four channels: lossless at a quality of 100 or more, lossy below.
CompressedBlob encodeWebp(const qvnmat::Image& image, int textureType, const TextureExportOptions& options);
bool encodeWebpToMemory(std::vector<std::uint8_t>& out, const qvnmat::Image& image, int textureType,
                        const TextureExportOptions& options);

// KTX2 with Basis compression (encoding 4 ETC1S, 5 UASTC) through the basisu program; see
// encodeKtx2 (image/ktx2/Ktx2Encoding.h). False, with no message of its own, when the program
// is missing or encoding fails, so that the texture writer falls back to PNG.
bool encodeKtx2ToMemory(std::vector<std::uint8_t>& out, const qvnmat::Image& image, ImageEncoding encoding,
                        int textureType, const TextureExportOptions& options);

} // namespace qvnx::image
