#pragma once

#include "core/HandleVectors.h"

#include <functional>
#include <memory>

namespace qvnx {

class Asset;
class Mesh;

// A copy of the mesh (as Mesh's copy constructor makes it) that shares other's positions
// buffer instead of copying it; the first rewrite of the positions on either side makes
// them private (Mesh::ownPositions, rewritePositions).
std::shared_ptr<Mesh> copyMeshSharingPositions(const Mesh& other);

// target becomes the copy Asset::copyFrom makes, except that every mesh shares its source
// mesh's positions buffer (copyMeshSharingPositions).
void copyAssetSharingPositions(const Asset& source, Asset& target);

// Runs rewrite on positions of the mesh's own. A buffer shared with other holders is
// rewritten as a private copy, which replaces it only when some value changed (to the
// byte): a rewrite that changes nothing, such as a weld without duplicates, leaves the
// buffer shared.
void rewritePositions(Mesh& mesh, const std::function<void(qvn::DoubleVector&)>& rewrite);

} // namespace qvnx
