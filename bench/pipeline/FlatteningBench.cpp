// Full scene-graph flattening of a generated instanced scene, and one naming-script
// evaluation.
//
// The scene: 100 grid meshes of 5,000 triangles (positions, normals, one UV set), each
// instanced by 20 of 2,000 nodes with random transforms (10 M output triangles).
// - BM_FlattenVersusMerge flattens a fresh copy of the scene fully and, in the same iteration,
//   merges the same instances with buildMergedMesh alone (counter ratio = flatten / merge).
// - BM_FlattenPeakMemory flattens once in a child process and reports the resident memory the
//   step adds; ratio is (source + added) over (source + output buffers).
// - BM_NamingEvaluation creates an engine, defines 10 variables, evaluates a naming script
//   and destroys the engine.
//
// Rerun: build/release/bench/pipeline/qvn_pipeline_bench --benchmark_filter='Flatten|Naming'
// (QVN_BENCH_SMOKE=1: 5 meshes of 50 triangles under 20 nodes).

#include "bench/support/ChildPeakMemory.h"
#include "bench/support/GridTriangles.h"
#include "bench/support/Seconds.h"
#include "bench/support/Smoke.h"

#include "asset/Asset.h"
#include "compact_params/CompactSettings.h"
#include "core/Log.h"
#include "pipeline/Flattening.h"
#include "pipeline/MeshBuilders.h"
#include "pipeline/PipelineServices.h"
#include "pipeline/ScriptEngine.h"
#include "tests/support/FakeSettingsAccess.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <chrono>
#include <memory>
#include <random>

namespace {

// A grid of about `triangles` triangles with positions, normals and one UV set.
std::shared_ptr<qvnx::Mesh> gridMesh(std::uint32_t triangles, double phase)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    // Each cell holds two triangles, so 5000 gives 50 cells a side and 51 x 51 vertices. The root
    // is cut to a whole number, so other counts can come out smaller. Below 2 there would be no
    // cells, and the divisions by cells would be 0 / 0.
    const auto cells = static_cast<std::uint32_t>(std::sqrt(triangles / 2.0));
    const std::uint32_t side = cells + 1;
    // The set has to exist before the loop and the index copy below write to entry 0.
    mesh->addUvSet();
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            const double u = double(x) / cells;
            const double v = double(y) / cells;
            mesh->positions->vector().insert(mesh->positions->vector().end(), {u, v, 0.05 * std::sin(6.0 * u + phase)});
            mesh->normals.vector().insert(mesh->normals.vector().end(), {0.0, 0.0, 1.0});
            mesh->uvSets[0].vector().insert(mesh->uvSets[0].vector().end(), {u, v});
        }
    qvnbench::appendGridTriangles(mesh->positionIndices, cells);
    // Normals and UVs were added once per vertex in the same order as the positions, so one index
    // list fits all three.
    mesh->normalIndices = mesh->positionIndices;
    mesh->uvIndexSets[0] = mesh->positionIndices;
    return mesh;
}

std::uint64_t meshBytes(const qvnx::Mesh& m)
{
    // Reals count 8 bytes and indices 4, by element count and not by reserved capacity. A 50-cell
    // grid has 2,601 vertices and 15,000 indices per list: 166,464 bytes of reals plus 180,000 of
    // indices.
    std::uint64_t bytes = 8 * (m.positions->size() + m.normals.size()) +
                          4 * (m.positionIndices.size() + m.normalIndices.size() + m.triangleMaterials.size());
    for (std::size_t set = 0; set < m.getNumUvSets(); ++set)
        bytes += 8 * m.uvSets[set].size() + 4 * m.uvIndexSets[set].size();
    return bytes;
}

struct Scene {
    qvnx::Asset asset;
    // Sum over the distinct meshes, each counted once however many nodes use it.
    std::uint64_t sourceBytes = 0;
};

const Scene& scene()
{
    // Built on the first call and kept until the process ends. It is shared by the benchmarks as
    // const, so each one flattens or merges its own copy.
    static const Scene* built = [] {
        auto* s = new Scene;
        const bool smoke = qvnbench::smokeMode();
        const int meshes = smoke ? 5 : 100;
        const int nodes = smoke ? 20 : 2000;
        for (int m = 0; m < meshes; ++m) {
            s->asset.meshes.push_back(gridMesh(smoke ? 50 : 5000, m));
            s->sourceBytes += meshBytes(*s->asset.meshes.back());
        }
        // The fixed seed repeats the same transforms in each run, which keeps results comparable.
        std::mt19937 random(55);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        for (int i = 0; i < nodes; ++i) {
            // The rotation below needs an axis of unit length.
            const Eigen::Vector3d axis = Eigen::Vector3d(unit(random), unit(random), unit(random)).normalized();
            // Applied from right to left: scale, rotate, then move. The scale lies between 0.5 and
            // 2, so it is never zero or mirroring.
            const Eigen::Affine3d t = Eigen::Translation3d(50 * unit(random), 50 * unit(random), 50 * unit(random)) *
                                      Eigen::AngleAxisd(3.14159 * unit(random), axis) *
                                      Eigen::Scaling(1.25 + 0.75 * unit(random));
            qvnx::Node node;
            // Nodes take the meshes in turn: 2000 nodes over 100 meshes give 20 instances each,
            // the smoke scene 4.
            node.mesh = i % meshes;
            node.setMatrix(t.matrix());
            s->asset.rootNode.children.push_back(std::move(node));
        }
        return s;
    }();
    return *built;
}

