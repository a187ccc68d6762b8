// The mesh preparation an export runs on the asset copy (clean-up with the welds, single
// indexing with the normals, vertex cache order) on a generated closed surface of 2,000,000
// triangles (5,000 in the smoke run), on 1 and on 8 threads. Two forms of the surface: as
// a GLB import gives it (normals indexed like the positions) and as an OBJ import of bare
// positions gives it (no normals: the crease normals are computed). Each step's time is a
// counter.

#include "asset/Asset.h"
#include "bench/support/Smoke.h"
#include "core/ProcessFacts.h"
#include "core/SettingsAccess.h"
#include "tests/support/FakeSettingsAccess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>

namespace {

// A wavy torus of rings x segments quads, two triangles each, on shared vertices.
std::shared_ptr<qvnx::Mesh> preparationTorus(bool withNormals)
{
    const std::uint32_t rings = qvnbench::smokeSize(1000u, 50u);
    const std::uint32_t segments = qvnbench::smokeSize(1000u, 50u);
    const double pi = 3.141592653589793;
    auto mesh = std::make_shared<qvnx::Mesh>();
    std::vector<double>& positions = mesh->positions->vector();
    std::vector<double>& normals = mesh->normals.vector();
    for (std::uint32_t r = 0; r < rings; ++r) {
        const double u = 2 * pi * r / rings;
        for (std::uint32_t s = 0; s < segments; ++s) {
            const double v = 2 * pi * s / segments;
            const double tube = 0.35 * (1.0 + 0.05 * std::sin(7 * u));
            positions.insert(positions.end(), {(1.0 + tube * std::cos(v)) * std::cos(u),
                                               (1.0 + tube * std::cos(v)) * std::sin(u), tube * std::sin(v)});
            if (withNormals)
                normals.insert(normals.end(), {std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v)});
        }
    }
    std::vector<std::uint32_t>& indices = mesh->positionIndices.vector();
    for (std::uint32_t r = 0; r < rings; ++r) {
        for (std::uint32_t s = 0; s < segments; ++s) {
            const std::uint32_t a = r * segments + s, b = ((r + 1) % rings) * segments + s;
            const std::uint32_t c = ((r + 1) % rings) * segments + (s + 1) % segments;
            const std::uint32_t d = r * segments + (s + 1) % segments;
            indices.insert(indices.end(), {a, b, c, a, c, d});
        }
    }
    if (withNormals)
        mesh->normalIndices = mesh->positionIndices;
    return mesh;
}

void BM_ExportMeshPreparation(benchmark::State& state)
{
    const bool withNormals = state.range(0) != 0;
    const int threads = int(state.range(1));
    qvn::Service<qvnx::ISettingsAccess>::Guard guard(std::make_shared<qvntest::FakeSettingsAccess>());
    qvnx::Asset source;
    source.meshes.push_back(preparationTorus(withNormals));
    qvn::setThreadCount(threads);
    double seconds[3] = {0, 0, 0};
    auto timed = [&](int step, auto work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        seconds[step] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        state.PauseTiming();
        qvnx::Asset asset;
        asset.copyFrom(source);
        state.ResumeTiming();
        timed(0, [&] { asset.cleanUpMeshes(); });
        timed(1, [&] {
            if (!asset.unifyIndexBuffers(true))
                state.SkipWithError("unification failed");
        });
        timed(2, [&] { asset.optimizeMeshesForVertexCache(); });
        benchmark::DoNotOptimize(asset.meshes[0]->positionIndices.data());
    }
    qvn::setThreadCount(0);
    const double runs = double(state.iterations());
    state.counters["cleanUp_s"] = seconds[0] / runs;
    state.counters["unify_s"] = seconds[1] / runs;
    state.counters["vertexCache_s"] = seconds[2] / runs;
    state.counters["triangles"] = double(source.meshes[0]->positionIndices.size() / 3);
    state.counters["cores"] = double(std::thread::hardware_concurrency());
}

} // namespace

// Arguments: normals present (1, as from GLB) or absent (0, as from OBJ); thread count.
BENCHMARK(BM_ExportMeshPreparation)
    ->ArgNames({"normals", "threads"})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(3));
