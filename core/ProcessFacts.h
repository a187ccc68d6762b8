#pragma once

#include <cstdint>
#include <string>

// What the process knows about itself: its worker thread count, its peak memory and its
// environment.

namespace qvn {

// Sets the OpenMP worker count; a count below 1 means the OpenMP maximum.
void setThreadCount(std::int32_t count);

// Makes the default worker count (defaultThreadCount of core/FreeCores.h: the cores this
// process may run on) the OpenMP maximum, unless OMP_NUM_THREADS chose one. Called once at
// start, before the system settings are applied.
void applyDefaultThreadCount();

// The peak resident size of the process in bytes; 0 when the query fails.
std::uint64_t getPeakMemory();

// True and the value when the variable is set (also when it is empty); otherwise false and
// value is left unchanged.
bool getEnvironmentVariable(const std::string& name, std::string& value);

} // namespace qvn
