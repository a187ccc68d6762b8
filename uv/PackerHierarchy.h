#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/Progress.h"
#include "uv/PackerFast64.h"

#include <cstdint>
#include <utility>
#include <vector>

// The "hierarchy" atlas packer: the atlas is a pyramid of integer grids whose upper levels
// count the free cells below them, so that a search skips full regions and accepts empty
// ones at once.

namespace qvn {

class HierarchyGrid {
public:
    static constexpr std::int32_t kFree = 2147483647;

    // A pyramid over width x height cells; both must be at least 2.
    HierarchyGrid(std::int32_t width, std::int32_t height);
    // Frees every cell and empties the box.
    void reset();
    // Doubles every level (old cells keep their coordinates) and adds one level on top.
    void enlarge();

    std::int32_t levelCount() const { return std::int32_t(levels_.size()); }
    std::int32_t width(std::int32_t level) const { return widths_[std::size_t(level)]; }
    std::int32_t height(std::int32_t level) const { return heights_[std::size_t(level)]; }
    std::int32_t cell(std::int32_t level, std::int32_t x, std::int32_t y) const
    {
        return levels_[std::size_t(level)][std::size_t(std::int64_t(y) * widths_[std::size_t(level)] + x)];
    }
    bool boxEmpty() const { return minX == kFree; }

    // False when the raster at (x, y) reaches the last column or row or meets an occupied cell.
    bool testPosition(std::int32_t x, std::int32_t y, const std::vector<std::int32_t>& raster, std::int32_t w,
                      std::int32_t h, const std::vector<std::pair<std::int32_t, std::int32_t>>& samples) const;
    // Growth of the box's bounding square when it must hold (x, y) .. (x + w - 1, y + h - 1).
    std::int64_t boxGrowthCost(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) const;
    // Writes the raster's chart cells at (x, y) and lowers the free counts above them.
    void stamp(std::int32_t x, std::int32_t y, const std::vector<std::int32_t>& raster, std::int32_t w, std::int32_t h);
    // The sum of the cells x0 .. x1, y0 .. y1 (inclusive, inside the level) of a level of at
    // least 1, from a table of sums kept with every change.
    std::int64_t blockSum(std::int32_t level, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) const;
    // One bit per level-0 cell, set where a chart lies.
    const PackingBitGrid& occupied() const { return occupied_; }

    std::int32_t minX = kFree;
    std::int32_t minY = kFree;
    std::int32_t maxX = -kFree;
    std::int32_t maxY = -kFree;

private:
    void fillLevel(std::size_t level);
    // Recomputes the sums of a level from cell (x0, y0) to the far corner.
    void refreshSums(std::size_t level, std::int32_t x0, std::int32_t y0);
    std::vector<std::vector<std::int32_t>> levels_;
    // Per level i >= 1, (width + 1) x (height + 1) entries: entry (X, Y) sums cells
    // [0, X) x [0, Y). Level 0 keeps an empty table.
    std::vector<std::vector<std::int64_t>> sums_;
    PackingBitGrid occupied_;
    std::vector<std::int32_t> widths_;
    std::vector<std::int32_t> heights_;
};

struct HierarchyChartRecord {
    std::vector<std::vector<std::int32_t>> rasters;
    std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> samples;
    std::vector<std::int32_t> widths;
    std::vector<std::int32_t> heights;
    std::vector<double> angles;
    std::vector<std::int32_t> counts;
    std::vector<double> scales;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t variant = 2147483647;
};

// Grows the chart number into the empty cells around it: margin / 2 passes over the eight
// neighbours, and for an odd margin one pass over the left, upper and upper-left neighbours.
void dilateIds(std::vector<std::int32_t>& raster, std::int32_t w, std::int32_t h, std::int32_t number,
               std::int32_t margin);
// The chart's raster of chart numbers with a grown margin, its covered cell count (before
// growth) and its edge cells.
void rasterizeChartIds(const Chart& chart, double pixelsPerUnitU, double pixelsPerUnitV, std::int32_t number,
                       std::int32_t margin, std::vector<std::int32_t>& raster, std::int32_t& width,
                       std::int32_t& height, std::int32_t& count,
                       std::vector<std::pair<std::int32_t, std::int32_t>>& samples);
// Fills the record with the chart's four quarter turns and, with allowMirror, four more of
// the chart mirrored in u; a variant longer than 2 x side is shrunk. The chart's uvs are left
// as they were.
void buildHierarchyVariants(Chart& chart, HierarchyChartRecord& record, std::int32_t number, bool allowMirror,
                            double side, double sx, double sy, std::int32_t margin);
// Places the record's chart; false when no variant fits.
bool placeChartHierarchy(HierarchyGrid& grid, HierarchyChartRecord& record);

// Packs the charts into the grid and stretches the layout to fill [padFraction,
// 1 - padFraction] on both axes. charts is rewritten to the kept charts, largest first.
void packChartsHierarchy(std::vector<Chart*>& charts, const DoubleVector& targetAreas, bool allowMirror,
                         HierarchyGrid& grid, double aspect, double padFraction, CommonProgressUpdate* progress);

} // namespace qvn
