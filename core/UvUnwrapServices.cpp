#include "core/UvUnwrapServices.h"

#include "core/NotBuilt.h"

namespace {

// Stands in for the unwrapper until the unwrapping layer installs it.
class NotBuiltUvUnwrapServices : public qvn::IUvUnwrapServices {
public:
    qvn::Result segmentCharts(const qvn::UIntVector&, const qvn::DoubleVector&, const qvn::UIntVector*, qvn::ChartList&,
                              const qvn::SegmentationParams&, qvn::UIntVector&, qvn::CommonProgressUpdate*) override
    {
        return qvn::reportNotBuilt("UV chart segmentation");
    }
    bool hasUvOverlaps(std::span<const std::uint32_t>, std::span<const double>) override
    {
        qvn::throwNotBuilt("The UV overlap check");
    }
};

qvn::IUvUnwrapServices& unwrapper() { return qvn::Service<qvn::IUvUnwrapServices>::get(); }

} // namespace

namespace qvn {

Result segmentCharts(const UIntVector& indices, const DoubleVector& positions, const UIntVector* primitiveIds,
                     ChartList& charts, const SegmentationParams& params, UIntVector& triangleIds,
                     CommonProgressUpdate* progress)
{
    return unwrapper().segmentCharts(indices, positions, primitiveIds, charts, params, triangleIds, progress);
}

bool hasUvOverlaps(std::span<const std::uint32_t> uvIndices, std::span<const double> uvs)
{
    return unwrapper().hasUvOverlaps(uvIndices, uvs);
}

template <>
std::shared_ptr<IUvUnwrapServices> makeNotBuiltService<IUvUnwrapServices>()
{
    return std::make_shared<NotBuiltUvUnwrapServices>();
}

} // namespace qvn
