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
        state.counters["vertices"] = double(positions.size() / 3);
    }
}

void BM_WeldVertices(benchmark::State& state)
{
    const Blob& b = blob();
    // Every corner gets a position of its own, so the weld has to find them all again.
    qvn::DoubleVector split;
    split.reserve(3 * b.positionIndices.size());
    for (std::uint32_t index : b.positionIndices) {
        for (int k = 0; k < 3; ++k)
            split.pushBack(b.positions[3 * std::size_t(index) + k]);
    }
    for (auto _ : state) {
        state.PauseTiming();
        qvn::DoubleVector positions = split;
        qvn::UIntVector indices(b.positionIndices.size());
        for (std::size_t c = 0; c < indices.size(); ++c)
            indices[c] = std::uint32_t(c);
        state.ResumeTiming();
        qvn::weldVertices(positions, indices);
        benchmark::DoNotOptimize(indices.data());
        state.counters["vertices"] = double(positions.size() / 3);
    }
}

BENCHMARK(BM_ComputeCornerAdjacency)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeVertexNormalsByMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnifyIndices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeldVertices)->Unit(benchmark::kMillisecond);

} // namespace
