#include "asset/IndexUnification.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <utility>

namespace qvn {

IndexTupleLess::IndexTupleLess(const std::vector<const UIntVector*>& indexBuffers)
{
    buffers_.reserve(indexBuffers.size());
    for (const UIntVector* buffer : indexBuffers)
        buffers_.push_back(buffer->data());
}

bool IndexTupleLess::operator()(std::uint32_t cornerA, std::uint32_t cornerB) const
{
    for (const std::uint32_t* buffer : buffers_) {
        if (buffer[cornerA] != buffer[cornerB])
            return buffer[cornerA] < buffer[cornerB];
    }
    return false;
}

bool IndexTupleLess::equivalent(std::uint32_t cornerA, std::uint32_t cornerB) const
{
    for (const std::uint32_t* buffer : buffers_) {
        if (buffer[cornerA] != buffer[cornerB])
            return false;
    }
    return true;
}

namespace {

// Corners in ascending tuple order, with a mark on each sorted position that starts a new
// tuple.
struct SortedTuples {
    std::vector<std::uint32_t> corners;
    std::vector<std::uint8_t> startsNew;
    std::uint64_t distinct = 0;
};

unsigned bitsFor(std::size_t elementCount)
{
    return elementCount <= 1 ? 0u : unsigned(std::bit_width(elementCount - 1));
}

// Stable LSD radix sort of corners by packed tuple keys of `bits` significant bits.
template <class Key>
void radixSort(std::vector<Key>& keys, std::vector<std::uint32_t>& corners, unsigned bits)
{
    constexpr unsigned kDigitBits = 11;
    constexpr std::size_t kRadix = std::size_t(1) << kDigitBits;
    const std::size_t n = keys.size();
    const unsigned passes = (bits + kDigitBits - 1) / kDigitBits;
    std::vector<std::size_t> histogram(std::size_t(passes) * kRadix, 0);
    for (const Key& key : keys) {
        for (unsigned p = 0; p < passes; ++p)
            ++histogram[p * kRadix + std::size_t((key >> (p * kDigitBits)) & Key(kRadix - 1))];
    }
    std::vector<Key> keyScratch(n);
    std::vector<std::uint32_t> cornerScratch(n);
    for (unsigned p = 0; p < passes; ++p) {
        std::size_t* bucket = histogram.data() + p * kRadix;
        // A digit that every key shares leaves the order as it is.
        if (std::find(bucket, bucket + kRadix, n) != bucket + kRadix)
            continue;
        std::size_t offset = 0;
        for (std::size_t d = 0; d < kRadix; ++d)
            offset += std::exchange(bucket[d], offset);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t slot = bucket[std::size_t((keys[i] >> (p * kDigitBits)) & Key(kRadix - 1))]++;
            keyScratch[slot] = keys[i];
            cornerScratch[slot] = corners[i];
        }
        keys.swap(keyScratch);
        corners.swap(cornerScratch);
    }
}

// Packs each corner's tuple into one key, attribute 0 in the highest bits, so that key
// order is tuple order.
template <class Key>
void sortByPackedKeys(const std::vector<const UIntVector*>& indexBuffers, const std::vector<unsigned>& widths,
                      unsigned totalBits, SortedTuples& sorted)
{
    const std::size_t n = indexBuffers[0]->size();
    std::vector<Key> keys(n, Key(0));
    unsigned shift = totalBits;
    for (std::size_t j = 0; j < indexBuffers.size(); ++j) {
        shift -= widths[j];
        if (widths[j] == 0)
            continue;
        const std::uint32_t* indices = indexBuffers[j]->data();
        for (std::size_t c = 0; c < n; ++c)
            keys[c] |= Key(indices[c]) << shift;
    }
    radixSort(keys, sorted.corners, totalBits);
    for (std::size_t p = 0; p < n; ++p)
        sorted.startsNew[p] = (p == 0 || keys[p] != keys[p - 1]) ? 1 : 0;
}

SortedTuples sortByTuple(const std::vector<const UIntVector*>& indexBuffers,
                         const std::vector<DoubleVector*>& valueBuffers, const UIntVector& strides)
{
    const std::size_t k = strides.size();
    const std::size_t n = indexBuffers[0]->size();
    SortedTuples sorted;
    sorted.corners.resize(n);
    for (std::size_t c = 0; c < n; ++c)
        sorted.corners[c] = std::uint32_t(c);
    sorted.startsNew.assign(n, 0);

    std::vector<const UIntVector*> buffers(indexBuffers.begin(), indexBuffers.begin() + std::ptrdiff_t(k));
    std::vector<unsigned> widths(k);
    unsigned totalBits = 0;
    for (std::size_t j = 0; j < k; ++j) {
        widths[j] = bitsFor(valueBuffers[j]->size() / strides[j]);
        totalBits += widths[j];
    }
    if (totalBits <= 64) {
        sortByPackedKeys<std::uint64_t>(buffers, widths, totalBits, sorted);
    } else if (totalBits <= 128) {
        sortByPackedKeys<unsigned __int128>(buffers, widths, totalBits, sorted);
    } else {
        const IndexTupleLess less(buffers);
        std::sort(sorted.corners.begin(), sorted.corners.end(), less);
        for (std::size_t p = 0; p < n; ++p)
            sorted.startsNew[p] = (p == 0 || !less.equivalent(sorted.corners[p - 1], sorted.corners[p])) ? 1 : 0;
    }
    for (std::uint8_t mark : sorted.startsNew)
        sorted.distinct += mark;
    return sorted;
}

} // namespace

