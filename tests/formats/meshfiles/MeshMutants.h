#pragma once

// Damaged copies of the PLY and CTM fixtures for the readers' robustness tests: a reader fed
// with them must give a clear error or a sound asset, never crash, hang or leak. The copies are
// the same for a seed, so a failing case can be replayed from its index.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace meshfiles_test {

// `count` damaged copies of `bytes`, each damaged in one of three ways in turn: one to four
// bytes overwritten with random values or with one bit toggled; one to eight random bytes
// inserted; the bytes cut at a random length (the empty file included).
inline std::vector<std::string> meshMutants(const std::string& bytes, std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    auto below = [&random](std::size_t bound) {
        return bound == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    auto randomByte = [&random]() { return static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random)); };

    std::vector<std::string> mutants;
    mutants.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        std::string mutant = bytes;
        if (index % 3 == 0 && !mutant.empty()) {
            for (std::size_t flips = 1 + below(4); flips > 0; --flips) {
                char& byte = mutant[below(mutant.size())];
                byte = below(2) == 0 ? static_cast<char>(byte ^ static_cast<char>(1u << below(8))) : randomByte();
            }
        } else if (index % 3 == 1) {
            std::string inserted;
            for (std::size_t length = 1 + below(8); length > 0; --length)
                inserted.push_back(randomByte());
            mutant.insert(below(mutant.size() + 1), inserted);
        } else {
            mutant.resize(below(mutant.size()));
        }
        mutants.push_back(std::move(mutant));
    }
    return mutants;
}

} // namespace meshfiles_test
