#pragma once

#include "material/Image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Decoding of texture files and embedded image bytes into 8-bit images.
namespace qvnx::image {

// Decodes a file into the record: type R8, RGB8 or RGBA8 (grey and alpha is widened to
// RGBA8), row order 0, a pixel buffer from the C allocator. Files whose extension is "webp"
// (case kept) go through libwebp first; everything else, and WebP failures, through
// stb_image. With dropOpaqueAlpha an RGBA8 result whose alpha is 255 everywhere becomes
// RGB8. Files above 1 GiB and images above the decode budget are refused before their
// pixels are allocated, and so are PNG files with a damaged critical chunk. Failure: false,
// width and height 0, no pixels, and one error line unless reportFailure is false (an
// importer that leaves the texture out names it itself). A file the decoder reads only in
// part (a JPEG file cut short, whose missing rows come out grey) decodes, with a warning.
bool readImageFile(const std::string& path, qvnmat::Image& image, bool dropOpaqueAlpha, bool reportFailure = true);

// Width, height and the pixel type decoding will give, without decoding (stb_image formats
// only; false for WebP and KTX2). A header with a size or channel count below 1 sets width
// and height to the largest 64-bit value and type RGBA8, and gives false.
bool readImageHeader(const std::string& path, qvnmat::Image& image);

// Whether decodeImageBytes tries a decoder of its own for bytes of this uri and media type
// (KTX2 or WebP); for all other bytes it gives false at once.
bool decodeImageBytesClaims(const std::string& uri, const std::string& mediaType);

// Decodes embedded KTX2 and WebP bytes (by the uri's extension or the media type) into
// width * height * channels bytes; false for everything else, which the caller decodes
// itself. Prints nothing on failure.
bool decodeImageBytes(const std::string& uri, const std::string& mediaType, const std::uint8_t* data,
                      std::size_t length, std::vector<std::uint8_t>& pixels, int& width, int& height, int& channels);

// Decodes WebP bytes to RGB (3 channels) or, with alpha, RGBA (4). The result comes from the
// C allocator and the caller frees it with std::free; null on failure. tooLarge, when given,
// tells whether the failure was the decode budget.
std::uint8_t* decodeWebp(const std::uint8_t* data, std::size_t length, int& width, int& height, int& channels,
                         bool* tooLarge = nullptr);

// Lets the next WebP decode at a verbosity above 3 print the decoder version again; for
// tests.
void resetWebpVersionNotice();

// Decodes Basis-compressed KTX2 bytes (ETC1S or UASTC) to the RGBA8 pixels of level 0, rows
// as stored, channels 4. The file is checked by our reader first and then unpacked by the
// basisu program in a private folder. False, with nothing printed, for anything else: other
// payloads, KTX1 files, damaged files, a missing program or a failed run.
bool decodeKtx2Bytes(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& pixels, int& width,
                     int& height, int& channels);

} // namespace qvnx::image
