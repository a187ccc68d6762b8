#pragma once

// A minimal material kind over SlotMaterial that keeps every base behaviour (defaults,
// factors, component counts), for tests of the base rules that every real kind overrides
// in part.

#include "material/SlotMaterial.h"

#include <memory>

namespace qvnmat::testing {

class TestBaseMaterial : public SlotMaterial {
public:
    std::shared_ptr<IMaterial> clone() const override { return std::make_shared<TestBaseMaterial>(*this); }
    int kind() const override { return USDPreviewSurfaceKind; }
    bool supportsValue(AttributeSlot slot) const override { return slot != Displacement; }
    bool supportsTexture(AttributeSlot) const override { return true; }
    std::string modelPropertyName(AttributeSlot) const override { return ""; }
    std::shared_ptr<IMaterial> convertTo(int, TextureCloneCache&) const override { return nullptr; }
};

} // namespace qvnmat::testing
