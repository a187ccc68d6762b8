/*
 * Groups materials by their property keys and cuts one key's triangles out of a mesh buffer. Both
 * grouping functions rely on equal key lists being adjacent: groupRunsByKeys expects entries
 * already sorted, while the Asset method builds and sorts its own before merging one material per
 * run. The triangle extraction is independent of them and handles one index and value buffer per
 * call.
 */
#include "asset/MaterialGrouping.h"

#include "asset/Asset.h"
#include "material/MaterialMerging.h"

namespace qvnx {
namespace {

// Where each run of equal key lists starts, and the end.
template <class Id>
std::vector<std::size_t> runBounds(const std::vector<KeyedEntry<Id>>& entries)
{
    std::vector<std::size_t> bounds;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i == 0 || entries[i].keys != entries[i - 1].keys)
            bounds.push_back(i);
    }
    // The closing bound lets callers read run r as bounds[r] up to bounds[r + 1]: key lists A, A,
    // B give 0, 2, 3. An empty list gives only 0, hence no runs.
    bounds.push_back(entries.size());
    return bounds;
}

} // namespace

template <class Id>
std::vector<std::vector<std::uint64_t>> groupRunsByKeys(const std::vector<KeyedEntry<Id>>& entries)
{
    std::vector<std::vector<std::uint64_t>> groups;
    const std::vector<std::size_t> bounds = runBounds(entries);
    for (std::size_t run = 0; run + 1 < bounds.size(); ++run) {
        auto& group = groups.emplace_back();
        for (std::size_t i = bounds[run]; i < bounds[run + 1]; ++i)
            group.push_back(static_cast<std::uint64_t>(entries[i].id));
    }
    return groups;
}

// The template is defined in this source file, so each entry type used elsewhere needs an
// instantiation here.
template std::vector<std::vector<std::uint64_t>> groupRunsByKeys(const std::vector<MaterialClassEntry>&);
template std::vector<std::vector<std::uint64_t>> groupRunsByKeys(const std::vector<FlatteningEntry>&);

void extractTriangleSubset(const std::vector<std::uint64_t>& triangleKeys, std::uint64_t key,
                           const qvn::UIntVector& sourceIndices, qvn::UIntVector& outIndices,
                           const qvn::DoubleVector& sourceValues, std::size_t componentCount,
                           qvn::DoubleVector& outValues, std::map<std::uint32_t, std::uint32_t>& remap)
{
    if (sourceIndices.empty())
        return;
    remap.clear();
    const std::size_t triangles = std::min(triangleKeys.size(), sourceIndices.size() / 3);
    for (std::size_t t = 0; t < triangles; ++t) {
        if (triangleKeys[t] != key)
            continue;
        for (std::size_t c = 3 * t; c < 3 * t + 3; ++c) {
            const std::uint32_t s = sourceIndices[c];
            const auto found = remap.find(s);
            if (found != remap.end()) {
                outIndices.pushBack(found->second);
                continue;
            }
            // Counted before the element is appended, and from the whole output: with 3 components
            // and 6 values already present, the next element gets index 2.
            const auto index = static_cast<std::uint32_t>(componentCount ? outValues.size() / componentCount : 0);
            outIndices.pushBack(index);
            remap.emplace(s, index);
            for (std::size_t k = 0; k < componentCount; ++k)
                outValues.pushBack(sourceValues[componentCount * s + k]);
        }
    }
}

std::vector<std::vector<std::int64_t>>&
Asset::groupMaterialsByProperties(const std::vector<std::int32_t>& materialIndices,
                                  std::vector<std::vector<std::int64_t>>& classes,
                                  std::vector<std::shared_ptr<qvnmat::MaterialGroup>>& merged)
{
    const PropertyHandlerList handlers = makePropertyHandlers();

    std::vector<MaterialClassEntry> entries;
    for (const std::int32_t index : materialIndices) {
        std::shared_ptr<qvnmat::MaterialGroup> group;
        // An index outside the list leaves the group null but still gets an entry, so every
        // requested index ends up in a class.
        if (index >= 0 && static_cast<std::size_t>(index) < materialGroups.size())
            group = materialGroups[static_cast<std::size_t>(index)];
        const std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(group);
        MaterialClassEntry& entry = entries.emplace_back();
        entry.id = index;
        // Key h comes from handler h; mergeMaterials later receives the keys with this same
        // handler list.
        for (const auto& handler : handlers)
            entry.keys.push_back(handler->classify(material));
    }
    sortByPropertyKeys(entries);
    // Runs are taken only after this step, since they must reflect the mapped keys.
    mapPropertyKeysAndSort(entries, handlers);

    classes.clear();
    const std::vector<std::size_t> bounds = runBounds(entries);
    for (std::size_t run = 0; run + 1 < bounds.size(); ++run) {
        const auto& keys = entries[bounds[run]].keys;
        // The first entry's keys stand for the whole run. merged is appended to, whereas classes
        // was cleared, so the two line up only if merged arrives empty.
        merged.push_back(mergeMaterials(materialKind, std::vector<std::int64_t>(keys.begin(), keys.end()), handlers));
        auto& members = classes.emplace_back();
        for (std::size_t i = bounds[run]; i < bounds[run + 1]; ++i)
            members.push_back(entries[i].id);
    }
    return classes;
}

} // namespace qvnx
