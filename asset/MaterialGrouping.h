#pragma once

#include "asset/FlatteningSupport.h"
#include "core/HandleVectors.h"

#include <cstdint>
#include <map>
#include <vector>

namespace qvnx {

// Runs of equal key lists in a sorted entry list: a new group starts wherever an entry's
// key list differs from the one before it (length or values). Each group lists the
// entries' ids.
template <class Id>
std::vector<std::vector<std::uint64_t>> groupRunsByKeys(const std::vector<KeyedEntry<Id>>& entries);

// Copies the elements (componentCount values each) that the triangles with the given key
// use, numbered by first use: for every corner of such a triangle, outIndices receives the
// element's new index, outValues the element itself the first time it is used, and remap
// records source index to new index. outIndices and outValues are appended to; remap is
// cleared first. An empty source index buffer changes nothing. Triangles run over
// triangleKeys, as far as the source indices reach.
void extractTriangleSubset(const std::vector<std::uint64_t>& triangleKeys, std::uint64_t key,
                           const qvn::UIntVector& sourceIndices, qvn::UIntVector& outIndices,
                           const qvn::DoubleVector& sourceValues, std::size_t componentCount,
                           qvn::DoubleVector& outValues, std::map<std::uint32_t, std::uint32_t>& remap);

} // namespace qvnx
