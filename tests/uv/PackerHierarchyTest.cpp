#include "uv/PackerHierarchy.h"
#include "core/Log.h"
#include "core/ProcessFacts.h"
#include "support/PackingFixtures.h"
#include "uv/UvPredicates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using qvntest::ChartPtr;

// The free counts of every upper level recounted from level 0.
void expectExactFreeCounts(const qvn::HierarchyGrid& grid)
{
    for (std::int32_t level = 1; level < grid.levelCount(); ++level) {
        const std::int32_t f = std::int32_t(1) << level;
        for (std::int32_t y = 0; y < grid.height(level); ++y)
            for (std::int32_t x = 0; x < grid.width(level); ++x) {
                std::int32_t free = 0;
                for (std::int32_t j = 0; j < f; ++j)
                    for (std::int32_t i = 0; i < f; ++i)
                        free += grid.cell(0, x * f + i, y * f + j) == qvn::HierarchyGrid::kFree;
                ASSERT_EQ(grid.cell(level, x, y), free) << "level " << level << " cell " << x << "," << y;
            }
    }
}

std::vector<std::int32_t> idBlock(std::int32_t w, std::int32_t h, std::int32_t number)
{
    return std::vector<std::int32_t>(std::size_t(w * h), number);
}

TEST(HierarchyGrid, LevelsCountFreeCells)
{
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
    EXPECT_EQ(grid.boxGrowthCost(99999, 0, 2, 1), std::int64_t(100001) * 100001 - std::int64_t(100000) * 100000);
}

TEST(HierarchyGrid, DilateIdsGrowsByTheMargin)
{
    constexpr std::int32_t kFree = qvn::HierarchyGrid::kFree;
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
    EXPECT_EQ(record.x, 27);
    EXPECT_EQ(record.y, 29);
    qvn::HierarchyChartRecord second = record;
    second.rasters = {idBlock(10, 6, 1)};
    ASSERT_TRUE(qvn::placeChartHierarchy(grid, second));
    EXPECT_FALSE(second.x == record.x && second.y == record.y);
    expectExactFreeCounts(grid);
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
    qvn::resetLogState();
    EXPECT_NE(info.str().find("Enlarging atlas.\n"), std::string::npos);
    EXPECT_GT(grid.width(0), 8);
    expectExactFreeCounts(grid);
    EXPECT_FALSE(qvntest::chartsOverlap(charts));
}

TEST(PackerHierarchy, MirroredVariantsAndThreadIndependence)
{
    std::vector<std::vector<double>> layouts[2];
    const std::int32_t threads[2] = {1, 8};
    for (int run = 0; run < 2; ++run) {
        qvn::setThreadCount(threads[run]);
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
    owned.push_back(qvntest::rectangleChart(1.0, 0.0));
    owned.push_back(qvntest::lShapeChart(1.0));
    std::vector<qvn::Chart*> charts = qvntest::rawCharts(owned);
    qvn::packChartsHierarchy(charts, qvntest::doubles({1.0, 1.0}), false, grid, 1.0, 0.0, nullptr);
    ASSERT_EQ(charts.size(), 1u);
    for (double value : owned[0]->uvs)
        EXPECT_EQ(value, 0.0);
}

} // namespace
