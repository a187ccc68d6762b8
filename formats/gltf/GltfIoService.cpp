/*
 * Connects the IGltfIo interface to the free functions that import, write and estimate glTF:
 * installGltfIo hands the service one forwarding object, whose methods pass their arguments on and
 * return the result unchanged.
 */
#include "formats/gltf/GltfIoService.h"

#include "formats/gltf/GltfExport.h"
#include "formats/gltf/GltfExportEstimate.h"
#include "formats/gltf/GltfImport.h"

namespace qvnx::gltf {

namespace {

// Holds no state of its own, so separate instances behave alike and what a call changes lies in
// its arguments.
class GltfIo : public IGltfIo {
public:
    qvn::Result importGltf(const std::string& path, Asset& asset, bool binary) override
    {
        // The gltf:: qualifier is needed here and in the methods below: the bare name would find
        // this member first and call itself without end.
        return gltf::importGltf(path, asset, binary);
    }

    bool writeGltfFiles(Asset& asset, const std::string& filePath, const std::string& outputFolder,
                        const settings::SExport& entry, qvn::Metrics& metrics) override
    {
        return gltf::writeGltfFiles(asset, filePath, outputFolder, entry, metrics);
    }

    bool writeGlb(Asset& asset, const std::string& filePath, const std::string& outputFolder,
                  const settings::SExport& entry, qvn::Metrics& metrics) override
    {
        return gltf::writeGlb(asset, filePath, outputFolder, entry, metrics);
    }

    bool writeVrm(Asset& asset, const std::string& filePath, const std::string& outputFolder,
                  const settings::SExport& entry, qvn::Metrics& metrics) override
    {
        return gltf::writeVrm(asset, filePath, outputFolder, entry, metrics);
    }

    // Unlike the writers, this takes the asset as const; slotTextureBytes stays mutable, so the
    // estimate can change the caller's object.
    std::uint64_t estimateGltfExportSize(const Asset& asset, SlotTextureBytes& slotTextureBytes,
                                         const image::TextureExportOptions& options,
                                         const settings::SGltfExport& gltfSettings, bool excludePbrExtensions) override
    {
        return gltf::estimateGltfExportSize(asset, slotTextureBytes, options, gltfSettings, excludePbrExtensions);
    }
};

} // namespace

std::shared_ptr<IGltfIo> makeGltfIo() { return std::make_shared<GltfIo>(); }

void installGltfIo() { qvn::Service<IGltfIo>::install(makeGltfIo()); }

} // namespace qvnx::gltf
