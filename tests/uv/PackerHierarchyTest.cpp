/*
 * Checks the occupancy pyramid and the chart placement built on it. Blocks of chart numbers are
 * stamped on level 0 of a grid, and a slow recount from that level confirms the counts and block
 * sums above it after stamping, enlarging and resetting. Placement is compared with an independent
 * recursive walk of the same pyramid, which has to run first because a placement stamps the grid.
 * The remaining tests pack whole chart lists and look at the resulting UVs, the log, the progress
 * reports and the effect of mirroring and thread count.
 */
#include "uv/PackerHierarchy.h"
#include "core/Log.h"
#include "core/ProcessFacts.h"
#include "support/PackingFixtures.h"
#include "uv/UvPredicates.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace {

using qvntest::ChartPtr;

// The free counts of every upper level recounted from level 0.
void expectExactFreeCounts(const qvn::HierarchyGrid& grid)
{
    for (std::int32_t level = 1; level < grid.levelCount(); ++level) {
        // A cell of this level covers f by f cells of level 0, so an empty one holds f * f: 4 on
        // level 1, 16 on level 2.
        const std::int32_t f = std::int32_t(1) << level;
        for (std::int32_t y = 0; y < grid.height(level); ++y)
            for (std::int32_t x = 0; x < grid.width(level); ++x) {
                std::int32_t free = 0;
                for (std::int32_t j = 0; j < f; ++j)
                    for (std::int32_t i = 0; i < f; ++i)
                        free += grid.cell(0, x * f + i, y * f + j) == qvn::HierarchyGrid::kFree;
                ASSERT_EQ(grid.cell(level, x, y), free) << "level " << level << " cell " << x << "," << y;
            }
        // The table of sums agrees with the cells over blocks of every shape up to 3 x 3.
        for (std::int32_t y0 = 0; y0 < grid.height(level); ++y0)
            for (std::int32_t x0 = 0; x0 < grid.width(level); ++x0)
                for (std::int32_t y1 = y0; y1 < std::min(y0 + 3, grid.height(level)); ++y1)
                    for (std::int32_t x1 = x0; x1 < std::min(x0 + 3, grid.width(level)); ++x1) {
                        std::int64_t sum = 0;
                        for (std::int32_t y = y0; y <= y1; ++y)
                            for (std::int32_t x = x0; x <= x1; ++x)
                                sum += grid.cell(level, x, y);
                        ASSERT_EQ(grid.blockSum(level, x0, y0, x1, y1), sum) << "level " << level;
                    }
    }
    for (std::int32_t y = 0; y < grid.height(0); ++y)
        for (std::int32_t x = 0; x < grid.width(0); ++x)
            ASSERT_EQ(grid.occupied().get(std::uint32_t(x), std::uint32_t(y)),
                      grid.cell(0, x, y) != qvn::HierarchyGrid::kFree)
                << x << "," << y;
}

std::vector<std::int32_t> idBlock(std::int32_t w, std::int32_t h, std::int32_t number)
{
    return std::vector<std::int32_t>(std::size_t(w * h), number);
}

TEST(HierarchyGrid, LevelsCountFreeCells)
{
    // The eight levels are numbered 0 to 7. A cell on level 7 spans 128 by 128 base cells, which
    // gives 256 / 128 = 2 cells per side and 128 * 128 = 16384 free cells in each.
    qvn::HierarchyGrid grid(256, 256);
    ASSERT_EQ(grid.levelCount(), 8);
    EXPECT_EQ(grid.width(7), 2);
    EXPECT_EQ(grid.height(7), 2);
    EXPECT_EQ(grid.cell(7, 1, 1), 16384);
    EXPECT_TRUE(grid.boxEmpty());

    qvn::HierarchyGrid small(16, 8);
    small.stamp(3, 2, idBlock(5, 4, 0), 5, 4);
    small.stamp(14, 6, idBlock(4, 4, 1), 4, 4); // reaches past the corner: clipped
    expectExactFreeCounts(small);
    EXPECT_EQ(small.maxX, 15);
    small.enlarge();
    // Enlarging doubles the width from 16 to 32, and level 3 with its cells of 8 is then 32 / 8 =
    // 4 wide. The cell at (3, 2) still holds number 0 of the first block, so stamped content keeps
    // its coordinates.
    EXPECT_EQ(small.width(0), 32);
    EXPECT_EQ(small.levelCount(), 4);
    EXPECT_EQ(small.width(3), 4);
    expectExactFreeCounts(small);
    EXPECT_EQ(small.cell(0, 3, 2), 0);
    small.reset();
    EXPECT_TRUE(small.boxEmpty());
    expectExactFreeCounts(small);
}

