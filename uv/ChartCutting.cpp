#include "uv/ChartCutting.h"

#include "core/Log.h"
#include "uv/ChartMesh.h"
#include "uv/ChartOps.h"
#include "uv/RegionGrowing.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qvn {

namespace {

// The fixed limits of topology-only segmentation: no normals are given, so only the edge
// tests and the size limit act.
SegmentationParams chartSplitParams()
{
    SegmentationParams params;
    params.cutAngleDeg = 85.0;
    params.chartAngleDeg = 160.0;
    params.maxPrimitivesPerChart = 10000;
    return params;
}

std::array<std::uint32_t, 3> triangleAt(const UIntVector& indices, std::uint64_t t)
{
    return {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
}

// Marks the triangles that repeat an earlier, kept triangle: the same index sum and every
// index one of the earlier triangle's.
std::vector<bool> findDuplicateTriangles(const UIntVector& indices)
{
    const std::uint64_t triangleCount = indices.size() / 3;
    std::vector<bool> duplicate(triangleCount, false);
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> keptBySum;
    for (std::uint64_t m = 0; m < triangleCount; ++m) {
        const auto tm = triangleAt(indices, m);
        const std::uint64_t sum = std::uint64_t{tm[0]} + tm[1] + tm[2];
        std::vector<std::uint64_t>& kept = keptBySum[sum];
        for (const std::uint64_t l : kept) {
            const auto tl = triangleAt(indices, l);
            const auto inL = [&](std::uint32_t v) { return v == tl[0] || v == tl[1] || v == tl[2]; };
            if (inL(tm[0]) && inL(tm[1]) && inL(tm[2])) {
                duplicate[m] = true;
                break;
            }
        }
        if (!duplicate[m])
            kept.push_back(m);
    }
    return duplicate;
}

// Piece triangle k of a cut moves to the place of local triangle order[k]: entries first ..
// first + order.size() - 1 of ids are permuted accordingly.
void remapThrough(UIntVector& ids, std::uint64_t first, const UIntVector& order)
{
    std::vector<std::uint32_t> mapped(order.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        mapped[k] = ids[first + order[k]];
    std::copy(mapped.begin(), mapped.end(), ids.begin() + first);
}

std::uint64_t triangleCountOf(const Chart& chart) { return chart.positionIndices.size() / 3; }

// Whether the chart's UV mesh is manifold and either closed or not of genus zero.
bool needsCutting(const Chart& chart)
{
    // A chart without UV triangles has no surface to judge (and no boundary to find).
    if (chart.uvIndices.empty())
        return false;
    ChartMesh mesh;
    const std::uint64_t vertexCount = chart.uvs.size() / 2;
    if (!buildChartMesh(chart.uvIndices, vertexCount, mesh).ok() || !mesh.isManifold)
        return false;
    const auto loops = static_cast<std::int64_t>(mesh.boundaryLoops.size());
    const std::int64_t euler = static_cast<std::int64_t>(vertexCount) - static_cast<std::int64_t>(mesh.edgeCount()) +
                               static_cast<std::int64_t>(chart.uvIndices.size() / 3) + loops;
    return loops == 0 || euler != 2;
}

} // namespace

void separateDuplicateTriangles(ChartList& charts, UIntVector* triangleIds)
{
    // A chart this pass appends holds one triangle, so only the charts there at the start
    // can have duplicates.
    const std::uint64_t chartCount = charts.size();
    std::vector<std::vector<std::uint32_t>> idLists(chartCount);
    std::uint64_t offset = 0;
    for (std::uint64_t c = 0; c < chartCount; ++c) {
        Chart& chart = *charts.at(c);
        const std::uint64_t triangleCount = triangleCountOf(chart);
        const std::vector<bool> duplicate = findDuplicateTriangles(chart.positionIndices);
        const bool withUvs = chart.uvIndices.size() == chart.positionIndices.size();
        UIntVector keptPositions;
        UIntVector keptUvs;
        for (std::uint64_t t = 0; t < triangleCount; ++t) {
            const std::uint32_t id = triangleIds && offset + t < triangleIds->size() ? (*triangleIds)[offset + t] : 0;
            if (!duplicate[t]) {
                for (std::uint64_t k = 3 * t; k < 3 * t + 3; ++k) {
                    keptPositions.pushBack(chart.positionIndices[k]);
                    if (withUvs)
                        keptUvs.pushBack(chart.uvIndices[k]);
                }
                idLists[c].push_back(id);
                continue;
            }
            Chart* single = createChart();
            for (std::uint64_t k = 3 * t; k < 3 * t + 3; ++k) {
                single->positionIndices.pushBack(chart.positionIndices[k]);
                if (!withUvs)
                    continue;
                single->uvIndices.pushBack(static_cast<std::uint32_t>(k - 3 * t));
                const std::size_t uv = 2 * static_cast<std::size_t>(chart.uvIndices[k]);
                single->uvs.pushBack(uv + 1 < chart.uvs.size() ? chart.uvs[uv] : 0.0);
                single->uvs.pushBack(uv + 1 < chart.uvs.size() ? chart.uvs[uv + 1] : 0.0);
            }
            single->packingScale = chart.packingScale;
            charts.pushBack(single);
            idLists.push_back({id});
        }
        offset += triangleCount;
        chart.positionIndices = std::move(keptPositions);
        if (withUvs)
            chart.uvIndices = std::move(keptUvs);
    }
    if (!triangleIds)
        return;
    triangleIds->clear();
    for (const std::vector<std::uint32_t>& ids : idLists)
        for (const std::uint32_t id : ids)
            triangleIds->pushBack(id);
}

void segmentChart(const Chart& chart, std::span<const std::uint32_t> primitiveIds, ChartList& pieces,
                  UIntVector* triangleIds)
{
    UIntVector local;
    std::vector<std::uint64_t> meshVertex;
    const std::uint64_t vertexCount = compactIndices(chart.positionIndices, local, meshVertex);

    TriangleSurface surface;
    surface.indices = local.vector();
    surface.primitiveIds = primitiveIds;
    GrowAndMergeRequest request;
    request.vertexCount = vertexCount;
    request.options.growInLockstep = true;
    request.options.seedsPerRound = 2;
    request.options.minChartCount = 2;
    request.params = chartSplitParams();
    const std::uint64_t first = pieces.size();
    growAndMergeCharts(surface, pieces, triangleIds, request);

    for (std::uint64_t p = first; p < pieces.size(); ++p) {
        Chart& piece = *pieces.at(p);
        for (std::uint32_t& index : piece.positionIndices)
            index = static_cast<std::uint32_t>(meshVertex[index]);
        initChartUvIndices(piece);
        std::uint64_t copies = 0;
        splitNonManifoldVertices(piece.uvIndices, piece.uvs, 2, copies);
    }
}

Result resegmentChart(const Chart& chart, std::span<const std::uint32_t> primitiveIds, ChartList& pieces,
                      UIntVector* triangleIds)
{
    segmentChart(chart, primitiveIds, pieces, triangleIds);
    return Result();
}

bool cutChartIfNeeded(ChartList& charts, std::span<const std::uint32_t> primitiveIds, std::uint64_t index,
                      UIntVector* triangleIds)
{
    if (index >= charts.size())
        return false;
    const Chart& chart = *charts.at(index);
    if (!needsCutting(chart))
        return false;
    // The local triangle of every piece triangle, also without a caller's list: the pieces'
    // primitive ids are gathered through it.
    UIntVector order;
    ChartList pieces;
    segmentChart(chart, primitiveIds, pieces, &order);

    std::uint64_t before = 0;
    for (std::uint64_t p = 0; p < pieces.size();) {
        const std::uint64_t triangles = triangleCountOf(*pieces.at(p));
        std::vector<std::uint32_t> pieceIds;
        if (!primitiveIds.empty())
            for (std::uint64_t e = 0; e < triangles; ++e)
                pieceIds.push_back(primitiveIds[order[before + e]]);
        const std::uint64_t sizeBefore = pieces.size();
        UIntVector pieceOrder;
        const bool cut = cutChartIfNeeded(pieces, pieceIds, p, &pieceOrder);
        if (cut)
            remapThrough(order, before, pieceOrder);
        p += cut ? pieces.size() - sizeBefore + 1 : 1;
        before += triangles;
    }
    charts.erase(index, 1);
    charts.insertRangeFrom(index, pieces.size(), pieces, 0);
    if (triangleIds)
        *triangleIds = std::move(order);
    return true;
}

void cutChartsWhereNeeded(ChartList& charts, std::span<const std::uint32_t> primitiveIds, UIntVector* triangleIds)
{
    const std::uint64_t initialCount = charts.size();
    std::uint64_t cutCount = 0;
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; i < charts.size();) {
        const std::uint64_t triangles = triangleCountOf(*charts.at(i));
        std::vector<std::uint32_t> chartIds;
        if (!primitiveIds.empty() && triangleIds)
            for (std::uint64_t t = 0; t < triangles; ++t)
                chartIds.push_back(primitiveIds[(*triangleIds)[offset + t]]);
        const std::uint64_t sizeBefore = charts.size();
        UIntVector order;
        const bool cut = cutChartIfNeeded(charts, chartIds, i, &order);
        if (cut) {
            if (triangleIds)
                remapThrough(*triangleIds, offset, order);
            ++cutCount;
        }
        i += cut ? charts.size() - sizeBefore + 1 : 1;
        offset += triangles;
    }
    if (cutCount > 0) {
        logInfo(4) << cutCount << " charts were closed or did not have zero genus and needed to be cut." << std::endl;
        logInfo(4) << "Cutting led to " << charts.size() - initialCount << " new charts." << std::endl;
    } else {
        logInfo(4) << "All resulting charts were open and had zero genus, no chart was split." << std::endl;
    }
}

} // namespace qvn
