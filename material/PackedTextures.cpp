#include "material/PackedTextures.h"

#include "material/ImageOps.h"
#include "material/SlotMaterial.h"

#include <algorithm>
#include <array>
#include <optional>

namespace qvnmat {

std::shared_ptr<Texture> findCommonPackedSource(const std::vector<PackedInput>& inputs)
{
    std::shared_ptr<Texture> referenceTexture;
    bool sameSourceName = true;
    for (const auto& [texture, code] : inputs) {
        if (!texture)
            continue;
        if (!texture->image)
            return nullptr;
        const TextureImage& image = *texture->image;
        const TextureImage::ImageSource& source = image.getSource();
        if (image.getChannelMask() != code || (code & source.channelMask) != code)
            return nullptr;
        if (!referenceTexture) {
            referenceTexture = texture;
            continue;
        }
        const TextureImage& reference = *referenceTexture->image;
        // The same record: same file, or the same shared bytes (not merely equal ones).
        if (!source.equals(reference.getSource()))
            return nullptr;
        if (image.getSourceName() != reference.getSourceName())
            sameSourceName = false;
    }
    if (!referenceTexture)
        return nullptr;
    const std::shared_ptr<TextureImage>& reference = referenceTexture->image;
    const TextureImage::ImageSource& source = reference->getSource();
    if (source.kind == TextureImage::ImageSource::None || !source.isAvailable())
        return nullptr;

    // Not read yet: it decodes from the packed file when someone needs its pixels.
    auto image = std::make_shared<TextureImage>();
    Image size;
    size.width = reference->getWidth();
    size.height = reference->getHeight();
    image->setImage(size);
    reference->adoptDerivation(*image, source.channelMask);
    image->setSourceName(std::string());
    if (sameSourceName)
        image->setName(reference->getSourceName());
    auto texture = makeTextureFromImage(image);
    texture->sampler = referenceTexture->sampler;
    return texture;
}

namespace {

bool hasImage(const std::shared_ptr<Texture>& texture) { return texture && texture->image; }

// The decoded pixels of an input, or null when it is absent or cannot be decoded (such an
// input contributes nothing, its channel takes the fill value).
const Image* pixelsOf(const std::shared_ptr<Texture>& texture)
{
    if (!hasImage(texture))
        return nullptr;
    const Image& image = texture->image->getImage();
    return image.data ? &image : nullptr;
}

// The pixels of a colour input. A one-channel 8-bit image is widened to grey RGB8 in
// expanded: the colour-and-alpha packing reads only RGB8 and RGBA8 images and would
// otherwise leave the whole packed texture zero, alpha included.
const Image* colorPixelsOf(const std::shared_ptr<Texture>& texture, Image& expanded)
{
    const Image* image = pixelsOf(texture);
    if (!image || image->pixelType != R8)
        return image;
    expanded = *image;
    expanded.pixelType = RGB8;
    if (!expanded.allocatePixels())
        return nullptr;
    const std::size_t texels = static_cast<std::size_t>(image->width * image->height);
    const std::uint8_t* in = image->data.get();
    std::uint8_t* out = expanded.data.get();
    for (std::size_t k = 0; k < texels; ++k)
        out[3 * k] = out[3 * k + 1] = out[3 * k + 2] = in[k];
    return &expanded;
}

// A value in [0, 1] as a byte: clamped, times 255, truncated (a NaN gives 0).
std::uint8_t unitToByte(double value)
{
    const double clamped = value > 0.0 ? std::min(value, 1.0) : 0.0;
    return static_cast<std::uint8_t>(clamped * 255.0);
}

// The packed texture being built and the packed source file it may refer back to.
struct Pack {
    std::shared_ptr<Texture> texture;
    std::shared_ptr<Texture> source;
    Image& pixels() const { return texture->image->getImage(); }
};

// The common frame of the packers: the packed size is the largest width by the largest
// height of the present inputs (read from their headers); with reuse and inputs of one size
// the packed source is searched; the sampler comes from the first present input in
// samplerOrder. No pack (empty texture) when no input is present.
Pack beginPack(const std::vector<PackedInput>& inputs, std::initializer_list<std::size_t> samplerOrder, PixelType type,
               bool reuseSource)
{
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::optional<std::array<std::uint64_t, 2>> first;
    bool match = true;
    for (const auto& [texture, code] : inputs) {
        if (!hasImage(texture))
            continue;
        const std::array<std::uint64_t, 2> size{texture->image->getWidth(), texture->image->getHeight()};
        width = std::max(width, size[0]);
        height = std::max(height, size[1]);
        if (!first)
            first = size;
        else if (*first != size)
            match = false;
    }
    Pack pack;
    if (width == 0 || height == 0)
        return pack;
    if (reuseSource && match)
        pack.source = findCommonPackedSource(inputs);
    pack.texture = makeTexture(width, height, type);
    for (const std::size_t index : samplerOrder) {
        if (hasImage(inputs[index].first)) {
            pack.texture->sampler = inputs[index].first->sampler;
            break;
        }
    }
    return pack;
}

// With a found source the packed image refers to the packed file (its pixels stay the
// packed ones) and takes the source image's name.
void adoptPackedSource(const Pack& pack)
{
    if (!pack.source)
        return;
    TextureImage& packed = *pack.texture->image;
    pack.source->image->adoptDerivation(packed, packed.getChannelMask());
    packed.setSourceName(std::string());
    packed.setName(pack.source->image->getName());
}

// The image's name, or its source name when it has none; the source name is copied too.
void nameAfter(TextureImage& packed, const TextureImage& image)
{
    packed.setName(image.getName().empty() ? image.getSourceName() : image.getName());
    packed.setSourceName(image.getSourceName());
}

// Two single-channel inputs in red and green, blue 0; a missing channel takes the slot's
// value as a byte (0 without a value).
std::shared_ptr<Texture> packTwoChannels(const SlotMaterial& material, AttributeSlot redSlot, AttributeSlot greenSlot,
                                         bool reuseSource)
{
    const std::shared_ptr<Texture> red = material.getTexture(redSlot);
    const std::shared_ptr<Texture> green = material.getTexture(greenSlot);
    const Pack pack = beginPack({{red, 1}, {green, 2}}, {0, 1}, RGB8, reuseSource);
    if (!pack.texture)
        return nullptr;
    const auto fill = [&](AttributeSlot slot) {
        const MaterialValue* value = material.getValue(slot);
        return value ? unitToByte((*value)[0]) : std::uint8_t{0};
    };
    packChannelsRGB(pixelsOf(red), pixelsOf(green), nullptr, fill(redSlot), fill(greenSlot), 0, pack.pixels());
    adoptPackedSource(pack);
    return pack.texture;
}

// Colour in red, green and blue, a scalar in alpha; a missing input is filled with the
// given bytes.
std::shared_ptr<Texture> packColorAndScalar(const SlotMaterial& material, AttributeSlot colorSlot,
                                            AttributeSlot scalarSlot, bool reuseSource,
                                            const std::array<std::uint8_t, 3>& colorFill, std::uint8_t scalarFill)
{
    const std::shared_ptr<Texture> color = material.getTexture(colorSlot);
    const std::shared_ptr<Texture> scalar = material.getTexture(scalarSlot);
    const Pack pack = beginPack({{color, 7}, {scalar, 8}}, {0, 1}, RGBA8, reuseSource);
    if (!pack.texture)
        return nullptr;
    Image expanded;
    const Image* colorPixels = colorPixelsOf(color, expanded);
    const Image* scalarPixels = pixelsOf(scalar);
    packColorAlpha(colorPixels, scalarPixels, colorPixels ? std::nullopt : std::optional(colorFill),
                   scalarPixels ? std::nullopt : std::optional(scalarFill), pack.pixels(), false, false);
    adoptPackedSource(pack);
    return pack.texture;
}

// The colour-and-scalar packing where a missing input takes the slot's value, or the kind's
// default when the slot has no value either.
std::shared_ptr<Texture> packColorWithDefaults(const SlotMaterial& material, AttributeSlot colorSlot,
                                               AttributeSlot scalarSlot, bool reuseSource)
{
    const auto valueOf = [&](AttributeSlot slot) {
        const MaterialValue* value = material.getValue(slot);
        return value ? *value : material.defaultValue(slot);
    };
    const MaterialValue color = valueOf(colorSlot);
    return packColorAndScalar(material, colorSlot, scalarSlot, reuseSource,
                              {unitToByte(color[0]), unitToByte(color[1]), unitToByte(color[2])},
                              unitToByte(valueOf(scalarSlot)[0]));
}

} // namespace

std::shared_ptr<Texture> SlotMaterial::packMetallicRoughness(int mode, bool reuseSource) const
{
    if (mode != MetallicRoughness && mode != OcclusionRoughnessMetallic)
        return nullptr;
    const std::shared_ptr<Texture> occlusion = mode == OcclusionRoughnessMetallic ? getTexture(Occlusion) : nullptr;
    const std::shared_ptr<Texture> roughness = getTexture(Roughness);
    const std::shared_ptr<Texture> metallic = getTexture(Metallic);
    const Pack pack = beginPack({{occlusion, 1}, {roughness, 2}, {metallic, 4}}, {0, 1, 2}, RGB8, reuseSource);
    if (!pack.texture)
        return nullptr;

    // A missing texture is filled with 255 so that the exported factor alone decides the
    // channel; only a factor of exactly 0 gives 0.
    const auto fill = [&](AttributeSlot slot) {
        const MaterialValue* value = getValue(slot);
        return (value && (*value)[0] == 0.0) ? std::uint8_t{0} : std::uint8_t{255};
    };
    const std::uint8_t red = mode == OcclusionRoughnessMetallic ? 255 : 0;
    packChannelsRGB(pixelsOf(occlusion), pixelsOf(roughness), pixelsOf(metallic), red, fill(Roughness), fill(Metallic),
                    pack.pixels());

    TextureImage& packed = *pack.texture->image;
    if (pack.source) {
        adoptPackedSource(pack);
        nameAfter(packed, *pack.source->image);
    } else if (mode == OcclusionRoughnessMetallic) {
        for (const std::shared_ptr<Texture>& input : {roughness, metallic, occlusion}) {
            if (hasImage(input)) {
                nameAfter(packed, *input->image);
                break;
            }
        }
    }
    return pack.texture;
}

std::shared_ptr<Texture> SlotMaterial::packClearcoatTextures(bool reuseSource) const
{
    return packTwoChannels(*this, Clearcoat, ClearcoatRoughness, reuseSource);
}

std::shared_ptr<Texture> SlotMaterial::packIridescenceTextures(bool reuseSource) const
{
    return packTwoChannels(*this, Iridescence, IridescenceThickness, reuseSource);
}

std::shared_ptr<Texture> SlotMaterial::packThicknessTextures(bool reuseSource) const
{
    const std::shared_ptr<Texture> thickness = getTexture(Thickness);
    const Pack pack = beginPack({{thickness, 2}}, {0}, RGB8, reuseSource);
    if (!pack.texture)
        return nullptr;
    packChannelsRGB(nullptr, pixelsOf(thickness), nullptr, 0, 0, 0, pack.pixels());
    adoptPackedSource(pack);
    return pack.texture;
}

std::shared_ptr<Texture> SlotMaterial::packColorWithScalar(AttributeSlot colorSlot, AttributeSlot scalarSlot,
                                                           bool reuseSource) const
{
    const std::shared_ptr<Texture> color = getTexture(colorSlot);
    const std::shared_ptr<Texture> scalar = getTexture(scalarSlot);
    if (color && !scalar)
        return color;
    // A missing colour is white and a missing scalar 255.
    return packColorAndScalar(*this, colorSlot, scalarSlot, reuseSource, {255, 255, 255}, 255);
}

std::shared_ptr<Texture> SlotMaterial::packSheenTextures(bool reuseSource) const
{
    const std::shared_ptr<Texture> color = getTexture(SheenColor);
    if (color && !getTexture(SheenRoughness))
        return color;
    return packColorWithDefaults(*this, SheenColor, SheenRoughness, reuseSource);
}

std::shared_ptr<Texture> SlotMaterial::packSpecularGlossiness(bool reuseSource) const
{
    return packColorWithDefaults(*this, Specular, Glossiness, reuseSource);
}

std::shared_ptr<TextureInstance> SlotMaterial::getExportTexture(ExportTextureType type) const
{
    const ExportTextureInfo info = exportTextureInfo(type);
    const auto instanceOf = [](std::shared_ptr<Texture> texture) {
        return texture ? makeTextureInstance(std::move(texture)) : nullptr;
    };
    switch (info.source) {
    case ExportSource::Slot: return getTextureInstance(info.slot);
    case ExportSource::NormalLookup: return getNormalTexture();
    case ExportSource::NormalWithHeight: {
        const std::shared_ptr<TextureInstance> normal = getNormalTexture();
        const Image* normalPixels = normal ? pixelsOf(normal->texture) : nullptr;
        const Image* heightPixels = pixelsOf(getTexture(Displacement));
        if (!normalPixels || !heightPixels)
            return nullptr;
        return instanceOf(packNormalAndHeight(*normalPixels, *heightPixels));
    }
    case ExportSource::PackMetallicRoughness: return instanceOf(packMetallicRoughness(MetallicRoughness, false));
    case ExportSource::PackOcclusionRoughnessMetallic:
        return instanceOf(packMetallicRoughness(OcclusionRoughnessMetallic, false));
    case ExportSource::PackSpecularGlossiness: return instanceOf(packSpecularGlossiness(false));
    case ExportSource::None: break;
    }
    return nullptr;
}

} // namespace qvnmat
