#pragma once

#include "material/Material.h"
#include "material/Texture.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qvnmat {

// The material as values and textures per slot, plus an alpha mode, an alpha cutoff, a
// texture packing mode and a name. Every material kind derives from it and differs only in
// the slots it supports, its defaults, its own slot names and its conversions.
//
// Copying (and so cloning) copies the maps entry by entry but shares the texture instances:
// an instance changed in place (remapTexCoord) changes for every material that shares it,
// while setting a new instance on a slot affects only this material.
//
// The fields are public data for the importers, exporters and the cache archive; the
// setters keep the rule that a stored texture pointer is never null.
class SlotMaterial : public IMaterial {
public:
    std::map<AttributeSlot, std::shared_ptr<TextureInstance>> textures;
    // Textures that belong to no slot, by key (for example the OBJ material-library maps).
    std::map<std::string, std::shared_ptr<TextureInstance>> namedTextures;
    std::map<AttributeSlot, MaterialValue> values;
    TexturePacking packingMode = NoPacking;
    AlphaMode alphaMode = OPAQUE;
    double alphaCutoff = 0.5;
    std::string name;

    ~SlotMaterial() override = default;

    // IMaterial operations that every kind shares (slot order).
    std::optional<SlotContent> getSlot(AttributeSlot slot) const override;
    bool hasTextures() const override;
    std::vector<AttributeSlot> supportedValueSlots() const override;
    int transparencyKind() const override;
    std::string getName() const override;
    void setName(const std::string& newName) override;

    // Per-kind defaults (slot order continues).
    // The base default column; every kind overrides it.
    virtual MaterialValue defaultValue(AttributeSlot slot) const;
    // (1, 1, 1, 1); the glTF and VRM kinds override it.
    virtual MaterialValue defaultFactorWhenTextured(AttributeSlot slot) const;
    // The base component rule; the USD preview surface kind overrides it.
    virtual int componentCount(AttributeSlot slot) const;
    // True when the slot has no value, else equalsDefault of the value.
    virtual bool isDefault(AttributeSlot slot) const;
    // Compares the first min(componentCount, 4) components with defaultValue; a NaN on
    // either side never equals. True when the count is 0.
    virtual bool equalsDefault(AttributeSlot slot, const double* components) const;

    // Values and textures.
    const MaterialValue* getValue(AttributeSlot slot) const;
    MaterialValue* getValue(AttributeSlot slot);
    void setValue(AttributeSlot slot, const MaterialValue& value);
    void removeValue(AttributeSlot slot);
    std::shared_ptr<TextureInstance> getTextureInstance(AttributeSlot slot) const;
    std::shared_ptr<Texture> getTexture(AttributeSlot slot) const;
    // An empty instance changes nothing.
    void setTextureInstance(AttributeSlot slot, std::shared_ptr<TextureInstance> instance);
    // A new instance of the texture, UV set and transform; an empty texture changes nothing.
    void setTexture(AttributeSlot slot, std::shared_ptr<Texture> texture, std::int32_t uvSet = 0,
                    const TextureTransform& transform = TextureTransform{});
    void removeTexture(AttributeSlot slot);

    // Copying values between kinds (the conversions). This material is the target.
    // Stores the value unless equalsDefault says it is this kind's default; true when stored.
    bool setValueUnlessDefault(AttributeSlot slot, const MaterialValue& value);
    // The source's stored value, or, when the source has neither value nor texture on the
    // slot, the source kind's default; stored unless it is this kind's default. A source
    // with only a texture there gives nothing (the texture keeps the default factor).
    void copyValueFrom(AttributeSlot slot, const SlotMaterial& source);
    // Always stores a value: the source's stored value, else (1, 1, 1, 1) when the source has
    // a texture on the slot (the texture carries the data), else the source kind's default.
    void copyFactorFrom(AttributeSlot slot, const SlotMaterial& source);
    std::shared_ptr<TextureInstance> getNamedTexture(const std::string& key) const;
    // A new instance with the UV set and the identity transform; an empty texture changes
    // nothing.
    void setNamedTexture(const std::string& key, std::shared_ptr<Texture> texture, std::int32_t uvSet = 0);
    // Empties both texture maps; the values stay.
    void clearAll();
    // The effective UV sets of every slot and named texture instance.
    std::set<std::int64_t> getUsedTexCoords() const;

    // Boolean slots.
    void setDoubleSided(bool doubleSided);
    void setUnlit(bool unlit);
    bool isDoubleSided() const;
    bool isUnlit() const;

    // Normal maps.
    // The NormalScale value for TSNormal and OSNormal, ClearcoatNormalScale for
    // ClearcoatNormal; 1.0 when unset and for every other slot.
    double getNormalScale(AttributeSlot slot) const;
    // Stores (s, s, s, s) in the matching scale slot; other slots change nothing.
    void setNormalScale(AttributeSlot slot, double scale);
    // The TSNormal instance (slot becomes TSNormal), else the OSNormal one (OSNormal), else
    // empty (slot unchanged).
    std::shared_ptr<TextureInstance> findNormalTexture(AttributeSlot& slot) const;
    // The instance of findNormalTexture.
    std::shared_ptr<TextureInstance> getNormalTexture() const;
    // The texture of findNormalTexture's instance and its slot.
    std::shared_ptr<Texture> getNormalSlotTexture(AttributeSlot& slot) const;
    // Removes a TSNormal and then an OSNormal texture whose image is greyscale, judged on the
    // pixels the image holds (an image not decoded yet stays). True when one was removed.
    bool removeFlatNormalMaps();

    // Transparency and workflows.
    bool hasAlphaMode() const;
    // A Transmission texture, or a Transmission value above 0.
    bool hasTransmission() const;
    bool hasThickness() const;
    bool isOpaque() const;
    // A texture on BaseColor, Metallic or Roughness, or a non-default value there.
    bool usesMetallicRoughness() const;
    // Any texture or value on Diffuse, Specular or Glossiness.
    bool usesSpecularGlossiness() const;

    // UV sets and transforms.
    bool anyTextureHasTransform() const;
    // Every slot instance whose effective UV set is from gets the UV set to (and the override
    // to when it has a transform), in place. Named textures are not touched.
    void remapTexCoord(std::int32_t from, std::int32_t to);

protected:
    SlotMaterial() = default;
    SlotMaterial(const SlotMaterial&) = default;
    SlotMaterial& operator=(const SlotMaterial&) = default;

private:
    // A texture on the slot, or a value whose component 0 is above 0.
    bool hasPositiveSlot(AttributeSlot slot) const;
};

} // namespace qvnmat
