#include "core/NotBuilt.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "material/GLTFMaterial.h"

namespace qvnx::gltf {

// Stand-in until the texture collection exists: materials without texture instances give an
// empty context; any texture fails the export.
qvn::Result collectMaterialTextures(const std::vector<std::shared_ptr<qvnmat::GLTFMaterial>>& materials,
                                    const std::vector<std::int32_t>&, TextureExportContext&, bool)
{
    for (const std::shared_ptr<qvnmat::GLTFMaterial>& material : materials) {
        if (material && (!material->textures.empty() || !material->namedTextures.empty()))
            return qvn::reportNotBuilt("glTF texture export");
    }
    return {};
}

} // namespace qvnx::gltf
