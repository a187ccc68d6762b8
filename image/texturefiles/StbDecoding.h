#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The general image decoder: JPEG through libjpeg-turbo (stb_image for the JPEG files it does
// not read: CMYK ones, or a file it refuses), every other format through stb_image; a thin
// wrapper, so that the codec headers stay in one source file each. The two JPEG decoders'
// pixels differ by a few levels at most.
namespace qvnx::image::stb {

struct ImageInfo {
    int width = 0;
    int height = 0;
    int channels = 0;
    // The decoder met damaged or missing data and filled in what it could not read (libjpeg
    // ends a file cut short with grey rows).
    bool filledIn = false;
};

// Size and channel count of encoded bytes or of an open file, without decoding.
bool infoFromMemory(const std::uint8_t* data, std::size_t length, ImageInfo& info);
bool infoFromFile(std::FILE* file, ImageInfo& info);

// Decodes to 8 bits per channel with the file's own channel count, or with channels (1..4)
// when given; info.channels is the file's own count either way. The buffer comes from the
// C allocator (free it with std::free); null on failure.
std::uint8_t* loadFromMemory(const std::uint8_t* data, std::size_t length, ImageInfo& info, int channels = 0);

// Whether every critical chunk of PNG bytes (IHDR, PLTE, IDAT, IEND) holds the CRC it was
// written with; true for bytes that are no PNG file. stb_image reads PNG without its CRCs, so
// a damaged chunk would decode to wrong pixels without a word.
bool pngChunksIntact(const std::uint8_t* data, std::size_t length);

// Whether the bytes start as a JPEG file does.
bool isJpeg(const std::uint8_t* data, std::size_t length);

// libjpeg-turbo's decode of JPEG bytes, as loadFromMemory gives it (channels 0, 1, 3 or 4);
// null for other bytes, CMYK files, sizes above the decode budget and files libjpeg-turbo
// refuses.
std::uint8_t* loadJpegFromMemory(const std::uint8_t* data, std::size_t length, ImageInfo& info, int channels = 0);

} // namespace qvnx::image::stb
