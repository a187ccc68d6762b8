/*
 * Exercises CellGrid, which sorts ids into the cells of a uniform grid over a UV box, by putting
 * points, boxes and segments into it and reading the cells back. Tests that insert shapes go
 * through cellsHolding, which turns the grid into a set of (column, row) pairs that can be
 * compared with the expected ones. Several grids have 4 cells per axis over the box 0 to 3, so a
 * cell is one unit wide and a coordinate's cell is its integer part. Random segments are compared
 * with an independent clipping test, and a table of named cases covers the corners, clamped ends
 * and box maximum that random segments hardly ever hit.
 */
#include "uv/CellGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace cell_grid_test {

using qvn::CellGrid;
using qvn::UvBox;

std::vector<std::uint64_t> idsIn(const CellGrid& grid, std::int32_t column, std::int32_t row)
{
    return grid.cellItems(grid.key(column, row));
}

// Every (column, row) whose cell holds id.
std::set<std::pair<std::int32_t, std::int32_t>> cellsHolding(const CellGrid& grid, std::uint64_t id)
{
    std::set<std::pair<std::int32_t, std::int32_t>> cells;
    for (std::int32_t c = 0; c < grid.nx(); ++c)
        for (std::int32_t r = 0; r < grid.ny(); ++r) {
            const auto ids = idsIn(grid, c, r);
            // The set of cells would hide a repeated id, so repeats are counted before the cell
            // goes into it.
            const auto count = std::count(ids.begin(), ids.end(), id);
            EXPECT_LE(count, 1) << "cell " << c << ", " << r << " got the id twice";
            if (count > 0)
                cells.insert({c, r});
        }
    return cells;
}

TEST(CellGridTest, CoordinatesMapToTruncatedCellsClampedIntoTheGrid)
{
    // Cells are scaled by count minus one: 7 / 7 = 1 column per unit of u and 7 / 14 = 0.5 rows
    // per unit of v. So v = 13.5 gives 6.75 and row 6, and only the maximum, 14, reaches row 7.
    const CellGrid grid(8, UvBox{0.0, 0.0, 7.0, 14.0});
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Infinities and 1e300 do not fit an int32, and converting such a double is undefined, so the
    // bounds must be applied before the cast. NaN has no side to be clamped to and is expected in
    // cell 0.
    struct Case {
        double u, v;
        std::int32_t column, row;
    } cases[] = {
        {0.0, 0.0, 0, 0},     {0.99, 1.99, 0, 0},  {1.0, 2.0, 1, 1},  {6.5, 13.5, 6, 6}, {7.0, 14.0, 7, 7},
        {-3.0, -1e300, 0, 0}, {1e300, 20.0, 7, 7}, {inf, -inf, 7, 0}, {nan, nan, 0, 0},  {-inf, inf, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << ", " << c.v);
        EXPECT_EQ(grid.column(c.u), c.column);
        EXPECT_EQ(grid.row(c.v), c.row);
    }
}

TEST(CellGridTest, ZeroWidthOrHeightBoxPutsEveryCoordinateInTheFirstColumnOrRow)
{
    // With no width there is nothing to divide by, so column() has to give 0 even for 40, which an
    // ordinary box would clamp to the last column. The height is still 1, so v = 1 keeps its
    // normal row, 15.
    const CellGrid flat(16, UvBox{2.0, 0.0, 2.0, 1.0});
    for (const double u : {2.0, -5.0, 40.0})
        EXPECT_EQ(flat.column(u), 0);
    EXPECT_EQ(flat.row(1.0), 15);
    const CellGrid thin(16, UvBox{0.0, 3.0, 1.0, 3.0});
    for (const double v : {3.0, -5.0, 40.0})
        EXPECT_EQ(thin.row(v), 0);
}

TEST(CellGridTest, InsertPointOutsideTheBoxAddsNothing)
{
    // Unlike column() and row(), which clamp, insertPoint refuses a point outside the box and
    // reports it by returning false. NaN counts as outside.
    CellGrid grid(4, UvBox{0.0, 0.0, 1.0, 1.0});
    for (const auto& [u, v] : std::vector<std::pair<double, double>>{
             {-0.1, 0.5}, {0.5, 1.1}, {std::nan(""), 0.5}, {std::numeric_limits<double>::infinity(), 0.5}}) {
        EXPECT_FALSE(grid.insertPoint(9, u, v));
    }
    EXPECT_TRUE(cellsHolding(grid, 9).empty());
    // The box is closed: its maximum corner is still inside and lands in the last cell, 1.0 * 3 =
    // 3 on both axes.
    EXPECT_TRUE(grid.insertPoint(9, 1.0, 1.0));
    EXPECT_EQ(cellsHolding(grid, 9), (std::set<std::pair<std::int32_t, std::int32_t>>{{3, 3}}));
}

