/*
 * Exercises the packer from single bit grid operations up to finished layouts. The lower tests
 * stamp rasters into a grid and count or compare cells; the middle ones fill a `Fast64ChartRecord`
 * by hand or with `buildFast64Variants`, and place it or check its variants; the upper ones run
 * `packChartsFast64` on fixture charts and measure the UVs it writes. The placement search and the
 * chart rasterizer are compared with slow, direct recomputations written here. Ownership of charts
 * stays in `ChartPtr` lists, while the packer gets a list of raw pointers that it reorders and
 * shortens. Log streams and the thread count outlive a call, so tests that change them reset them
 * before checking results.
 */
#include "uv/PackerFast64.h"
#include "core/Log.h"
#include "core/ProcessFacts.h"
#include "support/PackingFixtures.h"
#include "uv/TriangleRaster.h"
#include "uv/UvPredicates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qvntest::ChartPtr;

TEST(PackingBitGrid, StampDilateAndFitWorkOnWholeWords)
{
    // Across a word boundary: a raster at column 62 spans two words.
    qvn::PackingBitGrid atlas;
    atlas.reset(130, 4);
    const qvn::PackingBitGrid block = qvntest::fullRaster(3, 2);
    // Covers columns 62 to 64 of rows 1 and 2: bits 62 and 63 of one word and bit 0 of the next.
    atlas.stamp(62, 1, block);
    EXPECT_TRUE(atlas.get(62, 1) && atlas.get(63, 1) && atlas.get(64, 2));
    EXPECT_EQ(atlas.countSet(), 6u);
    // Besides overlap, the table fixes the edge rule: a raster whose far side reaches the grid
    // size is refused. At x = 127 the 3 wide block ends at 127 + 3 = 130, the width, and fails; at
    // 126 it ends at 129 and fits. Likewise y = 2 gives 2 + 2 = 4, the height, so (0, 2) fails
    // although those cells are free.
    struct Case {
        std::uint32_t x, y;
        bool fits;
    } cases[] = {{58, 1, true},  {60, 1, false},  {65, 0, true},  {64, 0, false},
                 {62, 2, false}, {127, 0, false}, {126, 0, true}, {0, 2, false}};
    for (const Case& test : cases)
        EXPECT_EQ(atlas.fits(test.x, test.y, block), test.fits) << test.x << "," << test.y;

    // The centre cell grows to columns 1 to 3 of rows 1 to 3, diagonals included. The corner cell
    // (0, 4) can only grow up and right, to columns 0 and 1 of rows 3 and 4. The two squares meet
    // in row 3, which gives "####.".
    qvn::PackingBitGrid grown = qvntest::bitsFrom({".....", ".....", "..#..", ".....", "#...."});
    grown.dilate(1);
    const qvn::PackingBitGrid expected = qvntest::bitsFrom({".....", ".###.", ".###.", "####.", "##..."});
    // Comparing whole words also catches stray bits beyond column 4, which a cell by cell
    // comparison inside the grid would not see.
    EXPECT_EQ(grown.words(), expected.words());
}

TEST(PackingBitGrid, StampClipsAtTheGridEdge)
{
    // A padded footprint against the right and bottom edges: cells outside are dropped.
    qvn::AtlasBitGrid atlas;
    atlas.grid.reset(70, 12);
    atlas.padding = 3;
    const qvn::PackingBitGrid raster = qvntest::fullRaster(6, 6);
    // The raster starts one padding inside its footprint, so a footprint at (60, 2) puts it at
    // (63, 5). It ends at column 68 and row 10, and only the padding ring crosses the edges.
    ASSERT_TRUE(atlas.grid.fits(63, 5, raster));
    qvn::stampChartFast64(atlas, 60, 2, raster);
    EXPECT_EQ(atlas.maxX, 69);
    EXPECT_EQ(atlas.maxY, 11);
    EXPECT_TRUE(atlas.grid.get(69, 11));
    // The footprint is 6 + 2 * 3 = 12 cells on a side, so it would span columns 60 to 71 and rows
    // 2 to 13. Clipping leaves columns 60 to 69 and rows 2 to 11, ten of each.
    EXPECT_EQ(atlas.grid.countSet(), 10u * 10u);
    // Nothing is written past column 69 of each row's second word.
    for (std::uint32_t row = 0; row < 12; ++row)
        EXPECT_EQ(atlas.grid.words()[2 * row + 1] >> 6, 0u) << row;

    // A first chart that nearly fills its atlas: its footprint, stamped from (3, 3), would
    // reach six cells past the right and bottom edges.
    qvn::AtlasBitGrid nearlyFull;
    nearlyFull.grid.reset(20, 20);
    nearlyFull.padding = 3;
    qvn::Fast64ChartRecord record;
    record.rasters[0] = qvntest::fullRaster(17, 17);
    record.widths[0] = record.heights[0] = 17;
    record.builtCount = 1;
    ASSERT_TRUE(qvn::placeChartFast64(nearlyFull, record));
    // The first chart in an empty atlas has its footprint corner at (padding, padding), not at the
    // origin.
    EXPECT_EQ(record.x, 3);
    EXPECT_EQ(nearlyFull.maxX, 19);
    // The footprint would be 17 + 2 * 3 = 23 cells on a side; starting at 3, only columns and rows
    // 3 to 19 exist. That these are 17, the same as the raster side, is a coincidence of the
    // numbers.
    EXPECT_EQ(nearlyFull.grid.countSet(), 17u * 17u);
}

