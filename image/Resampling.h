#pragma once

#include "material/Image.h"

// The two resampling filters behind resizeImage, on R8, RGB8 and RGBA8 images: an
// area-weighted box filter for shrinking and a bilinear filter for enlarging. sRGB images
// (colorSpace 1) are filtered in linear light, with alpha averaged linearly. Texels are
// addressed in storage order for both images; the row order is not consulted.
namespace qvnx::image {

// Fills the target's pixels from the source with the box filter; hands over to
// resampleImage when the target is both wider and higher than the source. The target has
// the source's pixel type and its own size and pixel buffer. Nothing happens for other
// pixel types, mismatched types, empty images or images without pixels.
void boxDownsample(const qvnmat::Image& source, qvnmat::Image& target);

// Bilinear enlargement into the target (same preconditions as boxDownsample).
void resampleImage(const qvnmat::Image& source, qvnmat::Image& target);

} // namespace qvnx::image
