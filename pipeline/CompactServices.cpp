#include "pipeline/CompactServices.h"

#include "image/ImageSizes.h"
#include "raytrace/EdgeSamples.h"
#include "raytrace/PointQueries.h"

namespace qvnx::ops {

CompactServices& compactServices()
{
    if (!qvn::Service<CompactServices>::installed())
        qvn::Service<CompactServices>::install(std::make_shared<CompactServices>());
    return qvn::Service<CompactServices>::get();
}

void registerImageAndRayCastEntries(CompactServices& services)
{
    services.resizeTexture = [](const qvnmat::Texture& texture, std::uint64_t width, std::uint64_t height) {
        return qvnx::image::resizeTexture(texture, width, height);
    };
    services.roundToPowerOfTwo = [](std::uint64_t size, std::int32_t mode) {
        return qvnx::image::roundToPowerOfTwo(size, mode);
    };
    services.sampleEdgePointsWithNormals = &qvn::raytrace::sampleEdgePointsWithNormals;
    services.countPointsNearScene = &qvn::raytrace::countPointsNearScene;
}

} // namespace qvnx::ops

namespace qvn {
template <>
std::shared_ptr<qvnx::ops::CompactServices> makeNotBuiltService<qvnx::ops::CompactServices>()
{
    return std::make_shared<qvnx::ops::CompactServices>();
}
} // namespace qvn
