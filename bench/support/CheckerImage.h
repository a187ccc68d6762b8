#pragma once

// An n × n RGBA8 checker of 16-texel squares in two colours, the textured benchmarks' input.

#include "material/Image.h"

#include <cstddef>
#include <cstdint>

namespace qvnbench {

inline qvnmat::Image checkerImage(std::size_t n)
{
    qvnmat::Image image;
    image.width = image.height = n;
    image.pixelType = qvnmat::RGBA8;
    image.allocatePixels();
    std::uint8_t* texel = image.data.get();
    for (std::size_t y = 0; y < n; ++y)
        for (std::size_t x = 0; x < n; ++x, texel += 4) {
            const bool dark = ((x / 16) + (y / 16)) % 2 == 0;
            texel[0] = dark ? 60 : 220;
            texel[1] = dark ? 90 : 200;
            texel[2] = dark ? 140 : 180;
            texel[3] = 255;
        }
    return image;
}

} // namespace qvnbench
