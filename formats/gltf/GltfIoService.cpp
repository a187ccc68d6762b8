#include "formats/gltf/GltfIoService.h"

#include "core/NotBuilt.h"
#include "formats/gltf/GltfImport.h"

namespace qvnx::gltf {

namespace {

class GltfIo : public IGltfIo {
public:
    qvn::Result importGltf(const std::string& path, Asset& asset, bool binary) override
    {
        return gltf::importGltf(path, asset, binary);
    }

    bool writeGltf(Asset&, const std::string&, const std::string&, bool, bool, const settings::SExport&,
                   qvn::Metrics&, GltfSizeCounters*) override
    {
        qvn::reportNotBuilt("glTF writing");
        return false;
    }
};

} // namespace

std::shared_ptr<IGltfIo> makeGltfIo() { return std::make_shared<GltfIo>(); }

void installGltfIo() { qvn::Service<IGltfIo>::install(makeGltfIo()); }

} // namespace qvnx::gltf