TEST(PackerFast64, PlacedChartsKeepThePaddingBetweenThem)
{
    // Random rasters placed one after another: no cell of a chart lies within the padding
    // (in rows, columns or diagonals) of a cell of another.
    for (std::int32_t padding : {1, 2, 3}) {
        // The seed depends on the padding, so a padding that fails can be rerun alone with the
        // same charts.
        std::mt19937 random(std::uint32_t(40 + padding));
        std::uniform_int_distribution<std::uint32_t> side(1, 12);
        std::bernoulli_distribution set(0.75);
        qvn::AtlasBitGrid atlas;
        atlas.grid.reset(100, 80);
        atlas.padding = padding;
        // Index of the chart whose raster covers a cell, -1 for none. It holds raster cells
        // without their padding, because the atlas grid mixes the two and cannot tell which chart
        // set a bit.
        std::vector<std::int32_t> owner(100 * 80, -1);
        for (std::int32_t k = 0; k < 60; ++k) {
            // Two variants with unrelated sizes let the placement choose either one, so the checks
            // below must read the raster through `record.variant`.
            qvn::Fast64ChartRecord record;
            for (int v = 0; v < 2; ++v) {
                const std::uint32_t w = side(random), h = side(random);
                record.rasters[v].reset(w, h);
                // Cell (0, 0) is set regardless of the draw, so no raster is empty. The draw comes
                // first in the condition, which makes each cell use up one draw.
                for (std::uint32_t j = 0; j < h; ++j)
                    for (std::uint32_t i = 0; i < w; ++i)
                        if (set(random) || (i == 0 && j == 0))
                            record.rasters[v].set(i, j);
                record.widths[v] = std::int32_t(w);
                record.heights[v] = std::int32_t(h);
            }
            record.builtCount = 2;
            // Nothing enlarges the atlas here, so a chart that finds no room is skipped and must
            // not enter `owner`.
            if (!qvn::placeChartFast64(atlas, record))
                continue;
            const qvn::PackingBitGrid& raster = record.rasters[record.variant];
            for (std::uint32_t j = 0; j < raster.height(); ++j)
                for (std::uint32_t i = 0; i < raster.width(); ++i) {
                    if (!raster.get(i, j))
                        continue;
                    // `record.x` and `record.y` are the corner of the padded footprint; the raster
                    // itself begins `padding` cells further in.
                    const std::int32_t cx = record.x + padding + std::int32_t(i);
                    const std::int32_t cy = record.y + padding + std::int32_t(j);
                    ASSERT_TRUE(cx < 100 && cy < 80);
                    // Visits a square of 2 * padding + 1 cells on a side, 49 cells for padding 3.
                    // The centre is included, so a direct overlap fails as well as a gap that is
                    // too small.
                    for (std::int32_t dy = -padding; dy <= padding; ++dy)
                        for (std::int32_t dx = -padding; dx <= padding; ++dx) {
                            const std::int32_t nx = cx + dx, ny = cy + dy;
                            if (nx < 0 || ny < 0 || nx >= 100 || ny >= 80)
                                continue;
                            // The chart's own earlier cells are already entered, so `k` is allowed
                            // next to a free cell.
                            const std::int32_t near = owner[std::size_t(ny * 100 + nx)];
                            ASSERT_TRUE(near < 0 || near == k) << "padding " << padding << " chart " << k;
                        }
                    // Entered only after the check, since writing first would hide an earlier
                    // owner of this very cell.
                    owner[std::size_t(cy * 100 + cx)] = k;
                }
        }
    }
}

