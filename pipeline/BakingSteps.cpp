#include "pipeline/BakingSteps.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "core/Progress.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "pipeline/AtlasGroups.h"
#include "raytrace/bake/AtlasBakeDrivers.h"
#include "uv/ChartUnwrapping.h"
#include "uv/UnwrapDrivers.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <utility>

namespace qvnx::ops {

namespace {

// The UV set that carries the AO atlas of meshes that keep their UVs.
constexpr std::int32_t kAoUvSet = 1;

// A metrics child of the given type whose real "t" holds the seconds from its creation to
// finish(), when it is appended to the parent.
class TimedChild {
public:
    explicit TimedChild(const char* type) : node_(qvn::Metrics::create()), start_(std::chrono::steady_clock::now())
    {
        node_.setType(type);
    }
    qvn::Metrics& node() { return node_; }
    void finish(qvn::Metrics& parent)
    {
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        node_.setReal("t",
                      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e9);
        parent.addChild(node_);
    }

private:
    qvn::Metrics node_;
    std::chrono::steady_clock::time_point start_;
};

void setStageRange(ProgressListener* listener, double high)
{
    if (auto* wrapper = dynamic_cast<ProgressListenerWrapper*>(listener))
        wrapper->setStageRange(high, 1);
}

Mesh* mutableMeshAt(const Asset& asset, std::uint64_t i)
{
    return i < asset.meshes.size() ? asset.meshes[i].get() : nullptr;
}

std::shared_ptr<qvnmat::SlotMaterial> activeMaterialOf(const Asset& asset, std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= asset.materialGroups.size())
        return nullptr;
    return qvnmat::activeSlotMaterial(asset.materialGroups[index]);
}

// The textures a bake created, in slot order, as one entry of the created-texture lists.
void appendCreated(const qvn::BakedTextureMap& created, TextureLists& createdTextures)
{
    std::vector<std::shared_ptr<qvnmat::Texture>> entry;
    for (const auto& [slot, texture] : created)
        entry.push_back(texture);
    createdTextures.push_back(std::move(entry));
}

qvn::Result bakeNormalsAndAoOf(Asset& source, Asset& target, const AtlasGroup& group, const CompactSettings& settings,
                               const CageDistances& cage, const SlotSizes& sizes, qvn::BakedTextureMap& created,
                               ProgressListener* listener)
{
    return qvn::bakeNormalsAndAO(source, target, group.bakeMeshes, settings, cage, group.unwrapSet.subAtlasTags,
                                 group.meshUvSets, sizes, created, listener);
}

CompactSettings withAmbientOcclusion(const CompactSettings& settings)
{
    CompactSettings copy = settings;
    copy.baking.bakeAmbientOcclusion = true;
    return copy;
}

// Runs the unwrapper on the group's unwrap set under an "unwrap_add" node.
qvn::Result unwrapAoGroup(Asset& target, AtlasGroup& group, const CompactSettings& settings, qvn::Metrics& metrics,
                          ProgressListener* listener, const UnwrapAndPack& unwrap)
{
    TimedChild node("unwrap_add");
    qvn::Result r =
        unwrap(target, group.unwrapSet, settings.unwrapping, settings.packing, group.meshUvSets, node.node(), listener);
    node.finish(metrics);
    return r;
}

AtlasGroup makeAoGroup()
{
    AtlasGroup group;
    group.kind = kNormalsAndAoKind;
    group.unwrapSet.uvSetIndex = -1;
    return group;
}

// The copies of the unbaked material groups, for the meshes that get new UVs, when the caller
// has not made them: same name, same materials, same active index.
void keepUnbakedGroups(const Asset& target, const std::vector<bool>& keptUvMask, MaterialGroupList& unbakedGroups)
{
    unbakedGroups.assign(target.materialGroups.size(), nullptr);
    for (std::size_t w = 0; w < target.meshes.size(); ++w) {
        if (bitSet(keptUvMask, w) || !target.meshes[w])
            continue;
        for (const std::int32_t m : target.meshes[w]->getMaterialIndices())
            if (m >= 0 && static_cast<std::size_t>(m) < target.materialGroups.size() && target.materialGroups[m])
                unbakedGroups[m] = std::make_shared<qvnmat::MaterialGroup>(*target.materialGroups[m]);
    }
}

// Every baked mesh loses its normals and tangents once, before the first bake.
void clearBakedNormals(Asset& target, const std::vector<AtlasGroup>& groups)
{
    std::set<std::uint64_t> baked;
    for (const AtlasGroup& group : groups)
        baked.insert(group.bakeMeshes.begin(), group.bakeMeshes.end());
    for (const std::uint64_t i : baked)
        if (Mesh* mesh = mutableMeshAt(target, i))
            mesh->clearNormalsAndTangents();
}

void bakeGroups(Asset& source, Asset& target, std::vector<AtlasGroup>& groups, const CompactSettings& settings,
                const CageDistances& cage, TextureLists& createdTextures, qvn::Metrics& metrics,
                ProgressListener* listener)
{
    for (const AtlasGroup& group : groups) {
        TimedChild node("bake");
        qvn::BakedTextureMap created;
        const qvn::Result r =
            group.kind == kNormalsAndAoKind
                ? bakeNormalsAndAoOf(source, target, group, settings, cage, group.atlasSizes, created, listener)
                : qvn::bakeMeshesToAtlas(source, target, group.bakeMeshes, settings, cage, group.unwrapSet.subAtlasTags,
                                         group.atlasSizes, created, group.name, node.node(), listener);
        appendCreated(created, createdTextures);
        if (!r.ok())
            errorStream(1) << "Baking failed: " << r.messageText() << std::endl;
        node.finish(metrics);
    }
}

// A source material samples UV set 1 for its occlusion while the reduced mesh lost that set.
bool occlusionLostWithUvSet(const Asset& source, const Mesh& sourceMesh, const Mesh& targetMesh)
{
    if (!source.isUvSetUsedByMaterials(sourceMesh, kAoUvSet) || targetMesh.getNumUvSets() > kAoUvSet)
        return false;
    for (const std::int32_t m : sourceMesh.getMaterialIndices()) {
        const auto material = activeMaterialOf(source, m);
        const auto instance = material ? material->getTextureInstance(qvnmat::Occlusion) : nullptr;
        if (instance && instance->getEffectiveTexCoord() == kAoUvSet)
            return true;
    }
    return false;
}

// Meshes that keep their UVs get material groups of their own, apart from the groups of the
// baked meshes that share their materials.
void separateKeptMaterials(Asset& target, const std::vector<bool>& keptUvMask, const MaterialGroupList& unbakedGroups)
{
    std::set<std::int32_t> shared;
    for (std::size_t w = 0; w < target.meshes.size(); ++w)
        if (!bitSet(keptUvMask, w) && target.meshes[w])
            for (const std::int32_t m : target.meshes[w]->getMaterialIndices())
                if (m >= 0 && static_cast<std::size_t>(m) < unbakedGroups.size())
                    shared.insert(m);
    std::map<std::int32_t, std::int32_t> newIndex;
    for (std::size_t w = 0; w < target.meshes.size(); ++w) {
        Mesh* mesh = target.meshes[w].get();
        if (!bitSet(keptUvMask, w) || !mesh)
            continue;
        for (const std::int32_t m : mesh->getMaterialIndices()) {
            if (!shared.count(m) || !unbakedGroups[m])
                continue;
            auto [it, first] = newIndex.try_emplace(m, -1);
            if (first)
                it->second = target.addMaterialGroup(unbakedGroups[m]);
            mesh->replaceMaterialIndex(m, it->second);
        }
    }
}

// Removes from the meshes' active materials the textures on UV sets above 0; the occlusion
// texture stays when the AO atlas was baked.
void removeTexturesOnLaterUvSets(Asset& target, const std::vector<std::uint64_t>& meshes, bool keepOcclusion)
{
    for (const std::uint64_t i : meshes) {
        const Mesh* mesh = mutableMeshAt(target, i);
        if (!mesh)
            continue;
        for (const std::int32_t m : mesh->getMaterialIndices()) {
            const auto material = activeMaterialOf(target, m);
            if (!material)
                continue;
            std::vector<qvnmat::AttributeSlot> removed;
            for (const auto& [slot, instance] : material->textures)
                if (instance->getEffectiveTexCoord() > 0 && !(keepOcclusion && slot == qvnmat::Occlusion))
                    removed.push_back(slot);
            for (const qvnmat::AttributeSlot slot : removed)
                material->removeTexture(slot);
        }
    }
}

// The second UV set with an AO atlas for meshes that keep their UVs, when AO is baked or when
// a source occlusion texture on UV set 1 lost its UVs.
void bakeKeptUvAmbientOcclusion(Asset& source, Asset& target, std::vector<AtlasGroup>& groups,
                                const SlotSizes& aoSlotSizes, const CompactSettings& settings,
                                const CageDistances& cage, const std::vector<bool>& keptUvMask,
                                const MaterialGroupList& unbakedGroups, TextureLists& createdTextures,
                                qvn::Metrics& metrics, ProgressListener* listener, const UnwrapAndPack& unwrap)
{
    separateKeptMaterials(target, keptUvMask, unbakedGroups);
    AtlasGroup ao = makeAoGroup();
    bool bakeAo = settings.baking.bakeAmbientOcclusion;
    for (std::uint64_t w = 0; w < target.meshes.size(); ++w) {
        Mesh* targetMesh = mutableMeshAt(target, w);
        const Mesh* sourceMesh = mutableMeshAt(source, w);
        if (!bitSet(keptUvMask, w) || !targetMesh || !sourceMesh)
            continue;
        bool wanted = false;
        if (settings.baking.bakeAmbientOcclusion) {
            wanted = source.isMeshOpaque(*sourceMesh);
        } else if (occlusionLostWithUvSet(source, *sourceMesh, *targetMesh)) {
            wanted = true;
            bakeAo = true;
        }
        if (!wanted)
            continue;
        targetMesh->truncateUvSets(1);
        ao.unwrapSet.meshIndices.push_back(w);
        ao.bakeMeshes.push_back(w);
    }

    bool unwrapped = false;
    if (!ao.unwrapSet.meshIndices.empty()) {
        infoStream(3) << "Unwrapping and baking AO." << std::endl;
        setStageRange(listener, 88);
        unwrapped = unwrapAoGroup(target, ao, settings, metrics, listener, unwrap).ok();
        setStageRange(listener, 100);
    }
    const bool baked = bakeAo && unwrapped;
    if (baked) {
        TimedChild node("bakeAO");
        qvn::BakedTextureMap created;
        // Reported by the baker itself; the meshes keep their own materials either way.
        (void)bakeNormalsAndAoOf(source, target, ao, withAmbientOcclusion(settings), cage, aoSlotSizes, created,
                                 listener);
        appendCreated(created, createdTextures);
        node.finish(metrics);
    }
    removeTexturesOnLaterUvSets(target, ao.unwrapSet.meshIndices, baked);
    groups.push_back(std::move(ao));
}

// Joins the listed UV sets into one buffer, every mesh's indices offset by the UV points
// joined before it.
void joinUvSets(const Asset& asset, const std::vector<std::uint64_t>& meshes, const std::vector<std::int32_t>& uvSets,
                std::vector<std::uint32_t>& indices, std::vector<double>& uvs)
{
    for (std::size_t k = 0; k < meshes.size() && k < uvSets.size(); ++k) {
        const Mesh* mesh = mutableMeshAt(asset, meshes[k]);
        if (!mesh || mesh->positionIndices.empty() || uvSets[k] < 0)
            continue;
        const qvn::DoubleVector* values = mesh->getUvSet(static_cast<std::size_t>(uvSets[k]));
        const qvn::UIntVector* setIndices = mesh->getUvIndexSet(static_cast<std::size_t>(uvSets[k]));
        if (!values || !setIndices)
            continue;
        const auto offset = static_cast<std::uint32_t>(uvs.size() / 2);
        uvs.insert(uvs.end(), values->begin(), values->end());
        for (const std::uint32_t index : *setIndices)
            indices.push_back(index + offset);
    }
}

} // namespace

