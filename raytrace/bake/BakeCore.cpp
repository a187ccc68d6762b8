/*
 * Checks the inputs of a bake, turns the source images into sampled textures and hands the meshes
 * to bakeMesh, as whole lists or one pair at a time. bakeTextures drives it: the input checks
 * return before a texture is built, then prepareSourceTextures fills the two texture tables and
 * groupMapsByResolution buckets the outputs by size. The shader textures are made over pointers
 * into the mip chain table and the groups point into the caller's output vector, so both must stay
 * in place until the pass returns. A failing Result ends the bake and is passed up unchanged.
 */
#include "raytrace/bake/BakeCore.h"

#include "core/Log.h"
#include "raytrace/ShaderTexture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <omp.h>

namespace qvn {

namespace {

template <class Buffer>
bool missing(const Buffer* buffer)
{
    // A null pointer and an empty buffer count the same, so the checks below need a single test
    // per attribute.
    return buffer == nullptr || buffer->empty();
}

bool hasNormals(const qvnx::MeshAttributeView& view) { return !missing(view.normals) && !missing(view.normalIndices); }

bool hasTangents(const qvnx::MeshAttributeView& view)
{
    // Bitangents are tested by their values alone; no index buffer of their own is asked for.
    return !missing(view.tangents) && !missing(view.tangentIndices) && !missing(view.bitangents);
}

bool hasUvSet(const qvnx::MeshAttributeView& view, std::int64_t set)
{
    if (set < 0 || std::size_t(set) >= view.uvSets.size())
        return false;
    const qvnx::MeshAttributeView::UvEntry& entry = view.uvSets[std::size_t(set)];
    // Pointers alone are tested here, so a set with empty buffers still counts as present.
    // checkTargets adds its own emptiness tests for set 0.
    return entry.indices != nullptr && entry.values != nullptr;
}

bool needsTargetTangents(std::int32_t kind) { return isTangentNormalKind(kind); }
bool readsSourceNormalMap(std::int32_t kind)
{
    return kind == BakeObjectFromTangentNormals || kind == BakeTangentFromTangentNormals;
}

// The channel of the slot for the material id, or null.
const MaterialChannel* channelOf(const BakeSlot& slot, std::int64_t material)
{
    // Material ids come from mesh data and may lie outside the slot's table. Such an id gives
    // null, which callers treat like a material without a texture. The returned pointer refers
    // into the slot's own table.
    if (slot.sources == nullptr || material < 0 || std::size_t(material) >= slot.sources->size())
        return nullptr;
    return slot.sources->at(std::size_t(material));
}

// Builds the pyramids one image a thread: each pyramid gives the same bytes on any thread
// count, and one thread per image spares the many short parallel loops over the rows of the
// small levels. A single image keeps every thread for its rows.
void buildMipPyramids(const std::vector<std::pair<const qvnmat::Image*, qvnx::image::MipLevels*>>& images)
{
    const auto count = std::int64_t(images.size());
#pragma omp parallel for schedule(dynamic, 1) if (count > 1)
    // The dynamic schedule hands out one image at a time in list order, which is what makes the
    // largest-first sort in prepareSourceTextures take effect. Each iteration writes to its own
    // MipLevels, so no lock is needed.
    for (std::int64_t i = 0; i < count; ++i) {
        // Called inside the parallel region, this sets the thread count for parallel loops that
        // this thread opens itself. The setting belongs to the region's own tasks, so the caller's
        // thread count is unchanged afterwards.
        if (count > 1)
            omp_set_num_threads(1);
        qvnx::image::buildMipPyramidDispatch(*images[std::size_t(i)].first, *images[std::size_t(i)].second);
    }
}

Result invalid(std::string message) { return Result(Result::kInvalidInput, std::move(message)); }

Result checkTargets(const RenderInstanceList& targets, bool tangentsNeeded)
{
    // The first mesh that lacks something decides the message; later meshes are not looked at.
    for (std::size_t m = 0; m < targets.meshes.size(); ++m) {
        const qvnx::MeshAttributeView& view = *targets.meshes.at(m);
        if (missing(view.positions) || view.positionIndices == nullptr)
            return invalid("3D positions are required but missing in the target asset.");
        // A mesh with positions but no triangles has nothing to bake, so its missing UVs, normals
        // or tangents are not an error. A null index pointer was already refused above.
        if (view.positionIndices->empty())
            continue;
        // hasUvSet must come first: it proves that entry 0 exists and that both pointers are set
        // before they are followed.
        if (!hasUvSet(view, 0) || view.uvSets[0].indices->empty() || view.uvSets[0].values->empty())
            return invalid("UV set 0 is required but missing in the target asset.");
        if (!hasNormals(view))
            return invalid("Normals are required but missing in the target asset.");
        if (tangentsNeeded && !hasTangents(view))
            return invalid("Tangents are required but missing in the target asset.");
    }
    return Result();
}

// The normal-map check of one source mesh: the first normal-map slot and material whose
// channel samples a texture decides.
Result checkSourceNormalMaps(const qvnx::MeshAttributeView& view, std::size_t index,
                             const RecordVector<BakeSlot>& slots, const std::set<std::int64_t>& materials)
{
    for (std::size_t s = 0; s < slots.size(); ++s) {
        const BakeSlot& slot = *slots.at(s);
        if (!readsSourceNormalMap(slot.kind))
            continue;
        for (std::int64_t material : materials) {
            const MaterialChannel* channel = channelOf(slot, material);
            if (channel == nullptr || !channelHasTexture(*channel))
                continue;
            if (!hasNormals(view))
                return invalid("Normals for source asset mesh " + std::to_string(index) + " required but missing.");
            // The sets are gathered from the textures of all slots, not just from the normal-map
            // slots.
            const std::vector<std::int64_t> sets = usedSourceUvSets(slots, materials);
            const bool carriesUsedSet =
                std::any_of(sets.begin(), sets.end(), [&](std::int64_t set) { return hasUvSet(view, set); });
            // Tangents are demanded when the mesh carries a UV set that one of its textures reads.
            // If the textures read set 1 and the mesh has just set 0, missing tangents pass.
            if (carriesUsedSet && !hasTangents(view))
                return invalid("Tangents/Bitangents for source asset mesh " + std::to_string(index) +
                               " required but missing.");
            // Both tests depend on the mesh, the slot list and the material set, not on which slot
            // or material led here, so a further match would give the same answer.
            return Result();
        }
    }
    return Result();
}

Result checkSources(const RenderInstanceList& sources, const RecordVector<BakeSlot>& slots, bool ambientOcclusion)
{
    for (std::size_t j = 0; j < sources.meshes.size(); ++j) {
        const qvnx::MeshAttributeView& view = *sources.meshes.at(j);
        const std::set<std::int64_t> materials = meshMaterialSet(view);
        // Materials select the channels that are sampled, so a source mesh without one is refused,
        // whatever maps are requested.
        if (materials.empty())
            return invalid("Mesh has no materials assigned.");
        if (missing(view.positions) || view.positionIndices == nullptr)
            return invalid("3D positions are required but missing in the source asset.");
        if (Result r = checkSourceNormalMaps(view, j, slots, materials); !r.ok())
            return r;
        // Normals can be required twice for different reasons: by a textured normal-map slot
        // above, and here by traced occlusion even when no texture is involved.
        if (ambientOcclusion && !hasNormals(view))
            return invalid("Normals are required but missing in the source asset for AO baking.");
    }
    return Result();
}

// Rays through non-finite points are invalid for the ray tracer, and scene bounds built over
// them poison the cage and occlusion distances: such meshes are refused.
Result checkFinitePositions(const RenderInstanceList& list, const char* side)
{
    for (std::size_t m = 0; m < list.meshes.size(); ++m) {
        const qvnx::MeshAttributeView& view = *list.meshes.at(m);
        if (view.positions == nullptr)
            continue;
        // The whole value buffer is scanned, so a NaN or infinity in a vertex that no triangle
        // uses also refuses the mesh.
        for (double value : *view.positions)
            if (!std::isfinite(value))
                return invalid(std::string("Non-finite 3D positions in the ") + side + " asset, cannot bake.");
    }
    return Result();
}

// The one-mesh list of mesh i of a list, placed with the identity matrix.
RenderInstanceList singleMeshList(const RenderInstanceList& list, std::size_t i)
{
    RenderInstanceList one;
    one.meshes.pushBack(*list.meshes.at(i));
    qvnx::MeshPlacement placement;
    // The placement counts within the new list, where the mesh has index 0, whatever its index i
    // was in the full list.
    placement.meshIndex = 0;
    // The placements of the full list are not read. Target and source of a pair both get the
    // identity and so meet in mesh coordinates, the same space in which the per-mesh cage estimate
    // measures.
    placement.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    one.instances.pushBack(placement);
    return one;
}

bool hasBakeUvIndices(const qvnx::MeshAttributeView& view)
{
    return view.uvSets[0].indices != nullptr && !view.uvSets[0].indices->empty();
}

// Status images of every group size that persist across the pairs of a pair-mode bake: the
// caller's where it has one, else new zeroed ones.
bool addPersistentStatusImages(const ResolutionGroups& groups, std::vector<qvnmat::Image>& statusImages)
{
    for (const auto& [key, group] : groups) {
        const std::uint64_t width = key & 0xFFFFFFFFu, height = key >> 32;
        // Null means that an image of this size could not be provided. Doing this before the first
        // pair gives all pairs the same status images to work on.
        if (statusImageOfSize(statusImages, statusImages, width, height) == nullptr)
            return false;
    }
    return true;
}

Result bakeMeshPairs(const RenderInstanceList& targets, const RenderInstanceList& sources,
                     const RecordVector<BakeSlot>& slots, bool ambientOcclusion, const BakeParameters& parameters,
                     const ShaderTextureTable& shaderTextures, const ResolutionGroups& groups,
                     std::vector<qvnmat::Image>& statusImages, std::array<double, 2>& statistics,
                     OverallProgressUpdate& progress)
{
    // The lists are parallel: target i was made from source i.
    const std::size_t pairs = std::min(targets.meshes.size(), sources.meshes.size());
    if (!addPersistentStatusImages(groups, statusImages))
        return Result::failure("The status images of the bake could not be allocated.");
    // Every pair walks the maps again, so the total grows with the mesh count: one 1024 x 1024 map
    // and 3 source meshes give 3 * 1048576 units.
    progress.totalUnits *= sources.meshes.size();
    // Post-processing has to wait until the last pair has written, because the pairs share the
    // output maps. With meshes 0, 1 and 2 where mesh 2 has no UV indices, this ends at 1. It stays
    // -1 when no pair can be baked, and the function then succeeds without a pass.
    std::int64_t finalPair = -1;
    for (std::size_t i = 0; i < pairs; ++i)
        if (hasBakeUvIndices(*targets.meshes.at(i)))
            finalPair = std::int64_t(i);
    for (std::size_t i = 0; i < pairs; ++i) {
        if (!hasBakeUvIndices(*targets.meshes.at(i)))
            continue;
        logInfo(4) << "Processing mesh " << i << "\n";
        // A fresh copy for the pair keeps one mesh's cage distance from leaking into the next.
        BakeParameters pair = parameters;
        // A negative distance means that the mesh has none of its own and the common one applies;
        // 0 is a valid distance.
        if (targets.meshes.at(i)->instanceCageDistance >= 0.0)
            pair.cageDistance = targets.meshes.at(i)->instanceCageDistance;
        const bool postProcess = std::int64_t(i) == finalPair && parameters.postProcess;
        // The groups, status images and statistics are handed on from pair to pair without a
        // reset, so a pair works on what the earlier ones left.
        if (Result r = bakeMesh(singleMeshList(targets, i), singleMeshList(sources, i), slots, ambientOcclusion,
                                postProcess, pair, shaderTextures, groups, statusImages, statistics, &progress);
            !r.ok())
            return r;
    }
    return Result();
}

} // namespace

bool channelHasTexture(const MaterialChannel& channel)
{
    return channel.image.data != nullptr && channel.image.width > 0 && channel.image.height > 0;
}

std::set<std::int64_t> meshMaterialSet(const qvnx::MeshAttributeView& view)
{
    std::set<std::int64_t> materials;
    if (view.triangleMaterials != nullptr && !view.triangleMaterials->empty()) {
        for (std::uint32_t id : *view.triangleMaterials)
            materials.insert(std::int64_t(id));
    } else if (view.materialIndex >= 0) {
        materials.insert(view.materialIndex);
    }
    return materials;
}

std::vector<std::int64_t> usedSourceUvSets(const RecordVector<BakeSlot>& slots, const std::set<std::int64_t>& materials)
{
    std::vector<std::int64_t> sets;
    for (std::size_t s = 0; s < slots.size(); ++s)
        for (std::int64_t material : materials)
            if (const MaterialChannel* channel = channelOf(*slots.at(s), material);
                channel != nullptr && channelHasTexture(*channel))
                sets.push_back(channel->uvSet);
    return sets;
}

void prepareSourceTextures(const RecordVector<BakeSlot>& slots, MipChainTable& mipChains,
                           ShaderTextureTable& shaderTextures)
{
    // The pyramids of the images met for the first time, built afterwards.
    std::vector<std::pair<const qvnmat::Image*, qvnx::image::MipLevels*>> toBuild;
    // Visits the textured channels in slot order, then channel order. It runs twice because the
    // pyramids must be complete before the shader textures are made over them.
    const auto eachTexturedChannel = [&](auto visit) {
        for (std::size_t s = 0; s < slots.size(); ++s) {
            const BakeSlot& slot = *slots.at(s);
            if (slot.sources == nullptr)
                continue;
            for (std::size_t c = 0; c < slot.sources->size(); ++c)
                if (const MaterialChannel& channel = *slot.sources->at(c); channelHasTexture(channel))
                    visit(channel, c);
        }
    };
    eachTexturedChannel([&](const MaterialChannel& channel, std::size_t) {
        // The pixel address is the key, so channels that share one image share one pyramid.
        // Entries already in the table are not rebuilt. Map nodes do not move on insertion, so the
        // pointer stored in toBuild stays valid while more chains are added.
        const auto [chain, isNew] = mipChains.try_emplace(channel.image.data.get());
        if (isNew)
            toBuild.emplace_back(&channel.image, &chain->second);
    });
    // The largest images first, so that the threads that took the small ones are not left
    // waiting for one large pyramid that started last.
    std::stable_sort(toBuild.begin(), toBuild.end(), [](const auto& a, const auto& b) {
        // An image whose byte count cannot be computed counts as 0 and sorts to the end.
        return a.first->pixelByteCount().value_or(0) > b.first->pixelByteCount().value_or(0);
    });
    buildMipPyramids(toBuild);
    eachTexturedChannel([&](const MaterialChannel& channel, std::size_t c) {
        const std::uint8_t* pixels = channel.image.data.get();
        // An image used at channel indices 0 and 2 gets one pyramid but two shader textures. Two
        // slots that use it at the same index share one.
        const BakeSlotSampler::TextureKey key{pixels, std::uint64_t(c)};
        if (shaderTextures.count(key) == 0)
            shaderTextures.emplace(key, makeShaderTexture(channel.image, &mipChains.at(pixels)));
    });
    // Textures of one layout get one number, so that a sample's texel footprint is shared
    // between them by a comparison of numbers.
    std::vector<const ShaderTexture*> layouts;
    // Only one texture per layout is kept for comparison. Three textures of which two share a
    // layout lead to two numbers. Textures that were in the table before the call are numbered
    // again too.
    for (auto& [key, texture] : shaderTextures) {
        const auto same = std::find_if(layouts.begin(), layouts.end(),
                                       [&](const ShaderTexture* known) { return sameTexelLayout(*known, *texture); });
        if (same == layouts.end()) {
            texture->layoutId = nextTexelLayoutId();
            layouts.push_back(texture.get());
        } else {
            texture->layoutId = (*same)->layoutId;
        }
    }
}

ResolutionGroups groupMapsByResolution(const RecordVector<BakeSlot>& slots, std::vector<qvnmat::Image>& outputImages)
{
    ResolutionGroups groups;
    const std::size_t count = std::min(slots.size(), outputImages.size());
    for (std::size_t s = 0; s < count; ++s) {
        qvnmat::Image& image = outputImages[s];
        if (image.width == 0 || image.height == 0 || !image.data)
            continue;
        // The height fills the upper 32 bits and the width the lower: 2048 wide and 1024 high
        // gives (1024 << 32) | 2048. Both must stay below 2^32 for the key to be unpacked again.
        // The stored address points into outputImages, so that vector must not be resized while
        // the groups are in use.
        groups[(image.height << 32) | image.width].push_back({std::int32_t(s), &image});
    }
    return groups;
}

Result bakeTextures(const RenderInstanceList& targets, const RenderInstanceList& sources,
                    const RecordVector<BakeSlot>& slots, std::vector<qvnmat::Image>& outputImages,
                    std::vector<qvnmat::Image>& statusImages, const BakeParameters& parameters,
                    std::array<double, 2>& statistics, CommonProgressUpdate* progress)
{
    // Cleared before the first return, so the caller reads zeros after an input error or an empty
    // slot list.
    statistics = {0.0, 0.0};
    if (slots.empty())
        return Result();
    bool tangentsNeeded = false;
    bool ambientOcclusion = false;
    // One slot that needs tangents or traced occlusion is enough to require them of all the meshes
    // checked below.
    for (std::size_t s = 0; s < slots.size(); ++s) {
        tangentsNeeded = tangentsNeeded || needsTargetTangents(slots.at(s)->kind);
        ambientOcclusion = ambientOcclusion || slots.at(s)->kind == BakeTracedOcclusion;
    }
    if (Result r = checkTargets(targets, tangentsNeeded); !r.ok())
        return r;
    if (Result r = checkSources(sources, slots, ambientOcclusion); !r.ok())
        return r;
    if (Result r = checkFinitePositions(targets, "target"); !r.ok())
        return r;
    if (Result r = checkFinitePositions(sources, "source"); !r.ok())
        return r;

    logInfo(4) << "Generating mipmaps for baking...";
    // The chains are declared before the textures that point at them, so they are destroyed after
    // them.
    MipChainTable mipChains;
    ShaderTextureTable shaderTextures;
    prepareSourceTextures(slots, mipChains, shaderTextures);
    logInfo(4) << " done." << std::endl;

    OverallProgressUpdate overall(progress);
    const ResolutionGroups groups = groupMapsByResolution(slots, outputImages);
    // One unit is one texel of one map: two maps of 1024 x 1024 add 2097152 units. bakeMeshPairs
    // multiplies this sum later, so it must be complete before that call.
    for (const auto& [key, group] : groups)
        overall.totalUnits += (key & 0xFFFFFFFFu) * (key >> 32) * group.size();

    if (!parameters.bakePerMeshPair)
        return bakeMesh(targets, sources, slots, ambientOcclusion, parameters.postProcess, parameters, shaderTextures,
                        groups, statusImages, statistics, &overall);
    return bakeMeshPairs(targets, sources, slots, ambientOcclusion, parameters, shaderTextures, groups, statusImages,
                         statistics, overall);
}

} // namespace qvn
