#include "uv/UvServices.h"

#include "core/Services.h"
#include "core/UvUnwrapServices.h"
#include "uv/Segmentation.h"

#include <memory>

namespace qvn {

namespace {

// Segmentation is this layer's own; the overlap check is still the core stand-in's.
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
        return notBuilt_->hasUvOverlaps(uvIndices, uvs);
    }

private:
    std::shared_ptr<IUvUnwrapServices> notBuilt_ = makeNotBuiltService<IUvUnwrapServices>();
};

} // namespace

void installUvUnwrapServices() { Service<IUvUnwrapServices>::install(std::make_shared<UvUnwrapServices>()); }

} // namespace qvn
