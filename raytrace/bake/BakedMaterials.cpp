/*
 * Turns the textures and constant values of a finished bake into materials on the target asset.
 * createBakedMaterial builds one material that carries all the maps. Where the source and target
 * mesh lists are equal, that material is merged into clones of the origin materials; otherwise
 * each baked mesh gets a material built for it. The new groups are recorded in a table from mesh
 * and old material index to group, and a later step can walk that table to put maps on the same
 * groups, so the table has to be filled first.
 */
#include "raytrace/bake/BakeContext.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "material/MaterialFactory.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"

#include <algorithm>

namespace qvn {

using qvnmat::AttributeSlot;

namespace {

// A material index carries a sub-atlas tag in its top 8 bits; -1 selects every index.
bool selectedByTag(std::int32_t index, std::int32_t tag)
{
    // The mask leaves the tag in its place, so it is compared unshifted: index 0x02000005 matches
    // tag 0x02000000, not 2. An index below 0x01000000 has tag 0.
    return tag == -1 || std::int32_t(std::uint32_t(index) & 0xFF000000u) == tag;
}

// The slots whose baked texture needs a value of 1 to take effect.
bool needsUnitFactor(AttributeSlot slot)
{
    switch (slot) {
    case qvnmat::Emissive:
    case qvnmat::Clearcoat:
    case qvnmat::ClearcoatRoughness:
    case qvnmat::Transmission:
    case qvnmat::SheenColor:
    case qvnmat::SheenRoughness:
    case qvnmat::SpecularValue:
    case qvnmat::SpecularColor:
    case qvnmat::Thickness:
    case qvnmat::Iridescence:
    case qvnmat::IridescenceThickness: return true;
    default: return false;
    }
}

// A slot can hold a texture and a value side by side; dropping one alone would leave the slot
// filled.
void removeSlot(qvnmat::SlotMaterial& material, AttributeSlot slot)
{
    material.removeTexture(slot);
    material.removeValue(slot);
}

// The group shares ownership, so a caller that keeps its own pointer can still change the material
// after the group has been added to the target.
std::shared_ptr<qvnmat::MaterialGroup> groupHolding(std::shared_ptr<qvnmat::SlotMaterial> material)
{
    return std::make_shared<qvnmat::MaterialGroup>(std::shared_ptr<qvnmat::IMaterial>(std::move(material)));
}

// The active slot material of a target group, or null with an error line.
std::shared_ptr<qvnmat::SlotMaterial> targetSlotMaterial(qvnx::Asset& target, std::int32_t group)
{
    std::shared_ptr<qvnmat::SlotMaterial> material;
    // A negative group or one past the end leaves the pointer null and so ends in the same error
    // line as a group without an active slot material.
    if (group >= 0 && std::size_t(group) < target.materialGroups.size())
        material = qvnmat::activeSlotMaterial(target.materialGroups[std::size_t(group)]);
    if (!material)
        errorStream(1) << "Baked material cannot be applied to material group " << group << "." << std::endl;
    return material;
}

// The materials a reassignment call creates: one replacing material per source material
// and one group per new material.
struct ReassignmentState {
    // Keyed by the source material's address, so meshes with the same origin share one clone.
    std::map<const qvnmat::IMaterial*, std::shared_ptr<qvnmat::SlotMaterial>> replacements;
    // Also holds the shared baked material, which replaces no particular source material and so
    // has no entry above.
    std::map<const qvnmat::SlotMaterial*, std::int32_t> groups;
    // Lists what the call made, so that the double-sided flag can be cleared after the materials
    // are already in their groups.
    std::vector<std::shared_ptr<qvnmat::SlotMaterial>> created;
};

// Returns the target group that stands for a source material, making clone and group on the first
// request and finding them again afterwards. The source material must not be null.
std::int32_t reassignedMaterial(BakeContext& context, ReassignmentState& state, const qvnmat::SlotMaterial& baked,
                                const BakeContext::MaterialKey& sourceMaterial, const std::string& name)
{
    if (auto it = state.replacements.find(sourceMaterial.get()); it != state.replacements.end())
        return state.groups.at(it->second.get());
    // A clone keeps the source settings that the bake does not touch. If it is not a slot material
    // the cast gives null, and a new material of the source's kind takes its place.
    auto c = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(sourceMaterial->clone());
    if (!c)
        c = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(qvnmat::createMaterial(context.source->materialKind));
    // The baked textures go in first, because the constant values skip slots that have a texture
    // and would otherwise be held back by the clone's old ones.
    BakeContext::copyBakedTextures(baked, *c);
    context.applyConstantSlotValues(*c, sourceMaterial);
    // Baked holes need a cut-out mode to show, so OPAQUE becomes MASK here. This must come before
    // the next test, which strips the opacity slot from a material that is still OPAQUE.
    if (c->alphaMode != qvnmat::BLEND && context.parameters.holesToAlpha)
        c->alphaMode = qvnmat::MASK;
    if (c->alphaMode == qvnmat::OPAQUE)
        removeSlot(*c, qvnmat::Opacity);
    if (c->name.empty() && !name.empty())
        c->name = name;
    state.replacements[sourceMaterial.get()] = c;
    const std::int32_t group = context.target->addMaterialGroup(groupHolding(c));
    state.groups[c.get()] = group;
    state.created.push_back(c);
    return group;
}

std::shared_ptr<qvnmat::SlotMaterial> originMaterial(const std::shared_ptr<qvnmat::MaterialGroup>& group)
{
    return qvnmat::activeSlotMaterial(group);
}

// The baked textures on an existing target material.
void putBakedTextures(BakeContext& context, qvnmat::SlotMaterial& material, bool dropDoubleSided)
{
    for (const auto& [slot, texture] : context.bakedTextures)
        material.setTexture(slot, texture, std::int32_t(context.parameters.uvSet), qvnmat::TextureTransform{});
    // Packing is judged from the textures present, so this has to follow the loop that sets them.
    BakeContext::upgradeToOrmPacking(material);
    if (dropDoubleSided)
        material.setDoubleSided(false);
}

} // namespace

// An index that resolves to no material counts as single-sided.
bool BakeContext::anyUsedMaterialDoubleSided() const
{
    return std::any_of(usedMaterialIndices.begin(), usedMaterialIndices.end(), [this](std::int32_t index) {
        const MaterialKey material = slotMaterialOf(index);
        return material && material->isDoubleSided();
    });
}

std::shared_ptr<qvnmat::SlotMaterial> BakeContext::newBakedKindMaterial() const
{
    // If the factory gives no slot material for the source's kind, the glTF kind is tried, so that
    // the maps still have a material to sit on.
    auto m = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(qvnmat::createMaterial(source->materialKind));
    if (!m)
        m = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(qvnmat::createMaterial(qvnmat::GLTFKind));
    return m;
}

// Works in layers: textures, packing, constants, then scales. The later layers ask which slots
// have a texture, so the texture loop has to run first.
std::shared_ptr<qvnmat::SlotMaterial> BakeContext::createBakedMaterial()
{
    std::shared_ptr<qvnmat::SlotMaterial> m = newBakedKindMaterial();
    for (const auto& [slot, texture] : bakedTextures) {
        m->setTexture(slot, texture, 0, qvnmat::TextureTransform{});
        // In glTF the emissive factor multiplies the map and defaults to 0, so without this value
        // an emissive map would stay black. A value the material already has is kept.
        if (needsUnitFactor(slot) && m->getValue(slot) == nullptr)
            m->setValue(slot, qvnmat::MaterialValue::all(1.0));
    }
    for (const auto& [name, texture] : bakedNamedTextures)
        m->setNamedTexture(name, texture, 0);
    const bool metallicOrRoughness =
        bakedTextures.count(qvnmat::Metallic) != 0 || bakedTextures.count(qvnmat::Roughness) != 0;
    // Metallic with occlusion gives OcclusionRoughnessMetallic, roughness alone gives
    // MetallicRoughness, and occlusion alone gives NoPacking.
    if (metallicOrRoughness)
        m->packingMode = bakedTextures.count(qvnmat::Occlusion) != 0 ? qvnmat::OcclusionRoughnessMetallic
                                                                     : qvnmat::MetallicRoughness;
    else
        m->packingMode = qvnmat::NoPacking;
    m->setDoubleSided(anyUsedMaterialDoubleSided());
    // A constant goes only where no map was baked; next to a map it would act as a factor on it.
    if (!source->materialGroups.empty())
        for (const auto& [slot, value] : constantSlotValues)
            if (value != nullptr && !m->getTextureInstance(slot))
                m->setValue(slot, *value);
    // Writes the reciprocal, so a scale of 4 gives the value 0.25. It comes last in order to
    // replace the 1 set beside the textures, and a scale of 0 is passed over because it has no
    // reciprocal.
    for (const auto& [slot, scale] : valueScale)
        if (m->getTextureInstance(slot) && scale != 0.0)
            m->setValue(slot, qvnmat::MaterialValue::all(1.0 / scale));
    return m;
}

// Replaces the clone's textures as a whole but fills in only the values it lacks: a clone with
// roughness 0.5 keeps it even if the baked material holds 1.
void BakeContext::copyBakedTextures(const qvnmat::SlotMaterial& baked, qvnmat::SlotMaterial& c)
{
    // Read before the copy, since the baked textures and values can bring in transmission
    // themselves.
    const bool hadTransmission = c.hasTransmission();
    c.textures = baked.textures;
    c.namedTextures = baked.namedTextures;
    for (const auto& [slot, value] : baked.values)
        if (c.getValue(slot) == nullptr)
            c.setValue(slot, value);
    // The baked maps may come from several materials. One that did not transmit light must not
    // start to because another did, and thickness and attenuation have no use without
    // transmission.
    if (!hadTransmission)
        for (AttributeSlot slot :
             {qvnmat::Transmission, qvnmat::Thickness, qvnmat::AttenuationDistance, qvnmat::AttenuationColor})
            removeSlot(c, slot);
    c.packingMode = baked.packingMode;
}

void BakeContext::applyConstantSlotValues(qvnmat::SlotMaterial& c, const MaterialKey& sourceMaterial) const
{
    for (const auto& [slot, perMaterial] : perMaterialSlotValues) {
        // The lookup is by source material, so two clones can receive different constants for the
        // same slot.
        const auto it = perMaterial.find(sourceMaterial);
        if (it == perMaterial.end() || it->second == nullptr || c.getTextureInstance(slot))
            continue;
        const qvnmat::MaterialValue value = *it->second;
        // Clearing first means that a value equal to the default ends up absent, where skipping
        // the write alone would leave the clone's older value in force.
        removeSlot(c, slot);
        // Metallic and roughness are written even at their defaults, so that the material
        // states them next to the baked maps of the other slots.
        if (slot == qvnmat::Metallic || slot == qvnmat::Roughness || !c.equalsDefault(slot, value.components.data()))
            c.setValue(slot, value);
    }
}

// One packed image is read with one set of coordinates, so occlusion joins only if its coordinates
// match those of the metallic-roughness map. With occlusion on set 0 and metallic on set 1 the
// mode stays as it was.
void BakeContext::upgradeToOrmPacking(qvnmat::SlotMaterial& material)
{
    const std::shared_ptr<qvnmat::TextureInstance> occlusion = material.getTextureInstance(qvnmat::Occlusion);
    if (!occlusion || material.packingMode != qvnmat::MetallicRoughness)
        return;
    // The two maps share an image in this mode, so roughness can answer for the pair when metallic
    // is absent.
    std::shared_ptr<qvnmat::TextureInstance> other = material.getTextureInstance(qvnmat::Metallic);
    if (!other)
        other = material.getTextureInstance(qvnmat::Roughness);
    if (other && other->getEffectiveTexCoord() == occlusion->getEffectiveTexCoord())
        material.packingMode = qvnmat::OcclusionRoughnessMetallic;
}

// The two routes leave different work behind: with equal mesh lists only the table is filled and
// the meshes keep their indices, while the loop below also switches each mesh to its new group.
void BakeContext::applyBakedMaterials(const std::string& name, std::int32_t tag, bool dropDoubleSided,
                                      ReassignmentTable& table)
{
    if (sourceMeshes == targetMeshes) {
        reassignBakedMaterials(bakedTargetMeshes, name, tag, dropDoubleSided, table);
        return;
    }
    for (std::uint64_t i : bakedTargetMeshes) {
        if (i >= target->meshes.size() || !target->meshes[i])
            continue;
        qvnx::Mesh& mesh = *target->meshes[i];
        std::shared_ptr<qvnmat::SlotMaterial> m = createBakedMaterial();
        removeSlot(*m, qvnmat::Opacity);
        m->setName(name);
        if (dropDoubleSided)
            m->setDoubleSided(false);
        const std::int32_t group = target->addMaterialGroup(groupHolding(m));
        // The key is the old index, so it must be read before setMaterial gives the mesh its new
        // one.
        table[i][mesh.materialIndex] = group;
        mesh.setMaterial(group);
    }
}

// Seeks an origin for each mesh in order: the group recorded for the whole mesh, the groups
// recorded for its sub-meshes, then the shared baked material. The state spans the whole list, so
// clones are shared between meshes.
void BakeContext::reassignBakedMaterials(const MeshIndexList& list, const std::string& name, std::int32_t tag,
                                         bool dropDoubleSided, ReassignmentTable& table)
{
    const std::shared_ptr<qvnmat::SlotMaterial> baked = createBakedMaterial();
    ReassignmentState state;
    // The record is looked up by target mesh index, which fits because applyBakedMaterials comes
    // here only when the two mesh lists are equal.
    const qvnx::FlatteningRecord& origins = source->flatteningRecord;
    for (std::uint64_t i : list) {
        if (i >= target->meshes.size() || !target->meshes[i])
            continue;
        const qvnx::Mesh& mesh = *target->meshes[i];
        const std::vector<std::int32_t> indices = mesh.getMaterialIndices();
        bool assigned = false;

        if (auto whole = origins.groupByMesh.find(i); whole != origins.groupByMesh.end()) {
            if (const MaterialKey origin = originMaterial(whole->second)) {
                const std::int32_t group = reassignedMaterial(*this, state, *baked, origin, name);
                for (std::int32_t k : indices)
                    if (selectedByTag(k, tag))
                        table[i][k] = group;
                assigned = true;
            }
        }
        if (!assigned) {
            const auto sub = origins.groupBySubMesh.find(i);
            if (sub != origins.groupBySubMesh.end() && !mesh.triangleMaterials.empty()) {
                bool matched = false;
                for (std::int32_t k : indices) {
                    if (!selectedByTag(k, tag))
                        continue;
                    matched = true;
                    // The record is keyed by the low 24 bits: index 0x02000005 looks up entry 5.
                    const auto entry = sub->second.find(std::uint64_t(std::uint32_t(k) & 0xFFFFFFu));
                    const MaterialKey origin = entry != sub->second.end() ? originMaterial(entry->second) : nullptr;
                    if (origin) {
                        table[i][k] = reassignedMaterial(*this, state, *baked, origin, name);
                        assigned = true;
                    }
                }
                // The warning needs an index that carried the tag and no origin for any such
                // index. A mesh without tagged indices passes silently to the fallback, which then
                // writes nothing for it.
                if (matched && !assigned)
                    warningStream(2)
                        << "Materials were lost during decimation. The resulting material will be incomplete.\n";
            }
        }
        if (!assigned) {
            // The shared baked material keeps its empty name.
            auto known = state.groups.find(baked.get());
            // The group is added on first need, so a list in which each mesh finds an origin
            // leaves no unused group on the target.
            if (known == state.groups.end()) {
                known = state.groups.emplace(baked.get(), target->addMaterialGroup(groupHolding(baked))).first;
                state.created.push_back(baked);
            }
            for (std::int32_t k : indices)
                if (selectedByTag(k, tag))
                    table[i][k] = known->second;
        }
        // Runs after each mesh over all materials made so far; clearing the flag again changes
        // nothing.
        if (dropDoubleSided)
            for (const auto& material : state.created)
                material->setDoubleSided(false);
    }
}

// The tag is tested on the old index, which is the table's key, and not on the group. A group
// reached through several indices gets the same maps again.
void BakeContext::applyBakedTexturesToReassignedMaterials(const ReassignmentTable& table, std::int32_t tag,
                                                          bool dropDoubleSided)
{
    for (std::uint64_t i : bakedTargetMeshes) {
        const auto entry = table.find(i);
        if (entry == table.end())
            continue;
        for (const auto& [k, group] : entry->second)
            if (selectedByTag(k, tag))
                if (const auto material = targetSlotMaterial(*target, group))
                    putBakedTextures(*this, *material, dropDoubleSided);
    }
}

// Uses the meshes' current indices directly as group numbers, with neither table nor tag. An index
// without a usable group is logged and passed over.
void BakeContext::applyBakedTexturesToMeshMaterials(bool dropDoubleSided)
{
    for (std::uint64_t i : bakedTargetMeshes) {
        if (i >= target->meshes.size() || !target->meshes[i])
            continue;
        for (std::int32_t k : target->meshes[i]->getMaterialIndices())
            if (const auto material = targetSlotMaterial(*target, k))
                putBakedTextures(*this, *material, dropDoubleSided);
    }
}

} // namespace qvn
