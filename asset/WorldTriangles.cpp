/*
 * Routes an asset's world-triangle request to the installed IWorldTriangles service and defines
 * the default service, which refuses every request.
 */
#include "asset/WorldTriangles.h"

#include "asset/Asset.h"
#include "core/NotBuilt.h"

namespace qvnx {

namespace {

class NotBuiltWorldTriangles : public IWorldTriangles {
public:
    std::uint32_t collectWorldTriangles(Asset&, const std::vector<std::int32_t>&, std::vector<TriangleOwner>*,
                                        std::map<std::int32_t, Eigen::Matrix4d>*, bool) override
    {
        // This call must not return, because the method has no value to give back after it.
        qvn::throwNotBuilt("World-triangle collection");
    }
};

} // namespace

std::uint32_t Asset::collectWorldTriangles(const std::vector<std::int32_t>& meshes, std::vector<TriangleOwner>* owners,
                                           std::map<std::int32_t, Eigen::Matrix4d>* matrices, bool callFinish)
{
    return qvn::Service<IWorldTriangles>::get().collectWorldTriangles(*this, meshes, owners, matrices, callFinish);
}

} // namespace qvnx

namespace qvn {
// Defined here because the class it creates is in an unnamed namespace and cannot be named
// elsewhere.
template <>
std::shared_ptr<qvnx::IWorldTriangles> makeNotBuiltService<qvnx::IWorldTriangles>()
{
    return std::make_shared<qvnx::NotBuiltWorldTriangles>();
}
} // namespace qvn
