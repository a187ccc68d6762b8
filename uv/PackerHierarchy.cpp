/*
 * Packs charts into an atlas by searching a pyramid of grids from coarse to fine.
 * packChartsHierarchy scales and sorts the charts, then hands fitCharts callbacks that rasterize
 * each chart in several turns, place it, and enlarge the grid. placeChartHierarchy runs one
 * VariantSearch per turn against the unchanged grid, picks the cheapest result and stamps it,
 * which updates the free counts, their sum tables, the occupancy bits and the bounding box that
 * the next search reads. At the end the winning turn is applied again to the real uvs, which are
 * moved to the placed cell and stretched to the padded unit square.
 */
#include "uv/PackerHierarchy.h"

#include "core/Log.h"
#include "core/Parallel.h"
#include "uv/ChartFitting.h"
#include "uv/ChartOrientation.h"
#include "uv/TriangleRaster.h"
#include "uv/UvPredicates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <omp.h>

namespace qvn {

// ---- HierarchyGrid -----------------------------------------------------------------------

HierarchyGrid::HierarchyGrid(std::int32_t width, std::int32_t height)
{
    // The shorter side sets the number of levels, so that the coarsest one is still at least 2
    // cells on each axis. For 1024 x 600, log2(600) is about 9.2, which gives 9 levels with a top
    // of 4 x 2 cells.
    const std::int32_t smaller = std::max(std::min(width, height), 2);
    const std::int32_t count = std::int32_t(std::log(double(smaller)) / std::log(2.0));
    for (std::int32_t i = 0; i < std::max(count, 1); ++i) {
        widths_.push_back(std::max(width, 2) >> i);
        heights_.push_back(std::max(height, 2) >> i);
        levels_.emplace_back();
        sums_.emplace_back();
    }
    reset();
}

// widths_ and heights_ must already hold the level's size. Level 0 cells hold kFree or a chart
// number; above it a cell holds its count of free level-0 cells, so a level-3 cell starts at 1 <<
// 6 = 64. That count fits an int32 up to level 15.
void HierarchyGrid::fillLevel(std::size_t level)
{
    // A level-i cell stands for a block of 2^i x 2^i level-0 cells, all inside the atlas.
    const std::int32_t value = level == 0 ? kFree : std::int32_t(1) << (2 * level);
    levels_[level].assign(std::size_t(std::int64_t(widths_[level]) * heights_[level]), value);
}

// Each entry is built from its cell and the three entries before it, so rows and columns must run
// upwards. Changing cells at or past (x0, y0) leaves entries with X <= x0 or Y <= y0 as they were,
// which is why a partial refresh is enough.
void HierarchyGrid::refreshSums(std::size_t level, std::int32_t x0, std::int32_t y0)
{
    if (level == 0)
        return;
    const std::int64_t stride = std::int64_t(widths_[level]) + 1;
    std::vector<std::int64_t>& sums = sums_[level];
    // Row 0 and column 0 of the table stay zero and spare blockSum any border case. When the width
    // changes the caller must clear the table first, because resize would keep old entries that
    // were laid out with the old stride.
    sums.resize(std::size_t(stride * (std::int64_t(heights_[level]) + 1)), 0);
    const std::vector<std::int32_t>& cells = levels_[level];
    for (std::int64_t y = std::max(y0, 0); y < heights_[level]; ++y)
        for (std::int64_t x = std::max(x0, 0); x < widths_[level]; ++x)
            sums[std::size_t((y + 1) * stride + x + 1)] =
                cells[std::size_t(y * widths_[level] + x)] + sums[std::size_t(y * stride + x + 1)] +
                sums[std::size_t((y + 1) * stride + x)] - sums[std::size_t(y * stride + x)];
}

// Takes four table entries instead of walking the block: the big corner sum, less the strip on the
// left and the strip above, plus the corner removed twice. For cells 1 .. 2 in x it reads table
// columns 3 and 1.
std::int64_t HierarchyGrid::blockSum(std::int32_t level, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                     std::int32_t y1) const
{
    const std::vector<std::int64_t>& sums = sums_[std::size_t(level)];
    const std::int64_t stride = std::int64_t(widths_[std::size_t(level)]) + 1;
    auto at = [&](std::int64_t x, std::int64_t y) { return sums[std::size_t(y * stride + x)]; };
    return at(x1 + 1, y1 + 1) - at(x0, y1 + 1) - at(x1 + 1, y0) + at(x0, y0);
}

void HierarchyGrid::reset()
{
    for (std::size_t level = 0; level < levels_.size(); ++level) {
        fillLevel(level);
        sums_[level].clear();
        refreshSums(level, 0, 0);
    }
    occupied_.reset(std::uint32_t(widths_[0]), std::uint32_t(heights_[0]));
    // minX == kFree is what boxEmpty tests. The extreme start values also let the first stamp take
    // over all four sides through plain min and max.
    minX = minY = kFree;
    maxX = maxY = -kFree;
}

// Existing charts stay in the low corner, so record positions and the box remain valid. Sizes,
// cells, sum tables and occupancy bits must all change together, since the search reads them side
// by side.
void HierarchyGrid::enlarge()
{
    for (std::size_t level = 0; level < levels_.size(); ++level) {
        const std::int32_t oldWidth = widths_[level];
        const std::int32_t oldHeight = heights_[level];
        std::vector<std::int32_t> old = std::move(levels_[level]);
        widths_[level] = 2 * oldWidth;
        heights_[level] = 2 * oldHeight;
        // The whole doubled level starts free and the old rows are then copied back one by one,
        // because the row length has changed.
        fillLevel(level);
        for (std::int32_t y = 0; y < oldHeight; ++y)
            std::copy_n(old.begin() + std::int64_t(y) * oldWidth, oldWidth,
                        levels_[level].begin() + std::int64_t(y) * widths_[level]);
    }
    // The new top sums 2 x 2 cells of the old top, so that the search reaches every cell.
    const std::size_t top = levels_.size() - 1;
    const std::int32_t width = widths_[top] / 2;
    const std::int32_t height = heights_[top] / 2;
    std::vector<std::int32_t> sums(std::size_t(std::int64_t(width) * height));
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            std::int64_t sum = 0;
            for (std::int32_t dy = 0; dy < 2; ++dy)
                for (std::int32_t dx = 0; dx < 2; ++dx)
                    sum += cell(std::int32_t(top), 2 * x + dx, 2 * y + dy);
            sums[std::size_t(std::int64_t(y) * width + x)] = std::int32_t(sum);
        }
    levels_.push_back(std::move(sums));
    widths_.push_back(width);
    heights_.push_back(height);
    sums_.emplace_back();
    for (std::size_t level = 0; level < levels_.size(); ++level) {
        sums_[level].clear();
        refreshSums(level, 0, 0);
    }
    // The copy is taken before the reset, which would otherwise lose the occupancy that is stamped
    // back at the origin.
    const PackingBitGrid old = occupied_;
    occupied_.reset(std::uint32_t(widths_[0]), std::uint32_t(heights_[0]));
    occupied_.stamp(0, 0, old);
}