// The search as a plain scan: every position tested with `fits`, the lowest growth of the used
// box winning, then the lowest row, then the leftmost column.
bool scanEveryPosition(std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
                       const qvn::AtlasBitGrid& atlas, const qvn::PackingBitGrid& raster, std::int64_t& bestCost,
                       std::int32_t& bestX, std::int32_t& bestY)
{
    const std::int64_t p = atlas.padding;
    // Size of the padded footprint. The cost is measured with it, while `fits` below tests the
    // bare raster: padding may overlap the padding of other charts, and it counts towards the used
    // box.
    const std::int64_t w = raster.width() + 2 * p;
    const std::int64_t h = raster.height() + 2 * p;
    // Area of the used box so far; both ends are inclusive, hence the + 1.
    const std::int64_t before = std::int64_t(atlas.maxX - atlas.minX + 1) * (atlas.maxY - atlas.minY + 1);
    bool improved = false;
    for (std::int32_t y = y0; y <= y1; ++y)
        for (std::int32_t x = x0; x <= x1; ++x) {
            // `fits` takes unsigned coordinates, so the ranges must not start below -p. Positions
            // beyond the edge need no special case, as `fits` refuses them.
            if (!atlas.grid.fits(std::uint32_t(x + p), std::uint32_t(y + p), raster))
                continue;
            const std::int64_t width =
                std::max<std::int64_t>(atlas.maxX, x + w - 1) - std::min<std::int64_t>(atlas.minX, x) + 1;
            const std::int64_t height =
                std::max<std::int64_t>(atlas.maxY, y + h - 1) - std::min<std::int64_t>(atlas.minY, y) + 1;
            // With a used box of 0 to 9 on both axes and a 4 by 4 footprint at (8, 0), the width
            // becomes 12 and the height stays 10, so the cost is 120 - 100 = 20. A footprint
            // wholly inside the box costs 0.
            const std::int64_t cost = width * height - before;
            // The strict comparison keeps the first of equally cheap positions. Together with rows
            // in the outer loop this gives the tie order, so neither the operator nor the loop
            // order can change alone. If nothing beats the incoming cost, the outputs stay as the
            // caller set them.
            if (cost < bestCost) {
                bestCost = cost;
                bestX = x;
                bestY = y;
                improved = true;
            }
        }
    return improved;
}

// Uses one draw per cell, row by row. Density 1.0 gives a full raster; below that a small raster
// can come out with no cell set, which callers must accept.
qvn::PackingBitGrid randomRaster(std::mt19937& random, std::uint32_t w, std::uint32_t h, double density)
{
    std::bernoulli_distribution set(density);
    qvn::PackingBitGrid raster;
    raster.reset(w, h);
    for (std::uint32_t j = 0; j < h; ++j)
        for (std::uint32_t i = 0; i < w; ++i)
            if (set(random))
                raster.set(i, j);
    return raster;
}

