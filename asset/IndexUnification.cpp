#include "asset/IndexUnification.h"

#include "core/HugePages.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <optional>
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

// Corners per unification below which threads cost more than they save.
constexpr std::size_t kParallelCorners = 100000;
constexpr std::uint32_t kUnused = 0xffffffffu;

// The value buffers as the unification reads them.
using ValueList = std::vector<const DoubleVector*>;

// Whether one pass over the first attribute's elements (a count per element) costs little
// next to the corners: fewer elements than about two per corner.
bool firstElementsAreFew(std::size_t firstCount, std::size_t cornerCount)
{
    return firstCount <= 2 * cornerCount + 1024;
}

// Corners in ascending tuple order, with a mark on each sorted position that starts a new
// tuple.
struct SortedTuples {
    std::vector<std::uint32_t> corners;
    std::vector<std::uint8_t> startsNew;
    std::uint64_t distinct = 0;
};

void countStarts(SortedTuples& sorted)
{
    for (std::uint8_t mark : sorted.startsNew)
        sorted.distinct += mark;
}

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

// Sorts the corners by the first attribute's index with one counting pass, then each run
// of corners that share it by the other indices. Equal tuples end up adjacent whatever
// order they come in, so the runs sort independently (on several threads for big inputs).
void sortByFirstIndexThenRest(const std::vector<const UIntVector*>& indexBuffers, std::size_t firstCount,
                              SortedTuples& sorted)
{
    const std::size_t n = indexBuffers[0]->size();
    const std::uint32_t* first = indexBuffers[0]->data();
    std::vector<std::uint32_t> start(firstCount + 1, 0);
    for (std::size_t c = 0; c < n; ++c)
        ++start[std::size_t(first[c]) + 1];
    for (std::size_t e = 0; e < firstCount; ++e)
        start[e + 1] += start[e];
    {
        std::vector<std::uint32_t> filled(start.begin(), start.end() - 1);
        for (std::size_t c = 0; c < n; ++c)
            sorted.corners[filled[first[c]]++] = std::uint32_t(c);
    }

    const std::vector<const UIntVector*> rest(indexBuffers.begin() + 1, indexBuffers.end());
    const IndexTupleLess less(rest);
    std::uint32_t* corners = sorted.corners.data();
    std::uint8_t* startsNew = sorted.startsNew.data();
    const std::ptrdiff_t runCount = std::ptrdiff_t(firstCount);
#pragma omp parallel for schedule(static, 4096) if (n > kParallelCorners)
    for (std::ptrdiff_t e = 0; e < runCount; ++e) {
        const std::size_t begin = start[std::size_t(e)], end = start[std::size_t(e) + 1];
        if (begin == end)
            continue;
        std::uint32_t* run = corners + begin;
        const std::size_t size = end - begin;
        bool allEqual = true;
        for (std::size_t i = 1; i < size && allEqual; ++i)
            allEqual = less.equivalent(run[0], run[i]);
        startsNew[begin] = 1;
        if (allEqual)
            continue;
        if (size <= 16) {
            for (std::size_t i = 1; i < size; ++i) {
                const std::uint32_t corner = run[i];
                std::size_t j = i;
                for (; j > 0 && less(corner, run[j - 1]); --j)
                    run[j] = run[j - 1];
                run[j] = corner;
            }
        } else {
            std::sort(run, run + size, less);
        }
        for (std::size_t i = 1; i < size; ++i)
            startsNew[begin + i] = less.equivalent(run[i - 1], run[i]) ? 0 : 1;
    }
}

SortedTuples sortByTuple(const std::vector<const UIntVector*>& indexBuffers, const ValueList& valueBuffers,
                         const UIntVector& strides)
{
    const std::size_t k = strides.size();
    const std::size_t n = indexBuffers[0]->size();
    SortedTuples sorted;
    sorted.corners.resize(n);
    sorted.startsNew.assign(n, 0);

    std::vector<const UIntVector*> buffers(indexBuffers.begin(), indexBuffers.begin() + std::ptrdiff_t(k));
    std::vector<unsigned> widths(k);
    unsigned totalBits = 0;
    for (std::size_t j = 0; j < k; ++j) {
        widths[j] = bitsFor(valueBuffers[j]->size() / strides[j]);
        totalBits += widths[j];
    }
    const std::size_t firstCount = valueBuffers[0]->size() / strides[0];
    if (firstElementsAreFew(firstCount, n)) {
        sortByFirstIndexThenRest(buffers, firstCount, sorted);
        countStarts(sorted);
        return sorted;
    }
    for (std::size_t c = 0; c < n; ++c)
        sorted.corners[c] = std::uint32_t(c);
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
    countStarts(sorted);
    return sorted;
}

