#pragma once

#include "material/Image.h"

// Operations that treat the texels of tangent-space normal maps as vectors: folding a normal
// scale into an 8-bit RGB map, and cleaning up freshly baked maps (seam fill, smoothing of
// texels near degenerate normals).
//
// The two conversions write each component n as trunc((n * 128/255 + 0.5) * 255), the signed
// vector encoding, into the first three bytes of the destination texel. The clean-up
// operations take a coverage mask: an R8 image of the map's size read at logical positions
// (bit 1 covered, bit 2 seam texel still to be filled).
namespace qvnx::image {

// Rescales the normals of an 8-bit map from the strength fromScale to toScale: x and y are
// multiplied by fromScale, the vector is normalised, x and y are divided by toScale and it is
// normalised again. Texels are read as plain values c mapped to 2c - 1.
// False without writing when a scale is not above 0, the source is not 8-bit, the
// destination is not an 8-bit image of at least three channels and the source's size, either
// has no pixels or either has a normal encoding above 1.
bool scaleNormalMap(const qvnmat::Image& source, qvnmat::Image& destination, double fromScale, double toScale);

// Converts a 16-bit normal map into an RGB8 one with the same rescaling as scaleNormalMap.
// Texels of normal encoding 0 are read as plain values mapped to 2c - 1, encodings 1 to 3
// through the image's decoding, any other encoding as (0, 0, 1).
// False without writing when a scale is not above 0, the sizes differ, the destination is
// not RGB8, the source is not 16-bit or either has no pixels.
bool convertNormalMap16To8(const qvnmat::Image& source, qvnmat::Image& destination, double fromScale, double toScale);

// Gives every seam texel (mask bit 2) the mean direction of its covered, non-seam
// four-neighbours, or of its diagonal neighbours when no four-neighbour qualifies; the mean
// is written without renormalising and the texel's bit 2 is cleared. A seam texel without
// such neighbours gets mask value 0. Sources are judged on the mask as it was on entry, so
// texels filled by the call never feed each other. Nothing changes when the mask does not
// fit the image.
void fillSeamNormals(qvnmat::Image& image, qvnmat::Image& mask);

// Blends covered texels near too-short normals towards a Gaussian-smoothed copy of the map:
// a texel's blend weight is the largest shortness (0 for unit normals, 1 for a squared
// length of 0.5 or less) in its 3 x 3 neighbourhood; every covered texel is renormalised.
// Uncovered texels stay unchanged; nothing changes when the mask does not fit the image.
void smoothNormalMap(qvnmat::Image& image, const qvnmat::Image& mask);

} // namespace qvnx::image
