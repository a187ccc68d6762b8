/*
 * Supports flattening by recording which material group stands for which mesh, sub-mesh or key
 * list, and by bringing entries with equal property keys together. Keys are first mapped through
 * the property handlers and then sorted, so entries whose mapped keys agree become neighbours. Two
 * separate helpers split dotted selectors and swap textures in the materials an asset uses.
 */
#include "asset/FlatteningSupport.h"

#include "asset/Asset.h"

#include <algorithm>
#include <limits>

namespace qvnx {

// ---- flattening record ----

void FlatteningRecord::add(std::uint64_t mesh, const std::vector<std::uint64_t>& subIndices,
                           std::shared_ptr<qvnmat::MaterialGroup> group, const std::vector<std::uint64_t>& keyList)
{
    // The key list is recorded whether the group covers a whole mesh or some sub-indices; this
    // copy must come before the move below empties group.
    if (!keyList.empty())
        groupByKeyList[keyList] = group;
    if (subIndices.empty()) {
        groupByMesh[mesh] = std::move(group);
        return;
    }
    auto& bySubIndex = groupBySubMesh[mesh];
    for (const std::uint64_t s : subIndices)
        bySubIndex[s] = group;
}

// An empty list means the whole-mesh entry only, not every sub-index. groupByKeyList is not
// touched, so the group can still be found by its keys.
void FlatteningRecord::erase(std::uint64_t mesh, const std::vector<std::uint64_t>& subIndices)
{
    if (subIndices.empty()) {
        groupByMesh.erase(mesh);
        return;
    }
    auto& bySubIndex = groupBySubMesh[mesh];
    for (const std::uint64_t s : subIndices)
        bySubIndex.erase(s);
}

void FlatteningRecord::moveEntries(std::uint64_t fromMesh, std::uint64_t toMesh,
                                   const std::vector<std::int32_t>& subIndices)
{
    for (const std::int32_t a : subIndices) {
        // -1 becomes the all-ones sub-index.
        const std::uint64_t s = static_cast<std::uint64_t>(static_cast<std::int64_t>(a));
        std::shared_ptr<qvnmat::MaterialGroup> group;
        if (a == -1) {
            const auto found = groupByMesh.find(fromMesh);
            if (found != groupByMesh.end())
                group = found->second;
        } else {
            const auto mesh = groupBySubMesh.find(fromMesh);
            if (mesh != groupBySubMesh.end()) {
                const auto found = mesh->second.find(s);
                if (found != mesh->second.end())
                    group = found->second;
            }
        }
        if (!group)
            continue;
        // The local pointer holds the group across the erase. Erasing first also matters when both
        // meshes are the same, as the new entry would otherwise be removed again.
        erase(fromMesh, {s});
        add(toMesh, {s}, std::move(group), {});
    }
}

// ---- flattening entries ----

void appendFlatteningEntry(std::vector<FlatteningEntry>& entries, std::uint64_t mesh,
                           std::vector<std::uint64_t>& subIndices, const std::vector<std::uint64_t>& keys)
{
    FlatteningEntry& entry = entries.emplace_back();
    entry.id = mesh;
    entry.subIndices.swap(subIndices);
    subIndices.clear();
    entry.keys = keys;
}

template <class Id>
void sortByPropertyKeys(std::vector<KeyedEntry<Id>>& entries)
{
    if (entries.empty())
        return;
    // The shortest list bounds the passes, so keys[i] exists in every entry; one empty list means
    // no sorting at all.
    std::size_t n = std::numeric_limits<std::size_t>::max();
    for (const auto& entry : entries)
        n = std::min(n, entry.keys.size());
    // Each pass must be stable to keep the order of the earlier ones among ties: (1,2), (2,1),
    // (1,1) becomes (1,2), (1,1), (2,1) after key 0 and (1,1), (2,1), (1,2) after key 1.
    for (std::size_t i = 0; i < n; ++i) {
        std::stable_sort(entries.begin(), entries.end(),
                         [i](const KeyedEntry<Id>& a, const KeyedEntry<Id>& b) { return a.keys[i] < b.keys[i]; });
    }
}

template <class Id>
void mapPropertyKeysAndSort(std::vector<KeyedEntry<Id>>& entries, const PropertyHandlerList& handlers)
{
    for (auto& entry : entries) {
        // Zeros added here go through mapKey like given keys: with three handlers, {5} becomes {5,
        // 0, 0} before mapping.
        entry.keys.resize(handlers.size(), 0);
        for (std::size_t i = 0; i < handlers.size(); ++i)
            entry.keys[i] = handlers[i]->mapKey(entry.keys[i]);
    }
    sortByPropertyKeys(entries);
}

// The template bodies are visible only in this source file, so an entry type with another Id needs
// its own instantiations here.
template void sortByPropertyKeys(std::vector<MaterialClassEntry>&);
template void sortByPropertyKeys(std::vector<FlatteningEntry>&);
template void mapPropertyKeysAndSort(std::vector<MaterialClassEntry>&, const PropertyHandlerList&);
template void mapPropertyKeysAndSort(std::vector<FlatteningEntry>&, const PropertyHandlerList&);

// ---- selectors ----

bool splitAtLastDot(const std::string& text, std::string& head, std::string& tail)
{
    // Both outputs are cleared before text is read, so text must not be the same string as either
    // of them.
    head.clear();
    tail.clear();
    if (text.empty())
        return false;
    // "a.b.c" splits into "a.b" and "c"; "a.b." fails because its last dot ends the text, although
    // an earlier dot could split it.
    const std::size_t k = text.rfind('.');
    if (k == std::string::npos) {
        tail = text;
        return true;
    }
    if (k == 0 || k + 1 == text.size()) {
        tail = text;
        return false;
    }
    head = text.substr(0, k);
    tail = text.substr(k + 1);
    return true;
}

// ---- asset operations ----

void Asset::replaceTextures(const TextureReplacementMap& replacements)
{
    if (replacements.empty())
        return;
    std::vector<std::int32_t> used;
    getUsedMaterialIndices(used);
    for (const std::int32_t index : used) {
        const auto material = qvnmat::activeSlotMaterial(materialGroups[static_cast<std::size_t>(index)]);
        if (!material)
            continue;
        for (auto& [slot, instance] : material->textures) {
            if (!instance)
                continue;
            // The lookup goes by the address of the current texture. Only the instance's texture
            // pointer changes, so other holders of that instance see the replacement too.
            const auto found = replacements.find(instance->texture.get());
            if (found != replacements.end())
                instance->texture = found->second;
        }
    }
}

} // namespace qvnx
