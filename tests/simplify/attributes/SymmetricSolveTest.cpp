#include "tests/simplify/support/CollapseCore.h"

#include "tests/simplify/support/DecimationFixtures.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// A dense row-major system and the solver's scratch, for sizes known only at run time.
struct DenseSystem {
    std::size_t n = 0;
    std::vector<double> a;
    std::vector<double> r;

    explicit DenseSystem(std::size_t size) : n(size), a(size * size, 0.0), r(size, 0.0) {}
    double& at(std::size_t row, std::size_t column) { return a[row * n + column]; }

    bool solve(std::vector<double>& x) const
    {
        std::vector<double> lower, factor(n * (n + 1) / 2), work(n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j <= i; ++j)
                lower.push_back(a[i * n + j]);
        x.assign(n, 0.0);
        return qvn::solveSymmetricSystem(lower.data(), r.data(), x.data(), factor.data(), work.data(), n);
    }
    Eigen::MatrixXd matrix() const
    {
        Eigen::MatrixXd m = Eigen::MatrixXd::Zero(Eigen::Index(n), Eigen::Index(n));
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                m(Eigen::Index(i), Eigen::Index(j)) = a[i * n + j];
        return m;
    }
};

// A random symmetric system with eigenvalues of both signs (when `indefinite`) or positive
// ones spread over [1e-3, 10], so that it is well conditioned but needs pivoting.
DenseSystem randomSymmetricSystem(std::size_t n, bool indefinite, std::mt19937& random)
{
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(Eigen::Index(n), Eigen::Index(n));
    for (Eigen::Index i = 0; i < m.rows(); ++i)
        for (Eigen::Index j = 0; j < m.cols(); ++j)
            m(i, j) = value(random);
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(m);
    const Eigen::MatrixXd q = qr.householderQ();
    Eigen::VectorXd eigenvalues = Eigen::VectorXd::Zero(Eigen::Index(n));
    for (Eigen::Index i = 0; i < eigenvalues.size(); ++i) {
        const double magnitude = std::pow(10.0, -3.0 + 4.0 * double(i) / double(n));
        eigenvalues(i) = indefinite && i % 2 == 1 ? -magnitude : magnitude;
    }
    const Eigen::MatrixXd symmetric = q * eigenvalues.asDiagonal() * q.transpose();
    DenseSystem system(n);
    for (std::size_t i = 0; i < n; ++i) {
        system.r[i] = value(random);
        for (std::size_t j = 0; j < n; ++j)
            system.at(i, j) =
                0.5 * (symmetric(Eigen::Index(i), Eigen::Index(j)) + symmetric(Eigen::Index(j), Eigen::Index(i)));
    }
    return system;
}

TEST(SymmetricSolveTest, SolvesWellConditionedSystemsOfEverySizeAsAReferenceSolverDoes)
{
    std::mt19937 random(7);
    for (const std::size_t n : {1u, 2u, 5u, 8u, 11u, 17u}) {
        for (const bool indefinite : {false, true}) {
            for (int trial = 0; trial < 10; ++trial) {
                const DenseSystem system = randomSymmetricSystem(n, indefinite, random);
                std::vector<double> x;
                ASSERT_TRUE(system.solve(x)) << "n = " << n << ", indefinite = " << indefinite;
                const Eigen::VectorXd r = Eigen::Map<const Eigen::VectorXd>(system.r.data(), Eigen::Index(n));
                const Eigen::VectorXd expected = system.matrix().fullPivLu().solve(r);
                for (std::size_t k = 0; k < n; ++k)
                    EXPECT_NEAR(x[k], expected(Eigen::Index(k)), 1e-9 * (1.0 + expected.cwiseAbs().maxCoeff()))
                        << "n = " << n << ", indefinite = " << indefinite << ", component " << k;
            }
        }
    }
}

