#include "pipeline/Decimation.h"

#include "asset/Asset.h"
#include "compact_params/CompactSettings.h"
#include "core/Log.h"
#include "material/ExportTextureType.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "pipeline/TargetConversion.h"
#include "simplify/DecimationDriver.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qvnx::ops {

namespace {

// Per mesh: whether it holds triangles, whether they carry per-triangle materials, and the
// material groups it uses.
struct MeshUse {
    std::vector<bool> holdsTriangles;
    std::vector<bool> perTriangleMaterials;
    std::vector<std::vector<std::int32_t>> materials;
};

MeshUse meshUseOf(const Asset& asset)
{
    MeshUse use;
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes) {
        const bool holds = mesh && !mesh->positionIndices.empty();
        use.holdsTriangles.push_back(holds);
        use.perTriangleMaterials.push_back(holds && !mesh->triangleMaterials.empty());
        use.materials.push_back(holds ? mesh->getMaterialIndices() : std::vector<std::int32_t>());
    }
    return use;
}

// The materials some mesh still shows after the decimation. A mesh whose per-triangle
// materials the decimation gave up (it did not keep material borders) still covers their
// surfaces with its triangles: a bake carries them onto the new material, and a run without
// one says that materials were lost. Only a material none of whose triangles is left is unused.
std::set<std::int32_t> materialsStillShown(const MeshUse& before, const MeshUse& after)
{
    std::set<std::int32_t> shown;
    for (std::size_t i = 0; i < after.holdsTriangles.size(); ++i) {
        if (!after.holdsTriangles[i])
            continue;
        shown.insert(after.materials[i].begin(), after.materials[i].end());
        const bool materialsGivenUp =
            i < before.perTriangleMaterials.size() && before.perTriangleMaterials[i] && !after.perTriangleMaterials[i];
        if (materialsGivenUp)
            shown.insert(before.materials[i].begin(), before.materials[i].end());
    }
    return shown;
}

std::string materialNameOf(const Asset& asset, std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= asset.materialGroups.size())
        return std::string();
    const auto& group = asset.materialGroups[static_cast<std::size_t>(index)];
    if (!group)
        return std::string();
    if (!group->name.empty())
        return group->name;
    const auto materials = group->getMaterials();
    return materials.empty() || !materials.front() ? std::string() : materials.front()->getName();
}

// "Mesh 'wheel' …", or "Mesh #3 …" for a mesh without a name.
void warnNamed(const char* kind, std::size_t index, const std::string& name, const char* text)
{
    auto& out = warningStream(2);
    if (name.empty())
        out << kind << " #" << index;
    else
        out << kind << " '" << name << "'";
    out << " " << text << std::endl;
}

// The cheapest collapses go first, so a small mesh may vanish whole and take the only use of
// its material with it: both are told and counted in the decimation's metrics.
// A decimation that resets the materials has no material left to tell about.
void reportRemovedMeshes(const Asset& asset, const MeshUse& before, bool materialsReset, qvn::Metrics& metrics)
{
    const MeshUse after = meshUseOf(asset);
    std::uint64_t removedMeshes = 0;
    for (std::size_t i = 0; i < before.holdsTriangles.size() && i < after.holdsTriangles.size(); ++i) {
        if (!before.holdsTriangles[i] || after.holdsTriangles[i])
            continue;
        ++removedMeshes;
        warnNamed("Mesh", i, asset.meshes[i]->name, "was removed by the decimation.");
    }
    std::uint64_t unusedMaterials = 0;
    if (!materialsReset) {
        std::set<std::int32_t> used;
        for (const std::vector<std::int32_t>& materials : before.materials)
            used.insert(materials.begin(), materials.end());
        const std::set<std::int32_t> shown = materialsStillShown(before, after);
        for (const std::int32_t material : used) {
            if (shown.count(material) != 0)
                continue;
            ++unusedMaterials;
            warnNamed("Material", static_cast<std::size_t>(material), materialNameOf(asset, material),
                      "is no longer used by any mesh after the decimation.");
        }
    }
    if (removedMeshes > 0 || unusedMaterials > 0) {
        metrics.setInteger("removedMeshes", removedMeshes);
        metrics.setInteger("unusedMaterials", unusedMaterials);
    }
}

