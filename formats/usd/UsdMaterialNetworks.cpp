#include "formats/usd/UsdMaterialNetworks.h"

#include "formats/usd/UsdMaterialExport.h"

namespace qvnx {

namespace {

// The library's two shader networks. Neither fails once the request is complete: a texture
// that cannot be written leaves its input untextured, and the results of the stage's
// authoring calls are not examined.
class UsdShaderNetworks : public IUsdMaterialNetworks {
public:
    bool writePreviewSurfaceNetwork(const UsdNetworkRequest& request) override
    {
        return writeUsdPreviewSurfaceNetwork(request);
    }
    bool writeAdobeStandardNetwork(const UsdNetworkRequest& request) override
    {
        return writeAdobeStandardMaterialNetwork(request);
    }
};

} // namespace

IUsdMaterialNetworks& usdMaterialNetworks()
{
    static UsdShaderNetworks networks;
    return networks;
}

} // namespace qvnx
