/*
 * Makes one damaged copy of a byte sequence per call and leaves the input untouched. Every random
 * choice comes from a single generator that moves on with each draw, so a mutant depends on the
 * seed and on all calls made before it. Adding, dropping or reordering calls therefore changes the
 * mutants that follow.
 */
#pragma once

// Byte-level mutants of a fixture for the glTF reader's robustness test: flipped bytes,
// inserted bytes, truncations, 32-bit words overwritten with extreme values, and numbers of
// the JSON text replaced by extreme ones. Deterministic for a seed.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace gltf_test {

enum class GltfMutation { FlipByte, InsertBytes, Truncate, ExtremeWord, ExtremeJsonNumber };

class GltfMutator {
public:
    explicit GltfMutator(std::uint32_t seed) : random_(seed) {}

    // One mutant of bytes; jsonBegin and jsonEnd bound the JSON text inside them, where the
    // number mutation acts.
    std::vector<std::uint8_t> mutate(const std::vector<std::uint8_t>& bytes, GltfMutation kind, std::size_t jsonBegin,
                                     std::size_t jsonEnd)
    {
        std::vector<std::uint8_t> out = bytes;
        // An empty input comes back as it is, since there would be no position to pick from.
        if (out.empty())
            return out;
        switch (kind) {
        case GltfMutation::FlipByte: {
            // One to three flips. The XOR value is 1 to 255 and never 0, so each flip changes its
            // byte, though two flips on the same byte can cancel out.
            const std::size_t flips = 1 + pick(3);
            for (std::size_t i = 0; i < flips; ++i)
                out[pick(out.size())] ^= static_cast<std::uint8_t>(1 + pick(255));
            break;
        }
        case GltfMutation::InsertBytes: {
            // The position may equal the size, which appends at the end.
            const std::size_t at = pick(out.size() + 1);
            const std::size_t count = 1 + pick(8);
            for (std::size_t i = 0; i < count; ++i)
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(pick(256)));
            break;
        }
        // The new length is 0 to size - 1, so the result is shorter and may be empty.
        case GltfMutation::Truncate: out.resize(pick(out.size())); break;
        case GltfMutation::ExtremeWord: {
            static const std::uint32_t words[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0u, 0x7F800000u, 0xFFFFu};
            const std::uint32_t word = words[pick(std::size(words))];
            // The start leaves room for four bytes and need not be aligned. Inputs under four
            // bytes are overwritten from 0 as far as they reach.
            const std::size_t at = out.size() >= 4 ? pick(out.size() - 3) : 0;
            // Lowest byte first, as GLB stores its words: 0x7F800000 becomes 00 00 80 7F.
            for (std::size_t i = 0; i < 4 && at + i < out.size(); ++i)
                out[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
            break;
        }
        case GltfMutation::ExtremeJsonNumber: {
            static const char* numbers[] = {"4294967295", "2147483648",  "-1",    "0", "99999999999999999999",
                                            "1e308",      "-2147483649", "65535", "3"};
            std::vector<std::size_t> digits;
            // Collects the start of each run of digits. A sign, point or exponent letter is not
            // part of a run, so 12.5 counts as two, and digits inside strings such as "VEC3" count
            // too.
            for (std::size_t i = jsonBegin; i < jsonEnd && i < out.size(); ++i)
                if (out[i] >= '0' && out[i] <= '9' && (i == 0 || out[i - 1] < '0' || out[i - 1] > '9'))
                    digits.push_back(i);
            if (digits.empty())
                break;
            const std::size_t start = digits[pick(digits.size())];
            std::size_t end = start;
            while (end < out.size() && out[end] >= '0' && out[end] <= '9')
                ++end;
            const std::string number = numbers[pick(std::size(numbers))];
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(start), out.begin() + static_cast<std::ptrdiff_t>(end));
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), number.begin(), number.end());
            break;
        }
        }
        return out;
    }

private:
    // Gives 0 to below - 1 inclusive. below must be at least 1, because 0 - 1 would wrap to the
    // largest size.
    std::size_t pick(std::size_t below) { return std::uniform_int_distribution<std::size_t>(0, below - 1)(random_); }

    std::mt19937 random_;
};

} // namespace gltf_test
