#include "raytrace/bake/AtlasBakeDrivers.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "image/ImageSizes.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "raytrace/bake/BakeContext.h"
#include "raytrace/bake/BakeParameters.h"

#include <algorithm>

namespace qvn {

using qvnmat::AttributeSlot;

namespace {

// The cage record's hint vectors as the tables the bake parameters point at; they live as
// long as the driver call.
struct CageHintTables {
    std::array<DoubleVector, 3> tables;

    explicit CageHintTables(const qvnx::ops::CageDistances& cage)
    {
        const std::array<const std::vector<double>*, 3> hints{&cage.meshDistances, &cage.meshScales,
                                                              &cage.triangleDistances};
        for (std::size_t k = 0; k < 3; ++k)
            for (double value : *hints[k])
                tables[k].pushBack(value);
    }
    void applyTo(BakeParameters& parameters, const qvnx::ops::CageDistances& cage) const
    {
        parameters.cageDistance = cage.distance;
        parameters.cageDistanceAbsolute = cage.absolute;
        for (std::size_t k = 0; k < 3; ++k)
            parameters.cageHintTables[k] = tables[k].empty() ? nullptr : &tables[k];
    }
};

// Mesh pairs are baked one by one unless the scene was flattened into combined meshes or
// the combined scene is asked for.
std::int32_t meshPairModeOf(const qvnx::Asset& source, const qvnx::ops::CompactSettings& settings)
{
    const bool unflattened = source.flatteningMode == 0 || source.flatteningDepth >= 1;
    return unflattened && !settings.baking.bakeCombinedScene ? 1 : 0;
}

constexpr std::int32_t kFullFlattening = 1;

MeshIndexList opaqueMeshes(const qvnx::Asset& source, const MeshIndexList& meshes)
{
    MeshIndexList opaque;
    for (std::uint64_t m : meshes)
        if (m < source.meshes.size() && source.meshes[m] && source.isMeshOpaque(*source.meshes[m]))
            opaque.push_back(m);
    return opaque;
}

MeshIndexList allMeshes(const qvnx::Asset& asset)
{
    MeshIndexList all;
    for (std::size_t m = 0; m < asset.meshes.size(); ++m)
        all.push_back(m);
    return all;
}

// One pass per tag with two or more tags, else one pass without a tag filter.
std::vector<std::int32_t> subAtlasPasses(const std::vector<std::int32_t>& tags)
{
    return tags.size() >= 2 ? tags : std::vector<std::int32_t>{-1};
}

std::map<AttributeSlot, std::uint64_t> packedDimensions(const BakingResolutions& resolutions)
{
    std::map<AttributeSlot, std::uint64_t> dimensions;
    for (const auto& [slot, size] : resolutions)
        dimensions[slot] =
            packSlotDimensions(std::uint32_t(std::max(size.first, 0)), std::uint32_t(std::max(size.second, 0)));
    return dimensions;
}

std::int32_t resolvedWidth(const BakingResolutions& resolutions, AttributeSlot slot)
{
    const auto it = resolutions.find(slot);
    return it != resolutions.end() ? it->second.first : 0;
}

// With sizes given, a slot with a size of at least 1 x 1 takes it and the others leave.
void applySlotSizes(const AtlasSlotSizes& sizes, SlotSet& slots, BakingResolutions& resolutions)
{
    if (sizes.empty())
        return;
    for (std::int32_t s = 0; s < std::int32_t(kBakingResolutionCount); ++s) {
        const auto slot = static_cast<AttributeSlot>(s);
        const auto it = sizes.find(s);
        if (it != sizes.end() && it->second.first >= 1 && it->second.second >= 1)
            resolutions[slot] = it->second;
        else
            slots.erase(slot);
    }
}

void logMeshList(const char* heading, const MeshIndexList& meshes, const SlotSet* slots)
{
    std::ostream& out = infoStream(3);
    out << heading;
    for (std::uint64_t m : meshes)
        out << " " << m;
    if (slots != nullptr) {
        out << ", slots:";
        for (AttributeSlot slot : *slots)
            out << " " << std::int32_t(slot);
    }
    out << std::endl;
}

bool listsMeshes() { return configuredInfoLevel() > 3; }

// Adds the job's baked textures; an entry already there stays.
void addBakedTextures(const BakeContext& context, BakedTextureMap& output)
{
    for (const auto& [slot, texture] : context.bakedTextures)
        output.emplace(slot, texture);
}

// Applies the reassignment table to the target meshes and lists it on the verbose log.
void applyReassignments(qvnx::Asset& target, const BakeContext::ReassignmentTable& table)
{
    for (const auto& [meshIndex, reassignments] : table) {
        if (meshIndex >= target.meshes.size() || !target.meshes[meshIndex])
            continue;
        qvnx::Mesh& mesh = *target.meshes[meshIndex];
        infoStream(4) << "Material reassignments:" << std::endl;
        if (reassignments.size() == 1) {
            mesh.setMaterial(reassignments.begin()->second);
        } else {
            mesh.materialIndex = -1;
            for (const auto& [from, to] : reassignments)
                mesh.replaceMaterialIndex(from, to);
        }
        for (const auto& [from, to] : reassignments)
            infoStream(4) << from << " -> " << to << std::endl;
    }
}

// The occlusion pass over the given meshes, one job per sub-atlas, each followed by `apply`
// on the pass's context.
template <class Apply>
Result bakeOcclusionPass(qvnx::Asset& source, qvnx::Asset& target, const MeshIndexList& meshes,
                         BakeParameters parameters, const std::vector<std::int32_t>& tags,
                         const BakingResolutions& resolutions, BakedTextureMap& output,
                         qvnx::ProgressListener* listener, Apply apply)
{
    BakeContext context(&source, &target);
    context.selectBakeMeshes(meshes);
    parameters.instanceMode = parameters.meshPairMode == 1 ? 1 : 2;
    for (std::int32_t tag : subAtlasPasses(tags)) {
        parameters.subAtlasTag = tag;
        if (Result r =
                context.runBakeJob(parameters, {qvnmat::Occlusion}, packedDimensions(resolutions), meshes, listener);
            !r.ok())
            return r;
        apply(context, tag);
        addBakedTextures(context, output);
    }
    return Result();
}

qvnmat::MaterialValue atlasDefaultValue(const qvnx::Asset& target, AttributeSlot slot)
{
    if (slot == qvnmat::TSNormal)
        return {0.5, 0.5, 1.0, 1.0};
    switch (target.materialKind) {
    case 2:
    case 3: return qvnmat::adobeDefaultValue(slot);
    case 0:
    case 1:
    case 4:
    case 5: return qvnmat::gltfDefaultValue(slot);
    default: return {};
    }
}

} // namespace

Result bakeMeshesToAtlas(qvnx::Asset& source, qvnx::Asset& target, const std::vector<std::uint64_t>& meshes,
                         const qvnx::ops::CompactSettings& settings, const qvnx::ops::CageDistances& cage,
                         const std::vector<std::int32_t>& subAtlasTags, const AtlasSlotSizes& slotSizes,
                         BakedTextureMap& output, const std::string& name, Metrics& /*statistics*/,
                         qvnx::ProgressListener* listener)
{
    BakeContext context(&source, &target);
    SlotSet sourceSlots = context.selectBakeMeshes(meshes);

    const CageHintTables hints(cage);
    BakeParameters parameters = makeBakeParameters(settings, 0, qvnx::countAssetTriangles(source) == 0);
    hints.applyTo(parameters, cage);

    const SlotSet generated = generatedBakeSlots(settings);
    if (generated.count(qvnmat::OSNormal) != 0)
        sourceSlots.erase(qvnmat::TSNormal);
    if (generated.count(qvnmat::TSNormal) != 0)
        sourceSlots.erase(qvnmat::OSNormal);
    SlotSet slots = generated;
    slots.insert(sourceSlots.begin(), sourceSlots.end());

    BakingResolutions resolutions = bakingResolutionPairs(settings);
    applySlotSizes(slotSizes, slots, resolutions);
    limitBakingResolutions(resolutions);

    parameters.aoReplaceOriginal = generated.count(qvnmat::Occlusion) != 0 && settings.baking.aoReplaceOriginal;
    parameters.holesToAlpha = parameters.targetRemeshed && settings.baking.topologicalHolesToAlpha;
    parameters.sourceFullyFlattened = source.flatteningMode == kFullFlattening;
    parameters.blendAlphaLayers = parameters.sourceFullyFlattened && settings.baking.blendAlphaLayers;
    const std::int32_t pairMode = meshPairModeOf(source, settings);

    // Occlusion that must come from the opaque meshes alone gets a pass of its own.
    bool occlusionPass = false;
    MeshIndexList opaque;
    if (slots.count(qvnmat::Occlusion) != 0 &&
        (sourceSlots.count(qvnmat::Occlusion) == 0 || parameters.aoReplaceOriginal)) {
        opaque = opaqueMeshes(source, pairMode == 1 ? meshes : allMeshes(source));
        if (opaque != meshes) {
            occlusionPass = true;
            slots.erase(qvnmat::Occlusion);
        }
    }
    for (auto it = slots.begin(); it != slots.end();)
        it = resolvedWidth(resolutions, *it) == 0 ? slots.erase(it) : std::next(it);

    BakeContext::ReassignmentTable table;
    const std::vector<std::int32_t> passes = subAtlasPasses(subAtlasTags);
    if (!slots.empty()) {
        if (listsMeshes())
            logMeshList("Baking meshes:", meshes, &slots);
        parameters.instanceMode = 1;
        parameters.meshPairMode = pairMode;
        for (std::size_t i = 0; i < passes.size(); ++i) {
            parameters.subAtlasTag = passes[i];
            if (passes.size() >= 2)
                infoStream(3) << "Baking sub atlas " << (i + 1) << "." << std::endl;
            if (Result r = context.runBakeJob(parameters, slots, packedDimensions(resolutions), meshes, listener);
                !r.ok())
                return r;
            context.applyBakedMaterials(name, passes[i], false, table);
            addBakedTextures(context, output);
        }
    }

    if (occlusionPass) {
        const MeshIndexList occlusionMeshes = parameters.sourceFullyFlattened ? meshes : opaque;
        if (!occlusionMeshes.empty()) {
            infoStream(3) << "Baking ambient occlusion" << std::endl;
            if (listsMeshes())
                logMeshList("Baking meshes:", occlusionMeshes, nullptr);
            parameters.meshPairMode = pairMode;
            if (Result r = bakeOcclusionPass(source, target, occlusionMeshes, parameters, subAtlasTags, resolutions,
                                             output, listener,
                                             [&](BakeContext& pass, std::int32_t tag) {
                                                 pass.applyBakedTexturesToReassignedMaterials(table, tag, false);
                                             });
                !r.ok())
                return r;
        }
    }

    applyReassignments(target, table);
    return Result();
}

Result bakeNormalsAndAO(qvnx::Asset& source, qvnx::Asset& target, const std::vector<std::uint64_t>& meshes,
                        const qvnx::ops::CompactSettings& settings, const qvnx::ops::CageDistances& cage,
                        const std::vector<std::int32_t>& subAtlasTags, const AtlasMeshUvSets& meshUvSets,
                        const AtlasSlotSizes& slotSizes, BakedTextureMap& output, qvnx::ProgressListener* listener)
{
    std::int32_t uvSet = 0;
    if (!meshUvSets.empty()) {
        uvSet = meshUvSets.begin()->second;
        for (const auto& [mesh, set] : meshUvSets)
            uvSet = std::min(uvSet, set);
    }

    BakeContext context(&source, &target);
    context.selectBakeMeshes(meshes);
    const CageHintTables hints(cage);
    BakeParameters parameters = makeBakeParameters(settings, uvSet, qvnx::countAssetTriangles(source) == 0);
    hints.applyTo(parameters, cage);

    BakingResolutions resolutions = bakingResolutionPairs(settings);
    const AttributeSlot normalSlot = settings.baking.tangentSpaceNormals ? qvnmat::TSNormal : qvnmat::OSNormal;
    SlotSet slots;
    if (settings.baking.bakeNormalMap && resolvedWidth(resolutions, normalSlot) > 0)
        slots.insert(normalSlot);
    if (settings.baking.bakeAmbientOcclusion && resolvedWidth(resolutions, qvnmat::Occlusion) > 0)
        slots.insert(qvnmat::Occlusion);
    applySlotSizes(slotSizes, slots, resolutions);
    limitBakingResolutions(resolutions);
    const std::int32_t pairMode = meshPairModeOf(source, settings);
    const std::vector<std::int32_t> passes = subAtlasPasses(subAtlasTags);

    if (settings.baking.bakeNormalMap && slots.count(normalSlot) != 0) {
        if (listsMeshes())
            logMeshList("Baking normals for meshes:", meshes, nullptr);
        parameters.instanceMode = 1;
        parameters.meshPairMode = pairMode;
        for (std::int32_t tag : passes) {
            parameters.subAtlasTag = tag;
            // A failing job's half-baked maps stay out of the output.
            if (Result r =
                    context.runBakeJob(parameters, {normalSlot}, packedDimensions(resolutions), meshes, listener);
                !r.ok())
                return r;
            addBakedTextures(context, output);
            context.applyBakedTexturesToMeshMaterials(false);
        }
    }

    if (settings.baking.bakeAmbientOcclusion && slots.count(qvnmat::Occlusion) != 0) {
        parameters.aoReplaceOriginal = settings.baking.aoReplaceOriginal;
        const MeshIndexList occlusionMeshes = opaqueMeshes(source, meshes);
        if (listsMeshes()) {
            if (occlusionMeshes.empty())
                infoStream(3) << "Skipped AO baking, no opaque meshes." << std::endl;
            else
                logMeshList("Baking AO for meshes:", occlusionMeshes, nullptr);
        }
        if (!occlusionMeshes.empty()) {
            parameters.meshPairMode = pairMode;
            if (Result r = bakeOcclusionPass(
                    source, target, occlusionMeshes, parameters, subAtlasTags, resolutions, output, listener,
                    [](BakeContext& pass, std::int32_t) { pass.applyBakedTexturesToMeshMaterials(false); });
                !r.ok())
                return r;
        }
    }
    return Result();
}

void resolveBakingResolutions(const qvnx::Asset& source, const qvnx::Asset& target,
                              const qvnx::ops::CompactSettings& settings, SlotResolutions& resolutions)
{
    // Selecting meshes only reads the assets.
    BakeContext context(const_cast<qvnx::Asset*>(&source), const_cast<qvnx::Asset*>(&target));
    SlotSet slots = context.selectBakeMeshes({});
    const SlotSet generated = generatedBakeSlots(settings);
    slots.insert(generated.begin(), generated.end());
    for (std::size_t i = 0; i < kBakingResolutionCount; ++i) {
        const auto slot = static_cast<AttributeSlot>(i);
        if (slots.count(slot) == 0) {
            resolutions[i] = 0;
            continue;
        }
        const auto configured = settings.baking.slotResolutions.find(slot);
        resolutions[i] = configured != settings.baking.slotResolutions.end() ? configured->second
                                                                             : settings.baking.defaultResolution;
    }
}

Result composeAtlasTexture(const qvnx::Asset& target, AttributeSlot slot, const std::vector<AtlasSubImage>& entries,
                           const AtlasTexture& atlas)
{
    if (!atlas || !atlas->image)
        return Result();
    qvnmat::Image& image = atlas->image->getImage();
    const qvnmat::MaterialValue value = atlasDefaultValue(target, slot);
    image.fillColor(value[0], value[1], value[2], value[3], qvnmat::isColorSlot(slot));
    for (const AtlasSubImage& entry : entries) {
        if (!entry.texture || !entry.texture->image || entry.width <= 0 || entry.height <= 0 || entry.x < 0 ||
            entry.y < 0)
            continue;
        const std::shared_ptr<qvnmat::Texture> resized = qvnx::image::resizeImage(
            entry.texture->image->getImage(), std::uint64_t(entry.width), std::uint64_t(entry.height));
        if (!resized || !resized->image)
            continue;
        qvnmat::Image& piece = resized->image->getImage();
        piece.rotate(entry.rotation);
        piece.copySubImage(image, std::uint64_t(entry.x), std::uint64_t(entry.y));
    }
    return Result();
}

} // namespace qvn
