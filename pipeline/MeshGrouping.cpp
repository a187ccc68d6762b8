#include "pipeline/MeshGrouping.h"

#include "asset/MaterialGrouping.h"
#include "core/Log.h"
#include "material/MaterialFactory.h"
#include "material/MaterialMerging.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>
#include <unordered_set>

namespace qvnx::ops {

namespace {

std::shared_ptr<qvnmat::MaterialGroup> groupAt(const std::vector<std::shared_ptr<qvnmat::MaterialGroup>>& groups,
                                               std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= groups.size())
        return nullptr;
    return groups[static_cast<std::size_t>(index)];
}

// The mesh indices of the node's descendants (not the node's own) that name a mesh,
// ascending, up to the limit.
std::vector<std::uint64_t> subtreeMeshes(const Asset& asset, const Node& node, std::int32_t meshIndexLimit)
{
    std::unordered_set<std::int32_t> found;
    node.collectDescendantMeshIndices(found);
    std::set<std::int32_t> ordered(found.begin(), found.end());
    std::vector<std::uint64_t> meshes;
    for (const std::int32_t index : ordered) {
        if (index < 0 || static_cast<std::size_t>(index) >= asset.meshes.size() || !asset.meshes[index])
            continue;
        if (meshIndexLimit >= 0 && index > meshIndexLimit)
            continue;
        meshes.push_back(static_cast<std::uint64_t>(index));
    }
    return meshes;
}

// Mode full: one group of all meshes, sharing one fully merged material.
MeshGroups groupAllMeshes(Asset& asset, const std::vector<std::uint64_t>& meshes)
{
    std::set<std::int32_t> materials;
    for (const std::uint64_t m : meshes)
        for (const std::int32_t material : asset.meshes[m]->getMaterialIndices())
            materials.insert(material);
    std::vector<std::shared_ptr<qvnmat::MaterialGroup>> inputs;
    for (const std::int32_t material : materials)
        inputs.push_back(groupAt(asset.materialGroups, material));

    const std::shared_ptr<qvnmat::MaterialGroup> merged = mergeMaterialGroupsFully(asset.materialKind, inputs);
    if (merged) {
        FlatteningRecord& record = asset.flatteningRecord;
        for (const std::uint64_t m : meshes) {
            const auto held = record.groupByMesh.find(m);
            if (held == record.groupByMesh.end() || held->second != merged)
                record.add(m, {}, merged, {});
        }
    }
    return {meshes};
}

void writeConflictingNames(const std::vector<MaterialKeyRecord>& records, const PropertyHandlerList& handlers)
{
    if (qvn::getVerbosity() < 4)
        return;
    std::ostream& out = infoStream(4);
    out << "Conflicting material properties::\n";
    for (const std::string& name : collectConflictingPropertyNames(records, handlers))
        out << "  " << name << "\n";
}

// The entries of one mesh: one for the whole mesh when its materials agree, else one per
// run of equal keys.
void appendMeshEntries(std::uint64_t meshIndex, const std::vector<MaterialKeyRecord>& records,
                       const PropertyHandlerList& handlers, bool separateTiledUvs, bool tiled,
                       std::vector<MeshGroupEntry>& entries)
{
    const auto withTiledBit = [&](std::vector<std::uint64_t> keys) {
        if (separateTiledUvs)
            keys.push_back(tiled ? 1 : 0);
        return keys;
    };
    const MeshGroups runs = groupRunsByKeys(records);
    if (runs.size() <= 1) {
        std::vector<std::uint64_t> wholeMesh;
        appendFlatteningEntry(entries, meshIndex, wholeMesh,
                              withTiledBit(records.empty() ? std::vector<std::uint64_t>() : records.front().keys));
        return;
    }
    writeConflictingNames(records, handlers);
    std::size_t first = 0;
    for (const std::vector<std::uint64_t>& run : runs) {
        std::vector<std::uint64_t> materials = run;
        appendFlatteningEntry(entries, meshIndex, materials, withTiledBit(records[first].keys));
        first += run.size();
    }
}

bool sameKeys(const MeshGroupEntry& a, const MeshGroupEntry& b) { return a.keys == b.keys; }

} // namespace

