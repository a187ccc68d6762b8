#pragma once

#include "pipeline/params/AtlasGroup.h"

#include <memory>
#include <vector>

namespace qvnmat {
class Texture;
}
namespace qvnx {
class Mesh;
}

namespace qvnx::ops {

// The work record the caller of the fixed-target driver owns (the compact command passes it
// fresh; the megabyte driver reads it back).
struct CompactWork {
    std::vector<AtlasGroup> atlasGroups; // atlas groups of this run
    // Filled by the bake steps; cleared at the start and before the normal-map re-bake.
    std::vector<std::vector<std::shared_ptr<qvnmat::Texture>>> bakedTextureLists;
    bool keepRemeshedMeshes = false; // keep deep copies of the remeshed meshes
    std::vector<std::shared_ptr<qvnx::Mesh>> remeshedMeshes;
    bool decimationSkipped = false; // the run needed no decimation
};

} // namespace qvnx::ops
