// The mesh builders on a large instanced scene: one generated grid mesh of 20,000 triangles
// with normals, two UV sets, colours and tangent frames, instanced by 500 nodes with random
// transforms (10 M output triangles).
//
// - BM_MergePeakMemory runs one merge in a child process (first, while the process holds
//   nothing else) and reports the resident memory it adds; ratio_to_buffers is that plus the
//   source's bytes over the merged buffers' plus the source's.
// - BM_MergeVersusCopy times buildMergedMesh and, in the same iteration, a plain copy of the
//   merged mesh's bytes into memory touched beforehand (the memory-bandwidth floor; counter
//   ratio = merge / copy) and into fresh memory, which pays the page faults that the
//   merge's fresh buffers pay too (ratio_fresh).
// - BM_CollectWorldTriangles streams the same scene into a ray-casting geometry, without
//   and with the commit (the acceleration structure build), in triangles per second.
//
// Rerun: build/release/bench/pipeline/qvn_pipeline_bench (QVN_BENCH_SMOKE=1 for the smoke
// size: 200 triangles, 20 instances).

#include "bench/support/BenchMain.h"
#include "bench/support/ChildPeakMemory.h"
#include "bench/support/GridTriangles.h"
#include "bench/support/Seconds.h"
#include "bench/support/Smoke.h"

#include "asset/Asset.h"
#include "pipeline/MeshBuilders.h"
#include "raytrace/EmbreeScenes.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// cells x cells quads of two triangles; every attribute indexed like the positions.
std::shared_ptr<qvnx::Mesh> attributedGrid(std::uint32_t cells)
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    const std::uint32_t side = cells + 1;
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            const double u = double(x) / cells;
            const double v = double(y) / cells;
            const double height = 0.1 * std::sin(6.0 * u) * std::cos(4.0 * v);
            mesh->positions->vector().insert(mesh->positions->vector().end(), {u, v, height});
            const Eigen::Vector3d n = Eigen::Vector3d(-0.6 * std::cos(6.0 * u) * std::cos(4.0 * v),
                                                      0.4 * std::sin(6.0 * u) * std::sin(4.0 * v), 1.0)
                                          .normalized();
            mesh->normals.vector().insert(mesh->normals.vector().end(), {n.x(), n.y(), n.z()});
            mesh->tangents.vector().insert(mesh->tangents.vector().end(), {1.0, 0.0, 0.0});
            mesh->bitangents.vector().insert(mesh->bitangents.vector().end(), {0.0, 1.0, 0.0});
            mesh->colors.vector().insert(mesh->colors.vector().end(), {u, v, 0.5, 1.0});
        }
    qvnbench::appendGridTriangles(mesh->positionIndices, cells);
    mesh->normalIndices = mesh->positionIndices;
    mesh->tangentIndices = mesh->positionIndices;
    for (int set = 0; set < 2; ++set) {
        mesh->addUvSet();
        for (std::size_t v = 0; v < mesh->positions->size() / 3; ++v)
            mesh->uvSets[set].vector().insert(mesh->uvSets[set].vector().end(),
                                              {(*mesh->positions)[3 * v] * (set + 1), (*mesh->positions)[3 * v + 1]});
        mesh->uvIndexSets[set] = mesh->positionIndices;
    }
    return mesh;
}

struct BuilderScene {
    qvnx::Asset asset;
    std::uint64_t sourceBytes = 0;
};

std::uint64_t arrayBytes(const qvnx::Mesh& m)
{
    std::uint64_t bytes =
        8 * (m.positions->size() + m.normals.size() + m.tangents.size() + m.bitangents.size() + m.colors.size() +
             m.quality.size()) +
        4 * (m.positionIndices.size() + m.normalIndices.size() + m.tangentIndices.size() + m.triangleMaterials.size());
    for (std::size_t set = 0; set < m.getNumUvSets(); ++set)
        bytes += 8 * m.uvSets[set].size() + 4 * m.uvIndexSets[set].size();
    return bytes;
}

// The benchmark scene, built once: the mesh under `instances` nodes, each with a random
// rotation, a scale between 0.5 and 2 (a tenth of them mirrored) and a translation.
BuilderScene& builderScene()
{
    static BuilderScene* built = [] {
        auto* s = new BuilderScene;
        const bool smoke = qvnbench::smokeMode();
        s->asset.meshes.push_back(attributedGrid(smoke ? 10 : 100));
        s->sourceBytes = arrayBytes(*s->asset.meshes[0]);
        std::mt19937 random(54);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        const int instances = smoke ? 20 : 500;
        for (int i = 0; i < instances; ++i) {
            const Eigen::Vector3d axis = Eigen::Vector3d(unit(random), unit(random), unit(random)).normalized();
            Eigen::Affine3d t = Eigen::Translation3d(50 * unit(random), 50 * unit(random), 50 * unit(random)) *
                                Eigen::AngleAxisd(3.14159 * unit(random), axis) *
                                Eigen::Scaling(1.25 + 0.75 * unit(random), 1.25 + 0.75 * unit(random),
                                               (i % 10 == 0 ? -1.0 : 1.0) * (1.25 + 0.75 * unit(random)));
            qvnx::Node node;
            node.mesh = 0;
            node.setMatrix(t.matrix());
            s->asset.rootNode.children.push_back(std::move(node));
        }
        return s;
    }();
    return *built;
}

using Clock = std::chrono::steady_clock;
using qvnbench::secondsSince;

