// The four chart flattenings on generated charts: one disc-topology patch of 19,900 triangles
// (a hemisphere with a radial noise of 0.4 % of its radius; 276 triangles in a smoke run) and 1,000 small
// caps of 190 triangles each (5 in a smoke run), one thread. Each method reports charts and
// triangles per second and the mean and largest angle distortion of its layouts
// (computeUvAngleDistortion); the isometric method its iteration count, the conformal method
// its Newton steps and the time per step. BM_PatchSparseLuSolve times one SparseLU analyse,
// factorise and solve (u and v) of the patch's fixed-boundary system, the cost no linear
// method can avoid; the patch benchmarks give their time as a multiple of it ("x_solve";
// for the isometric method also one iteration's share, "iteration_x_solve"). BM_IsometricScale
// runs the isometric method on the patch at scale 1 and at scale 1000. Rerun with
//   qvn_uv_bench --benchmark_filter='BM_Patch|BM_SmallCharts|BM_IsometricScale'

#include "asset/Measurements.h"
#include "asset/Mesh.h"
#include "bench/support/Seconds.h"
#include "bench/support/Smoke.h"
#include "uv/ChartOps.h"
#include "uv/Conformal.h"
#include "uv/FastConformal.h"
#include "uv/FixedBoundary.h"
#include "uv/Isometric.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// A chart over positions of its own.
struct BenchChart {
    qvn::DoubleVector positions;
    qvn::Chart chart;
};

// The cap of the unit sphere within halfAngle of the pole, `rings` rings of `segments` quads
// (a fan at the pole), each point moved along its radius by a smooth noise of amplitude
// `noise`, scaled by `scale`. Outward-facing triangles, UV vertices numbered, UVs 0.
BenchChart noisyCap(double halfAngle, std::uint32_t rings, std::uint32_t segments, double noise, double phase,
                    double scale)
{
    BenchChart b;
    const auto addPoint = [&](double theta, double phi) {
        const double r =
            scale *
            (1.0 + noise * (std::sin(7.0 * theta + 3.0 * phi + phase) + std::sin(23.0 * theta) * std::cos(17.0 * phi)));
        b.positions.pushBack(r * std::sin(theta) * std::cos(phi));
        b.positions.pushBack(r * std::sin(theta) * std::sin(phi));
        b.positions.pushBack(r * std::cos(theta));
    };
    addPoint(0.0, 0.0);
    for (std::uint32_t j = 1; j <= rings; ++j)
        for (std::uint32_t i = 0; i < segments; ++i)
            addPoint(halfAngle * j / rings, 2.0 * std::numbers::pi * i / segments);
    const auto ring = [&](std::uint32_t j, std::uint32_t i) { return 1 + (j - 1) * segments + i % segments; };
    const auto addTriangle = [&](std::uint32_t a, std::uint32_t c, std::uint32_t d) {
        for (const std::uint32_t v : {a, c, d})
            b.chart.positionIndices.pushBack(v);
    };
    for (std::uint32_t i = 0; i < segments; ++i)
        addTriangle(0, ring(1, i), ring(1, i + 1));
    for (std::uint32_t j = 1; j < rings; ++j)
        for (std::uint32_t i = 0; i < segments; ++i) {
            addTriangle(ring(j, i), ring(j + 1, i), ring(j + 1, i + 1));
            addTriangle(ring(j, i), ring(j + 1, i + 1), ring(j, i + 1));
        }
    qvn::initChartUvIndices(b.chart);
    return b;
}

BenchChart hemisphere(double scale)
{
    const std::uint32_t n = qvnbench::smokeSize(100u, 12u);
    // A noise of a quarter of the ring spacing: rough, but with no folded triangle.
    return noisyCap(std::numbers::pi / 2.0, n, n, 0.004, 0.0, scale);
}

const BenchChart& patch()
{
    static const BenchChart chart = hemisphere(1.0);
    return chart;
}

const std::vector<BenchChart>& smallCharts()
{
    static const std::vector<BenchChart> charts = [] {
        std::vector<BenchChart> result;
        const int count = qvnbench::smokeSize(1000, 5);
        for (int k = 0; k < count; ++k)
            result.push_back(noisyCap(0.6 + 0.9 * (k % 10) / 10.0, 10, 10, 0.005 * (k % 7), 0.1 * k, 1.0 + 0.01 * k));
        return result;
    }();
    return charts;
}

