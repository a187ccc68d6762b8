#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A thin wrapper around stb_image, so that its header stays in one source file.
namespace qvnx::image::stb {

struct ImageInfo {
    int width = 0;
    int height = 0;
    int channels = 0;
};

// Size and channel count of encoded bytes or of an open file, without decoding.
bool infoFromMemory(const std::uint8_t* data, std::size_t length, ImageInfo& info);
bool infoFromFile(std::FILE* file, ImageInfo& info);

// Decodes to 8 bits per channel with the file's own channel count, or with channels (1..4)
// when given; info.channels is the file's own count either way. The buffer comes from the
// C allocator (free it with std::free); null on failure.
std::uint8_t* loadFromMemory(const std::uint8_t* data, std::size_t length, ImageInfo& info, int channels = 0);

} // namespace qvnx::image::stb
