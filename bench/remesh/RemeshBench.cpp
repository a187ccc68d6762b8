// The octree remesher on a generated UV sphere of about 200,000 triangles: octree build,
// surface extraction and voxelization smoothing at depth 10, and the shrinkwrap vertex passes
// at depth 7, each on one thread and on all cores. The peer converts the same sphere to a
// narrow-band level set with voxels of A / 2^depth (A / 1024) and back to a mesh with OpenVDB.
//
// Counters: cells built, output triangles, seconds and triangles per second per stage
// (output triangles of the extraction over the stage's time), whether the output is closed,
// and the peak resident memory of one single-threaded run in a child process.
//
// Run: build/release/bench/remesh/qvn_remesh_bench (QVN_BENCH_SMOKE=1 for the small input,
// QVN_BENCH_REMESH_DEPTH=11 for the deepest voxelization the settings allow).

#include "bench/remesh/OpenVdbPeer.h"
#include "bench/remesh/RemeshBenchSupport.h"
#include "bench/support/ChildPeakMemory.h"
#include "bench/support/Seconds.h"
#include "bench/support/Smoke.h"
#include "core/FreeCores.h"
#include "core/ProcessFacts.h"
#include "raytrace/EmbreeScenes.h"
#include "raytrace/RayCastServices.h"
#include "tests/simplify/remesh/RemeshCore.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using remeshbench::SphereMesh;

// A unit UV sphere of 2 x segments x (rings - 1) triangles.
SphereMesh uvSphere(int rings, int segments)
{
    return remeshbench::sphereMesh(rings, segments, [](double, double, int, int) { return 1.0; });
}

const SphereMesh& sphere()
{
    static const SphereMesh mesh = qvnbench::smokeMode() ? uvSphere(50, 80) : uvSphere(250, 400);
    return mesh;
}

constexpr double kAssetExtent = 2.0;

// QVN_BENCH_REMESH_DEPTH overrides the voxelization depth (for the memory figure at 11).
int voxelDepth()
{
    static const int depth = [] {
        const char* text = std::getenv("QVN_BENCH_REMESH_DEPTH");
        return text != nullptr ? std::atoi(text) : (qvnbench::smokeMode() ? 6 : 10);
    }();
    return depth;
}
int shrinkwrapDepth() { return qvnbench::smokeMode() ? 5 : 7; }

const qvn::raytrace::EmbreeData& sphereScene()
{
    static const std::uint32_t handle = [] {
        qvn::raytrace::installRayCastServices();
        const std::uint32_t h = qvn::raytrace::createEmbreeScene();
        qvn::raytrace::buildEmbreeSceneFromArrays(sphere().indices, sphere().positions, h);
        return h;
    }();
    static const std::shared_ptr<qvn::raytrace::EmbreeData> record = qvn::raytrace::committedEmbreeScene(handle);
    return *record;
}

using qvnbench::secondsSince;

// 0: the program's default, the cores this process may run on.
int threadsOf(const benchmark::State& state)
{
    return state.range(0) > 0 ? int(state.range(0)) : qvn::defaultThreadCount();
}

struct VoxelRun {
    std::size_t cells = 0;
    std::size_t triangles = 0;
    double buildSeconds = 0.0;
    double extractSeconds = 0.0;
    double smoothSeconds = 0.0;
    bool closed = false;
};

VoxelRun voxelize(bool checkClosed)
{
    VoxelRun run;
    qvn::RemeshOctree octree;
    octree.maxDepth = voxelDepth();
    octree.isVoxelization = true;
    auto start = std::chrono::steady_clock::now();
    if (!octree.build(kAssetExtent, &sphereScene()))
        return run;
    run.buildSeconds = secondsSince(start);
    run.cells = octree.cells.size();
    qvn::DoubleVector positions;
    qvn::UIntVector indices;
    qvn::FreeVertexList freeVertices;
    start = std::chrono::steady_clock::now();
    octree.extractSurface(positions, indices, freeVertices);
    run.extractSeconds = secondsSince(start);
    start = std::chrono::steady_clock::now();
    octree.optimizeSurface(positions, indices, freeVertices, nullptr);
    run.smoothSeconds = secondsSince(start);
    run.triangles = indices.size() / 3;
    if (checkClosed)
        run.closed = remeshbench::isClosed(indices.vector());
    return run;
}

