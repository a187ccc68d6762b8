#pragma once

#include "material/Image.h"

#include <memory>

namespace qvnmat {
class Texture;
class TextureImage;
} // namespace qvnmat

// Whole-image operations that make new images: a colour factor baked into an image and the
// normal-scale conversion of normal textures. The in-place fills, range mapping and rotation
// are members of qvnmat::Image (material/Image.h), defined beside these.
namespace qvnx::image {

// A new image of the source's size and pixel type (row order 0, colour space 1) whose
// channels are the source's multiplied by (r, g, b, a); with srgb the product is taken in
// linear light: (s^2.2 * factor)^(1/2.2). A source without pixels gives a zero-filled image.
std::shared_ptr<qvnmat::TextureImage> multiplyImageByColor(const qvnmat::Image& image, double r, double g, double b,
                                                           double a, bool srgb);

// The normal texture with its strength changed from fromScale to toScale: a new RGB8 texture
// with the default sampler, or the given texture where nothing is to be done (float images,
// 8-bit images with equal scales) or the conversion declines; a declined conversion prints
// "ERROR: Conversion not implemented." and an empty line on the standard output. 16-bit
// maps are converted to 8 bits even when the scales are equal.
std::shared_ptr<qvnmat::Texture> convertNormalTexture(const std::shared_ptr<qvnmat::Texture>& texture, double fromScale,
                                                      double toScale);

} // namespace qvnx::image
