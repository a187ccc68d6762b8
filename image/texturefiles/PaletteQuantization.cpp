/*
 * Reduces an image to a small palette and one palette index per pixel. The distinct colours are
 * gathered first; they become the palette directly or feed a k-means loop that alternates
 * assignment and centroid updates. The mapping then walks a working copy in row order, picks the
 * nearest entry for each pixel and pushes the remaining error onto pixels not yet visited. Colours
 * travel as packed keys whose fourth byte separates histogram entries but has no weight in any
 * distance.
 */
#include "image/texturefiles/PaletteQuantization.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qvnx::image {
namespace {

constexpr std::size_t kAssignChunk = 100;
// Caps the k-means loop, which otherwise ends only once no assignment changes.
constexpr int kMaxUpdateSteps = 100;

std::uint8_t channelOf(std::uint64_t key, int c) { return static_cast<std::uint8_t>(key >> (8 * c)); }

std::uint64_t colorKey(const std::uint8_t* pixel, std::uint64_t channels)
{
    // The defaults fill whatever the pixel lacks: a one-channel pixel of value 7 gives bytes 7, 0,
    // 0, 255 and the key 0xFF000007.
    std::uint8_t bytes[4] = {0, 0, 0, 255};
    std::memcpy(bytes, pixel, static_cast<std::size_t>(std::min<std::uint64_t>(channels, 4)));
    return std::uint64_t{bytes[0]} | (std::uint64_t{bytes[1]} << 8) | (std::uint64_t{bytes[2]} << 16) |
           (std::uint64_t{bytes[3]} << 24);
}

// The palette entry nearest to (r, g, b) by integer squared distance; ties go to the
// lower index.
std::uint8_t nearestEntry(const std::vector<std::uint64_t>& palette, int r, int g, int b)
{
    std::uint8_t best = 0;
    // The largest possible distance is 3 * 255 * 255 = 195075, so int arithmetic cannot overflow.
    int bestDistance = std::numeric_limits<int>::max();
    for (std::size_t j = 0; j < palette.size(); ++j) {
        const int dr = r - channelOf(palette[j], 0);
        const int dg = g - channelOf(palette[j], 1);
        const int db = b - channelOf(palette[j], 2);
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            // The index fits a byte only while the palette has at most 256 entries.
            best = static_cast<std::uint8_t>(j);
        }
    }
    return best;
}

// Adds share of the error to channels 0 .. channels - 1 (at most three) of the pixel.
void diffuse(std::uint8_t* pixel, const float error[3], float share, std::uint64_t channels)
{
    for (std::uint64_t c = 0; c < channels; ++c) {
        const float value = static_cast<float>(pixel[c]) + error[c] * share;
        // Clamping must come before the cast, since converting an out-of-range float to a byte is
        // undefined. The cast drops the fraction: 50 plus 3.5 is stored as 53.
        pixel[c] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
    }
}

} // namespace

void PaletteImage::resize(std::uint64_t newWidth, std::uint64_t newHeight)
{
    if (indices && newWidth == width && newHeight == height)
        return;
    // The old buffer is released before the new one is allocated, and it stays null when either
    // side is zero.
    indices.reset();
    width = newWidth;
    height = newHeight;
    if (newWidth != 0 && newHeight != 0)
        indices = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(newWidth * newHeight));
}

bool buildColorHistogram(const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                         ColorHistogram& histogram)
{
    const std::uint64_t count = width * height;
    for (std::uint64_t k = 0; k < count; ++k) {
        // The size is read before the push, so a new key is mapped to the position it is about to
        // take. A repeated key inserts nothing and keeps its first position.
        const std::uint64_t key = colorKey(pixels + k * channels, channels);
        if (histogram.indexOf.try_emplace(key, histogram.colors.size()).second)
            histogram.colors.push_back(key);
    }
    return true;
}

