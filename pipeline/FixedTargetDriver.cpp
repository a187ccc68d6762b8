#include "pipeline/FixedTargetDriver.h"

#include "asset/Asset.h"
#include "compact_params/CageDistances.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "core/NotBuilt.h"
#include "core/Progress.h"
#include "core/RayCastScenes.h"
#include "image/ImageSizes.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "pipeline/CompactDrivers.h"
#include "pipeline/CompactSteps.h"
#include "pipeline/Decimation.h"
#include "pipeline/MaterialNaming.h"
#include "pipeline/ParkedMeshData.h"
#include "pipeline/TargetConversion.h"
#include "raytrace/EdgeSamples.h"
#include "raytrace/PointQueries.h"
#include "simplify/remesh/RemeshAsset.h"
#include "uv/AtlasPacking.h"
#include "uv/UnwrapDrivers.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qvnx::ops {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
           1e9;
}

// An instance scale of 0 (a mesh no node instances) would divide by zero; such a mesh is
// treated in its own space.
double usableScale(const std::vector<double>& scales, std::size_t i)
{
    const double s = i < scales.size() ? scales[i] : 0.0;
    return s != 0.0 ? s : 1.0;
}

// Appends a timed child node of the given type around a group of calls.
class TimedNode {
public:
    explicit TimedNode(const char* type) : node_(qvn::Metrics::create()), start_(Clock::now()) { node_.setType(type); }
    qvn::Metrics& node() { return node_; }
    void finish(qvn::Metrics& parent)
    {
        node_.setReal("t", secondsSince(start_));
        parent.addChild(node_);
    }

private:
    qvn::Metrics node_;
    Clock::time_point start_;
};

// The edge samples after remeshing: the source mesh's surface points near the remeshed target
// mesh, for the bakers' cage estimate.
qvn::Result sampleRemeshedSurfaces(Asset& source, Asset& target, const std::vector<double>& cellSizes)
{
    BoundingBox box;
    source.computeBoundingBox(box);
    const double spacing = 0.001 * box.maxExtent();
    std::vector<double> scales;
    source.getMeshInstanceScales(scales);
    const std::size_t count = std::min(source.meshes.size(), target.meshes.size());
    for (std::size_t i = 0; i < count; ++i) {
        Mesh& from = *source.meshes[i];
        Mesh& to = *target.meshes[i];
        from.ensureNormals();
        qvn::Result sampled = qvn::raytrace::sampleEdgePointsWithNormals(
            from.positionIndices, *from.positions, from.normalIndices, from.normals, spacing / usableScale(scales, i),
            to.edgeSamplePoints, to.edgeSampleNormals);
        if (!sampled.ok())
            return sampled;
        // Only the samples within the mesh's cell size of the remeshed surface are kept.
        const std::uint32_t scene = createRayScene(to.positionIndices, *to.positions);
        const double radius = i < cellSizes.size() ? cellSizes[i] : 0.0;
        qvn::Result kept =
            qvn::raytrace::keepPointsNearScene(to.edgeSamplePoints, &to.edgeSampleNormals, scene, radius);
        qvn::releaseEmbreeScene(scene);
        if (!kept.ok())
            return kept;
    }
    return {};
}

// Gives back the memory of the source meshes' normals, tangent frames and face normals.
void releaseNormalsAndTangents(Asset& source)
{
    for (const auto& mesh : source.meshes) {
        if (!mesh)
            continue;
        Mesh& m = *mesh;
        m.normals = qvn::DoubleVector{};
        m.normalIndices = qvn::UIntVector{};
        m.tangents = qvn::DoubleVector{};
        m.bitangents = qvn::DoubleVector{};
        m.tangentIndices = qvn::UIntVector{};
        m.faceNormals = qvn::DoubleVector{};
    }
}

// Gives back the memory of the source meshes' geometry: positions, indices, UVs, colours,
// areas and what releaseNormalsAndTangents releases. The mesh records with their materials,
// skinning and morph targets stay.
void releaseMeshGeometry(Asset& source)
{
    releaseNormalsAndTangents(source);
    for (const auto& mesh : source.meshes) {
        if (!mesh)
            continue;
        Mesh& m = *mesh;
        m.positions = std::make_shared<qvn::DoubleVector>();
        m.positionIndices = qvn::UIntVector{};
        m.colors = qvn::DoubleVector{};
        m.quality = qvn::DoubleVector{};
        m.triangleAreas = qvn::DoubleVector{};
        m.uvSets = {};
        m.uvIndexSets = {};
    }
}

