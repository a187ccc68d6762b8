// Stand-ins for the USD material import and binding, which are not built yet. A stage
// without material prims and bindings imports fully; one with them fails the import loudly
// rather than come in without its materials.
#include "core/NotBuilt.h"
#include "formats/usd/UsdImport.h"
#include "formats/usd/UsdMaterialImport.h"
#include "formats/usd/lib/Geom.h"
#include "formats/usd/lib/MaterialBinding.h"

namespace qvnx {

namespace {

constexpr const char* kFeature = "USD material import";

bool hasBoundMaterial(const qvnusd::Prim& prim)
{
    for (const char* purpose : {"", "preview", "full"})
        if (qvnusd::computeBoundMaterial(prim, purpose).isValid())
            return true;
    return false;
}

} // namespace

bool convertUsdMaterial(UsdImportState&, const qvnusd::Prim&, Asset&) { qvn::throwNotBuilt(kFeature); }

void recordUsdMeshBinding(UsdImportState&, const qvnusd::Prim& meshPrim, const Asset&, const Mesh&,
                          const std::map<std::string, std::int32_t>&, const UsdFaceInfo&, bool)
{
    if (hasBoundMaterial(meshPrim))
        qvn::throwNotBuilt(kFeature);
    for (const qvnusd::Prim& subset : qvnusd::geomSubsets(meshPrim))
        if (hasBoundMaterial(subset))
            qvn::throwNotBuilt(kFeature);
}

void resolveUsdMeshBindings(UsdImportState& state, Asset&)
{
    if (!state.meshBindings.empty())
        qvn::throwNotBuilt(kFeature);
}

} // namespace qvnx
