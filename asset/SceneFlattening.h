#pragma once

#include "core/Result.h"
#include "core/Services.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qvnx {

class Asset;
class Node;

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

// What a full flattening would make: the triangles of every mesh instance, and the bytes of
// the copies of their meshes.
struct FlattenedSize {
    std::uint64_t triangles = 0;
    std::uint64_t bytes = 0;
};
FlattenedSize fullFlatteningSize(const Asset& asset);

// What flattening the descendants of each of the nodes would make (the nodes' own mesh
// references stay): the compaction's flattening rebuilds these subtrees.
FlattenedSize subtreeFlatteningSize(const Asset& asset, const std::vector<Node*>& nodes);

// A failure ("Flattening the scene into one mesh of N triangles would take M bytes, more
// than the limit of L bytes.") when the copies would take more than
// qvn::limits::kMaxFlattenedBytes.
qvn::Result checkFlattenedSize(const FlattenedSize& size);

// The check the single-mesh writers make before Asset::flattenFully: checkFlattenedSize of
// fullFlatteningSize.
qvn::Result checkFullFlatteningSize(const Asset& asset);

// True when flattening fully would change nothing: the asset has no mesh, or its only mesh
// is instanced by exactly one node whose world matrix is the identity.
bool hasNothingToFlatten(const Asset& asset);

} // namespace qvnx

namespace qvn {
template <>
std::shared_ptr<qvnx::ISceneFlattening> makeNotBuiltService<qvnx::ISceneFlattening>();
}
