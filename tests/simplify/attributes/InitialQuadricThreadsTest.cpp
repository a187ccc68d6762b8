#include "tests/simplify/support/CoreStateFixtures.h"

#include "core/ProcessFacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace {

// A seamed cylinder (open ends and a seam: boundary planes) with jittered positions, so
// that the order of the sums shows in their bits, and its vertices renumbered at random, so
// that most faces join vertices of different threads' ranges.
decimation_fixtures::AttributeMesh shuffledCylinder()
{
    decimation_fixtures::AttributeMesh mesh = decimation_fixtures::seamCylinder(64, 40);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-0.02, 0.02);
    for (double& p : mesh.positions)
        p += jitter(random);
    const std::size_t vertexCount = mesh.positions.size() / 3;
    std::vector<std::uint32_t> newOf(vertexCount);
    std::iota(newOf.begin(), newOf.end(), 0u);
    std::shuffle(newOf.begin(), newOf.end(), random);
    decimation_fixtures::AttributeMesh shuffled = mesh;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        std::copy_n(mesh.positions.begin() + 3 * v, 3, shuffled.positions.begin() + 3 * newOf[v]);
        std::copy_n(mesh.uvs.begin() + 2 * v, 2, shuffled.uvs.begin() + 2 * newOf[v]);
        std::copy_n(mesh.normals.begin() + 3 * v, 3, shuffled.normals.begin() + 3 * newOf[v]);
    }
    for (std::uint32_t& i : shuffled.indices)
        i = newOf[i];
    return shuffled;
}

template <class Q>
bool sameBits(const std::vector<Q>& a, const std::vector<Q>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Q)) == 0;
}

// Runs compute() (which returns the initial quadrics of a fresh run) with 1 and with 8
// threads and expects the same bits.
template <class Compute>
void expectSameBitsForOneAndEightThreads(std::size_t vertexCount, Compute&& compute)
{
    decltype(compute()) quadrics[2];
    for (const int threads : {1, 8}) {
        qvn::setThreadCount(threads);
        quadrics[threads == 1 ? 0 : 1] = compute();
    }
    qvn::setThreadCount(0);
    ASSERT_EQ(quadrics[0].size(), vertexCount);
    EXPECT_TRUE(sameBits(quadrics[0], quadrics[1]));
}

} // namespace

TEST(InitialQuadricThreads, PlainQuadricsAreTheSameToTheBitForOneAndEightThreads)
{
    const decimation_fixtures::AttributeMesh mesh = shuffledCylinder();
    for (const double sigma : {0.0, 0.01}) {
        SCOPED_TRACE(sigma);
        expectSameBitsForOneAndEightThreads(mesh.positions.size() / 3, [&] {
            decimation_fixtures::PlainRun run(mesh.positions, mesh.indices);
            run.params.probQuadricStddev = sigma;
            run.params.boundaryPreservationFactor = 0.5;
            run.connect();
            qvn::computeInitialQuadrics(run.state);
            return run.state.quadrics;
        });
    }
}

TEST(InitialQuadricThreads, AttributeQuadricsAreTheSameToTheBitForOneAndEightThreads)
{
    const decimation_fixtures::AttributeMesh mesh = shuffledCylinder();
    expectSameBitsForOneAndEightThreads(mesh.positions.size() / 3, [&] {
        decimation_fixtures::AttributeRun<qvn::UvNormalAttributes> run(mesh.positions, mesh.indices, mesh.uvs,
                                                                       mesh.normals);
        run.params.boundaryPreservationFactor = 0.5;
        run.connect();
        qvn::computeInitialQuadrics(run.state);
        return run.state.quadrics;
    });
}
