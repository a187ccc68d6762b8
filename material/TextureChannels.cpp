#include "material/TextureChannels.h"

#include "material/SlotMaterial.h"
#include "material/TextureRegistry.h"

#include <cstddef>
#include <cstring>

namespace qvnmat {
namespace {

// A new texture of the image with a copy of the source texture's sampler (filters, wraps and
// sampler name); the texture name stays empty.
std::shared_ptr<Texture> textureWithSamplerOf(const std::shared_ptr<TextureImage>& image, const Texture& source)
{
    auto texture = makeTextureFromImage(image);
    texture->sampler = source.sampler;
    return texture;
}

// The texture of the source's colour part: the one registered under the default sampler,
// else a new one with the source's sampler, registered under that sampler. Only colour parts
// of textures with the default sampler are found again. Empty when the source has no
// pixels.
std::shared_ptr<Texture> colorPartTexture(const std::shared_ptr<Texture>& source, ITextureRegistry* registry)
{
    const std::shared_ptr<TextureImage> rgb = rgbPartOf(source->image, registry);
    if (!rgb)
        return nullptr;
    if (registry) {
        if (std::shared_ptr<Texture> found = registry->findDerived(rgb, TextureSampler{}))
            return found;
    }
    std::shared_ptr<Texture> texture = textureWithSamplerOf(rgb, *source);
    if (registry)
        registry->insert(texture, -1, nullptr, std::nullopt);
    return texture;
}

// Byte k of out becomes byte k * Stride of in. The stride is a constant here so that the
// compiler turns the loop into vector shuffles: the split runs on every packed texture of an
// import and on megapixel pictures.
template <std::size_t Stride>
void copyStrided(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        out[k] = in[k * Stride];
}

void copyChannel(const std::uint8_t* in, int channels, std::uint8_t* out, std::size_t count)
{
    switch (channels) {
    case 1: std::memcpy(out, in, count); break;
    case 2: copyStrided<2>(in, out, count); break;
    case 3: copyStrided<3>(in, out, count); break;
    default: copyStrided<4>(in, out, count); break;
    }
}

} // namespace

std::shared_ptr<TextureImage> rgbPartOf(const std::shared_ptr<TextureImage>& image, ITextureRegistry* registry)
{
    if (!image)
        return nullptr;
    if (registry) {
        if (std::shared_ptr<TextureImage> found = registry->findDerivedImage(image, kColorPartCode))
            return found;
    }
    const Image& source = image->getImage();
    if (!source.data)
        return nullptr;
    auto derived = std::make_shared<TextureImage>(source);
    if (!derived->getImage().dropAlpha())
        return nullptr;
    image->adoptDerivation(*derived, kColorPartCode);
    if (registry)
        registry->addDerivedImage(image, derived, kColorPartCode);
    return derived;
}

std::shared_ptr<Texture> SlotMaterial::setTextureChannel(const std::shared_ptr<Texture>& source, int channel,
                                                         AttributeSlot slot, bool force, ITextureRegistry* registry)
{
    if (!source || !source->image || channel < 0 || channel > 3)
        return nullptr;
    const std::shared_ptr<TextureImage>& sourceImage = source->image;
    const std::int32_t code = singleChannelCode(channel);

    std::shared_ptr<TextureImage> derived = registry ? registry->findDerivedImage(sourceImage, code) : nullptr;
    if (!derived) {
        const Image& pixels = sourceImage->getImage();
        const int channels = channelCountOf(pixels.pixelType);
        if (!isEightBitType(pixels.pixelType) || channel >= channels || !pixels.data)
            return nullptr;
        if (getTextureInstance(slot) && !force)
            return nullptr;
        derived = std::make_shared<TextureImage>(pixels.width, pixels.height, R8, singleChannelCode(0));
        Image& target = derived->getImage();
        target.rowOrder = pixels.rowOrder;
        sourceImage->adoptDerivation(*derived, code);
        // Both images are stored row after row without padding, so texel k of the target is
        // texel k of the source.
        copyChannel(pixels.data.get() + channel, channels, target.data.get(), *target.pixelByteCount());
        if (registry)
            registry->addDerivedImage(sourceImage, derived, code);
    }

    std::shared_ptr<Texture> texture = registry ? registry->findDerived(derived, source->sampler) : nullptr;
    if (!texture) {
        texture = textureWithSamplerOf(derived, *source);
        if (registry)
            registry->insert(texture, -1, nullptr, std::nullopt);
    }

    // An instance shared with other materials changes for all of them.
    if (const std::shared_ptr<TextureInstance> instance = getTextureInstance(slot))
        instance->texture = texture;
    else
        setTexture(slot, texture);
    return texture;
}

void SlotMaterial::setPackedTexture(TexturePacking mode, const std::shared_ptr<Texture>& texture,
                                    ITextureRegistry* registry)
{
    packingMode = mode;
    if (!texture)
        return;
    // A one- or two-channel packed image feeds every property from its first channel.
    const int c = (texture->image && texture->image->getChannelCount() > 2) ? 1 : 0;
    const int d = 2 * c;
    switch (mode) {
    case MetallicRoughness:
        setTextureChannel(texture, c, Roughness, false, registry);
        setTextureChannel(texture, d, Metallic, false, registry);
        break;
    case OcclusionRoughnessMetallic:
        setTextureChannel(texture, 0, Occlusion, false, registry);
        setTextureChannel(texture, c, Roughness, false, registry);
        setTextureChannel(texture, d, Metallic, false, registry);
        break;
    case OcclusionMetallic:
        setTextureChannel(texture, 0, Occlusion, false, registry);
        setTextureChannel(texture, d, Metallic, false, registry);
        break;
    case OcclusionRoughness:
        setTextureChannel(texture, 0, Occlusion, false, registry);
        setTextureChannel(texture, c, Roughness, false, registry);
        break;
    default: break;
    }
}

void SlotMaterial::setOcclusionTexture(const std::shared_ptr<Texture>& texture, ITextureRegistry* registry)
{
    setTextureChannel(texture, 0, Occlusion, false, registry);
}

void SlotMaterial::setClearcoatTexture(const std::shared_ptr<Texture>& texture, ITextureRegistry* registry)
{
    if (!texture)
        return;
    setTextureChannel(texture, 0, Clearcoat, false, registry);
    setTextureChannel(texture, 1, ClearcoatRoughness, false, registry);
}

void SlotMaterial::setIridescenceTexture(const std::shared_ptr<Texture>& texture, ITextureRegistry* registry)
{
    if (!texture)
        return;
    setTextureChannel(texture, 0, Iridescence, false, registry);
    setTextureChannel(texture, 1, IridescenceThickness, false, registry);
}

namespace {

// The colour-and-alpha family: the alpha of an image that is already decoded and not
// opaque goes to the alpha slot, the colour part to the colour slot.
void setColorAndAlphaTexture(SlotMaterial& material, const std::shared_ptr<Texture>& texture, AttributeSlot colorSlot,
                             AttributeSlot alphaSlot, ITextureRegistry* registry)
{
    if (!texture || !texture->image)
        return;
    if (texture->image->hasAlpha(false))
        material.setTextureChannel(texture, 3, alphaSlot, false, registry);
    // An image without pixels keeps its texture on the colour slot rather than losing it.
    std::shared_ptr<Texture> color = colorPartTexture(texture, registry);
    material.setTexture(colorSlot, color ? color : texture);
}

} // namespace

void SlotMaterial::setSheenTexture(const std::shared_ptr<Texture>& texture, ITextureRegistry* registry)
{
    setColorAndAlphaTexture(*this, texture, SheenColor, SheenRoughness, registry);
}

void SlotMaterial::setSpecularGlossinessTexture(const std::shared_ptr<Texture>& texture, ITextureRegistry* registry)
{
    setColorAndAlphaTexture(*this, texture, Specular, Glossiness, registry);
}

void SlotMaterial::setSpecularTexture(const std::shared_ptr<Texture>& texture, ITextureRegistry* registry)
{
    setColorAndAlphaTexture(*this, texture, SpecularColor, SpecularValue, registry);
}

void SlotMaterial::setTextureSplittingAlpha(const std::shared_ptr<Texture>& texture, AttributeSlot slot,
                                            ITextureRegistry* registry, std::int32_t uvSet,
                                            const TextureTransform& transform)
{
    if (!texture)
        return;
    std::shared_ptr<Texture> color;
    if (texture->image && texture->image->getPixelType() == RGBA8)
        color = colorPartTexture(texture, registry);
    setTexture(slot, color ? color : texture, uvSet, transform);
}

} // namespace qvnmat
