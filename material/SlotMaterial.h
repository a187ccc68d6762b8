#pragma once

#include "material/ExportTextureType.h"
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

class ITextureRegistry;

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

    // Splitting imported channel-packed textures into one texture per slot
    // (TextureChannels.cpp). The registry shares derived images and textures between the
    // materials of one import; without one every call makes new objects.
    // Puts channel c of the texture's 8-bit image on the slot as a one-channel image; the
    // texture now on the slot, or empty when nothing was done.
    std::shared_ptr<Texture> setTextureChannel(const std::shared_ptr<Texture>& source, int channel, AttributeSlot slot,
                                               bool force, ITextureRegistry* registry);
    // Sets the packing mode and spreads the texture's channels over the slots of that layout.
    void setPackedTexture(TexturePacking mode, const std::shared_ptr<Texture>& texture, ITextureRegistry* registry);
    void setOcclusionTexture(const std::shared_ptr<Texture>& texture, ITextureRegistry* registry);
    void setClearcoatTexture(const std::shared_ptr<Texture>& texture, ITextureRegistry* registry);
    void setIridescenceTexture(const std::shared_ptr<Texture>& texture, ITextureRegistry* registry);
    // Colour in red, green and blue, a scalar in alpha.
    void setSheenTexture(const std::shared_ptr<Texture>& texture, ITextureRegistry* registry);
    void setSpecularGlossinessTexture(const std::shared_ptr<Texture>& texture, ITextureRegistry* registry);
    void setSpecularTexture(const std::shared_ptr<Texture>& texture, ITextureRegistry* registry);
    // Sets the texture on the slot, an RGBA8 image replaced by its colour part.
    void setTextureSplittingAlpha(const std::shared_ptr<Texture>& texture, AttributeSlot slot,
                                  ITextureRegistry* registry, std::int32_t uvSet, const TextureTransform& transform);

    // Alpha mode (AlphaEdits.cpp).
    // Moves the alpha of the base colour (or diffuse) texture and value into Opacity.
    void splitOpacityFromBaseColor(ITextureRegistry* registry, bool force);
    // An OPAQUE material with an Opacity value below 0.999, or else an Opacity texture,
    // becomes BLEND.
    void updateAlphaModeFromOpacity();

    // Textures as the exporters write them (PackedTextures.cpp). Packers never change the
    // material and return a new texture each time; with reuse, a packed texture whose inputs
    // were all split from one unchanged input file refers back to that file.
    std::shared_ptr<TextureInstance> getExportTexture(ExportTextureType type) const;
    // Mode 0 (0, roughness, metallic) or 1 (occlusion, roughness, metallic); other modes and a
    // material without any of the input textures give empty.
    std::shared_ptr<Texture> packMetallicRoughness(int mode, bool reuseSource) const;
    std::shared_ptr<Texture> packClearcoatTextures(bool reuseSource) const;
    std::shared_ptr<Texture> packIridescenceTextures(bool reuseSource) const;
    std::shared_ptr<Texture> packSheenTextures(bool reuseSource) const;
    std::shared_ptr<Texture> packSpecularGlossiness(bool reuseSource) const;
    std::shared_ptr<Texture> packThicknessTextures(bool reuseSource) const;
    std::shared_ptr<Texture> packColorWithScalar(AttributeSlot colorSlot, AttributeSlot scalarSlot,
                                                 bool reuseSource) const;

    // Specular-glossiness workflow (SpecularGlossiness.cpp).
    // Removes the textures of Diffuse, Specular and Glossiness, then their values.
    void removeSpecularGlossiness();
    // usesMetallicRoughness and usesSpecularGlossiness in one pass.
    void detectWorkflows(bool& metallicRoughness, bool& specularGlossiness) const;

    // Normal scales, flat textures and texture queries (TextureEdits.cpp).
    // The normal texture of slot 6, 7 or 18 with its scale baked for the target scale (the
    // slot's own texture when nothing needs converting); empty for other slots and without
    // a texture.
    std::shared_ptr<Texture> getNormalTextureScaled(AttributeSlot slot, double targetScale, bool keepScale) const;
    // Installs getNormalTextureScaled's result when it is a new texture, with the scale set
    // to the target.
    std::shared_ptr<Texture> rescaleNormalTexture(AttributeSlot slot, double targetScale, bool keepScale);
    // Replaces a texture of one colour (within tolerance, 0 to 1) by the value it stands for,
    // multiplied into the slot's value; true when replaced.
    bool replaceFlatTextureByValue(AttributeSlot slot, double tolerance, MaterialValue* replacement = nullptr);
    // The share of the surface whose slot value lies below the threshold, in [0, 1].
    double fractionBelowThreshold(AttributeSlot slot, double threshold) const;

protected:
    SlotMaterial() = default;
    SlotMaterial(const SlotMaterial&) = default;
    SlotMaterial& operator=(const SlotMaterial&) = default;

private:
    // A texture on the slot, or a value whose component 0 is above 0.
    bool hasPositiveSlot(AttributeSlot slot) const;
};

} // namespace qvnmat