// What of the source the run can release before the decimation: nothing, all of its
// geometry, or all of it until a re-run reads it.
enum class UnreadSource { kNothing, kUntilRerun, kGeometry };

bool hasSkinOrMorphTargets(const Asset& asset)
{
    if (!asset.skins.empty())
        return true;
    return std::any_of(asset.meshes.begin(), asset.meshes.end(),
                       [](const auto& mesh) { return mesh && (!mesh->joints.empty() || !mesh->morphTargets.empty()); });
}

// One run of the fixed-target driver: the steps in the order the driver calls them, and what
// they hand each other. The preparation changes the source; every later step changes only
// the target.
class FixedTargetRun {
public:
    FixedTargetRun(Asset& source, Asset& target, const CompactSettings& settings, std::vector<CompactTarget> targets,
                   CompactWork& work, qvn::Metrics& metrics, ProgressListener* listener,
                   const AssetDecimation& decimate)
        : source_(source), target_(target), settings_(settings), targets_(std::move(targets)), work_(work),
          metrics_(metrics), listener_(listener), decimate_(decimate), wrapper_(listener),
          cage_(settings.baking.maxCageDistance)
    {
        // Handed a wrapper, the run is one phase of it; its steps report to the listener
        // under it.
        listener_ = wrapper_.innerListener();
        cage_.resolveDefault();
        work_.decimationSkipped = false;
        work_.bakedTextureLists.clear();
        wrapper_.setStageRange(33, 1);
        metrics_.setType("compact_fixedTarget");
    }

    qvn::Result prepareSource();
    void earlyReductions();
    const Asset* remeshAndResolveCounts();
    bool decimationNeeded(const Asset* countFrom) const;
    qvn::Result decimateWithReruns();
    void skipDecimation();
    void selectUvMeshes();
    qvn::Result regenerateUvs();
    qvn::Result resizeTexturesToDensity();
    void keepUnbakedMaterials();
    qvn::Result sizeAndPackAtlases();
    qvn::Result resolveCageDistance();
    void bakeMaps();
    void tidyMaterials();
    qvn::Result rebakeNormalMapsOfKeptUvs();
    void finishTarget();
    void reportDone() { wrapper_.emitUpdate(100); }

private:
    void announceDecimation() const;
    UnreadSource sourceUnreadAfterDecimation(bool rerunsFromSource) const;
    void setSourceAsideUntilRerun();
    qvn::Result rerunWithRaisedTarget(const DecimateParameters& missed, const Asset& rerunFrom);
    qvn::Result rerunWithoutUvs(const DecimateParameters& parameters, const Asset& rerunFrom, Clock::time_point start);
    qvn::Result repackRescaledGroups();
    qvn::Result packSubAtlases();
    qvn::Result measureCageDistance();

    Asset& source_;
    Asset& target_;
    const CompactSettings& settings_;
    std::vector<CompactTarget> targets_;
    CompactWork& work_;
    qvn::Metrics& metrics_;
    ProgressListener* listener_;
    const AssetDecimation& decimate_;
    ProgressListenerWrapper wrapper_;

    bool meshesCleaned_ = false; // the early reductions cleaned the meshes on the way
    std::vector<double> cellSizes_;
    bool remeshed_ = false;
    DecimateStatus status_;
    std::vector<bool> uvMask_; // target meshes with UVs after decimation
    bool hasUvs_ = false;
    std::vector<bool> tiledMask_; // target meshes that keep their UVs
    std::vector<double> scales_;  // the source meshes' instance scales
    MaterialGroupList unbakedGroups_;
    MaxCageDistance cage_;
    CageDistances cageRecord_;
    ParkedMeshData parkedSource_;      // the source's geometry while only a re-run would read it
    ParkedMeshData parkedReducedCopy_; // likewise the copy of the reduced target a re-run starts from
};

