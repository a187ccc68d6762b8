#pragma once

#include "image/MipPyramid.h"
#include "material/Image.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

namespace qvn {

// Wrap functions of the shader textures, by the image's wrap codes (0 repeat, 1 clamp,
// 2 mirror).
inline double wrapRepeat(double x) { return x - std::floor(x); }
double wrapClamp(double x);
double wrapMirroredRepeat(double x);

// The index of the same column in the vertically mirrored row: i mod width + width *
// (height - 1 - i div width).
std::uint64_t flipRowIndex(std::uint64_t index, std::uint64_t width, std::uint64_t height);

// How a shader texture stores its samples, so that the filters can read texels directly
// instead of through fetchTexel: `Other` leaves every read to fetchTexel.
enum class TexelLayout : std::uint8_t { Other, R8, RGB8, RGBA8, R32F, RGB32F, RGBA32F };

// Texel i of a level's pixels as the typed shader textures fetch it.
namespace texel_reads {

inline constexpr double kByteScale = 1.0 / 255.0;

[[gnu::always_inline]] inline void readR8(std::array<double, 4>& rgba, const std::uint8_t* p, std::uint64_t i)
{
    const double v = p[i] * kByteScale;
    rgba = {v, v, v, 1.0};
}

[[gnu::always_inline]] inline void readRGB8(std::array<double, 4>& rgba, const std::uint8_t* p, std::uint64_t i)
{
    rgba = {p[3 * i] * kByteScale, p[3 * i + 1] * kByteScale, p[3 * i + 2] * kByteScale, 1.0};
}

[[gnu::always_inline]] inline void readRGBA8(std::array<double, 4>& rgba, const std::uint8_t* p, std::uint64_t i)
{
    rgba = {p[4 * i] * kByteScale, p[4 * i + 1] * kByteScale, p[4 * i + 2] * kByteScale, p[4 * i + 3] * kByteScale};
}

inline const float* asFloats(const std::uint8_t* p) { return reinterpret_cast<const float*>(p); }

[[gnu::always_inline]] inline void readR32F(std::array<double, 4>& rgba, const std::uint8_t* p, std::uint64_t i)
{
    const double f = asFloats(p)[i];
    rgba = {f, f, f, 1.0};
}

[[gnu::always_inline]] inline void readRGB32F(std::array<double, 4>& rgba, const std::uint8_t* p, std::uint64_t i)
{
    const float* f = asFloats(p);
    rgba = {f[3 * i], f[3 * i + 1], f[3 * i + 2], 1.0};
}

[[gnu::always_inline]] inline void readRGBA32F(std::array<double, 4>& rgba, const std::uint8_t* p, std::uint64_t i)
{
    const float* f = asFloats(p);
    rgba = {f[4 * i], f[4 * i + 1], f[4 * i + 2], f[4 * i + 3]};
}

} // namespace texel_reads

// A read-only view over one decoded image and its mip pyramid for the bakers and the
// renderer: the RGBA value of texel i of level l as four doubles (8-bit samples divided by
// 255, float samples as stored, no colour-space conversion). It neither copies the pixels
// nor owns the pyramid, which its creator keeps alive while the texture is used. Immutable
// after construction; any number of threads may fetch at once. This base class fetches
// (0, 0, 0, 0); makeShaderTexture picks the subclass of the pixel type.
class ShaderTexture {
public:
    ShaderTexture(const qvnmat::Image& image, const qvnx::image::MipLevels* mipLevels);
    virtual ~ShaderTexture() = default;

    // Texel `index` (a linear index into the level's pixels, after texelIndex) of `level`
    // (0 the image itself, l >= 1 pyramid entry l - 1). A level without pixels, or beyond
    // the pyramid, reads (0, 0, 0, 0).
    virtual void fetchTexel(std::array<double, 4>& rgba, std::uint64_t index, std::uint64_t level) const;

    qvnmat::Image image; // header copied from the source at construction
    const qvnx::image::MipLevels* mipLevels = nullptr;
    double (*wrapU)(double) = wrapRepeat;
    double (*wrapV)(double) = wrapRepeat;
    std::uint64_t (*texelIndex)(std::uint64_t, std::uint64_t, std::uint64_t) = nullptr;
    double texelAreaScale = 0.0; // width * height * sx * sy of the uv matrix
    std::uint64_t mipCount = 0;
    std::uint64_t potWidth = 1; // the power-of-two sizes the pyramid halves from
    std::uint64_t potHeight = 1;
    // Set by the typed subclasses; their fetchTexel reads texels exactly as texel_reads does.
    TexelLayout layout = TexelLayout::Other;
    // A number that only textures of the same texel layout (sameTexelLayout) share, unique
    // in the process, so that a read can reuse the footprint of an earlier one without
    // looking at the texture it came from; 0 for a texture not numbered (nextTexelLayoutId).
    std::uint64_t layoutId = 0;

