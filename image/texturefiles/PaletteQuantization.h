#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// The 256-colour palette behind png8: the distinct colours of an 8-bit image, k-means over
// them when there are more than 256, and Floyd-Steinberg mapping of every pixel to its
// nearest palette colour.
namespace qvnx::image {

// The distinct colour keys of an image in order of first appearance, and the index of each
// key. A key holds channels 0..3 in its low four bytes (missing channels 0, alpha 255 when
// the pixel has fewer than four channels).
struct ColorHistogram {
    std::vector<std::uint64_t> colors;
    std::unordered_map<std::uint64_t, std::size_t> indexOf;
};

// A palette of colour keys and one palette index per pixel, row by row.
struct PaletteImage {
    std::vector<std::uint64_t> palette;
    std::unique_ptr<std::uint8_t[]> indices;
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    // Keeps the index buffer when its size matches, frees it otherwise, and allocates
    // width x height bytes when both are non-zero.
    void resize(std::uint64_t newWidth, std::uint64_t newHeight);
};

// The k-means state over the distinct colours.
struct PaletteClusters {
    const std::vector<std::uint64_t>* colors = nullptr;
    std::vector<std::array<float, 3>> centroids;
    std::vector<std::uint64_t> assignment;
};

// Fills out with the palette (at most 256 entries) and the index image of width x height
// pixels of `channels` bytes (1 to 4; channel 3 never takes part). The pixels are not
// changed. Always true.
bool quantizePalette(PaletteImage& out, const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height,
                     std::uint64_t channels);

// Appends the distinct colours of the pixels to the histogram in order of first appearance.
bool buildColorHistogram(const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                         ColorHistogram& histogram);

// The distinct colours themselves when there are at most paletteSize of them, else
// paletteSize k-means centroids (seeded from the C library's rand).
void computePalette(const ColorHistogram& histogram, PaletteImage& out, std::size_t paletteSize);

// Assigns every colour to its nearest centroid (ties to the lower index); true when any
// assignment changed.
bool assignPaletteColors(PaletteClusters& clusters);
// Every centroid becomes the mean of its colours; (0, 0, 0) when it has none.
void updatePaletteCentroids(PaletteClusters& clusters);

} // namespace qvnx::image
