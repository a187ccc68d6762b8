// The decimation scoreboard: the generated closed bumpy torus (BumpyTorus.h) of 200,000 and
// 2,000,000 triangles reduced to 10 % and to 1 % of its faces by meshoptimizer's
// meshopt_simplify (the reference; a second row gives it the system's malloc instead of the
// program's operator new, which puts large blocks on huge pages for it as for our
// decimators), by our decimator without attributes, keeping UVs, and keeping UVs and
// normals. The reference and the plain decimator get the welded surface, the
// attribute decimators the surface with its UV seams and hard normal edges. Every step runs
// once, on one thread (--threads=N: on N, 0 the default count, the cores this process may
// run on; meshoptimizer has no threads), in a child process of its own, so that
// - its time is that of the decimation call alone (copies of the input are made before);
// - its memory is the peak resident memory it adds above its input (StepMemory);
// - the two-sided surface distance to the welded input (SurfaceDistance.h, relative to the
//   box diagonal) is measured afterwards on all cores without touching those figures.
// The figures are benchmark counters and, at the end, one table. With QVN_BENCH_SMOKE set
// the surface has 4,000 triangles.
// With --rounds=N every step runs N times, the steps of one size and reduction taking turns
// (reference, plain, UVs, UVs and normals, then again), and the table gives each step's
// fastest run and the spread of its runs: on a machine whose speed drifts from minute to
// minute, the fastest of runs made in turns is the steadiest figure of the code's own speed.
//   qvn_decimation_scoreboard                                  the whole table (minutes)
//   qvn_decimation_scoreboard --benchmark_filter='/200k/'      one size
//   qvn_decimation_scoreboard --rounds=3 --benchmark_filter='/2M/'
//   taskset -c 12-15 qvn_decimation_scoreboard --threads=0 --benchmark_filter='/2M/10%/(meshopt_simplify|plain)/'

#include "bench/decimation/BumpyTorus.h"
#include "bench/decimation/DecimatorRun.h"
#include "bench/decimation/SurfaceDistance.h"
#include "bench/support/ChildPeakMemory.h"
#include "bench/support/ChildRun.h"
#include "bench/support/MeshoptReference.h"
#include "bench/support/Seconds.h"
#include "bench/support/Smoke.h"
#include "core/FreeCores.h"
#include "core/ProcessFacts.h"
#include "simplify/Decimator.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reference is meshopt_simplify with its default allocator, the program's operator new, which
// our decimators use too; ReferenceOnMalloc is the same with the system's malloc, as the peer
// tools run it (bench/support/MeshoptReference.h). The ratios are to Reference.
enum class Decimator { Reference, ReferenceOnMalloc, Plain, Uvs, UvsAndNormals };

const char* decimatorName(Decimator decimator)
{
    switch (decimator) {
    case Decimator::Reference: return "meshopt_simplify";
    case Decimator::ReferenceOnMalloc: return "meshopt (malloc)";
    case Decimator::Plain: return "plain";
    case Decimator::Uvs: return "uvs";
    case Decimator::UvsAndNormals: return "uvs+normals";
    }
    return "?";
}

// What one child reports for its step.
struct StepFigures {
    double seconds = 0.0;
    // The processor time of the step (user and system), which other work on a busy machine
    // stretches less than the wall-clock time.
    double cpuSeconds = 0.0;
    std::uint64_t stepBytes = 0;
    std::uint64_t facesReached = 0;
    qvnbench::SurfaceDistance distance;
    char message[160] = {};
};

struct Row {
    std::uint64_t triangles = 0;
    double fraction = 0.0;
    Decimator decimator = Decimator::Reference;
    bool ok = false;
    StepFigures figures;
    // Over the rounds of the step (one row per round until the table combines them): how many
    // ran, and the slowest one's processor time.
    int runs = 1;
    double slowestCpuSeconds = 0.0;
};

// Both forms of the surface of one size, made in the benchmark's process before the first
// step of that size forks, so that no child spends its time or memory making them.
struct Surfaces {
    std::uint64_t requested = 0;
    qvnbench::WeldedSurface welded;
    qvnbench::AttributedSurface attributed;
};

