#pragma once

#include <cstdint>
#include <vector>

// A uniform two-dimensional grid of ids over a UV box, for finding nearby UV points, edges and
// triangles without testing every pair.

namespace qvn {

// An axis-aligned box in UV space.
struct UvBox {
    double minU = 0.0;
    double minV = 0.0;
    double maxU = 0.0;
    double maxV = 0.0;
};

class CellGrid {
public:
    using Ids = std::vector<std::uint64_t>;

    // An empty grid of cells by cells over box.
    CellGrid(std::int32_t cells, const UvBox& box);

    // Empties every cell (keeping their storage) and moves the grid over box.
    void reset(const UvBox& box);

    std::int32_t nx() const { return nx_; }
    std::int32_t ny() const { return ny_; }
    const UvBox& box() const { return box_; }

    // The column of u and the row of v: (u - minU) (nx - 1) / (maxU - minU) truncated, column 0
    // for a box of zero width. NaN maps to 0, and every value is clamped to the grid, so that
    // infinite and out-of-box coordinates also land in a valid cell.
    std::int32_t column(double u) const;
    std::int32_t row(double v) const;
    std::int64_t key(std::int32_t column, std::int32_t row) const { return column + std::int64_t(nx_) * row; }

    // The ids of the cell with that key (column + nx row, inside the grid).
    Ids& cellItems(std::int64_t key) { return cells_[std::size_t(key)]; }
    const Ids& cellItems(std::int64_t key) const { return cells_[std::size_t(key)]; }

    // Appends id to every cell from the cell of the box's minimum to that of its maximum, u
    // outer, v inner.
    void insertBox(std::uint64_t id, const UvBox& box);
    // Appends id to the cell of (u, v) and returns true; false, adding nothing, when the point
    // lies outside the grid box (or is NaN).
    bool insertPoint(std::uint64_t id, double u, double v);
    // Clamps both ends to the grid box and appends id once to every cell the segment passes
    // through, walking cell by cell; where it passes exactly through a cell corner both cells
    // beside the corner get it. Both end cells always get it.
    void insertSegment(std::uint64_t id, double u0, double v0, double u1, double v1);

    // Appends, for every non-empty cell of the inclusive range (column outer, row inner), a
    // pointer to its ids. The range is clamped to the grid.
    void collectRange(std::int32_t firstColumn, std::int32_t firstRow, std::int32_t lastColumn, std::int32_t lastRow,
                      std::vector<const Ids*>& out) const;
    // collectRange over the cells of the two corners of box, clamped to the grid box.
    void collectBox(const UvBox& box, std::vector<const Ids*>& out) const;

private:
    void add(std::int32_t column, std::int32_t row, std::uint64_t id)
    {
        cells_[std::size_t(key(column, row))].push_back(id);
    }
    double scaledU(double u) const;
    double scaledV(double v) const;

    std::int32_t nx_;
    std::int32_t ny_;
    UvBox box_;
    std::vector<Ids> cells_;
};

} // namespace qvn
