/*
 * Readies the source and target meshes for a bake: it makes the normals and tangents that the
 * requested slots need, collects the render instances and estimates how far the cage must reach.
 * prepareTargetInstances ends in estimateCageDistances, which measures edge samples against the
 * target's triangles in a ray-casting scene and stores the results in the views, the bake
 * parameters and the context's description. Attributes must be made before the instances are
 * collected, and the estimate needs the collected views. Those views keep raw pointers to tables
 * owned by the description, so the tables must outlive them. A failed estimate falls back to a
 * relative cage.
 */
#include "asset/Asset.h"
#include "asset/WorldTriangles.h"
#include "core/Log.h"
#include "core/Progress.h"
#include "core/RayCastScenes.h"
#include "material/Texture.h"
#include "raytrace/EdgeSamples.h"
#include "raytrace/EmbreeScenes.h"
#include "raytrace/PointQueries.h"
#include "raytrace/bake/BakeContext.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace qvn {

using qvnmat::AttributeSlot;

void ensureNormalsOfMeshes(qvnx::Asset& asset, const MeshIndexList& meshes)
{
    // Indices past the end and empty mesh entries are skipped, so a caller may pass an unfiltered
    // list.
    for (std::uint64_t m : meshes) {
        qvnx::progressHeartbeat();
        if (m < asset.meshes.size() && asset.meshes[m])
            asset.meshes[m]->ensureNormals();
    }
}

void generateTangentsOfMeshes(qvnx::Asset& asset, const MeshIndexList& meshes, std::size_t uvSet)
{
    for (std::uint64_t m : meshes) {
        qvnx::progressHeartbeat();
        if (m < asset.meshes.size() && asset.meshes[m])
            asset.meshes[m]->generateTangents(uvSet);
    }
}

std::set<std::int32_t> BakeContext::selectSourceMeshSet(std::int32_t mode) const
{
    // Mode 1 takes the listed meshes as they are, without a range test, and mode 2 takes the
    // opaque ones. Other modes, 0 included, give an empty set.
    std::set<std::int32_t> selected;
    if (mode == 1) {
        for (std::uint64_t m : sourceMeshes)
            selected.insert(std::int32_t(m));
    } else if (mode == 2) {
        for (std::size_t m = 0; m < source->meshes.size(); ++m)
            if (source->meshes[m] && source->isMeshOpaque(*source->meshes[m]))
                selected.insert(std::int32_t(m));
    }
    return selected;
}

namespace {

bool contains(const SlotSet& slots, AttributeSlot slot) { return slots.count(slot) != 0; }

std::size_t uvSetOf(const std::shared_ptr<qvnmat::TextureInstance>& instance)
{
    // The clamp comes before the cast, because a negative coordinate index would turn into a huge
    // unsigned one. No texture means set 0.
    return instance ? std::size_t(std::max(0, instance->getEffectiveTexCoord())) : 0;
}

} // namespace

