#include "pipeline/MegabyteDriver.h"

#include "asset/Asset.h"
#include "compact_params/CageDistances.h"
#include "compact_params/DecimateRecords.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "core/NotBuilt.h"
#include "core/Progress.h"
#include "formats/FormatRegistry.h"
#include "formats/gltf/GltfExport.h"
#include "formats/gltf/GltfExportEstimate.h"
#include "formats/gltf/GltfWriteImages.h"
#include "image/ImageSizes.h"
#include "image/ktx2/Ktx2EncodingMemo.h"
#include "pipeline/CompactSteps.h"
#include "pipeline/Decimation.h"
#include "pipeline/FixedTargetDriver.h"
#include "pipeline/TargetConversion.h"
#include "raytrace/bake/AtlasBakeDrivers.h"
#include "uv/UnwrapDrivers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace qvnx::ops {

namespace {

constexpr double kMegabyte = 1048576.0;

// The run's percent at the end of the first fixed-target run and of the screen-size estimate;
// each size pass then takes this share off what is left below 100.
constexpr double kFirstRunPercent = 20.0;
constexpr double kEstimateRunPercent = 30.0;
constexpr double kPassShareLeft = 0.6;

double trianglesOf(const Asset& asset) { return static_cast<double>(countAssetTriangles(asset)); }

void clearTarget(Asset& target) { target.clearMeshAttributes(true, 1, true); }

// The bake drivers' per-slot baking resolutions, in the driver's slot array.
void bakingResolutionsOf(const Asset& source, const Asset& target, const CompactSettings& settings, SlotArray& out)
{
    qvn::SlotResolutions resolutions{};
    qvn::resolveBakingResolutions(source, target, settings, resolutions);
    static_assert(std::tuple_size_v<qvn::SlotResolutions> == std::tuple_size_v<SlotArray>);
    std::copy(resolutions.begin(), resolutions.end(), out.begin());
}

// The single-target list a fixed-target run gets.
std::vector<CompactTarget> singleTarget(TargetKind kind, bool isPercentage, double value)
{
    return {CompactTarget{kind, isPercentage, value}};
}

} // namespace

bool prepareGltfExportContext(GltfExportContext& context, const std::optional<settings::SExport>& entry)
{
    if (!entry)
        return false;
    context.entry = entry;
    if (const settings::SGltfExport* gltf = gltf::gltfAlternativeOf(*entry)) {
        context.gltf = *gltf;
        context.excludePbrExtensions = gltf->pbrMaterial.excludePbrExtensions.value;
        context.textureOptions = gltf::makeGltfTextureExportOptions(gltf::gltfTextureReuseMode(*entry),
                                                                    entry->preserveTextureFilenames.value, *gltf);
        return true;
    }
    if (const settings::SGltfExport* glb = gltf::glbAlternativeOf(*entry))
        context.gltf = *glb;
    else if (const settings::SGltfExport* vrm = gltf::vrmAlternativeOf(*entry))
        context.gltf = *vrm;
    return false;
}

bool measureGeometryBytes(const Asset& asset, const GltfExportContext& context, double& meshBytes,
                          double& animationBytes)
{
    Asset copy;
    copy.copyFrom(asset);
    if (!copy.convertMaterialGroupsToGltf())
        return false;
    settings::SExport entry;
    if (context.entry) {
        entry = *context.entry;
    } else {
        settings::SGltf gltf;
        entry.format.emplaceAlternative(std::move(gltf));
    }
    qvn::Metrics report = qvn::Metrics::create();
    GltfSizeCounters counters{0, 0};
    // The measurement writes no file and no line; a failing writer would be reported by the
    // export itself.
    if (!gltf::measureGlbSize(copy, entry, report, counters))
        return false;
    meshBytes = static_cast<double>(counters.first - std::min(counters.first, counters.second));
    animationBytes = static_cast<double>(counters.second);
    return true;
}

void measureExportSizes(const Asset& asset, const GltfExportContext& context, ExportSizes& sizes,
                        gltf::TextureSizeCache* cache)
{
    sizes.slotBytes.clear();
    sizes.textureBytes = static_cast<double>(gltf::estimateGltfExportSize(
        asset, sizes.slotBytes, context.textureOptions, context.gltf, context.excludePbrExtensions, cache));
    measureGeometryBytes(asset, context, sizes.meshBytes, sizes.animationBytes);
}

