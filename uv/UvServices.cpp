/*
 * Offers the segmentation and the UV overlap check through the IUvUnwrapServices interface. The
 * implementing class has no fields and hands each call to a free function, so the one shared
 * instance that installUvUnwrapServices registers carries nothing from call to call.
 */
#include "uv/UvServices.h"

#include "core/Services.h"
#include "core/UvUnwrapServices.h"
#include "uv/ChartUnwrapping.h"
#include "uv/Segmentation.h"

#include <memory>

namespace qvn {

namespace {

// Segmentation and the UV overlap check of the unwrapping layer.
class UvUnwrapServices : public IUvUnwrapServices {
public:
    Result segmentCharts(const UIntVector& indices, const DoubleVector& positions, const UIntVector* primitiveIds,
                         ChartList& charts, const SegmentationParams& params, UIntVector& triangleIds,
                         CommonProgressUpdate* progress) override
    {
        return segmentIntoCharts(indices, positions, primitiveIds, charts, params, triangleIds, progress);
    }

    bool hasUvOverlaps(std::span<const std::uint32_t> uvIndices, std::span<const double> uvs) override
    {
        // The spans only view the caller's data, so both are copied into vectors that live until
        // the check returns.
        UIntVector indices;
        indices.vector().assign(uvIndices.begin(), uvIndices.end());
        DoubleVector values;
        values.vector().assign(uvs.begin(), uvs.end());
        return uvLayoutHasOverlaps(indices, values);
    }
};

} // namespace

void installUvUnwrapServices() { Service<IUvUnwrapServices>::install(std::make_shared<UvUnwrapServices>()); }

} // namespace qvn
