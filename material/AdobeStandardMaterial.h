#pragma once

#include "material/SlotMaterial.h"

#include <memory>
#include <string>

namespace qvnmat {

class GLTFMaterial;
class USDPreviewSurfaceMaterial;

// The Adobe Standard Material model, the richest of the four: besides the glTF properties
// it carries height maps, coat colour and index of refraction, anisotropy, dispersion and
// subsurface scattering. It converts to the glTF model (kinds 1 and 4 both give a
// GLTFMaterial) and to the USD preview surface model.
class AdobeStandardMaterial : public SlotMaterial {
public:
    std::shared_ptr<IMaterial> clone() const override;
    int kind() const override;
    bool supportsValue(AttributeSlot slot) const override;
    bool supportsTexture(AttributeSlot slot) const override;
    // The model's own property name ("baseColor", "specularEdgeColor", "IOR", ...), or "".
    std::string modelPropertyName(AttributeSlot slot) const override;
    std::shared_ptr<IMaterial> convertTo(int targetKind, TextureCloneCache& cache) const override;
    MaterialValue defaultValue(AttributeSlot slot) const override;
};

// The conversions; neither changes the source. convertAdobeToUsd and convertTo, which build the
// other of the two models, are in AdobeUsdConversions.cpp.
std::shared_ptr<GLTFMaterial> convertAdobeToGltf(const AdobeStandardMaterial& source, TextureCloneCache& cache);
std::shared_ptr<USDPreviewSurfaceMaterial> convertAdobeToUsd(const AdobeStandardMaterial& source,
                                                             TextureCloneCache& cache);

} // namespace qvnmat
