// Mesh cleanup and single-index conversion on the generated closed blob of 1,000,000
// triangles with per-corner normals and one UV set.

#include "asset/Mesh.h"
#include "bench/asset/BenchBlob.h"
#include "bench/support/Smoke.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

void BM_MeshCleanUp(benchmark::State& state)
{
    // cleanUp changes the mesh in place, so a mesh reused between iterations would already be
    // cleaned.
    timeOnBlobCopies(state, [](qvnx::Mesh& mesh) {
        mesh.cleanUp();
        benchmark::DoNotOptimize(mesh.positions->data());
    });
    state.counters["cores"] = double(std::thread::hardware_concurrency());
}

void BM_MeshUnifyIndexBuffers(benchmark::State& state)
{
    std::size_t vertices = 0;
    timeOnBlobCopies(state, [&](qvnx::Mesh& mesh) {
        if (!mesh.unifyIndexBuffers(true, true, false, false))
            state.SkipWithError("unification failed");
        // The full-size blob has 500 x 1000 = 500,000 positions but 501 x 1001 = 501,501 UV
        // points, as the seams are doubled, so a single index can need more vertices than before.
        vertices = mesh.positions->size() / 3;
        benchmark::DoNotOptimize(mesh.positionIndices.data());
    });
    state.counters["vertices"] = double(vertices);
    state.counters["cores"] = double(std::thread::hardware_concurrency());
}

} // namespace

// A fixed count keeps the library from adding iterations, each with its untimed copy, to fill a
// minimum time.
BENCHMARK(BM_MeshCleanUp)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_MeshUnifyIndexBuffers)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
