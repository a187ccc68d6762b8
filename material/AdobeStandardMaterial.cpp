#include "material/AdobeStandardMaterial.h"

#include "material/ConversionSteps.h"
#include "material/GLTFMaterial.h"
#include "material/SlotSet.h"

namespace qvnmat {
namespace {

// Property names by slot number; a slot without a name has no value and no texture.
constexpr const char* kPropertyNames[SlotEnd] = {
    "baseColor",               // 0
    "opacity",                 // 1
    "metallic",                // 2
    "roughness",               // 3
    "emissiveIntensity",       // 4
    "emissive",                // 5
    "normal",                  // 6
    "",                        // 7
    "normalScale",             // 8
    "ambientOcclusion",        // 9
    "height",                  // 10
    "heightScale",             // 11
    "heightLevel",             // 12
    "",                        // 13
    "",                        // 14
    "",                        // 15
    "coatOpacity",             // 16
    "coatRoughness",           // 17
    "coatNormal",              // 18
    "coatNormalScale",         // 19
    "translucency",            // 20
    "sheenColor",              // 21
    "sheenRoughness",          // 22
    "sheenOpacity",            // 23
    "specularLevel",           // 24
    "specularEdgeColor",       // 25
    "volumeThickness",         // 26
    "volumeThicknessScale",    // 27
    "thinWalled",              // 28
    "absorptionDistance",      // 29
    "absorptionColor",         // 30
    "IOR",                     // 31
    "",                        // 32
    "",                        // 33
    "",                        // 34
    "",                        // 35
    "",                        // 36
    "combineNormalAndHeight",  // 37
    "anisotropyLevel",         // 38
    "anisotropyAngle",         // 39
    "dispersion",              // 40
    "scatter",                 // 41
    "scatteringColor",         // 42
    "scatteringDistance",      // 43
    "scatteringDistanceScale", // 44
    "scatteringRedShift",      // 45
    "scatteringRayleigh",      // 46
    "coatColor",               // 47
    "coatIOR",                 // 48
    "coatSpecularLevel",       // 49
    "",                        // 50
    "",                        // 51
};

constexpr SlotSet kAdobeStandardTextureSlots = SlotSet::range(0, 3) | SlotSet{5, 6, 9, 10} | SlotSet::range(16, 18) |
                                               SlotSet::range(20, 26) | SlotSet{30, 38, 39, 42, 44, 47, 49};

const char* propertyNameOf(AttributeSlot slot)
{
    const int number = static_cast<int>(slot);
    return (number >= 0 && number < SlotEnd) ? kPropertyNames[number] : "";
}

} // namespace

std::shared_ptr<IMaterial> AdobeStandardMaterial::clone() const
{
    return std::make_shared<AdobeStandardMaterial>(*this);
}

int AdobeStandardMaterial::kind() const { return AdobeStandardKind; }

bool AdobeStandardMaterial::supportsValue(AttributeSlot slot) const { return *propertyNameOf(slot) != '\0'; }

bool AdobeStandardMaterial::supportsTexture(AttributeSlot slot) const
{
    return kAdobeStandardTextureSlots.contains(slot);
}

std::string AdobeStandardMaterial::modelPropertyName(AttributeSlot slot) const { return propertyNameOf(slot); }

MaterialValue AdobeStandardMaterial::defaultValue(AttributeSlot slot) const { return adobeDefaultValue(slot); }

std::shared_ptr<GLTFMaterial> convertAdobeToGltf(const AdobeStandardMaterial& source, TextureCloneCache& cache)
{
    auto target = std::make_shared<GLTFMaterial>();
    copyNameAndAlpha(*target, source);

    copyValues(*target, source,
               {Opacity, NormalScale, Transmission, IOR, AttenuationColor, Thickness, Unlit, DoubleSided});
    // Always explicit, so that an untextured Adobe material without values keeps its look
    // (mid grey, metallic 0, roughness 0.3) instead of taking the glTF defaults.
    for (const AttributeSlot slot : {BaseColor, Metallic, Roughness})
        target->copyFactorFrom(slot, source);

    // The Adobe default 0 would mean "absorbs at once"; glTF's smallest sensible distance
    // stands in for it.
    target->copyValueFrom(AttenuationDistance, source);
    if (MaterialValue* distance = target->getValue(AttenuationDistance); distance && (*distance)[0] == 0.0)
        *distance = MaterialValue::all(0.01);

    if (source.getTextureInstance(Thickness) && !target->getValue(Thickness))
        target->setValue(Thickness, MaterialValue::all(1.0));

    copyTextures(cache, source, *target,
                 {BaseColor, Opacity, Roughness, Metallic, Occlusion, TSNormal, Transmission, Thickness});

    if (hasPositiveValue(source, EmissiveStrength)) {
        copyValues(*target, source, {Emissive, EmissiveStrength});
        cache.copySlotTexture(source, *target, Emissive);
    }

    if (hasPositiveValue(source, Clearcoat) || source.getTextureInstance(Clearcoat)) {
        copyValues(*target, source, {Clearcoat, ClearcoatRoughness, ClearcoatNormalScale});
        copyTextures(cache, source, *target, {Clearcoat, ClearcoatRoughness, ClearcoatNormal});
    }

    if (hasPositiveValue(source, SheenOpacity) || source.getTextureInstance(SheenOpacity)) {
        copyValues(*target, source, {SheenColor, SheenRoughness});
        for (const AttributeSlot slot : {SheenColor, SheenRoughness}) {
            if (!source.getTextureInstance(slot))
                continue;
            cache.copySlotTexture(source, *target, slot);
            if (!source.getValue(slot))
                target->setValue(slot, MaterialValue::all(1.0));
        }
    }

    // The Adobe specular level is half the glTF specular factor (0.5 is glTF's 1.0).
    const MaterialValue* level = source.getValue(SpecularValue);
    MaterialValue specular = level ? *level : source.defaultValue(SpecularValue);
    specular[0] *= 2.0;
    target->setValueUnlessDefault(SpecularValue, specular);

    target->copyValueFrom(SpecularColor, source);
    copyTextures(cache, source, *target, {SpecularValue, SpecularColor});
    return target;
}

} // namespace qvnmat
