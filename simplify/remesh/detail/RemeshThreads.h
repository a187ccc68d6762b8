#pragma once

// How many threads the remesher's loops use. Results never depend on it (colour classes
// and per-item outputs), only the time does.

#include <omp.h>

#include <algorithm>
#include <cstdint>

namespace qvn {

// Items each thread of a loop should get at least. Below this a thread costs more in the
// team's start and barrier than it saves, and on a busy machine much more: a waiting thread
// whose core is taken holds up every barrier of the pass.
// Tests lower it to run small surfaces on several threads.
inline std::int64_t& remeshItemsPerThread()
{
    static std::int64_t items = 2048;
    return items;
}

// The team size for a loop over items: one thread per remeshItemsPerThread() items, at most
// the configured thread count, at least one.
inline int remeshTeamSize(std::int64_t items)
{
    const std::int64_t wanted = items / std::max<std::int64_t>(1, remeshItemsPerThread());
    return int(std::clamp<std::int64_t>(wanted, 1, std::max(1, omp_get_max_threads())));
}

} // namespace qvn
