#pragma once

// Draco compression of the glTF writer's meshes ("draco" and "dracoLossy").

#include "formats/gltf/GltfExportTypes.h"
#include "formats/gltf/GltfWriteBuffers.h"
#include "formats/gltf/GltfWriteJson.h"

#include <cstdint>
#include <memory>

namespace qvnx {
class Mesh;
}

namespace qvnx::gltf {

// Compresses one mesh range by range (one Draco bitstream per primitive range), appends its
// views, accessors and compressed primitive objects and returns its data block: per range
// its bitstream padded with zeros to 4 bytes, then its uncompressed morph-target data.
// On failure (preparation or encoder) writes the error line, takes back everything it had
// appended to the arrays and counters, and returns false.
bool encodeDracoBatches(const std::shared_ptr<Mesh>& mesh, const VertexAttributeList& list, bool colorsHaveAlpha,
                        const DracoOptions& options, MeshWriteTarget target, picojson::array& primitives,
                        DataBlock& block);

// True when some primitive of the "meshes" array carries Draco data; only then does the
// document declare the compression extension.
bool hasDracoPrimitives(const picojson::array& meshes);

// Test seam: while one exists, the encoder reports a failure for every batch after the first
// batchesThatSucceed ones (counted over all meshes from its creation on). Not for use in
// parallel code.
class DracoFailureInjection {
public:
    explicit DracoFailureInjection(std::uint64_t batchesThatSucceed);
    ~DracoFailureInjection();
    DracoFailureInjection(const DracoFailureInjection&) = delete;
    DracoFailureInjection& operator=(const DracoFailureInjection&) = delete;
};

} // namespace qvnx::gltf