bool HierarchyGrid::testPosition(std::int32_t x, std::int32_t y, const std::vector<std::int32_t>& raster,
                                 std::int32_t w, std::int32_t h,
                                 const std::vector<std::pair<std::int32_t, std::int32_t>>& samples) const
{
    // The sums are 64-bit so that a large offset cannot wrap round. With >=, a raster of width 10
    // in a grid of width 100 may start at 89 at most, which leaves the last column unused.
    if (x < 0 || y < 0 || std::int64_t(x) + w >= widths_[0] || std::int64_t(y) + h >= heights_[0])
        return false;
    // The samples are a quick way to reject: they are few, and a collision usually shows at the
    // chart's edge. Passing them proves nothing about the inside, so the full loop still follows.
    for (const auto& [dx, dy] : samples)
        if (cell(0, x + dx, y + dy) != kFree)
            return false;
    for (std::int32_t j = 0; j < h; ++j)
        for (std::int32_t i = 0; i < w; ++i)
            if (raster[std::size_t(std::int64_t(j) * w + i)] != kFree && cell(0, x + i, y + j) != kFree)
                return false;
    return true;
}

// Only the longer side of the box counts, so filling up the shorter side is free. With a box of 10
// x 6 at the origin, a 4 x 4 raster at (10, 0) makes the side 14 and costs 196 - 100 = 96, while
// at (0, 6) the side stays 10 and the cost is 0.
std::int64_t HierarchyGrid::boxGrowthCost(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) const
{
    if (boxEmpty())
        return std::int64_t(w) * h;
    const std::int64_t lowX = std::min<std::int64_t>(minX, x);
    const std::int64_t lowY = std::min<std::int64_t>(minY, y);
    const std::int64_t highX = std::max<std::int64_t>(maxX, std::int64_t(x) + w - 1);
    const std::int64_t highY = std::max<std::int64_t>(maxY, std::int64_t(y) + h - 1);
    const std::int64_t side = std::max(highX - lowX + 1, highY - lowY + 1);
    const std::int64_t oldSide = std::max<std::int64_t>(std::int64_t(maxX) - minX + 1, std::int64_t(maxY) - minY + 1);
    return side * side - oldSide * oldSide;
}

