#pragma once

// The two mesh services of the optimisation pipeline that the material split and merge of
// the asset (Asset::splitMeshesByMaterial, Asset::mergeSplitMeshes) call. The pipeline
// installs the implementation. Until then the stand-in returns one empty group for mode 0
// and throws qvn::NotBuiltError ("Mesh splitting is not built yet.") for every other call,
// so neither operation pretends to have split or merged anything. Tests install fakes with
// qvn::Service<IMeshSplitting>::Guard.

#include "core/Services.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace qvnx {

class Asset;
class Mesh;
class Node;

class IMeshSplitting {
public:
    virtual ~IMeshSplitting() = default;

    // The groups of the mesh's material indices, each a list of material-group indices:
    // mode 2 by material, mode 1 by opacity class, mode 0 one empty group. One group means
    // the mesh is not split.
    virtual std::vector<std::vector<std::int32_t>> splitMeshesByMode(Asset& asset, const std::shared_ptr<Mesh>& mesh,
                                                                     std::int32_t mode) = 0;

    // A new mesh holding every instance of the listed meshes in the node's subtree, placed by
    // the transforms below the node (and by the node's own only with includeNodeTransform),
    // with as many UV sets as the mesh with the most. Every listed mesh keeps its materials:
    // per triangle when they use more than one, else as the one material index.
    virtual std::shared_ptr<Mesh> buildMergedMesh(Asset& asset, Node& node, const std::set<std::int32_t>& meshIndices,
                                                  bool includeNodeTransform) = 0;
};

// Shorthand for the installed services.
inline IMeshSplitting& meshSplitting() { return qvn::Service<IMeshSplitting>::get(); }

} // namespace qvnx

namespace qvn {
template <>
std::shared_ptr<qvnx::IMeshSplitting> makeNotBuiltService<qvnx::IMeshSplitting>();
}