void BakeContext::prepareSourceInstances(std::int32_t mode, const MeshIndexList& meshes, const SlotSet& slots,
                                         RenderInstanceList& out)
{
    const bool normalMap = contains(slots, qvnmat::TSNormal) || contains(slots, qvnmat::OSNormal);
    // Occlusion is traced when it is requested and either replaces the original or has no texture
    // to start from. If a texture exists and is not replaced, occlusion by itself asks for no
    // normals.
    const bool tracedOcclusion = contains(slots, qvnmat::Occlusion) &&
                                 (parameters.aoReplaceOriginal || !contains(texturedSlots, qvnmat::Occlusion));
    const std::shared_ptr<qvnmat::TextureInstance> clearcoatTexture = findSlotTexture(qvnmat::ClearcoatNormal);
    const bool clearcoatFromTexture = contains(slots, qvnmat::ClearcoatNormal) && clearcoatTexture;
    const bool needNormals = normalMap || tracedOcclusion || clearcoatFromTexture;
    const std::shared_ptr<qvnmat::TextureInstance> tangentSource = findSlotTexture(qvnmat::TSNormal);
    // Source tangents are needed to read a tangent-space normal texture. A normal map baked from
    // bare geometry needs the normals alone.
    const bool needTangents =
        (normalMap && contains(texturedSlots, qvnmat::TSNormal) && tangentSource) || clearcoatFromTexture;

    // With five source meshes, mode 1 and one listed mesh takes the single path, while modes 0 and
    // 2 take this one even for one listed mesh. A source with one mesh and at most one listed
    // index takes the single path in all modes.
    const bool severalMeshes = meshes.size() > 1 || (source->meshes.size() > 1 && mode != 1);
    if (severalMeshes) {
        const std::size_t uvSet = uvSetOf(tangentSource);
        // The opacity test over the whole source runs just for mode 2, and its result serves both
        // the tangent and the normal step.
        const std::set<std::int32_t> opaque = mode == 2 ? selectSourceMeshSet(2) : std::set<std::int32_t>{};
        const MeshIndexList opaqueList(opaque.begin(), opaque.end());
        if (needTangents) {
            if (mode == 0)
                source->generateAllTangents();
            else if (mode == 1)
                generateTangentsOfMeshes(*source, meshes, uvSet);
            else if (mode == 2)
                generateTangentsOfMeshes(*source, opaqueList, uvSet);
        }
        qvnx::progressHeartbeat();
        if (needNormals) {
            if (mode == 0)
                source->ensureNormals();
            else if (mode == 1)
                ensureNormalsOfMeshes(*source, meshes);
            else if (mode == 2)
                ensureNormalsOfMeshes(*source, opaqueList);
        }
        qvnx::progressHeartbeat();
        source->collectRenderInstances(out.meshes, out.instances, selectSourceMeshSet(mode), -1);
        return;
    }

    // One mesh: the listed one, or the source's only mesh.
    std::optional<std::uint64_t> single;
    if (!meshes.empty())
        single = meshes.front();
    else if (source->meshes.size() == 1)
        single = 0;
    // Mode 1 with an empty list on a source of several meshes also ends here: nothing was chosen,
    // and the output list stays as it was.
    if (!single || *single >= source->meshes.size() || !source->meshes[*single])
        return;
    qvnx::Mesh& mesh = *source->meshes[*single];
    // The tangents must follow the UV set of the texture that will be read with them. Without a
    // tangent-space normal texture, tangents are needed only for a clearcoat texture, so one of
    // the two is set here.
    if (needTangents)
        mesh.generateTangents(uvSetOf(tangentSource ? tangentSource : clearcoatTexture));
    qvnx::progressHeartbeat();
    if (needNormals)
        mesh.ensureNormals();
    qvnx::progressHeartbeat();
    source->collectRenderInstances(out.meshes, out.instances, {std::int32_t(*single)}, -1);
}

void BakeContext::prepareTargetInstances(const MeshIndexList& meshes, BakeParameters& bakeParameters,
                                         std::int32_t uvSet, const SlotSet& slots, RenderInstanceList& out)
{
    const bool needTangents = contains(slots, qvnmat::TSNormal) || contains(slots, qvnmat::ClearcoatNormal);
    // An empty list stands for the whole target. It is expanded here because the tangent step and
    // the cage estimate both work from explicit indices.
    MeshIndexList selected = meshes;
    if (selected.empty())
        for (std::size_t m = 0; m < target->meshes.size(); ++m)
            selected.push_back(m);
    // Tangents need a real UV set, so a negative one becomes 0 here, while the collection below
    // receives the value unchanged.
    if (needTangents)
        generateTangentsOfMeshes(*target, selected, std::size_t(std::max(0, uvSet)));
    qvnx::progressHeartbeat();
    // The set drops repeats and indices past the end: {2, 0, 2, 9} on four meshes becomes {0, 2}.
    // assignViewCages relies on this ascending order to match views with meshes.
    std::set<std::int32_t> meshSet;
    for (std::uint64_t m : selected)
        if (m < target->meshes.size())
            meshSet.insert(std::int32_t(m));
    target->collectRenderInstances(out.meshes, out.instances, meshSet, uvSet);
    qvnx::progressHeartbeat();
    estimateCageDistances(out, selected, bakeParameters);
}