void bakeAtlasTextures(Asset& source, Asset& target, std::vector<AtlasGroup>& groups, const SlotSizes& aoSlotSizes,
                       const CompactSettings& settings, const CageDistances& cage, bool hasUvs,
                       const std::vector<bool>& keptUvMask, MaterialGroupList& unbakedGroups,
                       TextureLists& createdTextures, qvn::Metrics& metrics, ProgressListener* listener,
                       const UnwrapAndPack& unwrap)
{
    if (hasUvs && unbakedGroups.empty())
        keepUnbakedGroups(target, keptUvMask, unbakedGroups);
    clearBakedNormals(target, groups);
    bakeGroups(source, target, groups, settings, cage, createdTextures, metrics, listener);
    if (hasUvs)
        bakeKeptUvAmbientOcclusion(source, target, groups, aoSlotSizes, settings, cage, keptUvMask, unbakedGroups,
                                   createdTextures, metrics, listener, unwrap);
}

void bakeAtlasTextures(Asset& source, Asset& target, std::vector<AtlasGroup>& groups, const SlotSizes& aoSlotSizes,
                       const CompactSettings& settings, const CageDistances& cage, bool hasUvs,
                       const std::vector<bool>& keptUvMask, MaterialGroupList& unbakedGroups,
                       TextureLists& createdTextures, qvn::Metrics& metrics, ProgressListener* listener)
{
    bakeAtlasTextures(source, target, groups, aoSlotSizes, settings, cage, hasUvs, keptUvMask, unbakedGroups,
                      createdTextures, metrics, listener, qvn::unwrapAndPackAtlasGroup);
}

