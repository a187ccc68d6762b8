#pragma once

// What the format objects and the import post-processing call in the libraries that sit
// above formats/: the glTF importer and writer, the FBX and USD kits and the material
// replacer of the optimisation pipeline. Each library installs its implementation with
// qvn::Service<I>::install before the first command; until then the stand-ins below answer
// and fail loudly (tests install fakes with qvn::Service<I>::Guard).

#include "core/Metrics.h"
#include "core/Result.h"
#include "core/Services.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace qvnx {

class Asset;
struct UsdPackageFiles;
namespace settings {
struct SExport;
struct SGltfExport;
struct SMaterialReplacer;
} // namespace settings
namespace image {
struct TextureExportOptions;
}

// The two counters of the glTF writer's size measurement: all buffer bytes, and the animation
// and skin bytes among them.
using GltfSizeCounters = std::pair<std::uint64_t, std::uint64_t>;

// Texture bytes of an export per material group index and material slot
// (qvnmat::AttributeSlot, 0..51).
using SlotTextureBytes = std::map<std::int32_t, std::map<std::int32_t, std::uint64_t>>;

class IGltfIo {
public:
    virtual ~IGltfIo() = default;
    // glTF (binary false) or GLB/VRM (binary true); an empty path with binary reads the whole
    // standard input. Failures carry the importer's message.
    virtual qvn::Result importGltf(const std::string& path, Asset& asset, bool binary) = 0;
    // A .gltf file with its buffer file beside it, a GLB container, a VRM file; texture files
    // of a .gltf go into outputFolder.
    virtual bool writeGltfFiles(Asset& asset, const std::string& filePath, const std::string& outputFolder,
                                const settings::SExport& entry, qvn::Metrics& metrics) = 0;
    virtual bool writeGlb(Asset& asset, const std::string& filePath, const std::string& outputFolder,
                          const settings::SExport& entry, qvn::Metrics& metrics) = 0;
    virtual bool writeVrm(Asset& asset, const std::string& filePath, const std::string& outputFolder,
                          const settings::SExport& entry, qvn::Metrics& metrics) = 0;
    // The texture bytes a glTF export of the asset would write, with the bytes per material
    // group and slot added to slotTextureBytes; 0 when a material cannot be converted. The
    // default body, for implementations without it, throws qvn::NotBuiltError.
    virtual std::uint64_t estimateGltfExportSize(const Asset& asset, SlotTextureBytes& slotTextureBytes,
                                                 const image::TextureExportOptions& options,
                                                 const settings::SGltfExport& gltfSettings, bool excludePbrExtensions);
};

class IFbxIo {
public:
    virtual ~IFbxIo() = default;
    virtual bool importFbx(const std::string& path, Asset& asset) = 0;
    virtual bool writeFbx(Asset& asset, const std::string& path, const std::string& outputFolder,
                          const settings::SExport& entry) = 0;
};

class IUsdIo {
public:
    virtual ~IUsdIo() = default;
    virtual bool importUsd(const std::string& path, Asset& asset) = 0;
    virtual bool importUsdz(const std::string& path, Asset& asset) = 0;
    // packageFiles, when given, collects the files of a USDZ package.
    virtual bool writeUsd(Asset& asset, const std::string& path, const std::string& outputFolder, bool binary,
                          const settings::SExport& entry, UsdPackageFiles* packageFiles) = 0;
    virtual bool writeUsdz(Asset& asset, const std::string& path, const settings::SExport& entry) = 0;
};

// The material replacement of the import post-processing: a replacer parameter record made
// from its defaults and the configured materialReplacer, applied to the asset with the
// metrics node.
class IImportMaterialEdits {
public:
    virtual ~IImportMaterialEdits() = default;
    virtual void replaceMaterials(Asset& asset, const settings::SMaterialReplacer& replacer, qvn::Metrics& metrics) = 0;
};

inline IGltfIo& gltfIo() { return qvn::Service<IGltfIo>::get(); }
inline IFbxIo& fbxIo() { return qvn::Service<IFbxIo>::get(); }
inline IUsdIo& usdIo() { return qvn::Service<IUsdIo>::get(); }
inline IImportMaterialEdits& importMaterialEdits() { return qvn::Service<IImportMaterialEdits>::get(); }

} // namespace qvnx

namespace qvn {
template <>
std::shared_ptr<qvnx::IGltfIo> makeNotBuiltService<qvnx::IGltfIo>();
template <>
std::shared_ptr<qvnx::IFbxIo> makeNotBuiltService<qvnx::IFbxIo>();
template <>
std::shared_ptr<qvnx::IUsdIo> makeNotBuiltService<qvnx::IUsdIo>();
template <>
std::shared_ptr<qvnx::IImportMaterialEdits> makeNotBuiltService<qvnx::IImportMaterialEdits>();
} // namespace qvn
