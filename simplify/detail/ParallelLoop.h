#pragma once

// One loop over independent items on the OpenMP threads that qvn::setThreadCount sets. Each
// item must write only its own outputs, so that the result does not depend on the thread
// count. An exception cannot leave an OpenMP region: the first failing item's exception
// (the one of the lowest index) is caught and thrown again after the loop. A single item
// runs on the calling thread: the allocator keeps what another thread frees in that thread's
// arena, which would raise the peak memory for nothing; after a threaded loop those free
// pages are given back.

#include <cstddef>
#include <cstdint>
#include <exception>

#include <malloc.h>

namespace qvn {

template <class Body>
void forEachInParallel(std::size_t count, Body&& body)
{
    std::exception_ptr failure;
    std::size_t failedItem = count;
#pragma omp parallel for schedule(dynamic, 1) if (count > 1)
    for (std::int64_t item = 0; item < std::int64_t(count); ++item) {
        try {
            body(std::size_t(item));
        } catch (...) {
#pragma omp critical(qvn_parallel_loop_failure)
            if (std::size_t(item) < failedItem) {
                failedItem = std::size_t(item);
                failure = std::current_exception();
            }
        }
    }
    // What the worker threads freed stays in their own allocator arenas, where the calling
    // thread cannot reuse it: give those pages back to the system.
    if (count > 1)
        malloc_trim(0);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace qvn
