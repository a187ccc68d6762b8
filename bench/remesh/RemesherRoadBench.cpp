// The remesher road on a helmet stand-in (makeHelmetStandIn: about 15,000 triangles of thin
// parts, creases and open borders under base colour, ORM, normal and emissive textures of
// 2048 x 2048) against the fixed-target road on the same asset, both run by the qvne program
// as a user runs them, in the same run; the roads run on the visual check's smooth closed
// shell of as many triangles too, which the remesher covers with about half the squares:
//
// - BM_Road: the whole process (import, compaction, baking, export) of the fixed-target road
//   (decimation to 10 % and the default texture baker) and of the remesher road at its
//   defaults (voxelization at the default depth, 10 % of the source's faces, the same baker),
//   on both sources.
//   Counters: seconds, peak resident memory, the steps' seconds from the program's metrics
//   file, the result's triangles and visual scores, and for the remesher road its time over
//   the fixed-target road's.
// - BM_RemeshStep against BM_OpenVdbRoundTrip: the remeshing step (remeshAsset) in this
//   process, and OpenVDB's mesh-to-level-set-to-mesh with voxels of the remesher's leaf side
//   (2 A / 2^depth, the cells the remesher's squares are made of) and of half that side
//   (A / 2^depth, the figure the other remeshing benchmarks use), each on the stand-in's mesh
//   and on a closed bumpy sphere of as many triangles (out_closed tells where the peer's
//   output is a closed surface: on the stand-in it is not, so only the sphere gives a fair
//   ratio).
// - BM_DecimateSurface: the decimation of the remeshed surface to the road's face count
//   against the same decimation of a generated bumpy sphere of as many triangles, and
//   meshoptimizer's meshopt_simplify of both to the same count.
//
// Memory of the in-process steps: what one single-threaded run adds in a child process.
// The smoke run (QVN_BENCH_SMOKE) takes small sources and a coarse remeshing depth.
//
// Run: build/release/bench/remesh/qvn_remesher_road_bench

#include "asset/Asset.h"
#include "bench/remesh/OpenVdbPeer.h"
#include "bench/remesh/RemeshBenchSupport.h"
#include "bench/support/ChildPeakMemory.h"
#include "bench/support/MeshoptReference.h"
#include "bench/support/Smoke.h"
#include "compact_params/CompactSettings.h"
#include "compact_params/DecimateRecords.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "core/ProcessFacts.h"
#include "pipeline/Decimation.h"
#include "simplify/remesh/RemeshAsset.h"
#include "tests/support/MeshInstance.h"
#include "tests/visual/support/Roads.h"
#include "tests/visual/support/VisualAssets.h"
#include "tests/visual/support/VisualCheck.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <nlohmann/json.hpp>
#include <omp.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The share of the source's faces both roads keep.
constexpr int kFacePercent = 10;

int remeshDepth() { return qvnbench::smokeSize(10, 6); }

qvnvisual::WorkFolder& workFolder()
{
    static qvnvisual::WorkFolder folder("qvn-remesher-road-bench");
    return folder;
}

// The sources: 0 the helmet stand-in (thin parts, creases, open borders), 1 the visual
// check's smooth closed shell.
const qvnvisual::SourceUnderTest& helmet(int which = 0)
{
    const auto make = [](int source) {
        const int triangles = qvnbench::smokeSize(15000, 2000), side = qvnbench::smokeSize(2048, 128);
        return source == 0 ? qvnvisual::makeHelmetStandIn(triangles, side) : qvnvisual::makePbrShell(triangles, side);
    };
    const qvnvisual::RenderSetup render{qvnbench::smokeSize(192, 64), 1, 3, 2};
    static const qvnvisual::SourceUnderTest standIn(make(0), workFolder().path() / "helmet", render, "helmet");
    static const qvnvisual::SourceUnderTest shell(make(1), workFolder().path() / "shell", render, "shell");
    return which == 0 ? standIn : shell;
}

