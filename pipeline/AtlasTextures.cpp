/*
 * Merges the textures of several materials into one atlas per slot and moves the meshes onto the
 * merged materials. createAtlasTextures has one set of rectangles packed for all slots, snaps them
 * to pixels slot by slot, composes the images and then transforms UV set 0 of the affected meshes.
 * The aggregation group carries the shared state: its tiles receive their placement while the
 * atlases are built and are read again when the meshes are rewired, so that order must hold.
 * packAtlasGroups is a separate step that packs the UV charts of one atlas group.
 */
#include "asset/Mesh.h"
#include "core/Log.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureEdits.h"
#include "material/TextureImage.h"
#include "pipeline/AtlasTiles.h"
#include "pipeline/CompactSteps.h"
#include "raytrace/bake/AtlasBakeDrivers.h"
#include "uv/AtlasPacking.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace qvnx::ops {

namespace {

using qvnmat::AttributeSlot;

// Weights the packer can place: 0, negative and non-finite weights (textures no instance
// measured, zero UV area) become the smallest positive finite weight, 1.0 when there is
// none, so that every tile gets a rectangle that holds its image.
std::vector<double> packableWeights(const std::vector<double>& weights)
{
    // Infinity marks that no usable weight was found. Weights 0, 2, 5 and NaN come out as 2, 2, 5
    // and 2.
    double smallest = std::numeric_limits<double>::infinity();
    for (const double weight : weights)
        if (std::isfinite(weight) && weight > 0.0)
            smallest = std::min(smallest, weight);
    if (!std::isfinite(smallest))
        smallest = 1.0;
    std::vector<double> out = weights;
    for (double& weight : out)
        if (!std::isfinite(weight) || weight <= 0.0)
            weight = smallest;
    return out;
}

// An unusable aspect becomes a square; unlike a weight, it has no relation to the other tiles from
// which to borrow a value.
std::vector<double> packableAspects(const std::vector<double>& aspects)
{
    std::vector<double> out = aspects;
    for (double& aspect : out)
        if (!std::isfinite(aspect) || aspect <= 0.0)
            aspect = 1.0;
    return out;
}

// The last occlusion instance, over the asset's materials, that samples UV set 1.
std::shared_ptr<qvnmat::TextureInstance> sharedOcclusion(const Asset& asset)
{
    std::shared_ptr<qvnmat::TextureInstance> kept;
    for (const auto& group : asset.materialGroups) {
        const auto material = qvnmat::activeSlotMaterial(group);
        if (!material)
            continue;
        auto instance = material->getTextureInstance(qvnmat::Occlusion);
        // Rewiring transforms UV set 0 only, so an instance that reads set 1 still fits its meshes
        // after the merge.
        if (instance && instance->getEffectiveTexCoord() == 1)
            kept = std::move(instance);
    }
    return kept;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The clamp comes before the cast because
// converting an out-of-range double is undefined; NaN and infinity give 0.
std::int32_t roundHalfAway(double value)
{
    const double rounded = std::round(value);
    if (!std::isfinite(rounded))
        return 0;
    return static_cast<std::int32_t>(std::clamp(rounded, -2147483648.0, 2147483647.0));
}

// Snaps every tile of one slot to whole pixels of a W x H atlas and fills its placement.
// The rectangles take the snapped sizes, so later slots start from them.
void placeTiles(std::vector<AtlasTile>& tiles, std::vector<PackedRectangle>& rectangles, std::int32_t atlasWidth,
                std::int32_t atlasHeight, qvnmat::PixelType& atlasType)
{
    const double W = atlasWidth;
    const double H = atlasHeight;
    for (std::size_t i = 0; i < tiles.size() && i < rectangles.size(); ++i) {
        AtlasTile& tile = tiles[i];
        // A tile without an image keeps its old placement, and its rectangle is not snapped for
        // this slot.
        if (!tile.image)
            continue;
        PackedRectangle& rect = rectangles[i];
        const std::int32_t type = tile.image->getPixelType();
        // The atlas type only moves up to more channels, so one RGBA tile among R8 tiles makes the
        // whole atlas RGBA. On a tie the type found first stays.
        if (qvnmat::channelCountOf(type) > qvnmat::channelCountOf(atlasType))
            atlasType = static_cast<qvnmat::PixelType>(type);
        // At least one pixel, so that every tile holds its image and its UVs map into it.
        const std::int32_t w = std::clamp(static_cast<std::int32_t>(std::floor(W * rect.width)), 1, atlasWidth);
        const std::int32_t h = std::clamp(static_cast<std::int32_t>(std::floor(H * rect.height)), 1, atlasHeight);
        tile.width = w;
        tile.height = h;
        // With W = 1024 a width of 0.3335 gives 341 pixels and is stored back as 341 / 1024, about
        // 0.3330.
        rect.width = w / W;
        rect.height = h / H;
        // w and h describe the unrotated tile, columns and rows the area it covers. A 300 x 100
        // tile turned by 90 degrees covers 100 columns and 300 rows.
        const bool rotated = rect.rotation == 90 || rect.rotation == 270;
        const std::int32_t columns = rotated ? h : w;
        const std::int32_t rows = rotated ? w : h;
        // Kept inside the atlas: a tile widened to one pixel must still be pasted.
        tile.x = std::clamp(roundHalfAway(W * rect.minU), 0, std::max(0, atlasWidth - columns));
        tile.y = std::clamp(roundHalfAway(H * rect.minV), 0, std::max(0, atlasHeight - rows));
        // The UV origin lies on the minimum edge of the tile or on the opposite one, depending on
        // the packer's corner. It is rebuilt from snapped pixels so that UVs and pasted image
        // agree: x = 100 with 100 columns and the far corner gives 200 / W.
        const double e = rect.minU == rect.cornerU ? 0.0 : (rotated ? h : w);
        const double f = rect.minV == rect.cornerV ? 0.0 : (rotated ? w : h);
        tile.originU = (tile.x + e) / W;
        tile.originV = (tile.y + f) / H;
        tile.scaleU = rect.width;
        tile.scaleV = rect.height;
        tile.rotation = rect.rotation;
    }
}

std::shared_ptr<qvnmat::Texture> composeSlotAtlas(const Asset& asset, AttributeSlot slot,
                                                  const std::vector<AtlasTile>& tiles, std::int32_t width,
                                                  std::int32_t height, qvnmat::PixelType type)
{
    auto atlas = qvnmat::makeTexture(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), type);
    std::vector<qvn::AtlasSubImage> entries;
    entries.reserve(tiles.size());
    for (const AtlasTile& tile : tiles) {
        if (!tile.image)
            continue;
        qvn::AtlasSubImage entry;
        entry.width = tile.width;
        entry.height = tile.height;
        entry.x = tile.x;
        entry.y = tile.y;
        entry.rotation = tile.rotation;
        entry.texture = qvnmat::makeTextureFromImage(tile.image);
        entries.push_back(std::move(entry));
    }
    qvn::composeAtlasTexture(asset, slot, entries, atlas);
    atlas->sampler.magFilter = qvnmat::TextureSampler::kLinear;
    atlas->sampler.minFilter = 9987; // linear, mip-map linear
    // Opposite edges of an atlas hold unrelated tiles, so a repeating wrap mode would blend one
    // into the other at the border.
    atlas->sampler.wrapS = qvnmat::TextureSampler::kClampToEdge;
    atlas->sampler.wrapT = qvnmat::TextureSampler::kClampToEdge;
    return atlas;
}

// Scale first, then rotation, then translation to the tile's UV origin (3 x 3 by columns).
std::array<double, 9> tileTransform(const AtlasTile& tile)
{
    // With rotation 90, scales 0.25 and 0.5 and origin (0.5, 0), the UV (1, 0) maps to (0.5, 0.25)
    // and (0, 1) maps to (0, 0). The tile extends to the left of its origin, which is why
    // placeTiles may put the origin on the far edge.
    const double theta = tile.rotation * std::numbers::pi / 180.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    return {tile.scaleU * c, tile.scaleU * s, 0.0, -tile.scaleV * s, tile.scaleV * c, 0.0,
            tile.originU,    tile.originV,    1.0};
}

// The placement a material's UVs move into: its tile in the last slot that has an image for
// it; empty when there is none or the placement collapses to nothing.
const AtlasTile* placementOf(const AggregationGroup& group, std::int64_t tile)
{
    // The loop runs on after a match, so the last slot with an image wins. One placement must
    // serve all slots, because the material's textures share the same UVs.
    const AtlasTile* found = nullptr;
    for (const std::int32_t slot : group.slots) {
        const auto tiles = group.tilesBySlot.find(static_cast<AttributeSlot>(slot));
        if (tiles == group.tilesBySlot.end() || tile < 0 || static_cast<std::size_t>(tile) >= tiles->second.size())
            continue;
        if (tiles->second[tile].image)
            found = &tiles->second[tile];
    }
    if (found && found->originU == 0.0 && found->originV == 0.0 && found->scaleU == 0.0 && found->scaleV == 0.0 &&
        found->rotation == 0)
        return nullptr;
    return found;
}

void rewireMesh(Mesh& mesh, const AggregationGroup& group, const std::set<std::int32_t>& groupMaterials,
                const std::vector<std::int32_t>& newIndices)
{
    // Taken before any index is replaced, so the membership test below still works on the mesh's
    // original materials.
    const std::vector<std::int32_t> used = mesh.getMaterialIndices();
    std::map<std::int32_t, std::array<double, 9>> transforms;
    for (const std::int32_t material : used) {
        if (!groupMaterials.count(material))
            continue;
        const auto tile = group.tileOfMaterial.find(material);
        if (tile == group.tileOfMaterial.end())
            continue;
        if (const AtlasTile* placement = placementOf(group, tile->second))
            transforms[material] = tileTransform(*placement);
    }
    // UVs and materials change together: a mesh without a placement keeps both, as its old UVs
    // would point at the wrong part of an atlas.
    if (!transforms.empty()) {
        mesh.applyUvTransforms(0, transforms);
        for (std::size_t j = 0; j < group.materialClasses.size() && j < newIndices.size(); ++j)
            for (const std::int64_t member : group.materialClasses[j])
                if (std::find(used.begin(), used.end(), member) != used.end())
                    mesh.replaceMaterialIndex(static_cast<std::int32_t>(member), newIndices[j]);
    }
    // Runs for meshes without a transform as well.
    mesh.simplifyMaterialAssignment();
}

} // namespace

