#pragma once

#include "core/Services.h"

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace qvnx {

class Asset;

// The scene triangle's source: (mesh index, triangle index within that mesh).
using TriangleOwner = std::pair<std::int32_t, std::int32_t>;

// The world-space triangles of an asset's mesh instances as one ray-casting geometry of the
// scene table (raytrace/EmbreeScenes.h). The mesh builders sit in the optimisation pipeline,
// above the asset model and the bakers that call this, so the pipeline installs the
// implementation; until then the stand-in refuses.
class IWorldTriangles {
public:
    virtual ~IWorldTriangles() = default;

    // Builds a geometry from every instance of the listed meshes (every mesh when the list is
    // empty) below the root node, and returns its handle. When owners is given, it receives
    // one entry per scene triangle in scene order; when matrices is given, the world matrix of
    // each mesh's last instance. With callFinish the geometry is committed, else the caller
    // commits it after adding more.
    virtual std::uint32_t collectWorldTriangles(Asset& asset, const std::vector<std::int32_t>& meshes,
                                                std::vector<TriangleOwner>* owners,
                                                std::map<std::int32_t, Eigen::Matrix4d>* matrices, bool callFinish) = 0;
};

} // namespace qvnx

namespace qvn {
template <>
std::shared_ptr<qvnx::IWorldTriangles> makeNotBuiltService<qvnx::IWorldTriangles>();
}