TEST(PackerFast64, SearchFindsWhatAScanOfEveryPositionFinds)
{
    // Atlases crossing word boundaries, partly filled with blobs; rasters with holes, several
    // runs per row and runs longer than a word; searches inside the used box, beside it and
    // over the whole atlas.
    struct Case {
        std::uint32_t width, height;
        std::int32_t padding;
        std::uint32_t rasterWidth, rasterHeight;
        double density;
    } cases[] = {
        {70, 40, 1, 5, 4, 0.7},  {130, 50, 2, 9, 6, 0.6},  {200, 60, 3, 70, 8, 0.95},
        {150, 90, 1, 1, 1, 1.0}, {129, 70, 1, 66, 3, 1.0},
    };
    std::mt19937 random(7);
    for (const Case& test : cases) {
        for (int trial = 0; trial < 6; ++trial) {
            qvn::AtlasBitGrid atlas;
            atlas.grid.reset(test.width, test.height);
            atlas.padding = test.padding;
            std::uniform_int_distribution<std::int32_t> column(0, std::int32_t(test.width * 2 / 3));
            std::uniform_int_distribution<std::int32_t> row(0, std::int32_t(test.height * 2 / 3));
            // Later trials stamp more blobs, 4 in the first and 19 in the last, so the free space
            // gets more broken up. Blob sizes cycle through widths 1 to 9 and heights 1 to 5.
            for (int blob = 0; blob < 4 + 3 * trial; ++blob)
                qvn::stampChartFast64(atlas, column(random), row(random),
                                      randomRaster(random, 1 + blob % 9, 1 + blob % 5, 0.8));
            const qvn::PackingBitGrid raster = randomRaster(random, test.rasterWidth, test.rasterHeight, test.density);
            // Four cells past the edge, so that the search has to turn down positions outside the
            // atlas just as the scan does.
            const std::int32_t farX = std::int32_t(test.width) + 4;
            const std::int32_t farY = std::int32_t(test.height) + 4;
            // Bounds are inclusive, in the order first and last column, first and last row. The
            // last range is a single column, the narrowest a search can be given.
            const std::int32_t ranges[][4] = {{0, atlas.maxX, 0, atlas.maxY},
                                              {atlas.maxX + 1, farX, 0, atlas.maxY},
                                              {0, atlas.maxX, atlas.maxY + 1, farY},
                                              {0, farX, 0, farY},
                                              {3, 3, 2, farY}};
            for (const auto& range : ranges) {
                // The starting cost is far above what these atlases can reach, the largest having
                // 150 * 90 = 13500 cells, so the first position that fits is an improvement. The
                // -7 marks coordinates that were not written, which makes the comparison valid
                // when neither search finds a place.
                std::int64_t cost = 1000000, expectedCost = 1000000;
                std::int32_t x = -7, y = -7, expectedX = -7, expectedY = -7;
                bool zero = false;
                const bool improved =
                    qvn::searchPlacementFast64(range[0], range[1], range[2], range[3], atlas, raster, cost, x, y, zero);
                const bool expected = scanEveryPosition(range[0], range[1], range[2], range[3], atlas, raster,
                                                        expectedCost, expectedX, expectedY);
                const std::string where = std::to_string(test.width) + " trial " + std::to_string(trial) + " range " +
                                          std::to_string(range[0]) + ".." + std::to_string(range[1]);
                ASSERT_EQ(improved, expected) << where;
                EXPECT_EQ(cost, expectedCost) << where;
                EXPECT_EQ(x, expectedX) << where;
                EXPECT_EQ(y, expectedY) << where;
                // The flag must be raised exactly when the best cost is 0. When nothing was found
                // the cost is still 1000000 and the flag stays false.
                EXPECT_EQ(zero, expectedCost == 0) << where;
            }
        }
    }
}

TEST(PackerFast64, AtlasSizeFollowsPixelDistanceAndAspect)
{
    // Distance 2 packs at half the resolution with padding 1, while distance 3 keeps the
    // resolution and pads by 3; a negative distance acts like 1. The aspect only lengthens a side:
    // 2.0 doubles the width from 512 to 1024, and 0.5 turns a height of 100 into 100 / 0.5 = 200.
    // Refused are a zero resolution, a distance too large for the atlas, and an aspect that is
    // zero, not a number or huge.
    struct Case {
        double aspect;
        std::int32_t pixelDistance, resolution;
        bool ok;
        std::uint32_t width, height;
        std::int32_t padding;
    } cases[] = {
        {1.0, 2, 1024, true, 512, 512, 1},     {1.0, 3, 1024, true, 1024, 1024, 3}, {2.0, 2, 1024, true, 1024, 512, 1},
        {0.5, 1, 100, true, 100, 200, 1},      {1.0, -4, 64, true, 64, 64, 1},      {1.0, 2, 0, false, 0, 0, 0},
        {1.0, 5, 8, false, 0, 0, 0},           {1.0, 600, 1024, false, 0, 0, 0},    {0.0, 1, 64, false, 0, 0, 0},
        {std::nan(""), 1, 64, false, 0, 0, 0}, {1e30, 1, 64, false, 0, 0, 0},
    };
    for (const Case& test : cases) {
        std::uint32_t width = 0, height = 0;
        std::int32_t padding = 0;
        ASSERT_EQ(qvn::fast64AtlasSize(test.aspect, test.pixelDistance, test.resolution, width, height, padding),
                  test.ok)
            << test.aspect << " " << test.pixelDistance << " " << test.resolution;
        if (!test.ok)
            continue;
        EXPECT_EQ(width, test.width);
        EXPECT_EQ(height, test.height);
        EXPECT_EQ(padding, test.padding);
    }
}

