#pragma once

#include "core/Chart.h"
#include "core/Progress.h"
#include "uv/PackerFast64.h"
#include "uv/TriangleRaster.h"
#include "uv/UvPredicates.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Charts built in code for the packer and overlap tests: polygons fanned from their first
// corner, unit squares split into a grid, L-shapes, strips.
namespace qvntest {

using ChartPtr = std::unique_ptr<qvn::Chart>;

inline qvn::DoubleVector doubles(std::initializer_list<double> values)
{
    qvn::DoubleVector out;
    for (double value : values)
        out.pushBack(value);
    return out;
}

inline qvn::UIntVector uints(std::initializer_list<std::uint32_t> values)
{
    qvn::UIntVector out;
    for (std::uint32_t value : values)
        out.pushBack(value);
    return out;
}

template <class T>
std::vector<T> values(const qvn::HandleVector<T>& vector)
{
    return std::vector<T>(vector.begin(), vector.end());
}

// A chart whose UV triangles fan from corner 0 of the convex polygon.
inline ChartPtr fanChart(const std::vector<qvn::UvPoint>& corners)
{
    auto chart = std::make_unique<qvn::Chart>();
    for (const qvn::UvPoint& p : corners) {
        chart->uvs.pushBack(p.u);
        chart->uvs.pushBack(p.v);
    }
    for (std::uint32_t k = 1; k + 1 < corners.size(); ++k)
        for (std::uint32_t index : {0u, k, k + 1}) {
            chart->uvIndices.pushBack(index);
            chart->positionIndices.pushBack(index);
        }
    return chart;
}

inline ChartPtr rectangleChart(double width, double height, double angle = 0.0, double u0 = 0.0, double v0 = 0.0)
{
    ChartPtr chart = fanChart({{0, 0}, {width, 0}, {width, height}, {0, height}});
    qvn::rotateUvs(chart->uvs, angle);
    qvn::translateUvs(chart->uvs, u0, v0);
    return chart;
}

// Squares of a regular grid of cells; vertices shared between the cells.
inline ChartPtr gridChart(std::uint32_t nx, std::uint32_t ny, double cell, const std::vector<bool>& keep = {})
{
    auto chart = std::make_unique<qvn::Chart>();
    for (std::uint32_t j = 0; j <= ny; ++j)
        for (std::uint32_t i = 0; i <= nx; ++i) {
            chart->uvs.pushBack(i * cell);
            chart->uvs.pushBack(j * cell);
        }
    for (std::uint32_t j = 0; j < ny; ++j)
        for (std::uint32_t i = 0; i < nx; ++i) {
            if (!keep.empty() && !keep[j * nx + i])
                continue;
            const std::uint32_t a = j * (nx + 1) + i;
            for (std::uint32_t index : {a, a + 1, a + nx + 2, a, a + nx + 2, a + nx + 1}) {
                chart->uvIndices.pushBack(index);
                chart->positionIndices.pushBack(index);
            }
        }
    return chart;
}

// An L of three unit cells scaled by size.
inline ChartPtr lShapeChart(double size) { return gridChart(2, 2, size / 2, {true, true, true, false}); }

// Every cell of a resolution x resolution raster of the unit square mapped to the chart
// numbers whose triangles touch it.
inline std::map<std::int64_t, std::vector<std::size_t>> chartCells(const std::vector<qvn::Chart*>& charts,
                                                                   std::int32_t resolution)
{
    std::map<std::int64_t, std::vector<std::size_t>> cells;
    for (std::size_t c = 0; c < charts.size(); ++c) {
        const qvn::Chart& chart = *charts[c];
        for (std::uint64_t t = 0; t < chart.uvIndices.size() / 3; ++t) {
            qvn::UvPoint corners[3];
            for (int k = 0; k < 3; ++k) {
                const qvn::UvPoint p = qvn::chartTriangleCorner(chart, t, k);
                corners[k] = qvn::UvPoint{p.u * resolution, p.v * resolution};
            }
            qvn::visitTriangleCells(corners, resolution, resolution, [&](std::int32_t i, std::int32_t j) {
                std::vector<std::size_t>& owners = cells[std::int64_t(j) * resolution + i];
                if (owners.empty() || owners.back() != c)
                    owners.push_back(c);
            });
        }
    }
    return cells;
}

// Segments that cross at a point inside both; collinear touching does not count.
inline bool properlyCross(qvn::UvPoint p0, qvn::UvPoint p1, qvn::UvPoint q0, qvn::UvPoint q1)
{
    const double fu = p1.u - p0.u, fv = p1.v - p0.v, ku = q1.u - q0.u, kv = q1.v - q0.v;
    const double turn = fu * kv - fv * ku;
    if (std::fabs(turn) < 1e-18)
        return false;
    const double du = q0.u - p0.u, dv = q0.v - p0.v;
    const double t = (du * kv - dv * ku) / turn;
    const double s = (du * fv - dv * fu) / turn;
    return t > 1e-9 && t < 1 - 1e-9 && s > 1e-9 && s < 1 - 1e-9;
}

// True when a triangle of one chart overlaps a triangle of another beyond touching: a corner
// strictly inside, or edges crossing away from their ends.
inline bool chartsOverlap(const std::vector<qvn::Chart*>& charts)
{
    constexpr double kSlack = -1e-9;
    for (std::size_t a = 0; a < charts.size(); ++a)
        for (std::size_t b = a + 1; b < charts.size(); ++b)
            for (std::uint64_t s = 0; s < charts[a]->uvIndices.size() / 3; ++s)
                for (std::uint64_t t = 0; t < charts[b]->uvIndices.size() / 3; ++t) {
                    qvn::UvPoint p[3], q[3];
                    for (int k = 0; k < 3; ++k) {
                        p[k] = qvn::chartTriangleCorner(*charts[a], s, k);
                        q[k] = qvn::chartTriangleCorner(*charts[b], t, k);
                    }
                    for (int k = 0; k < 3; ++k)
                        if (qvn::pointInUvTriangle(p[k], q[0], q[1], q[2], kSlack) ||
                            qvn::pointInUvTriangle(q[k], p[0], p[1], p[2], kSlack))
                            return true;
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j)
                            if (properlyCross(p[i], p[(i + 1) % 3], q[j], q[(j + 1) % 3]))
                                return true;
                }
    return false;
}

