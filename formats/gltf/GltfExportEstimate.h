#pragma once

// The texture half of the compaction's file-size target: how many bytes the textures of a
// glTF export of an asset would take, in total and per material group and slot. The geometry
// half comes from writeGltf's size-only mode.

#include "formats/FormatServices.h"
#include "image/texturefiles/TextureEncodings.h"

#include <cstdint>
#include <map>
#include <memory>

namespace qvnmat {
class SlotMaterial;
class TextureImage;
} // namespace qvnmat
namespace qvnx {
class Asset;
namespace settings {
struct SGltfExport;
struct SGltfTextureFormats;
} // namespace settings
} // namespace qvnx

namespace qvnx::gltf {

// Bytes already accounted for, by source image (compared by identity).
using ImageSizeMap = std::map<std::shared_ptr<qvnmat::TextureImage>, std::uint64_t>;

// Collects the textures a glTF export of the asset would write (materials without a glTF
// variant converted for the call), encodes each in memory with the export's encoders and
// options, and returns the sum of the encoded sizes. slotTextureBytes receives, per used
// material group and slot, that slot's share of its images; entries are only inserted or
// overwritten. The unconverted textures of converted groups that the conversion did not
// carry over are encoded and added as well. 0 when a material group cannot be converted.
// Encodes in parallel; writes no file and no log line.
std::uint64_t estimateGltfExportSize(const Asset& asset, SlotTextureBytes& slotTextureBytes,
                                     const image::TextureExportOptions& options,
                                     const settings::SGltfExport& gltfSettings, bool excludePbrExtensions);

// The bytes of the material's texture on the slot: the recorded size when its image is in
// imageSizes (alreadyCounted set), else the size of encoding it with the format configured
// for the slot's texture kind (PNG with alpha, JPEG without for "auto"). 0 without a
// texture image or when nothing could be encoded.
std::uint64_t estimateSlotTextureBytes(const std::shared_ptr<qvnmat::SlotMaterial>& material, std::int32_t slot,
                                       const ImageSizeMap& imageSizes, const image::TextureExportOptions& options,
                                       const settings::SGltfTextureFormats& formats, bool& alreadyCounted);

} // namespace qvnx::gltf
