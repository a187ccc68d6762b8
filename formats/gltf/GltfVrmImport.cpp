#include "formats/gltf/GltfVrmImport.h"

#include "core/NotBuilt.h"

namespace qvnx::gltf {

// VRM import is not built yet; it is called only for documents that carry the extension.
void readVrmExtension(const rapidjson::Document&, const rapidjson::Value&, Asset&,
                      std::vector<qvnmat::VRMMaterial::VRMMaterialProperty>&)
{
    qvn::throwNotBuilt("VRM import");
}

} // namespace qvnx::gltf