qvn::Result FixedTargetRun::prepareSource()
{
    unifyMaterialGroups(source_);
    if (qvn::Result r = flattenAndSplitForCompaction(source_, settings_); !r.ok())
        return r;
    if (qvn::Result r = convertMixedMaterialModels(source_, false); !r.ok())
        return r;
    removeFlatTextures(settings_, source_);
    return {};
}

// Small features, invisible triangles (unless they go after the decimation) and animation
// keys.
void FixedTargetRun::earlyReductions()
{
    removeSmallFeaturesStep(settings_, target_, meshesCleaned_, metrics_, listener_);
    if (!settings_.occlusionCulling.runAfterDecimator)
        removeInvisibleTriangles(target_, settings_, metrics_, &wrapper_);
    if (settings_.simplifyAnimations) {
        if (const auto end = keyReductionEnd(settings_.animationSimplification)) {
            for (Animation& animation : target_.animations)
                animation.reduceLinearKeys(keyReductionStart(), *end, 100);
        }
    }
}

// Remeshes when asked. Returns the asset whose counts the targets are compared with (the
// remeshed target, or the source), or null when the geometry is not optimised at all.
const Asset* FixedTargetRun::remeshAndResolveCounts()
{
    if (settings_.remesh)
        remeshed_ = remeshAsset(target_, settings_, cellSizes_, metrics_, listener_);
    if (remeshed_) {
        if (work_.keepRemeshedMeshes) {
            for (const auto& mesh : target_.meshes)
                work_.remeshedMeshes.push_back(std::make_shared<Mesh>(*mesh));
        }
        makeCountTargetsAbsolute(targets_, countAssetVertices(source_), countAssetTriangles(source_));
        return &target_;
    }
    if (settings_.optimizeMesh)
        return &source_;
    infoStream(3) << "Skipping Mesh Decimation." << std::endl;
    return nullptr;
}

bool FixedTargetRun::decimationNeeded(const Asset* countFrom) const
{
    if (countFrom == nullptr)
        return false;
    const bool needed =
        targetsNeedDecimation(targets_, countAssetVertices(*countFrom), countAssetTriangles(*countFrom));
    if (!needed)
        infoStream(3) << "Geometry fits requested target size. Skipping decimation." << std::endl;
    return needed;
}

void FixedTargetRun::announceDecimation() const
{
    const CompactTarget* screen = nullptr;
    for (const CompactTarget& t : targets_)
        if (t.kind == TargetKind::kScreenPixels)
            screen = &t;
    if (screen != nullptr)
        infoStream(3) << "Decimating meshes using a screen target resolution of " << screen->value << " pixels."
                      << std::endl;
    else
        infoStream(3) << "Decimating meshes." << std::endl;
}

// What of the source no step after the decimation reads. The caller must opt in, and none
// of the readers of the whole geometry may run: the remeshing's samples, the bakers (with
// the UV regeneration and the normal-map re-bake they drive; the atlas groups that the cage
// distance and the atlas sizes read come only from them) and the transfer of skin weights
// and morph targets (the instance scales read only the node tree). A re-run from the source
// copies it to the target again, and only when the first decimation misses its target: then
// the geometry is set aside until that copy, and read back only for it.
UnreadSource FixedTargetRun::sourceUnreadAfterDecimation(bool rerunsFromSource) const
{
    if (!work_.releaseUnreadSource || remeshed_)
        return UnreadSource::kNothing;
    if (settings_.bakeTextures || settings_.baking.bakeAmbientOcclusion || settings_.baking.bakeNormalMap)
        return UnreadSource::kNothing;
    if (hasSkinOrMorphTargets(source_))
        return UnreadSource::kNothing;
    if (!rerunsFromSource || settings_.decimationRerunIncrement == 0.0)
        return UnreadSource::kGeometry;
    return UnreadSource::kUntilRerun;
}

// Sets the source's geometry aside until a re-run reads it. The normals and tangents go for
// good when the decimation does not keep normals: the gather drops them from the re-run's
// copy before it reads anything else of the meshes. Where no temporary file can be written
// the geometry stays in memory.
void FixedTargetRun::setSourceAsideUntilRerun()
{
    if (!settings_.decimation.preserveNormals)
        releaseNormalsAndTangents(source_);
    if (!parkedSource_.park(source_))
        infoStream(4) << "The source meshes stay in memory during the decimation: no temporary file could be written."
                      << std::endl;
}

