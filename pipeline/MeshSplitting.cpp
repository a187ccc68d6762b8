#include "pipeline/MeshSplitting.h"

#include "asset/MaterialGrouping.h"
#include "core/Log.h"
#include "material/MaterialMerging.h"
#include "pipeline/MeshGrouping.h"

namespace qvnx::ops {

std::int32_t splitCodeOf(const CompactSettings& settings)
{
    switch (settings.splitMode) {
    case 0: return settings.keepMaterialsUVs ? kSplitByMaterial : kSplitByOpacity;
    case 2: return kSplitByOpacity;
    case 3: return kSplitByMaterial;
    default: return kNoSplit;
    }
}

std::vector<std::vector<std::int32_t>> splitMeshesByMode(Asset& asset, const std::shared_ptr<Mesh>& mesh,
                                                         std::int32_t code)
{
    PropertyHandlerList handlers;
    if (code == kSplitByMaterial) {
        handlers = makeHandlersByMaterial();
        infoStream(4) << "Splitting by material.\n";
    } else if (code == kSplitByOpacity) {
        handlers = makePropertyHandlers();
        infoStream(4) << "Splitting by opacity.\n";
    } else {
        infoStream(4) << "Skipping splitting.\n";
        return {{}};
    }
    if (!mesh)
        return {{}};

    const std::vector<MaterialKeyRecord> records = classifyMeshMaterials(*mesh, asset.materialGroups, handlers);
    std::vector<std::vector<std::int32_t>> subsets;
    for (const std::vector<std::uint64_t>& run : groupRunsByKeys(records))
        subsets.emplace_back(run.begin(), run.end());
    return subsets;
}

} // namespace qvnx::ops
