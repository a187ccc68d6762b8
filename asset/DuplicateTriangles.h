#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Clean-ups of plain triangle lists (three 32-bit indices per triangle) that the decimator
// runs on its working mesh after welding.

namespace qvn {

// One bit per triangle: bit t is bit t mod 32 of word t / 32.
class TriangleBits {
public:
    TriangleBits() = default;
    explicit TriangleBits(std::size_t bitCount) { resize(bitCount); }

    std::size_t size() const { return bitCount_; }
    void resize(std::size_t bitCount)
    {
        bitCount_ = bitCount;
        words_.resize((bitCount + 31) / 32, 0u);
        if (bitCount % 32 != 0)
            words_.back() &= (1u << (bitCount % 32)) - 1u;
    }
    bool test(std::size_t t) const { return (words_[t / 32] >> (t % 32)) & 1u; }
    void set(std::size_t t, bool value = true)
    {
        const std::uint32_t mask = 1u << (t % 32);
        words_[t / 32] = value ? (words_[t / 32] | mask) : (words_[t / 32] & ~mask);
    }
    void pushBack(bool value)
    {
        resize(bitCount_ + 1);
        set(bitCount_ - 1, value);
    }
    const std::vector<std::uint32_t>& words() const { return words_; }

private:
    std::vector<std::uint32_t> words_;
    std::size_t bitCount_ = 0;
};

// For each triangle in order: one that repeats an earlier triangle's three vertices in the
// same winding becomes degenerate (its second index is set to its first); otherwise, when
// reversedFlags is given (at least one bit per triangle, or it is not used) and an earlier
// triangle has the same vertices in the opposite winding, its bit is set. Other bits stay.
void markDuplicateTriangles(std::vector<std::uint32_t>& indices, TriangleBits* reversedFlags = nullptr);

// Removes every triangle with two equal indices and, when positions (three doubles per
// vertex) are given, every triangle with two exactly equal corner positions (a coordinate
// that is not a number never equals). triangleValues (one per triangle) and triangleFlags
// (one bit per triangle) move along when their length matches the triangle count; a list
// of another length is ignored and left unchanged. A position index beyond the positions
// counts as unequal.
void dropDegenerateTriangles(std::vector<std::uint32_t>& indices, std::vector<std::uint32_t>* triangleValues,
                             const std::vector<double>* positions, TriangleBits* triangleFlags);

} // namespace qvn