std::shared_ptr<qvnx::Mesh> mergeScene()
{
    BuilderScene& s = builderScene();
    return qvnx::buildMergedMesh(s.asset, s.asset.rootNode, {}, false, false, nullptr);
}

// The merged mesh's buffers, each with a destination of its size.
struct CopyPlan {
    std::vector<std::pair<const void*, std::size_t>> sources;
    std::vector<std::vector<unsigned char>> destinations;
};

template <class T>
void planCopy(CopyPlan& plan, const qvn::HandleVector<T>& v)
{
    plan.sources.emplace_back(v.data(), v.size() * sizeof(T));
    plan.destinations.emplace_back(v.size() * sizeof(T), 1);
}

CopyPlan planCopies(const qvnx::Mesh& m)
{
    CopyPlan plan;
    planCopy(plan, *m.positions);
    planCopy(plan, m.positionIndices);
    planCopy(plan, m.normals);
    planCopy(plan, m.normalIndices);
    planCopy(plan, m.tangents);
    planCopy(plan, m.bitangents);
    planCopy(plan, m.tangentIndices);
    planCopy(plan, m.colors);
    for (std::size_t set = 0; set < m.getNumUvSets(); ++set) {
        planCopy(plan, m.uvSets[set]);
        planCopy(plan, m.uvIndexSets[set]);
    }
    return plan;
}

void BM_MergePeakMemory(benchmark::State& state)
{
    BuilderScene& s = builderScene();
    std::uint64_t mergedBytes = 0;
    std::uint64_t added = 0;
    for (auto _ : state) {
        struct Figures {
            std::uint64_t added;
            std::uint64_t mergedBytes;
        };
        Figures figures{};
        const bool ok = qvnbench::runInChild(
            [&](Figures& out) {
                const qvnbench::StepMemory memory;
                std::shared_ptr<qvnx::Mesh> merged = mergeScene();
                out.added = memory.aboveStart();
                out.mergedBytes = arrayBytes(*merged);
                return true;
            },
            figures);
        if (!ok) {
            state.SkipWithError("the child process failed");
            return;
        }
        added = figures.added;
        mergedBytes = figures.mergedBytes;
    }
    state.counters["added_MB"] = static_cast<double>(added) / 1e6;
    state.counters["buffers_MB"] = static_cast<double>(mergedBytes) / 1e6;
    state.counters["source_MB"] = static_cast<double>(s.sourceBytes) / 1e6;
    // Peak over source plus merged buffers; the source is resident before the step starts.
    state.counters["ratio_to_buffers"] =
        static_cast<double>(added + s.sourceBytes) / static_cast<double>(mergedBytes + s.sourceBytes);
}
BENCHMARK(BM_MergePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MergeVersusCopy(benchmark::State& state)
{
    double mergeSeconds = 0.0;
    double copySeconds = 0.0;
    double freshCopySeconds = 0.0;
    std::uint64_t mergedBytes = 0;
    std::uint64_t triangles = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        std::shared_ptr<qvnx::Mesh> merged = mergeScene();
        const double merge = secondsSince(start);
        benchmark::DoNotOptimize(merged->positions->data());

        CopyPlan plan = planCopies(*merged); // destinations allocated and touched first
        start = Clock::now();
        for (std::size_t i = 0; i < plan.sources.size(); ++i)
            std::memcpy(plan.destinations[i].data(), plan.sources[i].first, plan.sources[i].second);
        const double copy = secondsSince(start);
        benchmark::ClobberMemory();
        plan.destinations.clear();

        // The same copy into fresh memory, which pays the page faults the merge pays.
        start = Clock::now();
        for (const auto& [source, bytes] : plan.sources) {
            std::unique_ptr<unsigned char[]> fresh(new unsigned char[bytes]);
            std::memcpy(fresh.get(), source, bytes);
            benchmark::DoNotOptimize(fresh.get());
        }
        const double freshCopy = secondsSince(start);

        state.SetIterationTime(merge);
        mergeSeconds += merge;
        copySeconds += copy;
        freshCopySeconds += freshCopy;
        mergedBytes = arrayBytes(*merged);
        triangles = merged->positionIndices.size() / 3;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["merge_s"] = mergeSeconds / n;
    state.counters["copy_s"] = copySeconds / n;
    state.counters["copy_fresh_s"] = freshCopySeconds / n;
    state.counters["ratio"] = copySeconds > 0 ? mergeSeconds / copySeconds : 0.0;
    state.counters["ratio_fresh"] = freshCopySeconds > 0 ? mergeSeconds / freshCopySeconds : 0.0;
    state.counters["merged_MB"] = static_cast<double>(mergedBytes) / 1e6;
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_MergeVersusCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

void BM_CollectWorldTriangles(benchmark::State& state)
{
    const bool commit = state.range(0) != 0;
    BuilderScene& s = builderScene();
    std::uint64_t triangles = 0;
    for (auto _ : state) {
        const std::uint32_t handle = qvnx::collectWorldTriangles(s.asset, {}, nullptr, nullptr, commit);
        state.PauseTiming();
        const auto record = qvn::raytrace::embreeSceneRecord(handle);
        triangles = record ? record->triangleCount : 0;
        qvn::raytrace::releaseEmbreeScene(handle);
        state.ResumeTiming();
    }
    state.counters["triangles_per_s"] =
        benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_CollectWorldTriangles)
    ->ArgName("commit")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(3));

} // namespace

int main(int argc, char** argv)
{
    return qvnbench::runBenchmarksThen(argc, argv, [] {});
}
