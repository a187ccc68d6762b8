#include "asset/Asset.h"

#include "asset/Transform.h"

namespace qvnx {

void Asset::applyRootTransform(bool applyScale)
{
    // Scales the root first when asked.
    const Eigen::Matrix4d m = getRootMatrix(applyScale);
    if (isIdentityMatrix(m, 1e-12))
        return;
    // Nothing could absorb the transform of a root that is itself placed content: moving it
    // into the children and resetting the root would move that mesh, light or camera.
    if (rootNode.mesh >= 0 || rootNode.light >= 0 || rootNode.camera >= 0)
        return;
    for (Node& child : rootNode.children)
        child.setMatrix(m * child.getLocalMatrix());
    rootNode.setIdentity();
}

} // namespace qvnx
