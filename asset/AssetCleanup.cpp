/*
 * Trims an asset and keeps its cross references valid: UV sets, material groups, meshes, skins,
 * lights and cameras can be dropped. Removals from the mesh and material lists first build a table
 * from old to new index, then rewrite the indices that meshes, nodes and the flattening maps hold.
 * UV set removal has a second side, since the materials name sets by number and their textures
 * must move down with the data. That shared step is removeMeshUvSetOnce, while mesh removal ends
 * in removeEmptyMeshes and the UV channel check ends in removeUnreferencedMaterials.
 */
#include "asset/Asset.h"
#include "asset/MeshThreads.h"
#include "asset/UvSetDigest.h"
#include "core/Log.h"
#include "core/Progress.h"
#include "material/MaterialFactory.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

namespace qvnx {

// --- Digests ------------------------------------------------------------------------------

namespace {

// Writes 20 bytes at out, the size of a SHA-1 digest, so the caller must provide that much room.
void sha1(const std::vector<std::uint8_t>& bytes, std::uint8_t* out)
{
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha1(), nullptr);
}

} // namespace

// Builds a key from two digests, one of the values and one of the indices. Two sets with the same
// bits in both lists get the same key, so removeDuplicateUvSets can compare keys instead of whole
// lists.
UvSetKey uvSetDigestKey(const qvn::DoubleVector& values, const qvn::UIntVector& indices)
{
    UvSetKey key{};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(8 * values.size());
    for (double value : values) {
        // The bit pattern is hashed, not the number, so 0.0 and -0.0 count as different values.
        // Shifting out the low byte first gives the same bytes on hosts of either byte order.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int b = 0; b < 8; ++b)
            bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
    }
    // The first digest fills bytes 0 to 19 of the key, after which the byte buffer is reused for
    // the indices.
    sha1(bytes, key.data());
    bytes.clear();
    bytes.reserve(4 * indices.size());
    // Four bytes per index, low byte first: index 258 becomes 2, 1, 0, 0.
    for (std::uint32_t index : indices)
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<std::uint8_t>(index >> (8 * b)));
    sha1(bytes, key.data() + 20);
    return key;
}

// --- Node walks ---------------------------------------------------------------------------

void Node::remapMeshIndices(const std::vector<std::int32_t>& table)
{
    // An index past the end of the table, or one whose entry is -1, leaves the node without a
    // mesh. With the table {0, -1, 1}, mesh 2 becomes 1 and mesh 1 becomes -1. A table may be
    // applied only once, because the node then holds new numbers.
    if (mesh >= 0)
        mesh = static_cast<std::size_t>(mesh) < table.size() ? table[static_cast<std::size_t>(mesh)] : -1;
    for (Node& child : children)
        child.remapMeshIndices(table);
}

// Covers the node and its whole subtree, so that no node below keeps an index into a skin list the
// caller has emptied.
void Node::clearSkinIndices()
{
    skin = -1;
    for (Node& child : children)
        child.clearSkinIndices();
}

// Same walk as for skins, for use when the light list is emptied.
void Node::clearLightIndices()
{
    light = -1;
    for (Node& child : children)
        child.clearLightIndices();
}

// Same walk as for skins, for use when the camera list is emptied.
void Node::clearCameraIndices()
{
    camera = -1;
    for (Node& child : children)
        child.clearCameraIndices();
}

// Moves the entries keyed by mesh index to the new mesh numbers. It has to get the same table as
// the node walk, or the record and the nodes would disagree about which mesh is which.
void remapFlatteningMaps(FlatteningRecord& record, const std::vector<std::int32_t>& table)
{
    auto rekey = [&](auto& map) {
        // A separate map is filled because a new key can equal an old key that has not been moved
        // yet. Entries of removed meshes are not carried over: with the table {-1, 0}, the entry
        // of key 0 is dropped and that of key 1 moves to key 0.
        std::remove_reference_t<decltype(map)> out;
        for (auto& [key, value] : map)
            if (key < table.size() && table[key] >= 0)
                out[static_cast<std::uint64_t>(table[key])] = std::move(value);
        map.swap(out);
    };
    rekey(record.groupByMesh);
    rekey(record.groupBySubMesh);
}

