#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/Result.h"
#include "core/Services.h"

#include <cstdint>
#include <memory>
#include <span>

namespace qvn {

class CommonProgressUpdate;

// The angles and the size limit of one chart segmentation.
struct SegmentationParams {
    // Largest angle (degrees) between neighbouring triangle normals that a chart may cross;
    // 180 or more switches the test off.
    double cutAngleDeg = 0.0;
    // Largest opening angle (degrees) of the cone of normals of one chart; 360 switches the
    // cone test off.
    double chartAngleDeg = 0.0;
    // Chart size limit in triangles; 0 means no limit.
    std::uint64_t maxPrimitivesPerChart = 0;
};

// What the asset model asks of the UV unwrapper. The unwrapping layer sits above the asset
// model and installs the implementation; until then segmentation fails with
// "UV chart segmentation is not built yet." and the overlap test throws.
class IUvUnwrapServices {
public:
    virtual ~IUvUnwrapServices() = default;

    // Segments the triangles of `indices` (three per triangle) over `positions` (x, y, z per
    // point) into charts. primitiveIds (one per triangle, or null or empty) keeps the
    // triangles of one polygon together. `charts` is cleared first; triangleIds receives,
    // chart by chart, the source triangle of every chart triangle. Code 1 without a message
    // when an angle is out of range.
    virtual Result segmentCharts(const UIntVector& indices, const DoubleVector& positions,
                                 const UIntVector* primitiveIds, ChartList& charts, const SegmentationParams& params,
                                 UIntVector& triangleIds, CommonProgressUpdate* progress) = 0;

    // True when any two UV triangles overlap; uvIndices holds three UV points per triangle
    // and uvs u, v per point.
    virtual bool hasUvOverlaps(std::span<const std::uint32_t> uvIndices, std::span<const double> uvs) = 0;
};

// Forwarders to the installed unwrapper.
Result segmentCharts(const UIntVector& indices, const DoubleVector& positions, const UIntVector* primitiveIds,
                     ChartList& charts, const SegmentationParams& params, UIntVector& triangleIds,
                     CommonProgressUpdate* progress = nullptr);
bool hasUvOverlaps(std::span<const std::uint32_t> uvIndices, std::span<const double> uvs);

template <>
std::shared_ptr<IUvUnwrapServices> makeNotBuiltService<IUvUnwrapServices>();

} // namespace qvn
