#pragma once

#include "material/GLTFMaterial.h"
#include "material/Material.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvnmat {

class SlotMaterial;

// The variants of one material of an asset, possibly in several models (a glTF material
// next to its Adobe standard or USD preview surface form), one of them marked active.
// Meshes refer to a group by its index in the asset's list. Held by shared pointer.
//
// A valid active index is not -1 and below the number of materials; every reader treats
// an invalid index as "no active material".
class MaterialGroup {
public:
    std::string name;
    std::vector<std::shared_ptr<IMaterial>> materials;
    std::int32_t activeIndex = -1;

    // Empty name, no materials, no active material.
    MaterialGroup() = default;
    // That one material, active.
    explicit MaterialGroup(std::shared_ptr<IMaterial> material);
    // The materials (pointers shared); the first is active unless the list is empty.
    explicit MaterialGroup(std::vector<std::shared_ptr<IMaterial>> materials);

    // Queries.
    std::size_t size() const { return materials.size(); }
    bool hasValidActiveIndex() const;
    // materials[i], or empty when i is not below the count (-1 gives empty).
    std::shared_ptr<IMaterial> getMaterial(std::int64_t i) const;
    // The active material, or empty.
    std::shared_ptr<IMaterial> getActiveMaterial() const;
    // A copy of the list; the materials themselves are shared.
    std::vector<std::shared_ptr<IMaterial>> getMaterials() const { return materials; }
    // Every material of that kind, in list order.
    std::vector<std::shared_ptr<IMaterial>> getMaterialsOfKind(int kind) const;
    // The i-th material of that kind, or empty.
    std::shared_ptr<IMaterial> getMaterialOfKind(int kind, std::int64_t i) const;
    // The first material of kind 1; without one, the active material when it is a
    // GLTFMaterial (a VRMMaterial included); else empty.
    std::shared_ptr<GLTFMaterial> getGLTFMaterial() const;
    // The active material as a GLTFMaterial, or empty.
    std::shared_ptr<GLTFMaterial> getActiveGLTFMaterial() const;
    // Mode 1: some material is not opaque (transparencyKind not 0); mode 0: every material
    // is not opaque (true for an empty group); mode 2: the active material is not opaque;
    // any other mode: false.
    bool checkTransparency(int mode) const;

    // Edits.
    // Appends; the first material of a group without an active one becomes active.
    // Returns the new material's index.
    int addMaterial(std::shared_ptr<IMaterial> material);
    // Makes the first material of that kind active; nothing changes when there is none.
    void selectKind(int kind);
    // A new group with the same name and active index whose materials are clones (which
    // share their texture instances with these materials).
    std::shared_ptr<MaterialGroup> clone() const;
};

// MaterialGroup::getGLTFMaterial for a shared group; an empty group pointer gives empty.
std::shared_ptr<GLTFMaterial> getGLTFMaterial(const std::shared_ptr<MaterialGroup>& group);

// The group's active material as a SlotMaterial; empty when the group pointer is empty, the
// group has no valid active material or that material is not a SlotMaterial.
std::shared_ptr<SlotMaterial> activeSlotMaterial(std::shared_ptr<MaterialGroup> group) noexcept;

// Copies an asset's material groups for the asset's deep copy: one clone per entry, in
// order (an empty entry stays empty), and the slot textures of every copy's active
// material replaced by copies made once per call, so that the copy's active materials
// share instances and textures among themselves exactly as the source's did, with the
// images still shared with the source. Inactive variants and named textures keep the
// source's instances.
std::vector<std::shared_ptr<MaterialGroup>>
cloneMaterialGroups(const std::vector<std::shared_ptr<MaterialGroup>>& groups);

} // namespace qvnmat