// --- UV sets ------------------------------------------------------------------------------

namespace {

using Renumbered = std::set<std::pair<const void*, std::uint64_t>>;

// Returns null for an index out of range, an empty group or an active material of another type, so
// callers must test the result. The pointer does not own the material and must not outlive its
// group's hold on it.
qvnmat::SlotMaterial* activeSlotMaterial(const Asset& asset, std::int32_t groupIndex)
{
    if (groupIndex < 0 || static_cast<std::size_t>(groupIndex) >= asset.materialGroups.size())
        return nullptr;
    const auto& group = asset.materialGroups[static_cast<std::size_t>(groupIndex)];
    if (!group)
        return nullptr;
    return dynamic_cast<qvnmat::SlotMaterial*>(group->getActiveMaterial().get());
}

// An empty result stands both for a material that samples no set and for a group without a slot
// material.
std::set<std::int64_t> sampledUvSets(const Asset& asset, std::int32_t groupIndex)
{
    const qvnmat::SlotMaterial* material = activeSlotMaterial(asset, groupIndex);
    return material ? material->getUsedTexCoords() : std::set<std::int64_t>{};
}

// Removes one UV set of one mesh and moves the textures of the mesh's materials on later
// sets down. A material shared by several meshes is moved once per removed set number in
// one pass, so that it does not slide past its own data.
void removeMeshUvSetOnce(Asset& asset, std::uint64_t meshIndex, std::uint64_t uvSet, Renumbered* renumbered)
{
    if (meshIndex >= asset.meshes.size() || !asset.meshes[meshIndex])
        return;
    Mesh& mesh = *asset.meshes[meshIndex];
    // The mesh loses its set even when its materials were already moved for this set number; only
    // the move of the textures is limited to once.
    mesh.removeUvSet(uvSet);
    for (std::int32_t m : mesh.getMaterialIndices()) {
        qvnmat::SlotMaterial* material = activeSlotMaterial(asset, m);
        if (!material)
            continue;
        // The insert fails when this material was already moved for this set number. Without a
        // record, as in removeMeshUvSet, the move is made on each call.
        if (renumbered && !renumbered->insert({material, uvSet}).second)
            continue;
        // The set is walked in ascending order, so each number is free before the next texture
        // moves onto it. Removing set 1 from a material that samples 0, 2 and 3 moves 2 to 1 and
        // then 3 to 2, and leaves 0 alone.
        for (std::int64_t f : material->getUsedTexCoords())
            if (f > static_cast<std::int64_t>(uvSet))
                material->remapTexCoord(static_cast<std::int32_t>(f), static_cast<std::int32_t>(f - 1));
    }
}

} // namespace

// Keeps no record between calls: a material shared by two meshes moves down once per call. Passes
// over several meshes call removeMeshUvSetOnce with one common record instead.
void Asset::removeMeshUvSet(std::uint64_t meshIndex, std::uint64_t uvSet)
{
    removeMeshUvSetOnce(*this, meshIndex, uvSet, nullptr);
}

// Looks at the active material of each group the mesh uses; other variants in a group do not
// count.
bool Asset::isUvSetUsedByMaterials(const Mesh& mesh, std::uint64_t uvSet) const
{
    for (std::int32_t m : mesh.getMaterialIndices())
        if (sampledUvSets(*this, m).count(static_cast<std::int64_t>(uvSet)) != 0)
            return true;
    return false;
}

// Gathers the unused sets of all meshes first and removes them afterwards, because a removal
// changes both the set numbers and the texture coordinates that the test reads.
void Asset::removeUnusedUvSets()
{
    std::vector<std::vector<std::int32_t>> used(meshes.size());
    for (std::size_t i = 0; i < meshes.size(); ++i)
        if (meshes[i])
            used[i] = meshes[i]->getMaterialIndices();
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < meshes.size(); ++i)
        if (meshes[i])
            for (std::size_t j = 0; j < meshes[i]->getNumUvSets(); ++j)
                if (!isUvSetUsedByMaterials(*meshes[i], j))
                    pairs.emplace_back(i, j);
    // Within a mesh the highest set goes first, so the numbers still waiting stay valid. With sets
    // 1 and 3 unused, removing 1 first would turn 3 into 2 and the later removal would hit the
    // wrong set.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    // One record for the whole pass: when two meshes with a common material both lose set 2, the
    // textures of that material move down once.
    Renumbered renumbered;
    for (const auto& [i, j] : pairs) {
        bool allowed = true;
        for (std::size_t other = 0; other < meshes.size() && allowed; ++other) {
            if (other == i)
                continue;
            const bool shares = std::any_of(used[other].begin(), used[other].end(), [&](std::int32_t m) {
                return std::find(used[i].begin(), used[i].end(), m) != used[i].end();
            });
            if (shares && used[other].size() > 1)
                allowed = false;
        }
        if (allowed)
            removeMeshUvSetOnce(*this, i, j, &renumbered);
    }
}