// Systems the placements must not trust, and ill-conditioned ones they still may.
TEST(SymmetricSolveTest, TrustsOnlyFiniteSystemsWhosePivotsStayAboveTheConditionLimit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> lower; // row by row, 3 x 3
        std::vector<double> rhs;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"identity", {1, 0, 1, 0, 0, 1}, {1, 2, 3}, true},
        {"condition 1e8", {1, 0, 1e-8, 0, 0, 1}, {1, 2, 3}, true},
        {"pivot ratio below the limit", {1, 0, 1e-12, 0, 0, 1}, {1, 2, 3}, false},
        {"small first pivot", {1e-12, 0, 1, 0, 0, 1}, {1, 2, 3}, false},
        {"regular, with rows in every order", {1, 0.5, 2, 0.25, 0.5, 3}, {1, 2, 3}, true},
        {"zero matrix", {0, 0, 0, 0, 0, 0}, {0, 0, 0}, false},
        {"rank one", {1, 1, 1, 1, 1, 1}, {1, 1, 1}, false},
        {"zero diagonal block, which needs a 2 x 2 pivot", {0, 1, 0, 0, 0, 1}, {1, 1, 1}, false},
        {"not a number off the diagonal", {1, nan, 1, 0, 0, 1}, {1, 2, 3}, false},
        {"not a number on the diagonal", {1, 0, nan, 0, 0, 1}, {1, 2, 3}, false},
        {"infinite element", {1, 0, 1, inf, 0, 1}, {1, 2, 3}, false},
        {"infinite right-hand side", {1, 0, 1, 0, 0, 1}, {1, inf, 3}, false},
        {"right-hand side not a number", {1, 0, 1, 0, 0, 1}, {nan, 2, 3}, false},
    };
    for (const Case& c : cases) {
        DenseSystem system(3);
        std::size_t k = 0;
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j <= i; ++j)
                system.at(i, j) = c.lower[k++];
        system.r = c.rhs;
        std::vector<double> x;
        EXPECT_EQ(system.solve(x), c.trusted) << c.name;
        if (c.trusted) {
            const Eigen::MatrixXd full = system.matrix().selfadjointView<Eigen::Lower>();
            const Eigen::VectorXd residual = full * Eigen::Map<const Eigen::VectorXd>(x.data(), 3) -
                                             Eigen::Map<const Eigen::VectorXd>(c.rhs.data(), 3);
            EXPECT_LT(residual.cwiseAbs().maxCoeff(), 1e-12) << c.name;
        }
    }
}

// The n x n block of a sum of triangle quadrics, as a system for the quadric's minimum.
template <std::size_t N>
DenseSystem quadricSystem(const qvn::AttributeQuadric<N>& quadric)
{
    DenseSystem system(N);
    for (std::size_t i = 0; i < N; ++i) {
        system.r[i] = -quadric.b(i);
        for (std::size_t j = 0; j < N; ++j)
            system.at(i, j) = quadric.a(i, j);
    }
    return system;
}

// The inverse test the placements used before: an explicit inverse whose residual
// A A^-1 - I stays below 1e-6.
bool explicitInverseIsClean(const Eigen::MatrixXd& a)
{
    const Eigen::MatrixXd identity = Eigen::MatrixXd::Identity(a.rows(), a.cols());
    const Eigen::MatrixXd inverse = a.ldlt().solve(identity);
    return (a * inverse - identity).norm() < 1e-6;
}

// The fan of triangles around a vertex of a surface patch with UVs (u, v) = (x, y) and
// normals of the patch: flat patches give a singular block (the UVs and normals follow the
// position exactly), curved ones a regular block.
template <std::size_t N>
qvn::AttributeQuadric<N> fanQuadric(double curvature, std::mt19937& random)
{
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    auto pointAt = [&](double x, double y) {
        qvn::AttributePoint<N> p{};
        const double z = curvature * (x * x + 2.0 * y * y);
        p[0] = x;
        p[1] = y;
        p[2] = z;
        if constexpr (N == 5 || N == 8) {
            p[3] = x;
            p[4] = y;
        }
        if constexpr (N == 6 || N == 8) {
            const double nx = -2.0 * curvature * x, ny = -4.0 * curvature * y;
            const double length = std::sqrt(nx * nx + ny * ny + 1.0);
            p[N - 3] = nx / length;
            p[N - 2] = ny / length;
            p[N - 1] = 1.0 / length;
        }
        return p;
    };
    const qvn::AttributePoint<N> centre = pointAt(0.0, 0.0);
    qvn::AttributeQuadric<N> sum;
    constexpr int kSides = 6;
    for (int k = 0; k < kSides; ++k) {
        const double a0 = 2.0 * M_PI * k / kSides + jitter(random);
        const double a1 = 2.0 * M_PI * (k + 1) / kSides + jitter(random);
        sum += qvn::triangleQuadric(centre, pointAt(std::cos(a0), std::sin(a0)), pointAt(std::cos(a1), std::sin(a1)));
    }
    return sum;
}