bool assignPaletteColors(PaletteClusters& clusters)
{
    const std::vector<std::uint64_t>& colors = *clusters.colors;
    const std::int64_t n = static_cast<std::int64_t>(colors.size());
    // The extra chunk covers the remainder: 250 colours give 3 chunks, the last holding 50. With
    // 300 colours the fourth chunk starts and ends at 300 and does nothing.
    const std::int64_t chunks = n / static_cast<std::int64_t>(kAssignChunk) + 1;
    const auto& centroids = clusters.centroids;
    // The one value the threads share for writing; each assignment element belongs to exactly one
    // chunk.
    std::atomic<std::uint8_t> changed{0};
#pragma omp parallel for schedule(static)
    for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
        const std::int64_t begin = chunk * static_cast<std::int64_t>(kAssignChunk);
        const std::int64_t end = std::min(n, begin + static_cast<std::int64_t>(kAssignChunk));
        for (std::int64_t i = begin; i < end; ++i) {
            const std::uint64_t key = colors[static_cast<std::size_t>(i)];
            const float r = channelOf(key, 0);
            const float g = channelOf(key, 1);
            const float b = channelOf(key, 2);
            std::uint64_t best = 0;
            float bestDistance = std::numeric_limits<float>::infinity();
            for (std::size_t j = 0; j < centroids.size(); ++j) {
                const float dr = r - centroids[j][0];
                const float dg = g - centroids[j][1];
                const float db = b - centroids[j][2];
                const float distance = dr * dr + dg * dg + db * db;
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = j;
                }
            }
            if (clusters.assignment[static_cast<std::size_t>(i)] != best) {
                clusters.assignment[static_cast<std::size_t>(i)] = best;
                changed.exchange(1);
            }
        }
    }
    return changed.load() != 0;
}

void updatePaletteCentroids(PaletteClusters& clusters)
{
    const std::vector<std::uint64_t>& colors = *clusters.colors;
    // The sums are kept in double so that adding many byte values stays exact; only the mean is
    // narrowed to float.
    std::vector<std::array<double, 3>> sums(clusters.centroids.size(), {0.0, 0.0, 0.0});
    std::vector<std::uint64_t> counts(clusters.centroids.size(), 0);
    for (std::size_t i = 0; i < colors.size(); ++i) {
        const std::size_t j = static_cast<std::size_t>(clusters.assignment[i]);
        for (int c = 0; c < 3; ++c)
            sums[j][static_cast<std::size_t>(c)] += channelOf(colors[i], c);
        ++counts[j];
    }
    for (std::size_t j = 0; j < clusters.centroids.size(); ++j) {
        for (std::size_t c = 0; c < 3; ++c)
            clusters.centroids[j][c] =
                counts[j] == 0 ? 0.0f : static_cast<float>(sums[j][c] / static_cast<double>(counts[j]));
    }
}

void computePalette(const ColorHistogram& histogram, PaletteImage& out, std::size_t paletteSize)
{
    const std::vector<std::uint64_t>& colors = histogram.colors;
    const std::size_t n = colors.size();
    out.palette.clear();
    // Few enough colours are copied as they are, in order of first appearance and with their
    // fourth byte, and rand is not called.
    if (n <= paletteSize) {
        out.palette = colors;
        return;
    }
    PaletteClusters clusters;
    clusters.colors = &colors;
    clusters.centroids.resize(paletteSize);
    clusters.assignment.assign(n, 0);
    for (auto& centroid : clusters.centroids) {
        // Seeds are drawn independently, so the same colour can be picked twice, and the result
        // depends on the state of rand.
        const std::uint64_t key = colors[static_cast<std::size_t>(std::rand()) % n];
        centroid = {static_cast<float>(channelOf(key, 0)), static_cast<float>(channelOf(key, 1)),
                    static_cast<float>(channelOf(key, 2))};
    }
    // The first update needs real assignments, because all colours start at centroid 0. The result
    // is ignored: even an unchanged assignment must be followed by an update that moves the seeds
    // to their means.
    assignPaletteColors(clusters);
    for (int step = 0; step < kMaxUpdateSteps; ++step) {
        updatePaletteCentroids(clusters);
        if (!assignPaletteColors(clusters))
            break;
    }
    out.palette.reserve(paletteSize);
    for (const auto& centroid : clusters.centroids) {
        // A mean of byte values stays within 0 to 255, so the cast is in range; it truncates,
        // turning 127.9 into 127. The fourth byte of these keys stays 0.
        const auto byte = [](float v) { return std::uint64_t{static_cast<std::uint8_t>(v)}; };
        out.palette.push_back(byte(centroid[0]) | (byte(centroid[1]) << 8) | (byte(centroid[2]) << 16));
    }
}

