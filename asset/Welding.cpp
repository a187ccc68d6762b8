#include "asset/Welding.h"

#include <nanoflann.hpp>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <memory>
#include <set>
#include <utility>

namespace qvn {

namespace {

// Squared distance below which two elements coincide: the smallest positive normal double.
constexpr double kCoincidence = 2.2250738585072014e-308;
// Attribute tolerances of the seam rings.
constexpr double kUvSquaredTolerance = 2.5e-9;
constexpr double kNormalDotTolerance = 0.9999;
// Elements per parallel per-element loop below which threads cost more than they save.
constexpr std::size_t kParallelElements = 50000;
// Elements per group of the equality classes' hash insertion: a group's table (two 4-byte
// slots per element) and its gathered elements stay within a core's cache.
constexpr std::size_t kGroupElements = 16384;

// The elements as the KD-tree reads them, straight from the caller's buffers: each element
// is `firstWidth` doubles of one buffer followed by `secondWidth` doubles of another (frames
// and coloured positions span two buffers). When some elements are left out, `treeToElement`
// maps the tree's numbering to the elements.
struct ElementSource {
    const double* first = nullptr;
    std::size_t firstWidth = 0;
    const double* second = nullptr;
    std::size_t secondWidth = 0;
    const std::uint32_t* treeToElement = nullptr;
    std::size_t count = 0;

    std::size_t dimension() const { return firstWidth + secondWidth; }
    double coordinate(std::size_t element, std::size_t d) const
    {
        return d < firstWidth ? first[element * firstWidth + d] : second[element * secondWidth + d - firstWidth];
    }
    bool isFinite(std::size_t element) const
    {
        for (std::size_t d = 0; d < dimension(); ++d) {
            if (!std::isfinite(coordinate(element, d)))
                return false;
        }
        return true;
    }