// Where every element of the first attribute is used with one tuple only (the usual case
// once the other attributes were welded alike), the tuples are in the order of their first
// index: vertices are numbered by the used first-attribute elements, in ascending order, with
// no sort; numberOf gets each element's vertex number. False, with nothing numbered, when
// some element is used with two tuples.
bool numberByFirstIndex(const std::vector<const UIntVector*>& indexBuffers, std::size_t k, std::size_t firstCount,
                        std::vector<std::uint32_t>& numberOf, std::vector<std::uint32_t>& cornerOfVertex)
{
    const std::size_t n = indexBuffers[0]->size();
    if (!firstElementsAreFew(firstCount, n))
        return false;
    const std::uint32_t* first = indexBuffers[0]->data();
    const std::vector<const UIntVector*> rest(indexBuffers.begin() + 1, indexBuffers.begin() + std::ptrdiff_t(k));
    const IndexTupleLess less(rest);
    // The first corner that uses each element, then each used element's vertex number.
    numberOf.clear();
    resizeOnHugePages(numberOf, firstCount, kUnused);
    std::size_t used = 0;
    for (std::size_t c = 0; c < n; ++c) {
        std::uint32_t& firstCorner = numberOf[first[c]];
        if (firstCorner == kUnused) {
            firstCorner = std::uint32_t(c);
            ++used;
        } else if (!less.equivalent(firstCorner, std::uint32_t(c))) {
            return false;
        }
    }
    cornerOfVertex.clear();
    reserveOnHugePages(cornerOfVertex, used);
    for (std::uint32_t& entry : numberOf) {
        if (entry == kUnused)
            continue;
        cornerOfVertex.push_back(entry);
        entry = std::uint32_t(cornerOfVertex.size() - 1);
    }
    return true;
}

// Each corner's vertex number from numberByFirstIndex. unified may be the first index
// buffer itself: each corner's entry is read before it is written.
void writeFirstIndexNumbers(const std::uint32_t* first, const std::vector<std::uint32_t>& numberOf, std::size_t n,
                            std::vector<std::uint32_t>& unified)
{
    resizeOnHugePages(unified, n);
    std::uint32_t* out = unified.data();
    const std::ptrdiff_t cornerCount = std::ptrdiff_t(n);
#pragma omp parallel for schedule(static) if (n > kParallelCorners)
    for (std::ptrdiff_t c = 0; c < cornerCount; ++c)
        out[c] = numberOf[first[c]];
}

// The corner that gives each vertex its values, in sorted tuple order.
void cornersOfSortedTuples(const SortedTuples& sorted, std::vector<std::uint32_t>& cornerOfVertex)
{
    cornerOfVertex.resize(std::size_t(sorted.distinct));
    std::uint32_t vertex = 0;
    for (std::size_t p = 0; p < sorted.corners.size(); ++p) {
        if (sorted.startsNew[p]) {
            vertex = p == 0 ? 0 : vertex + 1;
            cornerOfVertex[vertex] = sorted.corners[p];
        }
    }
}

// Vertex numbers in sorted tuple order.
void writeSortedNumbers(const SortedTuples& sorted, std::vector<std::uint32_t>& unified)
{
    const std::size_t n = sorted.corners.size();
    unified.resize(n);
    std::uint32_t vertex = 0;
    for (std::size_t p = 0; p < n; ++p) {
        if (sorted.startsNew[p])
            vertex = p == 0 ? 0 : vertex + 1;
        unified[sorted.corners[p]] = vertex;
    }
}

// Whether value buffer j would come out as it is: listed once, one element per vertex, and
// vertex v taking element v (elementOf(j, v) gives the element vertex v takes).
template <class ElementOf>
bool keepsItsValues(std::size_t j, const ValueList& valueBuffers, std::size_t stride, std::size_t vertexCount,
                    const ElementOf& elementOf)
{
    if (valueBuffers[j]->size() != vertexCount * stride)
        return false;
    for (std::size_t other = 0; other < valueBuffers.size(); ++other) {
        if (other != j && valueBuffers[other] == valueBuffers[j])
            return false;
    }
    for (std::size_t v = 0; v < vertexCount; ++v) {
        if (elementOf(j, v) != v)
            return false;
    }
    return true;
}

} // namespace

namespace {

Result validateBuffers(const std::vector<const UIntVector*>& indexBuffers, const ValueList& valueBuffers,
                       const UIntVector& strides)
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

} // namespace

Result validateIndexBuffers(const std::vector<const UIntVector*>& indexBuffers,
                            const std::vector<DoubleVector*>& valueBuffers, const UIntVector& strides)
{
    return validateBuffers(indexBuffers, ValueList(valueBuffers.begin(), valueBuffers.end()), strides);
}