void setStageCounters(benchmark::State& state, std::size_t cells, std::size_t triangles, double total,
                      std::initializer_list<std::pair<const char*, double>> stages)
{
    state.counters["cells"] = double(cells);
    state.counters["out_triangles"] = double(triangles);
    state.counters["seconds"] = total;
    for (const auto& [name, seconds] : stages) {
        state.counters[std::string(name) + "_s"] = seconds;
        state.counters[std::string(name) + "_tri_per_s"] = seconds > 0.0 ? double(triangles) / seconds : 0.0;
    }
}

void BM_VoxelizeSphere(benchmark::State& state)
{
    qvn::setThreadCount(threadsOf(state));
    sphereScene();
    VoxelRun run;
    for (auto _ : state) {
        run = voxelize(false);
        benchmark::DoNotOptimize(run.triangles);
    }
    run.closed = voxelize(true).closed;
    setStageCounters(state, run.cells, run.triangles, run.buildSeconds + run.extractSeconds + run.smoothSeconds,
                     {{"build", run.buildSeconds}, {"extract", run.extractSeconds}, {"smooth", run.smoothSeconds}});
    state.counters["closed"] = run.closed ? 1.0 : 0.0;
    state.counters["input_triangles"] = double(sphere().indices.size() / 3);
    if (state.range(0) == 1) {
        const std::uint64_t peak = qvnbench::peakMemoryInChild([] { return voxelize(false).triangles > 0; });
        state.counters["peak_rss_MB"] = double(peak) / (1024.0 * 1024.0);
    }
    qvn::setThreadCount(0);
}
BENCHMARK(BM_VoxelizeSphere)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(2));

void BM_ShrinkwrapSphere(benchmark::State& state)
{
    qvn::setThreadCount(threadsOf(state));
    sphereScene();
    std::size_t cells = 0;
    std::size_t triangles = 0;
    double setup = 0.0;
    double passes = 0.0;
    double refinement = 0.0;
    for (auto _ : state) {
        qvn::RemeshOctree octree;
        octree.maxDepth = shrinkwrapDepth();
        octree.isVoxelization = false;
        qvn::DoubleVector positions;
        qvn::UIntVector indices;
        qvn::FreeVertexList freeVertices;
        auto start = std::chrono::steady_clock::now();
        if (!octree.build(kAssetExtent, &sphereScene())) {
            state.SkipWithError("octree build failed");
            break;
        }
        octree.extractSurface(positions, indices, freeVertices);
        qvn::SurfaceWork work = qvn::prepareSurfaceWork(positions, indices);
        setup = secondsSince(start);
        start = std::chrono::steady_clock::now();
        octree.projectOntoInput(positions, indices, work);
        passes = secondsSince(start);
        start = std::chrono::steady_clock::now();
        octree.refineSurface(positions, indices, work, freeVertices);
        refinement = secondsSince(start);
        cells = octree.cells.size();
        triangles = indices.size() / 3;
    }
    const double total = setup + passes + refinement;
    setStageCounters(state, cells, triangles, total,
                     {{"build_extract", setup}, {"passes", passes}, {"refinement", refinement}});
    state.counters["refinement_share"] = total > 0.0 ? refinement / total : 0.0;
    qvn::setThreadCount(0);
}
BENCHMARK(BM_ShrinkwrapSphere)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(2));

// The peer: mesh to a narrow-band level set (half width 3 voxels) and back to quads.
void BM_OpenVdbRoundTripSphere(benchmark::State& state)
{
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, std::size_t(threadsOf(state)));
    const SphereMesh& mesh = sphere();
    // A / 1024 at depth 10; the smoke run's coarser depth gets the matching voxel.
    const double voxel = kAssetExtent / std::ldexp(1.0, voxelDepth());
    remeshbench::OpenVdbRoundTrip peer(remeshbench::peerPoints(mesh.positions), mesh.indices, voxel);
    for (auto _ : state)
        peer.run();
    const double toVolume = peer.toVolumeSeconds();
    const double toMesh = peer.toMeshSeconds();
    const std::size_t outTriangles = 2 * peer.quadCount();
    const std::size_t voxels = peer.activeVoxels();
    setStageCounters(state, voxels, outTriangles, toVolume + toMesh, {{"to_volume", toVolume}, {"to_mesh", toMesh}});
}
BENCHMARK(BM_OpenVdbRoundTripSphere)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(2));

} // namespace