inline std::vector<qvn::Chart*> rawCharts(const std::vector<ChartPtr>& owned)
{
    std::vector<qvn::Chart*> charts;
    for (const ChartPtr& chart : owned)
        charts.push_back(chart.get());
    return charts;
}

class PercentLog : public qvn::CommonProgressUpdate {
public:
    void update(double percent) override { reports.push_back(percent); }
    std::vector<double> reports;
};

// A raster with the given rows of '#' (set) and '.' (clear).
inline qvn::PackingBitGrid bitsFrom(const std::vector<std::string>& rows)
{
    qvn::PackingBitGrid grid;
    grid.reset(std::uint32_t(rows[0].size()), std::uint32_t(rows.size()));
    for (std::uint32_t j = 0; j < rows.size(); ++j)
        for (std::uint32_t i = 0; i < rows[j].size(); ++i)
            if (rows[j][i] == '#')
                grid.set(i, j);
    return grid;
}

inline qvn::PackingBitGrid fullRaster(std::uint32_t w, std::uint32_t h)
{
    qvn::PackingBitGrid grid;
    grid.reset(w, h);
    for (std::uint32_t j = 0; j < h; ++j)
        for (std::uint32_t i = 0; i < w; ++i)
            grid.set(i, j);
    return grid;
}

inline std::vector<ChartPtr> mixedCharts(std::uint32_t count)
{
    std::vector<ChartPtr> charts;
    for (std::uint32_t k = 0; k < count; ++k) {
        const double size = 0.2 + 0.13 * (k % 7);
        switch (k % 4) {
        case 0: charts.push_back(rectangleChart(size, size)); break;
        case 1: charts.push_back(lShapeChart(size)); break;
        case 2: charts.push_back(rectangleChart(size * 4, size * 0.2)); break;
        default: charts.push_back(rectangleChart(size * 2, size, 0.5235987755982988)); break;
        }
    }
    return charts;
}

inline qvn::DoubleVector uvAreas(const std::vector<ChartPtr>& charts)
{
    qvn::DoubleVector areas;
    for (const ChartPtr& chart : charts)
        areas.pushBack(qvn::chartUvArea(*chart));
    return areas;
}

// Every cell at the resolution belongs to at most one chart.
// The first cell at the resolution that belongs to more than one chart, or -1.
inline std::int64_t firstSharedCell(const std::vector<qvn::Chart*>& charts, std::int32_t resolution)
{
    for (const auto& [cell, owners] : chartCells(charts, resolution))
        if (owners.size() > 1)
            return cell;
    return -1;
}

inline qvn::UvBox layoutBox(const std::vector<qvn::Chart*>& charts)
{
    qvn::UvBox all = qvn::chartUvBounds(*charts[0]);
    for (qvn::Chart* chart : charts) {
        const qvn::UvBox box = qvn::chartUvBounds(*chart);
        all.minU = std::min(all.minU, box.minU);
        all.minV = std::min(all.minV, box.minV);
        all.maxU = std::max(all.maxU, box.maxU);
        all.maxV = std::max(all.maxV, box.maxV);
    }
    return all;
}

} // namespace qvntest
