#pragma once

#include "formats/usd/UsdExportContext.h"
#include "formats/usd/lib/stage/Stage.h"
#include "image/texturefiles/TextureEncodings.h"
#include "settings/UsdExportSettings.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qvnmat {
class SlotMaterial;
class Texture;
class TextureImage;
class TextureInstance;
struct TextureTransform;
} // namespace qvnmat

namespace qvnx {

// The texture state that the material networks and the texture writer share during one
// material export.
struct UsdTextureExportContext {
    // Channel-packed textures are made (the arkit profile).
    bool packTextures = false;
    // Source texture to the packed texture that holds it as a channel.
    std::map<std::shared_ptr<qvnmat::Texture>, std::shared_ptr<qvnmat::Texture>> packedMetallicRoughness;
    std::map<std::shared_ptr<qvnmat::Texture>, std::shared_ptr<qvnmat::Texture>> packedClearcoat;
    std::map<std::shared_ptr<qvnmat::Texture>, std::shared_ptr<qvnmat::Texture>> packedBaseColorOpacity;
    // File names of the texture files written, each once, ascending.
    std::set<std::string> writtenTextureFiles;
    // Image to the file already written for it.
    std::map<std::shared_ptr<qvnmat::TextureImage>, std::string> writtenImages;
    // The encoder options of the network being written.
    image::TextureExportOptions encoderOptions;
};

// What a material network writer is handed for one material of a group.
struct UsdNetworkRequest {
    std::shared_ptr<qvnmat::SlotMaterial> material;
    std::uint64_t groupIndex = 0;
    // The Material prim the network's surface output is connected on.
    qvnusd::Prim materialPrim;
    qvnusd::Stage* stage = nullptr;
    // The prim below which the network's prims are created.
    std::string networkPath;
    std::string textureDir;
    const settings::SUsdExport* usdSettings = nullptr;
    UsdTextureExportContext* textures = nullptr;
};

// The shader networks of USD materials, with the texture files they write and the texture
// settings of each slot. Each writer returns false after writing its error line when the
// network cannot be written; the export then fails.
class IUsdMaterialNetworks {
public:
    virtual ~IUsdMaterialNetworks() = default;
    // The UsdPreviewSurface network, for every material kind but Adobe Standard.
    virtual bool writePreviewSurfaceNetwork(const UsdNetworkRequest& request) = 0;
    // The Adobe Standard Material network, for materials of kind 3.
    virtual bool writeAdobeStandardNetwork(const UsdNetworkRequest& request) = 0;
};

// The library's own networks (formats/usd/UsdMaterialNetworks.cpp).
IUsdMaterialNetworks& usdMaterialNetworks();

// The texture-coordinate primvar of UV set n: "st" for 0, "st_<n>" otherwise.
std::string uvSetPrimvarName(std::uint64_t n);

// The effective UV set of the slot's texture, 0 when the slot has none.
std::int32_t getSlotUvSet(const qvnmat::SlotMaterial& material, std::int32_t slot);

// The packed texture that every present source maps to, or empty when a present source has
// no entry or the entries differ; empty sources are skipped.
std::shared_ptr<qvnmat::Texture>
findSharedPackedTexture(std::initializer_list<std::shared_ptr<qvnmat::Texture>> sources,
                        const std::map<std::shared_ptr<qvnmat::Texture>, std::shared_ptr<qvnmat::Texture>>& map);

// The two transforms are equal in every member (exact comparisons).
bool textureTransformsEqual(const qvnmat::TextureTransform& a, const qvnmat::TextureTransform& b);

// The present instances read the first one's UV set through the same transform; fewer than
// two present instances always do.
bool textureInstancesCompatible(std::initializer_list<std::shared_ptr<qvnmat::TextureInstance>> instances);

// The outcome of writing the materials: one Material prim per group, in group order, and
// whether every network was written.
struct UsdMaterialsResult {
    std::vector<qvnusd::Prim> materials;
    bool networksWritten = true;
};

// Writes every material group as a Material prim below rootPath + "/material/" with one
// network per material of the group; appends one subset name per group to subsetNames and,
// with writtenFiles, the written texture names to its texture list. The asset's
// specular-glossiness materials are converted to metallic-roughness first.
UsdMaterialsResult writeUsdMaterials(Asset& asset, qvnusd::Stage& stage, const std::string& rootPath,
                                     const std::string& textureDir, std::vector<std::string>& subsetNames,
                                     const settings::SUsdExport& usdSettings, int reencodeMode,
                                     bool preserveTextureFilenames, UsdPackageFiles* writtenFiles,
                                     IUsdMaterialNetworks& networks);

} // namespace qvnx