TEST(PackerFast64, EmptyAndRefusedInputsChangeNothing)
{
    qvntest::PercentLog progress;
    std::vector<qvn::Chart*> none;
    // With no charts the work is complete at once, so the only report is 100.
    qvn::packChartsFast64(none, {}, 1.0, 2, 1024, true, true, &progress);
    EXPECT_EQ(progress.reports, std::vector<double>{100.0});

    struct Case {
        std::int32_t pixelDistance, resolution;
    } cases[] = {{2, 0}, {5, 8}, {600, 1024}};
    // These pairs are refused by the atlas size computation. The zeroed chart shows that the
    // refusal comes before degenerate charts are removed: it must still be in the list, in its old
    // place.
    for (const Case& test : cases) {
        std::vector<ChartPtr> owned = qvntest::mixedCharts(3);
        owned[1]->uvs.assign(owned[1]->uvs.size(), 0.0); // one that would be dropped
        std::vector<std::vector<double>> before;
        for (const ChartPtr& chart : owned)
            before.push_back(qvntest::values(chart->uvs));
        std::vector<qvn::Chart*> charts = qvntest::rawCharts(owned);
        qvntest::PercentLog silent;
        qvn::packChartsFast64(charts, qvntest::uvAreas(owned), 1.0, test.pixelDistance, test.resolution, true, true,
                              &silent);
        EXPECT_EQ(charts, qvntest::rawCharts(owned));
        // A refusal reports no progress at all, unlike the empty list above, so a caller does not
        // see 100 for work that was not done.
        EXPECT_TRUE(silent.reports.empty());
        for (std::size_t k = 0; k < owned.size(); ++k)
            EXPECT_EQ(qvntest::values(owned[k]->uvs), before[k]);
    }
}

TEST(PackerFast64, LayoutFillsTheUnitSquareWithEqualMargins)
{
    // `endU` and `endV` are where the padded layout should end. Without stretching, the
    // proportions are kept: at aspect 2 one unit of U spans twice the length of one unit of V, so
    // a square reaches only 0.5 in U. The wide layout needs a loose tolerance because the same
    // border on all sides changes its ratio: (2 + b) / (1 + b) is a little below 2.
    struct Case {
        const char* name;
        double width, height, aspect;
        bool stretch;
        double endU, endV, tolerance;
    } cases[] = {
        {"stretched", 1.0, 0.5, 1.0, true, 1.0, 1.0, 1e-9},
        {"square layout at aspect 2", 1.0, 1.0, 2.0, false, 0.5, 1.0, 1e-9},
        {"square layout at aspect 1", 1.0, 1.0, 1.0, false, 1.0, 1.0, 1e-9},
        // Twice as wide before the half-padding border is added on every side.
        {"wide layout at aspect 2", 2.0, 1.0, 2.0, false, 1.0, 1.0, 0.01},
    };
    for (const Case& test : cases) {
        std::vector<ChartPtr> owned;
        owned.push_back(qvntest::rectangleChart(test.width, test.height));
        std::vector<qvn::Chart*> charts = qvntest::rawCharts(owned);
        qvn::packChartsFast64(charts, qvntest::uvAreas(owned), test.aspect, 1, 256, test.stretch, false, nullptr);
        const qvn::UvBox box = qvntest::layoutBox(charts);
        // The padded layout box starts at 0, so the margin before the chart is minU (minV);
        // a single chart has the same margin after it.
        EXPECT_GT(box.minU, 0.0) << test.name;
        EXPECT_NEAR(box.maxU + box.minU, test.endU, test.tolerance) << test.name;
        EXPECT_NEAR(box.maxV + box.minV, test.endV, test.tolerance) << test.name;
        // Checked apart from the expected end, because a tolerance of 0.01 alone would let the
        // wide layout run out of the unit square.
        EXPECT_LE(box.maxU + box.minU, 1.0 + 1e-12) << test.name;
        EXPECT_LE(box.maxV + box.minV, 1.0 + 1e-12) << test.name;
    }
}