PropertyHandlerList makeHandlersByMaterial()
{
    PropertyHandlerList handlers = makePropertyHandlers();
    handlers.push_back(std::make_unique<SeparateMaterialHandler>());
    return handlers;
}

PropertyHandlerList makeHandlersForTransforms(bool hasVrmData)
{
    PropertyHandlerList handlers = makePropertyHandlers();
    handlers.push_back(std::make_unique<SeparateMeshHandler>());
    if (hasVrmData)
        handlers.push_back(std::make_unique<VRMHandler>());
    return handlers;
}

std::vector<MaterialKeyRecord> classifyMeshMaterials(const Mesh& mesh,
                                                     const std::vector<std::shared_ptr<qvnmat::MaterialGroup>>& groups,
                                                     const PropertyHandlerList& handlers)
{
    std::vector<MaterialKeyRecord> records;
    for (const std::int32_t index : mesh.getMaterialIndices()) {
        const std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(groupAt(groups, index));
        MaterialKeyRecord& record = records.emplace_back();
        record.id = index;
        for (const auto& handler : handlers)
            record.keys.push_back(handler->classify(material));
    }
    sortByPropertyKeys(records);
    return records;
}

MeshGroups groupMeshesByMaterialKeys(Asset& asset, const CompactSettings& settings, const Node& node, FlattenMode mode,
                                     const PropertyHandlerList& handlers, bool separateTiledUvs,
                                     std::int32_t meshIndexLimit)
{
    const std::vector<std::uint64_t> meshes = subtreeMeshes(asset, node, meshIndexLimit);
    if (meshes.empty())
        return {};
    if (mode == FlattenMode::Full)
        return groupAllMeshes(asset, meshes);

    std::vector<bool> tiledBits;
    if (separateTiledUvs)
        asset.selectMeshesKeepingUvs(
            UvKeepOptions{settings.keepMaterialsUVs, settings.keepTiledUVs, settings.tilingThreshold}, tiledBits,
            false);

    std::vector<MeshGroupEntry> entries;
    for (const std::uint64_t m : meshes) {
        const Mesh& mesh = *asset.meshes[m];
        if (mesh.positionIndices.empty())
            continue;
        for (const auto& handler : handlers)
            handler->setId(m);
        const std::vector<MaterialKeyRecord> records = classifyMeshMaterials(mesh, asset.materialGroups, handlers);
        const bool tiled = m < tiledBits.size() && tiledBits[m];
        appendMeshEntries(m, records, handlers, separateTiledUvs, tiled, entries);
    }

    MeshGroups groups;
    if (!entries.empty()) {
        sortByPropertyKeys(entries);
        groups = groupRunsByKeys(entries);
        registerMergedMaterials(entries, handlers, asset.materialKind, asset.flatteningRecord);
    }
    if (configuredInfoLevel() > 3)
        printMeshGroupTable(entries, groups, handlers);
    return groups;
}

std::shared_ptr<qvnmat::MaterialGroup>
mergeMaterialGroupsFully(int materialKind, const std::vector<std::shared_ptr<qvnmat::MaterialGroup>>& groups)
{
    std::shared_ptr<qvnmat::MaterialGroup> merged = qvnmat::createNamedMaterial(materialKind);
    const std::shared_ptr<qvnmat::SlotMaterial> target = qvnmat::activeSlotMaterial(merged);
    if (!target)
        return merged;
    std::vector<std::shared_ptr<qvnmat::SlotMaterial>> inputs;
    for (const auto& group : groups)
        inputs.push_back(qvnmat::activeSlotMaterial(group));

    for (const qvnmat::AttributeSlot slot : target->supportedValueSlots()) {
        if (target->supportsTexture(slot) || inputs.empty())
            continue;
        const qvnmat::MaterialValue* common = nullptr;
        bool agreed = true;
        for (const auto& input : inputs) {
            const qvnmat::MaterialValue* value = input ? input->getValue(slot) : nullptr;
            if (!value || (common && !(*value == *common))) {
                agreed = false;
                break;
            }
            common = value;
        }
        if (agreed && common)
            target->setValue(slot, *common);
    }

    const bool anyTransmission = std::any_of(inputs.begin(), inputs.end(), [](const auto& input) {
        return input && (input->getValue(qvnmat::AttributeSlot::Transmission) ||
                         input->getTextureInstance(qvnmat::AttributeSlot::Transmission));
    });
    if (anyTransmission)
        target->setValue(qvnmat::AttributeSlot::Transmission, qvnmat::MaterialValue::all(1.0));

    // One material cannot vary its blending across the surface: blended parts (glass, lenses)
    // would turn opaque under an opaque merged material, and the bake would drop their opacity.
    // Any BLEND input makes the merged material BLEND; else any MASK input makes it MASK at the
    // lowest cutoff among them, so that no texel an input kept is cut away.
    for (const auto& input : inputs) {
        if (!input || input->alphaMode == qvnmat::OPAQUE || target->alphaMode == qvnmat::BLEND)
            continue;
        if (input->alphaMode == qvnmat::BLEND) {
            target->alphaMode = qvnmat::BLEND;
        } else if (target->alphaMode != qvnmat::MASK || input->alphaCutoff < target->alphaCutoff) {
            target->alphaMode = qvnmat::MASK;
            target->alphaCutoff = input->alphaCutoff;
        }
    }
    return merged;
}