    std::size_t kdtree_get_point_count() const { return count; }
    double kdtree_get_pt(std::uint32_t index, std::size_t d) const
    {
        return coordinate(treeToElement ? treeToElement[index] : index, d);
    }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        return false;
    }
};

using Tree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, ElementSource, double, std::uint32_t>,
                                        ElementSource, -1, std::uint32_t>;

// A KD-tree over the elements of a buffer. Elements with a coordinate that is not finite
// stay out of it: they would spoil the tree's boxes, and they coincide with nothing.
class ElementTree {
public:
    ElementTree(std::size_t elementCount, const double* first, std::size_t firstWidth, const double* second = nullptr,
                std::size_t secondWidth = 0)
    {
        source_ = ElementSource{first, firstWidth, second, secondWidth, nullptr, elementCount};
        std::size_t finite = 0;
        for (std::size_t e = 0; e < elementCount; ++e)
            finite += source_.isFinite(e) ? 1 : 0;
        if (finite != elementCount) {
            treeToElement_.reserve(finite);
            for (std::size_t e = 0; e < elementCount; ++e) {
                if (source_.isFinite(e))
                    treeToElement_.push_back(std::uint32_t(e));
            }
            source_.treeToElement = treeToElement_.data();
            source_.count = finite;
        }
        tree_ = std::make_unique<Tree>(source_.dimension(), source_, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    }
    // The tree refers to source_.
    ElementTree(const ElementTree&) = delete;
    ElementTree& operator=(const ElementTree&) = delete;

    // Elements within the squared radius of `element` (itself included), as element
    // numbers and squared distances; nothing for an element that is not finite.
    void search(std::size_t element, double radiusSquared, bool sorted,
                std::vector<std::pair<std::uint32_t, double>>& matches) const
    {
        matches.clear();
        if (!source_.isFinite(element))
            return;
        query_.resize(source_.dimension());
        for (std::size_t d = 0; d < source_.dimension(); ++d)
            query_[d] = source_.coordinate(element, d);
        tree_->radiusSearch(query_.data(), radiusSquared, matches, nanoflann::SearchParams(32, 0.0f, sorted));
        if (source_.treeToElement) {
            for (auto& match : matches)
                match.first = treeToElement_[match.first];
        }
    }

    // Elements coinciding with `element`, in no particular order.
    void coincident(std::size_t element, std::vector<std::uint32_t>& out) const
    {
        search(element, kCoincidence, false, scratch_);
        out.clear();
        for (const auto& match : scratch_)
            out.push_back(match.first);
    }

private:
    ElementSource source_;
    std::vector<std::uint32_t> treeToElement_;
    std::unique_ptr<Tree> tree_;
    mutable std::vector<double> query_;
    mutable std::vector<std::pair<std::uint32_t, double>> scratch_;
};

// Below this magnitude a non-zero coordinate can lie within the coincidence distance of a
// different value. At or above it (and at 0), two different doubles differ by at least
// 2^-510, whose square is above kCoincidence: coincidence is then plain equality.
constexpr double kSmallestSeparatedMagnitude = 0x1p-458;

// Whether, for these elements, coinciding means having equal coordinates (0 and -0 count as
// equal): true when no finite coordinate is non-zero and tiny.
bool coincidenceIsEquality(const ElementSource& source)
{
    const std::size_t count = source.count;
    const std::size_t dimension = source.dimension();
    bool equality = true;
#pragma omp parallel for schedule(static) reduction(&& : equality) if (count > kParallelElements)
    for (std::size_t e = 0; e < count; ++e) {
        for (std::size_t d = 0; d < dimension; ++d) {
            const double x = source.coordinate(e, d);
            if (x != 0.0 && std::fabs(x) < kSmallestSeparatedMagnitude)
                equality = false;
        }
    }
    return equality;
}

std::uint64_t mixBits(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// The elements grouped by equal coordinates (and, when keys are given, equal keys), where
// coincidence is equality (see coincidenceIsEquality): a hash pass instead of a tree build
// and one tree search per element. Without keys it answers the same coincidence queries as
// the KD-tree.
class EqualityClasses {
public:
    EqualityClasses(const ElementSource& source, const std::vector<std::int64_t>* keys)
    {
        const std::size_t count = source.count;
        const std::size_t dimension = source.dimension();
        // Hashes first (independent per element), then the classes in element order.
        // Every hash is written before it is read: the array is not cleared first.
        const std::unique_ptr<std::uint64_t[]> hashes = std::make_unique_for_overwrite<std::uint64_t[]>(count);
#pragma omp parallel for schedule(static) if (count > kParallelElements)
        for (std::size_t e = 0; e < count; ++e) {
            std::uint64_t h = keys ? mixBits(std::uint64_t((*keys)[e])) : 0x9e3779b97f4a7c15ull;
            for (std::size_t d = 0; d < dimension; ++d) {
                const double x = source.coordinate(e, d);
                // 0 and -0 are equal, so they hash alike.
                h = mixBits(h ^ (x == 0.0 ? 0 : std::bit_cast<std::uint64_t>(x)));
            }
            hashes[e] = h;
        }
        first_.assign(count, kNoIndex);
        // The finite elements go into groups by the high bits of their hashes, each group
        // small enough for its table to stay in cache, and each group is inserted into its own
        // table in element order. Equal elements hash alike and so share a group, where the
        // first of them is inserted first: every class keeps the first element it has in
        // element order, whatever the grouping and however the groups are shared among
        // threads.
        int groupBits = 0;
        while (groupBits < 16 && (count >> groupBits) > kGroupElements)
            ++groupBits;
        const std::size_t groups = std::size_t(1) << groupBits;
        auto groupOf = [&](std::size_t e) {
            return groupBits == 0 ? std::size_t(0) : std::size_t(hashes[e] >> (64 - groupBits));
        };
        std::vector<std::uint32_t> groupStart(groups + 1, 0);
        for (std::size_t e = 0; e < count; ++e) {
            if (source.isFinite(e))
                ++groupStart[groupOf(e) + 1];
        }
        for (std::size_t g = 0; g < groups; ++g)
            groupStart[g + 1] += groupStart[g];
        // Every place is written by the fill below.
        const std::unique_ptr<std::uint32_t[]> grouped =
            std::make_unique_for_overwrite<std::uint32_t[]>(groupStart.back());
        {
            std::vector<std::uint32_t> filled(groupStart.begin(), groupStart.end() - 1);
            for (std::size_t e = 0; e < count; ++e) {
                if (source.isFinite(e))
                    grouped[filled[groupOf(e)]++] = std::uint32_t(e);
            }
        }
        const auto groupCount = std::ptrdiff_t(groups);
#pragma omp parallel if (groups > 1 && count > kParallelElements)
        {
            // The group's elements gathered in element order: hashes, keys and coordinates
            // side by side, so that comparing with a class's first element stays in cache.
            std::vector<std::uint64_t> localHashes;
            std::vector<std::int64_t> localKeys;
            std::vector<double> localValues;
            // A slot holds the local number of a class's first element, or kNoIndex.
            std::vector<std::uint32_t> table;
#pragma omp for schedule(dynamic, 1)
            for (std::ptrdiff_t g = 0; g < groupCount; ++g) {
                const std::uint32_t begin = groupStart[std::size_t(g)];
                const std::size_t size = groupStart[std::size_t(g) + 1] - begin;
                const std::uint32_t* members = grouped.get() + begin;
                localHashes.resize(size);
                localValues.resize(size * dimension);
                if (keys)
                    localKeys.resize(size);
                for (std::size_t k = 0; k < size; ++k) {
                    const std::uint32_t e = members[k];
                    localHashes[k] = hashes[e];
                    if (keys)
                        localKeys[k] = (*keys)[e];
                    for (std::size_t d = 0; d < dimension; ++d)
                        localValues[k * dimension + d] = source.coordinate(e, d);
                }
                auto sameLocal = [&](std::size_t a, std::size_t b) {
                    if (localHashes[a] != localHashes[b] || (keys && localKeys[a] != localKeys[b]))
                        return false;
                    for (std::size_t d = 0; d < dimension; ++d) {
                        if (localValues[a * dimension + d] != localValues[b * dimension + d])
                            return false;
                    }
                    return true;
                };
                std::size_t slots = 16;
                while (slots < 2 * size)
                    slots *= 2;
                table.assign(slots, kNoIndex);
                for (std::size_t k = 0; k < size; ++k) {
                    std::size_t slot = std::size_t(localHashes[k]) & (slots - 1);
                    while (table[slot] != kNoIndex && !sameLocal(table[slot], k))
                        slot = (slot + 1) & (slots - 1);
                    if (table[slot] == kNoIndex)
                        table[slot] = std::uint32_t(k);
                    first_[members[k]] = members[table[slot]];
                }
            }
        }
    }

    // The first element of each element's class; kNoIndex for an element that is not finite.
    const std::vector<std::uint32_t>& firsts() const { return first_; }

    // Elements coinciding with `element` (itself included), ascending; nothing for an
    // element that is not finite. The member lists are built on the first call.
    void coincident(std::size_t element, std::vector<std::uint32_t>& out) const
    {
        if (start_.empty())
            listMembers();
        out.clear();
        const std::uint32_t first = first_[element];
        if (first != kNoIndex)
            out.assign(members_.begin() + std::ptrdiff_t(start_[first]),
                       members_.begin() + std::ptrdiff_t(start_[first + 1]));
    }

private:
    // Members of each class in ascending order, listed under the class's first element.
    void listMembers() const
    {
        const std::size_t count = first_.size();
        start_.assign(count + 1, 0);
        for (std::uint32_t first : first_) {
            if (first != kNoIndex)
                ++start_[first + 1];
        }
        for (std::size_t e = 0; e < count; ++e)
            start_[e + 1] += start_[e];
        members_.resize(start_.back());
        std::vector<std::uint32_t> filled(start_.begin(), start_.end() - 1);
        for (std::size_t e = 0; e < count; ++e) {
            if (first_[e] != kNoIndex)
                members_[filled[first_[e]]++] = std::uint32_t(e);
        }
    }

    std::vector<std::uint32_t> first_;
    mutable std::vector<std::uint32_t> start_;
    mutable std::vector<std::uint32_t> members_;
};

// Coincidence queries over a buffer's elements: by equality classes where coincidence is
// equality, by a KD-tree otherwise. Both give the same sets of elements.
class CoincidenceIndex {
public:
    // keys (one per element), when given, split the equality classes further; they count
    // only for firsts(), not for coincident().
    CoincidenceIndex(std::size_t elementCount, const double* first, std::size_t firstWidth,
                     const double* second = nullptr, std::size_t secondWidth = 0,
                     const std::vector<std::int64_t>* keys = nullptr)
    {
        const ElementSource source{first, firstWidth, second, secondWidth, nullptr, elementCount};
        if (coincidenceIsEquality(source)) {
            classes_ = std::make_unique<EqualityClasses>(source, keys);
            keyed_ = keys != nullptr;
        } else {
            tree_ = std::make_unique<ElementTree>(elementCount, first, firstWidth, second, secondWidth);
        }
    }

    // Where coincidence is equality, the first element of each element's class (kNoIndex
    // for one that is not finite); otherwise null.
    const std::vector<std::uint32_t>* firsts() const { return classes_ ? &classes_->firsts() : nullptr; }

    // Elements coinciding with `element`, in no particular order.
    void coincident(std::size_t element, std::vector<std::uint32_t>& out) const
    {
        assert(!keyed_);
        if (classes_)
            classes_->coincident(element, out);
        else
            tree_->coincident(element, out);
    }

private:
    std::unique_ptr<EqualityClasses> classes_;
    std::unique_ptr<ElementTree> tree_;
    bool keyed_ = false;
};

// -1 for a representative, else the element it was merged into.
using Remap = std::vector<std::int32_t>;

// New index of every element's representative, with the representatives numbered in
// ascending order.
std::vector<std::uint32_t> newIndices(const Remap& remap)
{
    const std::size_t count = remap.size();
    std::vector<std::uint32_t> number(count, kNoIndex);
    std::uint32_t next = 0;
    for (std::size_t e = 0; e < count; ++e) {
        if (remap[e] == -1)
            number[e] = next++;
    }
    for (std::size_t e = 0; e < count; ++e) {
        if (remap[e] == -1)
            continue;
        // A representative can itself be merged later (a default tangent frame found by a
        // search), so follow the chain to the element that stayed.
        std::size_t r = std::size_t(remap[e]);
        for (std::size_t hops = 0; remap[r] != -1 && hops < count; ++hops)
            r = std::size_t(remap[r]);
        number[e] = number[r];
    }
    return number;
}

// Keeps the representatives' elements in place, in order.
void compactBuffer(std::vector<double>& buffer, std::size_t width, const Remap& remap)
{
    std::size_t kept = 0;
    for (std::size_t e = 0; e < remap.size(); ++e) {
        if (remap[e] != -1)
            continue;
        if (kept != e)
            std::copy_n(buffer.begin() + std::ptrdiff_t(e * width), width,
                        buffer.begin() + std::ptrdiff_t(kept * width));
        ++kept;
    }
    buffer.resize(kept * width);
    buffer.shrink_to_fit();
}

void rewriteIndices(std::vector<std::uint32_t>& indices, const std::vector<std::uint32_t>& number)
{
    const std::ptrdiff_t count = std::ptrdiff_t(indices.size());
    std::uint32_t* index = indices.data();
#pragma omp parallel for schedule(static) if (count > std::ptrdiff_t(kParallelElements))
    for (std::ptrdiff_t c = 0; c < count; ++c) {
        assert(index[c] < number.size());
        index[c] = number[index[c]];
    }
}

// One id per vertex: the group of the last triangle, in corner order, that uses it; -1
// for a vertex no triangle uses.
std::vector<std::int64_t> vertexGroups(const std::vector<std::uint32_t>& indices,
                                       const std::vector<std::uint32_t>& triangleGroups, std::size_t vertexCount)
{
    std::vector<std::int64_t> groups(vertexCount, -1);
    const std::size_t cornerCount = std::min(indices.size(), 3 * triangleGroups.size());
    for (std::size_t c = 0; c < cornerCount; ++c)
        groups[indices[c]] = std::int64_t(triangleGroups[c / 3]);
    return groups;
}

// Every element still unmerged that is not the first of its class merges into the first.
void mergeIntoFirsts(const std::vector<std::uint32_t>& firsts, Remap& remap)
{
    for (std::size_t e = 0; e < remap.size(); ++e) {
        if (remap[e] == -1 && firsts[e] != kNoIndex && firsts[e] != e)
            remap[e] = std::int32_t(firsts[e]);
    }
}

// Elements j > i whose remap is -1 merge into each unmerged i in ascending order.
Remap weldForward(const CoincidenceIndex& tree, Remap remap, const std::vector<bool>* noSearch)
{
    const std::size_t count = remap.size();
    // With equality classes the merge target is the class's first element.
    if (const std::vector<std::uint32_t>* firsts = tree.firsts()) {
        mergeIntoFirsts(*firsts, remap);
        return remap;
    }
    std::vector<std::uint32_t> found;
    for (std::size_t i = 0; i < count; ++i) {
        if (remap[i] != -1 || (noSearch && (*noSearch)[i]))
            continue;
        tree.coincident(i, found);
        for (std::uint32_t j : found) {
            if (j > i && remap[j] == -1)
                remap[j] = std::int32_t(i);
        }
    }
    return remap;
}

double squaredDistance(const double* a, const double* b, std::size_t dimension)
{
    double sum = 0.0;
    for (std::size_t d = 0; d < dimension; ++d)
        sum += (a[d] - b[d]) * (a[d] - b[d]);
    return sum;
}

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace

void weldPoints(std::vector<double>& values, std::vector<std::uint32_t>& indices, std::uint32_t dimension,
                const std::vector<std::uint32_t>* triangleGroups)
{
    if (dimension == 0 || values.size() < dimension)
        return;
    const std::size_t count = values.size() / dimension;
    std::vector<std::int64_t> groups;
    if (triangleGroups)
        groups = vertexGroups(indices, *triangleGroups, count);

    Remap remap(count, -1);
    // Only elements of one vertex group merge: with equality classes the group is part of
    // the class.
    const CoincidenceIndex tree(count, values.data(), dimension, nullptr, 0, triangleGroups ? &groups : nullptr);
    if (const std::vector<std::uint32_t>* firsts = tree.firsts()) {
        mergeIntoFirsts(*firsts, remap);
    } else {
        std::vector<std::uint32_t> found;
        for (std::size_t i = 0; i < count; ++i) {
            if (remap[i] != -1)
                continue;
            tree.coincident(i, found);
            for (std::uint32_t j : found) {
                if (j != i && (!triangleGroups || groups[j] == groups[i]))
                    remap[j] = std::int32_t(i);
            }
        }
    }
    compactBuffer(values, dimension, remap);
    rewriteIndices(indices, newIndices(remap));
}

void weldPoints(DoubleVector& values, UIntVector& indices, std::uint32_t dimension)
{
    weldPoints(values.vector(), indices.vector(), dimension, nullptr);
}

void weldFrames(DoubleVector& tangents, DoubleVector& bitangents, UIntVector& indices)
{
    assert(tangents.size() == bitangents.size());
    const std::size_t count = std::min(tangents.size(), bitangents.size()) / 3;
    if (count == 0)
        return;
    // The frame the tangent generator gives when it has nothing better.
    Remap remap(count, -1);
    std::vector<bool> isDefault(count, false);
    std::int32_t firstDefault = -1;
    for (std::size_t e = 0; e < count; ++e) {
        const double* t = tangents.data() + 3 * e;
        const double* b = bitangents.data() + 3 * e;
        if (t[0] == 1.0 && t[1] == 0.0 && t[2] == 0.0 && b[0] == 0.0 && b[1] == 1.0 && b[2] == 0.0) {
            isDefault[e] = true;
            if (firstDefault == -1)
                firstDefault = std::int32_t(e);
            else
                remap[e] = firstDefault;
        }
    }
    remap =
        weldForward(CoincidenceIndex(count, tangents.data(), 3, bitangents.data(), 3), std::move(remap), &isDefault);
    compactBuffer(tangents.vector(), 3, remap);
    compactBuffer(bitangents.vector(), 3, remap);
    rewriteIndices(indices.vector(), newIndices(remap));
}

void weldPositionsAndColours(DoubleVector& positions, DoubleVector& colours, UIntVector& indices)
{
    assert(colours.size() / 4 == positions.size() / 3);
    const std::size_t count = std::min(positions.size() / 3, colours.size() / 4);
    if (count == 0)
        return;
    const Remap remap =
        weldForward(CoincidenceIndex(count, positions.data(), 3, colours.data(), 4), Remap(count, -1), nullptr);
    compactBuffer(positions.vector(), 3, remap);
    compactBuffer(colours.vector(), 4, remap);
    rewriteIndices(indices.vector(), newIndices(remap));
}

void weldVertices(std::vector<double>& positions, std::vector<double>* uvs, std::vector<double>* normals,
                  std::vector<double>* vertexValues, std::vector<std::uint32_t>& indices,
                  const std::vector<std::uint32_t>* triangleGroups, std::vector<std::int32_t>* seamRings)
{
    const std::size_t count = positions.size() / 3;
    if (count == 0)
        return;
    assert(!uvs || uvs->size() == 2 * count);
    assert(!normals || normals->size() == 3 * count);
    assert(!vertexValues || vertexValues->size() == count);

    Remap remap(count, -1);
    std::vector<std::int64_t> groups;
    if (triangleGroups)
        groups = vertexGroups(indices, *triangleGroups, count);
    // While welding, seamRings holds each vertex's seam cluster (-1 for none).
    std::vector<std::int32_t>* cluster = seamRings;
    if (cluster)
        cluster->assign(count, -1);

    // Without seam clusters a vertex merges into the first vertex at its position (of its
    // group, with groups; a vertex no triangle uses never merges): where coincidence is
    // equality, the equality classes keyed by the groups give that first vertex directly.
    const bool seamClusters = cluster && (uvs || normals || triangleGroups);
    const CoincidenceIndex tree(count, positions.data(), 3, nullptr, 0,
                                !seamClusters && triangleGroups ? &groups : nullptr);
    std::vector<std::uint32_t> found;

    const double* uv = uvs ? uvs->data() : nullptr;
    const double* normal = normals ? normals->data() : nullptr;
    auto uvApart = [&](std::size_t a, std::size_t b) {
        return uv && squaredDistance(uv + 2 * a, uv + 2 * b, 2) > kUvSquaredTolerance;
    };
    auto normalsApart = [&](std::size_t a, std::size_t b) {
        return normal && dot3(normal + 3 * a, normal + 3 * b) < kNormalDotTolerance;
    };

    // Seam clusters: coincident vertices whose attributes or groups differ.
    std::vector<std::set<std::uint32_t>> clusters;
    if (seamClusters) {
        auto differs = [&](std::size_t a, std::size_t b) {
            const bool groupsDiffer = triangleGroups && groups[a] != -1 && groups[b] != -1 && groups[a] != groups[b];
            return groupsDiffer || normalsApart(a, b) || uvApart(a, b);
        };
        std::vector<std::uint32_t> members;
        for (std::size_t b = 0; b < count; ++b) {
            tree.coincident(b, found);
            members.assign(1, std::uint32_t(b));
            for (std::uint32_t j : found) {
                if (j > b && differs(b, j))
                    members.push_back(j);
            }
            if (members.size() < 2)
                continue;
            std::int32_t target = -1;
            for (std::uint32_t m : members) {
                const std::int32_t id = (*cluster)[m];
                if (id != -1 && (target == -1 || id < target))
                    target = id;
            }
            if (target == -1) {
                target = std::int32_t(clusters.size());
                clusters.emplace_back();
            }
            for (std::uint32_t m : members) {
                const std::int32_t id = (*cluster)[m];
                if (id != -1 && id != target) {
                    // Empty the other cluster into the target one.
                    for (std::uint32_t moved : clusters[std::size_t(id)])
                        (*cluster)[moved] = target;
                    clusters[std::size_t(target)].merge(clusters[std::size_t(id)]);
                    clusters[std::size_t(id)].clear();
                }
                (*cluster)[m] = target;
                clusters[std::size_t(target)].insert(m);
            }
        }
    }

    // Weld.
    const std::vector<std::uint32_t>* firsts = seamClusters ? nullptr : tree.firsts();
    if (firsts != nullptr) {
        for (std::size_t e = 0; e < count; ++e) {
            const std::uint32_t first = (*firsts)[e];
            if (first != kNoIndex && first != e && (!triangleGroups || groups[e] != -1))
                remap[e] = std::int32_t(first);
        }
    }
    for (std::size_t i = 0; i < count && firsts == nullptr; ++i) {
        if (remap[i] != -1)
            continue;
        tree.coincident(i, found);
        for (std::uint32_t j : found) {
            if (j <= i || remap[j] != -1)
                continue;
            if (triangleGroups && (groups[j] == -1 || groups[j] != groups[i]))
                continue;
            if (cluster && (*cluster)[i] != -1) {
                const bool alike = !uvApart(i, j) && !normalsApart(i, j);
                if (!alike && (*cluster)[j] == (*cluster)[i])
                    continue;
            }
            remap[j] = std::int32_t(i);
            if (cluster)
                (*cluster)[j] = -1;
        }
    }

    const std::vector<std::uint32_t> number = newIndices(remap);
    if (seamRings) {
        // Rings over the members that survived the weld, each naming the next larger
        // member and the largest naming the smallest.
        std::vector<std::int32_t> successor(count, -1);
        for (std::set<std::uint32_t>& members : clusters) {
            std::vector<std::uint32_t> kept;
            for (std::uint32_t m : members) {
                if ((*cluster)[m] == -1 || (triangleGroups && groups[m] == -1))
                    continue;
                kept.push_back(m);
            }
            if (kept.size() < 2)
                continue;
            for (std::size_t k = 0; k < kept.size(); ++k)
                successor[kept[k]] = std::int32_t(kept[(k + 1) % kept.size()]);
        }
        std::vector<std::int32_t> rings;
        rings.reserve(count);
        for (std::size_t e = 0; e < count; ++e) {
            if (remap[e] != -1)
                continue;
            std::int32_t next = successor[e];
            // Skip successors that were merged away.
            for (std::size_t hops = 0; next != -1 && remap[std::size_t(next)] != -1 && hops < count; ++hops)
                next = successor[std::size_t(next)];
            rings.push_back(next == -1 ? -1 : std::int32_t(number[std::size_t(next)]));
        }
        seamRings->swap(rings);
    }

    compactBuffer(positions, 3, remap);
    if (vertexValues)
        compactBuffer(*vertexValues, 1, remap);
    if (uvs)
        compactBuffer(*uvs, 2, remap);
    if (normals)
        compactBuffer(*normals, 3, remap);
    // Where nothing merged, every index keeps its number.
    if (std::any_of(remap.begin(), remap.end(), [](std::int32_t r) { return r != -1; }))
        rewriteIndices(indices, number);
}

void weldVertices(DoubleVector& positions, UIntVector& indices)
{
    weldVertices(positions.vector(), nullptr, nullptr, nullptr, indices.vector(), nullptr, nullptr);
}

void findPointsWithinRadius(const std::vector<double>& points, double radius, std::size_t maxNeighbours,
                            std::vector<EdgeRecord>& edges)
{
    const std::size_t count = points.size() / 3;
    if (count == 0)
        return;
    double radiusSquared = radius * radius;
    if (!(radiusSquared > kCoincidence))
        radiusSquared = kCoincidence;
    const ElementTree tree(count, points.data(), 3);
    std::vector<std::pair<std::uint32_t, double>> matches;
    for (std::size_t i = 0; i < count; ++i) {
        tree.search(i, radiusSquared, false, matches);
        // By distance, then by index, so that equal distances come out the same each run.
        std::sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second < b.second : a.first < b.first;
        });
        const std::size_t examined = std::min(maxNeighbours, matches.size());
        for (std::size_t k = 0; k < examined; ++k) {
            const auto [j, distance] = matches[k];
            if (j <= i || distance == 0.0)
                continue;
            edges.push_back(EdgeRecord{0, std::uint32_t(i), j, -1});
        }
    }
}

void findPointsWithinRadius(const DoubleVector& points, double radius, std::size_t maxNeighbours,
                            std::vector<EdgeRecord>& edges)
{
    findPointsWithinRadius(points.vector(), radius, maxNeighbours, edges);
}

} // namespace qvn
