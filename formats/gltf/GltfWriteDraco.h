#pragma once

// Draco compression of the glTF writer's meshes ("draco" and "dracoLossy").

#include "formats/gltf/GltfExportTypes.h"
#include "formats/gltf/GltfWriteBuffers.h"
#include "formats/gltf/GltfWriteJson.h"

#include <memory>

namespace qvnx {
class Mesh;
}

namespace qvnx::gltf {

// Compresses one mesh range by range, appends its views, accessors and compressed primitive
// objects and returns its data block. False after an error line.
bool encodeDracoBatches(const std::shared_ptr<Mesh>& mesh, const VertexAttributeList& list, bool colorsHaveAlpha,
                        const DracoOptions& options, MeshWriteTarget target, picojson::array& primitives,
                        DataBlock& block);

} // namespace qvnx::gltf
