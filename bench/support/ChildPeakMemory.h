#pragma once

#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace qvnbench {

// Runs `work` once in a child process and returns the child's peak resident memory in bytes
// (0 when the work fails or the child cannot be started). A fresh process keeps the figure
// free of what the benchmark itself has allocated before.
template <typename Work>
std::uint64_t peakMemoryInChild(Work&& work)
{
    int channel[2];
    if (pipe(channel) != 0)
        return 0;
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return 0;
    }
    if (child == 0) {
        close(channel[0]);
        // The OpenMP thread pool of the parent does not exist in the child, and gcc's runtime
        // would wait for it in the first parallel region: the child works on one thread.
        omp_set_num_threads(1);
        const bool ok = work();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const std::uint64_t peak = ok ? static_cast<std::uint64_t>(usage.ru_maxrss) * 1024 : 0;
        if (::write(channel[1], &peak, sizeof peak) != sizeof peak)
            std::_Exit(1);
        std::_Exit(0);
    }
    close(channel[1]);
    std::uint64_t peak = 0;
    if (::read(channel[0], &peak, sizeof peak) != sizeof peak)
        peak = 0;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return peak;
}

} // namespace qvnbench
