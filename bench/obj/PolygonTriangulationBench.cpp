// Splitting polygons into triangles: convex polygons (the fan) and concave combs (ear
// clipping) of growing corner counts.

#include "core/PolygonTriangulation.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

// The corners run counter-clockwise from (1, 0, 0), and the loop stops before a full turn, so the
// first corner is not repeated at the end. A count of 4 gives a square with corners on the axes.
std::vector<std::array<double, 3>> circleCorners(int count)
{
    std::vector<std::array<double, 3>> corners;
    for (int i = 0; i < count; ++i)
        corners.push_back({std::cos(i * 2 * M_PI / count), std::sin(i * 2 * M_PI / count), 0.0});
    return corners;
}

// A base bar with narrow teeth, 4 * teeth + 2 corners: concave everywhere along its top.
std::vector<std::array<double, 3>> combCorners(int teeth)
{
    std::vector<std::array<double, 3>> corners = {{0.0, 0.0, 0.0}, {2.0 * teeth, 0.0, 0.0}};
    // Teeth go from right to left, so the outline stays counter-clockwise after the bottom edge.
    // Two teeth give (0,0), (4,0), then (3,1), (3,3), (2,3), (2,1), then (1,1), (1,3), (0,3),
    // (0,1).
    for (int t = teeth - 1; t >= 0; --t) {
        corners.push_back({2.0 * t + 1.0, 1.0, 0.0});
        corners.push_back({2.0 * t + 1.0, 3.0, 0.0});
        corners.push_back({2.0 * t, 3.0, 0.0});
        corners.push_back({2.0 * t, 1.0, 0.0});
    }
    return corners;
}

void convexPolygon(benchmark::State& state)
{
    const auto corners = circleCorners(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(qvn::triangulatePolygon(corners));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void concavePolygon(benchmark::State& state)
{
    const auto corners = combCorners(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(qvn::triangulatePolygon(corners));
    // The argument counts teeth, so the items come from the outline itself: 4 teeth make 18
    // corners.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(corners.size()));
}

} // namespace

BENCHMARK(convexPolygon)->Arg(4)->Arg(64)->Arg(4096);
BENCHMARK(concavePolygon)->Arg(4)->Arg(64)->Arg(1000);