const Surfaces& surfacesOf(std::uint64_t requestedTriangles)
{
    static std::unique_ptr<Surfaces> current;
    if (!current || current->requested != requestedTriangles) {
        current.reset(); // free the previous size first
        current = std::make_unique<Surfaces>();
        const qvnbench::TorusGrid grid = qvnbench::torusGridFor(requestedTriangles);
        current->requested = requestedTriangles;
        current->welded = qvnbench::makeWeldedTorus(grid);
        current->attributed = qvnbench::makeAttributedTorus(grid);
    }
    return *current;
}

std::vector<Row>& rows()
{
    static std::vector<Row> recorded;
    return recorded;
}

void setMessage(StepFigures& figures, const std::string& text)
{
    std::snprintf(figures.message, sizeof figures.message, "%s", text.c_str());
}

using Clock = std::chrono::steady_clock;

using qvnbench::secondsSince;

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// The reference step: float positions, a target index count of 3 x the target faces, a
// target error of 1 (only the count stops it) and no options. It moves no vertex, so the
// result uses the input's positions.
bool referenceStep(const Surfaces& surfaces, std::uint64_t target, StepFigures& figures,
                   std::vector<double>& resultPositions, std::vector<std::uint32_t>& resultIndices)
{
    const std::vector<float> positions(surfaces.welded.positions.begin(), surfaces.welded.positions.end());
    const std::vector<std::uint32_t>& indices = surfaces.welded.indices;
    const qvnbench::StepMemory memory;
    const double cpuStart = processCpuSeconds();
    const Clock::time_point start = Clock::now();
    std::vector<std::uint32_t> destination(indices.size());
    const std::size_t count =
        meshopt_simplify(destination.data(), indices.data(), indices.size(), positions.data(), positions.size() / 3,
                         3 * sizeof(float), std::size_t(3 * target), 1.0f, 0, nullptr);
    destination.resize(count);
    figures.seconds = secondsSince(start);
    figures.cpuSeconds = processCpuSeconds() - cpuStart;
    figures.stepBytes = memory.aboveStart();
    resultPositions = surfaces.welded.positions;
    resultIndices = std::move(destination);
    return true;
}

// One of our decimators through decimateMesh, as the decimation driver calls it for one
// combined mesh, with the parameters of the default decimation switches.
bool decimatorStep(const Surfaces& surfaces, Decimator decimator, std::uint64_t target, StepFigures& figures,
                   std::vector<double>& resultPositions, std::vector<std::uint32_t>& resultIndices)
{
    const bool attributed = decimator != Decimator::Plain;
    qvn::DoubleVector positions;
    qvn::UIntVector indices;
    qvn::DoubleVector uvs;
    qvn::DoubleVector normals;
    positions.vector() = attributed ? surfaces.attributed.positions : surfaces.welded.positions;
    indices.vector() = attributed ? surfaces.attributed.indices : surfaces.welded.indices;
    if (attributed)
        uvs.vector() = surfaces.attributed.uvs;
    if (decimator == Decimator::UvsAndNormals)
        normals.vector() = surfaces.attributed.normals;
    qvn::SimplificationParams params = benchRunParameters(target);
    qvn::Metrics metrics;

    const qvnbench::StepMemory memory;
    const double cpuStart = processCpuSeconds();
    const Clock::time_point start = Clock::now();
    const qvn::Result result = qvn::decimateMesh(indices, positions, attributed ? &uvs : nullptr,
                                                 decimator == Decimator::UvsAndNormals ? &normals : nullptr, params,
                                                 nullptr, nullptr, nullptr, metrics);
    figures.seconds = secondsSince(start);
    figures.cpuSeconds = processCpuSeconds() - cpuStart;
    figures.stepBytes = memory.aboveStart();
    if (!result.ok()) {
        setMessage(figures, std::string("decimation failed: ") + result.message());
        return false;
    }
    resultPositions = std::move(positions.vector());
    resultIndices = std::move(indices.vector());
    return true;
}

// The threads each step runs on (--threads=N; 1 without it, 0 the default count: the cores
// this process may run on).
int& stepThreads()
{
    static int threads = 1;
    return threads;
}

