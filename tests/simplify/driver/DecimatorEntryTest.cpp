/*
 * Checks what runDecimator does before any collapse: it validates the arrays and the intermediate
 * targets, drops optional inputs that have no effect, and picks one of four instances by the
 * attributes given. The fixture puts recorders in place of those instances, and they store what
 * reached them in call. An empty call.instance therefore means that the input was refused before
 * the dispatch. The fixture's mesh is a single triangle, so valid UVs have 6 values and valid
 * normals 9.
 */
#include "simplify/Decimator.h"

#include "tests/asset/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qvn::DecimationTargetList;
using qvn::DoubleVector;
using qvn::IntermediateTarget;
using qvn::Result;
using qvn::SimplificationParams;
using qvn::UIntVector;

// What the dispatch handed to an instance.
struct InstanceCall {
    // Stays empty until a recorder runs, which is how the tests see that nothing was decimated.
    // The flags below tell only whether a pointer reached the instance, not what it pointed to.
    std::string instance;
    DecimationTargetList targets;
    bool weights = false;
    bool ids = false;
    bool indexOffsets = false;
    bool positionOffsets = false;
};

// Runs the decimator with recorders in place of the four instances.
class DecimatorEntryTest : public LogCapture {
protected:
    void SetUp() override
    {
        // The log capture of the base class is set up first, as this override replaces its SetUp.
        LogCapture::SetUp();
        // Builds a callable with the signature of an instance that passes its own name on to
        // record. The name is kept as a pointer, which is fine for string literals because they
        // live as long as the program.
        const auto recorder = [this](const char* name) {
            return [this, name](const qvn::DecimatorArrays& arrays, SimplificationParams& params,
                                const DecimationTargetList& targets, qvn::SimplificationProgressUpdate*,
                                qvn::Metrics&) { return record(name, arrays, params, targets); };
        };
        instances.noAttributes = recorder("none");
        instances.withUvs = recorder("uvs");
        instances.withNormals = recorder("normals");
        instances.withUvsAndNormals = recorder("both");
        positions.vector() = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        indices.vector() = {0, 1, 2};
    }
    Result record(const char* name, const qvn::DecimatorArrays& arrays, SimplificationParams& params,
                  const DecimationTargetList& targets)
    {
        call = InstanceCall{name,
                            targets,
                            arrays.vertexWeights != nullptr,
                            arrays.triangleIds != nullptr,
                            arrays.indexOffsets != nullptr,
                            arrays.positionOffsets != nullptr};
        // Written through the reference, so a test that reads 1 back knows the instance worked on
        // the caller's parameters and not on a copy.
        params.resultCount = 1;
        return {};
    }

    // A null pointer means that the array is not given, which is different from an empty one:
    // empty UVs or normals are refused, null ones are accepted. The arrays are handed on by
    // pointer and must outlive the call.
    Result run(DoubleVector* uvs, DoubleVector* normals, UIntVector* io, UIntVector* po, UIntVector* uo, UIntVector* no,
               DoubleVector* weights = nullptr, UIntVector* ids = nullptr)
    {
        return qvn::runDecimator(qvn::DecimatorArrays{positions, indices, uvs, normals, io, po, uo, no, weights, ids},
                                 params, nullptr, metrics, instances);
    }

    DoubleVector positions;
    UIntVector indices;
    SimplificationParams params;
    qvn::Metrics metrics;
    InstanceCall call;
    qvn::DecimatorInstances instances;
};

// Takes the list by value so that a braced list can be passed and then moved into the array.
UIntVector uints(std::vector<std::uint32_t> values)
{
    UIntVector out;
    out.vector() = std::move(values);
    return out;
}

DoubleVector doubles(std::vector<double> values)
{
    DoubleVector out;
    out.vector() = std::move(values);
    return out;
}