std::string textureBaker() { return qvnvisual::textureBaker(qvnbench::smokeSize(2048, 128), 4, false); }

// The two roads. The remesher road gives no resolution except in the smoke run, so that
// the program's default depth is the one measured.
qvnvisual::Road road(int which)
{
    const std::string merger = R"({"materialMerger":{"materialRegenerator":{"uvAtlasGenerator":{"textureBaker":)" +
                               (qvnbench::smokeMode() ? textureBaker() : "{}") + "}}}}";
    if (which == 0)
        return {"fixed target", qvnvisual::decimatorWith(merger, kFacePercent)};
    const std::string resolution =
        qvnbench::smokeMode() ? R"("resolution":)" + std::to_string(remeshDepth()) + "," : std::string();
    return {"remesher", R"("optimize":{"3dModelOptimizationMethod":{"meshAndMaterialOptimization":{"remesher":{)" +
                            resolution + R"("materialMerger":{"materialRegenerator":{"uvAtlasGenerator":{)" +
                            R"("textureBaker":)" + (qvnbench::smokeMode() ? textureBaker() : "{}") +
                            R"(}}},"target":{"faces":{"percentage":)" + std::to_string(kFacePercent) + "}}}}}}"};
}

// Seconds per metrics node type over the whole tree of the program's metrics file.
void sumStepSeconds(const nlohmann::json& node, std::map<std::string, double>& seconds, bool top)
{
    if (node.is_array()) {
        for (const nlohmann::json& child : node)
            sumStepSeconds(child, seconds, top);
        return;
    }
    if (!node.is_object())
        return;
    if (!top && node.contains("type") && node.contains("t") && node["t"].is_number())
        seconds[node["type"].get<std::string>()] += node["t"].get<double>();
    if (node.contains("children"))
        sumStepSeconds(node["children"], seconds, false);
}

std::map<std::string, double> stepSeconds(const fs::path& metricsFile)
{
    std::map<std::string, double> seconds;
    std::ifstream in(metricsFile);
    const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    if (!document.is_discarded() && document.contains("results"))
        sumStepSeconds(document["results"], seconds, true);
    return seconds;
}

// The resident memory one single-threaded run of `work` adds in a child process, in MB.
template <class Work>
double stepPeakMegabytes(Work&& work)
{
    std::uint64_t added = 0;
    const bool ok = qvnbench::runInChild(
        [&](std::uint64_t& bytes) {
            omp_set_num_threads(1);
            const qvnbench::StepMemory memory;
            if (!work())
                return false;
            bytes = memory.aboveStart();
            return true;
        },
        added);
    return ok ? double(added) / (1024.0 * 1024.0) : 0.0;
}

// The fixed-target road's seconds per source.
std::map<int, double>& fixedRoadSeconds()
{
    static std::map<int, double> seconds;
    return seconds;
}

