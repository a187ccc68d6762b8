/*
 * Packs the charts of an atlas group into UV space and writes the result back into the meshes. A
 * group passes its checks first, then packCharts moves the charts' UVs in place, and
 * writeGroupChartsToMeshes hands each mesh its share of the chart list. That list is flat:
 * chartCounts splits it into consecutive runs, one per entry of meshIndices, so its order has to
 * survive every step, failures included. The sub-atlas variant divides the charts into several
 * lists, packs each separately and marks the triangles with a tag. Texture rectangles go through
 * the same packer as one-rectangle charts.
 */
#include "uv/AtlasPacking.h"

#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "core/Progress.h"
#include "core/SettingsAccess.h"
#include "uv/ChartOps.h"
#include "uv/PackerFast64.h"
#include "uv/PackerHierarchy.h"
#include "uv/UnwrapTiming.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

namespace qvn {

namespace {

using qvnx::ops::PackingParams;
using qvnx::ops::UnwrapSet;

// The sub-atlas number lives in the top byte of a material id.
constexpr std::int32_t kSubAtlasShift = 24;
// Fills the lower 24 bits and leaves the top byte 0, so a tag can be added by OR: 0xFFFFFF with
// the first tag becomes 0x01FFFFFF.
constexpr std::uint32_t kUntaggedMaterial = 0xFFFFFF;
// The largest count whose tags (k + 1) << 24 stay positive 32-bit values.
constexpr std::int32_t kMaxSubAtlasCount = 127;

// Method 1 sends packCharts to packChartsFast64, which takes its spacing from pixelDistance and
// resolution; padFraction only has to pass the range check.
PackChartsParams groupPackingParams(const PackingParams& packing, double aspect)
{
    PackChartsParams params;
    params.method = 1;
    params.padFraction = 0.0;
    params.pixelDistance = packing.packingPixelDistance;
    params.resolution = packing.packingResolution;
    params.aspect = aspect;
    params.stretchToFill = true;
    params.allowRotation = true;
    return params;
}

// All values but the aspect are fixed, so the efficiencies of the square and the wide trial in
// packTextureRectangles differ only through the aspect.
PackChartsParams rectanglePackingParams(double aspect)
{
    PackChartsParams params;
    params.method = 1;
    params.padFraction = 0.0;
    params.pixelDistance = 0;
    params.resolution = 512;
    params.aspect = aspect;
    params.stretchToFill = false;
    params.allowRotation = false;
    return params;
}

// Below this level the group packers pass a null listener, and no progress is reported.
bool showsProgress() { return configuredInfoLevel() >= 3; }

// Code 1 with a message when the set's per-mesh counts do not describe its chart list.
Result checkChartBookkeeping(const UnwrapSet& set)
{
    // Fewer counts than meshes are accepted; the loops over chartCounts then do not reach the
    // remaining meshes.
    if (set.chartCounts.size() > set.meshIndices.size() || set.triangleOrders.size() > set.meshIndices.size())
        return Result(Result::kInvalidInput, "The atlas group has more chart counts than meshes.");
    // Later loops take this many charts from the list and index chartAreas alongside, so both
    // sizes must agree with the sum.
    const std::uint64_t counted = std::accumulate(set.chartCounts.begin(), set.chartCounts.end(), std::uint64_t{0});
    if (counted != set.charts.size() || set.chartAreas.size() != set.charts.size())
        return Result(Result::kInvalidInput, "The atlas group's chart counts do not match its charts.");
    return {};
}

Result packGroupInto(qvnx::Asset& asset, const PackingParams& packing, UnwrapSet& set,
                     std::map<std::int32_t, std::int32_t>& meshUvSets, Metrics& metrics,
                     qvnx::ProgressListener* listener, bool repack)
{
    // A group without meshes or charts has nothing to pack and counts as success, whatever its
    // parameters.
    if (set.meshIndices.empty() || set.charts.empty())
        return {};
    if (Result r = checkUnwrapSetMeshes(asset, set); !r.ok())
        return r;
    if (Result r = checkChartBookkeeping(set); !r.ok())
        return r;
    // All checks come before packing, so a rejected group keeps the UVs it had. The flag repack
    // changes only the log text and the way the UV set is chosen.
    if (!groupPackingParamsUsable(packing, set.scale))
        return Result(Result::kInvalidInput);
    infoStream(3) << (repack ? "Re-packing " : "Packing ") << set.charts.size() << " charts into atlas." << std::endl;
    if (Result r = packGroupCharts(set.charts, set.chartAreas, packing, set.scale, metrics,
                                   showsProgress() ? listener : nullptr);
        !r.ok())
        return r;
    return writeGroupChartsToMeshes(asset, set, meshUvSets, repack);
}

// The index of the smallest area, the lowest among equals.
std::size_t smallestArea(const std::vector<double>& areas)
{
    // Needs a non-empty list, since min_element would otherwise return the end and the index would
    // name no entry.
    return static_cast<std::size_t>(std::min_element(areas.begin(), areas.end()) - areas.begin());
}

// Which sub-atlas each chart of the set goes to: whole meshes where they fit under the
// target area, the charts of larger meshes one by one onto the emptiest sub-atlas.
std::vector<std::size_t> assignChartsToSubAtlases(const UnwrapSet& set, std::size_t subAtlasCount)
{
    // Example with two sub-atlases and meshes of area 5, 3, 2 and 2: the target is 6. The 5 goes
    // to the first, the 3 and one 2 to the second, leaving both at 5, and the last 2 fits neither.
    // If it consists of two charts of area 1, one goes to each and both end at 6.
    const std::size_t chartCount = set.charts.size();
    const std::size_t meshCount = set.chartCounts.size();
    std::vector<double> meshAreas(meshCount, 0.0);
    std::vector<std::size_t> meshOfChart(chartCount, 0);
    double total = 0.0;
    std::size_t chart = 0;
    // The chart counter runs on across the meshes, which turns the per-mesh counts into positions
    // in the flat list.
    for (std::size_t m = 0; m < meshCount; ++m)
        for (std::uint64_t k = 0; k < set.chartCounts[m]; ++k, ++chart) {
            meshOfChart[chart] = m;
            meshAreas[m] += set.chartAreas[chart];
            total += set.chartAreas[chart];
        }
    const double target = total / static_cast<double>(subAtlasCount);
    // Sums of the same areas in another order may differ in the last bits.
    const double limit = target * (1.0 + 1e-12);

    std::vector<double> atlasAreas(subAtlasCount, 0.0);
    constexpr std::size_t kUnassigned = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> meshAtlas(meshCount, kUnassigned);
    std::vector<std::size_t> meshOrder(meshCount);
    std::iota(meshOrder.begin(), meshOrder.end(), std::size_t{0});
    // Large meshes are placed while there is still room; the stable sort keeps equal ones in mesh
    // order, so the result is repeatable.
    std::stable_sort(meshOrder.begin(), meshOrder.end(),
                     [&meshAreas](std::size_t a, std::size_t b) { return meshAreas[a] > meshAreas[b]; });
    for (std::size_t m : meshOrder) {
        if (meshAreas[m] > limit)
            continue;
        const std::size_t k = smallestArea(atlasAreas);
        // Trying the emptiest sub-atlas is enough: a mesh that does not fit there fits in none. It
        // then stays unassigned and is split into its charts.
        if (atlasAreas[k] + meshAreas[m] <= limit) {
            atlasAreas[k] += meshAreas[m];
            meshAtlas[m] = k;
        }
    }

    std::vector<std::size_t> chartAtlas(chartCount, 0);
    // Decreasing area lets the small charts even out the differences that the large ones leave.
    for (std::uint64_t c : sortChartsByArea(set.chartAreas)) {
        const std::size_t m = meshOfChart[c];
        // The area of a mesh placed whole is already in atlasAreas, so its charts must not be
        // added a second time.
        if (meshAtlas[m] != kUnassigned) {
            chartAtlas[c] = meshAtlas[m];
        } else {
            // No limit applies here, so each chart finds a place even when it alone exceeds the
            // target.
            const std::size_t k = smallestArea(atlasAreas);
            atlasAreas[k] += set.chartAreas[c];
            chartAtlas[c] = k;
        }
    }
    return chartAtlas;
}

// ORs each chart's sub-atlas tag into the material id of every triangle of the chart; the
// material ids are first sized to the mesh's triangles (new entries untagged, 0xFFFFFF).
void tagMaterialIds(qvnx::Asset& asset, const UnwrapSet& set, const std::vector<std::size_t>& chartAtlas)
{
    std::size_t chart = 0;
    for (std::size_t m = 0; m < set.chartCounts.size(); ++m) {
        // A mesh without charts is left alone, and its material ids are not resized either.
        if (set.chartCounts[m] == 0)
            continue;
        qvnx::Mesh& mesh = *asset.meshes[set.meshIndices[m]];
        const std::size_t triangles = mesh.positionIndices.size() / 3;
        mesh.triangleMaterials.resize(triangles, kUntaggedMaterial);
        std::size_t offset = 0;
        for (std::uint64_t k = 0; k < set.chartCounts[m]; ++k, ++chart) {
            // The tag is combined by OR, so the top byte must be clear beforehand: tag 1 followed
            // by tag 2 would read as 3.
            const auto tag = static_cast<std::uint32_t>(set.subAtlasTags[chartAtlas[chart]]);
            const std::size_t chartTriangles = set.charts.at(chart)->positionIndices.size() / 3;
            for (std::size_t t = offset; t < offset + chartTriangles && t < triangles; ++t)
                mesh.triangleMaterials[t] |= tag;
            offset += chartTriangles;
        }
    }
}

} // namespace

bool packingParamsUsable(const PackChartsParams& params)
{
    // Written as a negated range so that NaN, for which every comparison is false, is rejected
    // too; the aspect test below does the same.
    if (!(params.padFraction >= 0.0 && params.padFraction < 1.0))
        return false;
    if (!(params.aspect > 0.0) || !std::isfinite(params.aspect))
        return false;
    // The remaining conditions concern only the fast packer; the hierarchy packer reads neither
    // the resolution nor the pixel distance.
    if (params.method != 1)
        return true;
    // The computed sizes are discarded; only whether fast64AtlasSize succeeds matters here.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t padding = 0;
    return params.resolution >= 1 &&
           fast64AtlasSize(params.aspect, params.pixelDistance, params.resolution, width, height, padding);
}

bool groupPackingParamsUsable(const PackingParams& packing, double aspect)
{
    return packingParamsUsable(groupPackingParams(packing, aspect));
}

Result packCharts(const DoubleVector& areas, ChartList& charts, const PackChartsParams& params,
                  CommonProgressUpdate* progress, Metrics* metrics)
{
    // areas[k] belongs to the chart at position k, so a difference in size would pair charts with
    // the wrong areas.
    if (!packingParamsUsable(params) || areas.size() != charts.size())
        return Result(Result::kInvalidInput);
    const auto start = std::chrono::steady_clock::now();
    // The pointers only refer to the charts; the list goes on owning them, and the packers work on
    // those same objects.
    std::vector<Chart*> input;
    input.reserve(charts.size());
    for (std::uint64_t k = 0; k < charts.size(); ++k)
        input.push_back(charts.at(k));
    if (params.method == 1) {
        packChartsFast64(input, areas, params.aspect, params.pixelDistance, params.resolution, params.stretchToFill,
                         params.allowRotation, progress);
    } else {
        // These values stand for an aspect of exactly 1, where hierarchyGridSize changes nothing.
        std::int32_t width = 256;
        std::int32_t height = 256;
        hierarchyGridSize(params.aspect, width, height);
        HierarchyGrid grid(width, height);
        packChartsHierarchy(input, areas, false, grid, params.aspect, params.padFraction, progress);
    }
    if (metrics != nullptr) {
        // Measured after packing, from the UVs the packer has just written. The area is computed
        // before the clock is read, so t_packing includes that step.
        metrics->setReal("packingEfficiency", computeChartsUvArea(charts));
        metrics->setReal("t_packing", secondsSince(start));
    }
    return {};
}

std::vector<std::uint64_t> sortChartsByArea(const DoubleVector& areas)
{
    std::vector<std::uint64_t> order(areas.size());
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    // Equal areas keep their list order, which makes the order the same on each run.
    std::stable_sort(order.begin(), order.end(),
                     [&areas](std::uint64_t a, std::uint64_t b) { return areas[a] > areas[b]; });
    return order;
}

void hierarchyGridSize(double aspect, std::int32_t& width, std::int32_t& height)
{
    // The hierarchy grid needs at least two cells per side, so the exponent stays in [1, 15].
    const auto exponent = [](double value) {
        return static_cast<std::int32_t>(std::clamp(std::round(std::log(value) / std::log(2.0)), 1.0, 15.0));
    };
    // The two exponents add up to 16, so the grid keeps 65536 cells at any aspect: an aspect of 2
    // gives r = 7, a height of 128 and a width of 512.
    if (aspect > 1.0) {
        const std::int32_t r = exponent(256.0 / aspect);
        height = 1 << r;
        width = 1 << (16 - r);
    } else if (aspect < 1.0) {
        const std::int32_t r = exponent(256.0 * aspect);
        width = 1 << r;
        height = 1 << (16 - r);
    }
}

Result packGroupCharts(ChartList& charts, const DoubleVector& areas, const PackingParams& packing, double aspect,
                       Metrics& metrics, qvnx::ProgressListener* listener)
{
    if (listener != nullptr)
        listener->begin(0.0, 100.0, "Packing UVs");
    qvnx::ProgressBarUpdateFunc callback(listener);
    const Result result = packCharts(areas, charts, groupPackingParams(packing, aspect),
                                     listener != nullptr ? &callback : nullptr, &metrics);
    // Runs before the result is looked at, so a failed packing also closes the progress it opened.
    if (listener != nullptr)
        listener->finish();
    return result;
}

Result checkUnwrapSetMeshes(const qvnx::Asset& asset, const UnwrapSet& set)
{
    // The upper bound exists because meshUvSets is keyed by 32-bit signed numbers, and
    // writeGroupChartsToMeshes casts the index to that type.
    for (std::uint64_t index : set.meshIndices)
        if (index >= asset.meshes.size() || !asset.meshes[index] ||
            index > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
            return Result(Result::kInvalidInput,
                          "The atlas group names mesh " + std::to_string(index) + ", which the asset does not have.");
    return {};
}

Result writeGroupChartsToMeshes(qvnx::Asset& asset, UnwrapSet& set, std::map<std::int32_t, std::int32_t>& meshUvSets,
                                bool repack)
{
    if (set.charts.empty())
        return {};
    if (Result r = checkUnwrapSetMeshes(asset, set); !r.ok())
        return r;
    if (Result r = checkChartBookkeeping(set); !r.ok())
        return r;
    const bool validate = qvnx::settingsAccess().flagParameter(qvnx::parameters::kFlagDataConsistencyChecks);
    ChartList written;
    // Whatever happens, the set's list ends as it was: the written charts first, then the rest.
    const auto restoreList = [&set, &written] {
        // After a complete run set.charts is empty and this adds nothing; after an early return it
        // still holds the charts of the later meshes, which follow in their old order.
        written.moveAllFrom(set.charts);
        set.charts = std::move(written);
    };
    for (std::size_t i = 0; i < set.chartCounts.size(); ++i) {
        const std::uint64_t count = set.chartCounts[i];
        if (count == 0)
            continue;
        ChartList meshCharts;
        // The range starts at 0 each time because the earlier meshes' charts have already left the
        // list. Counts of 2, 0 and 3 take charts 0 and 1, skip a mesh, then take charts 2 to 4.
        meshCharts.moveRangeFrom(set.charts, 0, count);
        const auto meshIndex = static_cast<std::int32_t>(set.meshIndices[i]);
        qvnx::Mesh& mesh = *asset.meshes[set.meshIndices[i]];
        std::size_t uvSet = 0;
        if (repack) {
            // Reuses the UV set recorded by the first packing, so that the new layout replaces the
            // old one; a missing or negative entry means set 0.
            const auto found = meshUvSets.find(meshIndex);
            uvSet = found == meshUvSets.end() ? 0 : static_cast<std::size_t>(std::max(found->second, 0));
        } else {
            // The value -1 selects the mesh's last UV set, index 2 of 3. The choice is recorded
            // for a later repack.
            if (set.uvSetIndex == -1 && mesh.getNumUvSets() > 0)
                uvSet = mesh.getNumUvSets() - 1;
            meshUvSets[meshIndex] = static_cast<std::int32_t>(uvSet);
        }
        // Triangle orders may cover fewer meshes than chartCounts; a mesh beyond them passes null.
        const UIntVector* order = i < set.triangleOrders.size() ? &set.triangleOrders[i] : nullptr;
        mesh.setUvSetFromCharts(order, meshCharts, uvSet);
        // Has to happen before validation, as the early return would otherwise destroy this mesh's
        // charts along with the local list.
        written.moveAllFrom(meshCharts);
        if (validate) {
            if (Result r = mesh.validate(false); !r.ok()) {
                restoreList();
                return r;
            }
        }
    }
    restoreList();
    return {};
}

Result packChartsIntoAtlas(qvnx::Asset& asset, const PackingParams& packing, UnwrapSet& unwrapSet,
                           std::map<std::int32_t, std::int32_t>& meshUvSets, Metrics& metrics,
                           qvnx::ProgressListener* listener)
{
    return packGroupInto(asset, packing, unwrapSet, meshUvSets, metrics, listener, false);
}

Result repackAtlasGroup(qvnx::Asset& asset, const PackingParams& packing, UnwrapSet& unwrapSet,
                        std::map<std::int32_t, std::int32_t>& meshUvSets, Metrics& metrics,
                        qvnx::ProgressListener* listener)
{
    // Relies on the map that packChartsIntoAtlas filled for the same meshes.
    return packGroupInto(asset, packing, unwrapSet, meshUvSets, metrics, listener, true);
}

Result packChartsIntoSubAtlas(qvnx::Asset& asset, const PackingParams& packing, UnwrapSet& unwrapSet,
                              std::int32_t subAtlasCount, std::map<std::int32_t, std::int32_t>& meshUvSets,
                              Metrics& metrics, qvnx::ProgressListener* listener)
{
    UnwrapSet& set = unwrapSet;
    // Zero would leave no sub-atlas to assign to, and the upper bound keeps the shifted tags
    // positive.
    if (subAtlasCount < 1 || subAtlasCount > kMaxSubAtlasCount)
        return Result(Result::kInvalidInput, "The sub-atlas count " + std::to_string(subAtlasCount) +
                                                 " is outside 1 to " + std::to_string(kMaxSubAtlasCount) + ".");
    if (Result r = checkUnwrapSetMeshes(asset, set); !r.ok())
        return r;
    if (Result r = checkChartBookkeeping(set); !r.ok())
        return r;
    if (!groupPackingParamsUsable(packing, set.scale))
        return Result(Result::kInvalidInput);
    const auto count = static_cast<std::size_t>(subAtlasCount);
    const std::vector<std::size_t> chartAtlas = assignChartsToSubAtlases(set, count);

    // Each sub-atlas list takes its charts from the end of the set's list, so it holds them in
    // decreasing order of their place there; they return from the back of each list.
    std::vector<ChartList> subCharts(count);
    // Filled in step with subCharts, so that entry i of both belongs to the same chart, as
    // packCharts requires.
    std::vector<DoubleVector> subAreas(count);
    // Going from the back keeps c valid, since removing a chart moves only those behind it.
    for (std::size_t c = chartAtlas.size(); c-- > 0;) {
        subCharts[chartAtlas[c]].moveRangeFrom(set.charts, c, 1);
        subAreas[chartAtlas[c]].pushBack(set.chartAreas[c]);
    }
    const auto restoreList = [&] {
        // With charts 0 to 3 assigned to sub-atlases 0, 1, 0, 1 the lists hold 2, 0 and 3, 1.
        // Taking from the back of the assigned list yields 0, 1, 2, 3 again.
        for (std::size_t c = 0; c < chartAtlas.size(); ++c) {
            ChartList& list = subCharts[chartAtlas[c]];
            set.charts.moveRangeFrom(list, list.size() - 1, 1);
        }
    };
    for (std::size_t k = 0; k < count; ++k) {
        infoStream(3) << "Packing " << subCharts[k].size() << " charts into sub-atlas " << k + 1 << "." << std::endl;
        if (Result r = packGroupCharts(subCharts[k], subAreas[k], packing, set.scale, metrics,
                                       showsProgress() ? listener : nullptr);
            !r.ok()) {
            restoreList();
            return r;
        }
    }
    // The set's list must be whole again before tagMaterialIds and writeGroupChartsToMeshes read
    // it by position.
    restoreList();

    // Numbering starts at 1, which leaves a top byte of 0 to mean untagged; the first tag is
    // 0x01000000 and the second 0x02000000.
    set.subAtlasTags.resize(count);
    for (std::size_t k = 0; k < count; ++k)
        set.subAtlasTags[k] = static_cast<std::int32_t>(k + 1) << kSubAtlasShift;
    tagMaterialIds(asset, set, chartAtlas);
    // Passing true takes the UV sets from meshUvSets instead of choosing and recording new ones.
    return writeGroupChartsToMeshes(asset, set, meshUvSets, true);
}

qvnx::ops::PackedRectangle rectanglePlacement(const Chart& chart)
{
    qvnx::ops::PackedRectangle placement;
    if (chart.uvs.size() < 6)
        return placement;
    // Points 0 and 2 are taken as opposite corners of the rectangle, so these two alone give its
    // extent and its orientation.
    const double uA = chart.uvs[0];
    const double vA = chart.uvs[1];
    const double uC = chart.uvs[4];
    const double vC = chart.uvs[5];
    const bool uSmallest = uA <= uC;
    const bool vSmallest = vA <= vC;
    placement.cornerU = uA;
    placement.cornerV = vA;
    placement.minU = std::min(uA, uC);
    placement.minV = std::min(vA, vC);
    // The first corner moves with the rectangle. Turned by 90 degrees counterclockwise, a 2 by 1
    // rectangle with that corner at (0, 0) has the opposite one at (-1, 2): u is larger at the
    // first corner and v smaller, hence 90.
    placement.rotation = uSmallest ? (vSmallest ? 0 : 270) : (vSmallest ? 90 : 180);
    placement.width = std::abs(uA - uC);
    placement.height = std::abs(vA - vC);
    // A quarter turn exchanges the extents, and swapping them back gives the rectangle's own size:
    // 1 by 2 on the atlas becomes 2 by 1.
    if (placement.rotation == 90 || placement.rotation == 270)
        std::swap(placement.width, placement.height);
    return placement;
}

Result packTextureRectangles(const std::vector<double>& aspects, const std::vector<double>& weights,
                             std::vector<qvnx::ops::PackedRectangle>& placements, bool* square)
{
    // Set before the input check, so the caller's flag has a value even when the call fails.
    if (square != nullptr)
        *square = true;
    const auto usable = [](double value) { return value > 0.0 && std::isfinite(value); };
    if (aspects.size() != weights.size() || !std::all_of(aspects.begin(), aspects.end(), usable) ||
        !std::all_of(weights.begin(), weights.end(), usable))
        return Result::failure("Invalid input");

    DoubleVector areas;
    areas.vector() = weights;
    // Each trial needs fresh charts, because packing overwrites their UVs and the losing layout
    // must not disturb the chosen one.
    const auto makeCharts = [&aspects](ChartList& list) {
        for (double aspect : aspects)
            list.pushBack(createRectangleChart(aspect));
    };
    ChartList squareCharts;
    makeCharts(squareCharts);
    infoStream(4) << "Packing " << aspects.size() << " texture rectangles." << std::endl;
    Metrics squareMetrics = Metrics::create();
    if (Result r = packCharts(areas, squareCharts, rectanglePackingParams(1.0), nullptr, &squareMetrics); !r.ok())
        return r;
    ChartList wideCharts;
    const ChartList* chosen = &squareCharts;
    // Without the output flag the caller could not learn of a wide atlas, so only the square one
    // is tried.
    if (square != nullptr) {
        makeCharts(wideCharts);
        Metrics wideMetrics = Metrics::create();
        if (Result r = packCharts(areas, wideCharts, rectanglePackingParams(2.0), nullptr, &wideMetrics); !r.ok())
            return r;
        *square = squareMetrics.getReal("packingEfficiency") > wideMetrics.getReal("packingEfficiency");
        // The comparison above is strict, so equal efficiencies choose the wide layout.
        if (!*square)
            chosen = &wideCharts;
    }

    // The placements follow the order of the aspects and are appended to whatever the caller's
    // vector already holds.
    for (std::uint64_t i = 0; i < chosen->size(); ++i)
        placements.push_back(rectanglePlacement(*chosen->at(i)));
    return {};
}

} // namespace qvn
