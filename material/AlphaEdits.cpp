/*
 * Moves a material between the ways of holding transparency: alpha inside the colour, a separate
 * Opacity slot, an alpha mode, or transmission. The two SlotMaterial members take alpha out of the
 * colour slot and raise an opaque material to BLEND once it has opacity. The two threshold edits
 * measure the Opacity image and step the mode down to MASK or OPAQUE. The last edit folds
 * transmission into the Opacity slot, by value or texel by texel, and sets BLEND. The threshold
 * edits do nothing until an Opacity texture with pixels exists, so a split has to run before them.
 */
#include "material/AlphaEdits.h"

#include "core/Log.h"
#include "material/SlotMaterial.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace qvnmat {

// ---- opacity split and alpha mode from opacity ----

void SlotMaterial::splitOpacityFromBaseColor(ITextureRegistry* registry, bool force)
{
    // Diffuse is used only when BaseColor has neither texture nor value; with both slots empty
    // there is no alpha to move.
    AttributeSlot colorSlot = BaseColor;
    if (!getTextureInstance(BaseColor) && !getValue(BaseColor)) {
        if (!getTextureInstance(Diffuse) && !getValue(Diffuse))
            return;
        colorSlot = Diffuse;
    }

    // These local shared pointers keep the earlier instance and texture alive after the slot gets
    // its split texture; the alpha, UV set and transform are read from them further down.
    const std::shared_ptr<TextureInstance> colorInstance = getTextureInstance(colorSlot);
    const std::shared_ptr<Texture> colorTexture = colorInstance ? colorInstance->texture : nullptr;
    if (colorTexture)
        setTextureSplittingAlpha(colorTexture, colorSlot, registry, colorInstance->getEffectiveTexCoord(),
                                 colorInstance->transform);

    // Without force an OPAQUE material keeps the alpha of its colour value and gets no
    // opacity texture; its colour texture has lost its alpha channel all the same.
    if (!force && alphaMode == OPAQUE)
        return;

    // The image held before the split still has its alpha.
    if (colorTexture && colorTexture->image && colorTexture->image->hasAlpha(false)) {
        setTextureChannel(colorTexture, 3, Opacity, false, registry);
        if (const std::shared_ptr<TextureInstance> opacity = getTextureInstance(Opacity))
            opacity->setTransform(colorInstance->getEffectiveTexCoord(), colorInstance->transform);
    }
    // The alpha moves instead of being copied, so it is not applied twice: a colour (0.2, 0.4,
    // 0.6, 0.5) becomes (0.2, 0.4, 0.6, 1.0) with Opacity 0.5 in all components.
    if (MaterialValue* color = getValue(colorSlot); color && (*color)[3] < 1.0) {
        const double alpha = (*color)[3];
        (*color)[3] = 1.0;
        setValue(Opacity, MaterialValue::all(alpha));
    }
}

void SlotMaterial::updateAlphaModeFromOpacity()
{
    // Only OPAQUE is ever raised; a MASK or BLEND chosen earlier stays. A value of 0.9995 still
    // counts as opaque, while an Opacity texture gives BLEND whatever its pixels hold.
    if (alphaMode != OPAQUE)
        return;
    const MaterialValue* opacity = getValue(Opacity);
    if ((opacity && (*opacity)[0] < 0.999) || getTextureInstance(Opacity))
        alphaMode = BLEND;
}

// ---- threshold edits of the import post-processing ----

namespace {

// The decoded Opacity image, or null without an Opacity texture or pixels.
const Image* opacityPixels(const SlotMaterial& material)
{
    // The returned pointer owns nothing: it relies on the material keeping its Opacity texture, so
    // callers must finish with it before they remove that texture.
    const std::shared_ptr<Texture> texture = material.getTexture(Opacity);
    if (!texture || !texture->image)
        return nullptr;
    const Image& image = texture->image->getImage();
    return image.data ? &image : nullptr;
}

// True when at least share x texels of a one-channel image are at the lowest or the highest
// value of the sample type.
bool isMostlyBinarySingleChannel(const Image& image, double share)
{
    const std::size_t texels = static_cast<std::size_t>(image.width * image.height);
    const std::uint8_t* bytes = image.data.get();
    std::size_t count = 0;
    for (std::size_t k = 0; k < texels; ++k) {
        bool extreme = false;
        if (image.pixelType == R8) {
            extreme = bytes[k] == 0 || bytes[k] == 255;
        } else if (image.pixelType == R16) {
            // Samples are copied out with memcpy because the byte buffer may not be accessed
            // through a pointer to a wider type.
            std::uint16_t v;
            std::memcpy(&v, bytes + 2 * k, sizeof v);
            extreme = v == 0 || v == 65535;
        } else {
            // Every other one-channel type is read as a four-byte float, so a new one-channel type
            // of another size needs its own branch.
            float v;
            std::memcpy(&v, bytes + 4 * k, sizeof v);
            extreme = v == 0.0f || v == 1.0f;
        }
        count += extreme ? 1 : 0;
    }
    return static_cast<double>(count) >= share * static_cast<double>(texels);
}

} // namespace