void HierarchyGrid::stamp(std::int32_t x, std::int32_t y, const std::vector<std::int32_t>& raster, std::int32_t w,
                          std::int32_t h)
{
    for (std::int32_t j = 0; j < h; ++j) {
        for (std::int32_t i = 0; i < w; ++i) {
            const std::int32_t value = raster[std::size_t(std::int64_t(j) * w + i)];
            const std::int32_t cx = x + i;
            const std::int32_t cy = y + j;
            // Raster cells outside the grid are dropped here, so a position that hangs over an
            // edge does not write out of bounds.
            if (value == kFree || cx < 0 || cy < 0 || cx >= widths_[0] || cy >= heights_[0])
                continue;
            std::int32_t& target = levels_[0][std::size_t(std::int64_t(cy) * widths_[0] + cx)];
            // A cell that was already taken gets the new number but is not counted again; lowering
            // the levels twice for one cell would break their free counts.
            const bool wasFree = target == kFree;
            target = value;
            if (!wasFree)
                continue;
            occupied_.set(std::uint32_t(cx), std::uint32_t(cy));
            for (std::size_t level = 1; level < levels_.size(); ++level) {
                const std::int32_t lx = cx >> level;
                const std::int32_t ly = cy >> level;
                // Sizes are halved rounding down, so when a side is not a power of two the last
                // level-0 cells may have no parent on a higher level.
                if (lx < widths_[level] && ly < heights_[level])
                    --levels_[level][std::size_t(std::int64_t(ly) * widths_[level] + lx)];
            }
        }
    }
    // The tables are refreshed once after all cells are written, starting from the raster's first
    // corner, rather than once per cell.
    for (std::size_t level = 1; level < levels_.size(); ++level)
        refreshSums(level, std::max(x, 0) >> level, std::max(y, 0) >> level);
    // The box grows by the whole raster, with its empty border, not just by the chart's cells.
    // boxGrowthCost measures rasters the same way, so the two agree.
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, std::min(x + w - 1, widths_[0] - 1));
    maxY = std::max(maxY, std::min(y + h - 1, heights_[0] - 1));
}

// ---- Chart rasters -----------------------------------------------------------------------

void dilateIds(std::vector<std::int32_t>& raster, std::int32_t w, std::int32_t h, std::int32_t number,
               std::int32_t margin)
{
    constexpr std::int32_t kFree = HierarchyGrid::kFree;
    auto grow = [&](bool allEight) {
        // Neighbours are read from a copy, so a cell filled in this pass cannot spread further in
        // the same pass, and each pass grows the chart by exactly one cell.
        const std::vector<std::int32_t> before = raster;
        for (std::int32_t j = 0; j < h; ++j)
            for (std::int32_t i = 0; i < w; ++i) {
                if (before[std::size_t(std::int64_t(j) * w + i)] != kFree)
                    continue;
                bool near = false;
                for (std::int32_t dy = -1; dy <= (allEight ? 1 : 0) && !near; ++dy)
                    for (std::int32_t dx = -1; dx <= (allEight ? 1 : 0) && !near; ++dx) {
                        if (dx == 0 && dy == 0)
                            continue;
                        const std::int32_t ni = i + dx;
                        const std::int32_t nj = j + dy;
                        near = ni >= 0 && nj >= 0 && ni < w && nj < h &&
                               before[std::size_t(std::int64_t(nj) * w + ni)] == number;
                    }
                if (near)
                    raster[std::size_t(std::int64_t(j) * w + i)] = number;
            }
    };
    // A margin of 3 gives one pass in all directions and one that fills cells right of and below
    // the chart, so it gains 1 cell on the low sides and 2 on the high sides, 3 in total per axis.
    for (std::int32_t pass = 0; pass < margin / 2; ++pass)
        grow(true);
    // The odd pass looks only to the left, above and above-left.
    if (margin % 2 == 1)
        grow(false);
}

