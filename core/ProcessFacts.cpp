#include "core/ProcessFacts.h"
#include "core/FreeCores.h"

#include <omp.h>
#include <sys/resource.h>

#include <cstdlib>

namespace qvn {

namespace {

// OpenMP workers wait passively unless the caller's environment chose a wait policy or a
// spin count. By default libgomp lets an idle worker spin for some 300,000 rounds before it
// sleeps: on a busy machine the spinning workers take cores from the threads that have work
// (ours and other programs'), and on an idle one they burn processor time between parallel
// loops. libgomp reads its environment once, in its own constructor; the build links it as a
// static archive, so that constructor runs among the program's, after the C library has set
// up the environment, and this one, of a higher priority, runs before it. The variable stays
// set, so child processes that use OpenMP wait passively too.
__attribute__((constructor(101))) void choosePassiveWaiting()
{
    if (std::getenv("OMP_WAIT_POLICY") == nullptr && std::getenv("GOMP_SPINCOUNT") == nullptr)
        setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
}

} // namespace

void setThreadCount(std::int32_t count)
{
    if (count < 1)
        count = omp_get_max_threads();
    omp_set_num_threads(count);
}

void applyDefaultThreadCount()
{
    if (std::getenv("OMP_NUM_THREADS") == nullptr)
        omp_set_num_threads(defaultThreadCount());
}

std::uint64_t getPeakMemory()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss < 0)
        return 0;
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024u;
}

bool getEnvironmentVariable(const std::string& name, std::string& value)
{
    const char* found = std::getenv(name.c_str());
    if (!found)
        return false;
    value = found;
    return true;
}

} // namespace qvn
