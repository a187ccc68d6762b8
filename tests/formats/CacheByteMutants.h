#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Damaged copies of a cache file for the robustness run of the cache reader, reproducible for
// a seed: in turn one to four bytes overwritten, one to eight random bytes inserted, and the
// file cut short at a random length.
namespace cachetest {

inline std::vector<std::string> byteMutants(const std::string& bytes, std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    const auto pick = [&random](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound == 0 ? 0 : bound - 1)(random);
    };
    const auto anyByte = [&random] { return static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random)); };
    std::vector<std::string> mutants(count, bytes);
    for (std::size_t i = 0; i < count; ++i) {
        std::string& mutant = mutants[i];
        if (i % 3 == 0 && !mutant.empty()) {
            for (std::size_t n = 1 + pick(4); n > 0; --n)
                mutant[pick(mutant.size())] = anyByte();
        } else if (i % 3 == 1) {
            std::string inserted;
            for (std::size_t n = 1 + pick(8); n > 0; --n)
                inserted.push_back(anyByte());
            mutant.insert(pick(mutant.size() + 1), inserted);
        } else {
            mutant.resize(pick(mutant.size()));
        }
    }
    return mutants;
}

} // namespace cachetest