// Decimates the target; a missed target is decimated once more from a fresh copy, with the
// target raised (positive increment) or without UV preservation (negative increment).
qvn::Result FixedTargetRun::decimateWithReruns()
{
    DecimateParameters parameters;
    // Both drivers keep the materials: a reset would give every decimated asset one default
    // material group.
    parameters.resetMaterials = false;
    convertCompactTargets(targets_, parameters);

    // A re-run starts again from a fresh copy of the source, which undoes the early reductions
    // for it. After remeshing it starts from the remeshed target instead: decimating the
    // source again would drop the remeshing, while the remesher's cell sizes (the bakers' cage
    // distances) and the targets, made absolute and compared with the remeshed counts, stay
    // those of the remeshed surface.
    Asset reducedCopy;
    const bool keepReduced = remeshed_ && settings_.decimationRerunIncrement != 0.0;
    if (keepReduced) {
        copyAsset(target_, reducedCopy);
        // Only a re-run reads the copy: its arrays wait in a temporary file meanwhile (or stay
        // in memory where none can be written). A remeshed target is large.
        parkedReducedCopy_.park(reducedCopy);
    }
    const Asset& rerunFrom = keepReduced ? reducedCopy : source_;

    if (remeshed_) {
        if (qvn::Result r = sampleRemeshedSurfaces(source_, target_, cellSizes_); !r.ok())
            return r;
    }
    switch (sourceUnreadAfterDecimation(&rerunFrom == &source_)) {
    case UnreadSource::kGeometry: releaseMeshGeometry(source_); break;
    case UnreadSource::kUntilRerun: setSourceAsideUntilRerun(); break;
    case UnreadSource::kNothing: break;
    }
    announceDecimation();
    const Clock::time_point start = Clock::now();
    if (qvn::Result r = decimateStep(target_, settings_, parameters, status_, metrics_, &wrapper_, decimate_); !r.ok())
        return r;

    bool warned = false;
    if (!status_.targetReached) {
        if (qvn::Result r = parkedReducedCopy_.restore(reducedCopy); !r.ok())
            return r;
        if (qvn::Result r = rerunWithRaisedTarget(parameters, rerunFrom); !r.ok())
            return r;
        if (!status_.targetReached) {
            warningStream(2) << "Decimation target could not be reached (decimated to " << status_.fraction * 100.0
                             << "%)." << std::endl;
            warned = true;
        }
    }
    if (status_.targetReached && status_.materialsLost) {
        warningStream(2) << "Materials were lost during decimation." << std::endl;
        warned = true;
    }
    // A negative increment asks for a re-run without UV preservation, after a warning only.
    if (warned && settings_.decimationRerunIncrement < 0.0) {
        if (qvn::Result r = parkedReducedCopy_.restore(reducedCopy); !r.ok())
            return r;
        return rerunWithoutUvs(parameters, rerunFrom, start);
    }
    // No re-run came: what was set aside is not read again.
    parkedSource_.discard();
    parkedReducedCopy_.discard();
    return {};
}

// With a positive increment and a count target, decimates a fresh copy to the raised target.
// A failed re-run fails the step: its target asset is not fit to go on with.
qvn::Result FixedTargetRun::rerunWithRaisedTarget(const DecimateParameters& missed, const Asset& rerunFrom)
{
    const double increment = settings_.decimationRerunIncrement;
    if (increment > 0.0) {
        // Without a count target there is nothing to raise: keep the result.
        const DecimateParameters raised = adjustDecimationTarget(missed, status_, increment);
        if (raised.targets[0].kind != TargetKind::kNone) {
            if (qvn::Result r = parkedSource_.restore(source_); !r.ok())
                return r;
            copyAsset(rerunFrom, target_);
            infoStream(3) << "Decimation target missed. Re-running decimation." << std::endl;
            return decimateStep(target_, settings_, raised, status_, metrics_, &wrapper_, decimate_);
        }
    }
    return {};
}

