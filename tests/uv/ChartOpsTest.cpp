#include "uv/ChartOps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using UInts = std::vector<std::uint32_t>;

qvn::UIntVector toUInts(const UInts& values)
{
    qvn::UIntVector result;
    result.vector() = values;
    return result;
}

qvn::DoubleVector toDoubles(const std::vector<double>& values)
{
    qvn::DoubleVector result;
    result.vector() = values;
    return result;
}

qvn::Chart* uvChart(const UInts& uvIndices, const std::vector<double>& uvs)
{
    qvn::Chart* chart = qvn::createChart();
    chart->uvIndices = toUInts(uvIndices);
    chart->uvs = toDoubles(uvs);
    return chart;
}

} // namespace

TEST(ChartUvIndicesTest, NumbersTheUsedPositionsFromZeroInValueOrder)
{
    struct Case {
        UInts positionIndices;
        std::vector<double> uvsBefore;
        UInts uvIndices;
        std::vector<double> uvsAfter;
    };
    // The first row holds three distinct positions, 7, 9 and 12, which become 0, 1 and 2, so the
    // corners read 0, 1, 0, 2. The UV buffer gets two doubles for each distinct position, here
    // six.
    const Case cases[] = {
        {{7, 9, 7, 12}, {}, {0, 1, 0, 2}, {0, 0, 0, 0, 0, 0}},
        {{4, 2, 0}, {}, {2, 1, 0}, {0, 0, 0, 0, 0, 0}},
        // Entries that exist are kept, new ones are 0, surplus ones are dropped.
        {{3, 3, 5}, {0.5, 0.25}, {0, 0, 1}, {0.5, 0.25, 0, 0}},
        {{1, 2, 3}, {9, 9, 9, 9, 9, 9, 9, 9}, {0, 1, 2}, {9, 9, 9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        qvn::Chart chart;
        chart.positionIndices = toUInts(c.positionIndices);
        chart.uvs = toDoubles(c.uvsBefore);
        qvn::initChartUvIndices(chart);
        EXPECT_EQ(chart.uvIndices.vector(), c.uvIndices);
        EXPECT_EQ(chart.uvs.vector(), c.uvsAfter);
        EXPECT_EQ(chart.positionIndices.vector(), c.positionIndices);
    }

    // With UV indices but no position indices the call must change nothing; sizing the UVs from
    // zero used positions would wipe the six values.
    qvn::Chart rectangle;
    rectangle.uvIndices = toUInts({0, 1, 2});
    rectangle.uvs = toDoubles({1, 2, 3, 4, 5, 6});
    qvn::initChartUvIndices(rectangle);
    EXPECT_EQ(rectangle.uvIndices.vector(), (UInts{0, 1, 2}));
    EXPECT_EQ(rectangle.uvs.vector(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(CompactIndicesTest, RenumbersDenselyAndListsTheOriginalIndices)
{
    struct Case {
        UInts input;
        UInts output;
        std::vector<std::uint64_t> used;
    };
    // The third row uses the largest 32-bit values, so no index can be set aside as a marker, and
    // a table as long as the largest index would be huge.
    const Case cases[] = {
        {{5, 3, 5}, {1, 0, 1}, {3, 5}},
        {{0}, {0}, {0}},
        {{4294967295u, 4294967290u}, {1, 0}, {4294967290u, 4294967295u}},
        {{2, 1, 0, 1, 2}, {2, 1, 0, 1, 2}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        qvn::UIntVector output;
        // The old entry 77 must disappear: a non-empty input replaces the list instead of
        // appending to it.
        std::vector<std::uint64_t> used{77};
        EXPECT_EQ(qvn::compactIndices(toUInts(c.input), output, used), c.used.size());
        EXPECT_EQ(output.vector(), c.output);
        EXPECT_EQ(used, c.used);
    }

    // Empty input returns 0 and leaves both outputs as they were, so a caller must not read them
    // as results in that case.
    qvn::UIntVector output = toUInts({8});
    std::vector<std::uint64_t> used{3};
    EXPECT_EQ(qvn::compactIndices(qvn::UIntVector(), output, used), 0u);
    EXPECT_EQ(output.vector(), (UInts{8}));
    EXPECT_EQ(used, (std::vector<std::uint64_t>{3}));
}

TEST(ChartAreaTest, SurfaceAreasAreAppendedInListOrderAndSummed)
{
    // A unit right triangle in the plane z = 0 and a 2 by 3 right triangle in the plane x = 1.
    const qvn::DoubleVector positions = toDoubles({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 2, 0, 1, 0, 3});
    EXPECT_DOUBLE_EQ(qvn::computeChartSurfaceArea(toUInts({0, 1, 2}), positions), 0.5);
    EXPECT_DOUBLE_EQ(qvn::computeChartSurfaceArea(toUInts({3, 4, 5}), positions), 3.0);
    // The second triangle is listed in reverse as 5, 4, 3 and still adds 3.0, so winding does not
    // affect a surface area.
    EXPECT_DOUBLE_EQ(qvn::computeChartSurfaceArea(toUInts({0, 1, 2, 5, 4, 3}), positions), 3.5);
    EXPECT_EQ(qvn::computeChartSurfaceArea(qvn::UIntVector(), positions), 0.0);

    qvn::ChartList charts;
    // The empty chart in the middle must still yield an entry of 0.0, or later areas would no
    // longer line up with their charts.
    for (const UInts& triangles : {UInts{3, 4, 5}, UInts{}, UInts{2, 1, 0}}) {
        qvn::Chart* chart = qvn::createChart();
        chart->positionIndices = toUInts(triangles);
        charts.pushBack(chart);
    }
    // The entry already present stays in front and is not part of the returned sum: 3.0 + 0.0 +
    // 0.5 is 3.5, not 2.5.
    qvn::DoubleVector areas = toDoubles({-1});
    EXPECT_DOUBLE_EQ(qvn::computeChartAreas(charts, positions, areas), 3.5);
    EXPECT_EQ(areas.vector(), (std::vector<double>{-1, 3.0, 0.0, 0.5}));
}

TEST(ChartAreaTest, UvAreaCountsMirroredTrianglesPositive)
{
    qvn::ChartList charts;
    // A counter-clockwise and a clockwise triangle of area 0.5 over shared UV vertices, and a
    // 2 by 1 packing rectangle.
    charts.pushBack(uvChart({0, 1, 2, 0, 2, 1}, {0, 0, 1, 0, 0, 1}));
    charts.pushBack(qvn::createRectangleChart(2.0));
    // The parts are 0.5 + 0.5 + 2.0. With signed areas the two triangles would cancel and the
    // result would be 2.0.
    EXPECT_DOUBLE_EQ(qvn::computeChartsUvArea(charts), 3.0);
    EXPECT_EQ(qvn::computeChartsUvArea(qvn::ChartList()), 0.0);
}