TEST(CellGridTest, CollectsNonEmptyCellsColumnOuterRowInnerInInsertionOrder)
{
    CellGrid grid(4, UvBox{0.0, 0.0, 3.0, 3.0});
    grid.insertPoint(1, 0.5, 1.5);  // cell (0, 1)
    grid.insertPoint(2, 1.5, 0.5);  // cell (1, 0)
    grid.insertPoint(3, 0.5, 0.5);  // cell (0, 0)
    grid.insertPoint(4, 0.2, 1.2);  // cell (0, 1) again
    grid.cellItems(grid.key(2, 2)); // created, but empty
    std::vector<const CellGrid::Ids*> found;
    // The range includes both ends, and cell (2, 2) must be skipped although it was asked for
    // above. The order is (0, 0), (0, 1), (1, 0), whatever order the points came in.
    grid.collectRange(0, 0, 3, 3, found);
    std::vector<std::vector<std::uint64_t>> lists;
    for (const CellGrid::Ids* ids : found)
        lists.push_back(*ids);
    EXPECT_EQ(lists, (std::vector<std::vector<std::uint64_t>>{{3}, {1, 4}, {2}}));

    found.clear();
    // The corners become cells as for a point: -5 clamps to column 0, 0.9 is column 0 too, and 1.1
    // and 1.9 are both row 1. That leaves the single cell (0, 1).
    grid.collectBox(UvBox{-5.0, 1.1, 0.9, 1.9}, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(*found[0], (std::vector<std::uint64_t>{1, 4}));

    found.clear();
    grid.collectRange(2, 2, 3, 3, found);
    EXPECT_TRUE(found.empty());
}

TEST(CellGridTest, InsertBoxFillsTheRangeOfItsCornersAndClampsOutOfBoxCorners)
{
    CellGrid grid(4, UvBox{0.0, 0.0, 3.0, 3.0});
    // Columns 0 to 2 and rows 1 to 2 give 3 * 2 = 6 cells; a cell that is only partly covered
    // counts as well.
    grid.insertBox(5, UvBox{0.5, 1.5, 2.5, 2.5});
    EXPECT_EQ(cellsHolding(grid, 5),
              (std::set<std::pair<std::int32_t, std::int32_t>>{{0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 1}, {2, 2}}));
    const double inf = std::numeric_limits<double>::infinity();
    // Corners are clamped here rather than refused: NaN and -inf become 0, inf and 1e300 become 3,
    // so all 4 * 4 cells are filled.
    grid.insertBox(6, UvBox{std::nan(""), -inf, inf, 1e300});
    EXPECT_EQ(cellsHolding(grid, 6).size(), 16u);
}

// In the grid's scaled space cells are unit squares; the last cell of an axis only holds the
// box maximum. Whether the segment from p to q passes through the inside of the cell, or
// starts or ends in it.
bool segmentMeetsCell(const CellGrid& grid, double u0, double v0, double u1, double v1, std::int32_t c, std::int32_t r)
{
    const UvBox& box = grid.box();
    const auto su = [&](double u) { return (u - box.minU) * (grid.nx() - 1) / (box.maxU - box.minU); };
    const auto sv = [&](double v) { return (v - box.minV) * (grid.ny() - 1) / (box.maxV - box.minV); };
    // The end cells are asked from the grid itself, because a point, or an end lying just on a
    // cell border, has no length inside the open square and the clipping below would miss it.
    if ((grid.column(u0) == c && grid.row(v0) == r) || (grid.column(u1) == c && grid.row(v1) == r))
        return true;
    // Liang-Barsky clipping of the segment against the open square.
    const double x0 = su(u0), y0 = sv(v0), dx = su(u1) - x0, dy = sv(v1) - y0;
    double enter = 0.0, leave = 1.0;
    // Each call cuts the parameter range [enter, leave] by one side of the square: p < 0 means the
    // segment moves inwards across that side, p > 0 outwards. For x0 = 0.5, dx = 2 and column 1,
    // the left side gives enter = 0.25 and the right side leave = 0.75. With p = 0 the segment
    // runs parallel to the side, and only q > 0 keeps it.
    const auto clip = [&](double p, double q) {
        if (p == 0.0)
            return q > 0.0;
        const double t = q / p;
        if (p < 0.0)
            enter = std::max(enter, t);
        else
            leave = std::min(leave, t);
        return true;
    };
    if (!clip(-dx, x0 - c) || !clip(dx, c + 1 - x0) || !clip(-dy, y0 - r) || !clip(dy, r + 1 - y0))
        return false;
    // A segment that only touches a side or a corner has a range of about zero length; the small
    // margin keeps rounding from counting it as a crossing.
    return leave - enter > 1e-9;
}

TEST(CellGridTest, InsertSegmentCoversExactlyTheCellsItCrosses)
{
    // The seed is fixed so that a failing trial can be run again with the same segments.
    std::mt19937_64 random(20261216);
    std::uniform_real_distribution<double> coordinate(0.0, 1.0);
    for (int trial = 0; trial < 300; ++trial) {
        CellGrid grid(trial % 2 == 0 ? 32 : 7, UvBox{0.0, 0.0, 1.0, 1.0});
        const double u0 = coordinate(random), v0 = coordinate(random);
        // Short and long segments, inside the box (ends on its maximum are special cases).
        const double reach = trial % 3 == 0 ? 0.05 : 1.0;
        // Stopping at 0.999 keeps this end out of the last column and row: with 32 cells, 0.999 *
        // 31 = 30.97, which is cell 30.
        const double u1 = std::clamp(u0 + reach * (coordinate(random) - 0.5) * 2.0, 0.0, 0.999);
        const double v1 = std::clamp(v0 + reach * (coordinate(random) - 0.5) * 2.0, 0.0, 0.999);
        grid.insertSegment(trial, u0, v0, u1, v1);
        std::set<std::pair<std::int32_t, std::int32_t>> expected;
        for (std::int32_t c = 0; c < grid.nx(); ++c)
            for (std::int32_t r = 0; r < grid.ny(); ++r)
                if (segmentMeetsCell(grid, u0, v0, u1, v1, c, r))
                    expected.insert({c, r});
        ASSERT_EQ(cellsHolding(grid, std::uint64_t(trial)), expected)
            << "segment " << u0 << ", " << v0 << " to " << u1 << ", " << v1;
    }
}

TEST(CellGridTest, InsertSegmentSpecialCases)
{
    using Cells = std::set<std::pair<std::int32_t, std::int32_t>>;
    const double inf = std::numeric_limits<double>::infinity();
    // A segment through the corner shared by four cells takes all four, which the clipping test
    // above would not ask for. Ending on the box maximum corner is different: (2, 3) and (3, 2)
    // are not included. Ends outside the box are clamped, so u from -10 to 10 covers columns 0 to
    // 3, and a NaN start behaves like column 0.
    struct Case {
        const char* name;
        double u0, v0, u1, v1;
        Cells cells;
    } cases[] = {
        {"inside one cell", 0.2, 0.2, 0.8, 0.7, {{0, 0}}},
        {"a point", 1.5, 1.5, 1.5, 1.5, {{1, 1}}},
        {"backwards over three columns", 2.5, 0.2, 0.5, 0.4, {{0, 0}, {1, 0}, {2, 0}}},
        {"through a cell corner", 0.5, 0.5, 1.5, 1.5, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"clamped at both ends", -10.0, 0.5, 10.0, 0.5, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {"ends on the box maximum corner", 2.5, 2.5, 3.0, 3.0, {{2, 2}, {3, 3}}},
        {"ends on the box maximum edge", 2.5, 1.5, 3.0, 1.7, {{2, 1}, {3, 1}}},
        {"infinite and NaN ends", std::nan(""), 0.5, inf, 0.5, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellGrid grid(4, UvBox{0.0, 0.0, 3.0, 3.0});
        grid.insertSegment(1, c.u0, c.v0, c.u1, c.v1);
        EXPECT_EQ(cellsHolding(grid, 1), c.cells);
    }
}

TEST(CellGridTest, ResetEmptiesEveryCellAndMovesTheBox)
{
    CellGrid grid(4, UvBox{0.0, 0.0, 3.0, 3.0});
    grid.insertBox(1, UvBox{0.0, 0.0, 3.0, 3.0});
    grid.reset(UvBox{10.0, 10.0, 13.0, 13.0});
    EXPECT_TRUE(cellsHolding(grid, 1).empty());
    // (1, 1) was inside the old box, so a refusal shows that the new bounds are in use and not
    // just that the cells were emptied.
    EXPECT_FALSE(grid.insertPoint(2, 1.0, 1.0));
    EXPECT_TRUE(grid.insertPoint(2, 11.5, 12.5));
    // Cells are counted from the new minimum: 11.5 - 10 = 1.5 gives column 1 and 12.5 - 10 = 2.5
    // gives row 2.
    EXPECT_EQ(cellsHolding(grid, 2), (std::set<std::pair<std::int32_t, std::int32_t>>{{1, 2}}));
}

} // namespace cell_grid_test