using qvnbench::secondsSince;

// One analyse, factorise and solve for u and v of the patch's fixed-boundary system.
double sparseLuSolveSeconds(const qvn::MeanValueSystem& system)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(system.entries.size());
    for (const qvn::SparseEntry& e : system.entries)
        triplets.emplace_back(e.row, e.column, e.value);
    const auto n = Eigen::Index(system.size);
    Eigen::SparseMatrix<double> matrix{n, n};
    matrix.setFromTriplets(triplets.begin(), triplets.end());
    matrix.makeCompressed();
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> solver;
    solver.analyzePattern(matrix);
    solver.factorize(matrix);
    const Eigen::VectorXd u = solver.solve(Eigen::Map<const Eigen::VectorXd>(system.rhsU.data(), n));
    const Eigen::VectorXd v = solver.solve(Eigen::Map<const Eigen::VectorXd>(system.rhsV.data(), n));
    benchmark::DoNotOptimize(u.data());
    benchmark::DoNotOptimize(v.data());
    return secondsSince(start);
}

const qvn::MeanValueSystem& patchSystem()
{
    static const qvn::MeanValueSystem system = [] {
        qvn::MeanValueSystem s;
        BenchChart copy = patch();
        qvn::buildMeanValueSystem(copy.chart, copy.positions, s);
        return s;
    }();
    return system;
}

// The fastest of five solves, the reference of the ratios.
double referenceSolveSeconds()
{
    static const double seconds = [] {
        double best = 1e300;
        for (int k = 0; k < 5; ++k)
            best = std::min(best, sparseLuSolveSeconds(patchSystem()));
        return best;
    }();
    return seconds;
}

// The fastest of five fixed-boundary runs on the patch: the start of the isometric method.
double referenceFixedBoundarySeconds()
{
    static const double seconds = [] {
        double best = 1e300;
        for (int k = 0; k < 5; ++k) {
            BenchChart copy = patch();
            const auto start = std::chrono::steady_clock::now();
            qvn::fixedBoundaryParameterize(copy.chart, copy.positions);
            best = std::min(best, secondsSince(start));
        }
        return best;
    }();
    return seconds;
}

// What one method run did, beyond its layout.
struct RunFacts {
    bool ok = false;
    std::uint32_t iterations = 0;
    std::uint32_t newtonSteps = 0;
};

struct Method {
    const char* name;
    std::function<RunFacts(qvn::Chart&, const qvn::DoubleVector&)> run;
};

const std::vector<Method>& methods()
{
    static const std::vector<Method> list = {
        {"fixedBoundary",
         [](qvn::Chart& c, const qvn::DoubleVector& p) {
             return RunFacts{qvn::fixedBoundaryParameterize(c, p).ok(), 0, 0};
         }},
        {"fastConformal",
         [](qvn::Chart& c, const qvn::DoubleVector& p) {
             return RunFacts{qvn::fastConformalParameterize(c, p).ok(), 0, 0};
         }},
        {"isometric",
         [](qvn::Chart& c, const qvn::DoubleVector& p) {
             RunFacts facts;
             facts.ok = qvn::isometricParameterizeCounted(c, p, facts.iterations).ok();
             return facts;
         }},
        {"conformal",
         [](qvn::Chart& c, const qvn::DoubleVector& p) {
             qvn::AngleFlatteningReport report;
             RunFacts facts;
             facts.ok = qvn::conformalParameterizeReported(c, p, report).ok();
             facts.newtonSteps = report.newtonSteps;
             return facts;
         }},
    };
    return list;
}

// Mean and largest angle distortion over charts: the mean of the charts' means weighted by
// their triangle counts, and the largest value of any chart.
struct DistortionSum {
    double weightedMean = 0.0;
    double maximum = 0.0;
    double triangles = 0.0;
    std::uint64_t failed = 0;

    void add(const BenchChart& b)
    {
        qvnx::Mesh mesh;
        mesh.positions = std::make_shared<qvn::DoubleVector>(b.positions);
        double mean = 0.0, maximum = 0.0;
        if (!qvnx::computeUvAngleDistortion(mesh, b.chart.positionIndices, b.chart.uvIndices, b.chart.uvs, mean,
                                            maximum)
                 .ok())
            return;
        const double t = double(b.chart.positionIndices.size() / 3);
        weightedMean += mean * t;
        triangles += t;
        this->maximum = std::max(this->maximum, maximum);
    }
    double mean() const { return triangles > 0 ? weightedMean / triangles : 0.0; }
};

