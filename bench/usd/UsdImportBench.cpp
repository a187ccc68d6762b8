// USD import set against the glTF import of the same content: (a) the 2,000,000-triangle
// quadrant grid (1,002,001 vertices with normals and one UV set) as one Mesh prim of a USDC
// file written by our USD layer, beside the same grid as a GLB written by our glTF writer;
// (b) a USDC whose 2,000-triangle mesh is instanced by 1,000 prims (one mesh, 1,000 nodes).
// The table after the benchmarks gives the best time of a few runs of each in this process and
// its peak resident memory in a fresh child process, with the core count. In the smoke run
// the grid has 101 x 101 vertices and 20 prims instance the mesh.

#include "asset/Asset.h"
#include "bench/support/BenchMain.h"
#include "bench/support/BenchScratchFolder.h"
#include "bench/support/ChildPeakMemory.h"
#include "bench/support/GltfBenchSettings.h"
#include "bench/support/QuadrantGridAsset.h"
#include "bench/support/Smoke.h"
#include "core/Log.h"
#include "formats/gltf/GltfExport.h"
#include "formats/gltf/GltfImport.h"
#include "formats/usd/UsdImport.h"
#include "formats/usd/lib/schema/Geom.h"
#include "formats/usd/lib/schema/Xformable.h"
#include "formats/usd/lib/stage/Stage.h"
#include "settings/ExportEntrySettings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvnusd::Path;
using qvnusd::Value;

std::uint32_t gridSide() { return qvnbench::smokeMode() ? 101 : 1001; }
int instanceCount() { return qvnbench::smokeMode() ? 20 : 1000; }

const std::filesystem::path& folder() { return qvnbench::benchScratchFolder("qvn-usd-import-bench"); }

[[noreturn]] void giveUp(const std::string& why)
{
    std::fprintf(stderr, "cannot write the benchmark input: %s\n", why.c_str());
    std::abort();
}

void exportLayer(const qvnusd::Stage& stage, const std::filesystem::path& path)
{
    const qvn::Result written = stage.rootLayer()->exportTo(path.string(), qvnusd::LayerFormat::Usdc);
    if (!written.ok())
        giveUp(written.messageText());
}

// Authors the mesh as a Mesh prim: triangles, points, vertex normals and a vertex "st".
void authorMesh(const qvnusd::Prim& prim, const qvnx::Mesh& mesh)
{
    const std::vector<double>& positions = mesh.positions->vector();
    std::vector<qvnusd::Float3> points(positions.size() / 3), normals(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i] = {{float(positions[3 * i]), float(positions[3 * i + 1]), float(positions[3 * i + 2])}};
        normals[i] = {{float(mesh.normals.vector()[3 * i]), float(mesh.normals.vector()[3 * i + 1]),
                       float(mesh.normals.vector()[3 * i + 2])}};
    }
    const std::vector<double>& uvs = mesh.getUvSet(0)->vector();
    std::vector<qvnusd::Float2> st(uvs.size() / 2);
    for (std::size_t i = 0; i < st.size(); ++i)
        st[i] = {{float(uvs[2 * i]), float(uvs[2 * i + 1])}};
    const std::vector<std::uint32_t>& corners = mesh.positionIndices.vector();
    qvnusd::faceVertexCountsAttribute(prim).set(Value(std::vector<std::int32_t>(corners.size() / 3, 3)));
    qvnusd::faceVertexIndicesAttribute(prim).set(Value(std::vector<std::int32_t>(corners.begin(), corners.end())));
    qvnusd::pointsAttribute(prim).set(Value(std::move(points)));
    qvnusd::meshNormalsAttribute(prim).set(Value(std::move(normals)));
    qvnusd::createPrimvar(prim, "st", "texCoord2f[]", "vertex").attribute().set(Value(std::move(st)));
}

struct Inputs {
    std::string gridUsdc;
    std::string gridGlb;
    std::string instancesUsdc;
};

