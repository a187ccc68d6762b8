#pragma once

#include "material/AttributeSlot.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvnmat {

class TextureInstance;
// The state of one material-conversion run that keeps shared textures shared; defined with
// the conversions.
class TextureCloneCache;

// Result of IMaterial::kind.
enum MaterialKind : std::int32_t {
    GLTFKind = 1,
    USDPreviewSurfaceKind = 2,
    AdobeStandardKind = 3,
    VRMKind = 4,
};

// The glTF alpha modes.
enum AlphaMode : std::int32_t { OPAQUE = 0, MASK = 1, BLEND = 2 };

// Layout of the channel-packed texture a material was imported with or is exported with.
enum TexturePacking : std::int32_t {
    MetallicRoughness = 0,          // green roughness, blue metallic
    OcclusionRoughnessMetallic = 1, // red occlusion, green roughness, blue metallic
    OcclusionMetallic = 2,
    OcclusionRoughness = 3,
    NoPacking = 4,
};

// Result of IMaterial::transparencyKind.
enum TransparencyKind : std::int32_t {
    Opaque = 0,
    Transmissive = 1, // alpha mode OPAQUE, but the material transmits light
    Blended = 2,
    Masked = 3,
};

// What a slot holds: its texture instance (may be empty) and its value (may be absent).
struct SlotContent {
    std::shared_ptr<TextureInstance> texture;
    std::optional<MaterialValue> value;
};

// The one interface through which the system sees a material. Every kind derives from
// SlotMaterial. Operations are listed in slot order.
class IMaterial {
public:
    virtual ~IMaterial() = default;
    // A new object of the same kind; the copy shares the texture instances.
    virtual std::shared_ptr<IMaterial> clone() const = 0;
    // MaterialKind: 1, 2, 3 or 4.
    virtual int kind() const = 0;
    // Empty when the slot has neither texture nor value.
    virtual std::optional<SlotContent> getSlot(AttributeSlot slot) const = 0;
    virtual bool hasTextures() const = 0;
    // The slots that carry a value / a texture in the kind's own model.
    virtual bool supportsValue(AttributeSlot slot) const = 0;
    virtual bool supportsTexture(AttributeSlot slot) const = 0;
    // The slots 0 to 51, in increasing order, for which supportsValue is true.
    virtual std::vector<AttributeSlot> supportedValueSlots() const = 0;
    // The slot's name in the kind's own model, or "".
    virtual std::string modelPropertyName(AttributeSlot slot) const = 0;
    // TransparencyKind.
    virtual int transparencyKind() const = 0;
    virtual std::string getName() const = 0;
    virtual void setName(const std::string& name) = 0;
    // A new material of the target kind, or empty when this kind cannot convert to it.
    virtual std::shared_ptr<IMaterial> convertTo(int targetKind, TextureCloneCache& cache) const = 0;
};

} // namespace qvnmat
