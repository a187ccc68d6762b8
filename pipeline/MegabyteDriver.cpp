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
#include <cstdint>

namespace qvnx::ops {

namespace {

constexpr double kMegabyte = 1048576.0;
constexpr std::int32_t kLastPass = 13;

double trianglesOf(const Asset& asset) { return static_cast<double>(countAssetTriangles(asset)); }

void clearTarget(Asset& target) { target.clearMeshAttributes(true, 1, true); }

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

namespace {

void measureWithState(MegabyteCompactState& state, const Asset& target, ExportSizes& sizes)
{
    gltf::TextureSizeCache* cache = state.useSizeCache ? &state.sizeCache : nullptr;
    if (state.measure)
        state.measure(target, state.exportContext, cache, sizes);
    else
        measureExportSizes(target, state.exportContext, sizes, cache);
}

} // namespace

void estimateCompactedSize(MegabyteCompactState& state, const Asset& target, SizeEstimate& estimate)
{
    ExportSizes sizes;
    measureWithState(state, target, sizes);
    estimate.textureBytes = sizes.textureBytes;
    estimate.meshBytes = sizes.meshBytes;
    const double all = sizes.textureBytes + sizes.meshBytes;
    if (all > 0.0) {
        estimate.textureShare = sizes.textureBytes / all;
        estimate.meshShare = sizes.meshBytes / all;
    }
    estimate.triangleCount = trianglesOf(target);
    // Not part of the fit, but written (the files as written are checked against the limit).
    state.animationBytes = sizes.animationBytes;
}

bool fitsMegabyteLimit(const MegabyteCompactState& state, double& total)
{
    double texture = state.textureBytes;
    double mesh = state.meshBytes;
    if (texture == 0.0 && mesh == 0.0) {
        texture = state.firstEstimate.textureBytes;
        mesh = state.firstEstimate.meshBytes;
    }
    total = texture + mesh + state.fixedOverheadBytes;
    return total <= state.limitBytes();
}

void evaluateMegabyteResult(MegabyteCompactState& state, const Asset& target)
{
    state.restartReason = RestartReason::Done;
    ExportSizes sizes;
    sizes.meshBytes = state.meshBytes;
    sizes.animationBytes = state.animationBytes;
    measureWithState(state, target, sizes);
    state.textureBytes = sizes.textureBytes;
    state.meshBytes = sizes.meshBytes;
    state.animationBytes = sizes.animationBytes;
    double total = 0.0;
    if (!fitsMegabyteLimit(state, total))
        state.restartReason = RestartReason::TooBig;
    else if (state.passIndex < 2 && total < 0.8 * state.limitBytes())
        state.restartReason = RestartReason::TooSmall;
    if (state.restartReason != RestartReason::Done)
        rebuildTextureBookkeeping(state, target, sizes.slotBytes);
}

qvn::Result runRestartLoop(MegabyteCompactState& state, Asset& target, const MegabytePass& pass)
{
    bool animationWarned = false;
    while (true) {
        evaluateMegabyteResult(state, target);
        if (!animationWarned && state.animationBytes > 5.0) {
            warningStream(2) << "This model contains " << state.animationBytes / kMegabyte
                             << " mb of animation data not included in the megabyte target." << std::endl;
            animationWarned = true;
        }
        if (state.passIndex >= kLastPass || state.restartReason == RestartReason::Done) {
            target.removeUnreferencedMaterials(true);
            return {};
        }
        ++state.passIndex;
        infoStream(3) << (state.restartReason == RestartReason::TooSmall
                              ? "Restarting compression because result was too small."
                              : "Restarting compression because result was too big.")
                      << std::endl;
        if (qvn::Result r = pass(state); !r.ok())
            return r;
    }
}

void restoreWorkingAsset(MegabyteCompactState& state, const Asset& source, Asset& target, bool& cleaned)
{
    cleaned = false;
    target.copyFrom(source);
    if (!state.savedMeshes.empty() && target.meshes.size() == state.savedMeshes.size()) {
        for (std::size_t i = 0; i < target.meshes.size(); ++i)
            target.meshes[i] = std::make_shared<Mesh>(*state.savedMeshes[i]);
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// One pass of the file-size compaction over a state, its source and target.
class MegabytePassRun {
public:
    MegabytePassRun(MegabyteCompactState& state, Asset& source, Asset& target, qvn::Metrics& metrics,
                    ProgressListenerWrapper& progress)
        : s_(state), settings_(*state.settings), source_(source), target_(target), metrics_(metrics),
          progress_(progress)
    {
    }

    qvn::Result run();

private:
    double limit() const { return s_.limitBytes(); }
    void giveUpUvPreservationWhenStuck();
    bool applyPassBudgets();
    void reduceTextures(bool force);
    bool chooseDecimationTarget(bool force, double& t);
    qvn::Result decimate(double t);
    qvn::Result decimateOnce(double t);
    void restoreAndCull();
    void keepUvs();
    qvn::Result buildAtlasGroups();
    void sizeAtlasTextures();
    void bakeAndFinish();
    const AssetDecimation& decimation() const { return decimate_; }

    MegabyteCompactState& s_;
    const CompactSettings& settings_;
    Asset& source_;
    Asset& target_;
    qvn::Metrics& metrics_;
    ProgressListenerWrapper& progress_;
    AssetDecimation decimate_ = s_.decimate ? s_.decimate : AssetDecimation(decimateAsset);

    bool restored_ = false;
    bool cleaned_ = false;
    bool texturesChanged_ = false;
    bool halvedSlot_ = false;
    bool geometryChanged_ = false;
    std::vector<bool> uvMask_;
    bool anyMeshHasUvs_ = false;
    std::vector<bool> keepMask_;
    std::vector<std::vector<std::shared_ptr<qvnmat::Texture>>> created_;
};

// After a pass whose decimation stopped short, either gives up UV preservation (a full
// restart) or gives the textures everything the mesh does not use.
void MegabytePassRun::giveUpUvPreservationWhenStuck()
{
    if (s_.uvPreservationDropped || s_.uvStopPass < 0 || s_.uvStopPass + 1 != s_.passIndex)
        return;
    if (s_.meshBytes > 0.8 * limit()) {
        warningStream(2) << "Model cannot fit given target size with UV and tiled texture preservation (mesh data "
                            "would be "
                         << s_.meshBytes / kMegabyte
                         << "mb). Will restart compact operation without UV preservation and baking." << std::endl;
        s_.uvPreservationDropped = true;
        s_.uvStopPass = -1;
        s_.passIndex = 0;
        s_.textureInfos.clear();
        s_.groupStats.clear();
        s_.atlasTextureHistory.clear();
    } else {
        setSizeBudgets(s_, -1.0, limit() - s_.meshBytes, false);
    }
}

// Budgets and slot sizes by pass; returns whether the texture reduction must take a step.
bool MegabytePassRun::applyPassBudgets()
{
    if (s_.passIndex == 0) {
        restoreWorkingAsset(s_, source_, target_, cleaned_);
        restored_ = true;
        s_.triangleCount = trianglesOf(target_);
        resetSlotSizes(s_, source_, target_, 1024, 1024);
        setSizeBudgets(s_, s_.megabyteLimit * s_.firstEstimate.meshShare * kMegabyte * 0.95,
                       s_.megabyteLimit * s_.firstEstimate.textureShare * kMegabyte * 0.95, false);
        return false;
    }
    if (s_.passIndex == 1) {
        if (s_.textureBytes < 1e-6) {
            setSizeBudgets(s_, limit() * 0.95, 0.0, false);
            resetSlotSizes(s_, source_, target_, 0, 0);
        } else if (s_.faceCap == 0.0 || std::abs(s_.faceCap - s_.triangleCount) > 3.0) {
            setSizeBudgets(s_, s_.meshBudget, s_.textureBudget, false);
            resetSlotSizes(s_, source_, target_, 8192, 8192);
        } else {
            setSizeBudgets(s_, -1.0, (limit() - s_.meshBytes) * 0.95, true);
            resetSlotSizes(s_, source_, target_, 8192, 8192);
        }
        return false;
    }
    if (s_.restartReason == RestartReason::TooSmall) {
        setSizeBudgets(s_, std::max(s_.meshBudget, limit() - 1.1 * s_.textureBytes), 1.1 * s_.textureBytes, false);
        return false;
    }
    return s_.restartReason == RestartReason::TooBig && !(s_.meshBytes > s_.meshBudget);
}

void MegabytePassRun::reduceTextures(bool force)
{
    if (s_.passIndex == 0)
        return;
    if (s_.passIndex == 1)
        s_.textureBytes = computeTextureBytes(s_, s_.atlasTextureBytes, s_.keptTextureBytes);
    bool normalSkipped = false;
    texturesChanged_ = reduceTexturesToBudget(s_, force, halvedSlot_, normalSkipped);
    if (normalSkipped)
        infoStream(3) << "Skipping normal texture due to low resolution." << std::endl;
}

// The triangle target of this pass; false when the pass does not decimate.
bool MegabytePassRun::chooseDecimationTarget(bool force, double& t)
{
    if (s_.uvStopPass != -1 || force)
        return false;
    double b = -1.0;
    if (s_.passIndex >= 1) {
        if (s_.triangleCount > 0.0)
            b = s_.meshBytes / s_.triangleCount;
    } else if (s_.firstEstimate.meshBytes >= 0.0 && s_.firstEstimate.triangleCount >= 1.0) {
        b = s_.firstEstimate.meshBytes / s_.firstEstimate.triangleCount;
    }
    t = b > 0.0 ? s_.meshBudget / b : std::min(50000.0, 0.5 * s_.triangleCount);
    if (s_.faceCap > 0.0)
        t = std::min(s_.faceCap, t);
    if (s_.passIndex >= 1) {
        if (s_.restartReason == RestartReason::TooBig) {
            if (!(s_.meshBytes > s_.meshBudget))
                return false;
            t = std::min(0.9 * s_.triangleCount, t);
        } else if (s_.restartReason == RestartReason::TooSmall && s_.triangleCount >= t) {
            return false;
        }
        restoreAndCull();
    }
    return true;
}

void MegabytePassRun::restoreAndCull()
{
    restoreWorkingAsset(s_, source_, target_, cleaned_);
    restored_ = true;
    removeSmallFeaturesStep(settings_, target_, cleaned_, metrics_, &progress_);
    if (settings_.occlusionCulling.enabled && !settings_.occlusionCulling.runAfterDecimator) {
        removeInvisibleTriangles(target_, settings_, metrics_, &progress_);
        s_.triangleCount = trianglesOf(target_);
    }
}

qvn::Result MegabytePassRun::decimateOnce(double t)
{
    CompactSettings relaxed = settings_;
    relaxed.clearPreservationFlags();
    DecimateParameters parameters;
    parameters.targets = {CompactTarget{TargetKind::kFaces, false, t}, CompactTarget{TargetKind::kNone, false, 0.0}};
    parameters.resetMaterials = false;
    parameters.targetTolerance = 1.0;
    DecimateStatus status;
    return decimateStep(target_, relaxed, parameters, status, metrics_, &progress_, decimation());
}

qvn::Result MegabytePassRun::decimate(double t)
{
    infoStream(3) << "Decimating meshes." << std::endl;
    if (qvn::Result r = decimateOnce(t); !r.ok())
        return r;
    s_.triangleCount = trianglesOf(target_);
    if (s_.triangleCount > 1.05 * t) {
        const double stoppedAt = s_.triangleCount;
        infoStream(3) << "Mesh decimiation stopped at " << static_cast<std::uint64_t>(stoppedAt)
                      << " triangles and cannot reduce further due to UV preservation." << std::endl;
        s_.uvStopPass = s_.passIndex;
        restoreAndCull();
        if (qvn::Result r = decimateOnce(1.2 * stoppedAt); !r.ok())
            return r;
        s_.triangleCount = trianglesOf(target_);
    }
    geometryChanged_ = true;
    return {};
}

void MegabytePassRun::keepUvs()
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

qvn::Result MegabytePassRun::buildAtlasGroups()
{
    s_.atlasGroups.clear();
    prepareAtlasGroups(source_, target_, settings_.atlasMode, settings_.baking.bakeNormalMap,
                       settings_.baking.bakeAmbientOcclusion, {false, halvedSlot_}, keepMask_, s_.atlasGroups);
    progress_.setStageRange((s_.passIndex + 1) * 66.0 / 12.0, 1);
    if (!geometryChanged_ || s_.atlasGroups.empty())
        return {};
    const Clock::time_point start = Clock::now();
    qvn::Metrics node = qvn::Metrics::create();
    node.setType("unwrap");
    for (AtlasGroup& group : s_.atlasGroups) {
        if (qvn::Result r = qvn::unwrapAndPackAtlasGroup(target_, group.unwrapSet, settings_.unwrapping,
                                                         settings_.packing, group.meshUvSets, node, &progress_);
            !r.ok())
            return r;
    }
    node.setReal("t", std::chrono::duration<double>(Clock::now() - start).count());
    metrics_.addChild(node);
    return {};
}

void MegabytePassRun::sizeAtlasTextures()
{
    bool rounded = false;
    if (s_.atlasGroups.size() > 1) {
        std::vector<double> scales;
        source_.getMeshInstanceScales(scales);
        const std::vector<std::int32_t> baseSizes(s_.slotSizes.begin(), s_.slotSizes.end());
        computeAtlasSize(source_, target_, scales, settings_, 2, 0.0, &baseSizes, s_.atlasGroups, true);
        rounded = true;
    } else {
        // The passes round down whatever the configured mode, so that rounding cannot push a
        // size over its budget; the configured mode itself is left as it is.
        std::int32_t mode = settings_.powerOfTwoResolution;
        if (mode != 0) {
            mode = 2;
            rounded = true;
        }
        for (AtlasGroup& group : s_.atlasGroups) {
            for (std::int32_t slot = 0; slot < kAttributeSlotCount; ++slot) {
                const auto side = static_cast<std::int32_t>(
                    image::roundToPowerOfTwo(static_cast<std::uint64_t>(s_.slotSizes[slot]), mode));
                group.atlasSizes[slot] = {side, side};
            }
        }
    }
    if (s_.passIndex >= 1) {
        if (rounded) {
            clampGroupSlotSizes(s_);
            upgradeCheapSlots(s_);
        }
        clampGroupSlotSizes(s_);
    }
    progress_.setStageRange((s_.passIndex + 1) * 80.0 / 12.0, 1);
}

void MegabytePassRun::bakeAndFinish()
{
    SlotSizes resolutions;
    for (std::int32_t slot = 0; slot < kAttributeSlotCount; ++slot)
        if (s_.slotSizes[slot] > 0)
            resolutions[slot] = {s_.slotSizes[slot], s_.slotSizes[slot]};
    if (settings_.bakeTextures || settings_.baking.bakeAmbientOcclusion) {
        // No distance in scene units: the bake estimates the cage from source and target, as
        // the fixed-target run does after a decimation without deviation. A distance of 0 as a
        // fraction of the source size would search nowhere and leave every texel unset.
        CageDistances cage;
        cage.distance = 0.0;
        cage.absolute = true;
        MaterialGroupList snapshots;
        bakeAtlasTextures(source_, target_, s_.atlasGroups, resolutions, settings_, cage, anyMeshHasUvs_, keepMask_,
                          snapshots, created_, metrics_, &progress_);
    }
    if (settings_.aggregateTextures)
        aggregateTexturesIntoAtlases(target_, uvMask_, settings_);
    target_.mergeSplitMeshes();
    applyMaterialReplacer(settings_.materialReplacer, target_, metrics_);
    recordAtlasTextures(s_, s_.atlasGroups, created_);
    transferSkinWeights(source_, target_);
    transferMorphTargets(source_, target_);
}

qvn::Result MegabytePassRun::run()
{
    s_.passAtlasTextures.clear();
    giveUpUvPreservationWhenStuck();
    const bool force = applyPassBudgets();
    reduceTextures(force);
    bool smallCleaned = false;
    if (removeSmallFeaturesStep(settings_, target_, smallCleaned, metrics_, &progress_))
        geometryChanged_ = true;
    if (smallCleaned)
        cleaned_ = true;

    double t = 0.0;
    const bool considered = chooseDecimationTarget(force, t);
    progress_.setStageRange((s_.passIndex + 1) * 33.0 / 12.0, 1);
    if (considered && t < trianglesOf(target_)) {
        if (qvn::Result r = decimate(t); !r.ok())
            return r;
    } else if (restored_) {
        if (!cleaned_)
            target_.cleanUpMeshes();
        geometryChanged_ = true;
    }
    anyMeshHasUvs_ = target_.markMeshesWithUvs(uvMask_);
    if (geometryChanged_ && settings_.occlusionCulling.enabled && settings_.occlusionCulling.runAfterDecimator) {
        removeInvisibleTriangles(target_, settings_, metrics_, &progress_);
        s_.triangleCount = trianglesOf(target_);
    }
    if (texturesChanged_)
        resizeKeptTextures(s_, target_);
    keepUvs();
    if (qvn::Result r = buildAtlasGroups(); !r.ok())
        return r;
    sizeAtlasTextures();
    bakeAndFinish();
    return {};
}

// The driver: early exits, the first fixed-target run and its estimate, then the passes.
// The bake drivers' per-slot baking resolutions, in the driver's slot array.
void bakingResolutionsOf(const Asset& source, const Asset& target, const CompactSettings& settings, SlotArray& out)
{
    qvn::SlotResolutions resolutions{};
    qvn::resolveBakingResolutions(source, target, settings, resolutions);
    static_assert(std::tuple_size_v<qvn::SlotResolutions> == std::tuple_size_v<SlotArray>);
    std::copy(resolutions.begin(), resolutions.end(), out.begin());
}

class MegabyteRun {
public:
    MegabyteRun(Asset& source, Asset& target, const CompactSettings& settings, std::vector<CompactTarget> targets,
                bool& outUsesTarget, qvn::Metrics& metrics, ProgressListener* listener, const MegabyteSeams& seams)
        : source_(source), target_(target), settings_(settings), targets_(std::move(targets)),
          outUsesTarget_(outUsesTarget), metrics_(metrics), listener_(listener), state_(settings)
    {
        state_.measure = seams.measure;
        state_.useSizeCache = seams.useSizeCache;
        state_.decimate = seams.decimate ? seams.decimate : AssetDecimation(decimateAsset);
        state_.bakingResolutions =
            seams.bakingResolutions ? seams.bakingResolutions : BakingResolutions(bakingResolutionsOf);
    }

    qvn::Result run();

private:
    qvn::Result firstFixedTargetRun(bool& fits);
    void markHandedBack();
    qvn::Result estimateFromScreenSize();

    Asset& source_;
    Asset& target_;
    const CompactSettings& settings_;
    std::vector<CompactTarget> targets_;
    bool& outUsesTarget_;
    qvn::Metrics& metrics_;
    ProgressListener* listener_;
    MegabyteCompactState state_;
};

// The asset the caller exports carries the mark, so that writers that cannot honour a
// file-size target can say so.
void MegabyteRun::markHandedBack() { (outUsesTarget_ ? target_ : source_).compactedToMegabytes = true; }

qvn::Result MegabyteRun::firstFixedTargetRun(bool& fits)
{
    std::vector<CompactTarget> others;
    for (const CompactTarget& t : targets_)
        if (t.kind != TargetKind::kMegabytes)
            others.push_back(t);
    if (others.empty())
        others = singleTarget(TargetKind::kFaces, true, 100.0);
    CompactWork work;
    work.keepRemeshedMeshes = true;
    if (qvn::Result r = compactToFixedTarget(source_, target_, settings_, others, work, outUsesTarget_, metrics_,
                                             listener_, state_.decimate);
        !r.ok())
        return r;
    state_.savedMeshes = std::move(work.remeshedMeshes);
    estimateCompactedSize(state_, target_, state_.firstEstimate);
    double total = 0.0;
    fits = fitsMegabyteLimit(state_, total);
    return {};
}

// The first result is too big: the estimate comes from a run to a 500-pixel screen size. It
// runs on a copy of the prepared source, so that the source is not prepared a second time
// (a split after a flatten would change its mesh count after the remeshed meshes were saved).
qvn::Result MegabyteRun::estimateFromScreenSize()
{
    clearTarget(target_);
    state_.firstEstimate = SizeEstimate{};
    Asset preparedCopy;
    preparedCopy.copyFrom(source_);
    CompactWork work;
    bool usesTarget = false;
    if (qvn::Result r = compactToFixedTarget(preparedCopy, target_, settings_,
                                             singleTarget(TargetKind::kScreenPixels, false, 500.0), work, usesTarget,
                                             metrics_, listener_, state_.decimate);
        !r.ok())
        return r;
    estimateCompactedSize(state_, target_, state_.firstEstimate);
    clearTarget(target_);
    return {};
}

qvn::Result MegabyteRun::run()
{
    metrics_.setType("compact_megabyte");
    const CompactTarget* megabyteTarget = nullptr;
    const CompactTarget* faceTarget = nullptr;
    for (const CompactTarget& t : targets_) {
        if (t.kind == TargetKind::kMegabytes)
            megabyteTarget = &t;
        else if (t.kind == TargetKind::kFaces)
            faceTarget = &t;
    }
    if (megabyteTarget == nullptr || !(megabyteTarget->value > 0.0)) {
        warningStream(2) << "The megabyte limit is 0 or less, cannot continue." << std::endl;
        copyAsset(source_, target_);
        outUsesTarget_ = true;
        return {};
    }
    prepareGltfExportContext(state_.exportContext, findGltfExportSettings());
    state_.megabyteLimit = megabyteTarget->value;

    bool fits = false;
    if (qvn::Result r = firstFixedTargetRun(fits); !r.ok())
        return r;
    if (fits) {
        markHandedBack();
        return {};
    }
    if (qvn::Result r = estimateFromScreenSize(); !r.ok())
        return r;
    // The target list is not changed during the run, so the face target's entry stays valid.
    if (faceTarget != nullptr)
        state_.faceCap = fileSizeFaceCap(*faceTarget, trianglesOf(source_));
    ProgressListenerWrapper progress(listener_);
    // The first fixed-target run has prepared the source already; flattening and splitting
    // again would change its meshes after the remeshed copies were saved.
    removeFlatTextures(settings_, source_);
    if (qvn::Result r = runMegabytePass(state_, source_, target_, metrics_, progress); !r.ok())
        return r;
    const MegabytePass next = [&](MegabyteCompactState& state) {
        return runMegabytePass(state, source_, target_, metrics_, progress);
    };
    // The node keeps the type the fixed-target runs gave it: only a run that stops before
    // them reads "compact_megabyte".
    if (qvn::Result r = runRestartLoop(state_, target_, next); !r.ok())
        return r;
    outUsesTarget_ = true;
    markHandedBack();
    return {};
}

} // namespace

qvn::Result runMegabytePass(MegabyteCompactState& state, Asset& source, Asset& target, qvn::Metrics& metrics,
                            ProgressListenerWrapper& progress)
{
    try {
        return MegabytePassRun(state, source, target, metrics, progress).run();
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
        return MegabyteRun(source, target, settings, std::move(targets), outUsesTarget, metrics, listener, seams).run();
    } catch (const qvn::NotBuiltError& error) {
        return qvn::Result::failure(error.what());
    }
}

} // namespace qvnx::ops