SizeRunInputs::SizeRunInputs(const CompactSettings& compactSettings, const MegabyteSeams& seams)
    : settings(compactSettings), measure(seams.measure),
      decimate(seams.decimate ? seams.decimate : AssetDecimation(decimateAsset)),
      bakingResolutions(seams.bakingResolutions ? seams.bakingResolutions : BakingResolutions(bakingResolutionsOf)),
      useSizeCache(seams.useSizeCache)
{
}

void SizeRunInputs::measureSizes(const Asset& asset, ExportSizes& sizes)
{
    gltf::TextureSizeCache* cache = useSizeCache ? &sizeCache : nullptr;
    if (measure)
        measure(asset, exportContext, cache, sizes);
    else
        measureExportSizes(asset, exportContext, sizes, cache);
}

namespace {

// Measures a fixed-target result as the budget's first estimate; the animation bytes go to
// the budget too (not part of the fit, but written: the files as written are checked against
// the limit).
void measureFirstEstimate(SizeRunInputs& inputs, SizeBudget& budget, const Asset& target)
{
    ExportSizes sizes;
    inputs.measureSizes(target, sizes);
    SizeEstimate& estimate = budget.firstEstimate;
    estimate.textureBytes = sizes.textureBytes;
    estimate.meshBytes = sizes.meshBytes;
    const double all = sizes.textureBytes + sizes.meshBytes;
    if (all > 0.0) {
        estimate.textureShare = sizes.textureBytes / all;
        estimate.meshShare = sizes.meshBytes / all;
    }
    estimate.triangleCount = trianglesOf(target);
    budget.animationBytes = sizes.animationBytes;
}

// Measures the result of a pass and decides whether another follows; before a restart the
// texture bookkeeping is rebuilt from the measured bytes.
void evaluateResult(SizeRunInputs& inputs, SizeBudget& budget, PassLog& log, const Asset& target)
{
    log.restartReason = RestartReason::Done;
    ExportSizes sizes;
    sizes.meshBytes = budget.meshBytes;
    sizes.animationBytes = budget.animationBytes;
    inputs.measureSizes(target, sizes);
    budget.textureBytes = sizes.textureBytes;
    budget.meshBytes = sizes.meshBytes;
    budget.animationBytes = sizes.animationBytes;
    double total = 0.0;
    if (!budget.fits(total))
        log.restartReason = RestartReason::TooBig;
    else if (log.passIndex < 2 && total < 0.8 * budget.limitBytes())
        log.restartReason = RestartReason::TooSmall;
    if (log.restartReason != RestartReason::Done)
        budget.rebuildTextureBookkeeping(target, sizes.slotBytes);
}

} // namespace

qvn::Result runRestartLoop(SizeRunInputs& inputs, SizeBudget& budget, PassLog& log, Asset& target, const SizePass& pass)
{
    bool animationWarned = false;
    while (true) {
        evaluateResult(inputs, budget, log, target);
        if (!animationWarned && budget.animationBytes > 5.0) {
            warningStream(2) << "This model contains " << budget.animationBytes / kMegabyte
                             << " mb of animation data not included in the megabyte target." << std::endl;
            animationWarned = true;
        }
        if (!log.passesLeft() || log.restartReason == RestartReason::Done) {
            target.removeUnreferencedMaterials(true);
            return {};
        }
        ++log.passIndex;
        infoStream(3) << (log.restartReason == RestartReason::TooSmall
                              ? "Restarting compression because result was too small."
                              : "Restarting compression because result was too big.")
                      << std::endl;
        if (qvn::Result r = pass(budget, log); !r.ok())
            return r;
    }
}

