#include "image/Resampling.h"

#include "image/GammaTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qvnx::image {
namespace {

using qvnmat::Image;

// Per-worker lists reused for every target texel.
struct TexelLists {
    std::vector<std::uint8_t> samples;
    std::vector<float> weights;
};

// The source texels one target side draws from: first and last index and their weights.
struct Window {
    std::int64_t first = 0;
    std::int64_t last = 0;
    float start = 0.0f; // window start in source texels
    float end = 0.0f;   // window end

    // The share of source texel k that lies inside the window.
    float weight(std::int64_t k) const
    {
        if (k == first)
            return 1.0f - (start - static_cast<float>(first));
        if (k == last)
            return end - static_cast<float>(last);
        return 1.0f;
    }
};

Window boxWindow(float start, float scale, std::int64_t side)
{
    Window w;
    w.start = start;
    w.end = start + scale;
    w.first = static_cast<std::int64_t>(start);
    if (w.first >= side)
        w.first = side - 1;
    w.last = static_cast<std::int64_t>(std::ceil(w.end)) - 1;
    if (w.last >= side)
        w.last = side - 1;
    // A window narrower than the float spacing at its position still takes its first texel.
    if (w.last < w.first)
        w.last = w.first;
    return w;
}

bool filterable(const Image& source, const Image& target)
{
    const int type = source.pixelType;
    if (type != qvnmat::R8 && type != qvnmat::RGB8 && type != qvnmat::RGBA8)
        return false;
    if (target.pixelType != source.pixelType)
        return false;
    if (source.width == 0 || source.height == 0 || target.width == 0 || target.height == 0)
        return false;
    if (!source.data || !target.data)
        return false;
    const auto sourceBytes = source.pixelByteCount();
    const auto targetBytes = target.pixelByteCount();
    return sourceBytes && targetBytes && source.height <= INT32_MAX && target.height <= INT32_MAX;
}

// Sizes, scale factors (single-precision quotients of the sizes) and buffers of one filter
// run, shared read-only by the workers.
struct FilterRun {
    std::int64_t sourceWidth;
    std::int64_t sourceHeight;
    std::int64_t targetWidth;
    int targetHeight;
    float sx;
    float sy;
    const std::uint8_t* in;
    std::uint8_t* out;

    FilterRun(const Image& source, Image& target)
        : sourceWidth(static_cast<std::int64_t>(source.width)), sourceHeight(static_cast<std::int64_t>(source.height)),
          targetWidth(static_cast<std::int64_t>(target.width)), targetHeight(static_cast<int>(target.height)),
          sx(static_cast<float>(source.width) / static_cast<float>(target.width)),
          sy(static_cast<float>(source.height) / static_cast<float>(target.height)), in(source.data.get()),
          out(target.data.get())
    {
    }