// Finds equal UV sets inside each mesh, then works on clusters of meshes tied together by common
// materials. A duplicate goes only if it is present, with the same pair of numbers, in every mesh
// of the cluster, because one material can hold only one set number per texture.
void Asset::removeDuplicateUvSets()
{
    const std::size_t groupCount = materialGroups.size();
    std::vector<std::vector<std::int32_t>> used(meshes.size());
    // Reverse of the used lists: for each material group, the meshes that use it. Indices outside
    // the group list are left out.
    std::vector<std::set<std::size_t>> users(groupCount);
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        if (!meshes[i])
            continue;
        used[i] = meshes[i]->getMaterialIndices();
        for (std::int32_t m : used[i])
            if (m >= 0 && static_cast<std::size_t>(m) < groupCount)
                users[static_cast<std::size_t>(m)].insert(i);
    }

    // Duplicate pairs (duplicate set, first equal set) per mesh.
    std::vector<std::set<std::pair<std::size_t, std::size_t>>> duplicates(meshes.size());
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        if (!meshes[i])
            continue;
        const Mesh& mesh = *meshes[i];
        // A set needs both a value list and an index list to be compared, so the shorter count is
        // the limit.
        const std::size_t sets = std::min(mesh.uvSets.size(), mesh.uvIndexSets.size());
        // Sets can be equal only if both lists have equal lengths, so digests are computed just
        // for sets that share their sizes with another.
        std::map<std::pair<std::size_t, std::size_t>, std::vector<std::size_t>> bySize;
        for (std::size_t j = 0; j < sets; ++j)
            bySize[{mesh.uvSets[j].size(), mesh.uvIndexSets[j].size()}].push_back(j);
        for (const auto& [size, group] : bySize) {
            if (group.size() < 2)
                continue;
            // Each group lists its sets in ascending order, so the set remembered for a key is the
            // lowest. If sets 0, 2 and 3 are equal, the pairs are (2, 0) and (3, 0).
            std::map<UvSetKey, std::size_t> first;
            for (std::size_t j : group) {
                const auto [it, inserted] = first.emplace(uvSetDigestKey(mesh.uvSets[j], mesh.uvIndexSets[j]), j);
                if (!inserted)
                    duplicates[i].insert({j, it->second});
            }
        }
    }

    std::vector<bool> handled(groupCount, false);
    std::vector<bool> changed(meshes.size(), false);
    Renumbered renumbered;
    std::size_t removals = 0;
    for (std::size_t m = 0; m < groupCount; ++m) {
        if (handled[m])
            continue;
        const std::set<std::int64_t> sampled = sampledUvSets(*this, static_cast<std::int32_t>(m));
        // A duplicate has a number of at least 1, so a material that samples nothing or only set 0
        // gives no reason to start a cluster.
        if (sampled.empty() || sampled == std::set<std::int64_t>{0})
            continue;
        // Example: mesh 0 uses groups A and B, mesh 1 uses B. Starting from A, materialsM becomes
        // A and B, and meshesS becomes meshes 0 and 1.
        std::set<std::int32_t> materialsM;
        for (std::size_t mesh : users[m])
            materialsM.insert(used[mesh].begin(), used[mesh].end());
        std::set<std::size_t> meshesS;
        for (std::int32_t material : materialsM)
            if (material >= 0 && static_cast<std::size_t>(material) < groupCount)
                meshesS.insert(users[static_cast<std::size_t>(material)].begin(),
                               users[static_cast<std::size_t>(material)].end());
        // The duplicate pairs were computed before any removal, so for a mesh that has changed
        // they may name the wrong sets.
        if (std::any_of(meshesS.begin(), meshesS.end(), [&](std::size_t mesh) { return changed[mesh]; }))
            continue;
        // Each mesh holds a pair at most once, so a count equal to the number of meshes means that
        // all of them have it.
        std::map<std::pair<std::size_t, std::size_t>, std::size_t> counts;
        for (std::size_t mesh : meshesS)
            for (const auto& pair : duplicates[mesh])
                ++counts[pair];
        std::vector<std::pair<std::size_t, std::size_t>> common;
        for (const auto& [pair, count] : counts)
            if (count == meshesS.size())
                common.push_back(pair);
        if (common.empty())
            continue;
        // Descending order removes the highest duplicate first. The numbers of the pairs still to
        // come, and the kept set of each pair, which is lower than its duplicate, are then
        // unaffected.
        std::sort(common.rbegin(), common.rend());
        for (const auto& [d, o] : common) {
            // Textures must leave the duplicate before it is removed. The removal moves down only
            // textures above d, so one still on d would then read whatever set follows.
            for (std::int32_t material : materialsM)
                if (qvnmat::SlotMaterial* slot = activeSlotMaterial(*this, material))
                    slot->remapTexCoord(static_cast<std::int32_t>(d), static_cast<std::int32_t>(o));
            for (std::size_t mesh : meshesS) {
                removeMeshUvSetOnce(*this, mesh, d, &renumbered);
                changed[mesh] = true;
                ++removals;
            }
        }
        for (std::int32_t material : materialsM)
            if (material >= 0 && static_cast<std::size_t>(material) < groupCount)
                handled[static_cast<std::size_t>(material)] = true;
    }
    if (removals > 0)
        infoStream(3) << "Removed " << removals << " duplicated UV sets from " << meshes.size() << " meshes."
                      << std::endl;
}

