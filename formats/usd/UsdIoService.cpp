#include "formats/usd/UsdIoService.h"

#include "core/NotBuilt.h"
#include "formats/usd/UsdImport.h"

namespace qvnx {

namespace {

class UsdIo : public IUsdIo {
public:
    bool importUsd(const std::string& path, Asset& asset) override { return qvnx::importUsd(path, asset); }
    bool importUsdz(const std::string& path, Asset& asset) override { return qvnx::importUsdz(path, asset); }

    bool writeUsd(Asset&, const std::string&, const std::string&, bool, const settings::SExport&,
                  UsdPackageFiles*) override
    {
        qvn::reportNotBuilt("USD writing");
        return false;
    }

    bool writeUsdz(Asset&, const std::string&, const settings::SExport&) override
    {
        qvn::reportNotBuilt("USDZ writing");
        return false;
    }
};

} // namespace

std::shared_ptr<IUsdIo> makeUsdIo() { return std::make_shared<UsdIo>(); }

void installUsdIo() { qvn::Service<IUsdIo>::install(makeUsdIo()); }

} // namespace qvnx
