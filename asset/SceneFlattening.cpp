#include "asset/SceneFlattening.h"

#include "asset/Asset.h"
#include "asset/Transform.h"
#include "core/NotBuilt.h"

#include <vector>

namespace qvnx {

namespace {

// Flattens nothing: an asset that would need flattening stops the run loudly.
class NotBuiltSceneFlattening : public ISceneFlattening {
public:
    void flattenFully(Asset& asset) override
    {
        if (!hasNothingToFlatten(asset))
            qvn::throwNotBuilt("Scene-graph flattening");
    }
};

} // namespace

bool hasNothingToFlatten(const Asset& asset)
{
    if (asset.meshes.empty())
        return true;
    if (asset.meshes.size() != 1)
        return false;
    std::vector<Eigen::Matrix4d> worlds;
    asset.rootNode.collectMeshWorldMatrices(0, Eigen::Matrix4d::Identity(), worlds);
    return worlds.size() == 1 && isIdentityMatrix(worlds.front(), 1e-12);
}

void Asset::flattenFully() { qvn::Service<ISceneFlattening>::get().flattenFully(*this); }

} // namespace qvnx

namespace qvn {
template <>
std::shared_ptr<qvnx::ISceneFlattening> makeNotBuiltService<qvnx::ISceneFlattening>()
{
    return std::make_shared<qvnx::NotBuiltSceneFlattening>();
}
} // namespace qvn
