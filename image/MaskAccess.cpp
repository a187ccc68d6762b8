#include "image/MaskAccess.h"

namespace qvnx::image {

namespace {

// Pixels are there and the buffer size is countable.
bool hasPixels(const qvnmat::Image& image)
{
    return image.width > 0 && image.height > 0 && image.data && image.pixelByteCount().has_value();
}

} // namespace

bool maskFits(const qvnmat::Image& image, const qvnmat::Image& mask)
{
    return hasPixels(image) && hasPixels(mask) && mask.pixelType == qvnmat::R8 && mask.width == image.width &&
           mask.height == image.height;
}

} // namespace qvnx::image