void BM_PatchSparseLuSolve(benchmark::State& state)
{
    const qvn::MeanValueSystem& system = patchSystem();
    for (auto _ : state)
        sparseLuSolveSeconds(system);
    state.counters["unknowns"] = double(system.size);
    state.counters["triangles/s"] = benchmark::Counter(double(patch().chart.positionIndices.size() / 3),
                                                       benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PatchSparseLuSolve)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(10));

// One method on the patch; the argument indexes methods().
void BM_Patch(benchmark::State& state)
{
    const Method& method = methods()[std::size_t(state.range(0))];
    state.SetLabel(method.name);
    const double solve = referenceSolveSeconds();
    const double fixedBoundary = referenceFixedBoundarySeconds();
    double total = 0.0;
    RunFacts facts;
    BenchChart result;
    for (auto _ : state) {
        state.PauseTiming();
        BenchChart copy = patch();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        facts = method.run(copy.chart, copy.positions);
        total += secondsSince(start);
        state.PauseTiming();
        result = std::move(copy);
        state.ResumeTiming();
    }
    const double perRun = total / double(state.iterations());
    DistortionSum distortion;
    distortion.add(result);
    const double triangles = double(patch().chart.positionIndices.size() / 3);
    state.counters["ok"] = facts.ok ? 1 : 0;
    state.counters["charts/s"] = 1.0 / perRun;
    state.counters["triangles/s"] = triangles / perRun;
    state.counters["distortion_mean"] = distortion.mean();
    state.counters["distortion_max"] = distortion.maximum;
    state.counters["x_solve"] = perRun / solve;
    if (facts.iterations > 0) {
        state.counters["iterations"] = facts.iterations;
        state.counters["iteration_x_solve"] = (perRun - fixedBoundary) / facts.iterations / solve;
    }
    if (std::string(method.name) == "conformal") {
        state.counters["newton_steps"] = facts.newtonSteps;
        if (facts.newtonSteps > 0)
            state.counters["ms_per_step"] = 1e3 * perRun / facts.newtonSteps;
    }
}
BENCHMARK(BM_Patch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(3));

// One method on every small chart in turn, on one thread.
void BM_SmallCharts(benchmark::State& state)
{
    const Method& method = methods()[std::size_t(state.range(0))];
    state.SetLabel(method.name);
    const std::vector<BenchChart>& charts = smallCharts();
    double total = 0.0, triangles = 0.0, failed = 0.0, steps = 0.0;
    std::vector<BenchChart> results;
    for (auto _ : state) {
        state.PauseTiming();
        results = charts;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (BenchChart& b : results) {
            const RunFacts facts = method.run(b.chart, b.positions);
            failed += facts.ok ? 0 : 1;
            steps += facts.iterations + facts.newtonSteps;
        }
        total += secondsSince(start);
    }
    DistortionSum distortion;
    for (const BenchChart& b : results) {
        distortion.add(b);
        triangles += double(b.chart.positionIndices.size() / 3);
    }
    const double perRun = total / double(state.iterations());
    const double runs = double(state.iterations());
    state.counters["charts/s"] = double(charts.size()) / perRun;
    state.counters["triangles/s"] = triangles / perRun;
    state.counters["distortion_mean"] = distortion.mean();
    state.counters["distortion_max"] = distortion.maximum;
    state.counters["failed"] = failed / runs;
    if (steps > 0)
        state.counters["steps_per_chart"] = steps / runs / double(charts.size());
}
BENCHMARK(BM_SmallCharts)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(2));

// The isometric method on the patch at scale 1 and 1000: the stop test on the energy change
// is absolute, so the iteration count depends on the model's units.
void BM_IsometricScale(benchmark::State& state)
{
    const BenchChart scaled = hemisphere(double(state.range(0)));
    std::uint32_t iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BenchChart copy = scaled;
        state.ResumeTiming();
        qvn::isometricParameterizeCounted(copy.chart, copy.positions, iterations);
    }
    state.counters["iterations"] = iterations;
}
BENCHMARK(BM_IsometricScale)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

} // namespace
