#include "pipeline/Flattening.h"

#include "asset/Asset.h"
#include "asset/DroppedAnimation.h"
#include "asset/SceneFlattening.h"
#include "compact_params/CompactSettings.h"
#include "core/Log.h"
#include "material/MaterialGroup.h"
#include "material/MaterialMerging.h"
#include "material/SlotMaterial.h"
#include "pipeline/CompactSteps.h"
#include "pipeline/NamingScripts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <locale>
#include <unordered_set>

namespace qvnx::ops {

namespace {

const char* const kRule = "====================================\n";

PropertyHandlerList handlersOfMode(FlattenMode mode, bool hasVrmData)
{
    switch (mode) {
    case FlattenMode::ByOpacity: return makePropertyHandlers();
    case FlattenMode::ByMaterial: return makeHandlersByMaterial();
    case FlattenMode::Full: return {};
    case FlattenMode::None:
    case FlattenMode::Transforms: break;
    }
    return makeHandlersForTransforms(hasVrmData);
}

bool hasAnimationChannels(const Asset& asset)
{
    return std::any_of(asset.animations.begin(), asset.animations.end(),
                       [](const Animation& animation) { return !animation.channels.empty(); });
}

// The tree on standard output between the info stream's lines, in the order they are written.
void printTreeAfterInfo(const Node& root)
{
    infoStream(4).flush();
    root.printTree(0);
    std::fflush(stdout);
}

bool hasMeshUnderTransform(const Node& node, bool transformAbove)
{
    const bool transformed = transformAbove || node.hasTransform();
    if (node.mesh >= 0 && transformed)
        return true;
    return std::any_of(node.children.begin(), node.children.end(),
                       [transformed](const Node& child) { return hasMeshUnderTransform(child, transformed); });
}

std::vector<std::int32_t> materialIndicesOf(const Mesh& mesh)
{
    std::vector<std::int32_t> indices;
    mesh.collectMaterialIndices(indices);
    return indices;
}

// Moves the merged-material entries of a source mesh to the merged mesh that replaces it: the
// whole-mesh entry when there is one, else the entry of each of its material indices. The
// whole-mesh entry stays a whole-mesh entry: the bake finds the material a merged mesh stands
// for there (its blending among it), and a merged mesh of one material has no per-triangle
// materials to look a sub-index up by.
void moveRegistryEntries(Asset& asset, std::int32_t source, std::int32_t merged)
{
    FlatteningRecord& record = asset.flatteningRecord;
    const auto from = static_cast<std::uint64_t>(source);
    const auto to = static_cast<std::uint64_t>(merged);
    if (const auto whole = record.groupByMesh.find(from); whole != record.groupByMesh.end()) {
        std::shared_ptr<qvnmat::MaterialGroup> group = whole->second;
        record.erase(from, {});
        if (group)
            record.add(to, {}, std::move(group), {});
        return;
    }
    std::vector<std::int32_t> indices;
    if (source >= 0 && static_cast<std::size_t>(source) < asset.meshes.size() && asset.meshes[source])
        indices = materialIndicesOf(*asset.meshes[source]);
    if (indices.empty())
        indices.push_back(-1);
    record.moveEntries(from, to, indices);
}

bool usesBlendedMaterial(const Asset& asset, const Mesh& mesh)
{
    for (const std::int32_t index : materialIndicesOf(mesh)) {
        if (index < 0 || static_cast<std::size_t>(index) >= asset.materialGroups.size() || !asset.materialGroups[index])
            continue;
        for (const auto& material : asset.materialGroups[index]->materials) {
            if (material && material->transparencyKind() == qvnmat::Blended)
                return true;
        }
    }
    return false;
}

// Flattening by opacity: the merged meshes without a blended material form one mesh group
// when there are two or more of them.
void numberOpacityGroup(Asset& asset, const std::vector<MergedMeshRecord>& records)
{
    std::vector<Mesh*> members;
    for (const MergedMeshRecord& record : records) {
        if (!usesBlendedMaterial(asset, *record.mesh))
            members.push_back(record.mesh.get());
    }
    if (members.size() <= 1)
        return;
    if (qvn::getVerbosity() == 4) {
        std::ostream& info = infoStream(4);
        info << "Mesh Group:\n";
        for (const Mesh* member : members)
            info << "mesh '" << member->name << "'\n";
    }
    for (Mesh* member : members)
        member->flattenGroup = asset.nextMeshGroupId;
    ++asset.nextMeshGroupId;
}

MergedMeshRecord makeRecord(Asset& asset, std::shared_ptr<Mesh> mesh, bool alwaysOpaque, std::string name,
                            std::int32_t& opaqueCount, std::int32_t& nonOpaqueCount)
{
    MergedMeshRecord record;
    record.isOpaque = alwaysOpaque || asset.isMeshOpaque(*mesh);
    record.groupIndex = record.isOpaque ? opaqueCount++ : nonOpaqueCount++;
    record.mesh = std::move(mesh);
    record.name = std::move(name);
    return record;
}

class PipelineSceneFlattening : public ISceneFlattening {
public:
    void flattenFully(Asset& asset) override
    {
        CompactSettings settings;
        settings.flattenMode = 1; // full; the settings play no part in mode full
        // The writers checked the size of the full flattening before: the subtree below the
        // root is no larger.
        (void)flattenScene(asset, settings, FlattenMode::Full, FlattenOptions{});
    }
};

} // namespace

qvn::Result flattenAndSplitForCompaction(Asset& asset, const CompactSettings& settings)
{
    // splitMode: auto 0, none 1, byOpacity 2, byMaterial 3; the split codes are 1 (by
    // opacity) and 2 (by material).
    std::int32_t split = 0;
    switch (settings.splitMode) {
    case 0: split = settings.keepMaterialsUVs ? 2 : 1; break;
    case 2: split = 1; break;
    case 3: split = 2; break;
    default: break;
    }
    if (split != 0)
        asset.splitMeshesByMaterial(split);

    FlattenOptions options;
    options.separateTiledUvMeshes = true;
    options.keepMaterials = settings.keepMaterialsUVs;
    options.preservedDepth = settings.preservedSceneDepth;

    // flattenMode: codes 0 to 4 name "none", "full", "byOpacity", "byMaterial", "auto"; any
    // other code means "none".
    static const char* const kModeTexts[] = {"none", "full", "byOpacity", "byMaterial", "auto"};
    const bool known = settings.flattenMode >= 0 && settings.flattenMode <= 4;
    std::string text = known ? kModeTexts[settings.flattenMode] : "none";
    const std::locale locale;
    for (char& c : text)
        c = std::tolower(c, locale);
    return flattenByModeName(settings, asset, text, options);
}

bool parseFlattenMode(const Asset& asset, const std::string& text, FlattenMode& mode, bool keepMaterials)
{
    const char* line = nullptr;
    if (text == "auto") {
        if (hasAnimationChannels(asset)) {
            mode = FlattenMode::None;
            line = "Skipping flattening to preserve animations.";
        } else if (keepMaterials) {
            mode = FlattenMode::ByMaterial;
            line = "Performing flattening by material.";
        } else {
            mode = FlattenMode::ByOpacity;
            line = "Performing flattening by opacity.";
        }
    } else if (text == "none") {
        mode = FlattenMode::None;
    } else if (text == "transforms") {
        mode = FlattenMode::Transforms;
        line = "Flattening mesh transformations.";
    } else if (text == "byopacity") {
        mode = FlattenMode::ByOpacity;
        line = "Performing flattening by opacity.";
    } else if (text == "bymaterial") {
        mode = FlattenMode::ByMaterial;
        line = "Performing flattening by material.";
    } else if (text == "full" || text == "fullkeepalpha") {
        mode = FlattenMode::Full;
        line = "Performing full flattening.";
    } else {
        return false;
    }
    if (line)
        infoStream(3) << line << std::endl;
    return true;
}

qvn::Result flattenByModeName(const CompactSettings& settings, Asset& asset, const std::string& text,
                              const FlattenOptions& options)
{
    FlattenMode mode = FlattenMode::None;
    if (!parseFlattenMode(asset, text, mode, options.keepMaterials))
        return qvn::Result::failure("Invalid flatten mode.");
    return flattenScene(asset, settings, mode, options);
}

qvn::Result flattenScene(Asset& asset, const CompactSettings& settings, FlattenMode mode, const FlattenOptions& options)
{
    Node& root = asset.rootNode;
    if (root.children.empty())
        return {};
    if (!options.skipPreviousModeCheck && (asset.flatteningMode != 0 || asset.flatteningDepth != -1)) {
        if (static_cast<std::int32_t>(mode) != asset.flatteningMode)
            warningStream(2) << "Skipping flattening. Asset has been flattened with a different mode before."
                             << std::endl;
        return {};
    }
    if ((asset.hasSkinnedAnimations || asset.hasMorphTargets || !asset.skins.empty()) && mode != FlattenMode::None) {
        warningStream(2) << "Asset contains animation or skinning data, setting flattening to none." << std::endl;
        mode = FlattenMode::None;
    }
    const PropertyHandlerList handlers = handlersOfMode(mode, asset.vrmData.present);

    // A flat scene and mode none change no geometry: only the registry entries are made.
    if (isSceneFlat(root)) {
        if (asset.flatteningMode == 0)
            asset.flatteningMode = static_cast<std::int32_t>(mode);
        groupMeshesByMaterialKeys(asset, settings, root, mode, handlers, false, -1);
        return {};
    }
    if (mode == FlattenMode::None) {
        groupMeshesByMaterialKeys(asset, settings, root, mode, handlers, false, -1);
        return {};
    }

    // The subtrees to rebuild: the root's, or those of the nodes at the preserved depth.
    // Every instance in them becomes a copy of its mesh, so their size is checked before
    // anything changes.
    const std::int32_t depth = options.preservedDepth;
    std::vector<Node*> nodes;
    if (depth <= 0)
        nodes.push_back(&root);
    else
        root.collectNodesAtDepth(depth - 1, nodes);
    if (qvn::Result fits = checkFlattenedSize(subtreeFlatteningSize(asset, nodes)); !fits.ok())
        return fits;

    warnDroppedAnimationData(asset, {}, "flattening the scene graph removes the nodes they animate");
    asset.removeSkinningAndAnimation();
    const bool verbose = qvn::getVerbosity() >= 4;
    if (verbose) {
        infoStream(4) << "\nFlatten at depth " << options.preservedDepth << "\n" << kRule << "\nOriginal scene:\n";
        printTreeAfterInfo(root);
        infoStream(4) << std::endl;
    }

    if (depth <= 0) {
        flattenSubtree(asset, settings, mode, options, root, handlers, true);
    } else {
        infoStream(3) << "Preserving " << depth << (depth == 1 ? " level " : " levels ") << "from the scene structure."
                      << std::endl;
        // Only the meshes that existed before take part in the final grouping.
        const auto limit = static_cast<std::int32_t>(asset.meshes.size()) - 1;
        FlattenOptions inner = options;
        inner.skipPreviousModeCheck = true;
        // The collected nodes lie at one depth, so rebuilding one leaves the others in place.
        for (Node* node : nodes) {
            infoStream(4) << "Flattening node " << node->name << std::endl;
            flattenSubtree(asset, settings, mode, inner, *node, handlers, false);
        }
        groupMeshesByMaterialKeys(asset, settings, root, mode, handlers, false, limit);
        asset.flatteningDepth = depth;
    }

    if (verbose) {
        infoStream(4) << kRule << "\nFlattened scene:\n";
        printTreeAfterInfo(root);
    }
    asset.removeUnreferencedMeshes();
    asset.flatteningMode = static_cast<std::int32_t>(mode);
    infoStream(4) << asset.meshes.size() << " meshes after flattening." << std::endl;
    return {};
}

void flattenSubtree(Asset& asset, const CompactSettings& settings, FlattenMode mode, const FlattenOptions& options,
                    Node& node, const PropertyHandlerList& handlers, bool applyNodeTransform)
{
    std::set<std::int32_t> subtreeMeshes;
    for (const Node& child : node.children)
        child.collectMeshIndexSet(subtreeMeshes);
    const NodeMaterialRemaps remaps = scaleThicknessPerInstance(asset, node);

    std::int32_t opaqueCount = 0;
    std::int32_t nonOpaqueCount = 0;
    std::vector<MergedMeshRecord> records;

    if (mode == FlattenMode::Transforms) {
        // One merged mesh per mesh of the subtree, each in world space.
        for (const std::int32_t index : subtreeMeshes) {
            if (index < 0 || static_cast<std::size_t>(index) >= asset.meshes.size() || !asset.meshes[index])
                continue;
            const bool keepMaterials = materialIndicesOf(*asset.meshes[index]).size() >= 2;
            std::shared_ptr<Mesh> merged =
                buildMergedMesh(asset, node, {index}, applyNodeTransform, keepMaterials, &remaps);
            records.push_back(makeRecord(asset, std::move(merged), false, nameOfSingleInstanceNode(asset, index, node),
                                         opaqueCount, nonOpaqueCount));
        }
        groupMeshesByMaterialKeys(asset, settings, node, mode, handlers, false, -1);
    } else {
        const bool separateTiled =
            mode == FlattenMode::ByOpacity && settings.keepTiledUVs && options.separateTiledUvMeshes;
        const MeshGroups groups = groupMeshesByMaterialKeys(asset, settings, node, mode, handlers, separateTiled, -1);
        if (groups.empty())
            return;
        std::set<std::int32_t> taken;
        for (const std::vector<std::uint64_t>& group : groups) {
            std::set<std::int32_t> members;
            for (const std::uint64_t index : group) {
                if (taken.insert(static_cast<std::int32_t>(index)).second)
                    members.insert(static_cast<std::int32_t>(index));
            }
            if (members.empty())
                continue;
            const std::string name =
                members.size() == 1 ? nameOfSingleInstanceNode(asset, *members.begin(), node) : std::string();
            const bool keepMaterials = needsPerTriangleMaterials(asset, members, remaps);
            std::shared_ptr<Mesh> merged =
                buildMergedMesh(asset, node, members, applyNodeTransform, keepMaterials, &remaps);
            records.push_back(
                makeRecord(asset, std::move(merged), mode == FlattenMode::Full, name, opaqueCount, nonOpaqueCount));
            // The merged mesh is appended after the asset's meshes, in record order.
            const auto mergedIndex = static_cast<std::int32_t>(asset.meshes.size() + records.size() - 1);
            for (const std::uint64_t index : group)
                moveRegistryEntries(asset, static_cast<std::int32_t>(index), mergedIndex);
        }
    }

    // Lights and cameras of the subtree stay as plain nodes with their world matrices.
    const Eigen::Matrix4d start = applyNodeTransform ? node.getLocalMatrix() : Eigen::Matrix4d::Identity();
    std::vector<Node> children;
    node.collectLightNodes(start, children);
    node.collectCameraNodes(start, children);
    if (applyNodeTransform)
        node.setIdentity();
    for (const MergedMeshRecord& record : records) {
        Node child;
        child.mesh = static_cast<std::int32_t>(asset.meshes.size());
        asset.meshes.push_back(record.mesh);
        child.name = applyNodeNamingScript(settings, record, node.name, opaqueCount, nonOpaqueCount);
        children.push_back(std::move(child));
    }
    node.children = std::move(children);

    if (mode == FlattenMode::ByOpacity)
        numberOpacityGroup(asset, records);
}

bool isSceneFlat(const Node& root)
{
    std::set<std::int32_t> meshes;
    root.collectMeshIndexSet(meshes);
    return meshes.size() == 1 && !hasMeshUnderTransform(root, false);
}

std::string nameOfSingleInstanceNode(const Asset& asset, std::int32_t meshIndex, Node& node)
{
    const std::vector<Node*> nodes = collectNodesWithMesh(asset, meshIndex, &node);
    return nodes.size() == 1 ? nodes.front()->name : std::string();
}

NodeMaterialRemaps scaleThicknessPerInstance(Asset& asset, const Node& node)
{
    NodeMaterialRemaps remaps;
    std::vector<std::int32_t> used;
    asset.getUsedMaterialIndices(used);
    for (const std::int32_t material : used) {
        if (material < 0 || static_cast<std::size_t>(material) >= asset.materialGroups.size())
            continue;
        const std::shared_ptr<qvnmat::SlotMaterial> slot = qvnmat::activeSlotMaterial(asset.materialGroups[material]);
        if (!slot || !slot->hasThickness())
            continue;
        const qvnmat::MaterialValue* stored = slot->getValue(qvnmat::Thickness);
        const qvnmat::MaterialValue thickness = stored ? *stored : slot->defaultValue(qvnmat::Thickness);

        // Node id to instance scale, the first value found for an id kept.
        std::set<std::uint64_t> meshes;
        asset.getMeshesUsingMaterial(material, meshes);
        std::map<std::int32_t, double> scales;
        for (const std::uint64_t mesh : meshes) {
            for (const Node& child : node.children)
                asset.collectInstanceScalesOfMesh(child, static_cast<std::int32_t>(mesh), Eigen::Matrix4d::Identity(),
                                                  scales);
        }
        if (scales.empty())
            continue;

        // Scale classes, ascending by scale; a node joins the first class within 1e-4 of
        // its own scale, relatively.
        std::vector<std::pair<double, std::vector<std::int32_t>>> classes;
        for (const auto& [id, scale] : scales) {
            auto found = std::find_if(classes.begin(), classes.end(), [scale](const auto& c) {
                return std::abs(c.first - scale) < std::abs(scale * 1e-4);
            });
            if (found == classes.end()) {
                const auto position =
                    std::find_if(classes.begin(), classes.end(), [scale](const auto& c) { return c.first > scale; });
                found = classes.insert(position, {scale, {}});
            }
            found->second.push_back(id);
        }

        const auto scaled = [&thickness](double factor) {
            qvnmat::MaterialValue value = thickness;
            value[0] *= factor;
            return value;
        };
        slot->setValue(qvnmat::Thickness, scaled(classes.front().first));
        for (std::size_t c = 1; c < classes.size(); ++c) {
            const std::shared_ptr<qvnmat::IMaterial> clone = slot->clone();
            if (auto* cloneSlot = dynamic_cast<qvnmat::SlotMaterial*>(clone.get()))
                cloneSlot->setValue(qvnmat::Thickness, scaled(classes[c].first));
            const std::int32_t added = asset.addMaterialGroup(std::make_shared<qvnmat::MaterialGroup>(clone));
            for (const std::int32_t id : classes[c].second)
                remaps[id][material] = added;
        }
    }
    return remaps;
}

bool needsPerTriangleMaterials(const Asset& asset, const std::set<std::int32_t>& meshes,
                               const NodeMaterialRemaps& remaps)
{
    std::set<std::int32_t> effective;
    for (const std::int32_t index : meshes) {
        if (index < 0 || static_cast<std::size_t>(index) >= asset.meshes.size() || !asset.meshes[index])
            continue;
        const std::vector<std::int32_t> materials = asset.meshes[index]->getMaterialIndices();
        for (const Node* instance : collectNodesWithMesh(asset, index, const_cast<Node*>(&asset.rootNode))) {
            const auto remap = remaps.find(instance->id);
            for (const std::int32_t material : materials) {
                std::int32_t value = material;
                if (remap != remaps.end()) {
                    const auto replaced = remap->second.find(material);
                    if (replaced != remap->second.end())
                        value = replaced->second;
                }
                effective.insert(value);
            }
        }
    }
    return effective.size() > 1 || (!effective.empty() && *effective.begin() < 0);
}

std::shared_ptr<ISceneFlattening> makeSceneFlattening() { return std::make_shared<PipelineSceneFlattening>(); }

} // namespace qvnx::ops