Result unifyIndicesInto(const std::vector<const UIntVector*>& indexBuffers, const ValueList& valueBuffers,
                        const UIntVector& strides, const std::vector<DoubleVector*>& outputs,
                        UIntVector& unifiedIndices, std::vector<bool>& replaced)
{
    Result valid = validateBuffers(indexBuffers, valueBuffers, strides);
    if (valid.ok() && outputs.size() < strides.size())
        valid = Result(Result::kInvalidInput);
    if (!valid.ok())
        return valid;
    const std::size_t k = strides.size();
    if (k == 0) {
        unifiedIndices.clear();
        return Result();
    }
    const std::size_t n = indexBuffers[0]->size();
    // The corner that gives each vertex its values, and the numbering behind it.
    std::vector<std::uint32_t> numberOf;
    std::vector<std::uint32_t> cornerOfVertex;
    std::optional<SortedTuples> sorted;
    if (!numberByFirstIndex(indexBuffers, k, valueBuffers[0]->size() / strides[0], numberOf, cornerOfVertex)) {
        sorted = sortByTuple(indexBuffers, valueBuffers, strides);
        cornersOfSortedTuples(*sorted, cornerOfVertex);
    }
    const std::size_t vertexCount = cornerOfVertex.size();

    // unifiedIndices may be one of the index buffers (the caller replaces them with it): the
    // elements its vertices take are read before the numbers overwrite it.
    const UIntVector* const output = &unifiedIndices;
    std::vector<std::uint32_t> overwrittenElements;
    if (std::find(indexBuffers.begin(), indexBuffers.begin() + std::ptrdiff_t(k), output) !=
        indexBuffers.begin() + std::ptrdiff_t(k)) {
        resizeOnHugePages(overwrittenElements, vertexCount);
        for (std::size_t v = 0; v < vertexCount; ++v)
            overwrittenElements[v] = (*output)[cornerOfVertex[v]];
    }
    auto elementOf = [&](std::size_t j, std::size_t v) {
        return indexBuffers[j] == output ? overwrittenElements[v] : (*indexBuffers[j])[cornerOfVertex[v]];
    };
    if (sorted)
        writeSortedNumbers(*sorted, unifiedIndices.vector());
    else
        writeFirstIndexNumbers(indexBuffers[0]->data(), numberOf, n, unifiedIndices.vector());
    sorted.reset();
    std::vector<std::uint32_t>().swap(numberOf);

    // The new values are all made from the buffers as they are before any is replaced (a
    // buffer may be listed twice, and an output may be its own value buffer).
    replaced.assign(k, false);
    std::vector<std::vector<double>> fresh(k);
    for (std::size_t j = 0; j < k; ++j) {
        if (keepsItsValues(j, valueBuffers, strides[j], vertexCount, elementOf))
            continue;
        const std::size_t stride = strides[j];
        resizeOnHugePages(fresh[j], vertexCount * stride);
        const double* source = valueBuffers[j]->data();
        double* target = fresh[j].data();
        const std::ptrdiff_t vertices = std::ptrdiff_t(vertexCount);
#pragma omp parallel for schedule(static) if (n > kParallelCorners)
        for (std::ptrdiff_t v = 0; v < vertices; ++v) {
            const double* from = source + stride * std::size_t(elementOf(j, std::size_t(v)));
            std::copy(from, from + stride, target + stride * std::size_t(v));
        }
        replaced[j] = true;
    }
    for (std::size_t j = 0; j < k; ++j)
        if (replaced[j])
            outputs[j]->vector().swap(fresh[j]);
    return Result();
}

Result unifyIndices(const std::vector<const UIntVector*>& indexBuffers, const std::vector<DoubleVector*>& valueBuffers,
                    const UIntVector& strides, UIntVector& unifiedIndices)
{
    std::vector<bool> replaced;
    return unifyIndicesInto(indexBuffers, ValueList(valueBuffers.begin(), valueBuffers.end()), strides, valueBuffers,
                            unifiedIndices, replaced);
}

Result countUnifiedVertices(const std::vector<const UIntVector*>& indexBuffers,
                            const std::vector<DoubleVector*>& valueBuffers, const UIntVector& strides,
                            std::uint64_t& count)
{
    const ValueList values(valueBuffers.begin(), valueBuffers.end());
    Result valid = validateBuffers(indexBuffers, values, strides);
    if (!valid.ok())
        return valid;
    count = 0;
    if (strides.empty())
        return Result();
    count = sortByTuple(indexBuffers, values, strides).distinct;
    return Result();
}

} // namespace qvn
