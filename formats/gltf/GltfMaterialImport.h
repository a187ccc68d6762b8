#pragma once

#include "material/Texture.h"
#include "material/VRMMaterial.h"

#include <memory>
#include <vector>

namespace tinygltf {
class Model;
} // namespace tinygltf

namespace qvnx {
class Asset;
}

namespace qvnx::image {
class TextureImportContext;
}

namespace qvnx::gltf {

// Textures and materials of the document into the asset's material groups (one group per
// glTF material, in order); the VRM material property records are tied to the materials.
// False only for a texture whose source image cannot be resolved.
//
// Textures are registered under their glTF index (a texture whose image is missing is
// skipped, so references to it find nothing); a material is a VRMMaterial when records
// were handed in, else a GLTFMaterial. Core members are read from the parser's parameter
// maps, the material extensions from the material's "extensions".
bool importMaterials(const tinygltf::Model& document, Asset& asset, image::TextureImportContext& context,
                     const std::vector<qvnmat::VRMMaterial::VRMMaterialProperty>& vrmProperties);

// A shared texture of the image with that sampler and an empty name.
std::shared_ptr<qvnmat::Texture> makeSampledTexture(std::shared_ptr<qvnmat::TextureImage> image,
                                                    qvnmat::TextureSampler sampler);

} // namespace qvnx::gltf
