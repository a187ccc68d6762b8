#include "uv/CellGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qvn {

namespace {

// (value - low) (cells - 1) / (high - low) in double; 0 for an empty extent or a NaN.
double scaledCoordinate(double value, double low, double high, std::int32_t cells)
{
    const double extent = high - low;
    if (!(extent > 0.0))
        return 0.0;
    const double scaled = (value - low) * double(cells - 1) / extent;
    return std::isnan(scaled) ? 0.0 : scaled;
}

// The truncated cell of a scaled coordinate, clamped to [0, cells - 1] before converting.
std::int32_t cellOf(double scaled, std::int32_t cells)
{
    const double clamped = std::clamp(std::trunc(scaled), 0.0, double(cells - 1));
    return std::int32_t(clamped);
}

} // namespace

CellGrid::CellGrid(std::int32_t cells, const UvBox& box)
    : nx_(std::max(cells, 1)), ny_(std::max(cells, 1)), box_(box), cells_(std::size_t(nx_) * std::size_t(ny_))
{
}

void CellGrid::reset(const UvBox& box)
{
    box_ = box;
    for (Ids& ids : cells_)
        ids.clear();
}

double CellGrid::scaledU(double u) const { return scaledCoordinate(u, box_.minU, box_.maxU, nx_); }
double CellGrid::scaledV(double v) const { return scaledCoordinate(v, box_.minV, box_.maxV, ny_); }

std::int32_t CellGrid::column(double u) const { return cellOf(scaledU(u), nx_); }
std::int32_t CellGrid::row(double v) const { return cellOf(scaledV(v), ny_); }

void CellGrid::insertBox(std::uint64_t id, const UvBox& box)
{
    const std::int32_t c0 = column(box.minU), c1 = column(box.maxU);
    const std::int32_t r0 = row(box.minV), r1 = row(box.maxV);
    for (std::int32_t c = c0; c <= c1; ++c)
        for (std::int32_t r = r0; r <= r1; ++r)
            add(c, r, id);
}

bool CellGrid::insertPoint(std::uint64_t id, double u, double v)
{
    // Written so that a NaN coordinate counts as outside.
    if (!(u >= box_.minU && u <= box_.maxU && v >= box_.minV && v <= box_.maxV))
        return false;
    add(column(u), row(v), id);
    return true;
}

namespace {

// A point clamped into [low, high]; NaN becomes low.
double clampInto(double value, double low, double high)
{
    if (std::isnan(value))
        return low;
    return std::clamp(value, low, std::max(low, high));
}

// Along one axis of the cell walk: the direction of the steps, how many remain, and the
// segment parameter at which the next cell boundary is crossed and between two crossings.
struct WalkAxis {
    std::int32_t direction = 0;
    std::int32_t remaining = 0;
    double nextCrossing = INFINITY;
    double crossingStep = INFINITY;
};

WalkAxis walkAxis(double from, double to, std::int32_t fromCell, std::int32_t toCell)
{
    WalkAxis axis;
    axis.remaining = std::abs(toCell - fromCell);
    if (axis.remaining == 0)
        return axis;
    axis.direction = toCell > fromCell ? 1 : -1;
    const double delta = to - from;
    const double boundary = axis.direction > 0 ? double(fromCell + 1) : double(fromCell);
    axis.crossingStep = 1.0 / std::fabs(delta);
    axis.nextCrossing = (boundary - from) / delta;
    return axis;
}

} // namespace

void CellGrid::insertSegment(std::uint64_t id, double u0, double v0, double u1, double v1)
{
    const double su0 = scaledU(clampInto(u0, box_.minU, box_.maxU));
    const double sv0 = scaledV(clampInto(v0, box_.minV, box_.maxV));
    const double su1 = scaledU(clampInto(u1, box_.minU, box_.maxU));
    const double sv1 = scaledV(clampInto(v1, box_.minV, box_.maxV));
    std::int32_t c = cellOf(su0, nx_), r = cellOf(sv0, ny_);
    const std::int32_t endC = cellOf(su1, nx_), endR = cellOf(sv1, ny_);
    WalkAxis across = walkAxis(su0, su1, c, endC);
    WalkAxis up = walkAxis(sv0, sv1, r, endR);
    add(c, r, id);
    // Each step moves one cell along the axis whose boundary comes first; an axis with no step
    // left is never taken, so the walk ends in the end cell after exactly the steps counted.
    while (across.remaining > 0 || up.remaining > 0) {
        const bool stepAcross = up.remaining == 0 || (across.remaining > 0 && across.nextCrossing <= up.nextCrossing);
        bool stepUp = across.remaining == 0 || (up.remaining > 0 && up.nextCrossing <= across.nextCrossing);
        if (!stepAcross && !stepUp)
            stepUp = true; // unordered crossings (not expected for finite input): still progress
        if (stepAcross && stepUp && across.nextCrossing < 1.0) {
            // Through a cell corner: both cells beside it, then the diagonal one. A segment
            // that ends on the corner only touches the cells beside it.
            add(c + across.direction, r, id);
            add(c, r + up.direction, id);
        }
        if (stepAcross) {
            c += across.direction;
            --across.remaining;
            across.nextCrossing += across.crossingStep;
        }
        if (stepUp) {
            r += up.direction;
            --up.remaining;
            up.nextCrossing += up.crossingStep;
        }
        add(c, r, id);
    }
}

void CellGrid::collectRange(std::int32_t firstColumn, std::int32_t firstRow, std::int32_t lastColumn,
                            std::int32_t lastRow, std::vector<const Ids*>& out) const
{
    const std::int32_t c0 = std::max(firstColumn, 0), c1 = std::min(lastColumn, nx_ - 1);
    const std::int32_t r0 = std::max(firstRow, 0), r1 = std::min(lastRow, ny_ - 1);
    for (std::int32_t c = c0; c <= c1; ++c)
        for (std::int32_t r = r0; r <= r1; ++r) {
            const Ids& ids = cells_[std::size_t(key(c, r))];
            if (!ids.empty())
                out.push_back(&ids);
        }
}

void CellGrid::collectBox(const UvBox& box, std::vector<const Ids*>& out) const
{
    const double u0 = clampInto(box.minU, box_.minU, box_.maxU), u1 = clampInto(box.maxU, box_.minU, box_.maxU);
    const double v0 = clampInto(box.minV, box_.minV, box_.maxV), v1 = clampInto(box.maxV, box_.minV, box_.maxV);
    collectRange(column(u0), row(v0), column(u1), row(v1), out);
}

} // namespace qvn
