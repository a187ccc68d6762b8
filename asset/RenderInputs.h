#pragma once

// The flat inputs that the preview renderer and the texture bakers take from an asset: the
// per-slot material table (Asset::buildRenderMaterialTable) and the mesh views with their
// placements (Asset::collectRenderInstances).

#include "asset/MeshAttributeView.h"
#include "asset/Node.h"
#include "core/HandleVectors.h"
#include "material/AttributeSlot.h"
#include "material/Image.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvnx {

// One material slot of one material group as the renderer shades it.
struct RenderSlotEntry {
    // The slot texture's decoded image with the instance's sampling codes and UV matrix: a
    // copy of the texture image's record that shares its pixels. Without a texture, a
    // record without pixels (0 x 0, RGBA32F).
    qvnmat::Image image;
    // The texture's effective UV set.
    std::int64_t uvSet = 0;
    qvnmat::MaterialValue value{0.0, 0.0, 0.0, 1.0};
    double normalScale = 1.0;
    // Left to the renderer; the table leaves it false.
    bool flag = false;
    // The material is unlit (BaseColor entries only).
    bool unlit = false;
    // 0 in the Opacity entry of a material with an alpha mode, else -1.
    std::int32_t alphaState = -1;
    // The alpha cutoff in the Opacity entry of a MASK material, else -1.
    double alphaCutoff = -1.0;
};
using RecordVector168 = qvn::RecordVector<RenderSlotEntry>;

// Whether a material group's active material is double-sided; the second byte stays 0.
struct DoubleSidedEntry {
    bool doubleSided = false;
    std::uint8_t reserved = 0;
};
static_assert(sizeof(DoubleSidedEntry) == 2);
using RecordVector2 = qvn::RecordVector<DoubleSidedEntry>;

inline constexpr std::size_t kRenderSlotListCount = 24;

// The slot of each list of the table. List 1 holds the OSNormal entries instead when no
// material has TSNormal content.
inline constexpr std::array<qvnmat::AttributeSlot, kRenderSlotListCount> kRenderSlotLists{
    qvnmat::BaseColor,
    qvnmat::TSNormal,
    qvnmat::Emissive,
    qvnmat::Opacity,
    qvnmat::Metallic,
    qvnmat::Roughness,
    qvnmat::Occlusion,
    qvnmat::Clearcoat,
    qvnmat::ClearcoatRoughness,
    qvnmat::ClearcoatNormal,
    qvnmat::Transmission,
    qvnmat::Thickness,
    qvnmat::AttenuationDistance,
    qvnmat::AttenuationColor,
    qvnmat::SheenColor,
    qvnmat::SheenRoughness,
    qvnmat::SpecularValue,
    qvnmat::SpecularColor,
    qvnmat::IOR,
    qvnmat::Iridescence,
    qvnmat::IridescenceIOR,
    qvnmat::IridescenceThickness,
    qvnmat::IridescenceThicknessMin,
    qvnmat::IridescenceThicknessMax,
};

// What the renderer shades with: per listed slot one entry per material group, in the
// order of the asset's groups, and one double-sided record per group.
struct RenderMaterialTable {
    std::array<RecordVector168, kRenderSlotListCount> slotEntries;
    RecordVector2 doubleSided;
    // Left to the renderer; the table sets it to 0.
    std::int32_t reservedCount = 0;
    // 1 when list 1 holds OSNormal entries.
    std::int32_t objectSpaceNormals = 0;
};

// The placements of a render input (the mesh views are RecordVector352).
using RecordVector136 = MeshPlacementVector;

} // namespace qvnx