    std::uint8_t* targetRow(int i, int channels) const
    {
        return out +
               static_cast<std::size_t>(i) * static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(channels);
    }
};

template <int Channels, bool Srgb>
void boxFilter(const Image& source, Image& target)
{
    const FilterRun run(source, target);
    const auto [sourceWidth, sourceHeight, targetWidth, targetHeight, sx, sy, in, out] = run;

#pragma omp parallel
    {
        TexelLists lists;
        lists.samples.reserve(static_cast<std::size_t>((std::ceil(sx) + 2) * (std::ceil(sy) + 2)) * Channels);
        lists.weights.reserve(static_cast<std::size_t>((std::ceil(sx) + 2) * (std::ceil(sy) + 2)));
#pragma omp for schedule(dynamic, 64)
        for (int i = 0; i < targetHeight; ++i) {
            const Window rows = boxWindow(static_cast<float>(i) * sy, sy, sourceHeight);
            std::uint8_t* outRow = run.targetRow(i, Channels);
            float x0 = 0.0f;
            for (std::int64_t j = 0; j < targetWidth; ++j) {
                const Window columns = boxWindow(x0, sx, sourceWidth);
                lists.samples.clear();
                lists.weights.clear();
                for (std::int64_t r = rows.first; r <= rows.last; ++r) {
                    const float rowWeight = rows.weight(r);
                    const std::uint8_t* inRow = in + static_cast<std::size_t>(r * sourceWidth) * Channels;
                    for (std::int64_t c = columns.first; c <= columns.last; ++c) {
                        const std::uint8_t* texel = inRow + static_cast<std::size_t>(c) * Channels;
                        lists.samples.insert(lists.samples.end(), texel, texel + Channels);
                        lists.weights.push_back(columns.weight(c) * rowWeight);
                    }
                }
                weightedTexelAverage<Channels, Srgb>(lists.samples, lists.weights,
                                                     outRow + static_cast<std::size_t>(j) * Channels);
                x0 += sx;
            }
        }
    }
}

// A tap index clamped to [0, side - 1] as a float, then truncated.
std::int64_t clampTap(float position, std::int64_t side)
{
    const float clamped = std::clamp(position, 0.0f, static_cast<float>(side - 1));
    return static_cast<std::int64_t>(clamped);
}

template <int Channels, bool Srgb>
void bilinearFilter(const Image& source, Image& target)
{
    const FilterRun run(source, target);
    const auto [sourceWidth, sourceHeight, targetWidth, targetHeight, sx, sy, in, out] = run;

#pragma omp parallel
    {
        std::uint8_t samples[4 * Channels];
        float weights[4];
#pragma omp for schedule(dynamic, 64)
        for (int i = 0; i < targetHeight; ++i) {
            const float y = (static_cast<float>(i) + 0.5f) * sy - 0.5f;
            const float y0 = std::floor(y);
            const float fy = y - y0;
            const std::int64_t rows[2] = {clampTap(y0, sourceHeight), clampTap(y0 + 1.0f, sourceHeight)};
            std::uint8_t* outRow = run.targetRow(i, Channels);
            for (std::int64_t j = 0; j < targetWidth; ++j) {
                const float x = (static_cast<float>(j) + 0.5f) * sx - 0.5f;
                const float x0 = std::floor(x);
                const float fx = x - x0;
                const std::int64_t columns[2] = {clampTap(x0, sourceWidth), clampTap(x0 + 1.0f, sourceWidth)};
                for (int tap = 0; tap < 4; ++tap) {
                    const std::int64_t r = rows[tap / 2];
                    const std::int64_t c = columns[tap % 2];
                    const std::uint8_t* texel = in + static_cast<std::size_t>(r * sourceWidth + c) * Channels;
                    std::copy(texel, texel + Channels, samples + tap * Channels);
                }
                weights[0] = (1.0f - fx) * (1.0f - fy);
                weights[1] = fx * (1.0f - fy);
                weights[2] = (1.0f - fx) * fy;
                weights[3] = fx * fy;
                weightedTexelAverage<Channels, Srgb>(samples, weights, 4,
                                                     outRow + static_cast<std::size_t>(j) * Channels);
            }
        }
    }
}

using Filter = void (*)(const Image&, Image&);

template <template <int, bool> class Pick>
Filter variantOf(const Image& source)
{
    const bool srgb = source.colorSpace == 1;
    switch (source.pixelType) {
    case qvnmat::R8: return srgb ? Pick<1, true>::filter : Pick<1, false>::filter;
    case qvnmat::RGB8: return srgb ? Pick<3, true>::filter : Pick<3, false>::filter;
    default: return srgb ? Pick<4, true>::filter : Pick<4, false>::filter;
    }
}

template <int Channels, bool Srgb>
struct BoxVariant {
    static constexpr Filter filter = boxFilter<Channels, Srgb>;
};

template <int Channels, bool Srgb>
struct BilinearVariant {
    static constexpr Filter filter = bilinearFilter<Channels, Srgb>;
};

} // namespace

void boxDownsample(const Image& source, Image& target)
{
    if (!filterable(source, target))
        return;
    if (source.width < target.width && source.height < target.height) {
        variantOf<BilinearVariant>(source)(source, target);
        return;
    }
    variantOf<BoxVariant>(source)(source, target);
}

void resampleImage(const Image& source, Image& target)
{
    if (!filterable(source, target))
        return;
    variantOf<BilinearVariant>(source)(source, target);
}

} // namespace qvnx::image