// The packer is built on the first call and lives until the program ends, so the returned
// reference may be kept.
const RectanglePacker& defaultRectanglePacker()
{
    static const RectanglePacker packer = [](const std::vector<double>& aspects, const std::vector<double>& weights,
                                             std::vector<PackedRectangle>& placements, bool* square) {
        return qvn::packTextureRectangles(aspects, weights, placements, square);
    };
    return packer;
}

// The failure returns come before the first change to the asset, so a failed packing leaves it as
// it was, with created false.
qvn::Result createAtlasTextures(Asset& asset, const CompactSettings& settings,
                                const std::vector<std::uint64_t>& aggregatedMeshes,
                                const std::set<std::int32_t>& groupMaterials, AggregationGroup& group, bool& created,
                                const RectanglePacker& packer)
{
    created = false;
    const std::size_t tileCount = group.tileWeights.size();
    // Fewer than two tiles is a success without an atlas; the caller can tell only by created.
    if (tileCount < 2) {
        infoStream(4) << "Skipping aggregation of atlas with single textured material.\n";
        return {};
    }

    // A packer that gets no pointer can't change this flag, so without rectangular atlases it
    // stays true and the atlas is square.
    bool square = true;
    std::vector<PackedRectangle> rectangles;
    qvn::Result packed = packer(packableAspects(group.tileAspects), packableWeights(group.tileWeights), rectangles,
                                settings.allowRectangularAtlases ? &square : nullptr);
    if (!packed.ok())
        return packed;
    if (rectangles.size() != tileCount)
        return qvn::Result::failure("Texture rectangle packing placed " + std::to_string(rectangles.size()) + " of " +
                                    std::to_string(tileCount) + " tiles.");

    // Looked up before the merged materials join the asset, so they are not searched themselves.
    const auto occlusion = sharedOcclusion(asset);
    std::vector<std::int32_t> newIndices;
    for (const auto& merged : group.mergedMaterials) {
        if (occlusion)
            if (const auto material = qvnmat::activeSlotMaterial(merged); material && material->isOpaque())
                material->setTextureInstance(qvnmat::Occlusion, occlusion);
        // The index is read before the push and is therefore that of the new entry: with 12
        // material groups the first merged one gets 12. Entry j belongs to mergedMaterials[j], and
        // rewireMesh pairs it with materialClasses[j].
        newIndices.push_back(static_cast<std::int32_t>(asset.materialGroups.size()));
        asset.materialGroups.push_back(merged);
    }

    infoStream(4) << "Creating atlas textures.\n";
    for (const std::int32_t slotNumber : group.slots) {
        const auto slot = static_cast<AttributeSlot>(slotNumber);
        const std::int32_t resolution = std::max(1, qvnmat::getMaxResolutionForType(slot));
        // A wide atlas doubles the width and keeps the height, so a slot with resolution 2048 gets
        // 4096 x 2048.
        const std::int32_t width = square ? resolution : 2 * resolution;
        const std::int32_t height = resolution;
        qvnmat::PixelType type = qvnmat::R8;
        // A reference into the group, so the placements written by placeTiles are still there for
        // rewireMesh. A slot without tiles gets an empty list.
        std::vector<AtlasTile>& tiles = group.tilesBySlot[slot];
        // Must run before the composition, which needs the pixel positions and the final type.
        placeTiles(tiles, rectangles, width, height, type);
        const auto atlas = composeSlotAtlas(asset, slot, tiles, width, height, type);
        // The texture is set with UV set 0 and a default transform, as the tile offset goes into
        // the mesh UVs instead.
        for (const auto& merged : group.mergedMaterials)
            if (const auto material = qvnmat::activeSlotMaterial(merged))
                material->setTexture(slot, atlas, 0, qvnmat::TextureTransform{});
    }

    infoStream(4) << "Updating meshes.\n";
    for (const std::uint64_t index : aggregatedMeshes)
        if (index < asset.meshes.size() && asset.meshes[index])
            rewireMesh(*asset.meshes[index], group, groupMaterials, newIndices);
    created = true;
    return {};
}

qvn::Result packAtlasGroups(Asset& asset, AtlasGroup& group, std::int32_t subAtlasCount, const PackingParams& packing,
                            qvn::Metrics& metrics, ProgressListener* listener)
{
    // The count is stored before packing, so the group holds it even if the packing fails.
    group.subAtlasCount = subAtlasCount;
    return qvn::packChartsIntoSubAtlas(asset, packing, group.unwrapSet, subAtlasCount, group.meshUvSets, metrics,
                                       listener);
}

} // namespace qvnx::ops
