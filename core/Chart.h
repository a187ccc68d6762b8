#pragma once

#include "core/HandleVectors.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qvn {

// One UV chart: a piece of a mesh surface that is flattened on its own, with its own UV
// vertices and coordinates.
struct Chart {
    // Three per triangle: the mesh position of each corner.
    UIntVector positionIndices;
    // Parallel to positionIndices: the chart-local UV vertex of each corner. Empty while the
    // chart is not parameterised.
    UIntVector uvIndices;
    // u, v per chart UV vertex.
    DoubleVector uvs;
    // Above 0: the scale the atlas packers use for this chart; 0 lets them derive it.
    double packingScale = 0.0;
};

// A new chart with empty vectors and packingScale 0; the caller owns it until it is pushed
// into a list.
Chart* createChart();
// Deletes the chart, when there is one, and sets the pointer to null.
void destroyChart(Chart*& chart);
// A chart for rectangle packing: no position indices, two UV triangles (0, 1, 2) and
// (0, 2, 3) over the corners (0, 0), (aspect, 0), (aspect, 1), (0, 1).
Chart* createRectangleChart(double aspect);

// The owning list of the charts of one mesh or atlas group. Destroying or clearing the list
// deletes its charts; the move operations hand charts over without copying or deleting any.
// Positions and counts that reach past the end make an operation do nothing.
class ChartList {
public:
    ChartList() = default;
    // Deletes every chart.
    ~ChartList() = default;
    ChartList(ChartList&&) noexcept = default;
    ChartList& operator=(ChartList&&) noexcept = default;
    ChartList(const ChartList&) = delete;
    ChartList& operator=(const ChartList&) = delete;

    std::uint64_t size() const { return charts_.size(); }
    bool empty() const { return charts_.empty(); }
    // The chart at index; callers stay below size() (checked in debug builds only).
    Chart* at(std::uint64_t index) const;

    // Appends the chart; the list takes ownership.
    void pushBack(Chart* chart);
    // Deletes every chart and leaves the list empty.
    void clear() { charts_.clear(); }
    // Deletes the charts first .. first + count - 1 and closes the gap.
    void erase(std::uint64_t first, std::uint64_t count);
    // Appends every chart of other, in order, and leaves other empty.
    void moveAllFrom(ChartList& other);
    // Appends other's charts first .. first + count - 1, in order, and removes them there.
    void moveRangeFrom(ChartList& other, std::uint64_t first, std::uint64_t count);
    // Inserts other's charts first .. first + count - 1, in order, before position of this
    // list and removes them there.
    void insertRangeFrom(std::uint64_t position, std::uint64_t count, ChartList& other, std::uint64_t first);

private:
    std::vector<std::unique_ptr<Chart>> charts_;
};

} // namespace qvn