// The re-run's statistics node counts from the start of the first decimation.
qvn::Result FixedTargetRun::rerunWithoutUvs(const DecimateParameters& parameters, const Asset& rerunFrom,
                                            Clock::time_point start)
{
    if (qvn::Result r = parkedSource_.restore(source_); !r.ok())
        return r;
    copyAsset(rerunFrom, target_);
    qvn::Metrics node = qvn::Metrics::create();
    node.setType("decimate");
    CompactSettings withoutUvs = settings_;
    withoutUvs.keepMaterialsUVs = false;
    withoutUvs.keepTiledUVs = false;
    DecimateStatus fresh;
    if (qvn::Result r = decimate_(target_, withoutUvs, parameters, fresh, node, &wrapper_); !r.ok())
        return r;
    status_ = fresh;
    node.setReal("t", secondsSince(start));
    metrics_.addChild(node);
    return {};
}

void FixedTargetRun::skipDecimation()
{
    work_.decimationSkipped = true;
    status_.normalsPreserved = true;
    if (!meshesCleaned_)
        target_.cleanUpMeshes();
}

// Which target meshes have UVs and which keep them; invisible triangles go here when they go
// after the decimation.
void FixedTargetRun::selectUvMeshes()
{
    hasUvs_ = target_.markMeshesWithUvs(uvMask_);
    wrapper_.setStageRange(66, 2);
    if (settings_.occlusionCulling.runAfterDecimator)
        removeInvisibleTriangles(target_, settings_, metrics_, &wrapper_);
    target_.selectMeshesKeepingUvs(
        UvKeepOptions{settings_.keepMaterialsUVs, settings_.keepTiledUVs, settings_.tilingThreshold}, tiledMask_, true);
    work_.atlasGroups.clear();
}

// New UVs for the meshes that do not keep theirs, unwrapped and packed per atlas group.
qvn::Result FixedTargetRun::regenerateUvs()
{
    std::vector<AtlasGroup>& groups = work_.atlasGroups;
    if (settings_.regenerateUVs && settings_.bakeTextures) {
        for (std::size_t i = 0; i < target_.meshes.size(); ++i)
            if (!tiledMask_[i])
                target_.meshes[i]->clearUvSetsAndTangents();
        prepareAtlasGroups(source_, target_, settings_.atlasMode, settings_.baking.bakeNormalMap,
                           settings_.baking.bakeAmbientOcclusion, {false, false}, tiledMask_, groups);
    }
    if (groups.empty())
        return {};
    TimedNode unwrap("unwrap");
    for (AtlasGroup& group : groups) {
        if (qvn::Result r = qvn::unwrapAndPackAtlasGroup(target_, group.unwrapSet, settings_.unwrapping,
                                                         settings_.packing, group.meshUvSets, unwrap.node(), &wrapper_);
            !r.ok())
            return r;
    }
    unwrap.finish(metrics_);
    return {};
}

qvn::Result FixedTargetRun::resizeTexturesToDensity()
{
    source_.getMeshInstanceScales(scales_);
    if (!(settings_.pixelsPerUnitLength > 0.0))
        return {};
    return resizeTexturesByPixelDensity(target_, tiledMask_, scales_, settings_.pixelsPerUnitLength,
                                        settings_.powerOfTwoResolution);
}

// The materials as they were before baking, for the meshes that get new UVs.
void FixedTargetRun::keepUnbakedMaterials()
{
    unbakedGroups_.assign(target_.materialGroups.size(), nullptr);
    if (!hasUvs_)
        return;
    for (std::size_t i = 0; i < target_.meshes.size(); ++i) {
        if (tiledMask_[i])
            continue;
        for (const std::int32_t m : target_.meshes[i]->getMaterialIndices())
            if (m >= 0 && static_cast<std::size_t>(m) < target_.materialGroups.size() && target_.materialGroups[m])
                unbakedGroups_[m] = target_.materialGroups[m]->clone();
    }
}

// Atlas sizes; then the groups whose scale changed are re-packed, or, with an atlas factor
// other than 1, every group is packed into sub-atlases.
qvn::Result FixedTargetRun::sizeAndPackAtlases()
{
    std::vector<AtlasGroup>& groups = work_.atlasGroups;
    computeAtlasSize(source_, target_, scales_, settings_, settings_.powerOfTwoResolution,
                     settings_.pixelsPerUnitLength, nullptr, groups, false);
    if (groups.empty())
        return {};
    return settings_.atlasFactor == 1 ? repackRescaledGroups() : packSubAtlases();
}