CageEstimateScale BakeContext::cageEstimateScale(const MeshIndexList& meshes,
                                                 const BakeParameters& bakeParameters) const
{
    CageEstimateScale scale;
    const DoubleVector* hints = bakeParameters.cageHintTables[kCageHints];
    const DoubleVector* factors = bakeParameters.cageHintTables[kCageHintFactors];
    if (hints != nullptr && !meshes.empty()) {
        double hintMin = std::numeric_limits<double>::max();
        for (std::uint64_t m : meshes) {
            // A mesh without a hint adds nothing to either bound, and a mesh without a factor
            // keeps its plain hint. A hint of 0.2 with factor 1.5 counts as 0.3.
            if (m >= hints->size())
                continue;
            const double factor = factors != nullptr && m < factors->size() ? (*factors)[m] : 1.0;
            const double c = (*hints)[m] * factor;
            scale.hintMax = std::max(scale.hintMax, c);
            hintMin = std::min(hintMin, c);
        }
        // The start value survives when no listed mesh had a hint; the smallest hint then equals
        // the largest instead of being a huge number.
        scale.hintMin = hintMin == std::numeric_limits<double>::max() ? scale.hintMax : hintMin;
    }
    // The box covers the whole source, not just the listed meshes. With a largest extent of 2,
    // edge samples are spaced 0.002 apart.
    qvnx::BoundingBox box;
    source->computeBoundingBox(box);
    scale.spacing = 0.001 * box.maxExtent();
    // The lower bound follows the x extent alone.
    const double floor = 0.05 * std::fabs(box.maxX - box.minX);
    // For an x extent of 2 the bound is 0.1: a largest hint of 0.3 is used as it is, while one of
    // 0.05 is raised to 0.1.
    scale.base = scale.hintMax > floor ? scale.hintMax : floor;
    return scale;
}

