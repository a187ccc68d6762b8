/*
 * Turns the active material of every material group into flat entries for shading.
 * buildRenderMaterialTable passes each listed slot to collectSlotEntries, which appends either
 * nothing or one entry per group, made by slotEntryOf. A list filled from empty is therefore
 * either empty or indexed by group number. The lists are appended to and not cleared, so that
 * indexing needs a table that starts out empty.
 */
#include "asset/Asset.h"
#include "asset/RenderInputs.h"

#include "material/SlotMaterial.h"
#include "material/Texture.h"

namespace qvnx {

namespace {

using qvnmat::AttributeSlot;

bool isNormalSlot(AttributeSlot slot)
{
    return slot == qvnmat::TSNormal || slot == qvnmat::OSNormal || slot == qvnmat::ClearcoatNormal;
}

// The entry of one material for the slot (the defaults for a group without an active slot
// material).
RenderSlotEntry slotEntryOf(const qvnmat::SlotMaterial* material, AttributeSlot slot)
{
    RenderSlotEntry entry;
    if (!material)
        return entry;

    bool textured = false;
    const std::shared_ptr<qvnmat::TextureInstance> instance = material->getTextureInstance(slot);
    if (instance && instance->texture) {
        // A copy of the record shares the image's pixels; getImage decodes on first use.
        if (instance->texture->image)
            entry.image = instance->texture->image->getImage();
        instance->applyTransform(entry.image);
        instance->applySampler(entry.image);
        entry.uvSet = instance->getEffectiveTexCoord();
        textured = true;
    }

    if (const qvnmat::MaterialValue* stored = material->getValue(slot)) {
        entry.value = *stored;
    } else {
        // A stored value wins over both defaults; only without one does the presence of a texture
        // decide which default applies.
        entry.value = textured ? material->defaultFactorWhenTextured(slot) : material->defaultValue(slot);
        // A transmission that defaults to none is marked as unused.
        if (slot == qvnmat::Transmission && entry.value[0] == 0.0)
            entry.value[0] = -1.0;
    }

    // These slot-specific steps come after the value is settled because they overwrite its fourth
    // component, even in a stored value.
    if (slot == qvnmat::BaseColor) {
        if (!material->hasAlphaMode())
            entry.value[3] = -1.0; // alpha not used
        const qvnmat::MaterialValue* unlit = material->getValue(qvnmat::Unlit);
        entry.unlit = unlit && (*unlit)[0] > 0.0;
    } else if (slot == qvnmat::Opacity) {
        if (material->hasAlphaMode()) {
            entry.alphaState = 0;
            entry.alphaCutoff = material->alphaMode == qvnmat::MASK ? material->alphaCutoff : -1.0;
        }
    } else if (slot == qvnmat::Emissive) {
        const qvnmat::MaterialValue* strength = material->getValue(qvnmat::EmissiveStrength);
        // The emissive strength travels in the fourth component, as 1 when the material stores
        // none.
        entry.value[3] = strength ? (*strength)[0] : 1.0;
    }

    if (textured && isNormalSlot(slot)) {
        const double scale = material->getNormalScale(slot);
        if (scale != 1.0)
            entry.normalScale = scale;
    }
    return entry;
}

} // namespace

bool Asset::anyMaterialHasSlot(AttributeSlot slot) const
{
    for (const auto& group : materialGroups) {
        const std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(group);
        if (material && material->getSlot(slot).has_value())
            return true;
    }
    return false;
}

void Asset::collectSlotEntries(AttributeSlot slot, RecordVector168& out) const
{
    // BaseColor gets its entries even when no material has the slot. For the others an empty list
    // means that no active material has it, which the choice of normals in
    // buildRenderMaterialTable depends on.
    if (slot != qvnmat::BaseColor && !anyMaterialHasSlot(slot))
        return;
    for (const auto& group : materialGroups)
        out.pushBack(slotEntryOf(qvnmat::activeSlotMaterial(group).get(), slot));
}

void Asset::buildRenderMaterialTable(RenderMaterialTable& table) const
{
    table.objectSpaceNormals = 0;
    for (std::size_t list = 0; list < kRenderSlotListCount; ++list) {
        collectSlotEntries(kRenderSlotLists[list], table.slotEntries[list]);
        // One active material with TSNormal is enough to fill list 1 for all groups, and OSNormal
        // is then not collected for the rest. The two kinds thus never mix in one list.
        if (list == 1 && table.slotEntries[1].empty()) {
            collectSlotEntries(qvnmat::OSNormal, table.slotEntries[1]);
            table.objectSpaceNormals = 1;
        }
    }
    for (const auto& group : materialGroups) {
        const std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(group);
        table.doubleSided.pushBack(DoubleSidedEntry{material && material->isDoubleSided(), 0});
    }
    table.reservedCount = 0;
}

} // namespace qvnx
