/*
 * Picks header facts out of JPEG, WebP and PNG bytes and computes the luminance table to compare a
 * JPEG's against. readBytes loads a file, and the parsers then walk its segments or chunks by
 * their stored lengths. Facts that are not found keep their defaults, so a file that cannot be
 * opened shows up as default or empty results.
 */
#include "EncodedFileChecks.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace qvntest {
namespace {

// Zig-zag position k holds natural index kZigZag[k].
constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Row-major, like the tables readJpegFacts returns, so the two can be compared index by index.
constexpr int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

int bigEndian16(const std::vector<std::uint8_t>& bytes, std::size_t at) { return bytes[at] << 8 | bytes[at + 1]; }

std::uint32_t bigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    // Each byte is widened before the shift, because a top byte of 0x80 or more would otherwise
    // move into the sign bit of an int.
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

} // namespace

JpegFacts readJpegFacts(const std::vector<std::uint8_t>& bytes)
{
    JpegFacts facts;
    std::size_t at = 2; // after SOI
    while (at + 4 <= bytes.size() && bytes[at] == 0xff) {
        const int marker = bytes[at + 1];
        const std::size_t length = static_cast<std::size_t>(bigEndian16(bytes, at + 2));
        const std::size_t body = at + 4;
        // The stored length counts its own two bytes, so the body has length - 2. Entropy-coded
        // data follows the scan header and cannot be walked as segments.
        if (marker == 0xda || body + length - 2 > bytes.size())
            break; // start of scan
        if (marker == 0xdb) {
            // One segment may hold several tables, each an id byte and 64 values: length 132 means
            // two.
            for (std::size_t p = body; p + 65 <= body + length - 2; p += 65) {
                const int id = bytes[p] & 0x0f;
                std::vector<int> natural(64);
                for (int k = 0; k < 64; ++k)
                    natural[static_cast<std::size_t>(kZigZag[k])] = bytes[p + 1 + static_cast<std::size_t>(k)];
                if (id < 4)
                    facts.quantTables[static_cast<std::size_t>(id)] = natural;
            }
        } else if (marker >= 0xc0 && marker <= 0xc3) {
            // The component count is at body + 5, followed by three bytes per component: id,
            // sampling, table id. Sampling 0x22 means 2 x 2.
            facts.baseline = marker == 0xc0;
            facts.components = bytes[body + 5];
            for (int c = 0; c < facts.components; ++c) {
                facts.sampling.push_back(bytes[body + 6 + static_cast<std::size_t>(c) * 3 + 1]);
                facts.quantTableIds.push_back(bytes[body + 6 + static_cast<std::size_t>(c) * 3 + 2]);
            }
        }
        at = body + length - 2;
    }
    return facts;
}

std::vector<int> expectedLuminanceTable(int quality)
{
    // The quality must be at least 1, as it is a divisor here. Quality 90 gives scale 20, turning
    // 16 into (320 + 50) / 100 = 3; quality 100 gives scale 0, and the clamp lifts every entry to
    // 1.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<int> table(64);
    for (int i = 0; i < 64; ++i)
        table[static_cast<std::size_t>(i)] = std::clamp((kLuminance[i] * scale + 50) / 100, 1, 255);
    return table;
}

std::string webpFirstChunk(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < 16 || !std::equal(bytes.begin(), bytes.begin() + 4, "RIFF") ||
        !std::equal(bytes.begin() + 8, bytes.begin() + 12, "WEBP"))
        return {};
    // The four size bytes after RIFF are skipped, and a trailing space in the tag is kept.
    return std::string(bytes.begin() + 12, bytes.begin() + 16);
}

PngFacts readPngFacts(const std::vector<std::uint8_t>& bytes)
{
    PngFacts facts;
    // Skips the signature without checking it.
    std::size_t at = 8;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t length = bigEndian32(bytes, at);
        const std::string type(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
        if (type == "IHDR" && at + 8 + 13 <= bytes.size()) {
            facts.bitDepth = bytes[at + 8 + 8];
            facts.colorType = bytes[at + 8 + 9];
        } else if (type == "PLTE") {
            facts.paletteEntries = static_cast<int>(length / 3);
        }
        // Length, type and checksum add 12 bytes to the data: IHDR, with 13, leads from 8 to 33.
        at += 12 + length;
    }
    return facts;
}

std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace qvntest