namespace {

// What went wrong in an estimate, for the error line of the fallback.
struct EstimateFailure {
    std::string message;
};

// Releases a temporary scene on every way out of the estimate.
class TemporaryScene {
public:
    explicit TemporaryScene(std::uint32_t handle) : handle_(handle) {}
    ~TemporaryScene() { raytrace::releaseEmbreeScene(handle_); }
    // The object owns its handle; a copy would release the same scene twice.
    TemporaryScene(const TemporaryScene&) = delete;
    TemporaryScene& operator=(const TemporaryScene&) = delete;
    std::uint32_t handle() const { return handle_; }

private:
    std::uint32_t handle_;
};

// In this helper and the next, an empty optional means success. A scene is tested again after a
// later commit, because adding triangles can fail on its own.
std::optional<EstimateFailure> sceneFailure(std::uint32_t handle)
{
    if (raytrace::committedEmbreeScene(handle))
        return std::nullopt;
    return EstimateFailure{"the ray-casting scene of the target could not be built."};
}

// The failure of a query or sampling result, in its own words when it has any.
std::optional<EstimateFailure> resultFailure(const Result& result, const char* what)
{
    if (result.ok())
        return std::nullopt;
    if (!result.messageText().empty())
        return EstimateFailure{result.messageText()};
    // A result without text gets one from its code: code 3 from the sampler reads "Edge sampling
    // failed (code 3)."
    return EstimateFailure{std::string(what) + " failed (code " + std::to_string(result.code()) + ")."};
}

// The mesh's auxiliary triangles join the scene when both buffers hold something.
bool hasAuxiliaryTriangles(const qvnx::Mesh& mesh)
{
    return !mesh.removedIndices.empty() && !mesh.removedPositions.empty();
}

void addAuxiliaryMesh(std::uint32_t handle, const qvnx::Mesh& mesh)
{
    // The vertices and triangles go to the mesh begun here, so this call comes first. The caller
    // must have grown the scene beforehand and must commit it afterwards. Positions are added as
    // stored, without a transform.
    raytrace::beginEmbreeMesh(handle);
    raytrace::addEmbreeVertices(handle, mesh.removedPositions);
    raytrace::addEmbreeTriangles(handle, mesh.removedIndices);
}

// Edge samples with normals: the target mesh's stored samples, else samples along the
// source mesh's edges (whose normals are made first when it has none).
std::optional<EstimateFailure> appendSamples(qvnx::Mesh& sourceMesh, const qvnx::Mesh& targetMesh, double spacing,
                                             DoubleVector& points, DoubleVector& normals)
{
    // Stored samples count only when points and normals are both there. The two output lists grow
    // together, so a sample keeps its normal at the same position when several meshes are
    // appended.
    if (!targetMesh.edgeSamplePoints.empty() && !targetMesh.edgeSampleNormals.empty()) {
        points.append(targetMesh.edgeSamplePoints);
        normals.append(targetMesh.edgeSampleNormals);
        return std::nullopt;
    }
    sourceMesh.ensureNormals();
    DoubleVector meshPoints;
    DoubleVector meshNormals;
    const Result sampled = raytrace::sampleEdgePointsWithNormals(sourceMesh.positionIndices, *sourceMesh.positions,
                                                                 sourceMesh.normalIndices, sourceMesh.normals, spacing,
                                                                 meshPoints, meshNormals);
    if (auto failure = resultFailure(sampled, "Edge sampling"))
        return failure;
    if (points.empty()) {
        // The usual case (one mesh, or the first): take the samples over without a copy.
        points = std::move(meshPoints);
        normals = std::move(meshNormals);
    } else {
        points.append(meshPoints);
        normals.append(meshNormals);
    }
    return std::nullopt;
}

// The per-triangle maxima of the samples' distances to the scene. A remeshed target is
// searched along the normals within the smallest hint first.
std::optional<EstimateFailure> queryTriangleMaxima(const DoubleVector& points, const DoubleVector& normals,
                                                   std::uint32_t handle, double reach, double hintMin,
                                                   bool targetRemeshed, DoubleVector& maxima)
{
    DistanceSummary summary;
    Result result;
    // The two lengths are equal when, for example, all hints are 0.3, lie above the lower bound
    // and the mesh scale is 1. A narrower first search would then gain nothing, and the plain
    // query within 0.6 is used. With reach 0.3 and smallest hint 0.1, a remeshed target is
    // searched along normals within 0.1 and overall within 0.6; without remeshing both limits are
    // 0.6.
    if (targetRemeshed && hintMin == reach)
        result = raytrace::queryClosestPoints(points, handle, 2.0 * reach, summary, &maxima);
    else
        result = raytrace::queryClosestPointsWithNormals(points, normals, handle, 2.0 * reach,
                                                         targetRemeshed ? hintMin : 2.0 * reach, summary, &maxima);
    return resultFailure(result, "The closest-point query");
}

double largestEntry(const DoubleVector& values)
{
    // Starting at 0 makes an empty table, or one with negative entries alone, give 0.
    double largest = 0.0;
    for (double v : values)
        largest = std::max(largest, v);
    return largest;
}

// Every world matrix is the identity within 1e-12 (relative on the diagonal).
bool allInstancesUntransformed(const qvnx::MeshPlacementVector& instances)
{
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const std::array<double, 16>& m = instances.at(i)->world;
        for (std::size_t c = 0; c < 4; ++c) {
            for (std::size_t r = 0; r < 4; ++r) {
                const double v = m[4 * c + r];
                // A diagonal entry of 1 + 1e-13 passes and 1 + 1e-11 does not; a shift of 1e-6
                // also fails. NaN fails both comparisons, so such a matrix counts as transformed.
                // A list without instances passes.
                const bool pass =
                    r == c ? std::fabs(v - 1.0) <= 1e-12 * std::min(std::fabs(v), 1.0) : std::fabs(v) <= 1e-12;
                if (!pass)
                    return false;
            }
        }
    }
    return true;
}

