/*
 * Adapts the pipeline's free functions to the interfaces that other code calls through
 * qvn::Service, and registers one shared object for each interface. The adapters hold no state and
 * pass their arguments on; only the merge adds a decision of its own, about materials. A service
 * has to be installed here before code that relies on it runs.
 */
#include "pipeline/PipelineServices.h"

#include "asset/MeshSplitting.h"
#include "asset/SceneFlattening.h"
#include "asset/WorldTriangles.h"
#include "core/Services.h"
#include "pipeline/Flattening.h"
#include "pipeline/MeshBuilders.h"
#include "pipeline/MeshSplitting.h"
#include "pipeline/ScriptEngine.h"

#include <memory>

namespace qvnx::ops {

namespace {

class PipelineMeshSplitting : public IMeshSplitting {
public:
    std::vector<std::vector<std::int32_t>> splitMeshesByMode(Asset& asset, const std::shared_ptr<Mesh>& mesh,
                                                             std::int32_t mode) override
    {
        // The qualifier is needed: the unqualified name would find this member first and call
        // itself without end.
        return ops::splitMeshesByMode(asset, mesh, mode);
    }
    // The parts of a split mesh carry one material each (or their own per-triangle ones):
    // the joined mesh keeps every part's material per triangle, and falls back to one
    // material index when they all share it.
    std::shared_ptr<Mesh> buildMergedMesh(Asset& asset, Node& node, const std::set<std::int32_t>& meshIndices,
                                          bool includeNodeTransform) override
    {
        // Decided before the merge, because the same answer tells the merge what to keep and
        // whether there is anything to simplify afterwards.
        const bool keepMaterials = needsPerTriangleMaterials(asset, meshIndices, {});
        std::shared_ptr<Mesh> merged =
            qvnx::buildMergedMesh(asset, node, meshIndices, includeNodeTransform, keepMaterials, nullptr);
        // The merge may give no mesh, and without per-triangle materials there is no assignment to
        // reduce.
        if (merged && keepMaterials)
            merged->simplifyMaterialAssignment();
        return merged;
    }
};

class PipelineWorldTriangles : public IWorldTriangles {
public:
    std::uint32_t collectWorldTriangles(Asset& asset, const std::vector<std::int32_t>& meshes,
                                        std::vector<TriangleOwner>* owners,
                                        std::map<std::int32_t, Eigen::Matrix4d>* matrices, bool callFinish) override
    {
        return qvnx::collectWorldTriangles(asset, meshes, owners, matrices, callFinish);
    }
};

} // namespace

void installPipelineServices()
{
    // The services share ownership of these objects, so they outlive this call.
    qvn::Service<IMeshSplitting>::install(std::make_shared<PipelineMeshSplitting>());
    qvn::Service<IWorldTriangles>::install(std::make_shared<PipelineWorldTriangles>());
    qvn::Service<IScriptEngineFactory>::install(makeScriptEngineFactory());
    qvn::Service<ISceneFlattening>::install(makeSceneFlattening());
}

} // namespace qvnx::ops
