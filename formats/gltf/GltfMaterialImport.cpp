#include "formats/gltf/GltfMaterialImport.h"

#include "asset/Asset.h"
#include "core/NotBuilt.h"
#include "formats/gltf/TinyGltf.h"

namespace qvnx::gltf {

// Material import is not built yet. A document without materials and textures needs none of
// it: the asset's material groups are emptied, as the material import does first, and
// primitives then take the scene import's default group. Any other document fails loudly.
bool importMaterials(const tinygltf::Model& document, Asset& asset, image::TextureImportContext&,
                     const std::vector<qvnmat::VRMMaterial::VRMMaterialProperty>&)
{
    if (!document.materials.empty() || !document.textures.empty())
        qvn::throwNotBuilt("material import");
    asset.materialGroups.clear();
    return true;
}

} // namespace qvnx::gltf