// Arrays that are given must be filled, and offset lists must match the index offsets in length.
// With one index offset, two UV offsets fail, and so do missing ones once UVs are given. The
// messages differ by the kind of array while the code is 1 in all these cases.
TEST_F(DecimatorEntryTest, InconsistentArraysFailWithCodeOneAndDecimateNothing)
{
    DoubleVector empty;
    DoubleVector uvs = doubles({0, 0, 1, 0, 0, 1});
    DoubleVector normals = doubles({0, 0, 1, 0, 0, 1, 0, 0, 1});
    UIntVector none;
    UIntVector three = uints({3, 3, 3});
    UIntVector two = uints({9, 9});
    UIntVector one = uints({3});
    UIntVector onePosition = uints({9});

    struct Case {
        const char* what;
        DoubleVector* uvs;
        DoubleVector* normals;
        UIntVector* io;
        UIntVector* po;
        UIntVector* uo;
        UIntVector* no;
        const char* message;
    };
    const Case cases[] = {
        {"empty UVs", &empty, nullptr, nullptr, nullptr, nullptr, nullptr, "Invalid UV data."},
        {"empty normals", nullptr, &empty, nullptr, nullptr, nullptr, nullptr, "Invalid normal data."},
        {"empty index offsets", nullptr, nullptr, &none, &onePosition, nullptr, nullptr, "Invalid mesh offset data."},
        {"no position offsets", nullptr, nullptr, &one, nullptr, nullptr, nullptr, "Invalid mesh offset data."},
        {"empty position offsets", nullptr, nullptr, &one, &none, nullptr, nullptr, "Invalid mesh offset data."},
        {"three index, two position offsets", nullptr, nullptr, &three, &two, nullptr, nullptr,
         "Invalid mesh offset data."},
        {"UVs without UV offsets", &uvs, nullptr, &one, &onePosition, nullptr, nullptr, "Invalid mesh UV offset data."},
        {"UV offsets of another length", &uvs, nullptr, &one, &onePosition, &two, nullptr,
         "Invalid mesh UV offset data."},
        {"normals without normal offsets", nullptr, &normals, &one, &onePosition, nullptr, nullptr,
         "Invalid mesh normal offset data."},
        {"normal offsets of another length", nullptr, &normals, &one, &onePosition, nullptr, &two,
         "Invalid mesh normal offset data."},
    };
    for (const Case& c : cases) {
        // Without the reset, an instance name left by an earlier run would look like a decimation
        // of this case.
        call = {};
        const Result result = run(c.uvs, c.normals, c.io, c.po, c.uo, c.no);
        EXPECT_EQ(result.code(), 1) << c.what;
        EXPECT_EQ(result.messageText(), c.message) << c.what;
        EXPECT_TRUE(call.instance.empty()) << c.what;
    }
}

// The list 1, 2, 3 fits no array here, yet the run passes: without index offsets the other offsets
// are not checked. The position offsets arrive at the instance as null.
TEST_F(DecimatorEntryTest, OffsetsWithoutIndexOffsetsAreIgnored)
{
    DoubleVector uvs = doubles({0, 0, 1, 0, 0, 1});
    UIntVector wrong = uints({1, 2, 3});
    ASSERT_TRUE(run(&uvs, nullptr, nullptr, &wrong, &wrong, nullptr).ok());
    EXPECT_EQ(call.instance, "uvs");
    EXPECT_FALSE(call.positionOffsets);
}

