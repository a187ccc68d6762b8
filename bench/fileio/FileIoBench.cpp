// The file-I/O scoreboard: one generated closed surface of 2,000,000 triangles (positions
// only; about 50,000 in smoke mode) read and written as the program's load and export do it,
// step by step: the reader, the import post-processing, the export preparation (the
// driver's copy, clean-up and material conversion) and the writer (which unifies the index
// buffers and orders the faces for the vertex cache before it writes). Every conversion runs
// in a fresh child process, which reports the time of each step and its peak resident memory
// after each step. After the runs a table puts the figures beside the targets: the whole-process
// figures of the fastest peer measured on this kind of machine.
//
//   qvn_fileio_bench                        the benchmarks and the table
//   qvn_fileio_bench --write-inputs <dir> [triangles]
//                                           only writes surface.obj/.glb/.ply/.stl (for
//                                           scripts/measure-fileio)

#include "asset/Asset.h"
#include "bench/fileio/SurfaceFiles.h"
#include "bench/support/BenchMain.h"
#include "bench/support/BenchScratchFolder.h"
#include "bench/support/ChildRecord.h"
#include "bench/support/Smoke.h"
#include "config/SettingsAccess.h"
#include "core/Metrics.h"
#include "core/Services.h"
#include "formats/ExportDriver.h"
#include "formats/FileFormat.h"
#include "formats/FormatRegistry.h"
#include "formats/gltf/GltfIoService.h"
#include "image/GammaTable.h"
#include "image/ImageServices.h"
#include "settings/ExportEntrySettings.h"
#include "settings/ParameterStore.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFullTriangles = 2'000'000;
constexpr std::uint64_t kSmokeTriangles = 50'000;

bool smokeMode() { return std::getenv("QVN_BENCH_SMOKE") != nullptr; }

enum Step { kRead, kPostProcess, kPrepare, kWrite, kStepCount };
constexpr std::array<const char*, kStepCount> kStepNames = {"read", "post", "prepare", "write"};

// What one conversion in a child reports: seconds per step and the peak resident size after
// each step.
struct StepFigures {
    std::array<double, kStepCount> seconds{};
    std::array<std::uint64_t, kStepCount> peakBytes{};
};

struct Conversion {
    const char* name;
    const char* input;  // "obj", "glb", "ply", "stl"
    const char* output; // "glb" or "gltf"
    // The fastest peer's whole-process figures on this machine: time range and peak memory
    // (the memory target is 1.5 times it); 0 where no figure was measured.
    double peerSecondsLow, peerSecondsHigh;
    double peerMegabytes;
};

constexpr Conversion kConversions[] = {
    // gltfpack 0.18 under scripts/measure-fileio on this machine (8 cores, shared, load about
    // 10), 2026-12-16: OBJ 1.3-1.9 s, 160 MB; GLB 0.8-1.2 s, 112 MB.
    {"OBJ -> GLB", "obj", "glb", 1.3, 1.9, 160},  {"GLB -> GLB", "glb", "glb", 0.8, 1.2, 112},
    {"GLB -> glTF", "glb", "gltf", 0, 0, 0},      {"PLY binary -> GLB", "ply", "glb", 0, 0, 0},
    {"STL binary -> GLB", "stl", "glb", 0, 0, 0},
};

const qvnbench::SurfaceFiles& inputs()
{
    static const qvnbench::SurfaceFiles files = [] {
        const std::uint64_t triangles = smokeMode() ? kSmokeTriangles : kFullTriangles;
        return qvnbench::writeSurfaceFiles(qvnbench::benchScratchFolder("qvn-fileio-bench"),
                                           qvnbench::torusSideFor(triangles));
    }();
    return files;
}

fs::path inputPath(const std::string& kind)
{
    const qvnbench::SurfaceFiles& files = inputs();
    return kind == "obj" ? files.obj : kind == "glb" ? files.glb : kind == "ply" ? files.ply : files.stl;
}

// The services and settings the program installs before its first command.
void installProgramServices()
{
    qvnx::image::installImageServices();
    qvnx::image::buildGammaDecodeTable();
    qvnx::gltf::installGltfIo();
    qvn::Service<qvnx::ISettingsAccess>::install(std::make_shared<qvnx::settings::SettingsAccess>());
    qvnx::parameters::buildDefaultProfile();
    qvnx::initFileFormats();
}

qvnx::settings::SExport exportEntryFor(const std::string& output)
{
    qvnx::settings::SExport entry;
    if (output == "glb")
        entry.format.emplaceAlternative<1>(qvnx::settings::SGlb{});
    else
        entry.format.emplaceAlternative<0>(qvnx::settings::SGltf{});
    return entry;
}

std::uint64_t peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// Runs one step, records its time and the peak after it; false when the step failed.
template <class Work>
bool timedStep(StepFigures& figures, Step step, Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    figures.seconds[step] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.peakBytes[step] = peakResidentBytes();
    if (!ok)
        std::fprintf(stderr, "the %s step failed\n", kStepNames[step]);
    return ok;
}

