/*
 * Saves float samples as an EXR file through tinyexr, passing on its error text if the caller
 * asked for it.
 */
#include "image/texturefiles/TextureLibraries.h"

#include <climits>

#include <tinyexr.h>

namespace qvnx::image::codec {

bool writeExrFile(const char* path, const float* samples, std::uint64_t width, std::uint64_t height, int channels,
                  std::string* errorText)
{
    // The sizes must fit the int parameters of SaveEXR.
    if (!path || !samples || width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
        return false;
    const char* error = nullptr;
    // 0: full 32-bit floats, not half floats.
    const int result = SaveEXR(samples, static_cast<int>(width), static_cast<int>(height), channels, 0, path, &error);
    if (error) {
        if (errorText)
            *errorText = error;
        // tinyexr allocates the message, so it is copied before being freed.
        FreeEXRErrorMessage(error);
    }
    return result == TINYEXR_SUCCESS;
}

} // namespace qvnx::image::codec