TEST(PackerFast64, ChartsDoNotShareCells)
{
    // The last case starts from 16 cells with padding 3, too small for 25 charts, so the atlas has
    // to grow during packing.
    struct Case {
        const char* name;
        std::uint32_t count;
        std::int32_t pixelDistance, resolution;
        bool rotate;
    } cases[] = {
        {"padding 1 after division", 40, 2, 256, true},
        {"padding 3", 30, 3, 256, true},
        {"no rotation", 30, 1, 128, false},
        {"grown atlas", 25, 3, 16, true},
    };
    for (const Case& test : cases) {
        std::vector<ChartPtr> owned = qvntest::mixedCharts(test.count);
        std::vector<qvn::Chart*> charts = qvntest::rawCharts(owned);
        // Growing the atlas is silent.
        std::ostringstream info;
        qvn::setInfoStream(info);
        qvn::setVerbosity(4);
        qvn::packChartsFast64(charts, qvntest::uvAreas(owned), 1.0, test.pixelDistance, test.resolution, true,
                              test.rotate, nullptr);
        // Done before the checks: `info` is local, and a failing ASSERT would otherwise leave the
        // test with the log still pointing at it.
        qvn::resetLogState();
        EXPECT_EQ(info.str(), "") << test.name;
        ASSERT_EQ(charts.size(), test.count) << test.name;
        const qvn::UvBox box = qvntest::layoutBox(charts);
        EXPECT_GE(box.minU, 0.0);
        EXPECT_LE(box.maxU, 1.0);
        std::uint32_t width = 0, height = 0;
        std::int32_t padding = 0;
        // Gives the starting size, without any growth. For distance 2 at resolution 256 the width
        // is 128, so the check below uses 256 cells.
        ASSERT_TRUE(qvn::fast64AtlasSize(1.0, test.pixelDistance, test.resolution, width, height, padding));
        // Checked at twice the packing resolution: a chart edge that lies exactly on a cell
        // side counts for the cell on both sides, so a gap of exactly one packing cell would
        // be seen as shared at the packing resolution itself.
        EXPECT_EQ(qvntest::firstSharedCell(charts, 2 * std::int32_t(width)), -1) << test.name;
    }
}

TEST(PackerFast64, DropsDegenerateChartsAndHonoursPackingScale)
{
    std::vector<ChartPtr> owned;
    owned.push_back(qvntest::rectangleChart(1.0, 1.0));
    owned.push_back(qvntest::rectangleChart(1.0, 0.0)); // no area
    owned.push_back(qvntest::rectangleChart(1.0, 1.0));
    owned[2]->packingScale = 2.0;
    std::vector<qvn::Chart*> charts = qvntest::rawCharts(owned);
    // The three numbers are equal, so the difference in size comes from `packingScale` alone.
    qvn::packChartsFast64(charts, qvntest::doubles({1.0, 1.0, 1.0}), 1.0, 1, 256, false, true, nullptr);
    ASSERT_EQ(charts.size(), 2u);
    EXPECT_EQ(charts[0], owned[2].get()); // the larger one first
    // The dropped chart leaves the list but still exists in `owned`, with its UVs set to zero.
    for (double value : owned[1]->uvs)
        EXPECT_EQ(value, 0.0);
    const qvn::UvBox big = qvn::chartUvBounds(*owned[2]);
    const qvn::UvBox small = qvn::chartUvBounds(*owned[0]);
    // `packingScale` acts on lengths, not on area: a scale of 2 doubles the width and so makes the
    // area four times as large.
    EXPECT_NEAR((big.maxU - big.minU) / (small.maxU - small.minU), 2.0, 1e-9);
}

TEST(PackerFast64, VariantsDependOnSizeRotationAndFill)
{
    // `variantCount` is an upper limit. A chart of few pixels gets only its first variant, a
    // square stops at two, and the L-shape, with 7 of its 16 grid cells present, uses all four.
    struct Case {
        const char* name;
        ChartPtr chart;
        std::int32_t variantCount;
        double pixelsPerUnit;
        std::int32_t built;
    } cases[] = {
        {"small chart", qvntest::lShapeChart(1.0), 4, 6.0, 1},
        {"no rotation", qvntest::lShapeChart(1.0), 1, 40.0, 1},
        {"square stops after its first turn", qvntest::rectangleChart(1.0, 1.0), 4, 40.0, 2},
        {"sparse L-shape keeps all turns",
         qvntest::gridChart(
             4, 4, 0.25,
             {true, false, false, false, true, false, false, false, true, false, false, false, true, true, true, true}),
         4, 40.0, 4},
    };
    for (Case& test : cases) {
        qvn::Fast64ChartRecord record;
        const std::vector<double> before = qvntest::values(test.chart->uvs);
        // The limit of 100 is far above the size of these charts, so none of them is shrunk and
        // only size, rotation and fill decide the count.
        qvn::buildFast64Variants(*test.chart, record, test.variantCount, 100.0, test.pixelsPerUnit);
        EXPECT_EQ(record.builtCount, test.built) << test.name;
        EXPECT_EQ(record.angles[0], 0.0);
        // Turning is done for the rasters only; the chart must come back with exactly its old UVs.
        EXPECT_EQ(qvntest::values(test.chart->uvs), before) << test.name;
    }
}

