#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Damaged copies of a fixture for robustness tests: a reader fed with them must give a clear
// error or a sound result, never crash, hang or leak. The mutants are reproducible for a seed,
// so a failing case can be replayed from its index.
namespace qvntest {

// `count` mutants of `bytes`, made in turn by three kinds of damage:
// - flips: one to four bytes replaced by random values (or one bit of a byte toggled),
// - inserts: one to eight random bytes inserted at a random place,
// - truncations: the bytes cut at a random length (the empty file included).
// Every third mutant is of each kind, so a few hundred cases cover all three well.
inline std::vector<std::string> mutations(const std::string& bytes, std::size_t count, std::uint32_t seed)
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
        switch (index % 3) {
        case 0: // flips
            if (!mutant.empty()) {
                const std::size_t flips = 1 + below(4);
                for (std::size_t f = 0; f < flips; ++f) {
                    const std::size_t at = below(mutant.size());
                    if (below(2) == 0)
                        mutant[at] = static_cast<char>(mutant[at] ^ static_cast<char>(1u << below(8)));
                    else
                        mutant[at] = randomByte();
                }
            } else {
                mutant.push_back(randomByte());
            }
            break;
        case 1: { // inserts
            const std::size_t at = below(mutant.size() + 1);
            const std::size_t length = 1 + below(8);
            std::string inserted;
            for (std::size_t i = 0; i < length; ++i)
                inserted.push_back(randomByte());
            mutant.insert(at, inserted);
            break;
        }
        default: // truncations
            mutant.resize(below(mutant.size()));
            break;
        }
        mutants.push_back(std::move(mutant));
    }
    return mutants;
}

} // namespace qvntest
