#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Thin wrappers around the encoder libraries, so that each library's headers stay in one
// source file. Pixels are 8-bit, rows top to bottom in storage order, tightly packed.
namespace qvnx::image::codec {

// Baseline JPEG through libjpeg-turbo: 1 channel grey, 3 channels YCbCr with 2 x 2 luma and
// 1 x 1 chroma sampling. Other channel counts are refused.
bool encodeJpegMemory(const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height, int channels, int quality,
                      std::vector<std::uint8_t>& out);

// LodePNG. These give a malloc'ed buffer (freed with free) and its size; false on failure.
bool encodePngMemory(const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height, int channels,
                     std::uint8_t*& out, std::size_t& size);
// The same pixels and PNG colour type as encodePngMemory, quickly: no row filters and stored
// (uncompressed) deflate blocks. For files that are read back at once and never kept.
bool encodePngMemoryUncompressed(const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height, int channels,
                                 std::uint8_t*& out, std::size_t& size);
// Palette PNG of one index byte per pixel; palette entries are (r, g, b) triples.
bool encodePalettePngMemory(const std::uint8_t* indices, std::uint64_t width, std::uint64_t height,
                            const std::vector<std::uint64_t>& palette, std::uint8_t*& out, std::size_t& size);

// libwebp's simple encoders for 3 or 4 channels: lossless when quality >= 100. The buffer
// comes from the C allocator.
bool encodeWebpMemory(const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height, int channels,
                      float quality, std::uint8_t*& out, std::size_t& size);

// stb_image_write's BMP (24-bit for three channels) and TGA (run-length encoded) writers,
// appending to an open file. False when the writer fails or a write comes up short.
enum class StbFileKind { Bmp, Tga };
bool writeStbImageFile(std::FILE* file, StbFileKind kind, std::uint64_t width, std::uint64_t height, int channels,
                       const std::uint8_t* pixels);

// tinyexr: full 32-bit float channels (1, 3 or 4 interleaved samples per pixel); the
// library refuses other counts. errorText receives the library's reason on failure.
bool writeExrFile(const char* path, const float* samples, std::uint64_t width, std::uint64_t height, int channels,
                  std::string* errorText = nullptr);

} // namespace qvnx::image::codec
