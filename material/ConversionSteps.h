#pragma once

// The two copying rules of the material conversions, over a list of slots in order.

#include "material/SlotMaterial.h"
#include "material/TextureCloneCache.h"

#include <initializer_list>

namespace qvnmat {

// SlotMaterial::copyValueFrom for each slot.
inline void copyValues(SlotMaterial& target, const SlotMaterial& source, std::initializer_list<AttributeSlot> slots)
{
    for (const AttributeSlot slot : slots)
        target.copyValueFrom(slot, source);
}

// TextureCloneCache::copySlotTexture for each slot.
inline void copyTextures(TextureCloneCache& cache, const SlotMaterial& source, SlotMaterial& target,
                         std::initializer_list<AttributeSlot> slots)
{
    for (const AttributeSlot slot : slots)
        cache.copySlotTexture(source, target, slot);
}

// The conversions start the target with the source's name, alpha mode and alpha cutoff;
// the packing mode stays the target's own.
inline void copyNameAndAlpha(SlotMaterial& target, const SlotMaterial& source)
{
    target.setName(source.getName());
    target.alphaMode = source.alphaMode;
    target.alphaCutoff = source.alphaCutoff;
}

// A value on the slot whose component 0 is above 0.
inline bool hasPositiveValue(const SlotMaterial& material, AttributeSlot slot)
{
    const MaterialValue* value = material.getValue(slot);
    return value && (*value)[0] > 0.0;
}

} // namespace qvnmat
