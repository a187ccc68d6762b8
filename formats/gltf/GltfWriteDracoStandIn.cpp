#include "core/NotBuilt.h"
#include "formats/gltf/GltfWriteDraco.h"

namespace qvnx::gltf {

// Stand-in until the Draco encoder exists: every compressed export fails, the size-only
// mode included.
bool encodeDracoBatches(const std::shared_ptr<Mesh>&, const VertexAttributeList&, bool, const DracoOptions&,
                        MeshWriteTarget, picojson::array&, DataBlock&)
{
    qvn::reportNotBuilt("Draco compression");
    return false;
}

} // namespace qvnx::gltf
