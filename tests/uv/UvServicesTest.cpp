#include "uv/UvServices.h"
#include "asset/Measurements.h"
#include "core/HandleVectors.h"
#include "core/Services.h"
#include "core/UvUnwrapServices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace uv_services_tests {

TEST(UvServicesTest, BothOverlapChecksAnswerOnceInstalled)
{
    qvn::installUvUnwrapServices();
    struct Case {
        const char* name;
        std::vector<double> uvs;
        bool overlaps;
    };
    // Two triangles over the shared edge 1-2: point 3 on the far side, or folded back.
    const Case cases[] = {{"flat", {0, 0, 1, 0, 0, 1, 1, 1}, false}, {"folded", {0, 0, 1, 0, 0, 1, 0.2, 0.2}, true}};
    const std::vector<std::uint32_t> indices = {0, 1, 2, 2, 1, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qvn::hasUvOverlaps(std::span<const std::uint32_t>(indices), std::span<const double>(c.uvs)),
                  c.overlaps);
        qvn::UIntVector indexHandle;
        indexHandle.vector() = indices;
        qvn::DoubleVector uvHandle;
        uvHandle.vector() = c.uvs;
        EXPECT_EQ(qvn::hasUvOverlaps(indexHandle, uvHandle), c.overlaps);
    }
    const std::vector<std::uint32_t> outside = {0, 1, 7};
    const std::vector<double> uvs = {0, 0, 1, 0, 0, 1};
    EXPECT_THROW(qvn::hasUvOverlaps(std::span<const std::uint32_t>(outside), std::span<const double>(uvs)),
                 std::invalid_argument);
    qvn::Service<qvn::IUvUnwrapServices>::uninstall();
}

} // namespace uv_services_tests
