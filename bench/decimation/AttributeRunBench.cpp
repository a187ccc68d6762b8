// The decimators that carry attributes, through decimateMesh with the parameters the decimation
// driver sets, on the generated 1,000,000-triangle grid (40,000 in a smoke run) with texture
// coordinates and analytic normals, reduced to 10 % and to 1 % of its faces. The texture has a
// seam along x = 1: the right half's v is shifted by 0.1, so the vertices on that line are
// stored twice. Run one case per process for its peak memory:
//   qvn_decimation_bench --benchmark_filter=BM_Decimate<name>

#include "bench/decimation/SineGrid.h"
#include "bench/decimation/SurfaceDistance.h"
#include "bench/decimation/TimedDecimation.h"
#include "bench/support/Smoke.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using qvnbench::Carry;

// The sine grid with u = x / 2, v = y on the left of x = 1 and v = y + 0.1 on its right.
// The column at x = 1 gets a second copy of each vertex for the faces right of it.
qvnbench::DecimatorMesh makeSeamedGrid(std::size_t columns, std::size_t rows)
{
    qvnbench::DecimatorMesh grid;
    qvnbench::makeSineGrid(columns, rows, grid.positions, grid.indices);
    const std::size_t seamColumn = (columns - 1) / 2; // x = 2 c / (columns - 1) = 1
    const std::size_t gridVertices = columns * rows;

    // Copy r of the seam column's vertex in row r sits at gridVertices + r.
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t v = r * columns + seamColumn;
        grid.positions.insert(grid.positions.end(), grid.positions.begin() + 3 * std::ptrdiff_t(v),
                              grid.positions.begin() + 3 * std::ptrdiff_t(v) + 3);
    }
    // A face right of the seam has a corner beyond the seam column; its seam corners move to
    // the copies.
    for (std::size_t f = 0; f < grid.indices.size(); f += 3) {
        bool rightOfSeam = false;
        for (std::size_t k = 0; k < 3; ++k)
            rightOfSeam = rightOfSeam || grid.indices[f + k] % columns > seamColumn;
        if (!rightOfSeam)
            continue;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t v = grid.indices[f + k];
            if (v % columns == seamColumn)
                grid.indices[f + k] = std::uint32_t(gridVertices + v / columns);
        }
    }

    const std::size_t vertexCount = grid.positions.size() / 3;
    grid.uvs.reserve(2 * vertexCount);
    grid.normals.reserve(3 * vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const double x = grid.positions[3 * v];
        const double y = grid.positions[3 * v + 1];
        const bool right = v >= gridVertices || v % columns > seamColumn;
        grid.uvs.push_back(x / 2.0);
        grid.uvs.push_back(right ? y + 0.1 : y);
        double normal[3];
        qvnbench::sineGridNormal(x, y, normal);
        grid.normals.insert(grid.normals.end(), {normal[0], normal[1], normal[2]});
    }
    return grid;
}

void decimateSeamedGrid(benchmark::State& benchState, Carry carry, double fraction)
{
    const qvnbench::SineGridSize size = qvnbench::millionTriangleGridSize();
    const qvnbench::DecimatorMesh grid = makeSeamedGrid(size.columns, size.rows);
    const auto target = std::uint64_t(fraction * double(grid.faces()));
    std::vector<double> resultPositions;
    std::vector<std::uint32_t> resultIndices;
    const double seconds =
        qvnbench::timeDecimation(benchState, grid, carry, target, [&](const qvnbench::DecimatorRun& run) {
            resultPositions = run.positions.vector();
            resultIndices = run.indices.vector();
        });
    if (seconds < 0.0)
        return;
    benchState.counters["seconds"] = seconds;
    qvnbench::reportDecimationFigures(benchState, target, grid.positions, grid.indices, resultPositions, resultIndices);
}

void BM_DecimateUvGridToTenPercent(benchmark::State& state) { decimateSeamedGrid(state, Carry::Uvs, 0.10); }
BENCHMARK(BM_DecimateUvGridToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_DecimateUvGridToOnePercent(benchmark::State& state) { decimateSeamedGrid(state, Carry::Uvs, 0.01); }
BENCHMARK(BM_DecimateUvGridToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_DecimateNormalGridToTenPercent(benchmark::State& state) { decimateSeamedGrid(state, Carry::Normals, 0.10); }
BENCHMARK(BM_DecimateNormalGridToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_DecimateNormalGridToOnePercent(benchmark::State& state) { decimateSeamedGrid(state, Carry::Normals, 0.01); }
BENCHMARK(BM_DecimateNormalGridToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_DecimateUvNormalGridToTenPercent(benchmark::State& state)
{
    decimateSeamedGrid(state, Carry::UvsAndNormals, 0.10);
}
BENCHMARK(BM_DecimateUvNormalGridToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_DecimateUvNormalGridToOnePercent(benchmark::State& state)
{
    decimateSeamedGrid(state, Carry::UvsAndNormals, 0.01);
}
BENCHMARK(BM_DecimateUvNormalGridToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

} // namespace
