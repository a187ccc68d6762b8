/*
 * Exercises a chart list as the owner of heap-allocated charts: appending, erasing ranges, moving
 * ranges between lists, and destruction. Charts carry a number in packingScale, so fill can append
 * tagged charts and tags can read them back in order for comparison with a plain vector. The range
 * tests are tables in which a refused request must leave the lists as they were. The last test
 * creates and destroys single charts outside a list.
 */
#include "core/Chart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

using qvn::Chart;
using qvn::ChartList;

namespace {

// A list of charts tagged 1, 2, … through their packing scale.
void fill(ChartList& list, std::vector<double> tags)
{
    // The list takes over the raw pointer, so nothing here deletes the chart. Calling fill on a
    // list that already holds charts extends it.
    for (double tag : tags) {
        auto* chart = new Chart;
        chart->packingScale = tag;
        list.pushBack(chart);
    }
}

std::vector<double> tags(const ChartList& list)
{
    std::vector<double> out;
    for (std::uint64_t i = 0; i < list.size(); ++i)
        out.push_back(list.at(i)->packingScale);
    return out;
}

// Start index for the wrap-around cases: kHuge + 2 is 1 in 64-bit arithmetic, so a bare check of
// the sum against the size would accept it.
constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

} // namespace

TEST(ChartListTest, NewListIsEmptyAndOwnsWhatItIsGiven)
{
    ChartList list;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.size(), 0u);
    fill(list, {1, 2});
    EXPECT_FALSE(list.empty());
    EXPECT_EQ(tags(list), (std::vector<double>{1, 2}));
    list.clear();
    EXPECT_TRUE(list.empty());
}

TEST(ChartListTest, EraseRemovesOnlyWholeRangesInsideTheList)
{
    // The tags in left are those expected after erasing from (1, 2, 3, 4, 5); all five mean that
    // the request was refused as a whole.
    struct Case {
        std::uint64_t first, count;
        std::vector<double> left;
    };
    const Case cases[] = {
        {1, 2, {1, 4, 5}},          // middle
        {4, 1, {1, 2, 3, 4}},       // last chart
        {0, 5, {}},                 // everything
        {4, 2, {1, 2, 3, 4, 5}},    // one past the end
        {0, 0, {1, 2, 3, 4, 5}},    // count 0
        {5, 0, {1, 2, 3, 4, 5}},    // count 0 at the end
        {kHuge, 2, {1, 2, 3, 4, 5}} // first + count wraps around
    };
    for (const Case& c : cases) {
        ChartList list;
        fill(list, {1, 2, 3, 4, 5});
        list.erase(c.first, c.count);
        EXPECT_EQ(tags(list), c.left) << "erase(" << c.first << ", " << c.count << ")";
    }
}

TEST(ChartListTest, MoveAllFromAppendsAndEmptiesTheOther)
{
    ChartList list;
    ChartList other;
    list.moveAllFrom(other);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(other.empty());

    fill(other, {3, 4});
    list.moveAllFrom(other);
    EXPECT_EQ(tags(list), (std::vector<double>{3, 4}));
    EXPECT_TRUE(other.empty());

    fill(other, {5});
    list.moveAllFrom(other);
    EXPECT_EQ(tags(list), (std::vector<double>{3, 4, 5}));
    // Appending a list to itself and then emptying the source would lose all three charts, so this
    // call has to change nothing.
    list.moveAllFrom(list);
    EXPECT_EQ(tags(list), (std::vector<double>{3, 4, 5}));
}