qvn::Result bakeAmbientOcclusionPerMaterial(Asset& source, Asset& target, std::vector<AtlasGroup>& groups,
                                            const SlotSizes& aoSlotSizes, const CompactSettings& settings,
                                            const CageDistances& cage, TextureLists& createdTextures,
                                            qvn::Metrics& metrics, ProgressListener* listener,
                                            const UnwrapAndPack& unwrap)
{
    infoStream(3) << "Unwrapping and baking AO per material." << std::endl;
    std::vector<std::set<std::uint64_t>> meshesOf(target.materialGroups.size());
    for (std::size_t t = 0; t < meshesOf.size(); ++t) {
        target.getMeshesUsingMaterial(static_cast<std::int32_t>(t), meshesOf[t]);
        for (const std::uint64_t i : meshesOf[t]) {
            const Mesh* mesh = mutableMeshAt(target, i);
            if (!mesh || !mesh->hasSingleMaterial())
                return qvn::Result::failure("Baking AO per material on multi-material meshes not supported.");
        }
    }

    const CompactSettings aoSettings = withAmbientOcclusion(settings);
    for (std::size_t t = 0; t < meshesOf.size(); ++t) {
        const std::set<std::uint64_t>& meshes = meshesOf[t];
        if (meshes.empty())
            continue;
        const auto& group = target.materialGroups[t];
        if (group && group->checkTransparency(1)) {
            const std::string name = t < source.materialGroups.size() && source.materialGroups[t]
                                         ? source.materialGroups[t]->name
                                         : std::string();
            infoStream(4) << "Skipping AO baking for transparent material " << name << "\n";
            continue;
        }
        AtlasGroup ao = makeAoGroup();
        const std::set<std::uint64_t> unwrapped =
            meshesNeedingAoUvSet(target, meshes, static_cast<std::int32_t>(t), kAoUvSet);
        for (const std::uint64_t i : meshes) {
            ao.bakeMeshes.push_back(i);
            if (unwrapped.count(i))
                ao.unwrapSet.meshIndices.push_back(i);
            else
                ao.meshUvSets[static_cast<std::int32_t>(i)] = kAoUvSet;
        }
        if (qvn::Result r = unwrapAoGroup(target, ao, settings, metrics, listener, unwrap); !r.ok())
            return r;
        TimedChild node("bakeAO");
        qvn::BakedTextureMap created;
        if (qvn::Result r = bakeNormalsAndAoOf(source, target, ao, aoSettings, cage, aoSlotSizes, created, listener);
            !r.ok())
            return r;
        appendCreated(created, createdTextures);
        node.finish(metrics);
        groups.push_back(std::move(ao));
    }
    return {};
}

