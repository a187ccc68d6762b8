#include "core/ProcessFacts.h"

#include <omp.h>
#include <sys/resource.h>

#include <cstdlib>

namespace qvn {

void setThreadCount(std::int32_t count)
{
    if (count < 1)
        count = omp_get_max_threads();
    omp_set_num_threads(count);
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
