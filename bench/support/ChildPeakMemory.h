#pragma once

#include "bench/support/ChildRun.h"

#include <malloc.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace qvnbench {

// Runs `work` once in a child process and returns the child's peak resident memory in bytes
// (0 when the work fails or the child cannot be started). A fresh process keeps the figure
// free of what the benchmark itself allocates after the fork; the pages the child inherits
// count from the start.
template <typename Work>
std::uint64_t peakMemoryInChild(Work&& work)
{
    std::uint64_t peak = 0;
    const bool ok = runInChild(
        [&](std::uint64_t& childPeak) {
            // The OpenMP thread pool of the parent does not exist in the child, and gcc's
            // runtime would wait for it in the first parallel region: the child works on one
            // thread.
            omp_set_num_threads(1);
            if (!work())
                return false;
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            childPeak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
            return true;
        },
        peak);
    return ok ? peak : 0;
}

// The resident memory a step adds above what the process holds when it starts: the current
// resident size is read at construction, and aboveStart() gives the peak since then minus it.
// Meant for a child process that does one step (runInChild), so that the peak is the step's.
// Free heap memory goes back to the system first, so that the step cannot reuse pages that
// are resident already without the figure seeing them.
class StepMemory {
public:
    StepMemory() : start_((malloc_trim(0), residentBytes())) {}

    std::uint64_t aboveStart() const
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const std::uint64_t peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
        return peak > start_ ? peak - start_ : 0;
    }

    // The process's current resident size (/proc/self/statm), 0 when it cannot be read.
    static std::uint64_t residentBytes()
    {
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr)
            return 0;
        unsigned long long pages = 0, resident = 0;
        const bool read = std::fscanf(statm, "%llu %llu", &pages, &resident) == 2;
        std::fclose(statm);
        return read ? resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
    }

private:
    std::uint64_t start_;
};

} // namespace qvnbench