TEST(HierarchyGrid, BoxGrowthCostIsExactForHugeBoxes)
{
    qvn::HierarchyGrid grid(4, 4);
    EXPECT_EQ(grid.boxGrowthCost(0, 0, 3, 2), 6);
    grid.minX = grid.minY = 0;
    grid.maxX = grid.maxY = 99999; // a box of 100,000 cells per side
    EXPECT_EQ(grid.boxGrowthCost(0, 0, 10, 10), 0);
    // A chart at x = 99999 that is 2 wide ends at 100000 and makes the box 100001 by 100000. The
    // expected cost is the growth of the square over the longer side, 100001^2 - 100000^2 =
    // 200001, not the 100000 cells of added area. The squares are near 10^10, beyond 32 bits.
    EXPECT_EQ(grid.boxGrowthCost(99999, 0, 2, 1), std::int64_t(100001) * 100001 - std::int64_t(100000) * 100000);
}

TEST(HierarchyGrid, DilateIdsGrowsByTheMargin)
{
    constexpr std::int32_t kFree = qvn::HierarchyGrid::kFree;
    // Margin m turns one cell into a block of m + 1 cells per side, so the margin is the total
    // growth along an axis, not the growth on either side: 2 gives 3 * 3 = 9, not 5 * 5 = 25.
    struct Case {
        std::int32_t margin;
        std::int32_t expectedCells;
    } cases[] = {{0, 1}, {1, 4}, {2, 9}, {3, 16}, {4, 25}};
    for (const Case& test : cases) {
        std::vector<std::int32_t> raster(81, kFree);
        raster[4 * 9 + 4] = 7;
        qvn::dilateIds(raster, 9, 9, 7, test.margin);
        EXPECT_EQ(std::count(raster.begin(), raster.end(), 7), test.expectedCells) << test.margin;
    }
}

TEST(PackerHierarchy, FirstChartLandsCentred)
{
    qvn::HierarchyGrid grid(64, 64);
    qvn::HierarchyChartRecord record;
    record.rasters = {idBlock(10, 6, 0)};
    record.samples = {{}};
    record.widths = {10};
    record.heights = {6};
    record.angles = {0.0};
    record.counts = {60};
    record.scales = {1.0};
    ASSERT_TRUE(qvn::placeChartHierarchy(grid, record));
    // On an empty grid the chart goes to the middle: (64 - 10) / 2 = 27 and (64 - 6) / 2 = 29.
    EXPECT_EQ(record.x, 27);
    EXPECT_EQ(record.y, 29);
    // The copy still carries the position of the first chart. The second placement has to
    // overwrite it, and the check below would fail if it did not.
    qvn::HierarchyChartRecord second = record;
    second.rasters = {idBlock(10, 6, 1)};
    ASSERT_TRUE(qvn::placeChartHierarchy(grid, second));
    EXPECT_FALSE(second.x == record.x && second.y == record.y);
    expectExactFreeCounts(grid);
}

// The search of one variant as a plain walk of the pyramid: every region summed cell by cell,
// every candidate position tested with testPosition, nothing skipped.
struct WalkedBest {
    std::int64_t cost = std::numeric_limits<std::int64_t>::max();
    double distance = std::numeric_limits<double>::max();
    std::int32_t x = -1, y = -1;
};

