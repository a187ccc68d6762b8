// Reading and writing a binary FBX file of one generated mesh of about 1,000,000 triangles
// (a 708 x 708 quad grid: positions, per-corner normals and UVs, zlib-compressed arrays), set
// against zlib alone on the same arrays: BM_InflateArrays inflates the compressed arrays into
// fresh vectors, BM_DeflateArrays compresses them at the writer's level. The table after the
// benchmarks gives the read and write rates, the ratios to zlib alone with their targets (read
// at most 1.5 x inflate, write at most 1.3 x deflate) and the peak resident memory of one read
// in a fresh child process. In the smoke run the grid is 100 x 100.

#include "bench/support/BenchMain.h"
#include "bench/support/BenchScratchFolder.h"
#include "bench/support/ChildPeakMemory.h"
#include "bench/support/Smoke.h"
#include "formats/fbx/sdk/FbxDocument.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWriterLevel = 6; // the binary writer's zlib level

std::size_t gridSide() { return qvnbench::smokeMode() ? 100 : 708; }

// The mesh's arrays, in the layout the FBX geometry records use.
struct MeshArrays {
    std::vector<double> vertices;
    std::vector<std::int32_t> polygonVertexIndex;
    std::vector<double> normals; // per corner
    std::vector<double> uvs;     // per corner
};

MeshArrays buildMesh(std::size_t side)
{
    MeshArrays mesh;
    const std::size_t row = side + 1;
    auto height = [](double x, double y) { return 0.2 * std::sin(0.05 * x) * std::cos(0.07 * y); };
    for (std::size_t y = 0; y < row; ++y)
        for (std::size_t x = 0; x < row; ++x)
            mesh.vertices.insert(mesh.vertices.end(), {double(x), double(y), height(double(x), double(y))});
    const std::size_t corners = side * side * 6;
    mesh.polygonVertexIndex.reserve(corners);
    mesh.normals.reserve(corners * 3);
    mesh.uvs.reserve(corners * 2);
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x) {
            const std::size_t a = y * row + x, b = a + 1, c = a + row, d = c + 1;
            const std::size_t triangle[6] = {a, b, d, a, d, c};
            for (std::size_t k = 0; k < 6; ++k) {
                const std::size_t v = triangle[k];
                const auto index = static_cast<std::int32_t>(v);
                // The last corner of a polygon is stored as -(index + 1).
                mesh.polygonVertexIndex.push_back(k % 3 == 2 ? -index - 1 : index);
                const double vx = mesh.vertices[3 * v], vy = mesh.vertices[3 * v + 1];
                const double dx = 0.01 * std::cos(0.05 * vx) * std::cos(0.07 * vy);
                const double dy = -0.014 * std::sin(0.05 * vx) * std::sin(0.07 * vy);
                const double length = std::sqrt(dx * dx + dy * dy + 1.0);
                mesh.normals.insert(mesh.normals.end(), {-dx / length, -dy / length, 1.0 / length});
                mesh.uvs.insert(mesh.uvs.end(), {vx / double(side), vy / double(side)});
            }
        }
    return mesh;
}

qvnfbx::Document buildDocument(const MeshArrays& mesh)
{
    qvnfbx::Document document;
    qvnfbx::Object geometry;
    geometry.id = 1;
    geometry.className = geometry.element.name = "Geometry";
    geometry.name = "Grid";
    geometry.subclass = "Mesh";
    geometry.element.add("Vertices", {mesh.vertices});
    geometry.element.add("PolygonVertexIndex", {mesh.polygonVertexIndex});
    qvnfbx::Element& normals = geometry.element.add("LayerElementNormal", {std::int32_t{0}});
    normals.add("MappingInformationType", {std::string("ByPolygonVertex")});
    normals.add("ReferenceInformationType", {std::string("Direct")});
    normals.add("Normals", {mesh.normals});
    qvnfbx::Element& uvs = geometry.element.add("LayerElementUV", {std::int32_t{0}});
    uvs.add("MappingInformationType", {std::string("ByPolygonVertex")});
    uvs.add("ReferenceInformationType", {std::string("Direct")});
    uvs.add("UV", {mesh.uvs});
    document.addObject(std::move(geometry));
    qvnfbx::Object model;
    model.id = 2;
    model.className = model.element.name = "Model";
    model.name = "Grid";
    model.subclass = "Mesh";
    document.addObject(std::move(model));
    document.connect({"OO", 1, 2, ""});
    document.connect({"OO", 2, qvnfbx::kSceneRootId, ""});
    return document;
}

struct RawArray {
    const void* data;
    std::size_t bytes;
};

std::vector<RawArray> rawArrays(const MeshArrays& mesh)
{
    return {{mesh.vertices.data(), mesh.vertices.size() * 8},
            {mesh.polygonVertexIndex.data(), mesh.polygonVertexIndex.size() * 4},
            {mesh.normals.data(), mesh.normals.size() * 8},
            {mesh.uvs.data(), mesh.uvs.size() * 8}};
}

std::vector<std::uint8_t> deflateArray(const RawArray& array)
{
    uLongf packed = compressBound(static_cast<uLong>(array.bytes));
    std::vector<std::uint8_t> out(packed);
    if (compress2(out.data(), &packed, static_cast<const Bytef*>(array.data), static_cast<uLong>(array.bytes),
                  kWriterLevel) != Z_OK)
        std::abort();
    out.resize(packed);
    return out;
}

// Everything the benchmarks share, made on first use.
struct Fixture {
    MeshArrays mesh;
    qvnfbx::Document document;
    std::vector<std::vector<std::uint8_t>> packed;
    std::string path;
    std::uint64_t fileBytes = 0;
    std::uint64_t arrayBytes = 0;
};

