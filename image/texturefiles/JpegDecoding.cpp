#include "image/texturefiles/DecodeLimits.h"
#include "image/texturefiles/JpegErrorJump.h"
#include "image/texturefiles/StbDecoding.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

namespace qvnx::image::stb {
namespace {

// The output colour space for the requested channel count (0: the file's own, grey or RGB);
// JCS_UNKNOWN when libjpeg cannot give it.
J_COLOR_SPACE outputSpace(const jpeg_decompress_struct& info, int channels)
{
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
        return JCS_UNKNOWN;
    switch (channels == 0 ? (info.num_components == 1 ? 1 : 3) : channels) {
    case 1: return JCS_GRAYSCALE;
    case 3: return JCS_EXT_RGB;
    case 4: return JCS_EXT_RGBA;
    default: return JCS_UNKNOWN;
    }
}

// Runs the decompression into a buffer from the C allocator, which `pixels` holds so that the
// caller frees it after a jump back too. Null when libjpeg raised an error or cannot give the
// requested channels. No object with a destructor lives in this frame, because longjmp skips
// destructors.
std::uint8_t* decompress(jpeg_decompress_struct& info, codec::JumpingErrorManager& errors,
                         std::uint8_t* volatile& pixels, const std::uint8_t* data, std::size_t length, ImageInfo& out,
                         int channels)
{
    info.err = codec::jumpingErrors(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = outputSpace(info, channels);
    if (info.out_color_space == JCS_UNKNOWN || info.image_width < 1 || info.image_height < 1 ||
        !imageSizeWithinBudget(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    jpeg_start_decompress(&info);
    const std::size_t row = std::size_t(info.output_width) * std::size_t(info.output_components);
    pixels = static_cast<std::uint8_t*>(std::malloc(row * info.output_height));
    if (pixels == nullptr) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[4];
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(4, info.output_height - first);
        for (JDIMENSION k = 0; k < count; ++k)
            rows[k] = pixels + (first + k) * row;
        jpeg_read_scanlines(&info, rows, count);
    }
    jpeg_finish_decompress(&info);
    out.width = int(info.output_width);
    out.height = int(info.output_height);
    out.channels = info.num_components == 1 ? 1 : 3;
    // libjpeg reads past damaged or missing data with a warning and fills the rows it could
    // not decode.
    out.filledIn = info.err->num_warnings > 0;
    jpeg_destroy_decompress(&info);
    return pixels;
}

} // namespace

bool isJpeg(const std::uint8_t* data, std::size_t length)
{
    return data && length >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

std::uint8_t* loadJpegFromMemory(const std::uint8_t* data, std::size_t length, ImageInfo& info, int channels)
{
    if (!isJpeg(data, length) || length > 0xFFFFFFFFu)
        return nullptr;
    jpeg_decompress_struct decoder{};
    codec::JumpingErrorManager errors{};
    std::uint8_t* volatile pixels = nullptr;
    ImageInfo decoded;
    std::uint8_t* result = decompress(decoder, errors, pixels, data, length, decoded, channels);
    if (result == nullptr) {
        std::free(pixels);
        return nullptr;
    }
    info = decoded;
    return result;
}

} // namespace qvnx::image::stb