bool quantizePalette(PaletteImage& out, const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height,
                     std::uint64_t channels)
{
    const std::uint64_t count = width * height;
    // Without pixels the palette is left empty, which the palette PNG encoder refuses.
    if (count == 0 || !pixels || channels == 0) {
        out.resize(width, height);
        out.palette.clear();
        return true;
    }
    // Error diffusion works on a copy; the caller's pixels stay as they are.
    std::vector<std::uint8_t> working(pixels, pixels + count * channels);

    ColorHistogram histogram;
    // The palette is built from the caller's pixels, not from the copy that diffusion alters. If
    // it holds all distinct colours, each pixel finds an entry with zero error, nothing is
    // diffused and the first three channels are reproduced exactly.
    buildColorHistogram(pixels, width, height, channels, histogram);
    out.resize(width, height);
    computePalette(histogram, out, 256);

    // Nearest entries already found, by working colour (r, g, b).
    std::unordered_map<std::uint32_t, std::uint8_t> nearestCache;
    // Limits reading and diffusion to the colour channels, so a fourth channel is left alone and
    // shorter pixels are not overrun.
    const std::uint64_t usedChannels = std::min<std::uint64_t>(channels, 3);
    // The visiting order matters: each pixel must have received the error of its left neighbour
    // and of the row above before it is matched, so the rows cannot simply run in parallel.
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = working.data() + (y * width + x) * channels;
            int rgb[3] = {0, 0, 0};
            for (std::uint64_t c = 0; c < usedChannels; ++c)
                rgb[c] = pixel[c];
            // Diffusion can create colours that the histogram never saw, so the cache is keyed by
            // the current working value.
            const std::uint32_t key = static_cast<std::uint32_t>(rgb[0] | (rgb[1] << 8) | (rgb[2] << 16));
            auto found = nearestCache.find(key);
            if (found == nearestCache.end())
                found = nearestCache.emplace(key, nearestEntry(out.palette, rgb[0], rgb[1], rgb[2])).first;
            const std::uint8_t index = found->second;
            out.indices[static_cast<std::size_t>(y * width + x)] = index;

            const std::uint64_t entry = out.palette[index];
            const float error[3] = {static_cast<float>(rgb[0] - channelOf(entry, 0)),
                                    static_cast<float>(rgb[1] - channelOf(entry, 1)),
                                    static_cast<float>(rgb[2] - channelOf(entry, 2))};
            if (error[0] == 0.0f && error[1] == 0.0f && error[2] == 0.0f)
                continue;
            const auto at = [&](std::uint64_t px, std::uint64_t py) {
                return working.data() + (py * width + px) * channels;
            };
            // The shares are 7/16 right, 5/16 below, 1/16 below right and 3/16 below left, which
            // add up to 1. An error of 8 sends 3.5, 2.5, 0.5 and 1.5. Shares that would fall
            // outside the image are dropped, not redistributed.
            if (x + 1 < width)
                diffuse(at(x + 1, y), error, 0.4375f, usedChannels);
            if (y + 1 < height) {
                diffuse(at(x, y + 1), error, 0.3125f, usedChannels);
                if (x + 1 < width)
                    diffuse(at(x + 1, y + 1), error, 0.0625f, usedChannels);
                if (x > 0)
                    diffuse(at(x - 1, y + 1), error, 0.1875f, usedChannels);
            }
        }
    }
    return true;
}

} // namespace qvnx::image
