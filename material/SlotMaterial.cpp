#include "material/SlotMaterial.h"

#include <algorithm>

namespace qvnmat {

// ---- IMaterial operations ----

std::optional<SlotContent> SlotMaterial::getSlot(AttributeSlot slot) const
{
    const auto texture = textures.find(slot);
    const auto value = values.find(slot);
    if (texture == textures.end() && value == values.end())
        return std::nullopt;
    SlotContent content;
    if (texture != textures.end())
        content.texture = texture->second;
    if (value != values.end())
        content.value = value->second;
    return content;
}

bool SlotMaterial::hasTextures() const { return !textures.empty() || !namedTextures.empty(); }

std::vector<AttributeSlot> SlotMaterial::supportedValueSlots() const
{
    std::vector<AttributeSlot> slots;
    for (int s = 0; s < SlotEnd; ++s) {
        if (supportsValue(static_cast<AttributeSlot>(s)))
            slots.push_back(static_cast<AttributeSlot>(s));
    }
    return slots;
}

int SlotMaterial::transparencyKind() const
{
    if (alphaMode == BLEND)
        return Blended;
    if (alphaMode == MASK)
        return Masked;
    return hasTransmission() ? Transmissive : Opaque;
}

std::string SlotMaterial::getName() const { return name; }

void SlotMaterial::setName(const std::string& newName) { name = newName; }

// ---- per-kind defaults ----

MaterialValue SlotMaterial::defaultValue(AttributeSlot slot) const { return baseDefaultValue(slot); }

MaterialValue SlotMaterial::defaultFactorWhenTextured(AttributeSlot) const { return MaterialValue::all(1.0); }

int SlotMaterial::componentCount(AttributeSlot slot) const { return baseComponentCount(slot); }

bool SlotMaterial::isDefault(AttributeSlot slot) const
{
    const MaterialValue* value = getValue(slot);
    return !value || equalsDefault(slot, value->data());
}

bool SlotMaterial::equalsDefault(AttributeSlot slot, const double* components) const
{
    const int count = std::min(componentCount(slot), 4);
    if (count <= 0)
        return true;
    const MaterialValue reference = defaultValue(slot);
    for (int i = 0; i < count; ++i) {
        if (!(components[i] == reference[static_cast<std::size_t>(i)]))
            return false;
    }
    return true;
}

// ---- values and textures ----

const MaterialValue* SlotMaterial::getValue(AttributeSlot slot) const
{
    const auto found = values.find(slot);
    return found == values.end() ? nullptr : &found->second;
}

MaterialValue* SlotMaterial::getValue(AttributeSlot slot)
{
    const auto found = values.find(slot);
    return found == values.end() ? nullptr : &found->second;
}

void SlotMaterial::setValue(AttributeSlot slot, const MaterialValue& value) { values[slot] = value; }

void SlotMaterial::removeValue(AttributeSlot slot) { values.erase(slot); }

std::shared_ptr<TextureInstance> SlotMaterial::getTextureInstance(AttributeSlot slot) const
{
    const auto found = textures.find(slot);
    return found == textures.end() ? nullptr : found->second;
}

std::shared_ptr<Texture> SlotMaterial::getTexture(AttributeSlot slot) const
{
    const std::shared_ptr<TextureInstance> instance = getTextureInstance(slot);
    return instance ? instance->texture : nullptr;
}

void SlotMaterial::setTextureInstance(AttributeSlot slot, std::shared_ptr<TextureInstance> instance)
{
    if (instance)
        textures[slot] = std::move(instance);
}

void SlotMaterial::setTexture(AttributeSlot slot, std::shared_ptr<Texture> texture, std::int32_t uvSet,
                              const TextureTransform& transform)
{
    if (texture)
        textures[slot] = std::make_shared<TextureInstance>(std::move(texture), uvSet, transform);
}

void SlotMaterial::removeTexture(AttributeSlot slot) { textures.erase(slot); }

// ---- copying values between kinds ----

bool SlotMaterial::setValueUnlessDefault(AttributeSlot slot, const MaterialValue& value)
{
    if (equalsDefault(slot, value.data()))
        return false;
    setValue(slot, value);
    return true;
}

void SlotMaterial::copyValueFrom(AttributeSlot slot, const SlotMaterial& source)
{
    if (const MaterialValue* value = source.getValue(slot))
        setValueUnlessDefault(slot, *value);
    else if (!source.getTextureInstance(slot))
        setValueUnlessDefault(slot, source.defaultValue(slot));
}

void SlotMaterial::copyFactorFrom(AttributeSlot slot, const SlotMaterial& source)
{
    if (const MaterialValue* value = source.getValue(slot))
        setValue(slot, *value);
    else if (source.getTextureInstance(slot))
        setValue(slot, MaterialValue::all(1.0));
    else
        setValue(slot, source.defaultValue(slot));
}

std::shared_ptr<TextureInstance> SlotMaterial::getNamedTexture(const std::string& key) const
{
    const auto found = namedTextures.find(key);
    return found == namedTextures.end() ? nullptr : found->second;
}

void SlotMaterial::setNamedTexture(const std::string& key, std::shared_ptr<Texture> texture, std::int32_t uvSet)
{
    if (texture)
        namedTextures[key] = std::make_shared<TextureInstance>(std::move(texture), uvSet, TextureTransform{});
}

void SlotMaterial::clearAll()
{
    textures.clear();
    namedTextures.clear();
}

std::set<std::int64_t> SlotMaterial::getUsedTexCoords() const
{
    std::set<std::int64_t> used;
    for (const auto& [slot, instance] : textures)
        used.insert(instance->getEffectiveTexCoord());
    for (const auto& [key, instance] : namedTextures)
        used.insert(instance->getEffectiveTexCoord());
    return used;
}

// ---- boolean slots ----

void SlotMaterial::setDoubleSided(bool doubleSided)
{
    setValue(DoubleSided, MaterialValue::all(doubleSided ? 1.0 : 0.0));
}

void SlotMaterial::setUnlit(bool unlit) { setValue(Unlit, MaterialValue::all(unlit ? 1.0 : 0.0)); }

bool SlotMaterial::isDoubleSided() const
{
    const MaterialValue* value = getValue(DoubleSided);
    return value && !((*value)[0] == 0.0); // a NaN counts as true
}

bool SlotMaterial::isUnlit() const
{
    const MaterialValue* value = getValue(Unlit);
    return value && !((*value)[0] == 0.0);
}

// ---- normal maps ----

namespace {

// The slot that holds the scale of a normal slot, or SlotEnd for any other slot.
AttributeSlot normalScaleSlotOf(AttributeSlot slot)
{
    switch (slot) {
    case TSNormal:
    case OSNormal: return NormalScale;
    case ClearcoatNormal: return ClearcoatNormalScale;
    default: return SlotEnd;
    }
}

} // namespace

double SlotMaterial::getNormalScale(AttributeSlot slot) const
{
    const AttributeSlot scaleSlot = normalScaleSlotOf(slot);
    const MaterialValue* value = scaleSlot == SlotEnd ? nullptr : getValue(scaleSlot);
    return value ? (*value)[0] : 1.0;
}

void SlotMaterial::setNormalScale(AttributeSlot slot, double scale)
{
    const AttributeSlot scaleSlot = normalScaleSlotOf(slot);
    if (scaleSlot != SlotEnd)
        setValue(scaleSlot, MaterialValue::all(scale));
}

std::shared_ptr<TextureInstance> SlotMaterial::findNormalTexture(AttributeSlot& slot) const
{
    for (const AttributeSlot candidate : {TSNormal, OSNormal}) {
        if (std::shared_ptr<TextureInstance> instance = getTextureInstance(candidate)) {
            slot = candidate;
            return instance;
        }
    }
    return nullptr;
}

std::shared_ptr<TextureInstance> SlotMaterial::getNormalTexture() const
{
    AttributeSlot slot = TSNormal;
    return findNormalTexture(slot);
}

std::shared_ptr<Texture> SlotMaterial::getNormalSlotTexture(AttributeSlot& slot) const
{
    const std::shared_ptr<TextureInstance> instance = findNormalTexture(slot);
    return instance ? instance->texture : nullptr;
}

bool SlotMaterial::removeFlatNormalMaps()
{
    bool removed = false;
    for (const AttributeSlot slot : {TSNormal, OSNormal}) {
        const std::shared_ptr<Texture> texture = getTexture(slot);
        if (!texture || !texture->image)
            continue;
        // Judged on the pixels held now: an image that is not decoded yet is not flat.
        const Image& image = texture->image->heldImage();
        if (texture->image->getState() != TextureImage::Decoded || !image.data)
            continue;
        if (image.isGreyscale()) {
            removeTexture(slot);
            removed = true;
        }
    }
    return removed;
}

// ---- transparency and workflows ----

bool SlotMaterial::hasPositiveSlot(AttributeSlot slot) const
{
    if (textures.count(slot) != 0)
        return true;
    const MaterialValue* value = getValue(slot);
    return value && (*value)[0] > 0.0;
}

bool SlotMaterial::hasAlphaMode() const { return alphaMode != OPAQUE; }

bool SlotMaterial::hasTransmission() const { return hasPositiveSlot(Transmission); }

bool SlotMaterial::hasThickness() const { return hasPositiveSlot(Thickness); }

bool SlotMaterial::isOpaque() const { return alphaMode == OPAQUE && !hasTransmission(); }

bool SlotMaterial::usesMetallicRoughness() const
{
    for (const AttributeSlot slot : {BaseColor, Metallic, Roughness}) {
        if (textures.count(slot) != 0 || !isDefault(slot))
            return true;
    }
    return false;
}

bool SlotMaterial::usesSpecularGlossiness() const
{
    for (const AttributeSlot slot : {Diffuse, Specular, Glossiness}) {
        if (textures.count(slot) != 0 || values.count(slot) != 0)
            return true;
    }
    return false;
}

// ---- UV sets and transforms ----

bool SlotMaterial::anyTextureHasTransform() const
{
    return std::any_of(textures.begin(), textures.end(),
                       [](const auto& entry) { return entry.second->hasTransform(); });
}

void SlotMaterial::remapTexCoord(std::int32_t from, std::int32_t to)
{
    for (auto& [slot, instance] : textures) {
        if (instance->getEffectiveTexCoord() != from)
            continue;
        instance->setTexCoord(to);
        if (instance->hasTransform())
            instance->setTexCoordOverride(to);
    }
}

} // namespace qvnmat