qvn::Result FixedTargetRun::repackRescaledGroups()
{
    std::vector<AtlasGroup>& groups = work_.atlasGroups;
    const bool rescaled =
        std::any_of(groups.begin(), groups.end(), [](const AtlasGroup& g) { return g.unwrapSet.scale != 1.0; });
    if (!rescaled)
        return {};
    TimedNode repacking("repacking");
    for (AtlasGroup& group : groups) {
        if (group.unwrapSet.scale == 1.0)
            continue;
        if (qvn::Result r = qvn::repackAtlasGroup(target_, settings_.packing, group.unwrapSet, group.meshUvSets,
                                                  repacking.node(), &wrapper_);
            !r.ok())
            return r;
    }
    repacking.finish(metrics_);
    return {};
}

qvn::Result FixedTargetRun::packSubAtlases()
{
    for (AtlasGroup& group : work_.atlasGroups) {
        if (group.kind == 2)
            continue;
        if (qvn::Result r =
                packAtlasGroups(target_, group, settings_.atlasFactor, settings_.packing, metrics_, listener_);
            !r.ok())
            return r;
    }
    return {};
}

// Without a configured cage distance, the measured per-mesh distances decide it.
qvn::Result FixedTargetRun::measureCageDistance()
{
    cageRecord_.meshDistances.clear();
    cageRecord_.meshScales.clear();
    double distance = 0.0;
    qvn::Result r = collectCageDistances(source_, target_, status_.meshDeviations, cellSizes_, distance,
                                         cageRecord_.meshDistances, cageRecord_.meshScales);
    if (r.ok())
        cage_.resolve(distance);
    return r;
}

qvn::Result FixedTargetRun::resolveCageDistance()
{
    wrapper_.setStageRange(80, 1);
    if (!cage_.isSet() && !work_.atlasGroups.empty()) {
        if (qvn::Result r = measureCageDistance(); !r.ok())
            return r;
    }
    cageRecord_.distance = cage_.effective();
    cageRecord_.absolute = cage_.isAbsolute();
    return {};
}

void FixedTargetRun::bakeMaps()
{
    if (!settings_.bakeTextures && !settings_.baking.bakeAmbientOcclusion)
        return;
    if (settings_.bakeAoPerMaterial) {
        const qvn::Result r =
            bakeAmbientOcclusionPerMaterial(source_, target_, work_.atlasGroups, {}, settings_, cageRecord_,
                                            work_.bakedTextureLists, metrics_, &wrapper_);
        if (!r.ok())
            warningStream(2) << r.messageText() << "\n";
    } else {
        bakeAtlasTextures(source_, target_, work_.atlasGroups, {}, settings_, cageRecord_, hasUvs_, tiledMask_,
                          unbakedGroups_, work_.bakedTextureLists, metrics_, &wrapper_);
    }
}

// Drops the materials no mesh uses and simplifies each mesh's material assignment.
void FixedTargetRun::tidyMaterials()
{
    target_.removeUnreferencedMaterials(true);
    for (const auto& mesh : target_.meshes)
        mesh->simplifyMaterialAssignment();
}

// Normal maps for the meshes that kept their UVs, when the decimation did not keep normals.
qvn::Result FixedTargetRun::rebakeNormalMapsOfKeptUvs()
{
    if (!settings_.baking.bakeNormalMap || !hasUvs_ || status_.normalsPreserved)
        return {};
    infoStream(3) << "Re-baking normal maps..." << std::endl;
    std::vector<bool> mask(uvMask_.size(), false);
    for (std::size_t i = 0; i < uvMask_.size(); ++i)
        mask[i] = uvMask_[i] && target_.uvsWithinUnitRange(i, 0.0);
    std::vector<AtlasGroup> newGroups;
    std::vector<std::shared_ptr<qvnmat::Texture>> normalTextures;
    rebakeNormalMaps(source_, target_, mask, settings_.baking.recomputeNormals, newGroups, normalTextures);
    if (!cage_.isSet() && !newGroups.empty()) {
        if (qvn::Result r = measureCageDistance(); !r.ok())
            return r;
        cageRecord_.distance = cage_.effective();
        cageRecord_.absolute = cage_.isAbsolute();
    }
    CompactSettings rebake = settings_;
    rebake.clearPreservationFlags();
    work_.bakedTextureLists.clear();
    bakeAtlasTextures(source_, target_, newGroups, {}, rebake, cageRecord_, false, tiledMask_, unbakedGroups_,
                      work_.bakedTextureLists, metrics_, &wrapper_);
    for (AtlasGroup& group : newGroups)
        work_.atlasGroups.push_back(std::move(group));
    return {};
}