void rasterizeChartIds(const Chart& chart, double pixelsPerUnitU, double pixelsPerUnitV, std::int32_t number,
                       std::int32_t margin, std::vector<std::int32_t>& raster, std::int32_t& width,
                       std::int32_t& height, std::int32_t& count,
                       std::vector<std::pair<std::int32_t, std::int32_t>>& samples)
{
    constexpr std::int32_t kFree = HierarchyGrid::kFree;
    const UvBox box = chartUvBounds(chart);
    // A chart 10.2 cells wide with margin 2 gets 11 + 8 = 19 columns. The chart is drawn margin /
    // 2 cells in from the corner, so there is room for the growth on both sides. A flat chart
    // still gets one cell.
    width = std::max(std::int32_t(std::ceil((box.maxU - box.minU) * pixelsPerUnitU)), 1) + 4 * margin;
    height = std::max(std::int32_t(std::ceil((box.maxV - box.minV) * pixelsPerUnitV)), 1) + 4 * margin;
    raster.assign(std::size_t(std::int64_t(width) * height), kFree);
    count = 0;
    const double shift = margin * 0.5;
    for (std::uint64_t t = 0; t < chart.uvIndices.size() / 3; ++t) {
        UvPoint corners[3];
        for (int c = 0; c < 3; ++c) {
            const UvPoint p = chartTriangleCorner(chart, t, c);
            corners[c] = UvPoint{(p.u - box.minU) * pixelsPerUnitU + shift, (p.v - box.minV) * pixelsPerUnitV + shift};
        }
        visitTriangleCells(corners, width, height, [&](std::int32_t i, std::int32_t j) {
            std::int32_t& target = raster[std::size_t(std::int64_t(j) * width + i)];
            // Triangles that share a cell count it once. The count is taken before the growth, so
            // it is a lower bound on the free cells the raster needs, and searchCell relies on
            // that when it rejects a block.
            if (target != number) {
                target = number;
                ++count;
            }
        });
    }
    dilateIds(raster, width, height, number, margin);
    samples.clear();
    for (std::int32_t i = 0; i < width; ++i)
        for (std::int32_t j = 0; j < height; ++j) {
            if (raster[std::size_t(std::int64_t(j) * width + i)] != number)
                continue;
            bool edge = false;
            for (std::int32_t dy = -1; dy <= 1 && !edge; ++dy)
                for (std::int32_t dx = -1; dx <= 1 && !edge; ++dx) {
                    const std::int32_t ni = i + dx;
                    const std::int32_t nj = j + dy;
                    // Only free neighbours inside the raster make a cell an edge; the raster's own
                    // border does not.
                    edge = ni >= 0 && nj >= 0 && ni < width && nj < height &&
                           raster[std::size_t(std::int64_t(nj) * width + ni)] == kFree;
                }
            if (edge)
                samples.emplace_back(i, j);
        }
}

// ---- Placement ---------------------------------------------------------------------------

namespace {

// x stays -1 until a position is scored. The maximal cost makes the first scored position win.
struct VariantBest {
    std::int64_t cost = std::numeric_limits<std::int64_t>::max();
    double distance = std::numeric_limits<double>::max();
    std::int32_t x = -1;
    std::int32_t y = -1;
    bool found() const { return x >= 0; }
};

// Branch and bound over the pyramid for one turn of the chart. The grid and the raster are held by
// reference, so both must outlive the search and stay unchanged during it. best_ is shared by the
// whole recursion: the earlier a good position is found, the more blocks canImprove drops.
class VariantSearch {
public:
    VariantSearch(const HierarchyGrid& grid, const HierarchyChartRecord& record, std::size_t variant)
        : grid_(grid), raster_(record.rasters[variant]), w_(record.widths[variant]), h_(record.heights[variant]),
          count_(record.counts[variant])
    {
        bits_.reset(std::uint32_t(w_), std::uint32_t(h_));
        // The probe is the chart cell nearest the raster's centre.
        std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
        for (std::int32_t j = 0; j < h_; ++j)
            for (std::int32_t i = 0; i < w_; ++i)
                if (raster_[std::size_t(std::int64_t(j) * w_ + i)] != HierarchyGrid::kFree) {
                    bits_.set(std::uint32_t(i), std::uint32_t(j));
                    // Doubled offsets from the cell's centre to the raster's centre keep the
                    // comparison in integers. With w_ = 5, column 2 gives 0 and column 0 gives -4.
                    const std::int64_t di = 2 * i + 1 - w_, dj = 2 * j + 1 - h_;
                    if (di * di + dj * dj < nearest) {
                        nearest = di * di + dj * dj;
                        probeX_ = i;
                        probeY_ = j;
                        probed_ = true;
                    }
                }
    }

