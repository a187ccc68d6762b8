#pragma once

// Keyed entries of the material merging and the flattening: an identifying 64-bit value,
// the material sub-indices the entry stands for, and one property key per material property
// handler, in handler order (material/PropertyHandlers.h).

#include "material/PropertyHandlers.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvnx {

template <class Id>
struct KeyedEntry {
    // The material-group index (material classes) or the mesh index (flattening entries).
    Id id{};
    // Flattening: the mesh's material indices the entry stands for; empty for the whole
    // mesh. Material classes leave it empty.
    std::vector<std::uint64_t> subIndices;
    std::vector<std::uint64_t> keys;
};

using MaterialClassEntry = KeyedEntry<std::int64_t>;
using FlatteningEntry = KeyedEntry<std::uint64_t>;

// Appends one entry {mesh, subIndices, keys}. The sub-index list is taken over (the
// caller's list is left empty), the key list copied.
void appendFlatteningEntry(std::vector<FlatteningEntry>& entries, std::uint64_t mesh,
                           std::vector<std::uint64_t>& subIndices, const std::vector<std::uint64_t>& keys);

// Stable passes by key 0, 1, ... up to the shortest key list: the entries end up ordered by
// the last of those keys first, then the one before, and entries with equal key lists stay
// in their order, next to each other.
template <class Id>
void sortByPropertyKeys(std::vector<KeyedEntry<Id>>& entries);

// Brings every key list to the handler count (cut, or extended with zeros), replaces key i
// by handler i's mapKey, then sortByPropertyKeys.
template <class Id>
void mapPropertyKeysAndSort(std::vector<KeyedEntry<Id>>& entries, const PropertyHandlerList& handlers);

// Splits a dotted selector at its last dot: "a.b" gives ("a", "b", true), a text without a
// dot ("", text, true), a dot at either end ("", text, false), "" ("", "", false).
bool splitAtLastDot(const std::string& text, std::string& head, std::string& tail);

} // namespace qvnx
