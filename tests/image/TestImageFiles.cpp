/*
 * Builds inputs for the image tests: encoded PNG, JPEG and WebP bytes from raw pixels, and
 * in-memory images from byte lists. The encoders return a whole file as a byte vector, which
 * writeBytes can put on disk. uniformImage goes through makeImage, and pixelBytes reads an image
 * back for comparison. Encoding, allocation and size errors are thrown as std::runtime_error, so a
 * broken fixture ends the test instead of feeding it bad data.
 */
#include "TestImageFiles.h"

#include <stb_image_write.h>
#include <webp/encode.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qvntest {
namespace {

// stb may deliver the file in several pieces, so each call appends to the vector passed as context
// instead of replacing it.
void appendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // Each pass shifts out one bit; 0u - (crc & 1u) is all ones when that bit was set and zero
        // otherwise, so the mask is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBigEndian(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

} // namespace

std::vector<std::uint8_t> encodePng(int width, int height, int channels, const std::vector<std::uint8_t>& pixels)
{
    std::vector<std::uint8_t> out;
    if (!stbi_write_png_to_func(appendBytes, &out, width, height, channels, pixels.data(), width * channels))
        throw std::runtime_error("PNG encoding failed");
    return out;
}

std::vector<std::uint8_t> encodeJpeg(int width, int height, int channels, const std::vector<std::uint8_t>& pixels)
{
    std::vector<std::uint8_t> out;
    // JPEG stays lossy at quality 95, so decoded pixels may differ slightly from the input.
    if (!stbi_write_jpg_to_func(appendBytes, &out, width, height, channels, pixels.data(), 95))
        throw std::runtime_error("JPEG encoding failed");
    return out;
}

std::vector<std::uint8_t> encodeWebp(int width, int height, int channels, const std::vector<std::uint8_t>& pixels)
{
    std::uint8_t* encoded = nullptr;
    // Any channel count but 4 is read as tightly packed RGB, so pixels must then hold width x
    // height x 3 bytes.
    const std::size_t size = channels == 4 ? WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &encoded)
                                           : WebPEncodeLosslessRGB(pixels.data(), width, height, width * 3, &encoded);
    if (size == 0)
        throw std::runtime_error("WebP encoding failed");
    std::vector<std::uint8_t> out(encoded, encoded + size);
    // libwebp allocated this buffer, so it goes back through WebPFree, and only after the copy
    // above.
    WebPFree(encoded);
    return out;
}

std::vector<std::uint8_t> pngDeclaringSize(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> png = encodePng(1, 1, 3, {10, 20, 30});
    // The IHDR chunk follows the 8-byte signature: length (4), type (4), width, height, ...,
    // then its CRC over type and data (13 bytes).
    putBigEndian(png.data() + 16, width);
    putBigEndian(png.data() + 20, height);
    // Has to follow both size patches because the sum covers them; the 17 bytes are the 4-byte
    // type and the 13 bytes of data.
    putBigEndian(png.data() + 29, crc32(png.data() + 12, 17));
    return png;
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

qvnmat::Image makeImage(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type,
                        const std::vector<std::uint8_t>& bytes, int rowOrder)
{
    qvnmat::Image image;
    image.width = width;
    image.height = height;
    image.pixelType = type;
    image.rowOrder = rowOrder;
    if (!image.allocatePixels())
        throw std::runtime_error("cannot allocate a test image");
    const std::size_t n = *image.pixelByteCount();
    // An empty list skips the copy and leaves the buffer as allocatePixels made it.
    if (!bytes.empty()) {
        if (bytes.size() != n)
            throw std::runtime_error("test image bytes do not match its size");
        std::memcpy(image.data.get(), bytes.data(), n);
    }
    return image;
}

qvnmat::Image uniformImage(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type,
                           const std::vector<std::uint8_t>& texel)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t k = 0; k < width * height; ++k)
        bytes.insert(bytes.end(), texel.begin(), texel.end());
    return makeImage(width, height, type, bytes);
}

// Returns a copy in memory order, not logical row order, so it can serve as a snapshot before a
// write. An image without a buffer or a byte count gives an empty vector.
std::vector<std::uint8_t> pixelBytes(const qvnmat::Image& image)
{
    const std::size_t n = image.pixelByteCount().value_or(0);
    if (!image.data || n == 0)
        return {};
    return std::vector<std::uint8_t>(image.data.get(), image.data.get() + n);
}

} // namespace qvntest
