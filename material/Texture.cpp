/*
 * Implements textures and their use on material slots: a TextureInstance points at a Texture,
 * which pairs a shared image with its sampler. Copying a Texture copies only the pointer to the
 * image, so copies keep using the same pixels. applySampler and applyTransform carry the settings
 * the other way, translating glTF numbers and the UV transform into fields of an Image that the
 * caller passes in.
 */
#include "material/Texture.h"

#include <cmath>

namespace qvnmat {

int wrapCodeOf(std::int32_t glWrap)
{
    switch (glWrap) {
    case TextureSampler::kClampToEdge: return 1;
    case TextureSampler::kMirroredRepeat: return 2;
    default: return 0;
    }
}

int filterCodeOf(std::int32_t glFilter)
{
    if (glFilter == TextureSampler::kNearest)
        return 0;
    if (glFilter >= 9984 && glFilter <= 9987)
        return glFilter - 9984 + 2;
    // An unset filter (-1) also ends here, so a sampler without filters gives the same code as
    // 9729.
    return 1;
}

Texture::Texture(std::shared_ptr<TextureImage> image) : image(std::move(image)) {}

Texture::Texture(std::uint64_t width, std::uint64_t height, PixelType type)
    : image(std::make_shared<TextureImage>(width, height, type, TextureImage::kTypeMask))
{
}

std::shared_ptr<Texture> makeTextureFromImage(std::shared_ptr<TextureImage> image)
{
    return std::make_shared<Texture>(std::move(image));
}

std::shared_ptr<Texture> makeTexture(std::uint64_t width, std::uint64_t height, PixelType type)
{
    return std::make_shared<Texture>(width, height, type);
}

TextureInstance::TextureInstance(std::shared_ptr<Texture> texture, std::int32_t texCoord,
                                 const TextureTransform& transform)
    : texture(std::move(texture)), transform(transform), texCoord(texCoord)
{
}

void TextureInstance::setTransform(std::int32_t uvSet, const TextureTransform& newTransform)
{
    // An override inside the new transform still wins over uvSet: with uvSet 1 and an override of
    // 2, getEffectiveTexCoord returns 2.
    texCoord = uvSet;
    transform = newTransform;
}

std::int32_t TextureInstance::getEffectiveTexCoord() const
{
    return transform.texCoordOverride >= 0 ? transform.texCoordOverride : texCoord;
}

bool TextureInstance::hasTransform() const
{
    // Written as negated equalities so that a NaN counts as a difference.
    return !(transform.offset[0] == 0.0) || !(transform.offset[1] == 0.0) || !(transform.rotation == 0.0) ||
           !(transform.scale[0] == 1.0) || !(transform.scale[1] == 1.0) || transform.texCoordOverride != -1;
}

std::shared_ptr<TextureInstance> TextureInstance::cloneWithTexture() const
{
    // Stays empty for an instance without a texture. Each call makes a new texture, so two
    // instances that shared one no longer do after cloning; TextureCloneCache keeps such sharing.
    std::shared_ptr<Texture> copy;
    if (texture)
        copy = std::make_shared<Texture>(*texture);
    return std::make_shared<TextureInstance>(std::move(copy), texCoord, transform);
}

void TextureInstance::applySampler(Image& image) const
{
    if (!texture)
        return;
    image.wrapS = wrapCodeOf(texture->sampler.wrapS);
    image.wrapT = wrapCodeOf(texture->sampler.wrapT);
    image.minFilter = filterCodeOf(texture->sampler.minFilter);
    image.magFilter = filterCodeOf(texture->sampler.magFilter);
}

namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

Matrix3 multiply(const Matrix3& a, const Matrix3& b)
{
    // Must start zeroed, because the loop adds into each element.
    Matrix3 product{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                product[i][j] += a[i][k] * b[k][j];
    return product;
}

} // namespace

void TextureInstance::applyTransform(Image& image) const
{
    // M = F T R S F, with F mapping v to 1 - v: the glTF transform works in a UV space
    // whose origin is the top-left corner, the mesh's UVs have it at the bottom-left.
    const Matrix3 flip{{{1, 0, 0}, {0, -1, 1}, {0, 0, 1}}};
    const Matrix3 translate{{{1, 0, transform.offset[0]}, {0, 1, transform.offset[1]}, {0, 0, 1}}};
    const double c = std::cos(transform.rotation);
    const double s = std::sin(transform.rotation);
    const Matrix3 rotate{{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
    const Matrix3 scale{{{transform.scale[0], 0, 0}, {0, transform.scale[1], 0}, {0, 0, 1}}};
    // The rightmost factor acts first: flip, scale, rotate, translate, flip back. An offset of
    // (0.25, 0.1) alone turns v into 1 - v, then 1.1 - v, then v - 0.1, so the translation ends up
    // as (0.25, -0.1).
    const Matrix3 m = multiply(multiply(multiply(multiply(flip, translate), rotate), scale), flip);
    // Stored column by column without the bottom row, which is 0, 0, 1 in each factor and so in
    // the product.
    image.uvMatrix = {m[0][0], m[1][0], m[0][1], m[1][1], m[0][2], m[1][2]};
}

std::shared_ptr<TextureInstance> makeTextureInstance(std::shared_ptr<Texture> texture)
{
    return std::make_shared<TextureInstance>(std::move(texture), 0, TextureTransform{});
}

} // namespace qvnmat