// One conversion, in the child: the steps of a load and an export of the program.
bool convert(const Conversion& conversion, const fs::path& input, const fs::path& outputFolder, StepFigures& figures)
{
    try {
        installProgramServices();
        auto* reader = dynamic_cast<qvnx::FileFormatBase*>(qvnx::findFormatByFileName(input.string()));
        const std::string extension = conversion.output;
        qvnx::IFileFormat* writer = qvnx::findFormatByFileName("out." + extension);
        if (!reader || !writer)
            return false;
        const qvnx::settings::SExport entry = exportEntryFor(extension);
        qvn::Metrics metrics;
        qvnx::Asset asset;
        std::unique_ptr<qvnx::Asset> copy;
        return timedStep(figures, kRead, [&] { return reader->read(input.string(), asset).ok(); }) &&
               timedStep(figures, kPostProcess, [&] { return reader->postProcessImport(asset, metrics); }) &&
               timedStep(figures, kPrepare,
                         [&] {
                             copy = qvnx::prepareExportCopy(*writer, asset, entry);
                             return copy->convertMaterialGroupsToGltf();
                         }) &&
               timedStep(figures, kWrite, [&] {
                   const std::string basePath = (outputFolder / "out").string();
                   return writer->write(*copy, outputFolder.string(), basePath, extension, entry, metrics).ok();
               });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "conversion failed: %s\n", error.what());
        return false;
    }
}

// The mean figures of every conversion that ran, for the table at the end.
std::map<std::string, StepFigures>& results()
{
    static std::map<std::string, StepFigures> collected;
    return collected;
}

void BM_Convert(benchmark::State& state)
{
    const Conversion& conversion = kConversions[state.range(0)];
    const fs::path input = inputPath(conversion.input);
    const fs::path outputFolder = qvnbench::benchScratchFolder("qvn-fileio-bench") / "out";
    StepFigures sum;
    std::int64_t runs = 0;
    for (auto _ : state) {
        fs::remove_all(outputFolder);
        fs::create_directories(outputFolder);
        const auto figures = qvnbench::recordFromChild<StepFigures>(
            [&](StepFigures& record) { return convert(conversion, input, outputFolder, record); });
        if (!figures) {
            state.SkipWithError("the conversion failed");
            return;
        }
        double total = 0;
        for (int s = 0; s < kStepCount; ++s) {
            sum.seconds[s] += figures->seconds[s];
            sum.peakBytes[s] = std::max(sum.peakBytes[s], figures->peakBytes[s]);
            total += figures->seconds[s];
        }
        state.SetIterationTime(total);
        ++runs;
    }
    for (int s = 0; s < kStepCount; ++s) {
        sum.seconds[s] /= double(runs);
        state.counters[std::string("s_") + kStepNames[s]] = sum.seconds[s];
        state.counters[std::string("MB_") + kStepNames[s]] = double(sum.peakBytes[s]) / 1e6;
    }
    state.counters["triangles"] = double(inputs().triangles);
    state.counters["inputMB"] = double(fs::file_size(input)) / 1e6;
    results()[conversion.name] = sum;
}

void registerConversions()
{
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(std::size(kConversions)); ++i)
        benchmark::RegisterBenchmark((std::string("BM_Convert/") + kConversions[i].name).c_str(), BM_Convert)
            ->Arg(i)
            ->UseManualTime()
            ->Unit(benchmark::kSecond)
            ->Iterations(qvnbench::iterations(3));
}

// The scoreboard: steps in seconds, the peak after the last step, and the targets.
void printTable()
{
    std::printf("\n%-18s %8s %8s %8s %8s %8s %9s   %-14s %s\n", "conversion", "read", "post", "prepare", "write",
                "total", "peak MB", "target time", "target peak");
    for (const Conversion& conversion : kConversions) {
        const auto found = results().find(conversion.name);
        if (found == results().end())
            continue;
        const StepFigures& figures = found->second;
        double total = 0;
        std::uint64_t peak = 0;
        for (int s = 0; s < kStepCount; ++s) {
            total += figures.seconds[s];
            peak = std::max(peak, figures.peakBytes[s]);
        }
        char timeTarget[32] = "-";
        char peakTarget[32] = "-";
        if (conversion.peerMegabytes > 0) {
            std::snprintf(timeTarget, sizeof timeTarget, "<= %.1f-%.1f s", conversion.peerSecondsLow,
                          conversion.peerSecondsHigh);
            std::snprintf(peakTarget, sizeof peakTarget, "<= %.0f MB", 1.5 * conversion.peerMegabytes);
        }
        std::printf("%-18s %8.3f %8.3f %8.3f %8.3f %8.3f %9.1f   %-14s %s\n", conversion.name, figures.seconds[kRead],
                    figures.seconds[kPostProcess], figures.seconds[kPrepare], figures.seconds[kWrite], total,
                    double(peak) / 1e6, timeTarget, peakTarget);
    }
    std::printf("(%llu triangles; the targets are whole-process figures of the fastest peer on this kind of "
                "machine, for 2,000,000 triangles; scripts/measure-fileio measures whole processes)\n",
                static_cast<unsigned long long>(inputs().triangles));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--write-inputs") {
        try {
            const std::uint64_t triangles = argc >= 4 ? std::stoull(argv[3]) : kFullTriangles;
            fs::create_directories(argv[2]);
            const qvnbench::SurfaceFiles files =
                qvnbench::writeSurfaceFiles(argv[2], qvnbench::torusSideFor(triangles));
            std::printf("%llu triangles in %s\n", static_cast<unsigned long long>(files.triangles), argv[2]);
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    registerConversions();
    return qvnbench::runBenchmarksThen(argc, argv, printTable);
}