qvn::Result bakeAmbientOcclusionPerMaterial(Asset& source, Asset& target, std::vector<AtlasGroup>& groups,
                                            const SlotSizes& aoSlotSizes, const CompactSettings& settings,
                                            const CageDistances& cage, TextureLists& createdTextures,
                                            qvn::Metrics& metrics, ProgressListener* listener)
{
    return bakeAmbientOcclusionPerMaterial(source, target, groups, aoSlotSizes, settings, cage, createdTextures,
                                           metrics, listener, qvn::unwrapAndPackAtlasGroup);
}

bool hasOverlappingUvSets(const Asset& asset, const std::vector<std::uint64_t>& meshes,
                          const std::vector<std::int32_t>& uvSets)
{
    qvn::UIntVector indices;
    qvn::DoubleVector uvs;
    joinUvSets(asset, meshes, uvSets, indices.vector(), uvs.vector());
    return qvn::uvLayoutHasOverlaps(indices, uvs);
}

std::set<std::uint64_t> meshesNeedingAoUvSet(const Asset& target, const std::set<std::uint64_t>& meshes,
                                             std::int32_t material, std::int32_t uvSet)
{
    std::set<std::uint64_t> needing;
    for (const std::uint64_t i : meshes) {
        const Mesh* mesh = mutableMeshAt(target, i);
        if (!mesh)
            continue;
        const qvn::DoubleVector* values = uvSet >= 0 ? mesh->getUvSet(static_cast<std::size_t>(uvSet)) : nullptr;
        const std::int32_t visited = mesh->triangleMaterials.empty() ? -1 : material;
        if (!values || values->empty() || !mesh->uvsWithinRange(uvSet, {1.0, 1.0}, visited, 0.0))
            needing.insert(i);
    }
    if (!needing.empty())
        return needing;
    const std::vector<std::uint64_t> all(meshes.begin(), meshes.end());
    if (hasOverlappingUvSets(target, all, std::vector<std::int32_t>(all.size(), uvSet)))
        return meshes;
    return {};
}

