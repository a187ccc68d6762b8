#include "pipeline/Decimation.h"

#include "asset/Asset.h"
#include "compact_params/CompactSettings.h"
#include "core/Log.h"
#include "material/MaterialGroup.h"
#include "pipeline/TargetConversion.h"
#include "simplify/DecimationDriver.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qvnx::ops {

namespace {

// Which meshes hold triangles, and the material groups those meshes use.
struct MeshUse {
    std::vector<bool> holdsTriangles;
    std::set<std::int32_t> materials;
};

MeshUse meshUseOf(const Asset& asset)
{
    MeshUse use;
    for (const std::shared_ptr<Mesh>& mesh : asset.meshes) {
        const bool holds = mesh && !mesh->positionIndices.empty();
        use.holdsTriangles.push_back(holds);
        if (holds)
            for (const std::int32_t material : mesh->getMaterialIndices())
                use.materials.insert(material);
    }
    return use;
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
    for (const std::int32_t material : before.materials) {
        if (materialsReset || after.materials.count(material) != 0)
            continue;
        ++unusedMaterials;
        warnNamed("Material", static_cast<std::size_t>(material), materialNameOf(asset, material),
                  "is no longer used by any mesh after the decimation.");
    }
    if (removedMeshes > 0 || unusedMaterials > 0) {
        metrics.setInteger("removedMeshes", removedMeshes);
        metrics.setInteger("unusedMaterials", unusedMaterials);
    }
}

} // namespace

qvn::Result decimateAsset(Asset& asset, const CompactSettings& settings, const DecimateParameters& parameters,
                          DecimateStatus& status, qvn::Metrics& metrics, ProgressListener* listener)
{
    const MeshUse before = meshUseOf(asset);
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
    return {};
}

} // namespace qvnx::ops
