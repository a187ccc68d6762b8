/*
 * Edits and measures the textures on material slots: it bakes normal scales into normal maps,
 * turns uniformly coloured textures into plain slot values, estimates how much of a property lies
 * below a threshold and looks up the configured map resolution of a slot. For normal maps,
 * getNormalTextureScaled only produces a texture, rescaleNormalTexture stores it on the slot, and
 * bakeNormalScales runs that over many materials while reusing converted images. The flat-texture
 * and threshold code both treat a slot's value as a factor multiplied with its texture.
 */
#include "material/TextureEdits.h"

#include "core/SettingsAccess.h"
#include "material/ImageOps.h"
#include "material/SlotMaterial.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <utility>

namespace qvnmat {

// ---- normal scales ----

std::shared_ptr<Texture> SlotMaterial::getNormalTextureScaled(AttributeSlot slot, double targetScale,
                                                              bool keepScale) const
{
    // Other slots yield an empty result, which makes rescaleNormalTexture, and through it
    // bakeNormalScales, leave them unchanged.
    if (slot != TSNormal && slot != OSNormal && slot != ClearcoatNormal)
        return nullptr;
    const double current = getNormalScale(slot);
    const std::shared_ptr<Texture> texture = getTexture(slot);
    if (!texture)
        return nullptr;
    if (!texture->image)
        return texture;
    if (current == 1.0 || keepScale) {
        // Nothing to bake; only 16-bit normal maps are converted (to 8 bits).
        const Image& image = texture->image->getImage();
        // Handing back the slot's own texture is the sign that nothing was converted:
        // rescaleNormalTexture compares the pointers and then touches neither the instance nor the
        // scale.
        if (!image.data || sampleSizeOf(image.pixelType) != 2)
            return texture;
    }
    return convertNormalTexture(texture, current, targetScale);
}

std::shared_ptr<Texture> SlotMaterial::rescaleNormalTexture(AttributeSlot slot, double targetScale, bool keepScale)
{
    std::shared_ptr<Texture> result = getNormalTextureScaled(slot, targetScale, keepScale);
    const std::shared_ptr<TextureInstance> instance = getTextureInstance(slot);
    // A new instance is stored instead of changing the old one, so other materials holding the old
    // instance keep their texture. UV set and transform carry over, and the scale is set together
    // with the texture because the new pixels belong to targetScale.
    if (result && instance && result != instance->texture) {
        setTextureInstance(slot, std::make_shared<TextureInstance>(result, instance->texCoord, instance->transform));
        setNormalScale(slot, targetScale);
    }
    return result;
}

void bakeNormalScales(const std::vector<std::shared_ptr<SlotMaterial>>& materials,
                      const std::vector<AttributeSlot>& slots, double targetScale, bool keepScale)
{
    // Keyed by the source image (held, so that its address cannot be reused during the call)
    // and the bit pattern of the source scale.
    std::map<std::pair<std::shared_ptr<TextureImage>, std::uint64_t>, std::shared_ptr<TextureImage>> converted;
    for (const std::shared_ptr<SlotMaterial>& material : materials) {
        if (!material)
            continue;
        for (const AttributeSlot slot : slots) {
            const std::shared_ptr<TextureInstance> instance = material->getTextureInstance(slot);
            if (!instance || !instance->texture || !instance->texture->image)
                continue;
            const std::shared_ptr<Texture> texture = instance->texture;
            // One image used with scales 0.5 and 2.0 needs two conversions, hence the scale in the
            // key. Comparing bits instead of doubles keeps the map's ordering valid even for a
            // NaN.
            const auto key =
                std::make_pair(texture->image, std::bit_cast<std::uint64_t>(material->getNormalScale(slot)));
            const auto found = converted.find(key);
            if (found == converted.end()) {
                // The first use of a key does the conversion. Only a result that differs from the
                // source is recorded, so an image that needed no conversion is examined again for
                // the next material.
                const std::shared_ptr<Texture> result = material->rescaleNormalTexture(slot, targetScale, keepScale);
                if (result && result != texture && result->image)
                    converted.emplace(key, result->image);
                continue;
            }
            // Only the image comes from the earlier conversion; the copy keeps this texture's own
            // sampler and name, which may differ from those of the texture converted first.
            auto shared = std::make_shared<Texture>(*texture);
            shared->image = found->second;
            instance->texture = shared;
            material->setNormalScale(slot, targetScale);
        }
    }
}

// ---- flat textures ----

bool SlotMaterial::replaceFlatTextureByValue(AttributeSlot slot, double tolerance, MaterialValue* replacement)
{
    const std::shared_ptr<Texture> texture = getTexture(slot);
    if (!texture || !texture->image)
        return false;
    const Image& image = texture->image->getImage();
    // The tolerance becomes whole 8-bit steps, rounded down: 0.02 * 255 = 5.1 gives 5, and
    // anything below 1/255 demands an exact match.
    const int steps = static_cast<int>(std::trunc(std::clamp(tolerance, 0.0, 1.0) * 255.0));
    int channels = 0;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    // The last check before the first change: on false, the material and the replacement output
    // are as they were.
    if (!image.data || !image.isUniformColor(steps, channels, r, g, b, a))
        return false;

    const bool color = isColorSlot(slot);
    // Colour slots are taken from display encoding to linear with a 2.2 power, so a byte of 128
    // becomes about 0.22; in other slots it becomes about 0.50. Alpha is not passed through here
    // and stays a plain fraction.
    const auto decode = [color](std::uint8_t v) {
        const double linear = v / 255.0;
        return color ? std::pow(linear, 2.2) : linear;
    };
    MaterialValue value;
    if (channels == 1) {
        // A grey colour texture stands for a grey colour, not for a red one.
        const double v = decode(r);
        value = color ? MaterialValue(v, v, v, 1.0) : MaterialValue(v, 0.0, 0.0, 1.0);
    } else if (channels == 3) {
        value = MaterialValue(decode(r), decode(g), decode(b), 1.0);
    } else {
        value = MaterialValue(decode(r), decode(g), decode(b), a / 255.0);
    }
    // The caller receives the texture's value alone, before the slot's existing value is
    // multiplied in. For a non-colour texel of 51 and an existing value of 0.5, the replacement
    // holds 0.2 and the slot ends at 0.1.
    if (replacement)
        *replacement = value;

    removeTexture(slot);
    if (const MaterialValue* existing = getValue(slot)) {
        for (std::size_t i = 0; i < 4; ++i)
            value[i] *= (*existing)[i];
    }
    setValue(slot, value);
    return true;
}

// ---- texture queries ----

double SlotMaterial::fractionBelowThreshold(AttributeSlot slot, double threshold) const
{
    // Nothing counts as below zero. This exit also keeps 0 / 0 out of the divisions further down.
    if (threshold == 0.0)
        return 0.0;
    double factor = 1.0;
    bool fromValue = false;
    if (const MaterialValue* value = getValue(slot)) {
        factor = (*value)[0];
        fromValue = true;
    } else if (slot == Roughness) {
        // Without a roughness value, glossiness stands in as its complement: a glossiness of 0.7
        // gives a roughness factor of 0.3.
        if (const MaterialValue* glossiness = getValue(Glossiness)) {
            factor = 1.0 - (*glossiness)[0];
            fromValue = true;
        }
    }
    // Texture samples of at most 1 can only lower the factor, so a factor already under the
    // threshold puts the whole surface below it. For a positive threshold this also means that a
    // zero factor never reaches the divisions.
    if (fromValue && threshold > factor)
        return 1.0;
    // The threshold is divided by the factor to compare it with raw texels: with factor 0.5 and
    // threshold 0.25, texels up to 0.5 count as below.
    if (const std::shared_ptr<Texture> texture = getTexture(slot); texture && texture->image)
        return 1.0 - texture->image->getImage().fractionAbove(threshold / factor, 0.0, 0.0, 0.0);
    if (slot == Roughness) {
        // Low roughness is high glossiness, so the comparison is mirrored and the fraction is not
        // subtracted from 1: with factor 1 and threshold 0.3, texels above 0.7 are counted.
        if (const std::shared_ptr<Texture> glossiness = getTexture(Glossiness); glossiness && glossiness->image)
            return glossiness->image->getImage().fractionAbove(1.0 - threshold / factor, 0.0, 0.0, 0.0);
    }
    return 0.0;
}

int getMaxResolutionForType(AttributeSlot slot)
{
    using namespace qvnx::parameters;
    // The base colour setting doubles as the fallback for each slot without a case below.
    int parameter = kIntBaseColorMapResolution;
    switch (slot) {
    case Metallic: parameter = kIntMetallicMapResolution; break;
    case Roughness:
    case Specular:
    case Glossiness: parameter = kIntRoughnessMapResolution; break;
    case Emissive: parameter = kIntEmissiveMapResolution; break;
    case TSNormal:
    case OSNormal: parameter = kIntNormalMapResolution; break;
    case Occlusion: parameter = kIntOcclusionMapResolution; break;
    case Displacement: parameter = kIntDisplacementMapResolution; break;
    case Clearcoat: parameter = kIntClearcoatMapResolution; break;
    case ClearcoatRoughness: parameter = kIntClearcoatRoughnessMapResolution; break;
    case ClearcoatNormal: parameter = kIntClearcoatNormalMapResolution; break;
    case Transmission: parameter = kIntTransmissionMapResolution; break;
    case SheenColor: parameter = kIntSheenColorMapResolution; break;
    case SheenRoughness: parameter = kIntSheenRoughnessMapResolution; break;
    case SpecularValue: parameter = kIntSpecularValueMapResolution; break;
    case SpecularColor: parameter = kIntSpecularColorMapResolution; break;
    case Thickness:
    case ThinWalled: parameter = kIntThicknessMapResolution; break;
    case Iridescence: parameter = kIntIridescenceMapResolution; break;
    case IridescenceThickness: parameter = kIntIridescenceThicknessMapResolution; break;
    default: break;
    }
    return qvnx::settingsAccess().intParameter(parameter);
}

} // namespace qvnmat
