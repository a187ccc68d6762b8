#include "formats/fbx/FbxIoService.h"

#include "core/NotBuilt.h"
#include "formats/fbx/FbxImport.h"

namespace qvnx {

namespace {

class FbxIo : public IFbxIo {
public:
    bool importFbx(const std::string& path, Asset& asset) override { return qvnx::importFbx(path, asset); }

    bool writeFbx(Asset&, const std::string&, const std::string&, const settings::SExport&) override
    {
        qvn::reportNotBuilt("FBX writing");
        return false;
    }
};

} // namespace

std::shared_ptr<IFbxIo> makeFbxIo() { return std::make_shared<FbxIo>(); }

void installFbxIo() { qvn::Service<IFbxIo>::install(makeFbxIo()); }

} // namespace qvnx
