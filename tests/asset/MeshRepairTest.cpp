/*
 * Checks the two repairs a mesh applies to questionable input: validating normals and normalizing
 * skin weights. Both work in place and report through the warning stream, so the tests compare the
 * data and the exact text together. Several cases share one fixture, which means the streams must
 * be cleared between them.
 */
#include "CleanupTestSupport.h"
#include "GeometryFixtures.h"
#include "LogCapture.h"

#include "asset/Mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using cleanup_test::plainMeshOf;
using cleanup_test::values;
using geometry_fixtures::doubles;
using geometry_fixtures::uints;

namespace {

class MeshRepairTest : public LogCapture {};

// Corner 5 alone uses the last normal and the other corners use normal 0. Two normals give a mesh
// with one suspect entry, three leave the middle one unreferenced. At least one normal is needed,
// as the subtraction would wrap around for an empty list.
qvnx::Mesh quadWithNormals(std::vector<double> normals)
{
    qvnx::Mesh mesh = plainMeshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 2, 1, 3});
    mesh.name = "quad";
    mesh.normals.vector() = normals;
    const std::uint32_t last = static_cast<std::uint32_t>(normals.size() / 3 - 1);
    mesh.normalIndices = uints({0, 0, 0, 0, 0, last});
    return mesh;
}

TEST_F(MeshRepairTest, GoodNormalsAreKeptOrRescaled)
{
    struct Case {
        double z, expected;
    };
    // A length of 0.5 is scaled to 1, while 2.0 and 0.9995 stay as they are: only a normal that is
    // clearly too short is rescaled. False means that nothing was recomputed.
    for (const Case& c : {Case{0.5, 1.0}, Case{2.0, 2.0}, Case{0.9995, 0.9995}}) {
        qvnx::Mesh mesh = quadWithNormals({0, 0, 1, 0, 0, c.z});
        EXPECT_FALSE(mesh.validateNormals(false)) << c.z;
        EXPECT_EQ(values(mesh.normals), (std::vector<double>{0, 0, 1, 0, 0, c.expected})) << c.z;
    }
    EXPECT_EQ(warning.str(), "");
}

// Normal 1 is used by no corner, so index 2 becomes 1.
TEST_F(MeshRepairTest, UnreferencedNormalIsDroppedEvenWhenAllAreGood)
{
    qvnx::Mesh mesh = quadWithNormals({0, 0, 1, 0, 1, 0, 1, 0, 0});
    EXPECT_FALSE(mesh.validateNormals(true));
    EXPECT_EQ(values(mesh.normals), (std::vector<double>{0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(values(mesh.normalIndices), (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 1}));
}

TEST_F(MeshRepairTest, BadNormalsAreRecomputed)
{
    tangent_test::SettingsGuard guard(cleanup_test::infoLevel(3));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double badZ;
        bool quiet;
        const char* warningText;
    };
    // Quiet mutes both messages but changes neither the repair nor the result. The quad lies in
    // the plane z = 0 and both triangles wind the same way, so the recomputed normals point to +z.
    // The tangents were built for the old normals and are dropped with their indices.
    for (const Case& c : {Case{0.0, false, "WARNING: Normals contain zero length vectors.\n"},
                          Case{nan, false, "WARNING: Normals contain non-finite values.\n"}, Case{0.0, true, ""}}) {
        warning.str("");
        info.str("");
        qvnx::Mesh mesh = quadWithNormals({0, 0, 1, 0, 0, c.badZ});
        mesh.tangents = doubles({1, 0, 0});
        mesh.bitangents = doubles({0, 1, 0});
        mesh.tangentIndices = uints({0, 0, 0, 0, 0, 0});
        EXPECT_TRUE(mesh.validateNormals(c.quiet));
        EXPECT_EQ(warning.str(), c.warningText);
        EXPECT_EQ(info.str(), c.quiet ? "" : "Recomputing normals for mesh 'quad'.\n");
        EXPECT_EQ(mesh.normalIndices.size(), 6u);
        for (std::size_t k = 0; k + 2 < mesh.normals.size(); k += 3)
            EXPECT_DOUBLE_EQ(mesh.normals[k + 2], 1.0);
        EXPECT_TRUE(mesh.tangents.empty());
        EXPECT_TRUE(mesh.tangentIndices.empty());
    }
}

TEST_F(MeshRepairTest, SkinWeightCases)
{
    struct Case {
        std::vector<double> weights;
        std::vector<std::uint32_t> joints;
        std::vector<double> expectedWeights;
        std::vector<std::uint32_t> expectedJoints;
        const char* warningText;
    };
    // A vertex has four weights and four joints. In order: joints 5 and 6 have weight 0 and are
    // set to 0; a sum of 2 halves the weights; a sum off by 5e-10 is within tolerance and stays
    // untouched; a vertex without any weight gets 1 in its first slot; seven joints for eight
    // weights do not match, so nothing is changed and nothing is logged.
    const std::vector<Case> cases{
        {{0.5, 0.5, 0, 0},
         {3, 4, 5, 6},
         {0.5, 0.5, 0, 0},
         {3, 4, 0, 0},
         "WARNING: Skinning: set 2 bones to 0 because their weight was 0.\n"},
        {{1, 1, 0, 0},
         {0, 1, 0, 0},
         {0.5, 0.5, 0, 0},
         {0, 1, 0, 0},
         "WARNING: Skinning: renormalized 1 cases where bone weights were not adding up to 1.\n"},
        {{1 + 5e-10, 0, 0, 0}, {0, 0, 0, 0}, {1 + 5e-10, 0, 0, 0}, {0, 0, 0, 0}, ""},
        {{0, 0, 0, 0},
         {0, 0, 0, 0},
         {1, 0, 0, 0},
         {0, 0, 0, 0},
         "WARNING: Skinning: renormalized 1 cases where bone weights were not adding up to 1.\n"},
        {{1, 0, 0, 0, 1, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7}, {1, 0, 0, 0, 1, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7}, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        warning.str("");
        qvnx::Mesh mesh;
        mesh.weights.vector() = cases[i].weights;
        mesh.joints.vector() = cases[i].joints;
        mesh.normalizeSkinWeights();
        EXPECT_EQ(values(mesh.weights), cases[i].expectedWeights) << i;
        EXPECT_EQ(values(mesh.joints), cases[i].expectedJoints) << i;
        EXPECT_EQ(warning.str(), cases[i].warningText) << i;
    }
}

} // namespace
