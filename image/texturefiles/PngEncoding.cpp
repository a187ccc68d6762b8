/*
 * Encodes 8-bit pixels or palette indices as PNG in memory through LodePNG. Each encoder clears
 * its outputs, refuses input it cannot describe to the library, runs the encode and passes the
 * result through one shared step that settles who owns the buffer. After success the caller holds
 * a buffer to release with std::free; after failure the pointer is null and the size 0.
 */
#include "image/texturefiles/TextureLibraries.h"

#include <climits>
#include <cstdlib>

#include <lodepng.h>

namespace qvnx::image::codec {
namespace {

// LodePNG takes unsigned dimensions; without this check a width of 4294967297 would be narrowed to
// 1.
bool fitsUnsigned(std::uint64_t width, std::uint64_t height) { return width <= UINT_MAX && height <= UINT_MAX; }

LodePNGColorType colorTypeOf(int channels)
{
    switch (channels) {
    case 1: return LCT_GREY;
    case 2: return LCT_GREY_ALPHA;
    case 3: return LCT_RGB;
    default: return LCT_RGBA;
    }
}

// Hands LodePNG's buffer to the caller when the encode worked, else frees it.
bool takeEncoded(unsigned error, unsigned char* encoded, std::uint8_t*& out, std::size_t& size)
{
    // On failure the output pointer is not written here, so callers must have set it to null
    // beforehand.
    if (error != 0 || !encoded || size == 0) {
        std::free(encoded);
        size = 0;
        return false;
    }
    out = encoded;
    return true;
}

} // namespace

bool encodePngMemory(const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height, int channels,
                     std::uint8_t*& out, std::size_t& size)
{
    out = nullptr;
    size = 0;
    if (!pixels || channels < 1 || channels > 4 || !fitsUnsigned(width, height))
        return false;
    unsigned char* encoded = nullptr;
    const unsigned error = lodepng_encode_memory(&encoded, &size, pixels, static_cast<unsigned>(width),
                                                 static_cast<unsigned>(height), colorTypeOf(channels), 8);
    return takeEncoded(error, encoded, out, size);
}

bool encodePngMemoryUncompressed(const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height, int channels,
                                 std::uint8_t*& out, std::size_t& size)
{
    out = nullptr;
    size = 0;
    if (!pixels || channels < 1 || channels > 4 || !fitsUnsigned(width, height))
        return false;
    // The raw and file colour modes as lodepng_encode_memory sets them; the automatic choice
    // of the file's colour type stays on, so the file carries the same colour type.
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = colorTypeOf(channels);
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = colorTypeOf(channels);
    state.info_png.color.bitdepth = 8;
    // Block type 0 stores the data without compression, and filter type 0 leaves the rows
    // unchanged, as filtering only serves compression.
    state.encoder.zlibsettings.btype = 0;
    state.encoder.filter_strategy = LFS_ZERO;
    state.encoder.filter_palette_zero = 1;
    unsigned char* encoded = nullptr;
    const unsigned error =
        lodepng_encode(&encoded, &size, pixels, static_cast<unsigned>(width), static_cast<unsigned>(height), &state);
    lodepng_state_cleanup(&state);
    return takeEncoded(error, encoded, out, size);
}

bool encodePalettePngMemory(const std::uint8_t* indices, std::uint64_t width, std::uint64_t height,
                            const std::vector<std::uint64_t>& palette, std::uint8_t*& out, std::size_t& size)
{
    out = nullptr;
    size = 0;
    // One index byte can address at most 256 entries.
    if (!indices || palette.empty() || palette.size() > 256 || !fitsUnsigned(width, height))
        return false;
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = LCT_PALETTE;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_PALETTE;
    state.info_png.color.bitdepth = 8;
    unsigned error = 0;
    // Both colour modes need the palette: the raw one explains the incoming indices, the other
    // describes the file. Entry 0x00332211 becomes red 0x11, green 0x22, blue 0x33; the key's
    // fourth byte is ignored and alpha is 255.
    for (const std::uint64_t entry : palette) {
        const auto r = static_cast<unsigned char>(entry);
        const auto g = static_cast<unsigned char>(entry >> 8);
        const auto b = static_cast<unsigned char>(entry >> 16);
        // Combining the codes with OR keeps any failure non-zero, but the merged value no longer
        // names a particular error.
        error |= lodepng_palette_add(&state.info_png.color, r, g, b, 255);
        error |= lodepng_palette_add(&state.info_raw, r, g, b, 255);
    }
    unsigned char* encoded = nullptr;
    // After a palette error the encode is skipped, yet the cleanup below still runs to free the
    // palettes held by the state.
    if (error == 0)
        error = lodepng_encode(&encoded, &size, indices, static_cast<unsigned>(width), static_cast<unsigned>(height),
                               &state);
    lodepng_state_cleanup(&state);
    return takeEncoded(error, encoded, out, size);
}

} // namespace qvnx::image::codec