// Arguments: the source (0 the helmet stand-in, 1 the smooth shell) and the road (0 the
// fixed-target road, 1 the remesher road, registered after it).
void BM_Road(benchmark::State& state)
{
    qvnvisual::prepareProcess();
    const int which = int(state.range(0));
    const qvnvisual::SourceUnderTest& source = helmet(which);
    if (!source.error().empty()) {
        state.SkipWithError(source.error().c_str());
        return;
    }
    qvnvisual::Road chosen = road(int(state.range(1)));
    const fs::path metricsFile = workFolder().path() / (chosen.name + " metrics " + std::to_string(which) + ".json");
    chosen.arguments = {"--write_metrics", metricsFile.string()};
    qvnvisual::RoadRun run;
    for (auto _ : state) {
        run = source.run(QVN_BENCH_QVNE, chosen);
        state.SetIterationTime(run.seconds);
    }
    if (run.exitCode != 0 || run.result.empty()) {
        state.SkipWithError(("the road failed: " + run.err.substr(0, 300)).c_str());
        return;
    }
    state.counters["seconds"] = run.seconds;
    state.counters["peak_MB"] = double(run.peakBytes) / (1024.0 * 1024.0);
    for (const auto& [type, seconds] : stepSeconds(metricsFile))
        if (type == "remesh" || type == "decimate" || type == "unwrap" || type == "bake" || type == "repacking")
            state.counters[type + "_s"] = seconds;
    const qvnvisual::Comparison comparison = source.compare(run.result);
    state.counters["triangles"] = double(comparison.counts.triangles);
    state.counters["ssim_mean"] = comparison.meanSsim;
    state.counters["ssim_worst"] = comparison.worstSsim;
    state.counters["overlap_worst"] = comparison.worstOverlap;
    if (state.range(1) == 0)
        fixedRoadSeconds()[which] = run.seconds;
    else if (fixedRoadSeconds()[which] > 0.0)
        state.counters["x_fixed_road"] = run.seconds / fixedRoadSeconds()[which];
}
BENCHMARK(BM_Road)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A closed bumpy sphere of about `triangles` triangles, as one mesh of an asset.
std::shared_ptr<qvnx::Asset> bumpySphere(std::uint64_t triangles)
{
    const int segments = std::max(8, int(std::sqrt(double(triangles))));
    const int rings = std::max(4, int(double(triangles) / (2.0 * segments)) + 1);
    remeshbench::SphereMesh sphere = remeshbench::sphereMesh(rings, segments, [](double theta, double phi, int, int) {
        return 1.0 + 0.05 * std::sin(7.0 * phi + 3.0 * theta) * std::cos(11.0 * theta);
    });
    auto asset = std::make_shared<qvnx::Asset>();
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions->vector() = std::move(sphere.positions);
    mesh->positionIndices.vector() = std::move(sphere.indices);
    mesh->materialIndex = asset->getDefaultMaterialGroupIndex();
    qvntest::addMeshInstance(*asset, mesh);
    return asset;
}

// The stand-in's mesh as the program imports it from the source file.
const qvnx::Asset& helmetAsset()
{
    static const std::shared_ptr<qvnx::Asset> asset = [] {
        std::string error;
        std::shared_ptr<qvnx::Asset> imported = qvnvisual::importAsset(helmet().file(), error);
        return imported ? imported : std::make_shared<qvnx::Asset>();
    }();
    return *asset;
}

qvnx::ops::CompactSettings remeshSettings()
{
    qvnx::ops::CompactSettings settings;
    settings.remesh = true;
    if (qvnbench::smokeMode())
        settings.remeshing.resolution = remeshDepth();
    return settings;
}

// The inputs of the remeshing step and of the peer: 0 the stand-in, 1 a closed bumpy sphere of
// as many triangles, on which the peer's output is closed too.
const qvnx::Asset& remeshInput(int which)
{
    if (which == 0)
        return helmetAsset();
    static const std::shared_ptr<qvnx::Asset> sphere = bumpySphere(qvnx::countAssetTriangles(helmetAsset()));
    return *sphere;
}

bool remeshInto(int which, qvnx::Asset& out)
{
    qvnx::copyAsset(remeshInput(which), out);
    std::vector<double> cellSizes;
    qvn::Metrics metrics = qvn::Metrics::create();
    return qvnx::ops::remeshAsset(out, remeshSettings(), cellSizes, metrics, nullptr);
}

const qvnx::Asset& remeshedHelmet()
{
    static const std::shared_ptr<qvnx::Asset> asset = [] {
        auto remeshed = std::make_shared<qvnx::Asset>();
        if (!remeshInto(0, *remeshed))
            remeshed->meshes.clear();
        return remeshed;
    }();
    return *asset;
}

std::map<int, double>& remeshStepSeconds()
{
    static std::map<int, double> seconds;
    return seconds;
}