// The whole of one row, run in the child: the step on stepThreads() threads, then the
// distances on all cores.
bool measureStep(const Surfaces& surfaces, Decimator decimator, std::uint64_t target, StepFigures& figures)
{
    qvn::setThreadCount(stepThreads());
    std::vector<double> resultPositions;
    std::vector<std::uint32_t> resultIndices;
    if (decimator == Decimator::ReferenceOnMalloc)
        qvnbench::useSystemAllocatorForMeshopt();
    const bool reference = decimator == Decimator::Reference || decimator == Decimator::ReferenceOnMalloc;
    const bool stepped = reference
                             ? referenceStep(surfaces, target, figures, resultPositions, resultIndices)
                             : decimatorStep(surfaces, decimator, target, figures, resultPositions, resultIndices);
    if (!stepped)
        return false;
    figures.facesReached = resultIndices.size() / 3;
    // Every core by count: a count of 0 would keep the one thread set above (OpenMP's
    // maximum is the count last set).
    qvn::setThreadCount(std::int32_t(std::max(1u, std::thread::hardware_concurrency())));
    std::string message;
    if (!qvnbench::measureSurfaceDistance(surfaces.welded.positions, surfaces.welded.indices, resultPositions,
                                          resultIndices, figures.distance, message)) {
        setMessage(figures, "distance measure failed: " + message);
        return false;
    }
    return true;
}

// The reference row of the same size and reduction in `list`, when it has run.
const Row* referenceOf(const Row& row, const std::vector<Row>& list)
{
    for (const Row& other : list)
        if (other.ok && other.decimator == Decimator::Reference && other.triangles == row.triangles &&
            other.fraction == row.fraction)
            return &other;
    return nullptr;
}

void runRow(benchmark::State& state, std::uint64_t requestedTriangles, double fraction, Decimator decimator)
{
    const Surfaces& surfaces = surfacesOf(requestedTriangles);
    Row row;
    row.triangles = surfaces.welded.indices.size() / 3;
    row.fraction = fraction;
    row.decimator = decimator;
    const auto target = std::uint64_t(fraction * double(row.triangles));
    for (auto _ : state) {
        row.ok = qvnbench::runInChild(
            [&](StepFigures& figures) { return measureStep(surfaces, decimator, target, figures); }, row.figures);
        if (!row.ok && row.figures.message[0] == '\0')
            setMessage(row.figures, "the measuring child process failed");
        state.SetIterationTime(row.figures.seconds);
    }
    row.slowestCpuSeconds = row.figures.cpuSeconds;
    rows().push_back(row);
    if (!row.ok) {
        state.SkipWithError(row.figures.message);
        return;
    }
    const StepFigures& figures = row.figures;
    state.counters["triangles"] = double(row.triangles);
    state.counters["targetFaces"] = double(target);
    state.counters["facesReached"] = double(figures.facesReached);
    state.counters["seconds"] = figures.seconds;
    state.counters["cpuSeconds"] = figures.cpuSeconds;
    if (const Row* reference = referenceOf(row, rows()); reference != nullptr && reference->figures.seconds > 0.0)
        state.counters["timeRatio"] = figures.seconds / reference->figures.seconds;
    if (const Row* reference = referenceOf(row, rows()); reference != nullptr && reference->figures.cpuSeconds > 0.0)
        state.counters["cpuRatio"] = figures.cpuSeconds / reference->figures.cpuSeconds;
    state.counters["stepMB"] = double(figures.stepBytes) / 1e6;
    state.counters["meanDistance"] = figures.distance.twoSidedMean();
    state.counters["maxDistance"] = figures.distance.twoSidedMax();
}

std::string percentLabel(double fraction) { return std::to_string(int(std::lround(fraction * 100.0))) + "%"; }

std::string sizeLabel(std::uint64_t triangles)
{
    return triangles % 1000000 == 0 ? std::to_string(triangles / 1000000) + "M"
                                    : std::to_string(triangles / 1000) + "k";
}