// The bake then searches a fraction of the source size instead.
void fallBackToRelativeCage(BakeParameters& parameters)
{
    infoStream(3) << "Defaulting to relative max cage distance." << std::endl;
    // The flag and the value must change together: 0.02 is meant as a fraction and would be a
    // length in scene units if the flag stayed set.
    parameters.cageDistanceAbsolute = false;
    parameters.cageDistance = 0.02;
}

// One estimate: the samples, scenes and queries of one call, and the per-mesh results.
class CageEstimator {
public:
    // Members are initialised in the order of their declaration, so target_ has to stay declared
    // before perMeshMax_, which takes its size from it. The mesh list and the parameters are held
    // by reference and must outlive the estimator.
    CageEstimator(BakeContext& context, const MeshIndexList& meshes, BakeParameters& parameters)
        : context_(context), source_(*context.source), target_(*context.target), meshes_(meshes),
          parameters_(parameters), scale_(context.cageEstimateScale(meshes, parameters)),
          perMeshMax_(target_.meshes.size(), 0.0)
    {
        source_.getMeshInstanceScales(meshScales_);
    }

    // A mesh without instance has scale 0; it is measured at scale 1.
    double meshScale(std::uint64_t m) const
    {
        return m < meshScales_.size() && meshScales_[m] != 0.0 ? meshScales_[m] : 1.0;
    }

    // Both sides hold the mesh (a listed index that names no mesh is skipped).
    bool listed(std::uint64_t m) const
    {
        // Samples come from the source mesh and the scene from the target mesh of the same index,
        // so both must exist and have positions.
        return m < source_.meshes.size() && m < target_.meshes.size() && source_.meshes[m] && target_.meshes[m] &&
               source_.meshes[m]->positions && target_.meshes[m]->positions;
    }

    // One empty table per source mesh.
    void resetTables()
    {
        // Clearing gives up the description's hold on the old tables, so raw pointers that views
        // took from them must no longer be used.
        std::vector<std::shared_ptr<DoubleVector>>& tables = context_.description.triangleCageDistances;
        tables.clear();
        for (std::size_t m = 0; m < source_.meshes.size(); ++m)
            tables.push_back(std::make_shared<DoubleVector>());
    }

    // Each listed mesh against a scene of its own target mesh.
    std::optional<EstimateFailure> estimatePerMesh()
    {
        resetTables();
        // The search starts from the caller's distance, so the estimate can raise it but not lower
        // it. It is written back after the last mesh, so a failure on the way leaves the parameter
        // as it was.
        double cage = parameters_.cageDistance;
        for (std::uint64_t a : meshes_) {
            if (!listed(a))
                continue;
            qvnx::Mesh& targetMesh = *target_.meshes[a];
            DoubleVector points;
            DoubleVector normals;
            // The scene holds the mesh in its own units, so world lengths are divided by the
            // mesh's scale: a spacing of 0.002 at scale 2 becomes 0.001.
            if (auto failure =
                    appendSamples(*source_.meshes[a], targetMesh, scale_.spacing / meshScale(a), points, normals))
                return failure;
            qvnx::progressHeartbeat();
            TemporaryScene scene(createRayScene(targetMesh.positionIndices, *targetMesh.positions));
            qvnx::progressHeartbeat();
            if (auto failure = sceneFailure(scene.handle()))
                return failure;
            // The auxiliary triangles are appended after the mesh's own, which keeps the first
            // entries of the result in step with the index buffer. The scene was already built, so
            // it must be grown first and committed again afterwards.
            if (hasAuxiliaryTriangles(targetMesh)) {
                raytrace::growEmbreeScene(scene.handle(), std::uint32_t(targetMesh.removedPositions.size() / 3),
                                          std::uint32_t(targetMesh.removedIndices.size() / 3));
                addAuxiliaryMesh(scene.handle(), targetMesh);
                raytrace::commitEmbreeScene(scene.handle());
                if (auto failure = sceneFailure(scene.handle()))
                    return failure;
            }
            auto maxima = std::make_shared<DoubleVector>();
            if (auto failure = queryTriangleMaxima(points, normals, scene.handle(), scale_.base / meshScale(a),
                                                   scale_.hintMin, parameters_.targetRemeshed, *maxima))
                return failure;
            // The entries of the auxiliary triangles fall away.
            maxima->resize(targetMesh.positionIndices.size() / 3, 0.0);
            // The table now has one entry per triangle of the mesh, whose index is in range
            // because listed() checked it against the source. The largest entry is taken after the
            // cut, so auxiliary triangles cannot raise the cage.
            context_.description.triangleCageDistances[a] = maxima;
            perMeshMax_[a] = largestEntry(*maxima);
            cage = std::max(cage, perMeshMax_[a]);
        }
        parameters_.cageDistance = cage;
        return std::nullopt;
    }