void walkCell(const qvn::HierarchyGrid& grid, const qvn::HierarchyChartRecord& record, std::size_t v,
              std::int32_t level, std::int32_t x, std::int32_t y, WalkedBest& best)
{
    const std::int32_t w = record.widths[v], h = record.heights[v];
    auto score = [&](std::int32_t px, std::int32_t py) {
        const std::int64_t cost = grid.boxGrowthCost(px, py, w, h);
        const double distance = std::hypot(px + w / 2.0, py + h / 2.0);
        // Strict comparisons leave the earlier position in place on a full tie, so the visiting
        // order is part of the result.
        if (cost < best.cost || (cost == best.cost && distance < best.distance))
            best = WalkedBest{cost, distance, px, py};
    };
    if (level == 0) {
        if (grid.testPosition(x, y, record.rasters[v], w, h, {}))
            score(x, y);
        return;
    }
    const std::int32_t f = 1 << level;
    const std::int32_t nx = (w + f - 1) / f, ny = (h + f - 1) / f;
    if (x + nx > grid.width(level) || y + ny > grid.height(level))
        return;
    // The sum takes one cell more than nx and ny because the chart may start anywhere inside this
    // cell. A chart 6 wide at f = 4 has nx = 2, but a start at offset 3 covers columns 3 to 8 and
    // reaches the third cell. At the grid's edge the extra cell is cut off, and cells counts only
    // those really summed.
    std::int64_t sum = 0, cells = 0;
    for (std::int32_t j = y; j <= std::min(y + ny, grid.height(level) - 1); ++j)
        for (std::int32_t i = x; i <= std::min(x + nx, grid.width(level) - 1); ++i, ++cells)
            sum += grid.cell(level, i, j);
    // Fewer free cells than the chart's occupied cells rule out every position in this cell, so
    // the whole branch is dropped.
    if (sum < record.counts[v])
        return;
    // A wholly free region takes the cell's own corner at once. Finer offsets inside it are not
    // tried, so the walk gives the pyramid's choice, which need not be the cheapest of all
    // positions.
    if (sum == std::int64_t(f) * f * cells) {
        score(x * f, y * f);
        return;
    }
    // The children are visited with y changing before x. The tested search must use an order with
    // the same outcome, since a full tie keeps the first hit.
    walkCell(grid, record, v, level - 1, 2 * x, 2 * y, best);
    walkCell(grid, record, v, level - 1, 2 * x, 2 * y + 1, best);
    walkCell(grid, record, v, level - 1, 2 * x + 1, 2 * y, best);
    walkCell(grid, record, v, level - 1, 2 * x + 1, 2 * y + 1, best);
}

// The variant and position the walk chooses: lowest cost, then distance, then variant.
std::array<std::int32_t, 3> walkedPlacement(const qvn::HierarchyGrid& grid, const qvn::HierarchyChartRecord& record)
{
    const std::int32_t top = grid.levelCount() - 1;
    const std::int32_t s = 1 << top;
    WalkedBest chosen;
    std::int32_t variant = -1;
    for (std::size_t v = 0; v < record.rasters.size(); ++v) {
        const std::int32_t w = record.widths[v], h = record.heights[v];
        WalkedBest best;
        // Start cells reach one chart width or height before the box and past it, which takes in
        // positions that touch the box from each side. Dividing by s turns base cells into
        // top-level cells, and the clamps keep the range on the grid.
        for (std::int32_t x = std::max(grid.minX - w, 0) / s;
             x <= std::min(std::min(grid.width(0) - 1, grid.maxX + w) / s, grid.width(top) - 1); ++x)
            for (std::int32_t y = std::max(grid.minY - h, 0) / s;
                 y <= std::min(std::min(grid.height(0) - 1, grid.maxY + h) / s, grid.height(top) - 1); ++y)
                walkCell(grid, record, v, top, x, y, best);
        // A later variant has to be strictly better, so the lowest variant number wins a full tie.
        if (best.x >= 0 &&
            (variant < 0 || best.cost < chosen.cost || (best.cost == chosen.cost && best.distance < chosen.distance))) {
            chosen = best;
            variant = std::int32_t(v);
        }
    }
    return {variant, chosen.x, chosen.y};
}