void registerRows(int rounds)
{
    const std::vector<std::uint64_t> sizes =
        qvnbench::smokeSize(std::vector<std::uint64_t>{200000, 2000000}, std::vector<std::uint64_t>{4000});
    const Decimator decimators[] = {Decimator::Reference, Decimator::ReferenceOnMalloc, Decimator::Plain,
                                    Decimator::Uvs, Decimator::UvsAndNormals};
    for (const std::uint64_t size : sizes) {
        for (const double fraction : {0.10, 0.01}) {
            // The reference first: the rows after it give their time as a multiple of its.
            for (int round = 1; round <= rounds; ++round)
                for (const Decimator decimator : decimators) {
                    const std::string name = "Scoreboard/" + sizeLabel(size) + "/" + percentLabel(fraction) + "/" +
                                             decimatorName(decimator) +
                                             (rounds > 1 ? "/round:" + std::to_string(round) : std::string());
                    benchmark::RegisterBenchmark(
                        name.c_str(), [=](benchmark::State& state) { runRow(state, size, fraction, decimator); })
                        ->Unit(benchmark::kMillisecond)
                        ->Iterations(1)
                        ->UseManualTime();
                }
        }
    }
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return file ? one + " " + five + " " + fifteen : "unknown";
}

// The rows with the rounds of each step combined: its fastest run by processor time (whose
// wall-clock time goes with it), the slowest run's processor time, the largest step memory.
// A step with a failed round is shown failed.
std::vector<Row> combinedRows()
{
    std::vector<Row> combined;
    for (const Row& row : rows()) {
        auto same = std::find_if(combined.begin(), combined.end(), [&](const Row& c) {
            return c.triangles == row.triangles && c.fraction == row.fraction && c.decimator == row.decimator;
        });
        if (same == combined.end()) {
            combined.push_back(row);
            continue;
        }
        if (!same->ok)
            continue;
        if (!row.ok) {
            *same = row;
            continue;
        }
        ++same->runs;
        same->slowestCpuSeconds = std::max(same->slowestCpuSeconds, row.figures.cpuSeconds);
        const std::uint64_t stepBytes = std::max(same->figures.stepBytes, row.figures.stepBytes);
        if (row.figures.cpuSeconds < same->figures.cpuSeconds) {
            same->figures.seconds = row.figures.seconds;
            same->figures.cpuSeconds = row.figures.cpuSeconds;
        }
        same->figures.stepBytes = stepBytes;
    }
    return combined;
}

void printTable(std::ostream& out)
{
    const std::vector<Row> table = combinedRows();
    const bool withRounds =
        std::any_of(table.begin(), table.end(), [](const Row& row) { return row.ok && row.runs > 1; });
    out << "\nDecimation scoreboard: " << std::thread::hardware_concurrency() << " cores, load average "
        << loadAverage() << "\n"
        << stepThreads() << (stepThreads() == 1 ? " thread" : " threads")
        << " per step (meshopt_simplify runs on one); step MB = peak resident memory the step adds above its input "
           "(fresh child\n"
        << "process); distances two-sided, relative to the box diagonal: mean = average of the two directed\n"
        << "means, max = larger of the two directed maxima; x ref = multiple of meshopt_simplify's figure;\n"
        << "cpu s = processor time of the step, less stretched than seconds when the machine is busy.\n";
    if (withRounds)
        out << "Each step ran in turns with the others of its size and reduction; its fastest run by cpu s\n"
            << "is shown, and spread = slowest cpu s / fastest cpu s over its runs.\n";
    out << "\n";
    char line[256];
    std::snprintf(line, sizeof line, "%10s %6s %-17s %9s %7s %8s %7s %9s %7s %9s %10s %10s %7s %7s%s\n", "triangles",
                  "target", "decimator", "seconds", "x ref", "cpu s", "x ref", "step MB", "B/tri", "faces", "mean dist",
                  "max dist", "mean/r", "max/r", withRounds ? "  runs  spread" : "");
    out << line;
    for (const Row& row : table) {
        const std::string target = percentLabel(row.fraction);
        if (!row.ok) {
            std::snprintf(line, sizeof line, "%10llu %6s %-17s FAILED: %s\n", (unsigned long long)row.triangles,
                          target.c_str(), decimatorName(row.decimator), row.figures.message);
            out << line;
            continue;
        }
        const StepFigures& f = row.figures;
        const Row* reference = referenceOf(row, table);
        const auto ratio = [&](double value, double referenceValue) {
            char text[16];
            if (reference == nullptr || !(referenceValue > 0.0))
                std::snprintf(text, sizeof text, "-");
            else
                std::snprintf(text, sizeof text, "%.2f", value / referenceValue);
            return std::string(text);
        };
        const std::string timeRatio = ratio(f.seconds, reference ? reference->figures.seconds : 0.0);
        const std::string cpuRatio = ratio(f.cpuSeconds, reference ? reference->figures.cpuSeconds : 0.0);
        const std::string meanRatio =
            ratio(f.distance.twoSidedMean(), reference ? reference->figures.distance.twoSidedMean() : 0.0);
        const std::string maxRatio =
            ratio(f.distance.twoSidedMax(), reference ? reference->figures.distance.twoSidedMax() : 0.0);
        char rounds[32] = "";
        if (withRounds)
            std::snprintf(rounds, sizeof rounds, "  %4d  %6.2f", row.runs,
                          f.cpuSeconds > 0.0 ? row.slowestCpuSeconds / f.cpuSeconds : 1.0);
        std::snprintf(line, sizeof line,
                      "%10llu %6s %-17s %9.3f %7s %8.3f %7s %9.1f %7.1f %9llu %10.3e %10.3e %7s %7s%s\n",
                      (unsigned long long)row.triangles, target.c_str(), decimatorName(row.decimator), f.seconds,
                      timeRatio.c_str(), f.cpuSeconds, cpuRatio.c_str(), double(f.stepBytes) / 1e6,
                      double(f.stepBytes) / double(row.triangles), (unsigned long long)f.facesReached,
                      f.distance.twoSidedMean(), f.distance.twoSidedMax(), meanRatio.c_str(), maxRatio.c_str(), rounds);
        out << line;
    }
}

