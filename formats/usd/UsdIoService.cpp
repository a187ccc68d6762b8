#include "formats/usd/UsdIoService.h"

#include "formats/usd/UsdExport.h"
#include "formats/usd/UsdImport.h"

namespace qvnx {

namespace {

class UsdIo : public IUsdIo {
public:
    bool importUsd(const std::string& path, Asset& asset) override { return qvnx::importUsd(path, asset); }
    bool importUsdz(const std::string& path, Asset& asset) override { return qvnx::importUsdz(path, asset); }

    bool writeUsd(Asset& asset, const std::string& path, const std::string& outputFolder, bool binary,
                  const settings::SExport& exportEntry, UsdPackageFiles* packageFiles) override
    {
        return qvnx::writeUsd(asset, path, outputFolder, binary, exportEntry, packageFiles);
    }

    bool writeUsdz(Asset& asset, const std::string& path, const settings::SExport& exportEntry) override
    {
        return qvnx::writeUsdz(asset, path, exportEntry);
    }
};

} // namespace

std::shared_ptr<IUsdIo> makeUsdIo() { return std::make_shared<UsdIo>(); }

void installUsdIo() { qvn::Service<IUsdIo>::install(makeUsdIo()); }

} // namespace qvnx