// One group per normal texture of the materials whose meshes are all selected and have one
// material each; a group whose meshes' UVs overlap cannot be re-baked unless the normals are
// recomputed anyway.
void rebakeNormalMaps(const Asset&, Asset& target, const std::vector<bool>& meshMask, bool recomputeNormals,
                      std::vector<AtlasGroup>& groups, std::vector<std::shared_ptr<qvnmat::Texture>>& textures)
{
    struct Recorded {
        std::shared_ptr<qvnmat::Texture> texture;
        std::vector<std::pair<std::int32_t, std::vector<std::uint64_t>>> materials; // material, its meshes
    };
    std::vector<Recorded> recorded;
    std::vector<std::int32_t> textured;
    target.getTexturedMaterialIndices(textured);
    for (const std::int32_t s : textured) {
        std::set<std::uint64_t> users;
        target.getMeshesUsingMaterial(s, users);
        std::vector<std::uint64_t> meshes;
        bool usable = true;
        for (const std::uint64_t i : users) {
            const Mesh* mesh = mutableMeshAt(target, i);
            if (!bitSet(meshMask, i) || !mesh || !mesh->hasSingleMaterial()) {
                usable = false;
                break;
            }
            if (!mesh->positionIndices.empty())
                meshes.push_back(i);
        }
        const auto material = activeMaterialOf(target, s);
        const auto normal = material ? material->getTexture(qvnmat::TSNormal) : nullptr;
        if (!usable || meshes.empty() || !normal)
            continue;
        auto it =
            std::find_if(recorded.begin(), recorded.end(), [&](const Recorded& r) { return r.texture == normal; });
        if (it == recorded.end())
            it = recorded.insert(recorded.end(), Recorded{normal, {}});
        it->materials.emplace_back(s, std::move(meshes));
    }

    bool overlap = false;
    for (const Recorded& entry : recorded) {
        AtlasGroup group;
        group.kind = kNormalsAndAoKind;
        const auto& image = entry.texture->image;
        group.atlasSizes[qvnmat::TSNormal] = {image ? static_cast<std::int32_t>(image->getWidth()) : 0,
                                              image ? static_cast<std::int32_t>(image->getHeight()) : 0};
        std::vector<std::int32_t> uvSets;
        for (const auto& [material, meshes] : entry.materials) {
            const std::int32_t uvSet =
                activeMaterialOf(target, material)->getTextureInstance(qvnmat::TSNormal)->getEffectiveTexCoord();
            for (const std::uint64_t i : meshes) {
                group.bakeMeshes.push_back(i);
                uvSets.push_back(uvSet);
            }
        }
        if (!recomputeNormals && hasOverlappingUvSets(target, group.bakeMeshes, uvSets)) {
            overlap = true;
            continue;
        }
        groups.push_back(std::move(group));
        textures.push_back(entry.texture);
    }
    if (overlap)
        warningStream(2) << "Could not re-bake all normal map textures due to UV overlaps\n";
}

} // namespace qvnx::ops
