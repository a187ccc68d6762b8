#include "asset/ChartConcatenation.h"

#include <cstdint>

namespace qvn {

Result concatenateCharts(const ChartList& charts, UIntVector& positionIndices, UIntVector& uvIndices, DoubleVector& uvs)
{
    // Reserve the whole length once: reserving each chart's share in turn sets the capacity
    // to exactly the new length, so every chart would copy all the arrays before it (minutes
    // on atlases of thousands of charts).
    std::uint64_t positionCount = 0;
    std::uint64_t indexCount = 0;
    std::uint64_t uvCount = 0;
    for (std::uint64_t i = 0; i < charts.size(); ++i) {
        positionCount += charts.at(i)->positionIndices.size();
        indexCount += charts.at(i)->uvIndices.size();
        uvCount += charts.at(i)->uvs.size();
    }
    positionIndices.reserve(positionIndices.size() + positionCount);
    uvIndices.reserve(uvIndices.size() + indexCount);
    uvs.reserve(uvs.size() + uvCount);
    for (std::uint64_t i = 0; i < charts.size(); ++i) {
        const Chart& chart = *charts.at(i);
        positionIndices.append(chart.positionIndices);
        const std::uint32_t offset = std::uint32_t(uvs.size() / 2);
        for (std::uint32_t index : chart.uvIndices)
            uvIndices.pushBack(offset + index);
        uvs.append(chart.uvs);
    }
    return Result();
}

} // namespace qvn
