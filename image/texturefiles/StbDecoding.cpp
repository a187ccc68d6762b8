#include "image/texturefiles/StbDecoding.h"

#include <stb_image.h>
#include <zlib.h>

#include <climits>
#include <cstring>

namespace qvnx::image::stb {

bool infoFromMemory(const std::uint8_t* data, std::size_t length, ImageInfo& info)
{
    if (!data || length == 0 || length > static_cast<std::size_t>(INT_MAX))
        return false;
    return stbi_info_from_memory(data, static_cast<int>(length), &info.width, &info.height, &info.channels) != 0;
}

bool infoFromFile(std::FILE* file, ImageInfo& info)
{
    if (!file)
        return false;
    return stbi_info_from_file(file, &info.width, &info.height, &info.channels) != 0;
}

bool pngChunksIntact(const std::uint8_t* data, std::size_t length)
{
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!data || length < 8 || std::memcmp(data, signature, 8) != 0)
        return true;
    std::size_t at = 8;
    // A chunk: length (4 bytes, big-endian), type (4), data, CRC (4) over type and data.
    while (length - at >= 12) {
        const std::uint32_t size = (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
                                   (std::uint32_t{data[at + 2]} << 8) | data[at + 3];
        if (size > length - at - 12)
            return true; // a cut chunk is the decoder's to refuse
        const std::uint8_t* type = data + at + 4;
        const std::uint8_t* stored = type + 4 + size;
        const std::uint32_t expected = (std::uint32_t{stored[0]} << 24) | (std::uint32_t{stored[1]} << 16) |
                                       (std::uint32_t{stored[2]} << 8) | stored[3];
        // Ancillary chunks (a lower-case first letter) are not decoded, so their damage loses
        // nothing.
        const bool critical = (type[0] & 0x20) == 0;
        if (critical && crc32(crc32(0L, Z_NULL, 0), type, static_cast<uInt>(size) + 4) != expected)
            return false;
        if (std::memcmp(type, "IEND", 4) == 0)
            return true;
        at += std::size_t{size} + 12;
    }
    return true;
}

std::uint8_t* loadFromMemory(const std::uint8_t* data, std::size_t length, ImageInfo& info, int channels)
{
    if (!data || length == 0 || length > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    if (std::uint8_t* pixels = loadJpegFromMemory(data, length, info, channels))
        return pixels;
    // stb_image allocates with malloc, so the buffer is released with free.
    return stbi_load_from_memory(data, static_cast<int>(length), &info.width, &info.height, &info.channels, channels);
}

} // namespace qvnx::image::stb