TEST(PackerFast64, LongChartIsShrunkWithOneWarning)
{
    std::ostringstream warnings;
    qvn::setWarningStream(warnings);
    qvn::setVerbosity(4);
    ChartPtr strip = qvntest::rectangleChart(10.0, 0.1);
    qvn::Fast64ChartRecord record;
    // The strip is 10 long and the limit is 2, so it has to shrink; four variants are allowed,
    // which gives a repeated warning the chance to show up.
    qvn::buildFast64Variants(*strip, record, 4, 2.0, 10.0);
    qvn::resetLogState();
    ASSERT_GE(record.builtCount, 1);
    // The length is taken 1 % larger and the limit 5 % smaller: 1.9 / 10.1 is about 0.188, which
    // brings the strip to about 1.88, below the limit of 2.
    EXPECT_NEAR(record.scales[0], 0.95 * 2.0 / (10.0 * 1.01), 1e-12);
    const std::string text = warnings.str();
    const std::string line = "Scaled stretched input chart to match atlas dimensions.\n";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // The first and last occurrence are the same only if the line was written once.
    EXPECT_EQ(text.find(line), text.rfind(line)) << "written more than once: " << text;
}

TEST(PackerFast64, GrowthKeepsEarlierCells)
{
    qvn::AtlasBitGrid atlas;
    atlas.grid.reset(16, 16);
    atlas.padding = 1;
    qvn::Fast64ChartRecord first;
    first.rasters[0] = qvntest::fullRaster(10, 10);
    first.widths[0] = first.heights[0] = 10;
    first.builtCount = 1;
    // The footprint is 10 + 2 = 12 cells on a side and covers columns and rows 1 to 12 of 16,
    // which leaves no free square of 10 for the second chart.
    ASSERT_TRUE(qvn::placeChartFast64(atlas, first));
    EXPECT_EQ(first.x, 1);
    const std::uint64_t stamped = atlas.grid.countSet();
    qvn::Fast64ChartRecord second = first;
    EXPECT_FALSE(qvn::placeChartFast64(atlas, second));
    atlas.enlarge();
    EXPECT_EQ(atlas.grid.width(), 32u);
    EXPECT_EQ(atlas.grid.countSet(), stamped);
    // Copied after the enlargement, so both grids have the same number of words per row and can be
    // compared word by word.
    const qvn::PackingBitGrid before = atlas.grid;
    ASSERT_TRUE(qvn::placeChartFast64(atlas, second));
    // Padding rings may share cells; the earlier chart's cells all stay set.
    EXPECT_GT(atlas.grid.countSet(), stamped);
    for (std::size_t k = 0; k < before.words().size(); ++k)
        EXPECT_EQ(atlas.grid.words()[k] & before.words()[k], before.words()[k]);
    // With padding 1 the raster lies one cell inside its footprint. Its cells are now taken, so
    // the same spot must be refused.
    EXPECT_FALSE(atlas.grid.fits(std::uint32_t(second.x + 1), std::uint32_t(second.y + 1), second.rasters[0]));
}

TEST(PackerFast64, PinchedPieceIsPacked)
{
    std::vector<ChartPtr> owned;
    // Only two diagonally opposite cells of the 2 by 2 grid exist, so the piece hangs together at
    // a single corner point.
    owned.push_back(qvntest::gridChart(2, 2, 1.0, {true, false, false, true}));
    owned.push_back(qvntest::rectangleChart(1.0, 1.0));
    std::vector<qvn::Chart*> charts = qvntest::rawCharts(owned);
    qvn::packChartsFast64(charts, qvntest::uvAreas(owned), 1.0, 2, 256, true, true, nullptr);
    ASSERT_EQ(charts.size(), 2u);
    // Distance 2 at resolution 256 packs on 128 cells, so 256 is again twice the packing
    // resolution.
    EXPECT_EQ(qvntest::firstSharedCell(charts, 256), -1);
}

TEST(PackerFast64, LayoutDoesNotDependOnThreadCount)
{
    // Many small searches, and a few large charts on 1024 cells whose searches are split
    // over the threads.
    struct Case {
        std::uint32_t count;
        std::int32_t pixelDistance, resolution;
    } cases[] = {{60, 2, 256}, {8, 1, 1024}};
    for (const Case& test : cases) {
        std::vector<std::vector<double>> layouts[2];
        const std::int32_t counts[2] = {1, 8};
        for (int run = 0; run < 2; ++run) {
            qvn::setThreadCount(counts[run]);
            // Built anew for each run, because packing overwrites the UVs and reorders the list.
            std::vector<ChartPtr> owned = qvntest::mixedCharts(test.count);
            std::vector<qvn::Chart*> charts = qvntest::rawCharts(owned);
            qvn::packChartsFast64(charts, qvntest::uvAreas(owned), 1.0, test.pixelDistance, test.resolution, true, true,
                                  nullptr);
            // Read through the packed list, so a different chart order shows up as well as
            // different coordinates. The values are compared exactly, without a tolerance.
            for (qvn::Chart* chart : charts)
                layouts[run].push_back(qvntest::values(chart->uvs));
        }
        qvn::setThreadCount(0);
        EXPECT_EQ(layouts[0], layouts[1]) << test.resolution;
    }
}