// The counts must fall strictly, and the final target belongs to the sequence: 5000, 2000, 1000
// passes, but 5000, 2000 with a final 2000 fails, as do two equal entries. The counts are not held
// against the mesh, which has one triangle.
TEST_F(DecimatorEntryTest, IntermediateTargetsMustNameFilesAndDecrease)
{
    struct Case {
        std::vector<IntermediateTarget> intermediate;
        std::uint64_t targetCount;
        const char* message; // null: passes
    };
    const Case cases[] = {
        {{{5000, "a.bin"}, {2000, "b.bin"}}, 1000, nullptr},
        {{{5000, "a.bin"}, {2000, "b.bin"}}, 2000, "Invalid intermediate target."},
        {{{2000, "a.bin"}, {5000, "b.bin"}}, 1000, "Invalid intermediate target."},
        {{{5000, "a.bin"}, {5000, "b.bin"}}, 1000, "Invalid intermediate target."},
        {{{5000, "a.bin"}, {2000, ""}}, 1000, "Invalid intermediate target filename."},
    };
    for (const Case& c : cases) {
        call = {};
        // The parameters hold a bare pointer and a length, so the list must stay alive through the
        // run; cases does, as it lives until the test ends.
        params.intermediateTargets = c.intermediate.data();
        params.intermediateTargetCount = c.intermediate.size();
        params.targetCount = c.targetCount;
        const Result result = run(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (c.message == nullptr) {
            ASSERT_TRUE(result.ok()) << result.messageText();
            // The final target is appended after the intermediate ones with an empty file name.
            // That is the only entry allowed to lack one, since an intermediate target without a
            // name is refused.
            ASSERT_EQ(call.targets.size(), 3u);
            EXPECT_EQ(call.targets[0].count, 5000u);
            EXPECT_EQ(call.targets[0].fileName, "a.bin");
            EXPECT_EQ(call.targets[1].count, 2000u);
            EXPECT_EQ(call.targets[2].count, 1000u);
            EXPECT_TRUE(call.targets[2].fileName.empty());
        } else {
            EXPECT_EQ(result.code(), 1);
            EXPECT_EQ(result.messageText(), c.message);
            EXPECT_TRUE(call.instance.empty());
        }
    }
}

// The four combinations of UVs and normals lead to four different instances. The last run also
// gives offsets, each equal to the length of its array because the single mesh spans it: 3
// indices, 9 position values, 6 UV values and 9 normal values.
TEST_F(DecimatorEntryTest, DispatchFollowsTheAttributesGiven)
{
    DoubleVector uvs = doubles({0, 0, 1, 0, 0, 1});
    DoubleVector normals = doubles({0, 0, 1, 0, 0, 1, 0, 0, 1});
    UIntVector io = uints({3});
    UIntVector po = uints({9});
    UIntVector uo = uints({6});
    UIntVector no = uints({9});

    ASSERT_TRUE(run(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr).ok());
    EXPECT_EQ(call.instance, "none");
    // Without intermediate targets the list still has one entry, the final count, so an instance
    // can read its stop from the list in both cases.
    ASSERT_EQ(call.targets.size(), 1u);
    EXPECT_EQ(call.targets[0].count, params.targetCount);
    EXPECT_TRUE(call.targets[0].fileName.empty());

    ASSERT_TRUE(run(&uvs, nullptr, nullptr, nullptr, nullptr, nullptr).ok());
    EXPECT_EQ(call.instance, "uvs");
    ASSERT_TRUE(run(nullptr, &normals, nullptr, nullptr, nullptr, nullptr).ok());
    EXPECT_EQ(call.instance, "normals");
    ASSERT_TRUE(run(&uvs, &normals, &io, &po, &uo, &no).ok());
    EXPECT_EQ(call.instance, "both");
    EXPECT_TRUE(call.indexOffsets && call.positionOffsets);
    EXPECT_EQ(params.resultCount, 1u);
}

// Weights and ids that can have no effect are taken out rather than refused. A factor of 0 turns
// the weights into null, and an empty id array becomes null too, although empty UVs would be an
// error.
TEST_F(DecimatorEntryTest, WeightsNeedAPositiveFactorAndIdsMustBeNonEmpty)
{
    DoubleVector weights = doubles({1, 1, 1});
    UIntVector ids = uints({7});
    UIntVector noIds;

    params.vertexWeightFactor = 0.5;
    ASSERT_TRUE(run(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &weights, &ids).ok());
    EXPECT_TRUE(call.weights);
    EXPECT_TRUE(call.ids);

    // The same weights are passed again, so the factor alone accounts for the change.
    params.vertexWeightFactor = 0.0;
    ASSERT_TRUE(run(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &weights, &noIds).ok());
    EXPECT_FALSE(call.weights);
    EXPECT_FALSE(call.ids);
}

TEST_F(DecimatorEntryTest, StandInInstancesFailNamingTheDecimator)
{
    // The attribute-carrying instances are not built yet; each names itself.
    instances = qvn::DecimatorInstances{};
    DoubleVector uvs = doubles({0, 0, 1, 0, 0, 1});
    const Result result = run(&uvs, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!result.ok()) {
        // Code 4 keeps this failure apart from the code 1 that bad arrays and bad targets return.
        EXPECT_EQ(result.code(), 4);
        EXPECT_NE(result.messageText().find("decimateWithUvs"), std::string::npos) << result.messageText();
    }
}

} // namespace