    // Starts from the top cells that meet the box widened by one raster size, so the work follows
    // the packed area and not the grid size. The box must not be empty: with its start values the
    // ranges are empty and nothing is found, which is why placeChartHierarchy handles the first
    // chart itself.
    VariantBest run()
    {
        const std::int32_t top = grid_.levelCount() - 1;
        const std::int32_t s = std::int32_t(1) << top;
        const std::int32_t w0 = grid_.width(0);
        const std::int32_t h0 = grid_.height(0);
        const std::int32_t x0 = std::max(grid_.minX - w_, 0) / s;
        const std::int32_t x1 = std::min(std::min(w0 - 1, grid_.maxX + w_) / s, grid_.width(top) - 1);
        const std::int32_t y0 = std::max(grid_.minY - h_, 0) / s;
        const std::int32_t y1 = std::min(std::min(h0 - 1, grid_.maxY + h_) / s, grid_.height(top) - 1);
        for (std::int32_t x = x0; x <= x1; ++x)
            for (std::int32_t y = y0; y <= y1; ++y)
                searchCell(top, x, y);
        return best_;
    }

private:
    // Equal costs are common, because any position inside the bounding square costs 0. The tie
    // goes to the raster whose centre is nearest the grid's origin, and a full tie keeps the
    // earlier one.
    void score(std::int32_t x, std::int32_t y)
    {
        const std::int64_t cost = grid_.boxGrowthCost(x, y, w_, h_);
        const double distance = std::hypot(x + w_ / 2.0, y + h_ / 2.0);
        if (cost < best_.cost || (cost == best_.cost && distance < best_.distance))
            best_ = VariantBest{cost, distance, x, y};
    }

    // False when no position of the square x0 .. x0 + size - 1, y0 .. y0 + size - 1 can
    // replace the best: its cost is least where the box sides are (the growth is convex in
    // each coordinate, least at the box minimum), its distance least at its first corner.
    bool canImprove(std::int32_t x0, std::int32_t y0, std::int32_t size) const
    {
        if (!best_.found())
            return true;
        // Clamping gives the start in the square nearest the box minimum: with minX = 40, a square
        // covering 0 .. 31 is judged at 31.
        const std::int32_t x = std::clamp(grid_.minX, x0, x0 + size - 1);
        const std::int32_t y = std::clamp(grid_.minY, y0, y0 + size - 1);
        const std::int64_t cost = grid_.boxGrowthCost(x, y, w_, h_);
        if (cost != best_.cost)
            return cost < best_.cost;
        // Squared, with a margin far above the rounding of either side, so that the bound
        // never drops a position whose distance would win.
        const double du = x0 + w_ / 2.0;
        const double dv = y0 + h_ / 2.0;
        return (du * du + dv * dv) * (1.0 - 1e-12) < best_.distance * best_.distance;
    }

    // True when the probe cell of the raster lands on an occupied cell from every position
    // of the square x0 .. x0 + size - 1, y0 .. y0 + size - 1: none of them fits.
    bool probeBlocked(std::int32_t x0, std::int32_t y0, std::int32_t size) const
    {
        const PackingBitGrid& occupied = grid_.occupied();
        // False here means not known, so the search simply goes on to smaller blocks. Squares
        // wider than one 64-bit word, or whose probe rows run past the grid, are left undecided.
        if (!probed_ || size > 64 || std::int64_t(y0) + probeY_ + size > occupied.height())
            return false;
        // Shifting a 64-bit value by 64 is undefined, hence the separate case. A size of 4 gives
        // the mask 1111 in binary; with x0 = 8 and probeX_ = 3 it covers columns 11 .. 14.
        const std::uint64_t all = size == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << size) - 1;
        for (std::int32_t j = 0; j < size; ++j)
            if ((occupied.bitsAt(std::uint32_t(x0 + probeX_), std::uint32_t(y0 + probeY_ + j)) & all) != all)
                return false;
        return true;
    }

    // Searches the start positions inside one cell of a level and returns whether it scored one.
    // The tests run before the descent, so that a single failed test saves the whole subtree.
    bool searchCell(std::int32_t level, std::int32_t x, std::int32_t y)
    {
        const std::int32_t f = std::int32_t(1) << level;
        if (level == 0) {
            if (!canImprove(x, y, 1))
                return false;
            // The raster's cells against the occupied cells, a word at a time: the same
            // answer as testPosition, whose edge samples are cells of the raster too.
            if (!grid_.occupied().fits(std::uint32_t(x), std::uint32_t(y), bits_))
                return false;
            score(x, y);
            return true;
        }
        // Raster size in blocks of this level, rounded up: 100 cells at f = 32 need 4 blocks.
        const std::int32_t nx = (w_ + f - 1) / f;
        const std::int32_t ny = (h_ + f - 1) / f;
        const std::int32_t width = grid_.width(level);
        const std::int32_t height = grid_.height(level);
        // Here even the first corner of the block would push the raster past the level's last
        // column or row, so later starts cannot fit either.
        if (x + nx > width || y + ny > height)
            return false;
        // A start late in the block can spill into one block more than nx, so that block is
        // included. The summed region then holds the raster for each start in the block, unless it
        // is cut at the grid's end.
        const std::int32_t lastX = std::min(x + nx, width - 1);
        const std::int32_t lastY = std::min(y + ny, height - 1);
        const std::int64_t sum = grid_.blockSum(level, x, y, lastX, lastY);
        const std::int64_t cells = std::int64_t(lastX - x + 1) * (lastY - y + 1);
        // With fewer free cells in the region than the chart covers, no start in the block can
        // work.
        if (sum < count_ || !canImprove(x * f, y * f, f))
            return false;
        // The region is completely free, so its first corner is taken without descending or
        // comparing cells. The other starts of the block are not scored.
        if (sum == std::int64_t(f) * f * cells) {
            score(x * f, y * f);
            return true;
        }
        if (probeBlocked(x * f, y * f, f))
            return false;
        // The |= runs all four calls even after a hit, since a later child may hold a better
        // position; || would stop at the first. The low corner goes first, which tends to set a
        // strong bound for the rest.
        bool found = false;
        found |= searchCell(level - 1, 2 * x, 2 * y);
        found |= searchCell(level - 1, 2 * x, 2 * y + 1);
        found |= searchCell(level - 1, 2 * x + 1, 2 * y);
        found |= searchCell(level - 1, 2 * x + 1, 2 * y + 1);
        return found;
    }

