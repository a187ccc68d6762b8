#include "core/NotBuilt.h"
#include "formats/usd/UsdMaterialExport.h"

namespace qvnx {

namespace {

// The shader networks are not written yet: every material fails the export loudly.
class NotBuiltUsdMaterialNetworks : public IUsdMaterialNetworks {
public:
    bool writePreviewSurfaceNetwork(const UsdNetworkRequest&) override { return fail(); }
    bool writeAdobeStandardNetwork(const UsdNetworkRequest&) override { return fail(); }

private:
    static bool fail()
    {
        qvn::reportNotBuilt("USD material networks");
        return false;
    }
};

} // namespace

IUsdMaterialNetworks& usdMaterialNetworks()
{
    static NotBuiltUsdMaterialNetworks networks;
    return networks;
}

} // namespace qvnx