// --- Materials ----------------------------------------------------------------------------

void Asset::removeUnreferencedMaterials(bool quiet)
{
    // Works in two passes: the first collects the groups in use and numbers them in order of first
    // use, the second rewrites the mesh indices. If the meshes use group 3 and then group 1, group
    // 3 becomes 0 and group 1 stays 1.
    const std::int64_t n = static_cast<std::int64_t>(materialGroups.size());
    std::vector<std::shared_ptr<qvnmat::MaterialGroup>> kept;
    std::map<std::int64_t, std::int32_t> newIndex;
    // The new number is the size of the list before the append, hence the position of the group. A
    // repeated index fails to insert and adds nothing.
    auto keep = [&](std::int64_t old) {
        if (newIndex.emplace(old, static_cast<std::int32_t>(kept.size())).second)
            kept.push_back(materialGroups[static_cast<std::size_t>(old)]);
    };
    bool needsDefault = false;
    for (const auto& mesh : meshes) {
        if (!mesh)
            continue;
        const std::int64_t d = mesh->materialIndex;
        // An index that names no group is set to -1, so the second pass treats the mesh like one
        // that never had a material.
        if (d < 0 || d >= n)
            mesh->materialIndex = -1;
        else
            keep(d);
        if (mesh->triangleMaterials.empty() && mesh->materialIndex < 0)
            needsDefault = true;
        for (std::uint32_t e : mesh->triangleMaterials) {
            // An index outside the list gets the default group; it names no group here.
            if (static_cast<std::int64_t>(e) < n)
                keep(e);
            else
                needsDefault = true;
        }
    }
    const std::int64_t c = defaultMaterialGroupIndex;
    if (c >= 0 && c < n) {
        // Meshes that need the default group keep the asset's existing one.
        if (newIndex.count(c) == 0 && needsDefault)
            keep(c);
        // If no mesh uses or needs the default group, it is dropped and the index falls back to 0,
        // which is the first kept group or the new one made below.
        defaultMaterialGroupIndex = newIndex.count(c) != 0 ? newIndex[c] : 0;
    } else if (c != -1) {
        // A default index that names no group would hand out an invalid index.
        defaultMaterialGroupIndex = -1;
    }
    // Taken before a replacement group may be added, so the message counts old groups only: 5
    // groups with 3 kept reports 2.
    const std::size_t keptCount = kept.size();
    materialGroups = std::move(kept);
    // The list must not end up empty, since meshes without a material of their own are given a
    // default index below.
    if (materialGroups.empty())
        materialGroups.push_back(qvnmat::createNamedMaterial(materialKind));
    for (const auto& mesh : meshes) {
        if (!mesh)
            continue;
        // The lookup finds an entry because the first pass kept the group of each non-negative
        // index. The default index must be settled before this loop, which hands it out.
        if (mesh->materialIndex >= 0)
            mesh->materialIndex = newIndex[mesh->materialIndex];
        else if (mesh->triangleMaterials.empty())
            mesh->materialIndex = getDefaultMaterialGroupIndex();
        for (std::uint32_t& e : mesh->triangleMaterials) {
            const auto it = newIndex.find(e);
            e = static_cast<std::uint32_t>(it != newIndex.end() ? it->second : getDefaultMaterialGroupIndex());
        }
    }
    if (!quiet && n > static_cast<std::int64_t>(keptCount))
        infoStream(3) << "Removed " << (n - static_cast<std::int64_t>(keptCount)) << " unreferenced materials."
                      << std::endl;
}

