#include "raytrace/bake/MeshBakePass.h"

#include "asset/Adjacency.h"
#include "core/Progress.h"
#include "image/MaskedFilters.h"
#include "image/NormalMapOps.h"
#include "image/UnsetTexelFill.h"
#include "raytrace/SamplePatterns.h"
#include "raytrace/bake/AmbientOcclusion.h"
#include "raytrace/bake/TargetUvMesh.h"
#include "raytrace/bake/TexelPass.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include <omp.h>

namespace qvn {

std::uint64_t aoRayCount(std::int64_t requested)
{
    const std::uint64_t n = std::clamp<std::uint64_t>(std::uint64_t(requested), 1, 128);
    return (n + 7) / 8 * 8;
}

std::pair<double, double> bakeCageDistances(const BakeParameters& parameters, double sourceDiagonal)
{
    if (parameters.cageDistanceAbsolute)
        return {parameters.cageDistance, 0.5 * parameters.cageDistance};
    const double cage = parameters.cageDistance * sourceDiagonal;
    return {cage, 0.05 * cage};
}

BakeSlotSampler makeBakeSlotSampler(const BakeSlot& slot, std::uint64_t sourceColourSets,
                                    const ShaderTextureTable& shaderTextures)
{
    BakeSlotSampler sampler;
    if (slot.kind >= BakeValue && slot.kind <= BakeOtherLayout && slot.colourSet >= 0 &&
        std::uint64_t(slot.colourSet) < sourceColourSets)
        sampler.colourSet = std::int32_t(slot.colourSet);
    sampler.sources = slot.sources;
    sampler.kind = slot.kind;
    sampler.channelInfo = slot.channel;
    if (slot.sources != nullptr)
        for (std::size_t id = 0; id < slot.sources->size(); ++id) {
            const BakeSlotSampler::TextureKey key{slot.sources->at(id)->image.data.get(), id};
            if (const auto found = shaderTextures.find(key); found != shaderTextures.end())
                sampler.textures.emplace(key, found->second);
        }
    buildTextureTable(sampler);
    return sampler;
}

void addGroupSamplers(TexelBaker& baker, const RecordVector<BakeSlot>& slots, const std::vector<GroupMap>& group,
                      const BakeParameters& parameters, std::uint64_t sourceColourSets,
                      const ShaderTextureTable& shaderTextures)
{
    baker.outputs.clear();
    baker.samplers.clear();
    baker.colourMap = -1;
    baker.opacityMap = -1;
    // The slot each sampler was built for, to share a paired sampler with a map's own.
    std::vector<std::int32_t> samplerSlot;
    std::vector<std::pair<std::int32_t, std::int32_t>> pairings;
    auto append = [&](std::int32_t slotIndex) {
        baker.samplers.push_back(
            makeBakeSlotSampler(*slots.at(std::size_t(slotIndex)), sourceColourSets, shaderTextures));
        samplerSlot.push_back(slotIndex);
        return std::int32_t(baker.samplers.size() - 1);
    };
    auto validSlot = [&](std::int32_t slotIndex) { return slotIndex >= 0 && std::size_t(slotIndex) < slots.size(); };
    for (const GroupMap& map : group) {
        if (!validSlot(map.slot) || map.image == nullptr)
            continue;
        baker.outputs.push_back(*map.image);
        const std::int32_t position = append(map.slot);
        if (map.slot == parameters.baseColorSlotIndex)
            baker.colourMap = position;
        else if (map.slot == parameters.opacitySlotIndex)
            baker.opacityMap = position;
        const BakeSlot& slot = *slots.at(std::size_t(map.slot));
        if (slot.pairedSlot >= 0 && parameters.skipNormalsRoughness > 0.0 && parameters.skipNormalsRoughness <= 1.0)
            pairings.emplace_back(position, slot.pairedSlot);
    }
    if (!baker.samplers.empty()) {
        if (baker.opacityMap < 0 && validSlot(parameters.opacitySlotIndex))
            baker.opacityMap = append(parameters.opacitySlotIndex);
        if (baker.colourMap < 0 && validSlot(parameters.baseColorSlotIndex))
            baker.colourMap = append(parameters.baseColorSlotIndex);
    }
    for (const auto& [position, paired] : pairings) {
        if (!validSlot(paired))
            continue;
        const auto found = std::find(samplerSlot.begin(), samplerSlot.end(), paired);
        const std::int32_t at = found != samplerSlot.end() ? std::int32_t(found - samplerSlot.begin()) : append(paired);
        baker.samplers[std::size_t(position)].pairedSampler = at;
    }
}

namespace {

// The seam fill of a tangent-space normal map: the one post-processing step that writes the
// status image.
void fillSeamsOfBakedMap(const BakeSlot& slot, qvnmat::Image& image, qvnmat::Image& status)
{
    if (isTangentNormalKind(slot.kind))
        qvnx::image::fillSeamNormals(image, status);
}

// The post-processing steps of a map that only read the status image: the occlusion filter,
// the normal smoothing and the fill of unset texels.
void filterAndFillBakedMap(const BakeSlot& slot, qvnmat::Image& image, const qvnmat::Image& status,
                           const BakeParameters& parameters)
{
    if (slot.kind == BakeTracedOcclusion && parameters.aoFilterRadius > 0.0)
        qvnx::image::extrapolatingFilter(image, status, qvnx::image::gaussianKernel(parameters.aoFilterRadius));
    if (isTangentNormalKind(slot.kind) && parameters.filterNormalMap)
        qvnx::image::smoothNormalMap(image, status);
    const bool normalMap = isVectorKind(slot.kind);
    const double radius =
        normalMap && parameters.fillRadiusNormal >= 0.0 ? parameters.fillRadiusNormal : parameters.fillRadius;
    if (!(radius > 0.0))
        qvnx::image::fillUnsetWithMean(image, status, 1, normalMap, slot.holesToAlpha);
    else
        qvnx::image::fillUnsetTexelsDriver(image, status, 1, radius, normalMap, slot.holesToAlpha);
}

} // namespace

void postProcessBakedMap(const BakeSlot& slot, qvnmat::Image& image, qvnmat::Image& status,
                         const BakeParameters& parameters, const std::array<double, 2>& range,
                         std::array<double, 2>& statistics)
{
    if (slot.kind == BakeDisplacement)
        statistics = range;
    fillSeamsOfBakedMap(slot, image, status);
    filterAndFillBakedMap(slot, image, status, parameters);
}

// The maps between two seam fills see the same statuses and only read them, so they are
// filtered and filled at once, one map a thread: each map's steps give the same bytes on any
// thread count, and a map's fill on one thread needs none of the passes that wake all
// threads for each of its rings.
void postProcessBakedMaps(const RecordVector<BakeSlot>& slots, const std::vector<GroupMap>& group,
                          qvnmat::Image& status, const BakeParameters& parameters, const std::array<double, 2>& range,
                          std::array<double, 2>& statistics)
{
    std::vector<std::pair<const BakeSlot*, qvnmat::Image*>> pending;
    const auto filterAndFillPending = [&] {
        const auto count = std::int64_t(pending.size());
#pragma omp parallel for schedule(dynamic, 1) if (count > 1)
        for (std::int64_t i = 0; i < count; ++i) {
            if (count > 1)
                omp_set_num_threads(1);
            filterAndFillBakedMap(*pending[std::size_t(i)].first, *pending[std::size_t(i)].second, status, parameters);
        }
        pending.clear();
    };
    for (const GroupMap& map : group) {
        if (map.slot < 0 || std::size_t(map.slot) >= slots.size() || map.image == nullptr)
            continue;
        const BakeSlot& slot = *slots.at(std::size_t(map.slot));
        if (slot.kind == BakeDisplacement)
            statistics = range;
        if (isTangentNormalKind(slot.kind)) {
            filterAndFillPending();
            fillSeamsOfBakedMap(slot, *map.image, status);
        }
        pending.emplace_back(&slot, map.image);
    }
    filterAndFillPending();
}

namespace {

double edgeSlope(const TexelPoint& a, const TexelPoint& b)
{
    const double dy = b.y - a.y;
    return dy == 0.0 ? 1.0 : (b.x - a.x) / dy;
}

void setCoverageBit(std::vector<std::uint32_t>& bits, std::uint64_t index)
{
    if (index / 32 < bits.size())
        bits[std::size_t(index / 32)] |= 1u << (index % 32);
}

} // namespace

// One run of rows of a triangle half between a left and a right edge.
void fillCoverageRows(double topY, double bottomY, double leftTopX, double leftSlope, double rightTopX,
                      double rightSlope, double minX, double maxX, std::uint64_t width, std::uint64_t height,
                      std::vector<std::uint32_t>& bits)
{
    const double lastRow = double(height) - 1.0, lastColumn = double(width) - 1.0;
    const double firstRow = std::floor(topY);
    const double rowBegin = std::clamp(firstRow, 0.0, lastRow);
    const double rowEnd = std::clamp(bottomY, 0.0, lastRow);
    const double firstBottom = std::min(firstRow + 1.0, std::max(topY, bottomY));
    // Each edge starts at the x where it is extreme within the first row.
    const double leftStart = leftSlope <= 0.0 ? leftTopX + leftSlope * (firstBottom - topY) : leftTopX;
    const double rightStart = rightSlope >= 0.0 ? rightTopX + rightSlope * (firstBottom - topY) : rightTopX;
    const double columnMin = std::max(0.0, std::floor(minX));
    const double columnMax = std::min(lastColumn, std::floor(maxX) + 1.0);
    for (double row = rowBegin; row < rowEnd; row += 1.0) {
        const double step = row - firstRow;
        const double from = std::clamp(std::floor(leftStart + leftSlope * step), columnMin, columnMax);
        const double to = std::clamp(std::ceil(rightStart + rightSlope * step), columnMin, columnMax);
        for (double column = from; column < to; column += 1.0)
            setCoverageBit(bits, std::uint64_t(row) * width + std::uint64_t(column));
    }
}

// The upper and the lower half of one triangle in texel space.
void rasterizeTriangleHalves(std::array<TexelPoint, 3> p, std::uint64_t width, std::uint64_t height,
                             std::vector<std::uint32_t>& bits)
{
    for (const TexelPoint& q : p)
        if (!std::isfinite(q.x) || !std::isfinite(q.y))
            return;
    std::stable_sort(p.begin(), p.end(), [](const TexelPoint& a, const TexelPoint& b) { return a.y < b.y; });
    const TexelPoint &top = p[0], &middle = p[1], &bottom = p[2];
    const double topMiddle = edgeSlope(top, middle), topBottom = edgeSlope(top, bottom),
                 middleBottom = edgeSlope(middle, bottom);
    const double longAtMiddle = top.x + topBottom * (middle.y - top.y);
    const bool middleRight = middle.x > longAtMiddle;

    const double upperMin = std::min({top.x, middle.x, longAtMiddle}),
                 upperMax = std::max({top.x, middle.x, longAtMiddle});
    if (middleRight)
        fillCoverageRows(top.y, std::floor(middle.y), top.x, topBottom, top.x, topMiddle, upperMin, upperMax, width,
                         height, bits);
    else
        fillCoverageRows(top.y, std::floor(middle.y), top.x, topMiddle, top.x, topBottom, upperMin, upperMax, width,
                         height, bits);

    const double lowerMin = std::min({middle.x, bottom.x, longAtMiddle}),
                 lowerMax = std::max({middle.x, bottom.x, longAtMiddle});
    if (middleRight)
        fillCoverageRows(middle.y, std::ceil(bottom.y), longAtMiddle, topBottom, middle.x, middleBottom, lowerMin,
                         lowerMax, width, height, bits);
    else
        fillCoverageRows(middle.y, std::ceil(bottom.y), middle.x, middleBottom, longAtMiddle, topBottom, lowerMin,
                         lowerMax, width, height, bits);
}

void rasterizeTriangleCoverage(const std::vector<std::uint32_t>& uvIndices, const std::vector<double>& uvCoordinates,
                               std::uint64_t width, std::uint64_t height, std::vector<std::uint32_t>& bits)
{
    if (width == 0 || height == 0)
        return;
    const std::size_t vertexCount = uvCoordinates.size() / 3;
    for (std::size_t t = 0; t + 2 < uvIndices.size(); t += 3) {
        std::array<TexelPoint, 3> p;
        bool valid = true;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t v = uvIndices[t + k];
            valid = valid && v < vertexCount;
            if (valid)
                p[k] = {uvCoordinates[3 * std::size_t(v)] * double(width),
                        uvCoordinates[3 * std::size_t(v) + 1] * double(height)};
        }
        if (valid)
            rasterizeTriangleHalves(p, width, height, bits);
    }
}