// How each step's time grows from the smallest size to the largest, beside the growth that
// n log n would allow.
void printGrowth(std::ostream& out)
{
    bool header = false;
    const std::vector<Row> table = combinedRows();
    for (const Row& small : table) {
        for (const Row& large : table) {
            if (!small.ok || !large.ok || small.decimator != large.decimator || small.fraction != large.fraction ||
                !(large.triangles > small.triangles) || !(small.figures.seconds > 0.0))
                continue;
            const double n = double(large.triangles) / double(small.triangles);
            const double allowed = n * std::log(double(large.triangles)) / std::log(double(small.triangles));
            if (!header) {
                out << "\ntime growth with the input size (n log n allows the figure in brackets):\n";
                header = true;
            }
            char line[160];
            std::snprintf(line, sizeof line, "  %-17s %4s  %llu -> %llu triangles: x %.2f (%.2f)\n",
                          decimatorName(small.decimator), percentLabel(small.fraction).c_str(),
                          (unsigned long long)small.triangles, (unsigned long long)large.triangles,
                          large.figures.seconds / small.figures.seconds, allowed);
            out << line;
        }
    }
}

} // namespace

// Takes `prefix`N (low to high) out of the arguments: `fallback` without it, -1 when it is
// malformed.
int takeCountArgument(int& argc, char** argv, const char* prefix, int low, int high, int fallback)
{
    int count = fallback;
    int kept = 1;
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], prefix, std::strlen(prefix)) != 0) {
            argv[kept++] = argv[k];
            continue;
        }
        char* end = nullptr;
        const long value = std::strtol(argv[k] + std::strlen(prefix), &end, 10);
        if (end == argv[k] + std::strlen(prefix) || *end != '\0' || value < low || value > high)
            return -1;
        count = int(value);
    }
    argc = kept;
    argv[argc] = nullptr;
    return count;
}

int main(int argc, char** argv)
{
    const int rounds = takeCountArgument(argc, argv, "--rounds=", 1, 20, 1);
    if (rounds < 0) {
        std::cerr << "qvn_decimation_scoreboard: --rounds takes a whole number from 1 to 20\n";
        return 1;
    }
    const int threads = takeCountArgument(argc, argv, "--threads=", 0, 1024, 1);
    if (threads < 0) {
        std::cerr << "qvn_decimation_scoreboard: --threads takes a whole number from 0 to 1024\n";
        return 1;
    }
    stepThreads() = threads > 0 ? threads : qvn::defaultThreadCount();
    registerRows(rounds);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    printTable(std::cout);
    printGrowth(std::cout);
    benchmark::Shutdown();
    bool allOk = true;
    for (const Row& row : rows())
        allOk = allOk && row.ok;
    return allOk ? 0 : 1;
}
