#pragma once

// One pseudo-random generator per OpenMP thread for the sampling code, so that parallel
// loops draw numbers without sharing a lock. Each generator starts from the process seed
// plus its thread number; the numbers (and the results built on them) differ between runs
// that use different seeds, as the start-up seed makes them.

#include <cstdint>

namespace qvn {

// The largest value threadRandom15 returns.
inline constexpr std::uint32_t kThreadRandomMax = 32767;

// Sets the process seed. Every thread's generator restarts from seed + its thread number on
// its next draw. The seed starts as the process id plus 4734392, as the start-up seed does.
void seedThreadRandom(std::uint32_t seed);

// The next integer 0 … 32767 of the calling thread's generator.
std::uint32_t threadRandom15();

// threadRandom15() / 32767: a number in [0, 1].
double threadRandomUnit();

} // namespace qvn
