#include "pipeline/FixedTargetDriver.h"

#include "asset/Asset.h"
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
#include "pipeline/TargetConversion.h"
#include "pipeline/params/CageDistances.h"
#include "raytrace/EdgeSamples.h"
#include "raytrace/PointQueries.h"
#include "simplify/Remeshing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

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

// Appends a timed child node of the given type around a group of service calls.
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

// The edge samples of step 13.1 after remeshing: the source mesh's surface points near the
// remeshed target mesh, for the bakers' cage estimate.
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
        const std::uint32_t scene = createRayScene(to.positionIndices, *to.positions);
        std::vector<std::uint8_t> flags;
        std::uint64_t near = 0;
        const double radius = i < cellSizes.size() ? cellSizes[i] : 0.0;
        qvn::raytrace::countPointsNearScene(to.edgeSamplePoints, &to.edgeSampleNormals, scene, radius, flags, near);
        qvn::releaseEmbreeScene(scene);
    }
    return {};
}

qvn::Result runFixedTarget(Asset& source, Asset& target, const CompactSettings& settings,
                           std::vector<CompactTarget> targets, CompactWork& work, bool& outUsesTarget,
                           qvn::Metrics& metrics, ProgressListener* listener, const AssetDecimation& decimate)
{
    // 2. Set-up.
    work.decimationSkipped = false;
    work.bakedTextureLists.clear();
    ProgressListenerWrapper wrapper(listener);
    wrapper.setStageRange(33, 1);
    metrics.setType("compact_fixedTarget");

    // 3 to 6. Preparation of the source.
    unifyMaterialGroups(source);
    if (qvn::Result r = flattenAndSplitForCompaction(source, settings); !r.ok())
        return r;
    if (qvn::Result r = convertMixedMaterialModels(source, false); !r.ok())
        return r;
    removeFlatTextures(settings, source);

    // 7. From here on only the target changes.
    copyAsset(source, target);
    outUsesTarget = true;

    // 8 to 10. Early reductions. `reduced` tells whether they changed the target, which a
    // re-run of the decimation must keep.
    bool meshesCleaned = false;
    bool reduced = removeSmallFeaturesStep(settings, target, meshesCleaned, metrics, listener);
    if (!settings.occlusionCulling.runAfterDecimator) {
        removeInvisibleTriangles(target, settings, metrics, &wrapper);
        reduced = reduced || settings.occlusionCulling.enabled;
    }
    if (settings.simplifyAnimations) {
        if (const auto end = keyReductionEnd(settings.animationSimplification)) {
            for (Animation& animation : target.animations)
                animation.reduceLinearKeys(keyReductionStart(), *end, 100);
            reduced = reduced || !target.animations.empty();
        }
    }

    // 11. Remeshing.
    std::vector<double> cellSizes;
    bool remeshed = false;
    const Asset* countFrom = nullptr;
    if (settings.remesh)
        remeshed = remeshAsset(target, settings, cellSizes, metrics, listener);
    if (remeshed) {
        if (work.keepRemeshedMeshes) {
            for (const auto& mesh : target.meshes)
                work.remeshedMeshes.push_back(std::make_shared<Mesh>(*mesh));
        }
        makeCountTargetsAbsolute(targets, countAssetVertices(source), countAssetTriangles(source));
        countFrom = &target;
        reduced = true;
    } else if (settings.optimizeMesh) {
        countFrom = &source;
    } else {
        infoStream(3) << "Skipping Mesh Decimation." << std::endl;
    }

    // 12. Fit test.
    bool needed = false;
    if (countFrom != nullptr) {
        needed = targetsNeedDecimation(targets, countAssetVertices(*countFrom), countAssetTriangles(*countFrom));
        if (!needed)
            infoStream(3) << "Geometry fits requested target size. Skipping decimation." << std::endl;
    }

    // 13. Decimation.
    DecimateStatus status;
    if (needed) {
        DecimateParameters parameters;
        // Both drivers keep the materials: a reset would give every decimated asset one
        // default material group.
        parameters.resetMaterials = false;
        convertCompactTargets(targets, parameters);

        // Re-runs start again from the target as steps 8 to 12 left it, not from the source,
        // so that culling, animation simplification and remeshing are not lost.
        const double increment = settings.decimationRerunIncrement;
        Asset reducedCopy;
        const bool keepReduced = reduced && increment != 0.0;
        if (keepReduced)
            copyAsset(target, reducedCopy);
        const Asset& rerunFrom = keepReduced ? reducedCopy : source;

        if (remeshed) {
            if (qvn::Result r = sampleRemeshedSurfaces(source, target, cellSizes); !r.ok())
                return r;
        }

        const CompactTarget* screen = nullptr;
        for (const CompactTarget& t : targets)
            if (t.kind == TargetKind::kScreenPixels)
                screen = &t;
        if (screen != nullptr)
            infoStream(3) << "Decimating meshes using a screen target resolution of " << screen->value << " pixels."
                          << std::endl;
        else
            infoStream(3) << "Decimating meshes." << std::endl;

        const Clock::time_point start = Clock::now();
        if (qvn::Result r = decimateStep(target, settings, parameters, status, metrics, &wrapper, decimate); !r.ok())
            return r;

        bool rerunWithoutUvs = false;
        if (!status.targetReached) {
            if (increment > 0.0) {
                // Without a count target there is nothing to raise: keep the result.
                const DecimateParameters raised = adjustDecimationTarget(parameters, status, increment);
                if (raised.targets[0].kind != TargetKind::kNone) {
                    copyAsset(rerunFrom, target);
                    infoStream(3) << "Decimation target missed. Re-running decimation." << std::endl;
                    decimateStep(target, settings, raised, status, metrics, &wrapper, decimate);
                }
            }
            if (!status.targetReached) {
                warningStream(2) << "Decimation target could not be reached (decimated to " << status.fraction * 100.0
                                 << "%)." << std::endl;
                rerunWithoutUvs = true;
            }
        }
        if (status.targetReached && status.materialsLost) {
            warningStream(2) << "Materials were lost during decimation." << std::endl;
            rerunWithoutUvs = true;
        }
        // A negative increment asks for a re-run without UV preservation, after a missed
        // target or lost materials only.
        if (rerunWithoutUvs && increment < 0.0) {
            copyAsset(rerunFrom, target);
            qvn::Metrics node = qvn::Metrics::create();
            node.setType("decimate");
            CompactSettings withoutUvs = settings;
            withoutUvs.keepMaterialsUVs = false;
            withoutUvs.keepTiledUVs = false;
            DecimateStatus fresh;
            if (qvn::Result r = decimate(target, withoutUvs, parameters, fresh, node, &wrapper); !r.ok())
                return r;
            status = fresh;
            node.setReal("t", secondsSince(start));
            metrics.addChild(node);
        }
    } else {
        work.decimationSkipped = true;
        status.normalsPreserved = true;
        if (!meshesCleaned)
            target.cleanUpMeshes();
    }

    // 14 to 16.
    std::vector<bool> uvMask;
    const bool hasUvs = target.markMeshesWithUvs(uvMask);
    wrapper.setStageRange(66, 2);
    if (settings.occlusionCulling.runAfterDecimator)
        removeInvisibleTriangles(target, settings, metrics, &wrapper);
    MaxCageDistance cage(settings.baking.maxCageDistance);
    std::vector<bool> tiledMask;
    target.selectMeshesKeepingUvs(UvKeepOptions{settings.keepMaterialsUVs, settings.keepTiledUVs,
                                                settings.tilingThreshold},
                                  tiledMask, true);
    work.atlasGroups.clear();
    std::vector<AtlasGroup>& groups = work.atlasGroups;

    // 17, 18. New UVs.
    if (settings.regenerateUVs && settings.bakeTextures) {
        for (std::size_t i = 0; i < target.meshes.size(); ++i)
            if (!tiledMask[i])
                target.meshes[i]->clearUvSetsAndTangents();
        prepareAtlasGroups(source, target, settings.atlasMode, settings.baking.bakeNormalMap,
                           settings.baking.bakeAmbientOcclusion, {false, false}, tiledMask, groups);
    }
    if (!groups.empty()) {
        TimedNode unwrap("unwrap");
        for (AtlasGroup& group : groups) {
            if (qvn::Result r = unwrapAndPackAtlasGroup(target, group.unwrapSet, settings.unwrapping, settings.packing,
                                                        group.meshUvSets, unwrap.node(), &wrapper);
                !r.ok())
                return r;
        }
        unwrap.finish(metrics);
    }

    // 19, 20. Texture resizing by pixel density.
    std::vector<double> scales;
    source.getMeshInstanceScales(scales);
    const std::int32_t powerOfTwoMode = settings.powerOfTwoResolution;
    if (settings.pixelsPerUnitLength > 0.0) {
        if (qvn::Result r = resizeTexturesByPixelDensity(target, tiledMask, scales, settings.pixelsPerUnitLength,
                                                         powerOfTwoMode);
            !r.ok())
            return r;
    }

    // 21. The materials as they were before baking, for the meshes that get new UVs.
    MaterialGroupList unbakedGroups(target.materialGroups.size());
    if (hasUvs) {
        for (std::size_t i = 0; i < target.meshes.size(); ++i) {
            if (tiledMask[i])
                continue;
            for (const std::int32_t m : target.meshes[i]->getMaterialIndices())
                if (m >= 0 && static_cast<std::size_t>(m) < target.materialGroups.size() && target.materialGroups[m])
                    unbakedGroups[m] = target.materialGroups[m]->clone();
        }
    }

    // 22, 23. Atlas sizes and packing.
    computeAtlasSize(source, target, scales, settings, powerOfTwoMode, settings.pixelsPerUnitLength, nullptr, groups,
                     false);
    if (!groups.empty()) {
        if (settings.atlasFactor == 1) {
            const bool rescaled = std::any_of(groups.begin(), groups.end(),
                                              [](const AtlasGroup& g) { return g.unwrapSet.scale != 1.0; });
            if (rescaled) {
                TimedNode repacking("repacking");
                for (AtlasGroup& group : groups) {
                    if (group.unwrapSet.scale == 1.0)
                        continue;
                    if (qvn::Result r = repackAtlasGroup(target, settings.packing, group.unwrapSet, group.meshUvSets,
                                                         repacking.node(), &wrapper);
                        !r.ok())
                        return r;
                }
                repacking.finish(metrics);
            }
        } else {
            for (AtlasGroup& group : groups) {
                if (group.kind == 2)
                    continue;
                if (qvn::Result r =
                        packAtlasGroups(target, group, settings.atlasFactor, settings.packing, metrics, listener);
                    !r.ok())
                    return r;
            }
        }
    }

    // 24. Cage distances.
    wrapper.setStageRange(80, 1);
    CageDistances cageRecord;
    // Without a configured cage distance, the measured per-mesh distances decide it.
    const auto measureCage = [&]() {
        cageRecord.meshDistances.clear();
        cageRecord.meshScales.clear();
        double distance = 0.0;
        qvn::Result r = collectCageDistances(source, target, status.meshDeviations, cellSizes, distance,
                                             cageRecord.meshDistances, cageRecord.meshScales);
        if (r.ok())
            cage.resolve(distance);
        return r;
    };
    if (!cage.isSet() && !groups.empty()) {
        if (qvn::Result r = measureCage(); !r.ok())
            return r;
    }
    cageRecord.distance = cage.effective();
    cageRecord.relative = cage.isRelative();

    // 25. Baking.
    if (settings.bakeTextures || settings.baking.bakeAmbientOcclusion) {
        if (settings.bakeAoPerMaterial) {
            const qvn::Result r = bakeAmbientOcclusionPerMaterial(source, target, groups, {}, settings, cageRecord,
                                                                  work.bakedTextureLists, metrics, &wrapper);
            if (!r.ok())
                warningStream(2) << r.messageText() << "\n";
        } else {
            bakeAtlasTextures(source, target, groups, {}, settings, cageRecord, hasUvs, tiledMask, unbakedGroups,
                              work.bakedTextureLists, metrics, &wrapper);
        }
    }

    // 26.
    target.removeUnreferencedMaterials(true);
    for (const auto& mesh : target.meshes)
        mesh->simplifyMaterialAssignment();

    // 27. Normal maps of the meshes that kept their UVs.
    if (settings.baking.bakeNormalMap && hasUvs && !status.normalsPreserved) {
        infoStream(3) << "Re-baking normal maps..." << std::endl;
        std::vector<bool> mask(uvMask.size(), false);
        for (std::size_t i = 0; i < uvMask.size(); ++i)
            mask[i] = uvMask[i] && target.uvsWithinUnitRange(i, 0.0);
        std::vector<AtlasGroup> newGroups;
        std::vector<std::shared_ptr<qvnmat::Texture>> normalTextures;
        rebakeNormalMaps(source, target, mask, settings.baking.recomputeNormals, newGroups, normalTextures);
        if (!cage.isSet() && !newGroups.empty()) {
            if (qvn::Result r = measureCage(); !r.ok())
                return r;
            cageRecord.distance = cage.effective();
            cageRecord.relative = cage.isRelative();
        }
        CompactSettings rebake = settings;
        rebake.clearPreservationFlags();
        work.bakedTextureLists.clear();
        bakeAtlasTextures(source, target, newGroups, {}, rebake, cageRecord, false, tiledMask, unbakedGroups,
                          work.bakedTextureLists, metrics, &wrapper);
        for (AtlasGroup& group : newGroups)
            groups.push_back(std::move(group));
    }

    // 28 to 32.
    if (settings.aggregateTextures)
        aggregateTexturesIntoAtlases(target, uvMask, settings);
    target.mergeSplitMeshes();
    applyMaterialReplacer(settings.materialReplacer, target, metrics);
    if (!groups.empty())
        target.runMaterialNamingScript(settings);
    transferSkinWeights(source, target);
    transferMorphTargets(source, target);

    // 33.
    wrapper.emitUpdate(100);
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
    case 0:
        end.rotation = 0.01;
        break;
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
    default:
        return std::nullopt;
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
                                            double density, std::int32_t powerOfTwoMode,
                                            const PowerOfTwoRounder& round)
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
    // 1. Nothing asked: the caller exports the source.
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