void restoreWorkingAsset(const std::vector<std::shared_ptr<Mesh>>& savedMeshes, const Asset& source, Asset& target,
                         bool& cleaned)
{
    cleaned = false;
    target.copyFrom(source);
    if (!savedMeshes.empty() && target.meshes.size() == savedMeshes.size()) {
        for (std::size_t i = 0; i < target.meshes.size(); ++i)
            target.meshes[i] = std::make_shared<Mesh>(*savedMeshes[i]);
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// The settings a pass works with. While the run keeps the source's UVs and materials, every
// pass keeps them too; once it has given them up, the pass unwraps new UVs and bakes the
// source's materials onto them, as the bake road does: kept textures on new UVs would land
// on the wrong texels.
CompactSettings passSettingsOf(const CompactSettings& settings, bool uvPreservationDropped)
{
    CompactSettings pass = settings;
    if (uvPreservationDropped && (settings.keepMaterialsUVs || settings.keepTiledUVs)) {
        pass.keepMaterialsUVs = false;
        pass.keepTiledUVs = false;
        pass.regenerateUVs = true;
        pass.bakeTextures = true;
    }
    return pass;
}

// One size pass: the steps in the order the pass calls them, over the run's size budget and
// pass log, and what the steps hand each other.
class SizePassRun {
public:
    SizePassRun(const SizeRunInputs& inputs, SizeBudget& budget, PassLog& log, Asset& source, Asset& target,
                qvn::Metrics& metrics, ProgressListenerWrapper& progress)
        : inputs_(inputs), settings_(passSettingsOf(inputs.settings, log.uvPreservationDropped)), budget_(budget),
          log_(log), source_(source), target_(target), metrics_(metrics), progress_(progress)
    {
        // The atlas textures of the last pass were noted in the bookkeeping its evaluation
        // rebuilt; this pass notes its own.
        budget_.passAtlasTextures.clear();
    }

    void giveUpUvPreservationWhenStuck();
    bool applyPassBudgets();
    void reduceTextures(bool force);
    void removeSmallFeatures();
    bool chooseDecimationTarget(bool force, double& t);
    qvn::Result decimateOrClean(bool considered, double t);
    void cullAfterDecimation();
    void resizeKeptTextures();
    void keepUvs();
    qvn::Result buildAtlasGroups();
    void sizeAtlasTextures();
    void bakeAndFinish();

private:
    double limit() const { return budget_.limitBytes(); }
    bool bakes() const { return settings_.bakeTextures || settings_.baking.bakeAmbientOcclusion; }
    bool setBudgets(double mesh, double texture, bool keepMesh)
    {
        return budget_.setBudgets(mesh, texture, keepMesh, log_.uvPreservationDropped);
    }
    void resetSlotSizes(std::int32_t minimum, std::int32_t maximum);
    qvn::Result decimate(double t);
    qvn::Result decimateOnce(double t);
    void restoreAndCull();

    const SizeRunInputs& inputs_;
    CompactSettings settings_;
    SizeBudget& budget_;
    PassLog& log_;
    Asset& source_;
    Asset& target_;
    qvn::Metrics& metrics_;
    ProgressListenerWrapper& progress_;

    bool restored_ = false;
    bool cleaned_ = false;
    bool texturesChanged_ = false;
    bool halvedSlot_ = false;
    bool geometryChanged_ = false;
    std::vector<bool> uvMask_;
    bool anyMeshHasUvs_ = false;
    std::vector<bool> keepMask_;
    std::vector<AtlasGroup> atlasGroups_;
    std::vector<std::vector<std::shared_ptr<qvnmat::Texture>>> created_;
};

// After a pass whose decimation stopped short, either gives up UV preservation (a full
// restart) or gives the textures everything the mesh does not use.
void SizePassRun::giveUpUvPreservationWhenStuck()
{
    if (!log_.followsAStop())
        return;
    if (budget_.meshBytes > 0.8 * limit()) {
        warningStream(2) << "Model cannot fit given target size with UV and tiled texture preservation (mesh data "
                            "would be "
                         << budget_.meshBytes / kMegabyte
                         << "mb). Will restart compact operation without UV preservation and baking." << std::endl;
        log_.dropUvPreservation();
        settings_ = passSettingsOf(inputs_.settings, true);
        budget_.textureInfos.clear();
        budget_.groupStats.clear();
        budget_.atlasTextureHistory.clear();
    } else {
        setBudgets(-1.0, limit() - budget_.meshBytes, false);
    }
}

void SizePassRun::resetSlotSizes(std::int32_t minimum, std::int32_t maximum)
{
    if (minimum > maximum)
        return;
    SlotArray resolutions = budget_.slotSizes;
    inputs_.bakingResolutions(source_, target_, settings_, resolutions);
    budget_.resetSlotSizes(resolutions, minimum, maximum);
}

// Budgets and slot sizes by pass; returns whether the texture reduction must take a step.
bool SizePassRun::applyPassBudgets()
{
    if (log_.passIndex == 0) {
        restoreWorkingAsset(inputs_.savedMeshes, source_, target_, cleaned_);
        restored_ = true;
        budget_.triangleCount = trianglesOf(target_);
        resetSlotSizes(1024, 1024);
        setBudgets(budget_.megabyteLimit * budget_.firstEstimate.meshShare * kMegabyte * 0.95,
                   budget_.megabyteLimit * budget_.firstEstimate.textureShare * kMegabyte * 0.95, false);
        return false;
    }
    if (log_.passIndex == 1) {
        if (budget_.textureBytes < 1e-6) {
            setBudgets(limit() * 0.95, 0.0, false);
            resetSlotSizes(0, 0);
        } else if (budget_.faceCap == 0.0 || std::abs(budget_.faceCap - budget_.triangleCount) > 3.0) {
            setBudgets(budget_.meshBudget, budget_.textureBudget, false);
            resetSlotSizes(8192, 8192);
        } else {
            setBudgets(-1.0, (limit() - budget_.meshBytes) * 0.95, true);
            resetSlotSizes(8192, 8192);
        }
        return false;
    }
    if (log_.restartReason == RestartReason::TooSmall) {
        setBudgets(std::max(budget_.meshBudget, limit() - 1.1 * budget_.textureBytes), 1.1 * budget_.textureBytes,
                   false);
        return false;
    }
    return log_.restartReason == RestartReason::TooBig && !(budget_.meshBytes > budget_.meshBudget);
}

void SizePassRun::reduceTextures(bool force)
{
    if (log_.passIndex == 0)
        return;
    if (log_.passIndex == 1)
        budget_.predictTextureBytes();
    const TextureReduction reduction = budget_.reduceTextures(force);
    texturesChanged_ = reduction.changed;
    halvedSlot_ = reduction.halvedSlot;
    if (reduction.normalSkipped)
        infoStream(3) << "Skipping normal texture due to low resolution." << std::endl;
}

void SizePassRun::removeSmallFeatures()
{
    bool smallCleaned = false;
    if (removeSmallFeaturesStep(settings_, target_, smallCleaned, metrics_, &progress_))
        geometryChanged_ = true;
    if (smallCleaned)
        cleaned_ = true;
}

// The triangle target of this pass; false when the pass does not decimate.
bool SizePassRun::chooseDecimationTarget(bool force, double& t)
{
    if (log_.uvStopPass != -1 || force)
        return false;
    double b = -1.0;
    if (log_.passIndex >= 1) {
        if (budget_.triangleCount > 0.0)
            b = budget_.meshBytes / budget_.triangleCount;
    } else if (budget_.firstEstimate.meshBytes >= 0.0 && budget_.firstEstimate.triangleCount >= 1.0) {
        b = budget_.firstEstimate.meshBytes / budget_.firstEstimate.triangleCount;
    }
    t = b > 0.0 ? budget_.meshBudget / b : std::min(50000.0, 0.5 * budget_.triangleCount);
    if (budget_.faceCap > 0.0)
        t = std::min(budget_.faceCap, t);
    if (log_.passIndex >= 1) {
        if (log_.restartReason == RestartReason::TooBig) {
            if (!(budget_.meshBytes > budget_.meshBudget))
                return false;
            t = std::min(0.9 * budget_.triangleCount, t);
        } else if (log_.restartReason == RestartReason::TooSmall && budget_.triangleCount >= t) {
            return false;
        }
        restoreAndCull();
    }
    return true;
}

void SizePassRun::restoreAndCull()
{
    restoreWorkingAsset(inputs_.savedMeshes, source_, target_, cleaned_);
    restored_ = true;
    removeSmallFeaturesStep(settings_, target_, cleaned_, metrics_, &progress_);
    if (settings_.occlusionCulling.enabled && !settings_.occlusionCulling.runAfterDecimator) {
        removeInvisibleTriangles(target_, settings_, metrics_, &progress_);
        budget_.triangleCount = trianglesOf(target_);
    }
}

// Decimates to `t` when the pass decimates and the target has more triangles; otherwise a
// working asset restored from the source is cleaned up.
qvn::Result SizePassRun::decimateOrClean(bool considered, double t)
{
    progress_.setStageRange(33.0, 1);
    if (considered && t < trianglesOf(target_))
        return decimate(t);
    if (restored_) {
        if (!cleaned_)
            target_.cleanUpMeshes();
        geometryChanged_ = true;
    }
    return {};
}

qvn::Result SizePassRun::decimateOnce(double t)
{
    CompactSettings relaxed = settings_;
    relaxed.clearPreservationFlags();
    // The UVs the pass keeps stay through its decimation: a decimation without them would
    // leave the kept textures on UVs they were not made for and the per-triangle materials to
    // the default one.
    relaxed.keepMaterialsUVs = settings_.keepMaterialsUVs;
    relaxed.keepTiledUVs = settings_.keepTiledUVs;
    DecimateParameters parameters;
    parameters.targets = {CompactTarget{TargetKind::kFaces, false, t}, CompactTarget{TargetKind::kNone, false, 0.0}};
    parameters.resetMaterials = false;
    parameters.targetTolerance = 1.0;
    DecimateStatus status;
    return decimateStep(target_, relaxed, parameters, status, metrics_, &progress_, inputs_.decimate);
}

qvn::Result SizePassRun::decimate(double t)
{
    infoStream(3) << "Decimating meshes." << std::endl;
    if (qvn::Result r = decimateOnce(t); !r.ok())
        return r;
    budget_.triangleCount = trianglesOf(target_);
    if (budget_.triangleCount > 1.05 * t) {
        const double stoppedAt = budget_.triangleCount;
        infoStream(3) << "Mesh decimiation stopped at " << static_cast<std::uint64_t>(stoppedAt)
                      << " triangles and cannot reduce further due to UV preservation." << std::endl;
        log_.uvStopPass = log_.passIndex;
        restoreAndCull();
        if (qvn::Result r = decimateOnce(1.2 * stoppedAt); !r.ok())
            return r;
        budget_.triangleCount = trianglesOf(target_);
    }
    geometryChanged_ = true;
    return {};
}

// Which meshes have UVs; invisible triangles go here when they go after the decimation.
void SizePassRun::cullAfterDecimation()
{
    anyMeshHasUvs_ = target_.markMeshesWithUvs(uvMask_);
    if (geometryChanged_ && settings_.occlusionCulling.enabled && settings_.occlusionCulling.runAfterDecimator) {
        removeInvisibleTriangles(target_, settings_, metrics_, &progress_);
        budget_.triangleCount = trianglesOf(target_);
    }
}

void SizePassRun::resizeKeptTextures()
{
    if (texturesChanged_)
        budget_.resizeKeptTextures(target_, inputs_.exportContext.gltf);
}

void SizePassRun::keepUvs()
{
    target_.selectMeshesKeepingUvs(
        UvKeepOptions{settings_.keepMaterialsUVs, settings_.keepTiledUVs, settings_.tilingThreshold}, keepMask_, true);
    keepMask_.resize(target_.meshes.size(), false);
    for (std::size_t i = 0; i < target_.meshes.size(); ++i) {
        if (!keepMask_[i]) {
            target_.meshes[i]->clearUvSetsAndTangents();
            geometryChanged_ = true;
        }
    }
}

qvn::Result SizePassRun::buildAtlasGroups()
{
    prepareAtlasGroups(source_, target_, settings_.atlasMode, settings_.baking.bakeNormalMap,
                       settings_.baking.bakeAmbientOcclusion, {false, halvedSlot_}, keepMask_, atlasGroups_);
    progress_.setStageRange(66.0, 1);
    // New UVs are made only for a bake that fills them: without one the materials would keep
    // textures laid out for the old UVs.
    if (!bakes())
        atlasGroups_.clear();
    if (!geometryChanged_ || atlasGroups_.empty())
        return {};
    const Clock::time_point start = Clock::now();
    qvn::Metrics node = qvn::Metrics::create();
    node.setType("unwrap");
    for (AtlasGroup& group : atlasGroups_) {
        if (qvn::Result r = qvn::unwrapAndPackAtlasGroup(target_, group.unwrapSet, settings_.unwrapping,
                                                         settings_.packing, group.meshUvSets, node, &progress_);
            !r.ok())
            return r;
    }
    node.setReal("t", std::chrono::duration<double>(Clock::now() - start).count());
    metrics_.addChild(node);
    return {};
}

void SizePassRun::sizeAtlasTextures()
{
    bool rounded = false;
    if (atlasGroups_.size() > 1) {
        std::vector<double> scales;
        source_.getMeshInstanceScales(scales);
        const std::vector<std::int32_t> baseSizes(budget_.slotSizes.begin(), budget_.slotSizes.end());
        computeAtlasSize(source_, target_, scales, settings_, 2, 0.0, &baseSizes, atlasGroups_, true);
        rounded = true;
    } else {
        // The passes round down whatever the configured mode, so that rounding cannot push a
        // size over its budget; the configured mode itself is left as it is.
        std::int32_t mode = settings_.powerOfTwoResolution;
        if (mode != 0) {
            mode = 2;
            rounded = true;
        }
        for (AtlasGroup& group : atlasGroups_) {
            for (std::int32_t slot = 0; slot < kAttributeSlotCount; ++slot) {
                const auto side = static_cast<std::int32_t>(
                    image::roundToPowerOfTwo(static_cast<std::uint64_t>(budget_.slotSizes[slot]), mode));
                group.atlasSizes[slot] = {side, side};
            }
        }
    }
    if (log_.passIndex >= 1) {
        if (rounded) {
            clampAtlasSizes(atlasGroups_, inputs_.exportContext.gltf);
            budget_.upgradeCheapSlots(atlasGroups_);
        }
        clampAtlasSizes(atlasGroups_, inputs_.exportContext.gltf);
    }
    progress_.setStageRange(80.0, 1);
}

void SizePassRun::bakeAndFinish()
{
    SlotSizes resolutions;
    for (std::int32_t slot = 0; slot < kAttributeSlotCount; ++slot)
        if (budget_.slotSizes[slot] > 0)
            resolutions[slot] = {budget_.slotSizes[slot], budget_.slotSizes[slot]};
    if (bakes()) {
        // No distance in scene units: the bake estimates the cage from source and target, as
        // the fixed-target run does after a decimation without deviation. A distance of 0 as a
        // fraction of the source size would search nowhere and leave every texel unset.
        CageDistances cage;
        cage.distance = 0.0;
        cage.absolute = true;
        MaterialGroupList snapshots;
        bakeAtlasTextures(source_, target_, atlasGroups_, resolutions, settings_, cage, anyMeshHasUvs_, keepMask_,
                          snapshots, created_, metrics_, &progress_);
    }
    if (settings_.aggregateTextures)
        aggregateTexturesIntoAtlases(target_, uvMask_, settings_);
    target_.mergeSplitMeshes();
    applyMaterialReplacer(settings_.materialReplacer, target_, metrics_);
    budget_.recordAtlasTextures(atlasGroups_.size(), created_);
    transferSkinWeights(source_, target_);
    transferMorphTargets(source_, target_);
}

qvn::Result runSizePassSteps(const SizeRunInputs& inputs, SizeBudget& budget, PassLog& log, Asset& source,
                             Asset& target, qvn::Metrics& metrics, ProgressListenerWrapper& progress)
{
    SizePassRun pass(inputs, budget, log, source, target, metrics, progress);
    pass.giveUpUvPreservationWhenStuck();
    const bool force = pass.applyPassBudgets();
    pass.reduceTextures(force);
    pass.removeSmallFeatures();
    double t = 0.0;
    const bool considered = pass.chooseDecimationTarget(force, t);
    if (qvn::Result r = pass.decimateOrClean(considered, t); !r.ok())
        return r;
    pass.cullAfterDecimation();
    pass.resizeKeptTextures();
    pass.keepUvs();
    if (qvn::Result r = pass.buildAtlasGroups(); !r.ok())
        return r;
    pass.sizeAtlasTextures();
    pass.bakeAndFinish();
    return {};
}

// One file-size run: its passes in the order the driver calls them, over the size budget and
// the pass log. The first fixed-target pass prepares the source; every later pass starts
// again from it (or from the remeshed meshes saved then) and changes only the target.
class FileSizeRun {
public:
    FileSizeRun(Asset& source, Asset& target, const CompactSettings& settings, std::vector<CompactTarget> targets,
                bool& outUsesTarget, qvn::Metrics& metrics, ProgressListener* listener, const MegabyteSeams& seams)
        : source_(source), target_(target), settings_(settings), targets_(std::move(targets)),
          outUsesTarget_(outUsesTarget), metrics_(metrics), inputs_(settings, seams), progress_(listener)
    {
        metrics_.setType("compact_megabyte");
    }

    bool findLimit();
    void handBackACopy();
    qvn::Result firstFixedTargetPass();
    bool firstResultFits() const;
    qvn::Result screenSizeEstimatePass();
    void capFaces();
    qvn::Result firstSizePass();
    qvn::Result restartPasses();
    void handBackTarget();
    void markHandedBack();
    void reportDone() { progress_.emitUpdate(100.0); }

private:
    qvn::Result sizePass(SizeBudget& budget, PassLog& log);
    const CompactTarget* lastTargetOf(TargetKind kind) const;

    Asset& source_;
    Asset& target_;
    const CompactSettings& settings_;
    std::vector<CompactTarget> targets_;
    bool& outUsesTarget_;
    qvn::Metrics& metrics_;
    SizeRunInputs inputs_;
    SizeBudget budget_;
    PassLog log_;
    // The run's progress: the fixed-target runs and every size pass are phases of it, so
    // that its percent only rises, from the first run to 100 at the end.
    ProgressListenerWrapper progress_;
    int passesRun_ = 0;
};

// Of several targets of one kind the last one counts.
const CompactTarget* FileSizeRun::lastTargetOf(TargetKind kind) const
{
    const auto last =
        std::find_if(targets_.rbegin(), targets_.rend(), [kind](const CompactTarget& t) { return t.kind == kind; });
    return last == targets_.rend() ? nullptr : &*last;
}

// The limit of the file-size target and the export the measurement imitates; false (with a
// warning) when there is no limit above 0.
bool FileSizeRun::findLimit()
{
    const CompactTarget* megabyteTarget = lastTargetOf(TargetKind::kMegabytes);
    if (megabyteTarget == nullptr || !(megabyteTarget->value > 0.0)) {
        warningStream(2) << "The megabyte limit is 0 or less, cannot continue." << std::endl;
        return false;
    }
    prepareGltfExportContext(inputs_.exportContext, findGltfExportSettings());
    budget_.megabyteLimit = megabyteTarget->value;
    return true;
}

void FileSizeRun::handBackACopy()
{
    copyAsset(source_, target_);
    outUsesTarget_ = true;
}

// The other targets (100 % of the faces when there are none) as a fixed-target run, whose
// result is measured as the first estimate.
qvn::Result FileSizeRun::firstFixedTargetPass()
{
    std::vector<CompactTarget> others;
    for (const CompactTarget& t : targets_)
        if (t.kind != TargetKind::kMegabytes)
            others.push_back(t);
    if (others.empty())
        others = singleTarget(TargetKind::kFaces, true, 100.0);
    CompactWork work;
    work.keepRemeshedMeshes = true;
    progress_.setStageRange(kFirstRunPercent, 1);
    if (qvn::Result r = compactToFixedTarget(source_, target_, settings_, others, work, outUsesTarget_, metrics_,
                                             &progress_, inputs_.decimate);
        !r.ok())
        return r;
    inputs_.savedMeshes = std::move(work.remeshedMeshes);
    measureFirstEstimate(inputs_, budget_, target_);
    return {};
}

bool FileSizeRun::firstResultFits() const
{
    double total = 0.0;
    return budget_.fits(total);
}

// The first result is too big: the estimate comes from a run to a 500-pixel screen size. It
// runs on a copy of the prepared source, so that the source is not prepared a second time
// (a split after a flatten would change its mesh count after the remeshed meshes were saved).
qvn::Result FileSizeRun::screenSizeEstimatePass()
{
    clearTarget(target_);
    budget_.firstEstimate = SizeEstimate{};
    Asset preparedCopy;
    preparedCopy.copyFrom(source_);
    CompactWork work;
    bool usesTarget = false;
    progress_.setStageRange(kEstimateRunPercent, 1);
    if (qvn::Result r = compactToFixedTarget(preparedCopy, target_, settings_,
                                             singleTarget(TargetKind::kScreenPixels, false, 500.0), work, usesTarget,
                                             metrics_, &progress_, inputs_.decimate);
        !r.ok())
        return r;
    measureFirstEstimate(inputs_, budget_, target_);
    clearTarget(target_);
    return {};
}

// A face target next to the file-size target caps every pass's triangle count.
void FileSizeRun::capFaces()
{
    if (const CompactTarget* faceTarget = lastTargetOf(TargetKind::kFaces))
        budget_.faceCap = fileSizeFaceCap(*faceTarget, trianglesOf(source_));
}

// Each size pass takes a part of what is left of the run's percent: the number of passes
// is not known beforehand, and the percent must reach 100 only at the end.
qvn::Result FileSizeRun::sizePass(SizeBudget& budget, PassLog& log)
{
    ++passesRun_;
    progress_.setStageRange(100.0 - (100.0 - kEstimateRunPercent) * std::pow(kPassShareLeft, passesRun_), 1);
    ProgressListenerWrapper pass(&progress_);
    qvn::Result r = runSizePass(inputs_, budget, log, source_, target_, metrics_, pass);
    pass.emitUpdate(100.0);
    return r;
}

qvn::Result FileSizeRun::firstSizePass()
{
    // The first fixed-target run has prepared the source already; flattening and splitting
    // again would change its meshes after the remeshed copies were saved.
    removeFlatTextures(settings_, source_);
    return sizePass(budget_, log_);
}

// The node keeps the type the fixed-target runs gave it: only a run that stops before them
// reads "compact_megabyte".
qvn::Result FileSizeRun::restartPasses()
{
    return runRestartLoop(inputs_, budget_, log_, target_,
                          [&](SizeBudget& budget, PassLog& log) { return sizePass(budget, log); });
}

void FileSizeRun::handBackTarget()
{
    outUsesTarget_ = true;
    markHandedBack();
}

// The asset the caller exports carries the mark, so that writers that cannot honour a
// file-size target can say so.
void FileSizeRun::markHandedBack() { (outUsesTarget_ ? target_ : source_).compactedToMegabytes = true; }

qvn::Result runFileSize(Asset& source, Asset& target, const CompactSettings& settings,
                        std::vector<CompactTarget> targets, bool& outUsesTarget, qvn::Metrics& metrics,
                        ProgressListener* listener, const MegabyteSeams& seams)
{
    FileSizeRun run(source, target, settings, std::move(targets), outUsesTarget, metrics, listener, seams);
    if (!run.findLimit()) {
        run.handBackACopy();
        return {};
    }
    if (qvn::Result r = run.firstFixedTargetPass(); !r.ok())
        return r;
    if (run.firstResultFits()) {
        run.markHandedBack();
        run.reportDone();
        return {};
    }
    if (qvn::Result r = run.screenSizeEstimatePass(); !r.ok())
        return r;
    run.capFaces();
    if (qvn::Result r = run.firstSizePass(); !r.ok())
        return r;
    if (qvn::Result r = run.restartPasses(); !r.ok())
        return r;
    run.handBackTarget();
    run.reportDone();
    return {};
}

} // namespace

qvn::Result runSizePass(const SizeRunInputs& inputs, SizeBudget& budget, PassLog& log, Asset& source, Asset& target,
                        qvn::Metrics& metrics, ProgressListenerWrapper& progress)
{
    try {
        return runSizePassSteps(inputs, budget, log, source, target, metrics, progress);
    } catch (const qvn::NotBuiltError& error) {
        return qvn::Result::failure(error.what());
    }
}

qvn::Result compactToMegabyteTarget(Asset& source, Asset& target, const CompactSettings& settings,
                                    std::vector<CompactTarget> targets, bool& outUsesTarget, qvn::Metrics& metrics,
                                    ProgressListener* listener, const MegabyteSeams& seams)
{
    // Every measurement encodes the textures again: each distinct KTX2 encoding of the run runs
    // basisu once (the compact command keeps the memo on for the export that follows).
    const image::ScopedKtx2EncodingMemo ktx2Memo;
    try {
        return runFileSize(source, target, settings, std::move(targets), outUsesTarget, metrics, listener, seams);
    } catch (const qvn::NotBuiltError& error) {
        return qvn::Result::failure(error.what());
    }
}

qvn::Result compactToMegabyteTarget(Asset& source, Asset& target, const CompactSettings& settings,
                                    std::vector<CompactTarget> targets, bool& outUsesTarget, qvn::Metrics& metrics,
                                    ProgressListener* listener)
{
    return compactToMegabyteTarget(source, target, settings, std::move(targets), outUsesTarget, metrics, listener,
                                   MegabyteSeams{});
}

} // namespace qvnx::ops
