#include "image/texturefiles/JpegErrorJump.h"
#include "image/texturefiles/TextureLibraries.h"

#include <cstdlib>

namespace qvnx::image::codec {
namespace {

// The chroma components are quantised with the luma table: no chroma discrimination.
constexpr int kChromaQuantTable = 0;

// The memory destination; it lives in the caller's frame so that it survives a jump back.
struct Destination {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

// Runs the compression; false when libjpeg raised an error. No object with a destructor
// lives in this frame, because longjmp skips destructors.
bool compress(jpeg_compress_struct& info, JumpingErrorManager& errors, Destination& destination,
              const std::uint8_t* pixels, JDIMENSION width, JDIMENSION height, int channels, int quality)
{
    info.err = jumpingErrors(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &destination.buffer, &destination.size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = channels;
    info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (channels == 3) {
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = 2;
        for (int c = 1; c < 3; ++c) {
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
            info.comp_info[c].quant_tbl_no = kChromaQuantTable;
        }
    }
    info.optimize_coding = FALSE;
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<std::size_t>(info.next_scanline) * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

bool encodeJpegMemory(const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height, int channels, int quality,
                      std::vector<std::uint8_t>& out)
{
    if (!pixels || (channels != 1 && channels != 3))
        return false;
    if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return false;
    jpeg_compress_struct info{};
    JumpingErrorManager errors{};
    Destination destination;
    const bool done = compress(info, errors, destination, pixels, static_cast<JDIMENSION>(width),
                               static_cast<JDIMENSION>(height), channels, quality);
    if (done)
        out.assign(destination.buffer, destination.buffer + destination.size);
    std::free(destination.buffer);
    return done && !out.empty();
}

} // namespace qvnx::image::codec
