// Connectivity, normals, unification and welding on a generated closed blob of 1,000,000
// triangles with one UV set.

#include "asset/Adjacency.h"
#include "asset/IndexUnification.h"
#include "asset/Normals.h"
#include "asset/Welding.h"
#include "bench/asset/BenchBlob.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Times geometry operations on one generated mesh that every benchmark reads through a const
// reference. Operations that only read the mesh run directly on it and write to output buffers
// kept across iterations. The in-place ones, unification and both welds, get fresh copies in each
// iteration, made while the timer is paused, because a second run on already reduced data would
// measure different work. Counters report input or result sizes, so a change in the result shows
// beside the time.
void BM_ComputeCornerAdjacency(benchmark::State& state)
{
    const Blob& b = blob();
    std::vector<std::uint32_t> cornerNext;
    for (auto _ : state) {
        qvn::computeCornerAdjacency(b.positionIndices.vector(), b.positions.size() / 3, cornerNext);
        benchmark::DoNotOptimize(cornerNext.data());
    }
    state.counters["triangles"] = double(b.positionIndices.size() / 3);
}

void BM_ComputeVertexNormalsByMode(benchmark::State& state)
{
    const Blob& b = blob();
    qvn::UIntVector normalIndices;
    qvn::DoubleVector normals;
    for (auto _ : state) {
        qvn::computeVertexNormalsByMode(b.positionIndices, b.positions, 60.0, normalIndices, normals, 0);
        benchmark::DoNotOptimize(normals.data());
    }
    state.counters["normals"] = double(normals.size() / 3);
}

// The three index buffers, the three attribute arrays and the strides are parallel lists: entry i
// of each describes the same attribute. The strides are 3, 3 and 2 doubles for positions, normals
// and UVs, so reordering one list means reordering all.
void BM_UnifyIndices(benchmark::State& state)
{
    const Blob& b = blob();
    qvn::UIntVector unified;
    const qvn::UIntVector strides = [] {
        qvn::UIntVector s;
        s.pushBack(3);
        s.pushBack(3);
        s.pushBack(2);
        return s;
    }();
    for (auto _ : state) {
        state.PauseTiming();
        qvn::DoubleVector positions = b.positions;
        qvn::DoubleVector normals = b.normals;
        qvn::DoubleVector uvs = b.uvs;
        state.ResumeTiming();
        qvn::unifyIndices({&b.positionIndices, &b.normalIndices, &b.uvIndices}, {&positions, &normals, &uvs}, strides,
                          unified);
        benchmark::DoNotOptimize(unified.data());
        // Read inside the loop because the rewritten arrays end with the iteration; each pass
        // overwrites the counter.
        state.counters["vertices"] = double(positions.size() / 3);
    }
}

void BM_WeldVertices(benchmark::State& state)
{
    const Blob& b = blob();
    // Every corner gets a position of its own, so the weld has to find them all again.
    qvn::DoubleVector split;
    // Three doubles per corner: 1,000,000 triangles give 3,000,000 corners and 9,000,000 doubles.
    split.reserve(3 * b.positionIndices.size());
    for (std::uint32_t index : b.positionIndices) {
        for (int k = 0; k < 3; ++k)
            split.pushBack(b.positions[3 * std::size_t(index) + k]);
    }
    for (auto _ : state) {
        state.PauseTiming();
        qvn::DoubleVector positions = split;
        // Corner c points at position c, matching the order in which split was filled. The weld
        // changes the indices too, so they are rebuilt along with the positions.
        qvn::UIntVector indices(b.positionIndices.size());
        for (std::size_t c = 0; c < indices.size(); ++c)
            indices[c] = std::uint32_t(c);
        state.ResumeTiming();
        qvn::weldVertices(positions, indices);
        benchmark::DoNotOptimize(indices.data());
        state.counters["vertices"] = double(positions.size() / 3);
    }
}

// The welds of an STL import: state.range(0) 0 the positions, each triangle with three of its
// own; 1 the facet normals, one per triangle.
void BM_WeldPoints(benchmark::State& state)
{
    const Blob& b = blob();
    const bool normals = state.range(0) == 1;
    const std::size_t triangles = b.positionIndices.size() / 3;
    std::vector<double> values;
    // A triangle adds three doubles as one normal or nine as three positions.
    values.reserve(normals ? 3 * triangles : 9 * triangles);
    for (std::size_t t = 0; t < triangles; ++t) {
        const double* p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = &b.positions[3 * std::size_t(b.positionIndices[3 * t + k])];
        if (!normals) {
            for (int k = 0; k < 3; ++k)
                values.insert(values.end(), p[k], p[k] + 3);
            continue;
        }
        const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        // The cross product of two edges from the first corner, so its direction follows the
        // winding: edges (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A triangle without area has length 0 and gets a zero normal, since dividing would put
        // NaN into the weld's input.
        for (double& x : n)
            x = length > 0 ? double(float(x / length)) : 0.0; // as read from a file of floats
        values.insert(values.end(), n, n + 3);
    }
    std::size_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<double> welded = values;
        std::vector<std::uint32_t> indices(3 * triangles);
        // Corners of a triangle share its normal, so corners 3, 4 and 5 all index element 1;
        // positions are indexed one per corner.
        for (std::size_t c = 0; c < indices.size(); ++c)
            indices[c] = std::uint32_t(normals ? c / 3 : c);
        state.ResumeTiming();
        qvn::weldPoints(welded, indices, 3);
        benchmark::DoNotOptimize(indices.data());
        kept = welded.size() / 3;
    }
    // Taken from the untouched input, so elements against kept shows how much the last weld
    // merged.
    state.counters["elements"] = double(values.size() / 3);
    state.counters["kept"] = double(kept);
}

BENCHMARK(BM_ComputeCornerAdjacency)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeVertexNormalsByMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnifyIndices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeldVertices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeldPoints)->ArgName("normals")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