std::string filePath() { return (qvnbench::benchScratchFolder("qvn-fbx-bench") / "grid.fbx").string(); }

Fixture& fixture()
{
    static Fixture made = [] {
        Fixture f;
        f.mesh = buildMesh(gridSide());
        f.document = buildDocument(f.mesh);
        for (const RawArray& array : rawArrays(f.mesh)) {
            f.packed.push_back(deflateArray(array));
            f.arrayBytes += array.bytes;
        }
        f.path = filePath();
        if (!qvnfbx::writeDocumentFile(f.path, f.document, qvnfbx::Encoding::Binary).ok())
            std::abort();
        f.fileBytes = std::filesystem::file_size(f.path);
        return f;
    }();
    return made;
}

// Seconds per iteration of each benchmark, for the table: wall time, and the CPU time of the
// benchmark's thread, which a machine busy with other work disturbs less (every step here runs
// on that one thread, its file reads and writes included).
struct Timing {
    double wall = 0;
    double cpu = 0;
};

std::map<std::string, Timing>& timings()
{
    static std::map<std::string, Timing> seconds;
    return seconds;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

template <typename Work>
void timed(benchmark::State& state, const char* name, Work&& work)
{
    Timing total;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        work();
        total.cpu += threadCpuSeconds() - cpuStart;
        total.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const auto n = static_cast<double>(state.iterations());
    timings()[name] = {total.wall / n, total.cpu / n};
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().fileBytes));
}

void BM_ReadBinary(benchmark::State& state)
{
    const Fixture& f = fixture();
    timed(state, "read", [&] {
        qvnfbx::Document document;
        if (!qvnfbx::readDocumentFile(f.path, document).ok())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(document);
    });
}

void BM_InflateArrays(benchmark::State& state)
{
    const Fixture& f = fixture();
    const std::vector<RawArray> raw = rawArrays(f.mesh);
    timed(state, "inflate", [&] {
        for (std::size_t i = 0; i < raw.size(); ++i) {
            std::vector<std::uint8_t> out(raw[i].bytes);
            uLongf length = static_cast<uLongf>(out.size());
            if (uncompress(out.data(), &length, f.packed[i].data(), static_cast<uLong>(f.packed[i].size())) != Z_OK)
                state.SkipWithError("inflate failed");
            benchmark::DoNotOptimize(out.data());
        }
    });
}

void BM_WriteBinary(benchmark::State& state)
{
    const Fixture& f = fixture();
    const std::string path = f.path + ".written";
    timed(state, "write", [&] {
        if (!qvnfbx::writeDocumentFile(path, f.document, qvnfbx::Encoding::Binary).ok())
            state.SkipWithError("write failed");
    });
}

void BM_DeflateArrays(benchmark::State& state)
{
    const Fixture& f = fixture();
    const std::vector<RawArray> raw = rawArrays(f.mesh);
    timed(state, "deflate", [&] {
        for (const RawArray& array : raw)
            benchmark::DoNotOptimize(deflateArray(array).data());
    });
}

BENCHMARK(BM_ReadBinary)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(5));
BENCHMARK(BM_InflateArrays)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(5));
BENCHMARK(BM_WriteBinary)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));
BENCHMARK(BM_DeflateArrays)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

// The peak of one read in a fresh child, before this process holds the benchmarks' data.
std::uint64_t readPeakBytes = 0;

void measureReadPeak()
{
    // The file is written by a child too, so that this process is still small at the fork.
    const std::string path = filePath();
    if (qvnbench::peakMemoryInChild([&] {
            const MeshArrays mesh = buildMesh(gridSide());
            return qvnfbx::writeDocumentFile(path, buildDocument(mesh), qvnfbx::Encoding::Binary).ok();
        }) == 0)
        return;
    readPeakBytes = qvnbench::peakMemoryInChild([&] {
        qvnfbx::Document document;
        return qvnfbx::readDocumentFile(path, document).ok();
    });
}

void printTable()
{
    auto get = [](const char* name) {
        const auto it = timings().find(name);
        return it == timings().end() ? Timing{} : it->second;
    };
    const Fixture& f = fixture();
    const double mb = 1e6;
    std::printf("\nFBX layer, binary file of %zu triangles: file %.1f MB, arrays %.1f MB, %u cores\n",
                gridSide() * gridSide() * 2, double(f.fileBytes) / mb, double(f.arrayBytes) / mb,
                std::thread::hardware_concurrency());
    const struct {
        const char* step;
        const char* yardstick;
        double target;
    } rows[] = {{"read", "inflate", 1.5}, {"write", "deflate", 1.3}};
    for (const auto& row : rows) {
        const Timing step = get(row.step), alone = get(row.yardstick);
        if (step.wall <= 0 || alone.wall <= 0 || step.cpu <= 0 || alone.cpu <= 0)
            continue;
        std::printf("%-5s %8.1f ms wall %8.1f ms cpu  %6.1f MB/s of file  %6.1f MB/s of arrays (cpu)  "
                    "%.2f x %s alone by cpu, %.2f by wall (target <= %.1f)\n",
                    row.step, step.wall * 1e3, step.cpu * 1e3, double(f.fileBytes) / mb / step.cpu,
                    double(f.arrayBytes) / mb / step.cpu, step.cpu / alone.cpu, row.yardstick, step.wall / alone.wall,
                    row.target);
    }
    std::printf("read peak resident memory (fresh child): %.1f MB (file %.1f MB + arrays %.1f MB)\n",
                double(readPeakBytes) / mb, double(f.fileBytes) / mb, double(f.arrayBytes) / mb);
}

} // namespace

int main(int argc, char** argv)
{
    measureReadPeak();
    return qvnbench::runBenchmarksThen(argc, argv, printTable);
}
