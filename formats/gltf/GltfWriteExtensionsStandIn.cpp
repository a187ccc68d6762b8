#include "core/NotBuilt.h"
#include "formats/gltf/GltfWriteExtensions.h"

namespace qvnx::gltf {

// Stand-in until the extension declarations exist: an export that uses no extension needs
// none; VRM output and any extension in use fail the export.
bool writeGltfExtensions(picojson::object&, const ExtensionUse& use, const NodeIndexMap&,
                         const TextureExportContext&)
{
    if (use.vrm) {
        qvn::reportNotBuilt("VRM export");
        return false;
    }
    if (use.unlit || use.draco || use.ktx2 || use.webp || use.textureTransform || use.materials.any() ||
        use.lights) {
        qvn::reportNotBuilt("glTF extension declarations");
        return false;
    }
    return true;
}

} // namespace qvnx::gltf
