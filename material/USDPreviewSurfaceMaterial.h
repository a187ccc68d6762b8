#pragma once

#include "material/SlotMaterial.h"

#include <memory>
#include <string>

namespace qvnmat {

class AdobeStandardMaterial;
class GLTFMaterial;

// The UsdPreviewSurface shader model. Its property names are the shader's input names.
// It converts to the glTF model (kinds 1 and 4 both give a GLTFMaterial) and to the Adobe
// standard material.
class USDPreviewSurfaceMaterial : public SlotMaterial {
public:
    std::shared_ptr<IMaterial> clone() const override;
    int kind() const override;
    bool supportsValue(AttributeSlot slot) const override;
    bool supportsTexture(AttributeSlot slot) const override;
    // The shader input name ("diffuseColor", "ior", ...), or "" when the slot has no input.
    std::string modelPropertyName(AttributeSlot slot) const override;
    std::shared_ptr<IMaterial> convertTo(int targetKind, TextureCloneCache& cache) const override;
    MaterialValue defaultValue(AttributeSlot slot) const override;
    // 0 for the slots the model does not hold, so they never receive a converted value.
    int componentCount(AttributeSlot slot) const override;
};

// The conversions; neither changes the source. convertUsdToAdobe and convertTo, which build the
// other of the two models, are in AdobeUsdConversions.cpp.
std::shared_ptr<GLTFMaterial> convertUsdToGltf(const USDPreviewSurfaceMaterial& source, TextureCloneCache& cache);
std::shared_ptr<AdobeStandardMaterial> convertUsdToAdobe(const USDPreviewSurfaceMaterial& source,
                                                         TextureCloneCache& cache);

} // namespace qvnmat