    // The pixels of a level, or null when the level has none.
    const std::uint8_t* levelPixels(std::uint64_t level) const;
};

class ShaderTextureR8 : public ShaderTexture {
public:
    ShaderTextureR8(const qvnmat::Image& image, const qvnx::image::MipLevels* mipLevels)
        : ShaderTexture(image, mipLevels)
    {
        layout = TexelLayout::R8;
    }
    void fetchTexel(std::array<double, 4>& rgba, std::uint64_t index, std::uint64_t level) const override;
};

class ShaderTextureRGB8 : public ShaderTexture {
public:
    ShaderTextureRGB8(const qvnmat::Image& image, const qvnx::image::MipLevels* mipLevels)
        : ShaderTexture(image, mipLevels)
    {
        layout = TexelLayout::RGB8;
    }
    void fetchTexel(std::array<double, 4>& rgba, std::uint64_t index, std::uint64_t level) const override;
};

class ShaderTextureRGBA8 : public ShaderTexture {
public:
    ShaderTextureRGBA8(const qvnmat::Image& image, const qvnx::image::MipLevels* mipLevels)
        : ShaderTexture(image, mipLevels)
    {
        layout = TexelLayout::RGBA8;
    }
    void fetchTexel(std::array<double, 4>& rgba, std::uint64_t index, std::uint64_t level) const override;
};

class ShaderTextureR32F : public ShaderTexture {
public:
    ShaderTextureR32F(const qvnmat::Image& image, const qvnx::image::MipLevels* mipLevels)
        : ShaderTexture(image, mipLevels)
    {
        layout = TexelLayout::R32F;
    }
    void fetchTexel(std::array<double, 4>& rgba, std::uint64_t index, std::uint64_t level) const override;
};

class ShaderTextureRGB32F : public ShaderTexture {
public:
    ShaderTextureRGB32F(const qvnmat::Image& image, const qvnx::image::MipLevels* mipLevels)
        : ShaderTexture(image, mipLevels)
    {
        layout = TexelLayout::RGB32F;
    }
    void fetchTexel(std::array<double, 4>& rgba, std::uint64_t index, std::uint64_t level) const override;
};

class ShaderTextureRGBA32F : public ShaderTexture {
public:
    ShaderTextureRGBA32F(const qvnmat::Image& image, const qvnx::image::MipLevels* mipLevels)
        : ShaderTexture(image, mipLevels)
    {
        layout = TexelLayout::RGBA32F;
    }
    void fetchTexel(std::array<double, 4>& rgba, std::uint64_t index, std::uint64_t level) const override;
};

// Where one filtered read of a texture lands: for each of the one or two mip levels it
// blends, the level read, the four corner texels (indices into that level's pixels, in the
// order (x0, y0), (x1, y0), (x0, y1), (x1, y1)) and the bilinear weights, and the weight of
// the second level. It depends only on the texture's layout (sizes, pyramid depth, UV
// matrix, wrap modes, row order, texel area), not on its pixels, so the maps of one source
// that share a layout share it at one sample position.
struct TexelFootprint {
    struct Level {
        std::array<std::uint64_t, 4> corners{};
        double ax = 0.0;
        double ay = 0.0;
        std::uint64_t level = 0;
    };
    std::array<Level, 2> levels{};
    std::uint8_t levelCount = 0; // 0: the texture has no texels and reads (0, 0, 0, 0)
    double t = 0.0;              // the second level's weight when levelCount is 2
};

// True when every read lands on the same texels of a and b (see TexelFootprint).
bool sameTexelLayout(const ShaderTexture& a, const ShaderTexture& b);

// A layout number no texture has had yet.
std::uint64_t nextTexelLayoutId();

// The shader texture of the image's pixel type: R8 (and every type without a class of its
// own, read one byte per texel), RGB8, RGBA8, R32F, RGB32F or RGBA32F.
std::shared_ptr<ShaderTexture> makeShaderTexture(const qvnmat::Image& image, const qvnx::image::MipLevels* mipLevels);

} // namespace qvn
