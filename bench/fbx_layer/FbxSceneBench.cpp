// The scene side of the FBX layer: triangulating generated quad grids of about 500 k and 1 M
// quads (per-corner normals and two UV sets, all "IndexToDirect"), and evaluating the local
// transforms of 200 and 400 animated nodes over 1,000 frames. The work should grow linearly:
// compare the two sizes of each benchmark in one run (the items-per-second counters are
// triangles and node evaluations). In the smoke run the grids have 2,500 and 10,000 quads and
// the nodes are evaluated over 20 frames.

#include "bench/support/Smoke.h"
#include "formats/fbx/sdk/FbxBuilders.h"
#include "formats/fbx/sdk/FbxTriangulate.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<qvnfbx::Mesh> quadGrid(int side)
{
    auto mesh = std::make_unique<qvnfbx::Mesh>();
    const int row = side + 1;
    mesh->controlPoints.reserve(static_cast<std::size_t>(row) * row);
    for (int y = 0; y < row; ++y)
        for (int x = 0; x < row; ++x)
            mesh->controlPoints.push_back({double(x), double(y), 0.1 * std::sin(0.3 * x) * std::cos(0.2 * y), 1});
    std::vector<int> corners;
    corners.reserve(static_cast<std::size_t>(side) * side * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int a = y * row + x;
            mesh->beginPolygon();
            for (int p : {a, a + 1, a + row + 1, a + row}) {
                mesh->addPolygonVertex(p);
                corners.push_back(static_cast<int>(corners.size() % 4));
            }
        }
    qvnfbx::addCornerVectors(*mesh, qvnfbx::CornerVectorKind::Normal, {{0, 0, 1}, {0, 0.1, 1}, {0.1, 0, 1}, {0, 0, 1}},
                             corners);
    qvnfbx::addUvSet(*mesh, 0, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, corners);
    qvnfbx::addUvSet(*mesh, 1, {{0, 0}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}}, corners);
    return mesh;
}

void BM_TriangulateQuads(benchmark::State& state)
{
    const int quads = static_cast<int>(state.range(0));
    const int side = static_cast<int>(std::lround(std::sqrt(double(quads))));
    const std::unique_ptr<qvnfbx::Mesh> mesh = quadGrid(side);
    std::int64_t triangles = 0;
    for (auto _ : state) {
        qvnfbx::Mesh result = qvnfbx::triangulateMesh(*mesh);
        triangles += result.polygonCount();
        benchmark::DoNotOptimize(result.polygonVertices.data());
    }
    state.SetItemsProcessed(triangles);
    state.counters["quads"] = double(side) * side;
}

void BM_EvaluateAnimatedNodes(benchmark::State& state)
{
    const int nodeCount = static_cast<int>(state.range(0));
    const int frames = qvnbench::smokeMode() ? 20 : 1000;
    qvnfbx::Scene scene;
    qvnfbx::AnimStack* stack = scene.createAnimStack("Take");
    qvnfbx::AnimLayer* layer = scene.createAnimLayer(*stack, "Base");
    const double fps = scene.globalSettings.framesPerSecond();
    std::vector<qvnfbx::Node*> nodes;
    for (int i = 0; i < nodeCount; ++i) {
        std::string name = "n";
        name += std::to_string(i); // appending keeps gcc 12's -Wrestrict false alarm away
        qvnfbx::Node* node = qvnfbx::addNode(scene, *scene.rootNode(), std::move(name), nullptr, {});
        node->properties.rotationPivot = {1, 0, 0};
        node->properties.preRotation = {0, 90, 0};
        node->properties.rotationActive = true;
        for (const char* property : {"Lcl Translation", "Lcl Rotation"}) {
            qvnfbx::AnimCurveNode* curveNode = scene.createCurveNode(*layer, *node, property);
            for (qvnfbx::AnimChannel& channel : curveNode->channels) {
                qvnfbx::AnimCurve* curve = scene.createCurve("c");
                for (int k = 0; k <= frames; k += 10) {
                    curve->times.push_back(qvnfbx::frameToTicks(k, fps));
                    curve->values.push_back(static_cast<float>(std::sin(0.1 * k + i)));
                    curve->interpolations.push_back(qvnfbx::Interpolation::Cubic);
                }
                channel.curve = curve;
            }
        }
        nodes.push_back(node);
    }
    std::vector<std::int64_t> times;
    for (int f = 0; f < frames; ++f)
        times.push_back(qvnfbx::frameToTicks(f, fps));
    std::int64_t evaluations = 0;
    for (auto _ : state) {
        double sum = 0;
        // Node by node over every frame, as the import samples its channels.
        for (const qvnfbx::Node* node : nodes)
            for (std::int64_t time : times)
                sum += node->evaluateLocalTransform(time).at(3, 0);
        benchmark::DoNotOptimize(sum);
        evaluations += static_cast<std::int64_t>(times.size() * nodes.size());
    }
    state.SetItemsProcessed(evaluations);
}

const std::int64_t kSmallGrid = qvnbench::smokeMode() ? 2500 : 500000;
const std::int64_t kLargeGrid = qvnbench::smokeMode() ? 10000 : 1000000;

} // namespace

BENCHMARK(BM_TriangulateQuads)
    ->Arg(kSmallGrid)
    ->Arg(kLargeGrid)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_EvaluateAnimatedNodes)
    ->Arg(200)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(3));
