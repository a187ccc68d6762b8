#pragma once

// The thread count of the texture and mesh loops set for the life of one object, for tests
// that compare runs at different thread counts.

#include "core/ProcessFacts.h"

#include <omp.h>

namespace formats_test {

class ScopedThreadCount {
public:
    explicit ScopedThreadCount(int count) : previous_(omp_get_max_threads()) { qvn::setThreadCount(count); }
    ~ScopedThreadCount() { qvn::setThreadCount(previous_); }
    ScopedThreadCount(const ScopedThreadCount&) = delete;
    ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

private:
    int previous_;
};

} // namespace formats_test
