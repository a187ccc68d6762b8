#pragma once

#include "core/HandleVectors.h"
#include "core/Result.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Element checks of mesh validation, also run on freshly generated normals and tangent
// frames when the data consistency checks are on. Each returns success or a failure with
// code 4 whose message names the first offending element.

namespace qvn {

// Every index i must address a whole element of `stride` values inside a buffer of
// valueCount values: fails with "<name> index <p> is out of bounds (<stride × i> /
// <valueCount>)" for the first index (at position p) that does not. The product is formed
// in 64 bits, so no index passes by wrapping around.
Result checkIndexBounds(const UIntVector& indices, std::uint32_t stride, std::size_t valueCount, std::string_view name);

// x, y, z vectors of unit length (within 0.00674): fails with "<name> size is not divisible
// by 3", "<name> contains non-finite values at element <k>" or "<name> contains
// non-normalized element <k>".
Result checkUnitVectors(const DoubleVector& vectors, std::string_view name);

// Fails with "<name> contains non-finite value at position <p>" for the first infinite or
// not-a-number value.
Result checkFiniteValues(const DoubleVector& values, std::string_view name);

} // namespace qvn