// Texture aggregation, split meshes merged back, material replacement and naming, and the
// source's skin weights and morph targets carried over.
void FixedTargetRun::finishTarget()
{
    if (settings_.aggregateTextures)
        aggregateTexturesIntoAtlases(target_, uvMask_, settings_);
    target_.mergeSplitMeshes();
    applyMaterialReplacer(settings_.materialReplacer, target_, metrics_);
    if (!work_.atlasGroups.empty())
        runMaterialNamingScript(target_, settings_);
    transferSkinWeights(source_, target_);
    transferMorphTargets(source_, target_);
}

qvn::Result runFixedTarget(Asset& source, Asset& target, const CompactSettings& settings,
                           std::vector<CompactTarget> targets, CompactWork& work, bool& outUsesTarget,
                           qvn::Metrics& metrics, ProgressListener* listener, const AssetDecimation& decimate)
{
    FixedTargetRun run(source, target, settings, std::move(targets), work, metrics, listener, decimate);
    if (qvn::Result r = run.prepareSource(); !r.ok())
        return r;
    // From here on only the target changes.
    copyAsset(source, target);
    outUsesTarget = true;

    run.earlyReductions();
    if (run.decimationNeeded(run.remeshAndResolveCounts())) {
        if (qvn::Result r = run.decimateWithReruns(); !r.ok())
            return r;
    } else {
        run.skipDecimation();
    }

    run.selectUvMeshes();
    if (qvn::Result r = run.regenerateUvs(); !r.ok())
        return r;
    if (qvn::Result r = run.resizeTexturesToDensity(); !r.ok())
        return r;
    run.keepUnbakedMaterials();
    if (qvn::Result r = run.sizeAndPackAtlases(); !r.ok())
        return r;
    if (qvn::Result r = run.resolveCageDistance(); !r.ok())
        return r;
    run.bakeMaps();
    run.tidyMaterials();
    if (qvn::Result r = run.rebakeNormalMapsOfKeptUvs(); !r.ok())
        return r;
    run.finishTarget();
    run.reportDone();
    return {};
}

} // namespace

qvn::Result decimateStep(Asset& target, const CompactSettings& settings, const DecimateParameters& parameters,
                         DecimateStatus& status, qvn::Metrics& metrics, ProgressListener* listener,
                         const AssetDecimation& decimate)
{
    TimedNode node("decimate");
    qvn::Result result = decimate(target, settings, parameters, status, node.node(), listener);
    node.finish(metrics);
    return result;
}

AnimationSimplificationTolerances keyReductionStart()
{
    AnimationSimplificationTolerances start;
    start.time = 1e-6;
    start.translation = 1e-6;
    start.rotation = 1e-5;
    start.scale = 1e-6;
    return start;
}

std::optional<AnimationSimplificationTolerances> keyReductionEnd(std::int32_t mode)
{
    AnimationSimplificationTolerances end = keyReductionStart();
    switch (mode) {
    case 0: end.rotation = 0.01; break;
    case 1:
        end.translation = 0.01;
        end.rotation = 0.1;
        end.scale = 0.01;
        break;
    case 2:
        end.translation = 0.1;
        end.rotation = 0.25;
        end.scale = 0.1;
        break;
    default: return std::nullopt;
    }
    return end;
}