template <std::size_t N>
void expectFanDecisions()
{
    std::mt19937 random(N);
    for (int trial = 0; trial < 20; ++trial) {
        const DenseSystem flat = quadricSystem(fanQuadric<N>(0.0, random));
        std::vector<double> x;
        EXPECT_FALSE(flat.solve(x)) << "flat fan, n = " << N;

        const DenseSystem curved = quadricSystem(fanQuadric<N>(0.5, random));
        ASSERT_TRUE(explicitInverseIsClean(curved.matrix())) << "n = " << N;
        EXPECT_TRUE(curved.solve(x)) << "curved fan, n = " << N;
    }
}

TEST(SymmetricSolveTest, RefusesTheSingularBlocksOfFlatRegionsAndTrustsCurvedOnesAsAnExplicitInverseDoes)
{
    expectFanDecisions<5>();
    expectFanDecisions<6>();
    expectFanDecisions<8>();
}

// The quadric record starts with its block's lower triangle, so the block is solved where
// it lies.
template <std::size_t N>
void expectRecordSolvesItsBlock()
{
    std::mt19937 random(3 * N);
    for (int trial = 0; trial < 10; ++trial) {
        const qvn::AttributeQuadric<N> quadric = fanQuadric<N>(0.5, random);
        const DenseSystem system = quadricSystem(quadric);
        std::array<double, N> x{}, work{};
        std::array<double, N*(N + 1) / 2> factor{};
        ASSERT_TRUE(
            qvn::solveSymmetricSystem<N>(quadric.q.data(), system.r.data(), x.data(), factor.data(), work.data()));
        const Eigen::VectorXd expected =
            system.matrix().fullPivLu().solve(Eigen::Map<const Eigen::VectorXd>(system.r.data(), Eigen::Index(N)));
        for (std::size_t k = 0; k < N; ++k)
            EXPECT_NEAR(x[k], expected(Eigen::Index(k)), 1e-9 * (1.0 + expected.cwiseAbs().maxCoeff()))
                << "n = " << N << ", component " << k;
    }
}

TEST(SymmetricSolveTest, SolvesTheBlockOfAQuadricRecordInPlace)
{
    expectRecordSolvesItsBlock<5>();
    expectRecordSolvesItsBlock<6>();
    expectRecordSolvesItsBlock<8>();
}

} // namespace

