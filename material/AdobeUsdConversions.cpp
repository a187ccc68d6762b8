// The conversions between the Adobe Standard Material and the USD preview surface models:
// each builds the other model and hands it back as a material, so they stand in one file
// that sees both models, and the two models' own files read one way.

#include "material/AdobeStandardMaterial.h"
#include "material/ConversionSteps.h"
#include "material/GLTFMaterial.h"
#include "material/USDPreviewSurfaceMaterial.h"

#include <memory>

namespace qvnmat {

std::shared_ptr<IMaterial> AdobeStandardMaterial::convertTo(int targetKind, TextureCloneCache& cache) const
{
    switch (targetKind) {
    case GLTFKind:
    case VRMKind: return convertAdobeToGltf(*this, cache);
    case USDPreviewSurfaceKind: return convertAdobeToUsd(*this, cache);
    default: return nullptr;
    }
}

std::shared_ptr<IMaterial> USDPreviewSurfaceMaterial::convertTo(int targetKind, TextureCloneCache& cache) const
{
    switch (targetKind) {
    case GLTFKind:
    case VRMKind: return convertUsdToGltf(*this, cache);
    case AdobeStandardKind: return convertUsdToAdobe(*this, cache);
    default: return nullptr;
    }
}

std::shared_ptr<USDPreviewSurfaceMaterial> convertAdobeToUsd(const AdobeStandardMaterial& source,
                                                             TextureCloneCache& cache)
{
    auto target = std::make_shared<USDPreviewSurfaceMaterial>();
    copyValues(*target, source,
               {BaseColor, Opacity, Metallic, Roughness, NormalScale, Occlusion, Clearcoat, ClearcoatRoughness,
                ClearcoatNormalScale, IOR, HeightLevel, HeightScale, Unlit, DoubleSided});

    if (hasPositiveValue(source, EmissiveStrength)) {
        // The USD model has no intensity: it goes into the emissive colour.
        const double intensity = (*source.getValue(EmissiveStrength))[0];
        if (intensity == 1.0) {
            target->copyValueFrom(Emissive, source);
        } else {
            const MaterialValue* color = source.getValue(Emissive);
            MaterialValue emissive = color ? *color : source.defaultValue(Emissive);
            for (double& component : emissive.components)
                component *= intensity;
            target->setValueUnlessDefault(Emissive, emissive);
        }
        cache.copySlotTexture(source, *target, Emissive);
    }

    copyTextures(cache, source, *target,
                 {BaseColor, Opacity, Metallic, Roughness, TSNormal, Occlusion, Clearcoat, ClearcoatRoughness,
                  ClearcoatNormal, Displacement});
    copyNameAndAlpha(*target, source);
    return target;
}

std::shared_ptr<AdobeStandardMaterial> convertUsdToAdobe(const USDPreviewSurfaceMaterial& source,
                                                         TextureCloneCache& cache)
{
    auto target = std::make_shared<AdobeStandardMaterial>();
    copyNameAndAlpha(*target, source);
    copyValues(*target, source,
               {BaseColor, Roughness, Metallic, NormalScale, Emissive, IOR, Clearcoat, ClearcoatRoughness,
                ClearcoatNormalScale});
    // Opacity, displacement, unlit and double-sided have no place in the Adobe model here.
    copyTextures(cache, source, *target,
                 {BaseColor, Roughness, Metallic, Occlusion, TSNormal, Emissive, Clearcoat, ClearcoatRoughness});
    return target;
}

} // namespace qvnmat
