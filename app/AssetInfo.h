#pragma once

#include "material/AttributeSlot.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <utility>

namespace qvnmat {
class MaterialGroup;
class TextureImage;
} // namespace qvnmat

namespace qvnx {

class Asset;

// The texture slots the information report covers, in output order, with the names used
// inside its keys (the spellings are part of the report's format).
struct InfoTextureSlot {
    qvnmat::AttributeSlot slot;
    const char* printName;
};
inline constexpr std::array<InfoTextureSlot, 20> kInfoTextureSlots{{
    {qvnmat::BaseColor, "BaseColor"},
    {qvnmat::Metallic, "Metallic"},
    {qvnmat::Roughness, "Roughness"},
    {qvnmat::Emissive, "Emissive"},
    {qvnmat::TSNormal, "TSNormal"},
    {qvnmat::OSNormal, "OSNormal"},
    {qvnmat::Occlusion, "Occlusion"},
    {qvnmat::Displacement, "Displacment"},
    {qvnmat::Clearcoat, "Clearcoat"},
    {qvnmat::ClearcoatColor, "ClearcoatColor"},
    {qvnmat::ClearcoatRoughness, "ClearcoatRoughness"},
    {qvnmat::ClearcoatNormal, "ClearcoatNormal"},
    {qvnmat::Transmission, "Transmission"},
    {qvnmat::SheenColor, "SheenColor"},
    {qvnmat::SheenRoughness, "SheenRoughness"},
    {qvnmat::SpecularColor, "SpecularColor"},
    {qvnmat::SpecularValue, "SpecularValue"},
    {qvnmat::Thickness, "Thickness"},
    {qvnmat::Iridescence, "Iridescence"},
    {qvnmat::IridescenceThickness, "IridescenceThickness"},
}};

// Texture figures per slot, gathered over every material of every group. An image counts
// once per slot (by identity), whichever materials use it there.
struct TextureSlotStats {
    std::map<qvnmat::AttributeSlot, std::set<const qvnmat::TextureImage*>> images;
    std::map<qvnmat::AttributeSlot, std::int32_t> counts;
    // Width x height summed over the (slot, distinct image) pairs.
    std::uint64_t texels = 0;
    // (UV set 0 or 1, slot) to the largest side of the slot's images on that UV set.
    std::map<std::pair<std::int32_t, qvnmat::AttributeSlot>, std::uint64_t> maxResolution;
};

// Adds the textures that the group's slot materials (every one, not only the active one)
// hold on the slot. Reads image headers on first use.
void accumulateTextureStats(TextureSlotStats& stats, const std::shared_ptr<qvnmat::MaterialGroup>& group,
                            qvnmat::AttributeSlot slot);

// "[x, y, z]" with the stream's default number form; a non-finite value as null.
void writePoint(const double point[3], std::ostream& out);

// Writes the information report of the asset, a JSON object in a fixed layout: box, area,
// counts, scene and animation facts, extension lists, attribute flags, alpha modes, texture
// statistics, UV angle distortion and the displacement range. Non-finite numbers (the box
// of an asset without meshes) are written as null so the text stays JSON.
void collectAssetInfo(const Asset& asset, std::ostream& out);

} // namespace qvnx