// A record of four variants: blocks of random size with random holes.
qvn::HierarchyChartRecord randomIdRecord(std::mt19937& random, std::int32_t number, std::int32_t largest)
{
    std::uniform_int_distribution<std::int32_t> side(1, largest);
    std::bernoulli_distribution hole(0.2);
    qvn::HierarchyChartRecord record;
    for (int v = 0; v < 4; ++v) {
        const std::int32_t w = side(random), h = side(random);
        std::vector<std::int32_t> raster(std::size_t(w * h), number);
        // The count leaves out the holes, because the search compares it with free cells and a
        // hole needs none.
        std::int32_t count = 0;
        for (std::int32_t& cell : raster) {
            if (hole(random))
                cell = qvn::HierarchyGrid::kFree;
            count += cell == number;
        }
        record.rasters.push_back(raster);
        record.samples.emplace_back();
        record.widths.push_back(w);
        record.heights.push_back(h);
        record.angles.push_back(0.0);
        record.counts.push_back(count);
        record.scales.push_back(1.0);
    }
    return record;
}

TEST(PackerHierarchy, PlacementMatchesAPlainWalkOfThePyramid)
{
    // Grids of power-of-two and other sizes, one of them enlarged, filled chart by chart; each
    // placement must equal the walk's choice on the grid as it was.
    struct Case {
        std::int32_t width, height, charts, largest;
        bool enlarge;
    } cases[] = {{64, 64, 40, 9, false}, {50, 36, 30, 7, false}, {32, 32, 30, 6, true}, {128, 64, 25, 20, false}};
    std::mt19937 random(11);
    for (const Case& test : cases) {
        qvn::HierarchyGrid grid(test.width, test.height);
        std::int32_t placed = 0;
        for (std::int32_t k = 0; k < test.charts; ++k) {
            if (test.enlarge && k == test.charts / 2)
                grid.enlarge();
            qvn::HierarchyChartRecord record = randomIdRecord(random, k, test.largest);
            // The walk and the empty flag both have to be taken before the placement, which writes
            // the chart into the grid.
            const std::array<std::int32_t, 3> expected = walkedPlacement(grid, record);
            const bool empty = grid.boxEmpty();
            const bool ok = qvn::placeChartHierarchy(grid, record);
            if (empty)
                continue; // the first chart is centred, not searched
            ASSERT_EQ(ok, expected[0] >= 0) << test.width << " chart " << k;
            if (!ok)
                continue;
            ++placed;
            EXPECT_EQ(record.variant, expected[0]) << test.width << " chart " << k;
            EXPECT_EQ(record.x, expected[1]) << test.width << " chart " << k;
            EXPECT_EQ(record.y, expected[2]) << test.width << " chart " << k;
        }
        // Guards against a run in which so many charts were refused or skipped that the
        // comparisons above hardly ran.
        EXPECT_GT(placed, test.charts / 2) << test.width;
        expectExactFreeCounts(grid);
    }
}

TEST(PackerHierarchy, LayoutFillsTheSquareInsideTheBorder)
{
    struct Case {
        double padFraction;
        std::uint32_t count;
    } cases[] = {{0.0, 1}, {0.0, 12}, {0.01, 12}};
    for (const Case& test : cases) {
        std::vector<ChartPtr> owned = qvntest::mixedCharts(test.count);
        std::vector<qvn::Chart*> charts = qvntest::rawCharts(owned);
        qvn::HierarchyGrid grid(256, 256);
        qvntest::PercentLog progress;
        qvn::packChartsHierarchy(charts, qvntest::uvAreas(owned), false, grid, 1.0, test.padFraction, &progress);
        ASSERT_EQ(charts.size(), test.count);
        const qvn::UvBox box = qvntest::layoutBox(charts);
        EXPECT_NEAR(box.minU, test.padFraction, 1e-9);
        EXPECT_NEAR(box.minV, test.padFraction, 1e-9);
        EXPECT_NEAR(box.maxU, 1.0 - test.padFraction, 1e-9);
        EXPECT_NEAR(box.maxV, 1.0 - test.padFraction, 1e-9);
        EXPECT_FALSE(qvntest::chartsOverlap(charts)) << test.padFraction;
        EXPECT_EQ(progress.reports.back(), 100.0);
    }
}