    const HierarchyGrid& grid_;
    const std::vector<std::int32_t>& raster_;
    std::int32_t w_;
    std::int32_t h_;
    std::int32_t count_;
    PackingBitGrid bits_;
    // A chart cell of the raster; a raster without one is never probed.
    bool probed_ = false;
    std::int32_t probeX_ = 0;
    std::int32_t probeY_ = 0;
    VariantBest best_;
};

} // namespace

// On success the record holds the position and the turn, and the grid is already stamped. On
// failure neither is changed, so the same record can be tried again after the grid is enlarged.
bool placeChartHierarchy(HierarchyGrid& grid, HierarchyChartRecord& record)
{
    const std::int32_t variants = std::int32_t(record.rasters.size());
    const std::int32_t w0 = grid.width(0);
    const std::int32_t h0 = grid.height(0);
    if (grid.boxEmpty()) {
        std::int32_t chosen = -1;
        std::int64_t smallest = 0;
        for (std::int32_t v = 0; v < variants; ++v) {
            const std::int32_t w = record.widths[std::size_t(v)];
            const std::int32_t h = record.heights[std::size_t(v)];
            // The raster starts at w0 / 2 - w / 2, so this is the test that its far end stays
            // within the grid, written so that it agrees with integer halving of odd sizes. For w0
            // = 1024 and w = 100 the start is 462 and the end 562.
            if (w0 - w0 / 2 < w - w / 2 || h0 - h0 / 2 < h - h / 2)
                continue;
            // With no box to grow, the turn with the smallest raster area wins; equal areas keep
            // the earlier turn.
            if (chosen < 0 || std::int64_t(w) * h < smallest) {
                chosen = v;
                smallest = std::int64_t(w) * h;
            }
        }
        if (chosen < 0)
            return false;
        const std::size_t c = std::size_t(chosen);
        record.x = w0 / 2 - record.widths[c] / 2;
        record.y = h0 / 2 - record.heights[c] / 2;
        record.variant = chosen;
        grid.stamp(record.x, record.y, record.rasters[c], record.widths[c], record.heights[c]);
        return true;
    }
    // Each thread writes only its own slot and reads the grid, so the loop needs no lock. The
    // stamp must wait until the loop has ended.
    std::vector<VariantBest> bests(static_cast<std::size_t>(variants));
    // No more threads than variants: an idle thread would only wait at the end.
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::min(variants, omp_get_max_threads()))
    for (std::int32_t v = 0; v < variants; ++v)
        bests[std::size_t(v)] = VariantSearch(grid, record, std::size_t(v)).run();
    // Choosing in index order after the loop makes ties go to the lowest variant, whichever thread
    // finished first.
    std::int32_t chosen = -1;
    for (std::int32_t v = 0; v < variants; ++v) {
        const VariantBest& best = bests[std::size_t(v)];
        if (!best.found())
            continue;
        const VariantBest* current = chosen < 0 ? nullptr : &bests[std::size_t(chosen)];
        if (!current || best.cost < current->cost || (best.cost == current->cost && best.distance < current->distance))
            chosen = v;
    }
    if (chosen < 0)
        return false;
    const std::size_t c = std::size_t(chosen);
    record.x = bests[c].x;
    record.y = bests[c].y;
    record.variant = chosen;
    grid.stamp(record.x, record.y, record.rasters[c], record.widths[c], record.heights[c]);
    return true;
}

// ---- Packing -----------------------------------------------------------------------------