// The three inputs, written once.
const Inputs& inputs()
{
    static const Inputs written = [] {
        Inputs files{(folder() / "grid.usdc").string(), (folder() / "grid.glb").string(),
                     (folder() / "instances.usdc").string()};
        qvnbench::installGltfBenchSettings();
        std::unique_ptr<qvnx::Asset> grid = qvnbench::buildQuadrantGridAsset(gridSide());

        std::shared_ptr<qvnusd::Stage> gridStage = qvnusd::Stage::createNew();
        gridStage->setMetersPerUnit(1.0);
        authorMesh(qvnusd::defineMesh(*gridStage, Path("/Grid")), *grid->meshes[0]);
        exportLayer(*gridStage, files.gridUsdc);

        qvnx::settings::SExport entry;
        entry.format.emplaceAlternative<1>(qvnx::settings::SGlb{});
        qvn::Metrics report = qvn::Metrics::create();
        if (!qvnx::gltf::writeGlb(*grid, files.gridGlb, folder().string(), entry, report))
            giveUp("the GLB writer failed");

        // A strip of 1,000 quads: 2,000 triangles.
        qvnx::Mesh piece;
        std::vector<double>& stripUvs = piece.getUvSet(piece.addUvSet())->vector();
        for (std::uint32_t x = 0; x <= 1000; ++x)
            for (std::uint32_t y = 0; y < 2; ++y) {
                piece.positions->vector().insert(piece.positions->vector().end(), {double(x), double(y), 0.0});
                piece.normals.vector().insert(piece.normals.vector().end(), {0.0, 0.0, 1.0});
                stripUvs.insert(stripUvs.end(), {x / 1000.0, double(y)});
            }
        for (std::uint32_t x = 0; x < 1000; ++x) {
            const std::uint32_t a = 2 * x, b = a + 2, c = a + 1, d = a + 3;
            piece.positionIndices.vector().insert(piece.positionIndices.vector().end(), {a, b, d, a, d, c});
        }
        std::shared_ptr<qvnusd::Stage> instanced = qvnusd::Stage::createNew();
        instanced->setMetersPerUnit(1.0);
        const qvnusd::Prim prototype = qvnusd::defineXform(*instanced, Path("/Prototype"));
        prototype.editableSpec()->specifier = qvnusd::Specifier::Class;
        authorMesh(qvnusd::defineMesh(*instanced, Path("/Prototype/Piece")), piece);
        for (int i = 0; i < instanceCount(); ++i) {
            const qvnusd::Prim instance = qvnusd::defineXform(*instanced, Path("/Instance" + std::to_string(i)));
            qvnusd::addTranslateOp(instance).attribute.set(Value(qvnusd::Double3{{0.0, 3.0 * i, 0.0}}));
            qvnusd::addInternalReference(instance, Path("/Prototype"));
            instance.setInstanceable(true);
        }
        exportLayer(*instanced, files.instancesUsdc);
        return files;
    }();
    return written;
}

bool importUsdFile(const std::string& path, std::size_t expectedNodes)
{
    qvnx::Asset asset;
    const bool ok = qvnx::importUsd(path, asset);
    benchmark::DoNotOptimize(asset.meshes.size());
    return ok && asset.meshes.size() == 1 && asset.rootNode.children.size() == expectedNodes;
}

bool importGridUsdc() { return importUsdFile(inputs().gridUsdc, 1); }
bool importInstances() { return importUsdFile(inputs().instancesUsdc, std::size_t(instanceCount())); }

bool importGridGlb()
{
    qvnx::Asset asset;
    const bool ok = qvnx::gltf::importGltf(inputs().gridGlb, asset, true).ok();
    benchmark::DoNotOptimize(asset.meshes.size());
    return ok;
}

void runImport(benchmark::State& state, bool (*import)())
{
    qvn::setVerbosity(0);
    inputs();
    for (auto _ : state)
        if (!import())
            state.SkipWithError("the import failed");
}

void BM_ImportGridUsdc(benchmark::State& state) { runImport(state, importGridUsdc); }
void BM_ImportGridGlb(benchmark::State& state) { runImport(state, importGridGlb); }
void BM_ImportInstancedUsdc(benchmark::State& state) { runImport(state, importInstances); }
BENCHMARK(BM_ImportGridUsdc)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_ImportGridGlb)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_ImportInstancedUsdc)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

struct Figure {
    double seconds = 0;
    double peakMegabytes = 0;
};

// The best of three timed imports here, and the peak of one in a fresh child.
Figure measure(bool (*import)())
{
    Figure figure;
    figure.seconds = 1e300;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (!import())
            return {};
        figure.seconds =
            std::min(figure.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    figure.peakMegabytes = double(qvnbench::peakMemoryInChild([&] { return import(); })) / 1e6;
    return figure;
}

void printTable()
{
    qvn::setVerbosity(0);
    const Figure usdc = measure(importGridUsdc);
    const Figure glb = measure(importGridGlb);
    const Figure instances = measure(importInstances);
    const double triangles = 2.0 * (gridSide() - 1) * (gridSide() - 1);
    std::printf("\nUSD import, %u cores\n", std::thread::hardware_concurrency());
    std::printf("(a) grid of %.0f triangles, USDC %6.1f MB: %7.3f s  peak %7.1f MB\n", triangles,
                double(std::filesystem::file_size(inputs().gridUsdc)) / 1e6, usdc.seconds, usdc.peakMegabytes);
    std::printf("    same grid, GLB     %6.1f MB: %7.3f s  peak %7.1f MB  (USDC / GLB time %.2f; target <= 2)\n",
                double(std::filesystem::file_size(inputs().gridGlb)) / 1e6, glb.seconds, glb.peakMegabytes,
                glb.seconds > 0 ? usdc.seconds / glb.seconds : 0.0);
    std::printf("(b) one 2,000-triangle mesh instanced by %d prims: %7.3f s  peak %7.1f MB\n", instanceCount(),
                instances.seconds, instances.peakMegabytes);
}

} // namespace

int main(int argc, char** argv) { return qvnbench::runBenchmarksThen(argc, argv, printTable); }
