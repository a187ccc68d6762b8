#pragma once

#include "material/SlotMaterial.h"

#include <memory>
#include <string>

namespace qvnmat {

// The glTF metallic-roughness model with the material extensions the system reads and
// writes. The working model of the system: every asset starts with it, and the export
// driver converts the other kinds into it. A glTF material converts into no other kind.
class GLTFMaterial : public SlotMaterial {
public:
    std::shared_ptr<IMaterial> clone() const override;
    int kind() const override;
    bool supportsValue(AttributeSlot slot) const override;
    bool supportsTexture(AttributeSlot slot) const override;
    // "" for every slot: the glTF model has no names of its own here.
    std::string modelPropertyName(AttributeSlot slot) const override;
    // Always empty.
    std::shared_ptr<IMaterial> convertTo(int targetKind, TextureCloneCache& cache) const override;
    MaterialValue defaultValue(AttributeSlot slot) const override;
    MaterialValue defaultFactorWhenTextured(AttributeSlot slot) const override;
};

// The same object as a GLTFMaterial when it is one (a VRMMaterial included), else empty.
std::shared_ptr<GLTFMaterial> asGLTFMaterial(const std::shared_ptr<IMaterial>& material);

} // namespace qvnmat