// The textures of the active material of every group, with the UV set each reads.
struct MaterialTexture {
    std::int32_t group = -1;
    qvnmat::AttributeSlot slot = qvnmat::BaseColor;
    std::int32_t uvSet = 0;
};

std::vector<MaterialTexture> materialTexturesOf(const Asset& asset)
{
    std::vector<MaterialTexture> textures;
    for (std::size_t g = 0; g < asset.materialGroups.size(); ++g) {
        const auto material = qvnmat::activeSlotMaterial(asset.materialGroups[g]);
        if (!material)
            continue;
        for (const auto& [slot, instance] : material->textures)
            if (instance && instance->texture)
                textures.push_back({static_cast<std::int32_t>(g), slot, instance->getEffectiveTexCoord()});
    }
    return textures;
}

std::string slotNameOf(qvnmat::AttributeSlot slot)
{
    for (const qvnmat::ExportTextureInfo& type : qvnmat::kExportTextureTypes)
        if (type.source == qvnmat::ExportSource::Slot && type.slot == slot)
            return type.name;
    return "slot " + std::to_string(static_cast<int>(slot));
}

// The decimation carries UV set 0 only and drops the textures that read another set: each
// one lost is named, since the material itself stays and nothing else would tell.
void reportLostTextures(const Asset& asset, const std::vector<MaterialTexture>& before)
{
    for (const MaterialTexture& texture : before) {
        const auto material = qvnmat::activeSlotMaterial(asset.materialGroups[static_cast<std::size_t>(texture.group)]);
        if (material && material->getTexture(texture.slot))
            continue;
        auto& out = warningStream(2);
        const std::string name = materialNameOf(asset, texture.group);
        if (name.empty())
            out << "Material #" << texture.group;
        else
            out << "Material '" << name << "'";
        out << " lost its " << slotNameOf(texture.slot) << " texture in the decimation";
        if (texture.uvSet > 0)
            out << ": it reads UV set " << texture.uvSet << ", and the decimation keeps UV set 0 only";
        out << "." << std::endl;
    }
}

} // namespace

qvn::Result decimateAsset(Asset& asset, const CompactSettings& settings, const DecimateParameters& parameters,
                          DecimateStatus& status, qvn::Metrics& metrics, ProgressListener* listener)
{
    const MeshUse before = meshUseOf(asset);
    const std::vector<MaterialTexture> texturesBefore = materialTexturesOf(asset);
    qvn::SimplificationParams params = qvn::simplificationParamsFrom(settings.decimation);
    OpDecimateData data = decimationDataFor(asset, settings.decimation);
    if (qvn::Result gathered = data.gather(settings, asset, params); !gathered.ok())
        return gathered;

    // The counts of the gathered asset: the gather merges and unifies vertices.
    const DecimationStop stop = decimationStop(parameters.targets, asset);
    infoStream(3) << decimationStopLine(stop) << "\n";
    if (qvn::Result result =
            decimateAsSingleMesh(settings, asset, data, stop, parameters, params, status, metrics, listener);
        !result.ok())
        return result;

    if (qvn::getVerbosity() >= 4)
        for (std::size_t i = 0; i < asset.meshes.size(); ++i)
            if (asset.meshes[i]->positionIndices.empty())
                infoStream(4) << "Mesh " << i << " is empty after decimation.\n";
    reportRemovedMeshes(asset, before, parameters.resetMaterials, metrics);
    if (!parameters.resetMaterials)
        reportLostTextures(asset, texturesBefore);
    return {};
}

} // namespace qvnx::ops