void convertBlendToMask(SlotMaterial& material, double threshold)
{
    // The negated comparison also turns away a NaN threshold. A threshold of exactly 1 still works
    // and demands that every texel be extreme.
    if (material.alphaMode != BLEND || !(threshold <= 1.0))
        return;
    const Image* image = opacityPixels(material);
    if (!image)
        return;
    // The import split leaves one-channel opacity images, which the four-channel test
    // never accepts; they are counted on their only channel.
    const bool binary = channelCountOf(image->pixelType) == 1 ? isMostlyBinarySingleChannel(*image, threshold)
                                                              : image->isMostlyBinaryAlpha(threshold);
    if (!binary)
        return;
    infoStream(4) << "Converting alpha mode from blend to mask for material '" << material.getName()
                  << "' with threshold " << threshold << "." << std::endl;
    material.alphaMode = MASK;
    material.alphaCutoff = 0.5;
}

void convertAlphaToOpaque(SlotMaterial& material, double threshold)
{
    // Here a threshold of exactly 1 already switches the edit off, as does NaN.
    if (material.alphaMode == OPAQUE || !(threshold < 1.0))
        return;
    const Image* image = opacityPixels(material);
    if (!image || !(image->channelMean(0) >= threshold))
        return;
    infoStream(4) << "Converting alpha mode to opaque for material '" << material.getName() << "'." << std::endl;
    material.alphaMode = OPAQUE;
    material.alphaCutoff = 0.5;
    // Opacity must go along with the mode: a leftover texture, or a value below 0.999, would make
    // updateAlphaModeFromOpacity turn the material back to BLEND.
    material.removeValue(Opacity);
    material.removeTexture(Opacity);
}

// ---- transmission to alpha ----

namespace {

// Compares exactly, so transforms that differ by a single rounding step count as different and
// stop the combination of two textures.
bool sameTransform(const TextureTransform& a, const TextureTransform& b)
{
    return a.offset == b.offset && a.rotation == b.rotation && a.scale == b.scale &&
           a.texCoordOverride == b.texCoordOverride;
}

// One-byte samples are required because each sample serves directly as an index into a 256-entry
// table.
bool hasEightBitPixels(const Image& image)
{
    return image.data && image.width > 0 && image.height > 0 && sampleSizeOf(image.pixelType) == 1;
}

void warnCannotConvert(const std::string& reason)
{
    warningStream(2) << reason << ", cannot convert transmission to alpha" << std::endl;
}

} // namespace

