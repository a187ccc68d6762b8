#pragma once

// The main of a benchmark program that prints a table of its own after the benchmarks.

#include <benchmark/benchmark.h>

namespace qvnbench {

// Runs the benchmarks the command line selects, then `afterwards()`; returns main's exit
// code (1 for an argument the benchmark library does not know).
template <class Afterwards>
int runBenchmarksThen(int argc, char** argv, Afterwards&& afterwards)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    afterwards();
    return 0;
}

} // namespace qvnbench
