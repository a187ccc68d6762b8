#include "image/texturefiles/StbDecoding.h"

#include <stb_image.h>

#include <climits>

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
