#include "uv/PackerFast64.h"

#include "core/Log.h"
#include "core/Parallel.h"
#include "uv/ChartOrientation.h"
#include "uv/TriangleRaster.h"
#include "uv/UvPredicates.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

namespace qvn {

// ---- PackingBitGrid ----------------------------------------------------------------------

void PackingBitGrid::reset(std::uint32_t width, std::uint32_t height)
{
    width_ = width;
    height_ = height;
    wordsPerRow_ = (width + 63) / 64;
    words_.assign(std::uint64_t(height) * wordsPerRow_, 0);
}

bool PackingBitGrid::get(std::uint32_t x, std::uint32_t y) const
{
    return (words_[std::uint64_t(y) * wordsPerRow_ + x / 64] >> (x % 64)) & 1u;
}

void PackingBitGrid::set(std::uint32_t x, std::uint32_t y)
{
    words_[std::uint64_t(y) * wordsPerRow_ + x / 64] |= std::uint64_t(1) << (x % 64);
}

std::uint64_t PackingBitGrid::countSet() const
{
    std::uint64_t count = 0;
    for (std::uint64_t word : words_)
        count += std::uint64_t(std::popcount(word));
    return count;
}

std::uint64_t PackingBitGrid::lastWordMask() const
{
    const std::uint32_t used = width_ % 64;
    return used == 0 ? ~std::uint64_t(0) : (std::uint64_t(1) << used) - 1;
}

void PackingBitGrid::stamp(std::uint32_t x, std::uint32_t y, const PackingBitGrid& raster)
{
    if (x >= width_ || y >= height_)
        return;
    const std::uint32_t shift = x % 64;
    const std::uint32_t firstWord = x / 64;
    const std::uint32_t rows = std::min(raster.height_, height_ - y);
    for (std::uint32_t j = 0; j < rows; ++j) {
        std::uint64_t* row = &words_[std::uint64_t(y + j) * wordsPerRow_];
        const std::uint64_t* source = &raster.words_[std::uint64_t(j) * raster.wordsPerRow_];
        for (std::uint32_t k = 0; k < raster.wordsPerRow_; ++k) {
            const std::uint32_t target = firstWord + k;
            if (target >= wordsPerRow_)
                break;
            row[target] |= source[k] << shift;
            if (shift != 0 && target + 1 < wordsPerRow_)
                row[target + 1] |= source[k] >> (64 - shift);
        }
        // Bits shifted past the last column belong to no cell.
        row[wordsPerRow_ - 1] &= lastWordMask();
    }
}

void PackingBitGrid::dilate(std::int32_t n)
{
    if (wordsPerRow_ == 0 || height_ == 0)
        return;
    std::vector<std::uint64_t> horizontal(words_.size());
    const std::uint64_t mask = lastWordMask();
    for (std::int32_t pass = 0; pass < n; ++pass) {
        for (std::uint32_t j = 0; j < height_; ++j) {
            const std::uint64_t* row = &words_[std::uint64_t(j) * wordsPerRow_];
            std::uint64_t* out = &horizontal[std::uint64_t(j) * wordsPerRow_];
            for (std::uint32_t k = 0; k < wordsPerRow_; ++k) {
                const std::uint64_t fromLeft = (row[k] << 1) | (k > 0 ? row[k - 1] >> 63 : 0);
                const std::uint64_t fromRight = (row[k] >> 1) | (k + 1 < wordsPerRow_ ? row[k + 1] << 63 : 0);
                out[k] = row[k] | fromLeft | fromRight;
            }
            out[wordsPerRow_ - 1] &= mask;
        }
        for (std::uint32_t j = 0; j < height_; ++j) {
            std::uint64_t* out = &words_[std::uint64_t(j) * wordsPerRow_];
            const std::uint64_t* here = &horizontal[std::uint64_t(j) * wordsPerRow_];
            const std::uint64_t* above = j > 0 ? here - wordsPerRow_ : nullptr;
            const std::uint64_t* below = j + 1 < height_ ? here + wordsPerRow_ : nullptr;
            for (std::uint32_t k = 0; k < wordsPerRow_; ++k)
                out[k] = here[k] | (above ? above[k] : 0) | (below ? below[k] : 0);
        }
    }
}

bool PackingBitGrid::fits(std::uint32_t x, std::uint32_t y, const PackingBitGrid& raster) const
{
    if (std::uint64_t(x) + raster.width_ >= width_ || std::uint64_t(y) + raster.height_ >= height_)
        return false;
    const std::uint32_t shift = x % 64;
    const std::uint32_t firstWord = x / 64;
    for (std::uint32_t j = 0; j < raster.height_; ++j) {
        const std::uint64_t* row = &words_[std::uint64_t(y + j) * wordsPerRow_];
        const std::uint64_t* source = &raster.words_[std::uint64_t(j) * raster.wordsPerRow_];
        for (std::uint32_t k = 0; k < raster.wordsPerRow_; ++k) {
            const std::uint32_t target = firstWord + k;
            if ((source[k] << shift) & row[target])
                return false;
            if (shift != 0 && target + 1 < wordsPerRow_ && ((source[k] >> (64 - shift)) & row[target + 1]))
                return false;
        }
    }
    return true;
}

// ---- AtlasBitGrid ------------------------------------------------------------------------

void AtlasBitGrid::clearBox()
{
    minX = minY = kEmpty;
    maxX = maxY = -kEmpty;
}

void AtlasBitGrid::enlarge()
{
    const PackingBitGrid old = grid;
    grid.reset(old.width() * 2, old.height() * 2);
    grid.stamp(0, 0, old);
}

// ---- Rasters -----------------------------------------------------------------------------

std::int32_t rasterizeChartBits(const Chart& chart, double pixelsPerUnitU, double pixelsPerUnitV,
                                PackingBitGrid& raster, std::int32_t& width, std::int32_t& height)
{
    const UvBox box = chartUvBounds(chart);
    width = std::int32_t(std::ceil((box.maxU - box.minU) * pixelsPerUnitU));
    height = std::int32_t(std::ceil((box.maxV - box.minV) * pixelsPerUnitV));
    width = std::max(width, 1);
    height = std::max(height, 1);
    raster.reset(std::uint32_t(width), std::uint32_t(height));
    std::int32_t coverage = 0;
    const std::uint64_t triangles = chart.uvIndices.size() / 3;
    for (std::uint64_t t = 0; t < triangles; ++t) {
        UvPoint corners[3];
        for (int c = 0; c < 3; ++c) {
            const UvPoint p = chartTriangleCorner(chart, t, c);
            corners[c] = UvPoint{(p.u - box.minU) * pixelsPerUnitU, (p.v - box.minV) * pixelsPerUnitV};
        }
        visitTriangleCells(corners, width, height, [&](std::int32_t i, std::int32_t j) {
            if (!raster.get(std::uint32_t(i), std::uint32_t(j))) {
                raster.set(std::uint32_t(i), std::uint32_t(j));
                ++coverage;
            }
        });
    }
    return coverage;
}

// ---- Placement ---------------------------------------------------------------------------

namespace {

std::int64_t boxCells(std::int64_t minX, std::int64_t minY, std::int64_t maxX, std::int64_t maxY)
{
    return (maxX - minX + 1) * (maxY - minY + 1);
}

// Growth of the used box when it must also hold the footprint (x, y) .. (x + w - 1, y + h - 1).
std::int64_t usedBoxGrowth(const AtlasBitGrid& atlas, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h)
{
    const std::int64_t before = boxCells(atlas.minX, atlas.minY, atlas.maxX, atlas.maxY);
    const std::int64_t after =
        boxCells(std::min<std::int64_t>(atlas.minX, x), std::min<std::int64_t>(atlas.minY, y),
                 std::max<std::int64_t>(atlas.maxX, x + w - 1), std::max<std::int64_t>(atlas.maxY, y + h - 1));
    return std::max<std::int64_t>(after - before, 0);
}

} // namespace

void stampChartFast64(AtlasBitGrid& atlas, std::int32_t x, std::int32_t y, const PackingBitGrid& raster)
{
    const std::int32_t p = atlas.padding;
    PackingBitGrid footprint;
    footprint.reset(raster.width() + 2 * std::uint32_t(p), raster.height() + 2 * std::uint32_t(p));
    footprint.stamp(std::uint32_t(p), std::uint32_t(p), raster);
    footprint.dilate(p);
    atlas.grid.stamp(std::uint32_t(x), std::uint32_t(y), footprint);
    // The box holds only cells of the grid: a footprint may reach past its right or bottom edge.
    const std::int32_t lastX =
        std::min<std::int32_t>(x + std::int32_t(footprint.width()) - 1, std::int32_t(atlas.grid.width()) - 1);
    const std::int32_t lastY =
        std::min<std::int32_t>(y + std::int32_t(footprint.height()) - 1, std::int32_t(atlas.grid.height()) - 1);
    atlas.minX = std::min(atlas.minX, x);
    atlas.minY = std::min(atlas.minY, y);
    atlas.maxX = std::max(atlas.maxX, lastX);
    atlas.maxY = std::max(atlas.maxY, lastY);
}

bool searchPlacementFast64(std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
                           const AtlasBitGrid& atlas, const PackingBitGrid& raster, std::int64_t& bestCost,
                           std::int32_t& bestX, std::int32_t& bestY, bool& zeroCost)
{
    bool improved = false;
    if (y1 >= y0 && x1 >= x0) {
        const std::int32_t rows = y1 - y0 + 1;
        std::vector<std::int32_t> rowColumn(std::size_t(rows), -1);
        std::vector<std::int64_t> rowCost(std::size_t(rows), std::numeric_limits<std::int64_t>::max());
        // Rows below the first row offering cost 0 cannot win: ties go to the lowest row.
        std::atomic<std::int32_t> firstZeroRow{y1 + 1};
        const std::int32_t p = atlas.padding;
        const std::int64_t w = std::int64_t(raster.width()) + 2 * p;
        const std::int64_t h = std::int64_t(raster.height()) + 2 * p;
#pragma omp parallel for schedule(static, 1)
        for (std::int32_t y = y0; y <= y1; ++y) {
            if (y > firstZeroRow.load(std::memory_order_relaxed))
                continue;
            std::int32_t column = -1;
            std::int64_t cost = std::numeric_limits<std::int64_t>::max();
            for (std::int32_t x = x0; x <= x1; ++x) {
                if (!atlas.grid.fits(std::uint32_t(x + p), std::uint32_t(y + p), raster))
                    continue;
                const std::int64_t growth = usedBoxGrowth(atlas, x, y, w, h);
                if (column < 0 || growth < cost) {
                    column = x;
                    cost = growth;
                    if (growth == 0)
                        break;
                }
            }
            rowColumn[std::size_t(y - y0)] = column;
            rowCost[std::size_t(y - y0)] = cost;
            if (column >= 0 && cost == 0) {
                QVN_CRITICAL
                {
                    std::int32_t seen = firstZeroRow.load(std::memory_order_relaxed);
                    while (y < seen && !firstZeroRow.compare_exchange_weak(seen, y, std::memory_order_relaxed)) {
                    }
                }
            }
        }
        for (std::int32_t k = 0; k < rows; ++k) {
            if (rowColumn[std::size_t(k)] >= 0 && rowCost[std::size_t(k)] < bestCost) {
                bestCost = rowCost[std::size_t(k)];
                bestX = rowColumn[std::size_t(k)];
                bestY = y0 + k;
                improved = true;
            }
        }
    }
    zeroCost = bestCost == 0;
    return improved;
}

bool placeChartFast64(AtlasBitGrid& atlas, Fast64ChartRecord& record)
{
    const std::int32_t p = atlas.padding;
    const std::int64_t atlasW = atlas.grid.width();
    const std::int64_t atlasH = atlas.grid.height();
    if (atlas.boxEmpty()) {
        std::int32_t chosen = -1;
        std::int64_t smallest = 0;
        for (std::int32_t v = 0; v < record.builtCount; ++v) {
            if (record.widths[v] + p > atlasW || record.heights[v] + p > atlasH)
                continue;
            const std::int64_t product = std::int64_t(record.widths[v]) * record.heights[v];
            if (chosen < 0 || product < smallest) {
                chosen = v;
                smallest = product;
            }
        }
        if (chosen < 0)
            return false;
        stampChartFast64(atlas, p, p, record.rasters[chosen]);
        record.x = record.y = p;
        record.variant = chosen;
        return true;
    }
    std::array<std::int64_t, 4> costs{};
    std::array<std::int32_t, 4> xs{};
    std::array<std::int32_t, 4> ys{};
    bool found = false;
    for (std::int32_t v = 0; v < record.builtCount; ++v) {
        costs[v] = 2147483647;
        const PackingBitGrid& raster = record.rasters[v];
        const std::int32_t xLimit = std::int32_t(atlasW - record.widths[v] + 2 * p);
        const std::int32_t yLimit = std::int32_t(atlasH - record.heights[v] + 2 * p);
        bool zero = false;
        found |= searchPlacementFast64(0, atlas.maxX, 0, atlas.maxY, atlas, raster, costs[v], xs[v], ys[v], zero);
        if (zero || found)
            continue;
        if (xLimit >= 0) {
            found |= searchPlacementFast64(atlas.maxX + 1, xLimit, 0, atlas.maxY, atlas, raster, costs[v], xs[v], ys[v],
                                           zero);
            if (zero)
                continue;
        }
        if (yLimit >= 0) {
            found |= searchPlacementFast64(0, atlas.maxX, atlas.maxY + 1, yLimit, atlas, raster, costs[v], xs[v], ys[v],
                                           zero);
            if (zero)
                continue;
        }
        if (xLimit >= 0 && yLimit >= 0)
            found |= searchPlacementFast64(atlas.maxX + 1, xLimit, atlas.maxY + 1, yLimit, atlas, raster, costs[v],
                                           xs[v], ys[v], zero);
    }
    if (!found)
        return false;
    std::int32_t chosen = -1;
    for (std::int32_t v = 0; v < record.builtCount; ++v)
        if (costs[v] < 2147483647 && (chosen < 0 || costs[v] < costs[chosen]))
            chosen = v;
    if (chosen < 0)
        return false;
    stampChartFast64(atlas, xs[chosen], ys[chosen], record.rasters[chosen]);
    record.x = xs[chosen];
    record.y = ys[chosen];
    record.variant = chosen;
    return true;
}

// ---- Packing -----------------------------------------------------------------------------

namespace {

struct SortEntry {
    Chart* chart = nullptr;
    double area = 0.0;
    double boxArea = 0.0;
    double longest = 0.0;
    double key() const { return 2.0 * boxArea + area + 0.5 * longest; }
};

void report(CommonProgressUpdate* progress, double percent)
{
    if (progress)
        progress->update(percent);
}

void dropChart(Chart& chart) { std::fill(chart.uvs.begin(), chart.uvs.end(), 0.0); }

// Scales, orients and measures one chart; false when it is dropped.
bool prepareChart(Chart& chart, double targetArea, SortEntry& entry)
{
    double area = chartUvArea(chart);
    if (!std::isfinite(area) || !(area > 0.0))
        return false;
    double minU = 0.0, minV = 0.0, maxU = 0.0, maxV = 0.0;
    chartUvExtent(chart, minU, minV, maxU, maxV);
    const double du = maxU - minU;
    const double dv = maxV - minV;
    double longest = std::fabs(std::max(du, dv));
    double boxArea = std::fabs(du * dv);
    if (area < 1e-12 && longest > 0.01)
        return false;
    const double scale = chart.packingScale > 0.0 ? chart.packingScale : std::sqrt(targetArea / area);
    scaleUvs(chart.uvs, scale);
    area *= scale * scale;
    boxArea *= scale * scale;
    longest *= scale;
    if (!(area > 0.0))
        return false;
    orientChartToMinimalRectangle(chart);
    entry = SortEntry{&chart, area, boxArea, longest};
    return true;
}

struct VariantProgress {
    CommonProgressUpdate* progress = nullptr;
    double denominator = 1.0;
    double done = 0.0;
};

void buildVariantsReporting(Chart& chart, Fast64ChartRecord& record, std::int32_t variantCount, double side,
                            double pixelsPerUnit, VariantProgress& shared)
{
    const DoubleVector original = chart.uvs;
    bool shrunk = false;
    const double triangles = double(chart.uvIndices.size() / 3);
    for (std::int32_t i = 0; i < variantCount; ++i) {
        record.angles[i] = (i % 4) * 6.283185307179586 * 0.25;
        rotateUvs(chart.uvs, record.angles[i]);
        const UvBox box = uvBoundsOf(chart.uvs);
        const double longest = std::max(box.maxU - box.minU, box.maxV - box.minV);
        if (longest > 0.95 * side) {
            record.scales[i] = 0.95 * side / (longest * 1.01);
            scaleUvs(chart.uvs, record.scales[i]);
            shrunk = true;
        }
        record.coverage[i] = rasterizeChartBits(chart, pixelsPerUnit, pixelsPerUnit, record.rasters[i],
                                                record.widths[i], record.heights[i]);
        ++record.builtCount;
        chart.uvs = original;
        QVN_CRITICAL
        {
            shared.done += triangles;
            report(shared.progress, shared.done * 15.0 / shared.denominator);
        }
        const bool small = record.widths[i] < 7 && record.heights[i] < 7;
        const bool dense = i >= 1 && double(record.coverage[i]) / (double(record.widths[i]) * record.heights[i]) > 0.6;
        if (small || dense)
            break;
    }
    if (shrunk) {
        QVN_CRITICAL
        logWarning(4) << "Scaled stretched input chart to match atlas dimensions." << std::endl;
    }
}

// Rewrites the placed charts' uvs into the unit square.
void mapLayoutToUnitSquare(const std::vector<Chart*>& charts, const std::vector<Fast64ChartRecord>& records,
                           double pixelsPerUnit, std::int32_t padding, double aspect, bool stretchToFill)
{
    const double largest = std::numeric_limits<double>::max();
    double loU = largest, loV = largest, hiU = -largest, hiV = -largest;
    for (std::size_t k = 0; k < charts.size(); ++k) {
        Chart& chart = *charts[k];
        const Fast64ChartRecord& record = records[k];
        rotateUvs(chart.uvs, record.angles[record.variant]);
        scaleUvs(chart.uvs, record.scales[record.variant]);
        const UvBox box = chartUvBounds(chart);
        const double tu = record.x / pixelsPerUnit - box.minU;
        const double tv = record.y / pixelsPerUnit - box.minV;
        translateUvs(chart.uvs, tu, tv);
        loU = std::min(loU, tu + box.minU);
        loV = std::min(loV, tv + box.minV);
        hiU = std::max(hiU, tu + box.maxU);
        hiV = std::max(hiV, tv + box.maxV);
    }
    const double border = padding * 0.5 / pixelsPerUnit;
    loU -= border;
    loV -= border;
    hiU += border;
    hiV += border;
    const double du = hiU - loU;
    const double dv = hiV - loV;
    double gu = du;
    double gv = dv;
    if (!stretchToFill) {
        if (du > dv * aspect) {
            gu = du;
            gv = du / aspect;
        } else {
            gu = dv * aspect;
            gv = dv;
        }
    }
    for (Chart* chart : charts) {
        DoubleVector& uvs = chart->uvs;
        for (std::uint64_t k = 0; k + 1 < uvs.size(); k += 2) {
            uvs[k] = (uvs[k] - loU) / gu;
            uvs[k + 1] = (uvs[k + 1] - loV) / gv;
        }
    }
}

} // namespace

void buildFast64Variants(Chart& chart, Fast64ChartRecord& record, std::int32_t variantCount, double side,
                         double pixelsPerUnit)
{
    VariantProgress none;
    buildVariantsReporting(chart, record, variantCount, side, pixelsPerUnit, none);
}

bool fast64AtlasSize(double aspect, std::int32_t pixelDistance, std::int32_t resolution, std::uint32_t& width,
                     std::uint32_t& height, std::int32_t& padding)
{
    if (!(aspect > 0.0) || !std::isfinite(aspect))
        return false;
    padding = pixelDistance;
    if (pixelDistance > 1 && resolution % pixelDistance == 0) {
        resolution /= pixelDistance;
        padding = 1;
    }
    if (padding < 0)
        padding = 1;
    // The sides are computed in double so that a huge or non-finite aspect is refused instead
    // of overflowing.
    constexpr double kLargestSide = 1 << 24;
    double w = resolution;
    double h = resolution;
    if (aspect > 1.0)
        w = std::trunc(resolution * aspect);
    if (aspect < 1.0)
        h = std::trunc(resolution / aspect);
    if (!(w >= 1.0) || !(h >= 1.0) || !(w <= kLargestSide) || !(h <= kLargestSide) || !((w + h) * 0.5 > 2.0 * padding))
        return false;
    width = std::uint32_t(w);
    height = std::uint32_t(h);
    return true;
}

void packChartsFast64(std::vector<Chart*>& charts, const DoubleVector& targetAreas, double aspect,
                      std::int32_t pixelDistance, std::int32_t resolution, bool stretchToFill, bool allowRotation,
                      CommonProgressUpdate* progress)
{
    if (charts.empty()) {
        report(progress, 100.0);
        return;
    }
    std::uint32_t atlasWidth = 0;
    std::uint32_t atlasHeight = 0;
    std::int32_t padding = 0;
    if (!fast64AtlasSize(aspect, pixelDistance, resolution, atlasWidth, atlasHeight, padding))
        return;
    const double width = atlasWidth;
    const double height = atlasHeight;

    AtlasBitGrid atlas;
    atlas.grid.reset(atlasWidth, atlasHeight);
    atlas.clearBox();
    atlas.padding = padding;
    report(progress, 0.0);

    const std::int32_t variantCount = allowRotation ? 4 : 1;
    VariantProgress shared;
    shared.progress = progress;
    shared.denominator = 0.0;
    std::vector<SortEntry> entries;
    double totalArea = 0.0;
    for (std::size_t k = 0; k < charts.size(); ++k) {
        Chart& chart = *charts[k];
        shared.denominator += double(variantCount) * double(chart.uvIndices.size() / 3);
        SortEntry entry;
        const double target = k < targetAreas.size() ? targetAreas[k] : 0.0;
        if (!prepareChart(chart, target, entry)) {
            dropChart(chart);
            continue;
        }
        entries.push_back(entry);
        totalArea += entry.area;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SortEntry& a, const SortEntry& b) { return a.key() > b.key(); });
    charts.clear();
    for (const SortEntry& entry : entries)
        charts.push_back(entry.chart);

    const double side = std::sqrt(totalArea * 1.6666666666666667);
    if (side == 0.0 || !std::isfinite(side))
        return;
    const double pixelsPerUnit = ((width + height) * 0.5 - 2.0 * padding) / side;
    if (shared.denominator <= 0.0)
        shared.denominator = 1.0;

    std::vector<Fast64ChartRecord> records(charts.size());
    const std::int64_t recordCount = std::int64_t(records.size());
#pragma omp parallel for schedule(static)
    for (std::int64_t k = 0; k < recordCount; ++k)
        buildVariantsReporting(*charts[std::size_t(k)], records[std::size_t(k)], variantCount, side, pixelsPerUnit,
                               shared);

    for (std::int64_t k = 0; k < recordCount; ++k) {
        while (!placeChartFast64(atlas, records[std::size_t(k)]))
            atlas.enlarge();
        report(progress, double(k + 1) * 85.0 / double(recordCount) + 15.0);
    }
    mapLayoutToUnitSquare(charts, records, pixelsPerUnit, padding, aspect, stretchToFill);
    report(progress, 100.0);
}

void recordPackingMetric(Metrics* metrics, const std::string& name, double value)
{
    if (metrics)
        metrics->setReal(name, value);
}

} // namespace qvn