void BM_RemeshStep(benchmark::State& state)
{
    qvnvisual::prepareProcess();
    qvn::setVerbosity(2);
    const int which = int(state.range(0));
    if (remeshInput(which).meshes.empty()) {
        state.SkipWithError("the source could not be imported");
        return;
    }
    qvnx::Asset result;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!remeshInto(which, result)) {
            state.SkipWithError("remeshing failed");
            return;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    remeshStepSeconds()[which] = seconds;
    const std::vector<std::uint32_t>& indices = result.meshes[0]->positionIndices.vector();
    state.counters["seconds"] = seconds;
    state.counters["out_triangles"] = double(indices.size() / 3);
    state.counters["closed"] = remeshbench::isClosed(indices) ? 1.0 : 0.0;
    state.SetLabel("digest " + remeshbench::outputDigest(result.meshes[0]->positions->vector(), indices));
    state.counters["step_MB_1_thread"] = stepPeakMegabytes([which] {
        qvnx::Asset once;
        return remeshInto(which, once);
    });
}
// Argument: the input (0 the stand-in, 1 the bumpy sphere).
BENCHMARK(BM_RemeshStep)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// Arguments: the input (0 the stand-in, 1 the bumpy sphere) and the voxel side as a multiple of
// A / 2^depth (2: the remesher's leaf side).
void BM_OpenVdbRoundTrip(benchmark::State& state)
{
    const int which = int(state.range(0));
    const qvnx::Asset& asset = remeshInput(which);
    if (asset.meshes.empty()) {
        state.SkipWithError("the source could not be imported");
        return;
    }
    qvnx::BoundingBox box;
    asset.computeBoundingBox(box);
    // The imported stand-in repeats its seam and pole vertices (one per UV, a few 1e-16 apart);
    // the peer's sign needs one vertex per place to see a closed surface: positions are
    // welded on a grid of a millionth of the extent.
    std::vector<float> points;
    std::vector<std::uint32_t> triangles;
    {
        const std::vector<double>& positions = asset.meshes[0]->positions->vector();
        const std::vector<std::uint32_t>& indices = asset.meshes[0]->positionIndices.vector();
        const double grid = box.maxExtent() * 1e-6;
        std::map<std::array<std::int64_t, 3>, std::uint32_t> ids;
        std::vector<std::uint32_t> welded(positions.size() / 3);
        for (std::size_t v = 0; v < welded.size(); ++v) {
            const std::array<std::int64_t, 3> key{std::llround(positions[3 * v] / grid),
                                                  std::llround(positions[3 * v + 1] / grid),
                                                  std::llround(positions[3 * v + 2] / grid)};
            const auto [at, inserted] = ids.emplace(key, std::uint32_t(points.size() / 3));
            if (inserted)
                points.insert(points.end(),
                              {float(positions[3 * v]), float(positions[3 * v + 1]), float(positions[3 * v + 2])});
            welded[v] = at->second;
        }
        for (std::size_t t = 0; t + 2 < indices.size(); t += 3)
            triangles.insert(triangles.end(), {welded[indices[t]], welded[indices[t + 1]], welded[indices[t + 2]]});
    }
    const double voxel = box.maxExtent() / std::ldexp(1.0, remeshDepth()) * double(state.range(1));
    remeshbench::OpenVdbRoundTrip peer(points, triangles, voxel);
    double seconds = 0.0;
    for (auto _ : state) {
        peer.run();
        seconds = peer.toVolumeSeconds() + peer.toMeshSeconds();
    }
    const std::vector<std::uint32_t> outFlat = peer.outputTriangles();
    state.counters["input_closed"] = remeshbench::isClosed(triangles) ? 1.0 : 0.0;
    state.counters["out_closed"] = remeshbench::isClosed(outFlat) ? 1.0 : 0.0;
    state.counters["seconds"] = seconds;
    state.counters["out_triangles"] = double(2 * peer.quadCount());
    const auto ours = remeshStepSeconds().find(which);
    if (seconds > 0.0 && ours != remeshStepSeconds().end() && ours->second > 0.0)
        state.counters["remesh_x_peer"] = ours->second / seconds;
}
BENCHMARK(BM_OpenVdbRoundTrip)->ArgsProduct({{0, 1}, {2, 1}})->Iterations(1)->Unit(benchmark::kSecond);

