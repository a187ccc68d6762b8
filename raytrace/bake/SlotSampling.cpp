#include "raytrace/bake/SlotSampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qvn {

namespace {

// The column or row index brought into a level of size `size`: clamped, or wrapped with
// the result in [0, size - 1]. A power-of-two size wraps by a mask, which gives the same
// index without a division.
std::int64_t levelIndex(std::int64_t i, std::int64_t size, bool clamp)
{
    if (clamp)
        return std::clamp<std::int64_t>(i, 0, size - 1);
    if ((size & (size - 1)) == 0)
        return i & (size - 1);
    const std::int64_t m = i % size;
    return m < 0 ? m + size : m;
}

// The low 32 bits as a signed integer, with values outside that range saturated rather
// than left undefined.
std::int32_t floorToInt32(double x)
{
    const double f = std::floor(x);
    if (!(f > -2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    if (!(f < 2147483647.0))
        return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(f);
}

// The first N components of the blend (1 - t) a + t b.
template <std::size_t N = 4>
[[gnu::always_inline]] inline void lerpInto(std::array<double, 4>& out, const std::array<double, 4>& a,
                                            const std::array<double, 4>& b, double t)
{
    for (std::size_t k = 0; k < N; ++k)
        out[k] = (1.0 - t) * a[k] + t * b[k];
}

// wrap(x), with the common repeat wrap inlined rather than called through the pointer.
double wrapped(double (*wrap)(double), double x) { return wrap == wrapRepeat ? wrapRepeat(x) : wrap(x); }

// The bilinear blend of the four corner texels (x0, y0), (x1, y0), (x0, y1), (x1, y1) that
// fetch(t, k) gives for k = 0 .. 3, in its first N components: a caller that keeps fewer
// than four components does not pay for the others.
template <std::size_t N, class Fetch>
[[gnu::always_inline]] inline void blendTexels(std::array<double, 4>& out, double ax, double ay, Fetch fetch)
{
    std::array<double, 4> t00, t10, t01, t11;
    fetch(t00, 0);
    fetch(t10, 1);
    fetch(t01, 2);
    fetch(t11, 3);
    std::array<double, 4> top;
    std::array<double, 4> bottom;
    lerpInto<N>(top, t00, t10, ax);
    lerpInto<N>(bottom, t01, t11, ax);
    lerpInto<N>(out, top, bottom, ay);
}

// The corner fetch of a typed texture, its read a template argument so that it is inlined.
template <auto Read>
struct TypedCorners {
    const std::uint8_t* pixels;
    const std::array<std::uint64_t, 4>& corners;
    [[gnu::always_inline]] void operator()(std::array<double, 4>& t, std::size_t k) const
    {
        Read(t, pixels, corners[k]);
    }
};

} // namespace

double textureLevelOfDetail(const ShaderTexture& texture, double footprint)
{
    const double area = footprint * texture.texelAreaScale;
    if (std::isnan(area))
        return area;
    if (area <= 0.0)
        return 0.0;
    return std::max(0.0, 0.5 * std::log2(area));
}

namespace {

// Where a bilinear read of `level` at wrapped coordinates (u, v) lands; false when the
// level has no texels.
bool bilinearFootprint(const ShaderTexture& texture, double u, double v, std::uint64_t level,
                       TexelFootprint::Level& out)
{
    std::uint64_t w = texture.image.width;
    std::uint64_t h = texture.image.height;
    if (level >= 1) {
        w = std::max<std::uint64_t>(1, level < 64 ? texture.potWidth >> level : 0);
        h = std::max<std::uint64_t>(1, level < 64 ? texture.potHeight >> level : 0);
    }
    if (w == 0 || h == 0)
        return false;
    const double px = double(w) * u - 0.5;
    const double py = double(h) * v - 0.5;
    const std::int32_t fx = floorToInt32(px);
    const std::int32_t fy = floorToInt32(py);
    out.ax = px - fx;
    out.ay = py - fy;
    // The one wrap mode of the S axis serves both axes here.
    const bool clamp = texture.wrapU == wrapClamp;
    const std::int64_t sw = std::int64_t(w);
    const std::int64_t sh = std::int64_t(h);
    const std::int64_t x0 = levelIndex(fx, sw, clamp);
    const std::int64_t x1 = levelIndex(std::int64_t(fx) + 1, sw, clamp);
    const std::int64_t y0 = levelIndex(fy, sh, clamp);
    const std::int64_t y1 = levelIndex(std::int64_t(fy) + 1, sh, clamp);
    out.level = std::min(level, texture.mipCount);
    // The pyramid's levels are laid out in the image's own row order, so every level, not
    // only the image itself, maps its rows like the image: a bottom-up image read without
    // it gives its reduced levels upside down. The mirrored row is taken directly, the
    // index flipRowIndex gives, without dividing it up again.
    const bool flipped = texture.texelIndex == flipRowIndex;
    auto indexOf = [&](std::int64_t x, std::int64_t y) {
        std::uint64_t index;
        if (flipped) {
            index = std::uint64_t(x) + w * (h - 1 - std::uint64_t(y));
        } else {
            index = std::uint64_t(y) * w + std::uint64_t(x);
            if (texture.texelIndex != nullptr)
                index = texture.texelIndex(index, w, h);
        }
        return index;
    };
    out.corners = {indexOf(x0, y0), indexOf(x1, y0), indexOf(x0, y1), indexOf(x1, y1)};
    return true;
}

// The bilinear blend of the corner texels of one level's footprint, first N components.
template <std::size_t N>
void blendLevel(const ShaderTexture& texture, const TexelFootprint::Level& at, std::array<double, 4>& out)
{
    const std::array<std::uint64_t, 4>& corners = at.corners;
    const std::uint8_t* pixels = texture.layout == TexelLayout::Other ? nullptr : texture.levelPixels(at.level);
    if (pixels == nullptr) {
        blendTexels<N>(out, at.ax, at.ay,
                       [&](std::array<double, 4>& t, std::size_t k) { texture.fetchTexel(t, corners[k], at.level); });
        return;
    }
    // The typed textures read their level's pixels directly, as their fetchTexel would.
    const double ax = at.ax, ay = at.ay;
    switch (texture.layout) {
    case TexelLayout::R8: blendTexels<N>(out, ax, ay, TypedCorners<texel_reads::readR8>{pixels, corners}); return;
    case TexelLayout::RGB8: blendTexels<N>(out, ax, ay, TypedCorners<texel_reads::readRGB8>{pixels, corners}); return;
    case TexelLayout::RGBA8: blendTexels<N>(out, ax, ay, TypedCorners<texel_reads::readRGBA8>{pixels, corners}); return;
    case TexelLayout::R32F: blendTexels<N>(out, ax, ay, TypedCorners<texel_reads::readR32F>{pixels, corners}); return;
    case TexelLayout::RGB32F:
        blendTexels<N>(out, ax, ay, TypedCorners<texel_reads::readRGB32F>{pixels, corners});
        return;
    case TexelLayout::RGBA32F:
        blendTexels<N>(out, ax, ay, TypedCorners<texel_reads::readRGBA32F>{pixels, corners});
        return;
    case TexelLayout::Other: return;
    }
}

// Where a trilinear read at texture coordinates (u, v) for a level of detail lands.
void trilinearFootprint(const ShaderTexture& texture, double u, double v, double lod, TexelFootprint& out)
{
    out.levelCount = 0;
    if (texture.image.width == 0 || texture.image.height == 0)
        return;
    const auto& m = texture.image.uvMatrix;
    const double x = wrapped(texture.wrapU, m[0] * u + m[2] * v + m[4]);
    const double y = wrapped(texture.wrapV, m[1] * u + m[3] * v + m[5]);
    // A NaN level (from a degenerate footprint) reads the base level; an infinite one the
    // last level.
    const double level = std::isnan(lod) ? 0.0 : std::clamp(lod, 0.0, double(texture.mipCount));
    const double l0 = std::floor(level);
    const double l1 = std::ceil(level);
    // Levels 1 and up have at least one texel, and level 0 has some here.
    bilinearFootprint(texture, x, y, std::uint64_t(l0), out.levels[0]);
    out.levelCount = 1;
    if (l0 != l1) {
        bilinearFootprint(texture, x, y, std::uint64_t(l1), out.levels[1]);
        out.levelCount = 2;
        out.t = level - l0;
    }
}

// The filtered read at a footprint, first N components.
template <std::size_t N>
void blendFootprint(const ShaderTexture& texture, const TexelFootprint& footprint, std::array<double, 4>& out)
{
    if (footprint.levelCount == 0) {
        out = {0.0, 0.0, 0.0, 0.0};
        return;
    }
    if (footprint.levelCount == 1) {
        blendLevel<N>(texture, footprint.levels[0], out);
        return;
    }
    std::array<double, 4> a;
    std::array<double, 4> b;
    blendLevel<N>(texture, footprint.levels[0], a);
    blendLevel<N>(texture, footprint.levels[1], b);
    lerpInto<N>(out, a, b, footprint.t);
}

} // namespace

void sampleTextureBilinear(const ShaderTexture& texture, std::array<double, 4>& out, double u, double v,
                           std::uint64_t level)
{
    TexelFootprint::Level at;
    if (!bilinearFootprint(texture, u, v, level, at)) {
        out = {0.0, 0.0, 0.0, 0.0};
        return;
    }
    blendLevel<4>(texture, at, out);
}

void sampleTextureTrilinear(const ShaderTexture& texture, std::array<double, 4>& out, double u, double v, double lod)
{
    TexelFootprint footprint;
    trilinearFootprint(texture, u, v, lod, footprint);
    blendFootprint<4>(texture, footprint, out);
}

void sampleSlotSource(const raytrace::RayCaster& source, const BakeSlotSampler& sampler, const ShadingPoint& point,
                      int n, double* out)
{
    std::array<double, 4> value{0.0, 0.0, 0.0, 0.0};
    bool contributed = false;
    bool fromMaterial = false;
    if (const MaterialChannel* channel = sampler.channelOf(point.materialId)) {
        fromMaterial = true;
        contributed = true;
        // The channel's index in `sources` is the material id, so the table indexed by
        // material id holds the texture of (channel image, channel index).
        const ShaderTexture* texture = sampler.textureOf(point.materialId);
        const std::size_t set = std::size_t(channel->uvSet);
        if (texture != nullptr && channel->uvSet >= 0 && set < kMaxShadingUvSets) {
            const ShadingUv& uv = point.uvSets[set];
            // The maps of one source mostly share their layout: the footprint of the last
            // read at this point serves every texture of the same layout number. A texture
            // without a number finds its own footprint each time.
            const bool cached = texture->layoutId != 0 && uv.footprintLayout == texture->layoutId &&
                                uv.footprintUv == uv.uv && uv.footprintArea == uv.footprint;
            if (!cached) {
                trilinearFootprint(*texture, uv.uv[0], uv.uv[1], textureLevelOfDetail(*texture, uv.footprint),
                                   uv.texelFootprint);
                uv.footprintLayout = texture->layoutId;
                uv.footprintUv = uv.uv;
                uv.footprintArea = uv.footprint;
            }
            // Only the first n components reach out, so only those are filtered.
            std::array<double, 4> texel{0.0, 0.0, 0.0, 0.0};
            if (n == 1)
                blendFootprint<1>(*texture, uv.texelFootprint, texel);
            else if (n == 3)
                blendFootprint<3>(*texture, uv.texelFootprint, texel);
            else
                blendFootprint<4>(*texture, uv.texelFootprint, texel);
            for (std::size_t k = 0; k < 4; ++k)
                value[k] = texel[k] * channel->factor[k];
        } else {
            value = channel->factor;
        }
    }
    if (sampler.colourSet >= 0) {
        const raytrace::TriangleLocation location = source.locateTriangle(point.sourcePrimitive);
        const std::size_t set = std::size_t(sampler.colourSet);
        std::int32_t tag = 0;
        if (location.mesh < source.meshViews.size() && set < source.meshViews[location.mesh].colourSets.size())
            tag = source.meshViews[location.mesh].colourSets[set].tag;
        std::array<double, 4> c;
        if ((tag == kColourSetColour || tag == kColourSetAlphaValue) &&
            source.interpolatedColour(set, point.sourcePrimitive, point.w0, point.w1, c)) {
            std::array<double, 4> factor;
            if (tag == kColourSetColour) {
                const double e = 0.45454545454545453;
                factor = {std::pow(c[0], e), std::pow(c[1], e), std::pow(c[2], e), c[3]};
            } else {
                factor = {c[3], c[3], c[3], c[3]};
            }
            for (std::size_t k = 0; k < 4; ++k)
                value[k] = fromMaterial ? value[k] * factor[k] : factor[k];
            contributed = true;
        }
    }
    if (!contributed)
        value = sampler.defaultValue;
    for (int k = 0; k < n && k < 4; ++k)
        out[k] = value[std::size_t(k)];
}

} // namespace qvn