Result validateIndexBuffers(const std::vector<const UIntVector*>& indexBuffers,
                            const std::vector<DoubleVector*>& valueBuffers, const UIntVector& strides)
{
    const std::size_t k = strides.size();
    if (k == 0)
        return Result();
    const Result invalid(Result::kInvalidInput);
    if (indexBuffers.size() < k || valueBuffers.size() < k)
        return invalid;
    for (std::size_t j = 0; j < k; ++j) {
        if (!indexBuffers[j] || !valueBuffers[j] || strides[j] == 0)
            return invalid;
        if (indexBuffers[j]->size() != indexBuffers[0]->size())
            return invalid;
    }
    for (std::size_t j = 0; j < k; ++j) {
        const std::size_t elementCount = valueBuffers[j]->size() / strides[j];
        for (std::uint32_t index : *indexBuffers[j]) {
            if (index >= elementCount)
                return invalid;
        }
    }
    return Result();
}

Result unifyIndices(const std::vector<const UIntVector*>& indexBuffers, const std::vector<DoubleVector*>& valueBuffers,
                    const UIntVector& strides, UIntVector& unifiedIndices)
{
    Result valid = validateIndexBuffers(indexBuffers, valueBuffers, strides);
    if (!valid.ok())
        return valid;
    const std::size_t k = strides.size();
    if (k == 0) {
        unifiedIndices.clear();
        return Result();
    }
    const SortedTuples sorted = sortByTuple(indexBuffers, valueBuffers, strides);
    const std::size_t n = sorted.corners.size();

    // The old values move aside; a buffer listed twice is read from its first copy.
    std::vector<std::vector<double>> copies(k);
    for (std::size_t j = 0; j < k; ++j) {
        const auto earlier = std::find(valueBuffers.begin(), valueBuffers.begin() + std::ptrdiff_t(j), valueBuffers[j]);
        if (earlier != valueBuffers.begin() + std::ptrdiff_t(j))
            copies[j] = copies[std::size_t(earlier - valueBuffers.begin())];
        else
            copies[j].swap(valueBuffers[j]->vector());
        valueBuffers[j]->clear();
        valueBuffers[j]->reserve(std::size_t(sorted.distinct) * strides[j]);
    }
    // Written aside so that unifiedIndices may be one of the index buffers.
    std::vector<std::uint32_t> unified(n, 0);

    std::uint32_t vertex = 0;
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint32_t corner = sorted.corners[p];
        if (sorted.startsNew[p]) {
            vertex = p == 0 ? 0 : vertex + 1;
            for (std::size_t j = 0; j < k; ++j) {
                const std::size_t stride = strides[j];
                const double* source = copies[j].data() + stride * std::size_t((*indexBuffers[j])[corner]);
                std::vector<double>& target = valueBuffers[j]->vector();
                target.insert(target.end(), source, source + stride);
            }
        }
        unified[corner] = vertex;
    }
    unifiedIndices.vector().swap(unified);
    return Result();
}

Result countUnifiedVertices(const std::vector<const UIntVector*>& indexBuffers,
                            const std::vector<DoubleVector*>& valueBuffers, const UIntVector& strides,
                            std::uint64_t& count)
{
    Result valid = validateIndexBuffers(indexBuffers, valueBuffers, strides);
    if (!valid.ok())
        return valid;
    count = 0;
    if (strides.empty())
        return Result();
    count = sortByTuple(indexBuffers, valueBuffers, strides).distinct;
    return Result();
}

} // namespace qvn
