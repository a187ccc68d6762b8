#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/Metrics.h"
#include "core/Progress.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The "fast64" atlas packer: charts are rasterised conservatively into bit grids of 64-bit
// words and put, largest first, where they enlarge the used part of the atlas least.

namespace qvn {

// A raster of one bit per cell, row by row; cell (x, y) is bit x mod 64 of word
// y * wordsPerRow + x / 64.
class PackingBitGrid {
public:
    void reset(std::uint32_t width, std::uint32_t height);
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t wordsPerRow() const { return wordsPerRow_; }
    const std::vector<std::uint64_t>& words() const { return words_; }

    bool get(std::uint32_t x, std::uint32_t y) const;
    // Cells x .. x + 63 of row y as the bits of one word, cell x in bit 0; cells past the row
    // are clear.
    std::uint64_t bitsAt(std::uint32_t x, std::uint32_t y) const;
    void set(std::uint32_t x, std::uint32_t y);
    std::uint64_t countSet() const;

    // Sets every cell (x + i, y + j) of the grid for which raster cell (i, j) is set; cells
    // that fall outside the grid are dropped.
    void stamp(std::uint32_t x, std::uint32_t y, const PackingBitGrid& raster);
    // n passes of growth by the eight neighbours; the size does not change.
    void dilate(std::int32_t n);
    // False when the raster reaches the last column or row of the grid or a set raster cell
    // meets a set grid cell.
    bool fits(std::uint32_t x, std::uint32_t y, const PackingBitGrid& raster) const;

private:
    std::uint64_t lastWordMask() const;
    std::vector<std::uint64_t> words_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t wordsPerRow_ = 0;
};

struct AtlasBitGrid {
    static constexpr std::int32_t kEmpty = 2147483647;
    PackingBitGrid grid;
    std::int32_t minX = kEmpty;
    std::int32_t minY = kEmpty;
    std::int32_t maxX = -kEmpty;
    std::int32_t maxY = -kEmpty;
    std::int32_t padding = 1;

    bool boxEmpty() const { return minX == kEmpty; }
    void clearBox();
    // Doubles the width and height, keeping the stamped cells where they are.
    void enlarge();
};

struct Fast64ChartRecord {
    std::array<PackingBitGrid, 4> rasters;
    std::array<std::int32_t, 4> widths{};
    std::array<std::int32_t, 4> heights{};
    std::array<double, 4> angles{};
    std::array<std::int32_t, 4> coverage{};
    std::array<double, 4> scales{1.0, 1.0, 1.0, 1.0};
    std::int32_t builtCount = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t variant = 2147483647;
};

// Conservative raster of the chart at the given pixels per unit; returns the coverage.
std::int32_t rasterizeChartBits(const Chart& chart, double pixelsPerUnitU, double pixelsPerUnitV,
                                PackingBitGrid& raster, std::int32_t& width, std::int32_t& height);

// Stamps the footprint of the raster grown by the atlas padding at (x, y) and grows the
// used box (clipped to the grid).
void stampChartFast64(AtlasBitGrid& atlas, std::int32_t x, std::int32_t y, const PackingBitGrid& raster);
// The best position of one variant among columns x0..x1 and rows y0..y1: lowest box growth,
// then lowest row, then leftmost column. True when it lowered bestCost.
bool searchPlacementFast64(std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
                           const AtlasBitGrid& atlas, const PackingBitGrid& raster, std::int64_t& bestCost,
                           std::int32_t& bestX, std::int32_t& bestY, bool& zeroCost);
// Places the record's chart; false when no variant fits.
bool placeChartFast64(AtlasBitGrid& atlas, Fast64ChartRecord& record);

// The atlas of the packing: W x H cells and the padding in cells for the pixel distance at
// the resolution (a resolution that is a whole multiple of the pixel distance is divided by
// it, with a padding of one cell). False when the atlas leaves no room for a chart.
bool fast64AtlasSize(double aspect, std::int32_t pixelDistance, std::int32_t resolution, std::uint32_t& width,
                     std::uint32_t& height, std::int32_t& padding);

// Fills the record with up to variantCount quarter-turn variants of the chart (fewer for
// small charts and for a turn that fills its raster well); a variant longer than 0.95 x side
// is shrunk. The chart's uvs are left as they were.
void buildFast64Variants(Chart& chart, Fast64ChartRecord& record, std::int32_t variantCount, double side,
                         double pixelsPerUnit);

// Packs the charts into the unit square (see the header comment). charts is rewritten to the
// kept charts in placement order; dropped charts get all-zero uvs. Parameters that leave no
// room for a chart (an atlas side of 0, a padding of half the atlas or more) change nothing.
void packChartsFast64(std::vector<Chart*>& charts, const DoubleVector& targetAreas, double aspect,
                      std::int32_t pixelDistance, std::int32_t resolution, bool stretchToFill, bool allowRotation,
                      CommonProgressUpdate* progress);

// Sets the named real in the metrics node behind the handle; nothing for a null handle.
void recordPackingMetric(Metrics* metrics, const std::string& name, double value);

} // namespace qvn
