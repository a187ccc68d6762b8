/*
 * Pins down what mesh validation accepts, which problem it names first and how an asset reports
 * its meshes. The element checks are called directly with small buffers. A table of cases then
 * damages one valid mesh at a time and validates it twice, once with the value checks and once
 * with the sizes alone, comparing the message texts exactly. The asset tests put good, bad and
 * null meshes side by side and read the captured error and warning streams. Since the texts are
 * compared word for word, a change of wording, of check order or of the printed numbers shows up
 * here.
 */
#include "asset/MeshValidation.h"
#include "GeometryFixtures.h"
#include "LogCapture.h"
#include "asset/Asset.h"
#include "asset/Mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

using geometry_fixtures::doubles;
using geometry_fixtures::kInf;
using geometry_fixtures::kNaN;
using geometry_fixtures::uints;
using qvnx::Mesh;

namespace {

// Two triangles on the edge 1-2 with one unit normal per corner, one UV set, a tangent
// frame, colours, skin weights and a morph target: every attribute present and valid.
Mesh validTwoTriangles()
{
    // Four vertices and six corners fix the other sizes: 12 position doubles, 16 entries at four
    // per vertex for colours, joints and weights, and 12 morph deltas at three per vertex.
    // Changing the vertex count means changing all of these together, and the numbers in the
    // expected messages with them.
    Mesh mesh;
    *mesh.positions = doubles({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
    mesh.positionIndices = uints({0, 1, 2, 2, 1, 3});
    mesh.normals = doubles({0, 0, 1});
    // One entry per corner, all naming the single normal. The buffer therefore holds one element,
    // and index 1 is already out of bounds at 3 / 3.
    mesh.normalIndices = uints({0, 0, 0, 0, 0, 0});
    mesh.uvSets = {doubles({0, 0, 1, 0, 0, 1, 1, 1})};
    mesh.uvIndexSets = {uints({0, 1, 2, 2, 1, 3})};
    mesh.tangents = doubles({1, 0, 0});
    mesh.bitangents = doubles({0, 1, 0});
    mesh.tangentIndices = uints({0, 0, 0, 0, 0, 0});
    // Colours, joints and weights have no index list of their own; the expected messages show them
    // being looked up through the position indices.
    mesh.colors = qvn::DoubleVector(16);
    mesh.joints = qvn::UIntVector(16);
    mesh.weights = qvn::DoubleVector(16);
    qvnx::MorphTarget target;
    target.positionDeltas = qvn::DoubleVector(12);
    mesh.morphTargets.push_back(target);
    // One weight for the one target. A case that adds a target must add a weight or clear them all
    // to stay valid.
    mesh.morphWeights = {0.5};
    return mesh;
}

// Turns a validation result into plain text so that a case can compare one string: empty for a
// pass, the message for a failure. A failure must also carry code 4, and that expectation sits
// here so that each failing case checks it.
std::string validationMessage(const Mesh& mesh, bool skipValueChecks)
{
    // With true the values themselves are not examined, so NaN, infinite or wrongly scaled
    // elements pass as long as the sizes and indices fit.
    const qvn::Result result = mesh.validate(skipValueChecks);
    if (result.ok())
        return "";
    EXPECT_EQ(result.code(), 4);
    return result.messageText();
}

} // namespace

// The arguments of the bounds check are the indices, the values per element, the buffer size and
// the name for the message. The message gives the place in the index list, then index times stride
// against the buffer size.
TEST(MeshValidationTest, ElementChecks)
{
    EXPECT_TRUE(qvn::checkIndexBounds(uints({0, 1, 2}), 3, 9, "positions").ok());
    // Index 3 at stride 3 starts at value 9, one past the last value of a buffer of 9, hence 9 /
    // 9. Index 2 starts at 6 and ends exactly at the end.
    EXPECT_EQ(qvn::checkIndexBounds(uints({0, 1, 3}), 3, 9, "positions").messageText(),
              "positions index 2 is out of bounds (9 / 9)");
    // The product 4294967295 * 4 = 17179869180 does not fit in 32 bits. A 32-bit product would
    // wrap to 4294967292 and the message would show that number instead.
    EXPECT_EQ(qvn::checkIndexBounds(uints({4294967295u}), 4, 16, "colors").messageText(),
              "colors index 0 is out of bounds (17179869180 / 16)");
    // The last element must be whole: index 3 of stride 3 needs 12 values, not 10.
    EXPECT_EQ(qvn::checkIndexBounds(uints({3}), 3, 10, "normals").messageText(),
              "normals index 0 is out of bounds (9 / 10)");
    // Index 2 covers values 6 to 8, so it fits although the tenth value belongs to no whole
    // element. The bounds check does not object to the leftover.
    EXPECT_TRUE(qvn::checkIndexBounds(uints({2}), 3, 10, "normals").ok());

    // The tolerance lies between the lengths 1.006 and 1.007 on the upper side, and a length of
    // 0.994 is still accepted on the lower side.
    EXPECT_TRUE(qvn::checkUnitVectors(doubles({1.006, 0, 0}), "normals").ok());
    EXPECT_TRUE(qvn::checkUnitVectors(doubles({0, 0.994, 0}), "normals").ok());
    // The number in the message counts whole vectors, not doubles: the bad vector starts at double
    // 3 and is element 1.
    EXPECT_EQ(qvn::checkUnitVectors(doubles({0, 0, 1, 1.007, 0, 0}), "normals").messageText(),
              "normals contains non-normalized element 1");
    // An infinite component also makes the length wrong, yet the text must name the non-finite
    // value. That test therefore takes precedence over the length test.
    EXPECT_EQ(qvn::checkUnitVectors(doubles({0, 0, 1, 0, kInf, 0}), "tangent").messageText(),
              "tangent contains non-finite values at element 1");
    // The first three values form a valid unit vector, so it is the leftover fourth value that
    // fails the buffer.
    EXPECT_EQ(qvn::checkUnitVectors(doubles({0, 0, 1, 0}), "normals").messageText(),
              "normals size is not divisible by 3");

    // Very large values are still finite and must pass; a check that summed or squared them could
    // overflow to infinity.
    EXPECT_TRUE(qvn::checkFiniteValues(doubles({1e308, -1e308}), "uv").ok());
    // Here the position counts single doubles, unlike the unit vector check, which counts elements
    // of three.
    EXPECT_EQ(qvn::checkFiniteValues(doubles({0, 1, -kInf}), "colors").messageText(),
              "colors contains non-finite value at position 2");
}

// Each case changes the valid mesh and names the first message expected from it. Together the
// cases fix which problem is reported and which ones disappear when values are skipped.
TEST(MeshValidationTest, FirstProblemOfEachStep)
{
    // An empty expected text means that the mesh must pass. Where the two texts differ, the second
    // is empty: the problem lies in the values, which the sizes-only run does not look at. Index
    // and size problems carry the same text twice.
    struct Case {
        const char* what;
        // Works in place on a fresh mesh, so a case may replace the whole mesh or touch a single
        // element without affecting the cases after it.
        std::function<void(Mesh&)> change;
        std::string withValueChecks;
        std::string sizesOnly;
    };
    // clang-format off
    const Case cases[] = {
        {"valid", [](Mesh&) {}, "", ""},
        {"empty mesh", [](Mesh& m) { m = Mesh(); }, "", ""},
        {"position index past the end",
         [](Mesh& m) {
             // Starting from an empty mesh drops the other attributes, so the position indices are
             // the sole thing left that can fail.
             m = Mesh();
             *m.positions = qvn::DoubleVector(9);
             // Nine doubles make three vertices, 0 to 2. Index 3 at place 2 begins at 3 * 3 = 9,
             // which gives 9 / 9.
             m.positionIndices = uints({0, 1, 3});
         },
         "positions index 2 is out of bounds (9 / 9)", "positions index 2 is out of bounds (9 / 9)"},
        {"largest index does not wrap", [](Mesh& m) { m.positionIndices[4] = 4294967295u; },
         "positions index 4 is out of bounds (12884901885 / 12)",
         "positions index 4 is out of bounds (12884901885 / 12)"},
        {"no positions buffer", [](Mesh& m) { m.positions.reset(); }, "positions index 0 is out of bounds (0 / 0)",
         "positions index 0 is out of bounds (0 / 0)"},
        {"NaN position", [](Mesh& m) { (*m.positions)[4] = kNaN; },
         "positions contains non-finite value at position 4", ""},
        {"three materials for two triangles", [](Mesh& m) { m.triangleMaterials = uints({0, 0, 0}); },
         "Invalid number of per triangle material indices", "Invalid number of per triangle material indices"},
        {"two materials for two triangles", [](Mesh& m) { m.triangleMaterials = uints({0, 1}); }, "", ""},
        {"short normal indices", [](Mesh& m) { m.normalIndices.resize(5); }, "Invalid indices size: normals",
         "Invalid indices size: normals"},
        {"normal index past the end", [](Mesh& m) { m.normalIndices[3] = 1; },
         "normals index 3 is out of bounds (3 / 3)", "normals index 3 is out of bounds (3 / 3)"},
        {"normal of length 1.006", [](Mesh& m) { m.normals = doubles({0, 1.006, 0}); }, "", ""},
        {"normal of length 1.007", [](Mesh& m) { m.normals = doubles({0, 1.007, 0}); },
         "normals contains non-normalized element 0", ""},
        {"normal buffer of 10 doubles", [](Mesh& m) { m.normals = doubles({0, 0, 1, 0, 0, 1, 0, 0, 1, 0}); },
         "normals size is not divisible by 3", ""},
        {"infinite normal", [](Mesh& m) { m.normals = doubles({kInf, 0, 0}); },
         "normals contains non-finite values at element 0", ""},
        {"normals without normal indices", [](Mesh& m) { m.normalIndices.clear(), m.normals = doubles({5}); }, "",
         ""},
        {"UV set without index set", [](Mesh& m) { m.uvIndexSets.clear(); }, "UV set vertex and index data is faulty.",
         "UV set vertex and index data is faulty."},
        {"short UV index set", [](Mesh& m) { m.uvIndexSets[0].resize(3); }, "Invalid indices size: uvs",
         "Invalid indices size: uvs"},
        {"second UV set out of bounds",
         [](Mesh& m) {
             // The second set holds a single UV pair, so index 0 is its one valid index.
             m.uvSets.push_back(doubles({0, 0}));
             // The bad index is put at the last corner: 1 * 2 = 2 against a size of 2, reported at
             // place 5. The name texcoords1 shows that sets are numbered from zero.
             m.uvIndexSets.push_back(uints({0, 0, 0, 0, 0, 1}));
         },
         "texcoords1 index 5 is out of bounds (2 / 2)", "texcoords1 index 5 is out of bounds (2 / 2)"},
        {"NaN UV", [](Mesh& m) { m.uvSets[0][3] = kNaN; }, "texcoords0 contains non-finite value at position 3", ""},
        {"short tangent indices", [](Mesh& m) { m.tangentIndices.resize(3); }, "Invalid indices size: tangents",
         "Invalid indices size: tangents"},
        {"tangents and bitangents of different sizes", [](Mesh& m) { m.tangents = doubles({1, 0, 0, 0, 0, 1}); },
         "tangents and bitangents have different sizes: 6 vs 3",
         "tangents and bitangents have different sizes: 6 vs 3"},
        {"tangent index past the end", [](Mesh& m) { m.tangentIndices[1] = 1; },
         "tangents index 1 is out of bounds (3 / 3)", "tangents index 1 is out of bounds (3 / 3)"},
        {"bitangent of length 2", [](Mesh& m) { m.bitangents = doubles({0, 2, 0}); },
         "bitangents contains non-normalized element 0", ""},
        {"colours for three vertices", [](Mesh& m) { m.colors.resize(12); },
         "colors index 5 is out of bounds (12 / 12)", "colors index 5 is out of bounds (12 / 12)"},
        {"infinite colour", [](Mesh& m) { m.colors[15] = kInf; }, "colors contains non-finite value at position 15",
         ""},
        {"8 joint entries with 4 weights",
         [](Mesh& m) {
             // Both buffers are also too short for four vertices, but the mismatch of 8 against 4
             // has to be reported before any bounds problem.
             m.joints = qvn::UIntVector(8);
             m.weights = qvn::DoubleVector(4);
         },
         "anim joints and weights have different sizes: 8 vs 4", "anim joints and weights have different sizes: 8 vs 4"},
        {"weights for two vertices",
         [](Mesh& m) {
             // The sizes now agree, so the check goes on to the bounds. Eight entries at four per
             // vertex cover vertices 0 and 1; corner 2 names vertex 2, and 2 * 4 = 8 gives 8 / 8.
             m.joints = qvn::UIntVector(8);
             m.weights = qvn::DoubleVector(8);
         },
         "anim weights index 2 is out of bounds (8 / 8)", "anim weights index 2 is out of bounds (8 / 8)"},
        {"two morph targets with one weight", [](Mesh& m) { m.morphTargets.push_back(m.morphTargets[0]); },
         "morph targets and their weights have different sizes: 2 vs 1",
         "morph targets and their weights have different sizes: 2 vs 1"},
        {"two morph targets without weights",
         [](Mesh& m) {
             // Two targets with no weights at all are valid, whereas two targets with one weight
             // fail in the case above. An empty weight list counts as absent, not as a size
             // mismatch.
             m.morphTargets.push_back(m.morphTargets[0]);
             m.morphWeights.clear();
         },
         "", ""},
        {"short morph normal deltas", [](Mesh& m) { m.morphTargets[0].normalDeltas = qvn::DoubleVector(3); },
         "morph target normals index 1 is out of bounds (3 / 3)",
         "morph target normals index 1 is out of bounds (3 / 3)"},
        {"NaN morph tangent delta",
         [](Mesh& m) {
             // Twelve deltas fit the four vertices, so the bounds hold and the NaN is what remains
             // to be found.
             m.morphTargets[0].tangentDeltas = qvn::DoubleVector(12);
             m.morphTargets[0].tangentDeltas[0] = kNaN;
         },
         "morph target tangents contains non-finite value at position 0", ""},
        {"the earlier step wins",
         [](Mesh& m) {
             // Sixteen joint entries against no weights would fail by itself. The normal index 7 *
             // 3 = 21 against 3 is reported instead, so the normals are examined before the skin
             // data.
             m.weights.clear();
             m.normalIndices[0] = 7;
         },
         "normals index 0 is out of bounds (21 / 3)", "normals index 0 is out of bounds (21 / 3)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Rebuilt for each case, because the change would otherwise carry over into the next one.
        Mesh mesh = validTwoTriangles();
        c.change(mesh);
        // Taken after the change, so that it records the damaged mesh. The comparisons below then
        // show that validation did not repair or trim its input.
        const Mesh before = mesh;
        EXPECT_EQ(validationMessage(mesh, false), c.withValueChecks) << c.what;
        // Runs on the same mesh right after the full check, so the first run must not leave
        // anything behind that alters the second.
        EXPECT_EQ(validationMessage(mesh, true), c.sizesOnly) << c.what << " (sizes only)";
        EXPECT_EQ(mesh.normals.vector(), before.normals.vector()) << c.what;
        EXPECT_EQ(mesh.positionIndices.vector(), before.positionIndices.vector()) << c.what;
    }
}

// The tests read the error and warning text through err and warning, which come from the base
// class.
class AssetValidationTest : public LogCapture {};

TEST_F(AssetValidationTest, ReportsEveryBadMeshAndChangesNone)
{
    qvnx::Asset asset;
    // An asset without meshes is valid, also with the value checks on.
    EXPECT_TRUE(asset.validateMeshes(false));

    auto good = std::make_shared<Mesh>(validTwoTriangles());
    good->name = "Good";
    auto unnamed = std::make_shared<Mesh>(validTwoTriangles());
    // One material entry for two triangles is a size problem, so it is found even when values are
    // skipped.
    unnamed->triangleMaterials = uints({1});
    // Seven normals and nine corners; corner 7 names normal 9.
    auto body = std::make_shared<Mesh>();
    body->name = "Body";
    *body->positions = doubles({0, 0, 0, 1, 0, 0, 0, 1, 0});
    body->positionIndices = uints({0, 1, 2, 0, 1, 2, 0, 1, 2});
    body->normals = qvn::DoubleVector(21);
    // The seven normals take 21 doubles, and normal 9 would start at 27, hence 27 / 21 at corner
    // 7.
    body->normalIndices = uints({0, 1, 2, 3, 4, 5, 6, 9, 0});
    auto nan = std::make_shared<Mesh>(validTwoTriangles());
    (*nan->positions)[0] = kNaN;
    // The null entry keeps its place in the numbering: body is mesh 3 and the NaN mesh is mesh 4,
    // as the messages below show.
    asset.meshes = {good, unnamed, nullptr, body, nan};

    // In the sizes-only run the NaN mesh is not reported, which leaves two errors. The first
    // failure does not end the walk.
    EXPECT_FALSE(asset.validateMeshes(true));
    // A mesh with a name shows it in brackets after its number; an unnamed mesh shows the number
    // alone.
    EXPECT_EQ(err.str(), "ERROR: Mesh #1: Invalid number of per triangle material indices\n"
                         "ERROR: Mesh #3 ('Body'): normals index 7 is out of bounds (27 / 21)\n");
    EXPECT_EQ(unnamed->triangleMaterials.size(), 1u);
    EXPECT_EQ(body->normalIndices[7], 9u);

    // Empties the captured text so that the search below sees just the second run.
    err.str("");
    EXPECT_FALSE(asset.validateMeshes(false));
    // Searched for rather than compared as a whole, because the other bad meshes report in this
    // run as well.
    EXPECT_NE(err.str().find("ERROR: Mesh #4: positions contains non-finite value at position 0\n"), std::string::npos);

    err.str("");
    asset.meshes = {good, nullptr};
    // A null entry is passed over without a message and does not make the asset invalid.
    EXPECT_TRUE(asset.validateMeshes(false));
    EXPECT_TRUE(err.str().empty());
}

// What each mesh reports, in the asset's reporting shape: errors unless silent, warnings
// beside them, and only errors fail.
TEST_F(AssetValidationTest, ReportsWarningsBesideErrorsUnlessSilent)
{
    auto unchecked = std::make_shared<Mesh>(validTwoTriangles());
    unchecked->name = "Loose";
    // Normals without indices cannot be matched to corners. The mesh stays valid, but the
    // unchecked normals are worth a warning.
    unchecked->normalIndices.clear();
    auto uncheckedAndBad = std::make_shared<Mesh>(validTwoTriangles());
    uncheckedAndBad->normalIndices.clear();
    // Adds a real error to the same warning, to show that the one does not suppress the other.
    uncheckedAndBad->triangleMaterials = uints({1});
    const std::string looseWarning =
        "WARNING: Mesh #0 ('Loose'): normals have no normal indices and were not checked\n";
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<Mesh>> meshes;
        // Silent stops the printing alone; the verdict in the next field must be the same as with
        // printing.
        bool silent;
        bool valid;
        std::string errors;
        std::string warnings;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"a warning alone does not fail", {unchecked}, false, true, "", looseWarning},
        {"a failing mesh reports its warnings too", {uncheckedAndBad}, false, false,
         "ERROR: Mesh #0: Invalid number of per triangle material indices\n",
         "WARNING: Mesh #0: normals have no normal indices and were not checked\n"},
        {"silent reports nothing and still decides", {unchecked, uncheckedAndBad}, true, false, "", ""},
        {"a mesh with normal indices has nothing to warn of",
         {std::make_shared<Mesh>(validTwoTriangles())}, false, true, "", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Adds the case name to each failure below, since the expectations themselves do not
        // mention it.
        SCOPED_TRACE(c.what);
        err.str("");
        warning.str("");
        qvnx::Asset asset;
        asset.meshes = c.meshes;
        // Errors and warnings here come from sizes and absent indices, so both modes must give
        // identical text and the same verdict.
        for (const bool skipValueChecks : {true, false}) {
            err.str("");
            warning.str("");
            EXPECT_EQ(asset.validateMeshes(skipValueChecks, c.silent), c.valid);
            EXPECT_EQ(err.str(), c.errors);
            EXPECT_EQ(warning.str(), c.warnings);
        }
    }
    // The mesh-level check gives the same warning, and validate the same verdict.
    const qvnx::MeshValidationReport report = unchecked->inspect(true);
    EXPECT_TRUE(report.result.ok());
    EXPECT_EQ(report.warnings, std::vector<std::string>{"normals have no normal indices and were not checked"});
    EXPECT_EQ(uncheckedAndBad->validate(true).messageText(), "Invalid number of per triangle material indices");
}
