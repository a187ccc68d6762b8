#pragma once

#include <cstdint>

namespace qvnmat {

// Pixel types: (channels - 1) * 3 + sample kind, the sample kind being 0 for 8-bit,
// 1 for 16-bit and 2 for 32-bit float samples.
enum PixelType : std::int32_t {
    R8 = 0,
    R16 = 1,
    R32F = 2,
    RG8 = 3,
    RG16 = 4,
    RG32F = 5,
    RGB8 = 6,
    RGB16 = 7,
    RGB32F = 8,
    RGBA8 = 9,
    RGBA16 = 10,
    RGBA32F = 11,
};

// Channel count of a pixel type; 0 for a number outside 0 to 11.
constexpr int channelCountOf(int type) { return (type >= 0 && type <= 11) ? type / 3 + 1 : 0; }

// Bytes of one sample: 1, 2 or 4; 0 for a number outside 0 to 11.
constexpr int sampleSizeOf(int type)
{
    if (type < 0 || type > 11)
        return 0;
    constexpr int sizes[3] = {1, 2, 4};
    return sizes[type % 3];
}

// True for the four types of 8-bit samples (R8, RG8, RGB8, RGBA8).
constexpr bool isEightBitType(int type) { return type == R8 || type == RG8 || type == RGB8 || type == RGBA8; }

// Bytes of one pixel (channels times sample size); 0 for a number outside 0 to 11.
constexpr int bytesPerPixelOf(int type) { return channelCountOf(type) * sampleSizeOf(type); }

// Channel mask (1 red, 2 green, 4 blue, 8 alpha) of a pixel type; 15 for a number outside
// 0 to 11.
constexpr int channelMaskOf(int type)
{
    constexpr int masks[5] = {15, 1, 3, 7, 15};
    return masks[channelCountOf(type)];
}

} // namespace qvnmat