bool convertTransmissionToAlpha(SlotMaterial& material, OpacityReplacement& replaced)
{
    // The pair is filled only after all checks have passed, so a false return leaves both pointers
    // empty.
    replaced = OpacityReplacement{};
    if (!material.hasTransmission())
        return true;
    material.alphaMode = BLEND;

    const MaterialValue* transmissionValue = material.getValue(Transmission);
    // A texture without a value acts at full strength.
    const double t = (transmissionValue && (*transmissionValue)[0] > 0.0) ? (*transmissionValue)[0] : 1.0;
    const std::shared_ptr<TextureInstance> transmission = material.getTextureInstance(Transmission);

    if (!transmission) {
        // Without a texture, f is the opacity left by transmission, and a dark base colour raises
        // it to l while m darkens the colour in step. With t = 0.9 and base (0.2, 0.4, 0.6), f is
        // 0.1, l is 0.6 and m is 0.5, giving base (0.1, 0.2, 0.3) and opacity 0.6. A white base
        // keeps l equal to f and is unchanged.
        double f = 1.0 - t;
        if (MaterialValue* base = material.getValue(BaseColor)) {
            const double l = std::max(1.0 - ((*base)[0] + (*base)[1] + (*base)[2]) / 3.0, f);
            const double m = 1.0 - std::max(l - f, 0.0);
            *base = MaterialValue((*base)[0] * m, (*base)[1] * m, (*base)[2] * m, 1.0);
            f = l;
        }
        const MaterialValue* opacity = material.getValue(Opacity);
        const double o = opacity ? (*opacity)[0] : 1.0;
        // The floor of 0.2 keeps a fully transmissive white surface visible; it matches the cap of
        // the texture path.
        material.setValue(Opacity, MaterialValue(std::max(f * o, 0.2), 1.0, 1.0, 1.0));
    } else {
        const Image* transmissionPixels = (transmission->texture && transmission->texture->image)
                                              ? &transmission->texture->image->getImage()
                                              : nullptr;
        if (!transmissionPixels || !hasEightBitPixels(*transmissionPixels)) {
            warnCannotConvert("Transmission texture has no 8-bit pixels");
            return false;
        }
        const Image& source = *transmissionPixels;
        // The scaled transmission of a byte v, capped at 0.8 of the full range so that a fully
        // transmissive texel keeps an opacity of at least 0.2.
        std::array<std::uint8_t, 256> scaled{};
        // With t = 0.5 a byte of 101 gives 50.5, truncated to 50. The cap also keeps the cast
        // within a byte when t exceeds 1: 200 with t = 2 gives 204, not 400.
        for (int v = 0; v < 256; ++v)
            scaled[v] = static_cast<std::uint8_t>(std::min(std::trunc(v / 255.0 * t * 255.0), 204.0));
        const std::size_t texels = static_cast<std::size_t>(source.width * source.height);
        // Transmission is read from the first channel, so in a four-channel image texel 3 is found
        // at byte 12.
        const std::size_t stride = static_cast<std::size_t>(channelCountOf(source.pixelType));

        const std::shared_ptr<TextureInstance> opacity = material.getTextureInstance(Opacity);
        std::shared_ptr<Texture> result;
        if (opacity) {
            // The two images are multiplied into one, which is only right if both are sampled at
            // the same coordinates; hence the checks of UV set and transform.
            if (transmission->getEffectiveTexCoord() != opacity->getEffectiveTexCoord()) {
                warnCannotConvert("Color and transmission textures use different UV sets");
                return false;
            }
            if (!sameTransform(transmission->transform, opacity->transform)) {
                warnCannotConvert("Color and transmission textures have different transformations");
                return false;
            }
            const Image* opacityImage =
                (opacity->texture && opacity->texture->image) ? &opacity->texture->image->getImage() : nullptr;
            if (!opacityImage || !hasEightBitPixels(*opacityImage)) {
                warnCannotConvert("Opacity texture has no 8-bit pixels");
                return false;
            }
            Image scaledTransmission;
            scaledTransmission.width = source.width;
            scaledTransmission.height = source.height;
            scaledTransmission.pixelType = R8;
            // Texels are copied in stored order, so the row order has to travel with them or the
            // image would be taken as flipped.
            scaledTransmission.rowOrder = source.rowOrder;
            if (!scaledTransmission.allocatePixels())
                throw std::bad_alloc();
            std::uint8_t* s = scaledTransmission.data.get();
            for (std::size_t k = 0; k < texels; ++k)
                s[k] = scaled[source.data.get()[k * stride]];
            // The product has the size of the opacity image; an opacity byte of 200 under a scaled
            // transmission of 204 comes out near 40.
            auto copy = std::make_shared<TextureImage>(*opacityImage);
            // opacity x (1 - s / 255), the scaled transmission resampled to the opacity size.
            Image::copyChannel(&scaledTransmission, std::nullopt, copy->getImage(), 0, true, true);
            result = makeTextureFromImage(copy);
            // Recorded before setTexture below puts the new texture in the slot, so the caller can
            // still reach the old instance.
            replaced.first = opacity;
        } else {
            // With no opacity to multiply, the inverse of the scaled transmission is the opacity:
            // bytes run from 255 for no transmission down to 51, which is 0.2.
            result = makeTexture(source.width, source.height, R8);
            Image& target = result->image->getImage();
            target.rowOrder = source.rowOrder;
            std::uint8_t* out = target.data.get();
            for (std::size_t k = 0; k < texels; ++k)
                out[k] = static_cast<std::uint8_t>(255 - scaled[source.data.get()[k * stride]]);
        }
        replaced.second = result;
        // The new opacity is read where the transmission was: same UV set and transform.
        material.setTexture(Opacity, result, transmission->texCoord, transmission->transform);
    }

    // Cleared last, once value, pixels, UV set and transform have all been used.
    material.removeValue(Transmission);
    material.removeTexture(Transmission);
    return true;
}

} // namespace qvnmat
