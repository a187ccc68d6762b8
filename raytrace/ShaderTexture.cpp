#include "raytrace/ShaderTexture.h"

#include <atomic>

#include <algorithm>
#include <cmath>

namespace qvn {
namespace {

double (*wrapFunctionOf(int mode))(double)
{
    switch (mode) {
    case 1: return wrapClamp;
    case 2: return wrapMirroredRepeat;
    default: return wrapRepeat;
    }
}

std::uint64_t sameIndex(std::uint64_t index, std::uint64_t, std::uint64_t) { return index; }

} // namespace

double wrapClamp(double x)
{
    if (x < 0.0)
        x = 0.0;
    return std::min(1.0, x);
}

double wrapMirroredRepeat(double x) { return 1.0 - std::fabs(2.0 * (x / 2.0 - std::floor(x / 2.0)) - 1.0); }

std::uint64_t flipRowIndex(std::uint64_t index, std::uint64_t width, std::uint64_t height)
{
    if (width == 0 || height == 0)
        return index;
    return index % width + width * (height - 1 - index / width);
}

ShaderTexture::ShaderTexture(const qvnmat::Image& source, const qvnx::image::MipLevels* levels)
    : image(source), mipLevels(levels)
{
    mipCount = levels ? levels->size() : 0;
    potWidth = qvnx::image::nearestPowerOfTwo(image.width);
    potHeight = qvnx::image::nearestPowerOfTwo(image.height);
    const auto& m = image.uvMatrix;
    const double sx = std::copysign(std::sqrt(m[0] * m[0] + m[1] * m[1]), m[0]);
    const double sy = std::copysign(std::sqrt(m[2] * m[2] + m[3] * m[3]), m[3]);
    texelAreaScale = static_cast<double>(image.width) * static_cast<double>(image.height) * sx * sy;
    wrapU = wrapFunctionOf(image.wrapS);
    wrapV = wrapFunctionOf(image.wrapT);
    texelIndex = image.rowOrder == 0 ? flipRowIndex : sameIndex;
}

bool sameTexelLayout(const ShaderTexture& a, const ShaderTexture& b)
{
    return a.image.width == b.image.width && a.image.height == b.image.height && a.potWidth == b.potWidth &&
           a.potHeight == b.potHeight && a.mipCount == b.mipCount && a.image.uvMatrix == b.image.uvMatrix &&
           a.wrapU == b.wrapU && a.wrapV == b.wrapV && a.texelIndex == b.texelIndex &&
           a.texelAreaScale == b.texelAreaScale;
}

std::uint64_t nextTexelLayoutId()
{
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1) + 1;
}

const std::uint8_t* ShaderTexture::levelPixels(std::uint64_t level) const
{
    if (level == 0)
        return image.data.get();
    if (!mipLevels || level > mipLevels->size())
        return nullptr;
    const std::vector<std::uint8_t>& entry = (*mipLevels)[level - 1];
    return entry.empty() ? nullptr : entry.data();
}

void ShaderTexture::fetchTexel(std::array<double, 4>& rgba, std::uint64_t, std::uint64_t) const
{
    rgba = {0.0, 0.0, 0.0, 0.0};
}

void ShaderTextureR8::fetchTexel(std::array<double, 4>& rgba, std::uint64_t i, std::uint64_t level) const
{
    if (const std::uint8_t* p = levelPixels(level))
        texel_reads::readR8(rgba, p, i);
    else
        rgba = {0.0, 0.0, 0.0, 0.0};
}

void ShaderTextureRGB8::fetchTexel(std::array<double, 4>& rgba, std::uint64_t i, std::uint64_t level) const
{
    if (const std::uint8_t* p = levelPixels(level))
        texel_reads::readRGB8(rgba, p, i);
    else
        rgba = {0.0, 0.0, 0.0, 0.0};
}

void ShaderTextureRGBA8::fetchTexel(std::array<double, 4>& rgba, std::uint64_t i, std::uint64_t level) const
{
    if (const std::uint8_t* p = levelPixels(level))
        texel_reads::readRGBA8(rgba, p, i);
    else
        rgba = {0.0, 0.0, 0.0, 0.0};
}

void ShaderTextureR32F::fetchTexel(std::array<double, 4>& rgba, std::uint64_t i, std::uint64_t level) const
{
    if (const std::uint8_t* p = levelPixels(level))
        texel_reads::readR32F(rgba, p, i);
    else
        rgba = {0.0, 0.0, 0.0, 0.0};
}

void ShaderTextureRGB32F::fetchTexel(std::array<double, 4>& rgba, std::uint64_t i, std::uint64_t level) const
{
    if (const std::uint8_t* p = levelPixels(level))
        texel_reads::readRGB32F(rgba, p, i);
    else
        rgba = {0.0, 0.0, 0.0, 0.0};
}

void ShaderTextureRGBA32F::fetchTexel(std::array<double, 4>& rgba, std::uint64_t i, std::uint64_t level) const
{
    if (const std::uint8_t* p = levelPixels(level))
        texel_reads::readRGBA32F(rgba, p, i);
    else
        rgba = {0.0, 0.0, 0.0, 0.0};
}

std::shared_ptr<ShaderTexture> makeShaderTexture(const qvnmat::Image& image, const qvnx::image::MipLevels* mipLevels)
{
    switch (image.pixelType) {
    case qvnmat::RGB8: return std::make_shared<ShaderTextureRGB8>(image, mipLevels);
    case qvnmat::RGBA8: return std::make_shared<ShaderTextureRGBA8>(image, mipLevels);
    case qvnmat::R32F: return std::make_shared<ShaderTextureR32F>(image, mipLevels);
    case qvnmat::RGB32F: return std::make_shared<ShaderTextureRGB32F>(image, mipLevels);
    case qvnmat::RGBA32F: return std::make_shared<ShaderTextureRGBA32F>(image, mipLevels);
    default: return std::make_shared<ShaderTextureR8>(image, mipLevels);
    }
}

} // namespace qvn