namespace {

// The packed lower triangle of a dense system.
std::vector<double> packedLowerOf(const DenseSystem& system)
{
    std::vector<double> lower;
    for (std::size_t i = 0; i < system.n; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            lower.push_back(system.a[i * system.n + j]);
    return lower;
}

// The fixed-size solve must decide and solve exactly as the run-time size does: the
// placements use the fixed one, and a speed change may not change a result.
// Definite, indefinite, quadric blocks (singular ones among them), one with a value that is
// not a number, and zero.
template <std::size_t N>
std::vector<DenseSystem> mixedSystems()
{
    std::mt19937 random(11 * N);
    std::vector<DenseSystem> systems;
    for (int trial = 0; trial < 40; ++trial) {
        systems.push_back(randomSymmetricSystem(N, trial % 2 == 1, random));
        systems.push_back(quadricSystem(fanQuadric<N>(trial % 3 == 0 ? 0.0 : 0.5, random)));
    }
    DenseSystem poisoned = systems.front();
    poisoned.at(N - 1, 0) = std::numeric_limits<double>::quiet_NaN();
    systems.push_back(poisoned);
    DenseSystem infinite = systems[1];
    infinite.at(1, 1) = std::numeric_limits<double>::infinity();
    systems.push_back(infinite);
    systems.push_back(DenseSystem(N)); // zero
    return systems;
}

template <std::size_t N>
void expectFixedSizeMatchesRuntimeSize()
{
    const std::vector<DenseSystem> systems = mixedSystems<N>();
    std::size_t trusted = 0;
    for (std::size_t s = 0; s < systems.size(); ++s) {
        const std::vector<double> lower = packedLowerOf(systems[s]);
        std::array<double, N> fixed{}, runtime{}, work{};
        std::array<double, N*(N + 1) / 2> factor{};
        const bool fixedTrusted =
            qvn::solveSymmetricSystem<N>(lower.data(), systems[s].r.data(), fixed.data(), factor.data(), work.data());
        const bool runtimeTrusted =
            qvn::solveSymmetricSystem(lower.data(), systems[s].r.data(), runtime.data(), factor.data(), work.data(), N);
        ASSERT_EQ(fixedTrusted, runtimeTrusted) << "n = " << N << ", system " << s;
        if (!fixedTrusted)
            continue;
        ++trusted;
        for (std::size_t k = 0; k < N; ++k)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(fixed[k]), std::bit_cast<std::uint64_t>(runtime[k]))
                << "n = " << N << ", system " << s << ", component " << k;
    }
    EXPECT_GT(trusted, systems.size() / 2) << "n = " << N;
    EXPECT_LT(trusted, systems.size()) << "n = " << N;
}

TEST(SymmetricSolveTest, FixedSizeSolvesGiveTheBitsAndDecisionsOfTheRuntimeSize)
{
    expectFixedSizeMatchesRuntimeSize<3>();
    expectFixedSizeMatchesRuntimeSize<5>();
    expectFixedSizeMatchesRuntimeSize<6>();
    expectFixedSizeMatchesRuntimeSize<8>();
}

// Systems solved side by side must each decide and solve exactly as alone, whatever the
// other lanes hold: each system shares a solve with its next neighbours in the list, so that
// trusted and refused systems (singular, not a number, zero) meet in every lane and
// combination.
template <std::size_t N, std::size_t L>
void expectSideBySideSolvesMatchSingleSolves()
{
    const std::vector<DenseSystem> systems = mixedSystems<N>();
    for (std::size_t s = 0; s < systems.size(); ++s) {
        std::size_t members[L];
        std::vector<double> lower[L];
        std::array<double, N> alone[L]{}, together[L]{};
        bool aloneTrusted[L] = {};
        const double* a[L];
        const double* r[L];
        double* x[L];
        bool togetherTrusted[L];
        for (std::size_t lane = 0; lane < L; ++lane) {
            members[lane] = (s + lane) % systems.size();
            lower[lane] = packedLowerOf(systems[members[lane]]);
            std::array<double, N> work{};
            std::array<double, N*(N + 1) / 2> factor{};
            aloneTrusted[lane] = qvn::solveSymmetricSystem<N>(lower[lane].data(), systems[members[lane]].r.data(),
                                                              alone[lane].data(), factor.data(), work.data());
            a[lane] = lower[lane].data();
            r[lane] = systems[members[lane]].r.data();
            x[lane] = together[lane].data();
            togetherTrusted[lane] = !aloneTrusted[lane];
        }
        if constexpr (L == 2)
            qvn::solveFixedSymmetricSystemPair<N>(a, r, x, togetherTrusted);
        else
            qvn::solveFixedSymmetricSystemLanes<N, L>(a, r, x, togetherTrusted);
        // The AVX copy of four lanes, where the processor runs it, must agree bit for bit too.
        if constexpr (L == 4) {
            if (qvn::wideLanesAvailable()) {
                std::array<double, N> wide[L]{};
                double* w[L];
                bool wideTrusted[L];
                for (std::size_t lane = 0; lane < L; ++lane) {
                    w[lane] = wide[lane].data();
                    wideTrusted[lane] = !aloneTrusted[lane];
                }
                qvn::solveFourSystemsWide<N>(a, r, w, wideTrusted);
                for (std::size_t lane = 0; lane < L; ++lane) {
                    ASSERT_EQ(wideTrusted[lane], aloneTrusted[lane])
                        << "n = " << N << ", wide, system " << members[lane];
                    for (std::size_t k = 0; aloneTrusted[lane] && k < N; ++k)
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(wide[lane][k]),
                                  std::bit_cast<std::uint64_t>(alone[lane][k]))
                            << "n = " << N << ", wide, system " << members[lane] << ", component " << k;
                }
            }
        }
        for (std::size_t lane = 0; lane < L; ++lane) {
            ASSERT_EQ(togetherTrusted[lane], aloneTrusted[lane])
                << "n = " << N << ", lanes = " << L << ", system " << members[lane];
            if (!aloneTrusted[lane])
                continue;
            for (std::size_t k = 0; k < N; ++k)
                EXPECT_EQ(std::bit_cast<std::uint64_t>(together[lane][k]), std::bit_cast<std::uint64_t>(alone[lane][k]))
                    << "n = " << N << ", lanes = " << L << ", system " << members[lane] << ", component " << k;
        }
    }
}

TEST(SymmetricSolveTest, SideBySideSolvesGiveTheBitsAndDecisionsOfSeparateSolves)
{
    expectSideBySideSolvesMatchSingleSolves<5, 2>();
    expectSideBySideSolvesMatchSingleSolves<6, 2>();
    expectSideBySideSolvesMatchSingleSolves<8, 2>();
    expectSideBySideSolvesMatchSingleSolves<5, 4>();
    expectSideBySideSolvesMatchSingleSolves<6, 4>();
    expectSideBySideSolvesMatchSingleSolves<8, 4>();
}

} // namespace
