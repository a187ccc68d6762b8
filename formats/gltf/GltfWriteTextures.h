#pragma once

// Texture collection and image export of the glTF writer.

#include "core/Result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvnmat {
class GLTFMaterial;
}
namespace qvnx::settings {
struct SGltfExport;
}

namespace qvnx::gltf {

// The textures, samplers and images one export writes, collected from the used materials.
// An export without textures keeps it empty.
struct TextureExportContext {
    const settings::SGltfExport* settings = nullptr;
    bool preserveTextureFilenames = false;
    // One exported image: its size, the file name or embedded encoding, and its bytes.
    struct Image {
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        std::string file;
        std::string mimeType;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Image> images;
    std::uint64_t samplerCount = 0;
    std::uint64_t textureCount = 0;

    bool empty() const { return images.empty() && samplerCount == 0 && textureCount == 0; }
};

// Registers the textures, samplers and images of the used materials (materials[i] is the
// glTF material of group materialIndices[i], possibly empty). A failure leaves the export.
qvn::Result collectMaterialTextures(const std::vector<std::shared_ptr<qvnmat::GLTFMaterial>>& materials,
                                    const std::vector<std::int32_t>& materialIndices, TextureExportContext& context,
                                    bool pbrExtensions);

} // namespace qvnx::gltf