// --- Meshes, skins, lights, cameras -------------------------------------------------------

void Asset::removeEmptyMeshes()
{
    // Drops missing meshes and those with fewer than three position indices, that is, without a
    // single triangle. The others keep their order.
    if (meshes.empty())
        return;
    std::vector<std::int32_t> table(meshes.size(), -1);
    std::vector<std::shared_ptr<Mesh>> kept;
    for (std::size_t i = 0; i < meshes.size(); ++i)
        if (meshes[i] && meshes[i]->positionIndices.size() / 3 > 0) {
            // Meshes with 0, 12 and 3 position indices give the table {-1, 0, 1}.
            table[i] = static_cast<std::int32_t>(kept.size());
            kept.push_back(meshes[i]);
        }
    // Nodes and flattening maps hold mesh numbers and must be rewritten with the same table, or
    // they would point at other meshes after the list shrinks.
    rootNode.remapMeshIndices(table);
    meshes = std::move(kept);
    remapFlatteningMaps(flatteningRecord, table);
}

namespace {

// A mesh placed by several nodes appears once in out; a negative index means the node has no mesh.
void collectMeshIndices(const Node& node, std::set<std::int32_t>& out)
{
    if (node.mesh >= 0)
        out.insert(node.mesh);
    for (const Node& child : node.children)
        collectMeshIndices(child, out);
}

} // namespace

// Removes meshes that no node under the root uses by emptying them and letting removeEmptyMeshes
// drop them and renumber the rest. Referenced meshes without triangles go too. Geometry is cleared
// in place, so other holders of such a mesh see it emptied.
void Asset::removeUnreferencedMeshes()
{
    std::set<std::int32_t> referenced;
    collectMeshIndices(rootNode, referenced);
    for (std::size_t i = 0; i < meshes.size(); ++i)
        if (meshes[i] && referenced.count(static_cast<std::int32_t>(i)) == 0)
            meshes[i]->clearGeometry();
    removeEmptyMeshes();
}

// Also removes morph targets and their weights. Joints and weights go together with the skins they
// refer to, and the two flags are reset so that they agree with the emptied data.
void Asset::removeSkinningAndAnimation()
{
    animations.clear();
    skins.clear();
    animationNames.clear();
    rootNode.clearSkinIndices();
    for (const auto& mesh : meshes) {
        if (!mesh)
            continue;
        mesh->joints.clear();
        mesh->weights.clear();
        mesh->morphTargets.clear();
        mesh->morphWeights.clear();
    }
    hasSkinnedAnimations = false;
    hasMorphTargets = false;
}

// The node indices are cleared along with the list, as they would otherwise point into an empty
// one.
void Asset::removeLights()
{
    lights.clear();
    rootNode.clearLightIndices();
}

// Nodes lose their camera index for the same reason as with lights.
void Asset::removeCameras()
{
    cameras.clear();
    rootNode.clearCameraIndices();
}

