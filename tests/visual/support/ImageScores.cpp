#include "tests/visual/support/ImageScores.h"

#include <cstddef>

namespace qvnvisual {

namespace {

bool covered(const std::uint8_t* pixel) { return pixel[3] >= 128; }

bool sameSize(const RgbaImage& a, const RgbaImage& b) { return a.width == b.width && a.height == b.height; }

} // namespace

std::vector<double> luminance(const RgbaImage& image)
{
    std::vector<double> out(std::size_t(image.width) * std::size_t(image.height));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t* p = image.pixels.data() + 4 * i;
        const double alpha = p[3] / 255.0;
        const double y = (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0;
        out[i] = alpha * y + (1.0 - alpha) * kScoreBackground;
    }
    return out;
}

double ssim(const RgbaImage& a, const RgbaImage& b)
{
    if (!sameSize(a, b))
        return 0.0;
    const std::vector<double> x = luminance(a), y = luminance(b);
    const double c1 = 0.01 * 0.01, c2 = 0.03 * 0.03;
    const int w = a.width, h = a.height;
    double total = 0.0;
    std::size_t windows = 0;
    for (int top = 0; top + kSsimWindow <= h; top += kSsimStep)
        for (int left = 0; left + kSsimWindow <= w; left += kSsimStep) {
            bool any = false;
            double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
            for (int r = top; r < top + kSsimWindow; ++r)
                for (int c = left; c < left + kSsimWindow; ++c) {
                    const std::size_t i = std::size_t(r) * std::size_t(w) + std::size_t(c);
                    any = any || covered(a.pixels.data() + 4 * i) || covered(b.pixels.data() + 4 * i);
                    sx += x[i];
                    sy += y[i];
                    sxx += x[i] * x[i];
                    syy += y[i] * y[i];
                    sxy += x[i] * y[i];
                }
            if (!any)
                continue;
            const double n = double(kSsimWindow * kSsimWindow);
            const double mx = sx / n, my = sy / n;
            const double vx = sxx / n - mx * mx, vy = syy / n - my * my, cov = sxy / n - mx * my;
            total += ((2 * mx * my + c1) * (2 * cov + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2));
            ++windows;
        }
    return windows == 0 ? 1.0 : total / double(windows);
}

double silhouetteOverlap(const RgbaImage& a, const RgbaImage& b)
{
    if (!sameSize(a, b))
        return 0.0;
    std::size_t both = 0, either = 0;
    for (std::size_t i = 0; i < std::size_t(a.width) * std::size_t(a.height); ++i) {
        const bool inA = covered(a.pixels.data() + 4 * i), inB = covered(b.pixels.data() + 4 * i);
        both += inA && inB;
        either += inA || inB;
    }
    return either == 0 ? 1.0 : double(both) / double(either);
}

} // namespace qvnvisual