namespace {

// One total shared by the variant builds. done is changed only inside QVN_CRITICAL; denominator
// must be nonzero before the first build divides by it.
struct HierarchyProgress {
    CommonProgressUpdate* progress = nullptr;
    double denominator = 1.0;
    double done = 0.0;
};

void reportLocked(CommonProgressUpdate* progress, double percent)
{
    if (!progress)
        return;
    QVN_CRITICAL
    progress->update(percent);
}

// Turns the chart's own uvs in place for each variant and restores them afterwards, so nothing
// else may use the chart's uvs meanwhile. The results go to index i of each of the record's lists,
// which must stay equal in length.
void buildVariantsReporting(Chart& chart, HierarchyChartRecord& record, std::int32_t number, bool allowMirror,
                            double side, double sx, double sy, std::int32_t margin, HierarchyProgress& shared)
{
    const std::size_t n = allowMirror ? 8 : 4;
    record.rasters.resize(n);
    record.samples.resize(n);
    record.widths.assign(n, 0);
    record.heights.assign(n, 0);
    record.angles.assign(n, 0.0);
    record.counts.assign(n, 0);
    record.scales.assign(n, 1.0);
    const DoubleVector original = chart.uvs;
    const double triangles = double(chart.uvIndices.size() / 3);
    bool shrunk = false;
    for (std::size_t i = 0; i < n; ++i) {
        // Variants 0 .. 3 are quarter turns and 4 .. 7 the same turns after mirroring: i = 5 is
        // mirrored, then turned by 90 degrees. packChartsHierarchy repeats this order, as turning
        // first would give another shape.
        record.angles[i] = double(i % 4) * 6.283185307179586 * 0.25;
        if (allowMirror && i > 3)
            negateU(chart.uvs);
        rotateUvs(chart.uvs, record.angles[i]);
        const UvBox box = uvBoundsOf(chart.uvs);
        const double longest = std::max(box.maxU - box.minU, box.maxV - box.minV);
        if (longest > 2.0 * side) {
            // With side = 10 and a longest extent of 50 the scale is 20 / 50.5, about 0.396, which
            // leaves 19.8, just under the limit of 20. The scale is stored because the final
            // layout must apply it too.
            record.scales[i] = 2.0 * side / (longest * 1.01);
            scaleUvs(chart.uvs, record.scales[i]);
            shrunk = true;
        }
        rasterizeChartIds(chart, sx, sy, number, margin, record.rasters[i], record.widths[i], record.heights[i],
                          record.counts[i], record.samples[i]);
        // Restoring from the copy instead of turning back keeps rounding errors from building up
        // over the variants.
        chart.uvs = original;
        QVN_CRITICAL
        {
            shared.done += triangles;
            if (shared.progress)
                shared.progress->update(shared.done * 15.0 / shared.denominator);
        }
    }
    if (shrunk) {
        QVN_CRITICAL
        logWarning(4) << "Scaled stretched input chart to match atlas dimensions." << std::endl;
    }
}

} // namespace

// Builds without reporting: the null progress pointer makes the shared totals irrelevant.
void buildHierarchyVariants(Chart& chart, HierarchyChartRecord& record, std::int32_t number, bool allowMirror,
                            double side, double sx, double sy, std::int32_t margin)
{
    HierarchyProgress none;
    buildVariantsReporting(chart, record, number, allowMirror, side, sx, sy, margin, none);
}

