/*
 * Checks the UV unwrap functions with and without an installed service. Without one, segmentation
 * returns a failure and the overlap test, which has only a bool to return, throws. With the fake
 * installed through a guard, arguments and results pass through in both directions and nothing is
 * logged as an error.
 */
#include "core/UvUnwrapServices.h"
#include "core/Log.h"
#include "core/NotBuilt.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {

class UvUnwrapServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvn::resetLogState();
        qvn::setErrorStream(err);
    }
    void TearDown() override { qvn::resetLogState(); }

    std::ostringstream err;
};

// Answers with one chart and records what it was asked.
class FakeUnwrapper : public qvn::IUvUnwrapServices {
public:
    qvn::Result segmentCharts(const qvn::UIntVector& indices, const qvn::DoubleVector&, const qvn::UIntVector*,
                              qvn::ChartList& charts, const qvn::SegmentationParams& params,
                              qvn::UIntVector& triangleIds, qvn::CommonProgressUpdate*) override
    {
        // Kept so the test can see that the parameters arrived.
        seenCutAngle = params.cutAngleDeg;
        charts.clear();
        auto* chart = new qvn::Chart;
        chart->positionIndices = indices;
        charts.pushBack(chart);
        // One id per triangle, all naming chart 0: 6 indices make 2 ids.
        triangleIds.assign(indices.size() / 3, 0);
        return {};
    }
    bool hasUvOverlaps(std::span<const std::uint32_t> uvIndices, std::span<const double>) override
    {
        // True for more than one triangle, so the answer depends on the indices passed in: 3 give
        // false, 6 give true.
        return uvIndices.size() > 3;
    }

    // The starting value differs from the angle the test passes, so a call that never arrived
    // would show.
    double seenCutAngle = -1.0;
};

} // namespace

TEST_F(UvUnwrapServicesTest, StandInFailsLoudly)
{
    qvn::UIntVector indices(3);
    qvn::DoubleVector points(9);
    qvn::ChartList charts;
    // One chart is put in beforehand to show that the failing call leaves the list alone; the
    // fake, by contrast, clears it first.
    charts.pushBack(new qvn::Chart);
    qvn::UIntVector triangleIds;
    qvn::Result result = qvn::segmentCharts(indices, points, nullptr, charts, {180.0, 360.0, 0}, triangleIds);
    EXPECT_EQ(result.code(), 4);
    EXPECT_EQ(result.messageText(), "UV chart segmentation is not built yet.");
    EXPECT_EQ(err.str(), "ERROR: UV chart segmentation is not built yet.\n");
    EXPECT_EQ(charts.size(), 1u);

    const std::uint32_t uvIndices[] = {0, 1, 2};
    const double uvs[] = {0, 0, 1, 0, 0, 1};
    EXPECT_THROW(qvn::hasUvOverlaps(uvIndices, uvs), qvn::NotBuiltError);
}

TEST_F(UvUnwrapServicesTest, ForwardsToTheInstalledUnwrapper)
{
    auto fake = std::make_shared<FakeUnwrapper>();
    // Stays installed until the test ends, so both calls below reach the fake.
    qvn::Service<qvn::IUvUnwrapServices>::Guard guard(fake);
    qvn::UIntVector indices(6);
    qvn::DoubleVector points(9);
    qvn::ChartList charts;
    qvn::UIntVector triangleIds;
    // The first value in the braces is the cut angle, which the fake must report back as 88.
    EXPECT_TRUE(qvn::segmentCharts(indices, points, nullptr, charts, {88.0, 130.0, 10000}, triangleIds).ok());
    EXPECT_EQ(fake->seenCutAngle, 88.0);
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_EQ(charts.at(0)->positionIndices.size(), 6u);
    EXPECT_EQ(triangleIds.size(), 2u);
    EXPECT_TRUE(qvn::hasUvOverlaps(indices.vector(), points.vector()));
    EXPECT_TRUE(err.str().empty());
}
