/*
 * Checks the free functions for ray casting scenes in both states of the service behind them. With
 * nothing installed, a query returns a failed result and the other calls tried throw, and each
 * writes an error line. With a fake installed through a Service guard, the same functions reach
 * the fake, whose log is compared as one string, so order and arguments are checked together. The
 * fixture captures the error stream, which shows whether a call failed loudly or passed quietly.
 */
#include "core/RayCastScenes.h"
#include "core/Log.h"
#include "core/NotBuilt.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// A scene table that records the calls and answers the query with fixed figures.
class FakeScenes : public qvn::IRayCastScenes {
public:
    // Hands out 5, then 6 and so on; a first handle other than zero cannot be mistaken for a
    // default value.
    std::uint32_t createEmbreeScene() override { return created++; }
    void initEmbreeScene(std::uint32_t, std::uint32_t vertices, std::uint32_t triangles) override
    {
        log << "init " << vertices << " " << triangles << ";";
    }
    void beginEmbreeMesh(std::uint32_t handle) override { log << "begin " << handle << ";"; }
    void addEmbreeVertices(std::uint32_t, const qvn::DoubleVector& positions) override
    {
        log << "vertices " << positions.size() << ";";
    }
    void addEmbreeVertexRange(std::uint32_t, const qvn::DoubleVector&, std::size_t first, std::size_t last) override
    {
        log << "vertexRange " << first << " " << last << ";";
    }
    void addEmbreeTriangles(std::uint32_t, const qvn::UIntVector& indices) override
    {
        log << "triangles " << indices.size() << ";";
    }
    void addEmbreeTriangleRange(std::uint32_t, const qvn::UIntVector&, std::size_t first, std::size_t last,
                                std::uint32_t firstVertex) override
    {
        log << "triangleRange " << first << " " << last << " " << firstVertex << ";";
    }
    void commitEmbreeScene(std::uint32_t handle) override { log << "commit " << handle << ";"; }
    qvn::Result queryClosestPoints(const qvn::DoubleVector& points, std::uint32_t, double radius,
                                   qvn::DistanceSummary& summary, qvn::DoubleVector* maxima) override
    {
        // The outputs echo the inputs, so the caller can tell that the radius and the points
        // arrived: radius 0.5 gives maximum 0.5, and 9 doubles give mean 9.0.
        summary.maximum = radius;
        summary.mean = double(points.size());
        // The maxima are optional, and callers may pass null.
        if (maxima)
            maxima->pushBack(-1.0);
        return {};
    }
    void releaseEmbreeScene(std::uint32_t handle) override { log << "release " << handle << ";"; }

    std::uint32_t created = 5;
    std::ostringstream log;
};

class RayCastScenesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvn::resetLogState();
        qvn::setErrorStream(err);
    }
    // The log writes into err, a member of the fixture, so it has to let go of it before the
    // fixture is destroyed.
    void TearDown() override { qvn::resetLogState(); }

    std::ostringstream err;
};

} // namespace

TEST_F(RayCastScenesTest, NotBuiltFailsLoudly)
{
    qvn::DoubleVector points(3);
    qvn::DistanceSummary summary;
    // A marker value: finding it again below proves that the failed query left the summary
    // untouched.
    summary.maximum = 7.0;
    qvn::Result query = qvn::queryClosestPoints(points, 0, 1.0, summary);
    EXPECT_EQ(query.code(), 4);
    EXPECT_STREQ(query.message(), "Ray casting is not built yet.");
    EXPECT_EQ(summary.maximum, 7.0);
    EXPECT_EQ(err.str(), "ERROR: Ray casting is not built yet.\n");

    // Empties the captured text so that the next comparison counts only the three throwing calls.
    err.str("");
    EXPECT_THROW(qvn::createEmbreeScene(), qvn::NotBuiltError);
    EXPECT_THROW(qvn::commitEmbreeScene(0), qvn::NotBuiltError);
    EXPECT_THROW(qvn::releaseEmbreeScene(0), qvn::NotBuiltError);
    EXPECT_EQ(err.str(), "ERROR: Ray casting is not built yet.\n"
                         "ERROR: Ray casting is not built yet.\n"
                         "ERROR: Ray casting is not built yet.\n");
}

TEST_F(RayCastScenesTest, InstalledTableAnswersThroughTheForwarders)
{
    auto fake = std::make_shared<FakeScenes>();
    {
        // The guard's scope is the inner block, so the end of the test can check the state after
        // it.
        qvn::Service<qvn::IRayCastScenes>::Guard guard(fake);
        const std::uint32_t handle = qvn::createEmbreeScene();
        EXPECT_EQ(handle, 5u);
        qvn::DoubleVector positions(9);
        qvn::UIntVector indices(3);
        qvn::initEmbreeScene(handle, 3, 1);
        qvn::beginEmbreeMesh(handle);
        qvn::addEmbreeVertices(handle, positions);
        // The range bounds and the first vertex 10 differ from one another, so swapped arguments
        // would show in the log.
        qvn::addEmbreeVertexRange(handle, positions, 3, 9);
        qvn::addEmbreeTriangles(handle, indices);
        qvn::addEmbreeTriangleRange(handle, indices, 0, 3, 10);
        qvn::commitEmbreeScene(handle);

        qvn::DistanceSummary summary;
        qvn::DoubleVector maxima;
        EXPECT_TRUE(qvn::queryClosestPoints(positions, handle, 0.5, summary, &maxima).ok());
        EXPECT_EQ(summary.maximum, 0.5);
        EXPECT_EQ(summary.mean, 9.0);
        EXPECT_EQ(maxima.size(), 1u);
        qvn::releaseEmbreeScene(handle);
        // Creating the scene and querying it leave no entry here, because the fake answers those
        // two without logging.
        EXPECT_EQ(fake->log.str(), "init 3 1;begin 5;vertices 9;vertexRange 3 9;triangles 3;triangleRange 0 3 10;"
                                   "commit 5;release 5;");
    }
    EXPECT_EQ(err.str(), "");
    // The stand-in is back once the guard is gone.
    EXPECT_THROW(qvn::createEmbreeScene(), qvn::NotBuiltError);
}