TEST(ChartListTest, MoveAndInsertRangesTransferOwnership)
{
    // The first row takes 2 charts from source index 1, which are 8 and 9, and puts them before
    // target index 1: the target becomes (1, 8, 9, 2) and the source keeps (7).
    struct Case {
        const char* what;
        std::uint64_t position, count, first;
        std::vector<double> target, source;
    };
    // The target starts as (1, 2), the source as (7, 8, 9).
    const Case cases[] = {
        {"insert in the middle", 1, 2, 1, {1, 8, 9, 2}, {7}},
        {"insert at the front", 0, 1, 0, {7, 1, 2}, {8, 9}},
        {"insert at size appends", 2, 3, 0, {1, 2, 7, 8, 9}, {}},
        {"position beyond size", 3, 1, 0, {1, 2}, {7, 8, 9}},
        {"count 0", 0, 0, 0, {1, 2}, {7, 8, 9}},
        {"range past the source's end", 0, 2, 2, {1, 2}, {7, 8, 9}},
        {"range that wraps around", 0, 2, kHuge, {1, 2}, {7, 8, 9}},
    };
    for (const Case& c : cases) {
        ChartList target;
        ChartList source;
        fill(target, {1, 2});
        fill(source, {7, 8, 9});
        target.insertRangeFrom(c.position, c.count, source, c.first);
        EXPECT_EQ(tags(target), c.target) << c.what;
        EXPECT_EQ(tags(source), c.source) << c.what;
    }

    ChartList target;
    ChartList source;
    fill(source, {7, 8, 9});
    // The arguments here are source, first and count, in another order than for insertRangeFrom,
    // and the charts go to the target's end.
    target.moveRangeFrom(source, 1, 2);
    EXPECT_EQ(tags(target), (std::vector<double>{8, 9}));
    EXPECT_EQ(tags(source), (std::vector<double>{7}));
    // The source is down to one chart, so two from index 0 reach past its end; the chart 7 stays
    // instead of being moved alone.
    target.moveRangeFrom(source, 0, 2);
    EXPECT_EQ(tags(target), (std::vector<double>{8, 9}));
    EXPECT_EQ(tags(source), (std::vector<double>{7}));
}

// Run under the address sanitizer: a chart the list failed to delete shows up as a leak,
// and a chart deleted by the list it left shows up as a use after free.
TEST(ChartListTest, DestroyingAListDeletesItsChartsButNotThoseMovedOut)
{
    ChartList kept;
    {
        ChartList doomed;
        fill(doomed, {1, 2, 3});
        // Reading this value after doomed is gone shows that the chart's own arrays survive the
        // move too.
        doomed.at(1)->uvs.pushBack(0.5);
        kept.moveRangeFrom(doomed, 1, 1);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.at(0)->packingScale, 2.0);
    EXPECT_EQ(kept.at(0)->uvs[0], 0.5);

    std::vector<ChartList> lists(2);
    fill(lists[0], {4});
    fill(lists[1], {5, 6});
    // Erasing the first element assigns the second list onto it, so chart 4 has to be deleted
    // while 5 and 6 change owner.
    lists.erase(lists.begin());
    EXPECT_EQ(tags(lists[0]), (std::vector<double>{5, 6}));
}

TEST(ChartRecordTest, CreatedChartsStartEmptyOrAsAPackingRectangle)
{
    Chart* chart = qvn::createChart();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->positionIndices.empty());
    EXPECT_TRUE(chart->uvIndices.empty());
    EXPECT_TRUE(chart->uvs.empty());
    EXPECT_EQ(chart->packingScale, 0.0);
    // The pointer is passed so that the call can set it to null, which makes the repeated call
    // below harmless.
    qvn::destroyChart(chart);
    EXPECT_EQ(chart, nullptr);
    qvn::destroyChart(chart); // a null pointer is left alone

    Chart* rectangle = qvn::createRectangleChart(2.0);
    EXPECT_TRUE(rectangle->positionIndices.empty());
    // The triangles (0, 1, 2) and (0, 2, 3) share the diagonal between corners 0 and 2. The
    // corners are (0,0), (2,0), (2,1) and (0,1), so the argument 2.0 is the width and the height
    // is 1.
    EXPECT_EQ(rectangle->uvIndices.vector(), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(rectangle->uvs.vector(), (std::vector<double>{0, 0, 2, 0, 2, 1, 0, 1}));
    EXPECT_EQ(rectangle->packingScale, 0.0);
    qvn::destroyChart(rectangle);
}
