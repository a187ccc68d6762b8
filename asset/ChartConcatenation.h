#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/Result.h"

namespace qvn {

// Appends every chart, in list order, to one mesh's buffers: its position indices as they
// are, its UV coordinates, and its UV indices offset by the number of UV points already in
// uvs. Always succeeds.
Result concatenateCharts(const ChartList& charts, UIntVector& positionIndices, UIntVector& uvIndices,
                         DoubleVector& uvs);

} // namespace qvn