qvn::Result collectCageDistances(const Asset& source, const Asset&, const std::vector<double>& deviations,
                                 const std::vector<double>& cellSizes, double& distance,
                                 std::vector<double>& meshDistances, std::vector<double>& meshScales)
{
    distance = 0.0;
    const std::size_t n = std::max(deviations.size(), cellSizes.size());
    if (n != source.meshes.size())
        return {};
    std::vector<double> scales;
    source.getMeshInstanceScales(scales);
    for (std::size_t i = 0; i < n; ++i) {
        double v = i < deviations.size() ? deviations[i] : 0.0;
        if (i < cellSizes.size())
            v = cellSizes[i] / usableScale(scales, i);
        meshDistances.push_back(v);
        meshScales.push_back(scales[i]);
        distance = std::max(distance, v);
    }
    return {};
}

std::optional<TextureSize> pixelDensitySize(std::uint64_t width, std::uint64_t height, double pixelsPerUnit,
                                            double density, std::int32_t powerOfTwoMode, const PowerOfTwoRounder& round)
{
    const double wanted = pixelsPerUnit * pixelsPerUnit * density;
    const double have = static_cast<double>(width) * static_cast<double>(height);
    if (!(have > wanted))
        return std::nullopt;
    const double k = std::sqrt(wanted) / std::sqrt(have);
    const auto side = [&](std::uint64_t size) {
        return round(static_cast<std::uint64_t>(std::llround(static_cast<double>(size) * k)), powerOfTwoMode);
    };
    const TextureSize size{side(width), side(height)};
    if (size.width == width || size.height == height)
        return std::nullopt;
    return size;
}

qvn::Result resizeTexturesByPixelDensity(Asset& target, const std::vector<bool>& tiledMask,
                                         const std::vector<double>& meshScales, double pixelsPerUnit,
                                         std::int32_t powerOfTwoMode)
{
    TextureCoverageMap densities;
    for (std::size_t i = 0; i < target.meshes.size() && i < tiledMask.size(); ++i)
        if (tiledMask[i])
            target.accumulateTextureCoverage(i, i < meshScales.size() ? meshScales[i] : 0.0, true, densities);
    if (densities.empty())
        return {};
    const PowerOfTwoRounder round = [](std::uint64_t size, std::int32_t mode) {
        return qvnx::image::roundToPowerOfTwo(size, mode);
    };

    TextureReplacementMap replacements;
    for (const auto& [instance, density] : densities) {
        const std::shared_ptr<qvnmat::Texture>& texture = instance ? instance->texture : nullptr;
        if (!texture || !texture->image || replacements.count(texture.get()))
            continue;
        const auto size = pixelDensitySize(texture->image->getWidth(), texture->image->getHeight(), pixelsPerUnit,
                                           density, powerOfTwoMode, round);
        if (!size)
            continue;
        std::shared_ptr<qvnmat::Texture> resized = qvnx::image::resizeTexture(*texture, size->width, size->height);
        if (!resized)
            continue;
        resized->name = texture->name;
        resized->sampler = texture->sampler;
        if (resized->image) {
            resized->image->setName(texture->image->getName());
            resized->image->setSourceName(texture->image->getSourceName());
        }
        replacements[texture.get()] = std::move(resized);
    }
    target.replaceTextures(replacements);
    return {};
}

qvn::Result compactToFixedTarget(Asset& source, Asset& target, const CompactSettings& settings,
                                 std::vector<CompactTarget> targets, CompactWork& work, bool& outUsesTarget,
                                 qvn::Metrics& metrics, ProgressListener* listener)
{
    return compactToFixedTarget(source, target, settings, std::move(targets), work, outUsesTarget, metrics, listener,
                                &decimateAsset);
}

qvn::Result compactToFixedTarget(Asset& source, Asset& target, const CompactSettings& settings,
                                 std::vector<CompactTarget> targets, CompactWork& work, bool& outUsesTarget,
                                 qvn::Metrics& metrics, ProgressListener* listener, const AssetDecimation& decimate)
{
    // Nothing asked: the caller exports the source.
    if (!settings.hasOperations) {
        infoStream(3) << "Skipping optimize\n";
        return {};
    }
    try {
        return runFixedTarget(source, target, settings, std::move(targets), work, outUsesTarget, metrics, listener,
                              decimate);
    } catch (const StepNotBuilt& error) {
        return qvn::Result::failure(error.what());
    }
}

} // namespace qvnx::ops
