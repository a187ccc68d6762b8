// Tangent frames and vertex-cache ordering on the generated closed blob of 1,000,000
// triangles with one UV set. The ordering benchmark also reports the average cache miss
// ratio (misses per triangle, 16-entry FIFO cache) of randomly shuffled triangles before
// and after ordering.

#include "asset/Mesh.h"
#include "asset/VertexCache.h"
#include "bench/asset/BenchBlob.h"
#include "bench/support/Smoke.h"
#include "core/SettingsAccess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

void BM_MeshGenerateTangents(benchmark::State& state)
{
    timeOnBlobCopies(state, [](qvnx::Mesh& mesh) {
        mesh.generateTangents(0);
        benchmark::DoNotOptimize(mesh.tangents.data());
    });
}

// Misses per triangle of a 16-entry FIFO cache drawing the triangles in `order`.
double averageCacheMissRatio(const qvn::UIntVector& indices, const std::vector<std::uint32_t>& order,
                             std::size_t vertexCount)
{
    constexpr std::size_t kSize = 16;
    std::vector<std::uint64_t> insertedAt(vertexCount, 0); // 0: never in the cache
    std::uint64_t clock = 0, misses = 0;
    for (std::uint32_t t : order)
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t v = indices[3 * std::size_t(t) + k];
            if (insertedAt[v] != 0 && clock - insertedAt[v] < kSize)
                continue;
            ++misses;
            insertedAt[v] = ++clock;
        }
    return order.empty() ? 0.0 : double(misses) / double(order.size());
}

void BM_OptimizeVertexCache(benchmark::State& state)
{
    const Blob& b = blob();
    const std::size_t triangles = b.positionIndices.size() / 3;
    const std::size_t vertexCount = b.positions.size() / 3;
    std::vector<std::uint32_t> shuffle(triangles);
    for (std::uint32_t t = 0; t < triangles; ++t)
        shuffle[t] = t;
    std::mt19937 random(12345);
    std::shuffle(shuffle.begin(), shuffle.end(), random);
    qvn::UIntVector shuffled;
    shuffled.reserve(3 * triangles);
    for (std::uint32_t t : shuffle)
        for (std::size_t k = 0; k < 3; ++k)
            shuffled.pushBack(b.positionIndices[3 * std::size_t(t) + k]);
    std::vector<std::uint32_t> identity(triangles);
    for (std::uint32_t t = 0; t < triangles; ++t)
        identity[t] = t;

    qvn::UIntVector order;
    for (auto _ : state) {
        qvn::optimizeVertexCache(shuffled, order, vertexCount);
        benchmark::DoNotOptimize(order.data());
    }
    state.counters["triangles"] = double(triangles);
    state.counters["acmrShuffled"] = averageCacheMissRatio(shuffled, identity, vertexCount);
    state.counters["acmrOrdered"] = averageCacheMissRatio(shuffled, order.vector(), vertexCount);
}

} // namespace

BENCHMARK(BM_MeshGenerateTangents)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_OptimizeVertexCache)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
