/*
 * Adapts the free importFbx and writeFbx functions to the IFbxIo interface through a stateless
 * object, which installFbxIo hands to qvn::Service.
 */
#include "formats/fbx/FbxIoService.h"

#include "formats/fbx/FbxExport.h"
#include "formats/fbx/FbxImport.h"

namespace qvnx {

namespace {

class FbxIo : public IFbxIo {
public:
    // Without the qvnx:: qualifier the name would find this member and recurse without end.
    bool importFbx(const std::string& path, Asset& asset) override { return qvnx::importFbx(path, asset); }

    bool writeFbx(Asset& asset, const std::string& path, const std::string& outputFolder,
                  const settings::SExport& entry) override
    {
        return qvnx::writeFbx(asset, path, outputFolder, entry);
    }
};

} // namespace

std::shared_ptr<IFbxIo> makeFbxIo() { return std::make_shared<FbxIo>(); }

void installFbxIo() { qvn::Service<IFbxIo>::install(makeFbxIo()); }

} // namespace qvnx
