// The world-space area of one generated mesh of 100,000 triangles instanced by 1,000 nodes
// (1,000 triangles under 100 nodes in the smoke run), with one worker thread and with all cores.

#include "asset/Asset.h"
#include "bench/support/Smoke.h"
#include "core/ProcessFacts.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// A bumpy grid of 250 x 200 quads (100,000 triangles) under 1,000 nodes of varied
// translation, rotation and scale.
const qvnx::Asset& instancedAsset()
{
    static const std::shared_ptr<qvnx::Asset> asset = [] {
        const std::uint32_t columns = qvnbench::smokeSize(250u, 25u);
        const std::uint32_t rows = qvnbench::smokeSize(200u, 20u);
        const int nodes = qvnbench::smokeSize(1000, 100);
        auto mesh = std::make_shared<qvnx::Mesh>();
        std::vector<double>& p = mesh->positions->vector();
        for (std::uint32_t r = 0; r <= rows; ++r)
            for (std::uint32_t c = 0; c <= columns; ++c)
                p.insert(p.end(), {double(c), double(r), 0.3 * std::sin(0.1 * c) * std::cos(0.13 * r)});
        std::vector<std::uint32_t>& indices = mesh->positionIndices.vector();
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t c = 0; c < columns; ++c) {
                const std::uint32_t v = r * (columns + 1) + c;
                indices.insert(indices.end(), {v, v + 1, v + columns + 2, v, v + columns + 2, v + columns + 1});
            }

        auto a = std::make_shared<qvnx::Asset>();
        a->meshes.push_back(mesh);
        for (int i = 0; i < nodes; ++i) {
            qvnx::Node node;
            node.transformKind = 1;
            node.mesh = 0;
            node.translation = Eigen::Vector3d(i, 0.5 * i, 0);
            node.rotation = Eigen::Quaterniond(Eigen::AngleAxisd(0.01 * i, Eigen::Vector3d(0, 0, 1)));
            node.scale = Eigen::Vector3d(1.0 + 0.001 * i, 1.0, 0.5 + 0.002 * i);
            a->rootNode.children.push_back(node);
        }
        return a;
    }();
    return *asset;
}

// range(0): the worker count, 0 for one per core.
void BM_ComputeArea3D(benchmark::State& state)
{
    const qvnx::Asset& asset = instancedAsset();
    const int previous = omp_get_max_threads();
    const auto workers = static_cast<std::int32_t>(state.range(0));
    qvn::setThreadCount(workers > 0 ? workers : omp_get_num_procs());
    state.counters["threads"] = omp_get_max_threads();
    for (auto _ : state)
        benchmark::DoNotOptimize(asset.computeArea3D());
    qvn::setThreadCount(previous);
}
BENCHMARK(BM_ComputeArea3D)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
