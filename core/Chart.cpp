/*
 * Creates and deletes charts and moves them between lists that own them through unique_ptr. A move
 * hands over the pointer, so a Chart keeps its address and pointers from at() stay usable until
 * its owner deletes it. Range operations are checked by isRange first, and moveRangeFrom is
 * insertRangeFrom at the end of the list.
 */
#include "core/Chart.h"

#include <cassert>
#include <iterator>

namespace qvn {

namespace {

// True when first .. first + count - 1 is a non-empty range inside a list of `size` charts.
bool isRange(std::uint64_t first, std::uint64_t count, std::uint64_t size)
{
    // Subtracting after count <= size avoids the wrap that first + count could have. With size 5
    // and count 2, first may be at most 3.
    return count != 0 && count <= size && first <= size - count;
}

} // namespace

Chart* createChart() { return new Chart(); }

void destroyChart(Chart*& chart)
{
    delete chart;
    chart = nullptr;
}

Chart* createRectangleChart(double aspect)
{
    Chart* chart = createChart();
    for (const std::uint32_t index : {0u, 1u, 2u, 0u, 2u, 3u})
        chart->uvIndices.pushBack(index);
    for (const double value : {0.0, 0.0, aspect, 0.0, aspect, 1.0, 0.0, 1.0})
        chart->uvs.pushBack(value);
    return chart;
}

Chart* ChartList::at(std::uint64_t index) const
{
    assert(index < charts_.size());
    return charts_[index].get();
}

void ChartList::pushBack(Chart* chart) { charts_.emplace_back(chart); }

void ChartList::erase(std::uint64_t first, std::uint64_t count)
{
    if (!isRange(first, count, charts_.size()))
        return;
    const auto begin = charts_.begin() + static_cast<std::ptrdiff_t>(first);
    charts_.erase(begin, begin + static_cast<std::ptrdiff_t>(count));
}

void ChartList::moveAllFrom(ChartList& other)
{
    if (&other == this || other.charts_.empty())
        return;
    if (charts_.empty())
        charts_.reserve(other.charts_.size());
    // The moved-from slots in other hold null, so clearing them afterwards deletes no chart.
    charts_.insert(charts_.end(), std::make_move_iterator(other.charts_.begin()),
                   std::make_move_iterator(other.charts_.end()));
    other.charts_.clear();
}

void ChartList::moveRangeFrom(ChartList& other, std::uint64_t first, std::uint64_t count)
{
    insertRangeFrom(charts_.size(), count, other, first);
}

void ChartList::insertRangeFrom(std::uint64_t position, std::uint64_t count, ChartList& other, std::uint64_t first)
{
    // The two lists must differ, because inserting into charts_ could invalidate from and to. A
    // position equal to the size is allowed and appends.
    if (&other == this || !isRange(first, count, other.charts_.size()) || position > charts_.size())
        return;
    if (charts_.empty())
        charts_.reserve(count);
    const auto from = other.charts_.begin() + static_cast<std::ptrdiff_t>(first);
    const auto to = from + static_cast<std::ptrdiff_t>(count);
    charts_.insert(charts_.begin() + static_cast<std::ptrdiff_t>(position), std::make_move_iterator(from),
                   std::make_move_iterator(to));
    other.charts_.erase(from, to);
}

} // namespace qvn
