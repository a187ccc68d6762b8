#include "formats/gltf/GltfAnimationImport.h"

#include "asset/Asset.h"
#include "core/NotBuilt.h"
#include "formats/gltf/TinyGltf.h"

namespace qvnx::gltf {

bool documentHasMorphTargets(const tinygltf::Model& document)
{
    for (const auto& mesh : document.meshes)
        for (const auto& primitive : mesh.primitives)
            if (!primitive.targets.empty())
                return true;
    return false;
}

// Skin and animation import is not built yet: documents with skins or animations fail
// loudly. The morph-target flag, the step's last, does not depend on them and is set.
void loadAnimations(Asset& asset, const tinygltf::Model& document, const PlacedNodeMap&)
{
    if (!document.skins.empty() || !document.animations.empty())
        qvn::throwNotBuilt("skin and animation import");
    asset.hasMorphTargets = documentHasMorphTargets(document);
}

} // namespace qvnx::gltf