namespace {

double boundsDiagonal(const raytrace::RayCaster& caster)
{
    double sum = 0.0;
    for (std::size_t k = 0; k < 3; ++k)
        sum += (caster.boundsMax[k] - caster.boundsMin[k]) * (caster.boundsMax[k] - caster.boundsMin[k]);
    return std::sqrt(sum);
}

std::shared_ptr<AoSetup> makeAoSetup(const BakeParameters& parameters, std::shared_ptr<raytrace::RayCaster> source)
{
    auto ao = std::make_shared<AoSetup>();
    double extent = 0.0;
    for (std::size_t k = 0; k < 3; ++k)
        extent = std::max(extent, source->boundsMax[k] - source->boundsMin[k]);
    ao->distance = 0.2 * extent;
    ao->rayCount = aoRayCount(parameters.aoSampleCount);
    ao->useDistance = parameters.aoUseDistance;
    ao->strength = parameters.aoStrength;
    ao->caster = std::move(source);
    fibonacciSphereCap(ao->rayCount, ao->directions);
    return ao;
}

// Below this many scene triangles the ratios are computed on one thread: waking the others
// would cost more than the work.
constexpr std::size_t kParallelRatioTriangles = 65536;

// ratio(view, triangle) for every scene triangle of the caster whose mesh has a view, on
// the threads, each triangle writing only its own entry; other entries keep their value.
template <class Ratio>
void fillTriangleRatios(const raytrace::RayCaster& caster, std::vector<double>& ratios, Ratio ratio)
{
    const auto count = std::int64_t(std::min(ratios.size(), caster.triangleMap.size()));
#pragma omp parallel for schedule(static) if (count >= std::int64_t(kParallelRatioTriangles))
    for (std::int64_t g = 0; g < count; ++g) {
        const auto location = caster.locateTriangle(std::uint64_t(g));
        if (location.mesh < caster.meshViews.size())
            ratios[std::size_t(g)] = ratio(caster.meshViews[location.mesh], location.triangle);
    }
}

// Per target triangle, 3D area over UV area; per source UV set and triangle, the inverse.
void computeAreaRatios(TexelBaker& baker)
{
    const raytrace::RayCaster& target = *baker.targetCaster;
    baker.footprintRatio.assign(target.triangleMap.size(), 1.0);
    fillTriangleRatios(target, baker.footprintRatio, [](const TangentSpaceContext& view, std::size_t t) {
        return view.triangleArea(t) / view.triangleUvArea(t, 0);
    });
    const raytrace::RayCaster& source = *baker.sourceCaster;
    baker.sourceUvAreaRatios.assign(std::size_t(source.maxUvSets), std::vector<double>(source.triangleMap.size(), 0.0));
    for (std::size_t s = 0; s < baker.sourceUvAreaRatios.size(); ++s)
        fillTriangleRatios(source, baker.sourceUvAreaRatios[s], [s](const TangentSpaceContext& view, std::size_t t) {
            return view.triangleUvArea(t, s) / view.triangleArea(t);
        });
}

} // namespace

