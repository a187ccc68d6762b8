/*
 * Keeps a list of material variants with one active index, and copies whole lists of such groups.
 * Lookups by position, by kind or through the active index answer with an empty pointer when
 * nothing fits. Copying has two depths: clone copies the materials of one group, and
 * cloneMaterialGroups builds on it, then also separates the textures of the active materials.
 */
#include "material/MaterialGroup.h"

#include "material/SlotMaterial.h"
#include "material/TextureCloneCache.h"

#include <algorithm>

namespace qvnmat {

MaterialGroup::MaterialGroup(std::shared_ptr<IMaterial> material) : activeIndex(0)
{
    materials.push_back(std::move(material));
}

// Members are initialized in declaration order, so materials already holds the moved list when
// activeIndex tests it. Declaring activeIndex first would read the vector before it is
// constructed.
MaterialGroup::MaterialGroup(std::vector<std::shared_ptr<IMaterial>> list)
    : materials(std::move(list)), activeIndex(materials.empty() ? -1 : 0)
{
}

bool MaterialGroup::hasValidActiveIndex() const
{
    return activeIndex >= 0 && static_cast<std::size_t>(activeIndex) < materials.size();
}

std::shared_ptr<IMaterial> MaterialGroup::getMaterial(std::int64_t i) const
{
    // The unsigned cast rejects both ends with one comparison: -1 becomes the largest 64-bit
    // value, which is never below the size.
    return static_cast<std::uint64_t>(i) < materials.size() ? materials[static_cast<std::size_t>(i)] : nullptr;
}

std::shared_ptr<IMaterial> MaterialGroup::getActiveMaterial() const
{
    return hasValidActiveIndex() ? materials[static_cast<std::size_t>(activeIndex)] : nullptr;
}

std::vector<std::shared_ptr<IMaterial>> MaterialGroup::getMaterialsOfKind(int kind) const
{
    std::vector<std::shared_ptr<IMaterial>> found;
    for (const auto& material : materials) {
        if (material && material->kind() == kind)
            found.push_back(material);
    }
    return found;
}

std::shared_ptr<IMaterial> MaterialGroup::getMaterialOfKind(int kind, std::int64_t i) const
{
    const auto found = getMaterialsOfKind(kind);
    // Here i counts matches, not list positions: with kinds 2, 1, 3, 1 a request for kind 1 and i
    // = 1 gives the material at position 3.
    return static_cast<std::uint64_t>(i) < found.size() ? found[static_cast<std::size_t>(i)] : nullptr;
}

std::shared_ptr<GLTFMaterial> MaterialGroup::getGLTFMaterial() const
{
    // Kind 1 wins over the active material: a group with an active VRM material and an inactive
    // glTF one gives the glTF one.
    if (std::shared_ptr<IMaterial> gltf = getMaterialOfKind(GLTFKind, 0))
        return asGLTFMaterial(gltf);
    return getActiveGLTFMaterial();
}

std::shared_ptr<GLTFMaterial> MaterialGroup::getActiveGLTFMaterial() const
{
    return asGLTFMaterial(getActiveMaterial());
}

bool MaterialGroup::checkTransparency(int mode) const
{
    // A missing material counts as opaque.
    const auto transparent = [](const std::shared_ptr<IMaterial>& material) {
        return material && material->transparencyKind() != Opaque;
    };
    switch (mode) {
    case 0: return std::all_of(materials.begin(), materials.end(), transparent);
    case 1: return std::any_of(materials.begin(), materials.end(), transparent);
    case 2: return transparent(getActiveMaterial());
    default: return false;
    }
}

int MaterialGroup::addMaterial(std::shared_ptr<IMaterial> material)
{
    materials.push_back(std::move(material));
    const int index = static_cast<int>(materials.size() - 1);
    // Later additions leave the choice alone: adding to an empty group returns 0 and activates it,
    // the next call returns 1 and the index stays 0.
    if (activeIndex == -1)
        activeIndex = index;
    return index;
}

void MaterialGroup::selectKind(int kind)
{
    for (std::size_t i = 0; i < materials.size(); ++i) {
        if (materials[i] && materials[i]->kind() == kind) {
            activeIndex = static_cast<std::int32_t>(i);
            // Stopping here keeps the first match; going on would leave the last one active.
            return;
        }
    }
}

std::shared_ptr<MaterialGroup> MaterialGroup::clone() const
{
    auto copy = std::make_shared<MaterialGroup>();
    copy->name = name;
    copy->activeIndex = activeIndex;
    copy->materials.reserve(materials.size());
    // Empty entries are copied as empty ones, so positions match the source and the copied active
    // index points at the same variant.
    for (const auto& material : materials)
        copy->materials.push_back(material ? material->clone() : nullptr);
    return copy;
}

std::shared_ptr<GLTFMaterial> getGLTFMaterial(const std::shared_ptr<MaterialGroup>& group)
{
    return group ? group->getGLTFMaterial() : nullptr;
}

std::shared_ptr<SlotMaterial> activeSlotMaterial(std::shared_ptr<MaterialGroup> group) noexcept
{
    return group ? std::dynamic_pointer_cast<SlotMaterial>(group->getActiveMaterial()) : nullptr;
}

std::vector<std::shared_ptr<MaterialGroup>>
cloneMaterialGroups(const std::vector<std::shared_ptr<MaterialGroup>>& groups)
{
    std::vector<std::shared_ptr<MaterialGroup>> result;
    result.reserve(groups.size());
    for (const auto& group : groups)
        result.push_back(group ? group->clone() : nullptr);

    // One cache for the whole call: every distinct instance and texture reached is copied
    // once. Unlike a conversion, an instance whose texture has no image is shared too.
    TextureCloneCache copies;
    // Works on the copies' slots, after cloning, so the source materials keep their instances. If
    // two groups' active materials use one instance, both copies receive the same new instance,
    // because the cache outlives the loop.
    for (const auto& copy : result) {
        const std::shared_ptr<SlotMaterial> active = activeSlotMaterial(copy);
        if (!active)
            continue;
        for (auto& [slot, instance] : active->textures) {
            // When the cache gives nothing for an instance, the slot keeps the one it shares with
            // the source.
            if (std::shared_ptr<TextureInstance> instanceCopy = copies.copyInstance(instance))
                instance = std::move(instanceCopy);
        }
    }
    return result;
}

} // namespace qvnmat