void registerMergedMaterials(std::vector<MeshGroupEntry> entries, const PropertyHandlerList& handlers, int materialKind,
                             FlatteningRecord& record)
{
    if (entries.empty())
        return;
    mapPropertyKeysAndSort(entries, handlers);
    const auto materialFor = [&](const std::vector<std::uint64_t>& keys) {
        std::shared_ptr<qvnmat::MaterialGroup> known = record.findByKeyList(keys);
        if (known)
            return known;
        return mergeMaterials(materialKind, std::vector<std::int64_t>(keys.begin(), keys.end()), handlers);
    };

    std::shared_ptr<qvnmat::MaterialGroup> current = materialFor(entries.front().keys);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MeshGroupEntry& entry = entries[i];
        if (i > 0 && !sameKeys(entry, entries[i - 1]))
            current = materialFor(entry.keys);
        if (current)
            record.add(entry.id, entry.subIndices, current, entry.keys);
    }
}

std::vector<std::string> collectConflictingPropertyNames(const std::vector<MaterialKeyRecord>& sortedRecords,
                                                         const PropertyHandlerList& handlers)
{
    std::vector<bool> differs(handlers.size(), false);
    for (std::size_t i = 1; i < sortedRecords.size(); ++i) {
        const auto& a = sortedRecords[i - 1].keys;
        const auto& b = sortedRecords[i].keys;
        if (a == b)
            continue;
        for (std::size_t p = 0; p < handlers.size() && p < a.size() && p < b.size(); ++p)
            if (a[p] != b[p])
                differs[p] = true;
    }
    std::vector<std::string> names;
    for (std::size_t p = 0; p < handlers.size(); ++p) {
        if (!differs[p])
            continue;
        std::string name = handlers[p]->displayName();
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return names;
}

void printMeshGroupTable(const std::vector<MeshGroupEntry>& sortedEntries, const MeshGroups& groups,
                         const PropertyHandlerList& handlers)
{
    std::printf("====================================\n");
    if (groups.size() <= 1) {
        std::printf("\nThere is a single mesh group\n\n");
        return;
    }
    std::vector<std::size_t> shown;
    for (std::size_t p = 0; p < handlers.size(); ++p)
        if (handlers[p]->keyCount() > 1)
            shown.push_back(p);

    std::printf("\n");
    std::printf(" %-10.10s |", "");
    for (const std::size_t p : shown)
        std::printf(" %-10.10s |", handlers[p]->displayName().c_str());
    std::printf("\n");

    // Group b lists the ids of the sorted entries of its run, so its first entry follows
    // the entries of the groups before it.
    std::size_t first = 0;
    for (std::size_t b = 0; b < groups.size(); ++b) {
        const std::string label = " group " + std::to_string(b);
        std::printf(" %-10.10s |", label.c_str());
        const std::vector<std::uint64_t>* keys = first < sortedEntries.size() ? &sortedEntries[first].keys : nullptr;
        for (const std::size_t p : shown) {
            const std::int64_t key = keys && p < keys->size() ? static_cast<std::int64_t>((*keys)[p]) : 0;
            std::printf(" %10" PRId64 " |", key);
        }
        std::printf("\n");
        first += groups[b].size();
    }
    std::printf("\n");
}

} // namespace qvnx::ops