qvnmat::Image* statusImageOfSize(std::vector<qvnmat::Image>& statusImages, std::vector<qvnmat::Image>& scratch,
                                 std::uint64_t width, std::uint64_t height)
{
    for (std::vector<qvnmat::Image>* list : {&statusImages, &scratch})
        for (qvnmat::Image& image : *list)
            if (image.width == width && image.height == height && image.data)
                return &image;
    qvnmat::Image image;
    image.width = width;
    image.height = height;
    image.pixelType = qvnmat::R8;
    if (!image.allocatePixels())
        return nullptr;
    std::memset(image.data.get(), 0, *image.pixelByteCount());
    scratch.push_back(std::move(image));
    return &scratch.back();
}

Result bakeMesh(const RenderInstanceList& targets, const RenderInstanceList& sources,
                const RecordVector<BakeSlot>& slots, bool ambientOcclusion, bool postProcess,
                const BakeParameters& parameters, const ShaderTextureTable& shaderTextures,
                const ResolutionGroups& groups, std::vector<qvnmat::Image>& statusImages,
                std::array<double, 2>& statistics, CommonProgressUpdate* progress)
{
    auto source = std::make_shared<raytrace::RayCaster>();
    auto target = std::make_shared<raytrace::RayCaster>();
    auto uv = std::make_shared<raytrace::RayCaster>();
    source->rayUse = raytrace::RayUse::BakeSource;
    target->rayUse = raytrace::RayUse::BakeTarget;
    uv->rayUse = raytrace::RayUse::BakeUv;
    // The casters and arrays of a mesh of millions of faces take seconds each, before the
    // texels report: each step tests the progress run's keepalive.
    qvnx::progressHeartbeat();
    if (Result built = raytrace::buildBakeCaster(*source, sources.meshes, sources.instances); !built.ok())
        return built;
    qvnx::progressHeartbeat();
    if (Result built = raytrace::buildBakeCaster(*target, targets.meshes, targets.instances); !built.ok())
        return built;
    qvnx::progressHeartbeat();

    TexelBaker baker;
    if (ambientOcclusion)
        baker.shader.ao = makeAoSetup(parameters, source);

    TargetBakeArrays arrays;
    if (Result built = buildTargetBakeArrays(targets.meshes, targets.instances, parameters.materialTagFilter, arrays);
        !built.ok())
        return built;
    baker.uvIndices = std::move(arrays.uvIndices);
    baker.uvCoordinates = std::move(arrays.uvCoordinates);
    qvnx::progressHeartbeat();
    computeCornerAdjacency(arrays.positionIndices, arrays.positions.size() / 3, baker.cornerAdjacency);
    qvnx::progressHeartbeat();
    extendUvSeams(arrays.positionIndices, arrays.positions, baker.cornerAdjacency, baker);
    qvnx::progressHeartbeat();
    if (Result built = buildUvCaster(*uv, baker); !built.ok())
        return built;
    qvnx::progressHeartbeat();

    baker.sourceCaster = source;
    baker.targetCaster = target;
    baker.uvCaster = uv;
    baker.shader.source = source;
    baker.shader.target = target;
    baker.targetRemeshed = parameters.targetRemeshed;
    baker.blendAlphaLayers = parameters.blendAlphaLayers;
    baker.skipNormalsRoughness = parameters.skipNormalsRoughness;
    // Every group of the pass searches alike: no closest-point fallback once any slot
    // turns holes into transparency.
    baker.closestPointFallback = true;
    for (const auto& [key, group] : groups)
        for (const GroupMap& map : group)
            if (map.slot >= 0 && std::size_t(map.slot) < slots.size() && slots.at(std::size_t(map.slot))->holesToAlpha)
                baker.closestPointFallback = false;
    std::tie(baker.cageDistance, baker.rayOffset) = bakeCageDistances(parameters, boundsDiagonal(*source));
    computeAreaRatios(baker);
    qvnx::progressHeartbeat();

    std::vector<qvnmat::Image> scratchStatus;
    scratchStatus.reserve(groups.size());
    for (const auto& [key, group] : groups) {
        const std::uint64_t width = key & 0xFFFFFFFFu, height = key >> 32;
        if (width == 0 || height == 0)
            continue;
        addGroupSamplers(baker, slots, group, parameters, source->maxColourSets, shaderTextures);
        if (baker.outputs.empty())
            continue;
        baker.statusImage = statusImageOfSize(statusImages, scratchStatus, width, height);
        if (baker.statusImage == nullptr)
            return Result::failure("The status image of the bake could not be allocated.");
        baker.coverageMask.clear();
        if (parameters.bakePerMeshPair) {
            baker.coverageMask.assign(std::size_t((width * height + 31) / 32), 0u);
            rasterizeTriangleCoverage(baker.uvIndices, baker.uvCoordinates, width, height, baker.coverageMask);
        }
        baker.width = width;
        baker.height = height;
        baker.sampleCount = std::uint64_t(std::max<std::int64_t>(parameters.sampleCount, 0));
        std::array<double, 2> range{DBL_MAX, -DBL_MAX};
        // The bake core's overall progress counts the group's texels of every map as one step.
        auto* overall = dynamic_cast<OverallProgressUpdate*>(progress);
        if (overall != nullptr)
            overall->beginStep(width * height * baker.outputs.size());
        bakeTexels(baker, range, progress, parameters.sourceWithoutTriangles);
        if (overall != nullptr)
            overall->endStep();
        // No sample taken: an empty range is reported as (0, 0).
        if (range[0] > range[1])
            range = {0.0, 0.0};
        if (postProcess)
            postProcessBakedMaps(slots, group, *baker.statusImage, parameters, range, statistics);
        baker.outputs.clear();
        baker.samplers.clear();
    }
    return Result();
}

} // namespace qvn
