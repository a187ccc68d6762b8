#pragma once

#include "core/Services.h"

#include <memory>

namespace qvnx {

class Asset;

// The scene-graph flattening as the asset layer calls it. The optimisation pipeline sits
// above the asset model and installs the implementation; until then the stand-in accepts
// only assets with nothing to flatten.
class ISceneFlattening {
public:
    virtual ~ISceneFlattening() = default;

    // Flattens the whole scene with mode full, depth 0 and default options, so that the
    // mesh-bearing part of the tree becomes as few merged meshes as possible.
    virtual void flattenFully(Asset& asset) = 0;
};

// True when flattening fully would change nothing: the asset has no mesh, or its only mesh
// is instanced by exactly one node whose world matrix is the identity.
bool hasNothingToFlatten(const Asset& asset);

} // namespace qvnx

namespace qvn {
template <>
std::shared_ptr<qvnx::ISceneFlattening> makeNotBuiltService<qvnx::ISceneFlattening>();
}