void Asset::cleanUpMeshes()
{
    // Meshes may share one positions buffer (with each other or with the asset this one was
    // copied from): a weld on the worker threads only reads a shared buffer and writes a
    // private copy, kept when the weld changed a value. The steps that may log follow in
    // mesh order.
    // Each step tests the progress run's keepalive: a mesh of millions of faces takes seconds.
    forEachMeshOnThreads(meshes, [](Mesh& mesh) {
        qvnx::progressHeartbeat();
        mesh.mergeDuplicateVertices();
        qvnx::progressHeartbeat();
    });
    for (const auto& mesh : meshes) {
        if (mesh) {
            qvnx::progressHeartbeat();
            // This order matters: the weld can make corners of a triangle coincide, and dropping
            // such triangles can leave vertices that nothing uses.
            mesh->removeDegenerateTriangles();
            mesh->removeUnusedVertices();
        }
    }
}

// --- UV channels of materials -------------------------------------------------------------

void Asset::checkUvChannelsForMaterials(bool quiet)
{
    // Groups appended below never need checking.
    const std::size_t groupCount = materialGroups.size();
    // For each material, meshes that lack a UV set it samples are switched to a copy without the
    // textures concerned. Meshes that have all the sets stay on the original, which is not
    // modified.
    for (std::size_t j = 0; j < groupCount; ++j) {
        if (!materialGroups[j])
            continue;
        // Holding the shared pointer keeps the material, and the slot pointer into it, valid while
        // groups are appended to the list.
        const std::shared_ptr<qvnmat::IMaterial> active = materialGroups[j]->getActiveMaterial();
        const auto* slot = dynamic_cast<const qvnmat::SlotMaterial*>(active.get());
        if (!slot)
            continue;
        const std::set<std::int64_t> required = slot->getUsedTexCoords();
        // Meshes that provide the same part of the required sets share one copy. If sets 0, 1 and
        // 3 are required, a mesh with two sets and one with three both provide 0 and 1, so both
        // get mask 3 and the same group.
        std::map<std::uint64_t, std::int32_t> groupByMask;
        for (std::size_t i = 0; i < meshes.size(); ++i) {
            if (!meshes[i])
                continue;
            Mesh& mesh = *meshes[i];
            const std::vector<std::int32_t> used = mesh.getMaterialIndices();
            if (std::find(used.begin(), used.end(), static_cast<std::int32_t>(j)) == used.end())
                continue;
            const std::int64_t q = static_cast<std::int64_t>(mesh.getNumUvSets());
            std::uint64_t mask = 0;
            std::size_t available = 0;
            for (std::int64_t r : required) {
                if (r < q) {
                    mask |= std::uint64_t{1} << (r % 32);
                    ++available;
                } else if (!quiet) {
                    warningStream(2) << "Mesh '" << mesh.name << "' (" << i << ") has material '" << slot->getName()
                                     << "' (" << j << ") assigned that requires a UV channel (" << r
                                     << ") that the mesh does not provide." << std::endl;
                }
            }
            if (available == required.size())
                continue;
            auto it = groupByMask.find(mask);
            if (it == groupByMask.end()) {
                std::shared_ptr<qvnmat::IMaterial> copy = active->clone();
                // The erase call returns the next entry, so the loop advances only when a texture
                // is kept. For a mesh with two sets, a texture on set 1 stays and one on set 3
                // goes.
                if (auto* copySlot = dynamic_cast<qvnmat::SlotMaterial*>(copy.get()))
                    for (auto t = copySlot->textures.begin(); t != copySlot->textures.end();)
                        t = (t->second && t->second->getEffectiveTexCoord() >= q) ? copySlot->textures.erase(t)
                                                                                  : std::next(t);
                const std::int32_t index = addMaterialGroup(std::make_shared<qvnmat::MaterialGroup>(copy));
                it = groupByMask.emplace(mask, index).first;
            }
            mesh.replaceMaterialIndex(static_cast<std::int32_t>(j), it->second);
            warningStream(2) << "Ignoring textures for unavailable UV sets." << std::endl;
        }
    }
    // An original that has lost all its meshes is now unreferenced and is dropped here, which also
    // renumbers the material indices of the meshes.
    removeUnreferencedMaterials(true);
}

} // namespace qvnx