void packChartsHierarchy(std::vector<Chart*>& charts, const DoubleVector& targetAreas, bool allowMirror,
                         HierarchyGrid& grid, double aspect, double padFraction, CommonProgressUpdate* progress)
{
    if (charts.empty()) {
        reportLocked(progress, 100.0);
        return;
    }
    // The border must leave room for the layout, and the pixels per unit need a real aspect.
    if (!(padFraction >= 0.0 && padFraction < 0.5) || !(aspect > 0.0) || !std::isfinite(aspect))
        return;
    for (Chart* chart : charts)
        orientChartToMinimalRectangle(*chart);
    // The caller's grid may still hold an earlier layout, whose charts would block this one.
    if (!grid.boxEmpty())
        grid.reset();
    reportLocked(progress, 0.0);

    // Must match the number of variants built per chart, or the build's share of the progress
    // would be wrong.
    const std::int32_t variantCount = allowMirror ? 8 : 4;
    HierarchyProgress shared;
    shared.progress = progress;
    shared.denominator = 0.0;
    std::vector<std::pair<Chart*, double>> kept;
    double total = 0.0;
    for (std::size_t k = 0; k < charts.size(); ++k) {
        Chart& chart = *charts[k];
        shared.denominator += double(variantCount) * double(chart.uvIndices.size() / 3);
        double area = chartUvArea(chart);
        // A chart with no usable area is collapsed to the origin and left out of charts. It would
        // otherwise cause a division by zero in the scale or spoil the total.
        if (!std::isfinite(area) || !(area > 0.0)) {
            std::fill(chart.uvs.begin(), chart.uvs.end(), 0.0);
            continue;
        }
        const double target = k < targetAreas.size() ? targetAreas[k] : 0.0;
        // A positive packingScale overrides the target area. Otherwise lengths scale with the root
        // of the area ratio: area 4 and target 1 give 0.5. A chart without a target entry counts
        // as target 0.
        const double scale = chart.packingScale > 0.0 ? chart.packingScale : std::sqrt(target / area);
        scaleUvs(chart.uvs, scale);
        area *= scale * scale;
        kept.emplace_back(&chart, area);
        total += area;
    }
    // Large charts come first, so that small ones can fill the gaps left. The stable sort keeps
    // charts of equal area in input order, which makes the result repeatable.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    charts.clear();
    for (const auto& entry : kept)
        charts.push_back(entry.first);

    // Side of a square about three times the charts' total area, so they cover roughly 33 percent
    // of it. A total of 0 ends the packing here, after charts and their uvs have already been
    // rewritten.
    const double side = std::sqrt(total * 3.0303030303030303);
    if (side == 0.0 || !std::isfinite(side))
        return;
    if (shared.denominator <= 0.0)
        shared.denominator = 1.0;
    const std::int32_t w0 = grid.width(0);
    const std::int32_t h0 = grid.height(0);
    const double q = std::min(w0, h0);
    // sy / sx equals the aspect, and the finer axis gets q / side. With q = 1024, side = 2 and
    // aspect = 2, u gets 256 cells per unit and v 512.
    const double sx = aspect > 1.0 ? q / (aspect * side) : q / side;
    const double sy = aspect > 1.0 ? q / side : q * aspect / side;
    // For padFraction 0.002 and 1024 cells this is 4.096, rounded up to 5. The margin and the
    // cells per unit stay fixed when the grid is enlarged, so rasters built earlier remain usable.
    const std::int32_t margin = std::int32_t(std::ceil(2.0 * padFraction * std::max(w0, h0)));

    const std::vector<HierarchyChartRecord> records = fitCharts<HierarchyChartRecord>(
        charts.size(),
        [&](std::size_t k, HierarchyChartRecord& record) {
            // k is the index after sorting. It serves as the chart's number in the grid and ties
            // records[k] to charts[k] below.
            buildVariantsReporting(*charts[k], record, std::int32_t(k), allowMirror, side, sx, sy, margin, shared);
        },
        [&](HierarchyChartRecord& record) { return placeChartHierarchy(grid, record); },
        [&] {
            logInfo(4) << "Enlarging atlas.\n";
            grid.enlarge();
        },
        [&](double percent) { reportLocked(progress, percent); });

    const double largest = std::numeric_limits<double>::max();
    double loU = largest, loV = largest, hiU = -largest, hiV = -largest;
    for (std::size_t k = 0; k < charts.size(); ++k) {
        Chart& chart = *charts[k];
        const HierarchyChartRecord& record = records[k];
        // The record must have been placed: the variant's start value would index far past the
        // lists.
        const std::size_t v = std::size_t(record.variant);
        if (allowMirror && v > 3)
            negateU(chart.uvs);
        rotateUvs(chart.uvs, record.angles[v]);
        scaleUvs(chart.uvs, record.scales[v]);
        const UvBox box = chartUvBounds(chart);
        // Cells go back to uv units through sx and sy. The half margin repeats the shift used when
        // rasterizing: x = 100, margin = 5 and sx = 256 put the chart's left edge at 102.5 / 256,
        // about 0.4.
        const double tu = record.x / sx - box.minU + margin / (2.0 * sx);
        const double tv = record.y / sy - box.minV + margin / (2.0 * sy);
        translateUvs(chart.uvs, tu, tv);
        loU = std::min(loU, tu + box.minU);
        loV = std::min(loV, tv + box.minV);
        hiU = std::max(hiU, tu + box.maxU);
        hiV = std::max(hiV, tv + box.maxV);
    }
    // Each axis has its own factor, so the layout fills the padded square on both and its
    // proportions may change. With padFraction 0.01, loU maps to 0.01 and hiU to 0.99.
    const double scaleU = (1.0 - 2.0 * padFraction) / (hiU - loU);
    const double scaleV = (1.0 - 2.0 * padFraction) / (hiV - loV);
    for (Chart* chart : charts) {
        DoubleVector& uvs = chart->uvs;
        for (std::uint64_t k = 0; k + 1 < uvs.size(); k += 2) {
            uvs[k] = (uvs[k] - loU) * scaleU + padFraction;
            uvs[k + 1] = (uvs[k + 1] - loV) * scaleV + padFraction;
        }
    }
    reportLocked(progress, 100.0);
}

} // namespace qvn
