#pragma once

#include "material/Image.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>

// Separable filters over the covered texels of a map. A mask (R8, the image's size, read at
// logical texel positions) tells covered texels from uncovered ones; uncovered texels keep
// their value and never feed a covered one: a tap outside the image or on an uncovered
// texel is replaced by a value taken from covered texels. The masked passes run on the calling
// thread; the extrapolating pass shares its lines among the OpenMP threads, with the same
// result for any thread count. An image or mask that does not fit (see maskFits) or a kernel of even length is
// left alone.
namespace qvnx::image {

// Pass directions.
inline constexpr int kHorizontal = 0;
inline constexpr int kVertical = 1;

// A normalised Gaussian kernel of odd length: ceil(2 width) taps (one more when that is
// even), sigma = width / 2. A width that is not positive or not finite gives the one tap 1;
// widths above kMaxKernelWidth are taken as kMaxKernelWidth.
inline constexpr double kMaxKernelWidth = 4096.0;
Eigen::VectorXd gaussianKernel(double width);

// A tap of a pass: the texel at offset `offset` along the pass direction and whether it lies
// inside [0, bound) on that axis.
struct TapPosition {
    bool inside = false;
    std::int64_t x = 0;
    std::int64_t y = 0;
};
TapPosition horizontalTap(std::int64_t x, std::int64_t y, std::int64_t offset, std::int64_t bound);
TapPosition verticalTap(std::int64_t x, std::int64_t y, std::int64_t offset, std::int64_t bound);

// Filters `image` in place, horizontally into `temp` (an image of the same header, e.g. a
// working copy) and vertically back. RGB8 and RGB16 images go through the raw-sample passes;
// three-channel float images stay unchanged; all others go through maskedFilterPass.
void separableFilter(qvnmat::Image& image, qvnmat::Image& temp, const qvnmat::Image& mask,
                     const Eigen::VectorXd& kernel);

// One pass from source into destination (same width and height). Texels with mask byte 0
// are copied; a covered texel takes the kernel sum over its window, clamped to [0, 1], where
// a tap outside the image or with mask byte 0 repeats the last covered sample nearer the
// centre (covered taps beyond it still count).
void maskedFilterPass(const qvnmat::Image& source, qvnmat::Image& destination, const qvnmat::Image& mask,
                      const Eigen::VectorXd& kernel, int direction);
// The same on the raw samples of RGB8 (RGB16) images of equal header: taps count while their
// mask has bit 1; from the first tap that does not, the rest of that side repeats the last
// valid samples. Sums are truncated to integer samples.
void maskedFilterPassRGB8(const qvnmat::Image& source, qvnmat::Image& destination, const qvnmat::Image& mask,
                          const Eigen::VectorXd& kernel, int direction);
void maskedFilterPassRGB16(const qvnmat::Image& source, qvnmat::Image& destination, const qvnmat::Image& mask,
                           const Eigen::VectorXd& kernel, int direction);

// Running least-squares sums over the covered taps of a window: t is the window position.
struct RegressionSums {
    int n = 0;
    double st = 0.0;
    double stt = 0.0;
    std::array<double, 4> sy{};
    std::array<double, 4> sty{};
};
// Adds the covered tap at window position t with value `value`.
void gatherRegressionTap(RegressionSums& sums, int t, const std::array<double, 4>& value);

// extrapolatingFilterPass horizontally, then vertically, both in place.
void extrapolatingFilter(qvnmat::Image& image, const qvnmat::Image& mask, const Eigen::VectorXd& kernel);
// One pass in place, reading the values from before the pass. A texel whose mask lacks bit 1
// keeps its value; a covered one takes the kernel sum over its window, where taps beyond the
// covered run around the centre (on each side up to the first tap outside the image or
// without bit 1) take the least-squares line through that run, clamped to [0, 1].
void extrapolatingFilterPass(qvnmat::Image& image, const qvnmat::Image& mask, const Eigen::VectorXd& kernel,
                             int direction);

} // namespace qvnx::image
