#pragma once

// Minimal material kinds over SlotMaterial with the glTF and Adobe default tables, standing
// in for the real kinds in these tests.

#include "material/SlotMaterial.h"

#include <memory>

namespace qvnmat::testing {

template <int Kind>
class TestMaterial : public SlotMaterial {
public:
    std::shared_ptr<IMaterial> clone() const override { return std::make_shared<TestMaterial>(*this); }
    int kind() const override { return Kind; }
    bool supportsValue(AttributeSlot slot) const override { return slot != Displacement; }
    bool supportsTexture(AttributeSlot) const override { return true; }
    std::string modelPropertyName(AttributeSlot) const override { return ""; }
    std::shared_ptr<IMaterial> convertTo(int, TextureCloneCache&) const override { return nullptr; }

    MaterialValue defaultValue(AttributeSlot slot) const override
    {
        if constexpr (Kind == GLTFKind)
            return gltfDefaultValue(slot);
        else if constexpr (Kind == AdobeStandardKind)
            return adobeDefaultValue(slot);
        else
            return SlotMaterial::defaultValue(slot);
    }
    MaterialValue defaultFactorWhenTextured(AttributeSlot slot) const override
    {
        if constexpr (Kind == GLTFKind)
            return gltfDefaultFactorWhenTextured(slot);
        else
            return SlotMaterial::defaultFactorWhenTextured(slot);
    }
};

using TestGltfMaterial = TestMaterial<GLTFKind>;
using TestAdobeMaterial = TestMaterial<AdobeStandardKind>;
// A kind that keeps every base behaviour.
using TestBaseMaterial = TestMaterial<USDPreviewSurfaceKind>;

} // namespace qvnmat::testing