const qvnx::Asset& surfaceToDecimate(int which)
{
    if (which == 0)
        return remeshedHelmet();
    static const std::shared_ptr<qvnx::Asset> sphere = bumpySphere(qvnx::countAssetTriangles(remeshedHelmet()));
    return *sphere;
}

// The face count the remesher road decimates to: its share of the source's faces.
std::uint64_t targetFaces()
{
    return std::uint64_t(std::ceil(double(kFacePercent) * 0.01 * double(qvnx::countAssetTriangles(helmetAsset()))));
}

bool decimate(const qvnx::Asset& input, qvnx::Asset& out)
{
    qvnx::copyAsset(input, out);
    qvnx::ops::CompactSettings settings;
    qvnx::ops::DecimateParameters parameters;
    parameters.resetMaterials = false;
    parameters.targets = {qvnx::ops::CompactTarget{qvnx::ops::TargetKind::kFaces, false, double(targetFaces())},
                          qvnx::ops::CompactTarget{}};
    qvnx::ops::DecimateStatus status;
    qvn::Metrics metrics = qvn::Metrics::create();
    return qvnx::ops::decimateAsset(out, settings, parameters, status, metrics, nullptr).ok();
}

std::map<int, double>& decimationSeconds()
{
    static std::map<int, double> seconds;
    return seconds;
}

// Arguments: surface (0 the remeshed helmet, 1 the bumpy sphere of as many triangles),
// decimator (0 ours through decimateAsset, 1 meshopt_simplify).
void BM_DecimateSurface(benchmark::State& state)
{
    qvnvisual::prepareProcess();
    qvn::setVerbosity(2);
    const qvnx::Asset& input = surfaceToDecimate(int(state.range(0)));
    if (input.meshes.empty()) {
        state.SkipWithError("no surface to decimate");
        return;
    }
    const bool peer = state.range(1) == 1;
    const std::vector<double>& positions = input.meshes[0]->positions->vector();
    const std::vector<std::uint32_t>& indices = input.meshes[0]->positionIndices.vector();
    std::vector<float> points(positions.begin(), positions.end());
    std::vector<std::uint32_t> simplified(indices.size());
    qvnx::Asset result;
    std::uint64_t outTriangles = 0;
    double seconds = 0.0;
    if (peer)
        qvnbench::useSystemAllocatorForMeshopt();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (peer) {
            float error = 0.0f;
            outTriangles = meshopt_simplify(simplified.data(), indices.data(), indices.size(), points.data(),
                                            points.size() / 3, 3 * sizeof(float), 3 * targetFaces(), 1.0f, 0, &error) /
                           3;
        } else {
            if (!decimate(input, result)) {
                state.SkipWithError("decimation failed");
                return;
            }
            outTriangles = qvnx::countAssetTriangles(result);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const int key = int(state.range(0) * 2 + state.range(1));
    decimationSeconds()[key] = seconds;
    state.counters["seconds"] = seconds;
    state.counters["in_triangles"] = double(indices.size() / 3);
    state.counters["out_triangles"] = double(outTriangles);
    if (state.range(0) == 1 && decimationSeconds().count(key - 2) != 0 && seconds > 0.0)
        state.counters["remeshed_x_sphere"] = decimationSeconds()[key - 2] / seconds;
    if (!peer)
        state.counters["step_MB_1_thread"] = stepPeakMegabytes([&] {
            qvnx::Asset once;
            return decimate(input, once);
        });
}
BENCHMARK(BM_DecimateSurface)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
