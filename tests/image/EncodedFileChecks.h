#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Readers of the few header facts the encoder tests check, parsed from the bytes by hand so
// that they do not depend on the encoders' own libraries.
namespace qvntest {

struct JpegFacts {
    bool baseline = false; // a SOF0 frame
    int components = 0;
    std::vector<int> sampling;      // h * 16 + v per component
    std::vector<int> quantTableIds; // per component
    // Quantisation tables by id, in natural (row-major) order.
    std::vector<std::vector<int>> quantTables = std::vector<std::vector<int>>(4);
};
JpegFacts readJpegFacts(const std::vector<std::uint8_t>& bytes);

// The table libjpeg derives from the standard luminance table at a quality (baseline).
std::vector<int> expectedLuminanceTable(int quality);

// "VP8L" for a lossless WebP, "VP8 " or "VP8X" for the lossy forms; empty when not WebP.
std::string webpFirstChunk(const std::vector<std::uint8_t>& bytes);

struct PngFacts {
    int colorType = -1;
    int bitDepth = 0;
    int paletteEntries = 0;
};
PngFacts readPngFacts(const std::vector<std::uint8_t>& bytes);

std::vector<std::uint8_t> readBytes(const std::string& path);

} // namespace qvntest