TEST(PackerHierarchy, GrowthIsLoggedAndKeepsChartsApart)
{
    std::ostringstream info;
    qvn::setInfoStream(info);
    qvn::setVerbosity(4);
    std::vector<ChartPtr> owned = qvntest::mixedCharts(40);
    std::vector<qvn::Chart*> charts = qvntest::rawCharts(owned);
    qvn::HierarchyGrid grid(8, 8);
    qvn::packChartsHierarchy(charts, qvntest::uvAreas(owned), false, grid, 1.0, 0.0, nullptr);
    // The log state points at the local stream, so it is reset before that stream goes out of
    // scope.
    qvn::resetLogState();
    EXPECT_NE(info.str().find("Enlarging atlas.\n"), std::string::npos);
    EXPECT_GT(grid.width(0), 8);
    expectExactFreeCounts(grid);
    EXPECT_FALSE(qvntest::chartsOverlap(charts));
}

TEST(PackerHierarchy, VariantsFourToSevenAreTheMirroredChart)
{
    // An L is not symmetric: its mirrored turns differ from its plain ones.
    ChartPtr chart = qvntest::lShapeChart(1.0);
    qvn::translateUvs(chart->uvs, 0.3, 0.1);
    ChartPtr mirrored = qvntest::lShapeChart(1.0);
    qvn::translateUvs(mirrored->uvs, 0.3, 0.1);
    qvn::negateU(mirrored->uvs);
    qvn::HierarchyChartRecord both, plain, mirror;
    // All three calls take the same values, so the rasters can differ only through the mirroring.
    // With the flag on, variants 0 to 3 are the plain turns and 4 to 7 the same turns of the
    // mirrored chart, with equal angles.
    qvn::buildHierarchyVariants(*chart, both, 3, true, 10.0, 13.3, 13.3, 2);
    qvn::buildHierarchyVariants(*chart, plain, 3, false, 10.0, 13.3, 13.3, 2);
    qvn::buildHierarchyVariants(*mirrored, mirror, 3, false, 10.0, 13.3, 13.3, 2);
    ASSERT_EQ(both.rasters.size(), 8u);
    ASSERT_EQ(plain.rasters.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(both.angles[k + 4], both.angles[k]) << k;
        EXPECT_EQ(both.rasters[k], plain.rasters[k]) << k;
        EXPECT_EQ(both.rasters[k + 4], mirror.rasters[k]) << k;
        EXPECT_NE(both.rasters[k + 4], both.rasters[k]) << k;
    }
}

TEST(PackerHierarchy, MirroredVariantsAndThreadIndependence)
{
    std::vector<std::vector<double>> layouts[2];
    const std::int32_t threads[2] = {1, 8};
    for (int run = 0; run < 2; ++run) {
        qvn::setThreadCount(threads[run]);
        // Each run builds its charts and grid anew, because packing rewrites the UVs and fills the
        // grid.
        std::vector<ChartPtr> owned = qvntest::mixedCharts(30);
        std::vector<qvn::Chart*> charts = qvntest::rawCharts(owned);
        qvn::HierarchyGrid grid(128, 128);
        qvn::packChartsHierarchy(charts, qvntest::uvAreas(owned), true, grid, 1.0, 0.01, nullptr);
        for (qvn::Chart* chart : charts)
            layouts[run].push_back(qvntest::values(chart->uvs));
    }
    qvn::setThreadCount(0);
    EXPECT_EQ(layouts[0], layouts[1]);
}

TEST(PackerHierarchy, DropsDegenerateAndEmptyInput)
{
    qvntest::PercentLog progress;
    std::vector<qvn::Chart*> none;
    qvn::HierarchyGrid grid(16, 16);
    qvn::packChartsHierarchy(none, {}, false, grid, 1.0, 0.0, &progress);
    EXPECT_EQ(progress.reports, std::vector<double>{100.0});
    std::vector<ChartPtr> owned;
    // A rectangle of zero height has no area in UV space. The packer takes it off the raw list and
    // sets its UVs to zero, while owned keeps it alive to be inspected.
    owned.push_back(qvntest::rectangleChart(1.0, 0.0));
    owned.push_back(qvntest::lShapeChart(1.0));
    std::vector<qvn::Chart*> charts = qvntest::rawCharts(owned);
    qvn::packChartsHierarchy(charts, qvntest::doubles({1.0, 1.0}), false, grid, 1.0, 0.0, nullptr);
    ASSERT_EQ(charts.size(), 1u);
    for (double value : owned[0]->uvs)
        EXPECT_EQ(value, 0.0);
}

} // namespace
