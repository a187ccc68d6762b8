// The forward-bijective flattening on generated noisy caps of about 1,000 and 10,000
// triangles (about 1,000 in a smoke run), one thread, next to the isometric method on the same
// chart in the same benchmark: seconds per chart, L-BFGS iterations and evaluations, seconds
// per evaluation, mean and largest angle distortion of both, and the time as a multiple of
// the isometric method's ("x_isometric"; target at most 30 on the large cap, with a lower
// largest distortion). Rerun with
//   qvn_uv_bench --benchmark_filter='BM_ForwardBijective'

#include "asset/Measurements.h"
#include "asset/Mesh.h"
#include "bench/support/Seconds.h"
#include "bench/support/Smoke.h"
#include "core/ProcessFacts.h"
#include "uv/ChartOps.h"
#include "uv/ForwardBijective.h"
#include "uv/Isometric.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>

namespace {

struct CapChart {
    qvn::DoubleVector positions;
    qvn::Chart chart;
};

// A 75 degree cap of the unit sphere, `rings` rings of `segments` quads around a pole fan,
// each point moved along its radius by a smooth noise of 1 %.
CapChart bumpyCap(std::uint32_t rings, std::uint32_t segments)
{
    CapChart cap;
    const auto point = [&](double theta, double phi) {
        const double r = 1.0 + 0.01 * std::sin(9.0 * theta + 5.0 * phi) * std::cos(13.0 * phi);
        for (const double value :
             {r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi), r * std::cos(theta)})
            cap.positions.pushBack(value);
    };
    point(0.0, 0.0);
    const double halfAngle = 75.0 * std::numbers::pi / 180.0;
    for (std::uint32_t j = 1; j <= rings; ++j)
        for (std::uint32_t i = 0; i < segments; ++i)
            point(halfAngle * j / rings, 2.0 * std::numbers::pi * i / segments);
    const auto at = [&](std::uint32_t j, std::uint32_t i) { return 1 + (j - 1) * segments + i % segments; };
    const auto triangle = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        cap.chart.positionIndices.pushBack(a);
        cap.chart.positionIndices.pushBack(b);
        cap.chart.positionIndices.pushBack(c);
    };
    for (std::uint32_t i = 0; i < segments; ++i)
        triangle(0, at(1, i), at(1, i + 1));
    for (std::uint32_t j = 1; j < rings; ++j)
        for (std::uint32_t i = 0; i < segments; ++i) {
            triangle(at(j, i), at(j + 1, i), at(j + 1, i + 1));
            triangle(at(j, i), at(j + 1, i + 1), at(j, i + 1));
        }
    qvn::initChartUvIndices(cap.chart);
    return cap;
}

struct Distortion {
    double mean = 0.0;
    double maximum = 0.0;
};

Distortion distortionOf(const CapChart& cap)
{
    qvnx::Mesh mesh;
    mesh.positions = std::make_shared<qvn::DoubleVector>(cap.positions);
    Distortion d;
    qvnx::computeUvAngleDistortion(mesh, cap.chart.positionIndices, cap.chart.uvIndices, cap.chart.uvs, d.mean,
                                   d.maximum);
    return d;
}

// What the minimiser did during one flattening.
struct MinimiserCounts {
    std::int64_t iterations = 0;
    std::int64_t evaluations = 0;
};
MinimiserCounts counts;

double countingEvaluate(void* instance, const double* x, double* g, std::int32_t n, double step)
{
    ++counts.evaluations;
    return qvn::evaluateBijectiveEnergy(instance, x, g, n, step);
}

std::int32_t countingProgress(void*, const double*, const double*, double, double, double, double, std::int32_t,
                              std::int32_t, std::int32_t)
{
    ++counts.iterations;
    return 0;
}

// lbfgsMinimize with the evaluations and iterations counted (the method's progress function
// only returns 0, so replacing it changes nothing).
std::int32_t countingMinimize(std::int32_t n, double* x, double* fx, qvn::LbfgsEvaluate, qvn::LbfgsProgress,
                              void* instance, const qvn::LbfgsParameters* parameters, qvn::LbfgsLineSearch search)
{
    return qvn::lbfgsMinimize(n, x, fx, countingEvaluate, countingProgress, instance, parameters, search);
}

using qvnbench::secondsSince;

void BM_ForwardBijective(benchmark::State& state)
{
    qvn::setThreadCount(1);
    const bool large = state.range(0) == 1 && !qvnbench::smokeMode();
    const CapChart source = large ? bumpyCap(50, 100) : bumpyCap(16, 32);
    double bijectiveSeconds = 0.0, isometricSeconds = 0.0;
    Distortion bijective, isometric;
    MinimiserCounts total;
    std::int64_t runs = 0;
    for (auto _ : state) {
        CapChart b = source;
        counts = MinimiserCounts{};
        auto start = std::chrono::steady_clock::now();
        const bool ok = qvn::forwardBijectiveParameterize(b.chart, b.positions, countingMinimize).ok();
        const double seconds = secondsSince(start);
        bijectiveSeconds += seconds;
        // The isometric run below is timed apart; the iteration's time is the bijective run's.
        state.SetIterationTime(seconds);
        total.iterations += counts.iterations;
        total.evaluations += counts.evaluations;
        CapChart c = source;
        start = std::chrono::steady_clock::now();
        const bool isoOk = qvn::isometricParameterize(c.chart, c.positions).ok();
        isometricSeconds += secondsSince(start);
        if (!ok || !isoOk) {
            state.SkipWithError("a flattening failed");
            return;
        }
        bijective = distortionOf(b);
        isometric = distortionOf(c);
        ++runs;
    }
    state.counters["triangles"] = double(source.chart.positionIndices.size() / 3);
    state.counters["s_per_chart"] = bijectiveSeconds / double(runs);
    state.counters["iterations"] = double(total.iterations) / double(runs);
    state.counters["evaluations"] = double(total.evaluations) / double(runs);
    state.counters["s_per_evaluation"] = bijectiveSeconds / double(std::max<std::int64_t>(total.evaluations, 1));
    state.counters["iso_s_per_chart"] = isometricSeconds / double(runs);
    state.counters["x_isometric"] = bijectiveSeconds / isometricSeconds;
    state.counters["mean_distortion"] = bijective.mean;
    state.counters["max_distortion"] = bijective.maximum;
    state.counters["iso_mean_distortion"] = isometric.mean;
    state.counters["iso_max_distortion"] = isometric.maximum;
}

} // namespace

BENCHMARK(BM_ForwardBijective)
    ->ArgName("large")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(qvnbench::iterations(3))
    ->UseManualTime();