    // Every listed mesh against one scene of all listed target meshes in world space.
    std::optional<EstimateFailure> estimateWholeScene()
    {
        DoubleVector points;
        DoubleVector normals;
        std::vector<std::int32_t> sceneMeshes;
        // The counts are summed first because the scene is grown once for all auxiliary meshes
        // together. The buffers are flat, so 12 indices are 4 triangles.
        std::uint64_t auxiliaryVertices = 0;
        std::uint64_t auxiliaryTriangles = 0;
        for (std::uint64_t m : meshes_) {
            if (!listed(m))
                continue;
            const qvnx::Mesh& targetMesh = *target_.meshes[m];
            if (auto failure =
                    appendSamples(*source_.meshes[m], targetMesh, scale_.spacing / meshScale(m), points, normals))
                return failure;
            sceneMeshes.push_back(std::int32_t(m));
            if (hasAuxiliaryTriangles(targetMesh)) {
                auxiliaryVertices += targetMesh.removedPositions.size() / 3;
                auxiliaryTriangles += targetMesh.removedIndices.size() / 3;
            }
        }
        // Nothing to measure is not a failure: the largest distances stay 0 and the view cages
        // then follow the hints.
        if (sceneMeshes.empty())
            return std::nullopt;

        std::vector<qvnx::TriangleOwner> owners;
        qvnx::progressHeartbeat();
        // owners records the mesh and triangle that each collected scene triangle came from; it is
        // what leads the query results back to the per-mesh tables.
        TemporaryScene scene(target_.collectWorldTriangles(sceneMeshes, &owners, nullptr, false));
        if (auxiliaryVertices != 0 && auxiliaryTriangles != 0) {
            raytrace::growEmbreeScene(scene.handle(), std::uint32_t(auxiliaryVertices),
                                      std::uint32_t(auxiliaryTriangles));
            // The auxiliary meshes must follow the world triangles, or the positions in owners
            // would no longer match those in the result. They can be added untransformed because
            // this estimate runs only when all instances have the identity matrix.
            for (std::int32_t m : sceneMeshes)
                if (hasAuxiliaryTriangles(*target_.meshes[std::size_t(m)]))
                    addAuxiliaryMesh(scene.handle(), *target_.meshes[std::size_t(m)]);
        }
        raytrace::commitEmbreeScene(scene.handle());
        qvnx::progressHeartbeat();
        if (auto failure = sceneFailure(scene.handle()))
            return failure;
        DoubleVector maxima;
        if (auto failure = queryTriangleMaxima(points, normals, scene.handle(), scale_.base, scale_.hintMin,
                                               parameters_.targetRemeshed, maxima))
            return failure;

        // The old tables are replaced only once the query has succeeded.
        resetTables();
        std::vector<std::shared_ptr<DoubleVector>>& tables = context_.description.triangleCageDistances;
        // The value -1 marks a triangle that received no result. Tables of meshes outside the
        // scene stay empty.
        for (std::int32_t m : sceneMeshes)
            tables[std::size_t(m)]->assign(target_.meshes[std::size_t(m)]->positionIndices.size() / 3, -1.0);
        // Scene triangles past the owners are the auxiliary ones.
        const std::size_t count = std::min(owners.size(), maxima.size());
        for (std::size_t i = 0; i < count; ++i) {
            // If scene triangle 5 belongs to triangle 1 of mesh 2 and its result is 0.04, entry 1
            // of table 2 becomes 0.04 and the mesh's largest distance rises to at least that.
            // Owners outside the tables are skipped.
            const auto [mesh, triangle] = owners[i];
            if (mesh < 0 || std::size_t(mesh) >= tables.size() || triangle < 0 ||
                std::size_t(triangle) >= tables[std::size_t(mesh)]->size())
                continue;
            (*tables[std::size_t(mesh)])[std::size_t(triangle)] = maxima[i];
            perMeshMax_[std::size_t(mesh)] = std::max(perMeshMax_[std::size_t(mesh)], maxima[i]);
        }
        return std::nullopt;
    }