TEST(PackerFast64, RasterSplitIntoRowBandsEqualsTheWholeRaster)
{
    // A turned grid whose raster is large enough to be split into bands of rows that the
    // threads share; its height is no multiple of a band, and its triangles cross the band
    // borders. Every cell is set once and counted once, whichever thread sets it.
    ChartPtr chart = qvntest::gridChart(9, 7, 1.0);
    qvn::rotateUvs(chart->uvs, 0.37);
    const double pixelsPerUnit = 17.3;
    qvn::PackingBitGrid raster;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Declared outside the parallel region and therefore shared, so the result written by the one
    // thread is visible after it.
    std::int32_t coverage = 0;
#pragma omp parallel num_threads(4)
#pragma omp single
    // One thread of the team makes the call; the others wait at the barrier that ends `single`,
    // where they can take over tasks created by it.
    coverage = qvn::rasterizeChartBits(*chart, pixelsPerUnit, pixelsPerUnit, raster, width, height);
    // These two conditions guard the test itself: if the fixture shrank or its height became a
    // multiple of 16, the comparison below could pass without covering the split.
    ASSERT_GT(std::int64_t(width) * height, 20000);
    ASSERT_NE(height % 16, 0);

    const qvn::UvBox box = qvn::chartUvBounds(*chart);
    std::vector<char> expected(std::size_t(width) * std::size_t(height), 0);
    for (std::uint64_t t = 0; t < chart->uvIndices.size() / 3; ++t) {
        qvn::UvPoint corners[3];
        for (int k = 0; k < 3; ++k) {
            const qvn::UvPoint p = qvn::chartTriangleCorner(*chart, t, k);
            // The raster's origin is the lower corner of the chart's bounds, so the corners are
            // shifted before scaling; otherwise the two grids would be offset.
            corners[k] = qvn::UvPoint{(p.u - box.minU) * pixelsPerUnit, (p.v - box.minV) * pixelsPerUnit};
        }
        qvn::visitTriangleCells(corners, width, height, [&](std::int32_t i, std::int32_t j) {
            // An assignment rather than a count, so a cell touched by two neighbouring triangles
            // is counted once.
            expected[std::size_t(j) * std::size_t(width) + std::size_t(i)] = 1;
        });
    }
    std::int32_t expectedCount = 0;
    // Differences are summed so that a broken raster gives one failure instead of one per cell.
    std::int64_t mismatches = 0;
    for (std::int32_t j = 0; j < height; ++j)
        for (std::int32_t i = 0; i < width; ++i) {
            const bool set = expected[std::size_t(j) * std::size_t(width) + std::size_t(i)] != 0;
            expectedCount += set ? 1 : 0;
            mismatches += raster.get(std::uint32_t(i), std::uint32_t(j)) != set ? 1 : 0;
        }
    EXPECT_EQ(mismatches, 0);
    // The returned count is checked separately from the bits: a cell counted in two bands would
    // leave the raster right but this number too high.
    EXPECT_EQ(coverage, expectedCount);
    EXPECT_EQ(raster.countSet(), std::uint64_t(expectedCount));
}

TEST(PackerFast64, ProgressRisesToOneHundred)
{
    std::vector<ChartPtr> owned = qvntest::mixedCharts(8);
    std::vector<qvn::Chart*> charts = qvntest::rawCharts(owned);
    qvntest::PercentLog progress;
    qvn::packChartsFast64(charts, qvntest::uvAreas(owned), 1.0, 2, 256, true, true, &progress);
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.front(), 0.0);
    EXPECT_EQ(progress.reports.back(), 100.0);
    // Equal neighbouring reports are allowed; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(progress.reports.begin(), progress.reports.end()));
}

TEST(PackerFast64, RecordPackingMetric)
{
    qvn::Metrics metrics = qvn::Metrics::create();
    qvn::recordPackingMetric(&metrics, "packingEfficiency", 0.75);
    // A null target is accepted and ignored; the value read below is still the 0.75 stored before.
    qvn::recordPackingMetric(nullptr, "packingEfficiency", 0.5);
    EXPECT_EQ(metrics.getReal("packingEfficiency"), 0.75);
}

} // namespace
