#pragma once

// How alike two renderings of one view are: the structural similarity (SSIM) of their
// luminance and the overlap of the pixels they cover.

#include "tests/visual/support/VisualScene.h"

#include <vector>

namespace qvnvisual {

// The grey that uncovered pixels are composited over before luminance is taken.
inline constexpr double kScoreBackground = 0.5;
// Side of the square SSIM windows and the step between them, in pixels.
inline constexpr int kSsimWindow = 8;
inline constexpr int kSsimStep = 4;

// Rec. 709 luminance of the display-encoded colour, composited over kScoreBackground by the
// pixel's alpha, in [0, 1], one value per pixel, rows from the top.
std::vector<double> luminance(const RgbaImage& image);

// Mean SSIM of the two luminance images (same size) over 8 x 8 windows every 4 pixels, with
// the usual constants (0.01 and 0.03 of the value range, squared). Only windows in which one
// of the two images covers a pixel count, so that empty background does not lift the score;
// two images that cover nothing score 1. Images of another size than each other score 0.
double ssim(const RgbaImage& a, const RgbaImage& b);

// Intersection over union of the covered pixels (alpha of half or more); 1 when neither
// image covers a pixel, 0 for images of different sizes.
double silhouetteOverlap(const RgbaImage& a, const RgbaImage& b);

} // namespace qvnvisual
