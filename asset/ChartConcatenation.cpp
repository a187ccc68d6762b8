#include "asset/ChartConcatenation.h"

#include <cstdint>

namespace qvn {

Result concatenateCharts(const ChartList& charts, UIntVector& positionIndices, UIntVector& uvIndices, DoubleVector& uvs)
{
    for (std::uint64_t i = 0; i < charts.size(); ++i) {
        const Chart& chart = *charts.at(i);
        positionIndices.append(chart.positionIndices);
        const std::uint32_t offset = std::uint32_t(uvs.size() / 2);
        uvIndices.reserve(uvIndices.size() + chart.uvIndices.size());
        for (std::uint32_t index : chart.uvIndices)
            uvIndices.pushBack(offset + index);
        uvs.append(chart.uvs);
    }
    return Result();
}

} // namespace qvn
