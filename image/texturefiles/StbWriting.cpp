#include "image/texturefiles/TextureLibraries.h"

#include <climits>

#include <stb_image_write.h>

namespace qvnx::image::codec {
namespace {

struct FileSink {
    std::FILE* file = nullptr;
    bool failed = false;
};

void appendToFile(void* context, void* data, int size)
{
    auto* sink = static_cast<FileSink*>(context);
    if (size <= 0 || sink->failed)
        return;
    if (std::fwrite(data, 1, static_cast<std::size_t>(size), sink->file) != static_cast<std::size_t>(size))
        sink->failed = true;
}

} // namespace

bool writeStbImageFile(std::FILE* file, StbFileKind kind, std::uint64_t width, std::uint64_t height, int channels,
                       const std::uint8_t* pixels)
{
    if (!file || !pixels || channels < 1 || channels > 4 || width == 0 || height == 0 || width > INT_MAX ||
        height > INT_MAX)
        return false;
    FileSink sink{file};
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const int written = kind == StbFileKind::Bmp ? stbi_write_bmp_to_func(appendToFile, &sink, w, h, channels, pixels)
                                                 : stbi_write_tga_to_func(appendToFile, &sink, w, h, channels, pixels);
    return written != 0 && !sink.failed;
}

} // namespace qvnx::image::codec
