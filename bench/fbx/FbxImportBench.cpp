// Importing a generated binary FBX file of 2,000,000 triangles (a 1000 x 1000 quad grid
// split into triangles, per-corner normals and one UV set, written by the layer's builders),
// set against `assimp info <file> -r -s`, assimp's raw import of the same file, run once as a
// child process when the tool is installed. The table after the benchmarks gives both times
// and both peak resident memories with the core count: ours once in a forked child (which
// counts the benchmark's own pages it inherits) and once as a process of its own, this program
// run with --import-only, measured exactly as the assimp command is; the ratios compare the
// two processes. In the smoke run the grid is 100 x 100.

#include "asset/Asset.h"
#include "bench/support/BenchMain.h"
#include "bench/support/BenchScratchFolder.h"
#include "bench/support/ChildPeakMemory.h"
#include "bench/support/Smoke.h"
#include "core/Log.h"
#include "formats/fbx/FbxImport.h"
#include "formats/fbx/sdk/FbxBuilders.h"
#include "formats/fbx/sdk/FbxExporter.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

namespace {

int gridSide() { return qvnbench::smokeMode() ? 100 : 1000; }

constexpr const char* kImportOnly = "--import-only";

const std::string& benchFile()
{
    static const std::string path = [] {
        const std::string file = (qvnbench::benchScratchFolder("qvn-fbx-import-bench") / "grid.fbx").string();
        qvnfbx::Manager manager;
        qvnfbx::Scene* scene = manager.createScene();
        qvnfbx::Mesh* mesh = scene->createMesh("Grid");
        const int side = gridSide();
        const int row = side + 1;
        for (int y = 0; y < row; ++y)
            for (int x = 0; x < row; ++x)
                mesh->controlPoints.push_back({double(x), double(y), 0.2 * std::sin(0.05 * x) * std::cos(0.07 * y), 1});
        std::vector<qvnfbx::Vector3> normals;
        std::vector<qvnfbx::Vector2> uvs;
        std::vector<int> corners;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const int a = y * row + x, b = a + 1, c = a + row, d = c + 1;
                const int triangles[2][3] = {{a, b, d}, {a, d, c}};
                for (const auto& triangle : triangles) {
                    mesh->beginPolygon();
                    for (const int v : triangle) {
                        mesh->addPolygonVertex(v);
                        corners.push_back(static_cast<int>(corners.size()));
                        normals.push_back({0, 0, 1});
                        uvs.push_back({double(v % row) / side, double(v / row) / side});
                    }
                    mesh->endPolygon();
                }
            }
        qvnfbx::addCornerVectors(*mesh, qvnfbx::CornerVectorKind::Normal, std::move(normals), corners);
        qvnfbx::addUvSet(*mesh, 0, std::move(uvs), corners);
        qvnfbx::addNode(*scene, *scene->rootNode(), "Grid", mesh, {});
        qvnfbx::Exporter exporter;
        if (!exporter.initialize(file, 0) || !exporter.exportScene(*scene)) {
            std::fprintf(stderr, "cannot write the benchmark file: %s\n", exporter.statusText().c_str());
            std::abort();
        }
        return file;
    }();
    return path;
}

bool importOnce()
{
    qvnx::Asset asset;
    const bool ok = qvnx::importFbx(benchFile(), asset);
    benchmark::DoNotOptimize(asset.meshes.size());
    return ok;
}

void BM_ImportFbx(benchmark::State& state)
{
    qvn::setVerbosity(0);
    benchFile();
    for (auto _ : state)
        if (!importOnce())
            state.SkipWithError("the import failed");
    state.counters["triangles"] = 2.0 * gridSide() * gridSide();
}
BENCHMARK(BM_ImportFbx)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

struct ChildRun {
    bool ran = false;
    double seconds = 0;
    double peakBytes = 0;
};

// One run of the command with its output dropped: wall time and the peak resident memory the
// kernel reports for it.
ChildRun runCommand(const std::vector<std::string>& arguments)
{
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakBytes = double(usage.ru_maxrss) * 1024.0;
    run.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

void printTable()
{
    const double mb = 1e6;
    qvn::setVerbosity(0);
    benchFile(); // written before the clock starts, also when the benchmarks were filtered out
    const auto start = std::chrono::steady_clock::now();
    if (!importOnce()) {
        std::printf("\nFBX import failed\n");
        return;
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t ourPeak = qvnbench::peakMemoryInChild([] { return importOnce(); });
    std::printf("\nFBX import of %d triangles (binary, normals, one UV set), %u cores\n", 2 * gridSide() * gridSide(),
                std::thread::hardware_concurrency());
    std::printf("qvne importFbx:          %7.2f s  peak %7.1f MB (forked child, with the pages it inherits)\n", ours,
                double(ourPeak) / mb);
    // The same import as a process of its own, measured exactly as the assimp command is.
    const ChildRun fresh = runCommand({"/proc/self/exe", kImportOnly, benchFile()});
    if (fresh.ran)
        std::printf("qvne importFbx, process: %7.2f s  peak %7.1f MB\n", fresh.seconds, fresh.peakBytes / mb);
    const ChildRun assimp = runCommand({"assimp", "info", benchFile(), "-r", "-s"});
    if (assimp.ran && fresh.ran)
        std::printf("assimp info -r -s:       %7.2f s  peak %7.1f MB  (process ratio time %.2f, memory %.2f; "
                    "in-process time ratio %.2f; target <= 1)\n",
                    assimp.seconds, assimp.peakBytes / mb, fresh.seconds / assimp.seconds,
                    fresh.peakBytes / assimp.peakBytes, ours / assimp.seconds);
    else if (assimp.ran)
        std::printf("assimp info -r -s:       %7.2f s  peak %7.1f MB\n", assimp.seconds, assimp.peakBytes / mb);
    else
        std::printf("assimp info -r -s: not run (the assimp command is not installed or failed)\n");
}

} // namespace

int main(int argc, char** argv)
{
    // One import of the given file and nothing else: the process the table measures.
    if (argc == 3 && std::string(argv[1]) == kImportOnly) {
        qvn::setVerbosity(0);
        qvnx::Asset asset;
        return qvnx::importFbx(argv[2], asset) ? 0 : 1;
    }
    return qvnbench::runBenchmarksThen(argc, argv, printTable);
}