    // View k belongs to the k-th smallest listed mesh: its cage is the mesh's largest
    // triangle distance, or its hint when that is not smaller.
    void assignViewCages(RenderInstanceList& instances)
    {
        // The set sorts and removes repeats, as the mesh set given to the collection does. The
        // list {4, 1, 4} makes view 0 mesh 1 and view 1 mesh 4.
        const std::set<std::uint64_t> distinct(meshes_.begin(), meshes_.end());
        const DoubleVector* hints = parameters_.cageHintTables[kCageHints];
        const std::vector<std::shared_ptr<DoubleVector>>& tables = context_.description.triangleCageDistances;
        std::size_t k = 0;
        for (std::uint64_t m : distinct) {
            if (k >= instances.meshes.size())
                break;
            // The counter advances before the range test below, so a skipped index still uses up
            // its view.
            qvnx::MeshAttributeView& view = *instances.meshes.at(k++);
            if (m >= perMeshMax_.size())
                continue;
            double cage = perMeshMax_[m];
            // A largest distance of 0.04 with hint 0.1 gives a cage of 0.1; with hint 0.03 it
            // stays 0.04.
            if (hints != nullptr && m < hints->size() && (*hints)[m] >= cage)
                cage = (*hints)[m];
            view.instanceCageDistance = cage;
            // The view borrows the table without sharing ownership, and gets null when the mesh
            // has no table.
            view.triangleCageDistances = m < tables.size() ? tables[m].get() : nullptr;
            // The common distance ends up at least as large as every view's own, for a pass that
            // covers all meshes at once. bakeMeshPairs reads the per-view value instead.
            parameters_.cageDistance = std::max(parameters_.cageDistance, cage);
        }
    }

private:
    BakeContext& context_;
    qvnx::Asset& source_;
    qvnx::Asset& target_;
    const MeshIndexList& meshes_;
    BakeParameters& parameters_;
    const CageEstimateScale scale_;
    std::vector<double> meshScales_;
    // Indexed by target mesh. Either estimate fills it and assignViewCages reads it, so an
    // estimate has to run first.
    std::vector<double> perMeshMax_;
};

} // namespace

void BakeContext::estimateCageDistances(RenderInstanceList& instances, const MeshIndexList& meshes,
                                        BakeParameters& bakeParameters)
{
    // A relative cage needs no measurement, so views and parameters stay untouched.
    if (!bakeParameters.cageDistanceAbsolute)
        return;
    infoStream(3) << "Preparing information for baking..." << std::endl;
    // The whole-scene estimate compares samples in mesh coordinates with triangles in world
    // coordinates, which fits only when the two are the same. A pair bake works in mesh
    // coordinates and does not need this.
    if (!bakeParameters.bakePerMeshPair && !allInstancesUntransformed(instances.instances)) {
        fallBackToRelativeCage(bakeParameters);
        return;
    }
    CageEstimator estimator(*this, meshes, bakeParameters);
    const std::optional<EstimateFailure> failure =
        bakeParameters.bakePerMeshPair ? estimator.estimatePerMesh() : estimator.estimateWholeScene();
    if (failure) {
        errorStream(1) << "Cage distances could not be estimated: " << failure->message << std::endl;
        fallBackToRelativeCage(bakeParameters);
        // A per-mesh estimate may have filled some tables before it failed. No view of this call
        // points at them yet, since assignViewCages runs only after success.
        description.triangleCageDistances.clear();
        return;
    }
    estimator.assignViewCages(instances);
}

} // namespace qvn
