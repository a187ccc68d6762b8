#pragma once

// The one process-wide critical section under which parallel loops log, report progress
// and update shared accumulators.
#define QVN_CRITICAL _Pragma("omp critical(qvn_global)")