void installServices()
{
    // The static initialiser runs the installation once, however often the benchmarks call this
    // function.
    static const bool installed = [] {
        qvnx::ops::installPipelineServices();
        qvn::Service<qvnx::ISettingsAccess>::install(std::make_shared<qvntest::FakeSettingsAccess>());
        qvn::setVerbosity(1);
        return true;
    }();
    (void)installed;
}

using Clock = std::chrono::steady_clock;
using qvnbench::secondsSince;

void flattenFully(qvnx::Asset& asset)
{
    qvnx::ops::CompactSettings settings;
    settings.flattenMode = 1;
    qvnx::ops::flattenScene(asset, settings, qvnx::ops::FlattenMode::Full, qvnx::ops::FlattenOptions{});
}

void BM_FlattenPeakMemory(benchmark::State& state)
{
    installServices();
    const Scene& s = scene();
    struct Figures {
        std::uint64_t added = 0;
        std::uint64_t outputBytes = 0;
    };
    Figures figures;
    for (auto _ : state) {
        const bool ok = qvnbench::runInChild(
            [&](Figures& out) {
                qvnx::Asset asset;
                asset.copyFrom(s.asset);
                // Taken after the copy, so the source's memory is part of the starting level and
                // only what flattening adds is counted.
                const qvnbench::StepMemory memory;
                flattenFully(asset);
                out.added = memory.aboveStart();
                for (const auto& mesh : asset.meshes)
                    out.outputBytes += meshBytes(*mesh);
                return true;
            },
            figures);
        if (!ok) {
            state.SkipWithError("the child process failed");
            return;
        }
    }
    state.counters["added_MB"] = static_cast<double>(figures.added) / 1e6;
    state.counters["output_MB"] = static_cast<double>(figures.outputBytes) / 1e6;
    state.counters["source_MB"] = static_cast<double>(s.sourceBytes) / 1e6;
    // A ratio of 1 means the step added no more than its output buffers. With 35 MB of source, 700
    // MB of output and 1050 MB added it is 1085 / 735, about 1.48.
    state.counters["ratio"] =
        static_cast<double>(s.sourceBytes + figures.added) / static_cast<double>(s.sourceBytes + figures.outputBytes);
}
BENCHMARK(BM_FlattenPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FlattenVersusMerge(benchmark::State& state)
{
    installServices();
    double flattenSeconds = 0.0;
    double mergeSeconds = 0.0;
    std::uint64_t triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that the flattened result can be freed, with the timer paused, before
        // the merge gets its own copy.
        auto asset = std::make_unique<qvnx::Asset>();
        asset->copyFrom(scene().asset);
        state.ResumeTiming();
        // The benchmark's timer covers both steps together, so separate clocks split them for the
        // counters.
        const Clock::time_point flattenStart = Clock::now();
        flattenFully(*asset);
        flattenSeconds += secondsSince(flattenStart);
        // Reset so that the counter shows one iteration's output and not the sum of all.
        triangles = 0;
        for (const auto& mesh : asset->meshes)
            triangles += mesh->positionIndices.size() / 3;
        state.PauseTiming();
        asset.reset();
        qvnx::Asset merging;
        merging.copyFrom(scene().asset);
        state.ResumeTiming();
        const Clock::time_point mergeStart = Clock::now();
        std::shared_ptr<qvnx::Mesh> merged = qvnx::buildMergedMesh(merging, merging.rootNode, {}, true, false, nullptr);
        mergeSeconds += secondsSince(mergeStart);
        benchmark::DoNotOptimize(merged.get());
    }
    state.counters["flatten_s"] = flattenSeconds / static_cast<double>(state.iterations());
    state.counters["merge_s"] = mergeSeconds / static_cast<double>(state.iterations());
    // Both sums cover the same iterations, so no division by their number is needed.
    state.counters["ratio"] = flattenSeconds / mergeSeconds;
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_FlattenVersusMerge)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

void BM_NamingEvaluation(benchmark::State& state)
{
    for (auto _ : state) {
        // Created inside the loop, so setting up and destroying the engine are part of the
        // measured time.
        qvnx::ScriptEngine engine;
        for (int i = 0; i < 10; ++i)
            engine.defineNumber("node.value" + std::to_string(i), i);
        // The parentheses add the numbers 3 and 9 before the sum is joined to the text.
        benchmark::DoNotOptimize(engine.evaluate("'node_' + (node.value3 + node.value9)", "(eval)"));
    }
}
BENCHMARK(BM_NamingEvaluation)->Unit(benchmark::kMicrosecond);

} // namespace
