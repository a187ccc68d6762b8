#pragma once

#include "material/VRMMaterial.h"

#include <vector>

namespace tinygltf {
class Model;
}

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
bool importMaterials(const tinygltf::Model& document, Asset& asset, image::TextureImportContext& context,
                     const std::vector<qvnmat::VRMMaterial::VRMMaterialProperty>& vrmProperties);

} // namespace qvnx::gltf
