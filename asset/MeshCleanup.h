#pragma once

#include "core/HandleVectors.h"

#include <cstdint>
#include <vector>

namespace qvnx {

// Drops the elements of every value buffer that no index names and renumbers the indices;
// kept elements keep their order. The first buffer gives the element count; a shorter
// buffer contributes only the elements it holds. Indices beyond the count trigger one
// corrupted-input warning and their triangles leave this index buffer. Nothing happens for
// an empty list, an absent buffer or strides that do not match the list.
void compactAttributes(const std::vector<qvn::DoubleVector*>& valueBuffers, const std::vector<std::int32_t>& strides,
                       qvn::UIntVector& indices);

// When the buffer holds three entries per order entry, corners 3k .. 3k + 2 receive the old
// corners of triangle order[k]; otherwise nothing.
void applyTriangleOrder(qvn::UIntVector& indexBuffer, const qvn::UIntVector& order);

} // namespace qvnx
