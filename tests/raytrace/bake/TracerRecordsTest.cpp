/*
 * Checks that a SampleList keeps running sums as samples are added, that meanOfSamples divides
 * them by the sample count, and which kind numbers count as tangent normals or vectors.
 */
#include "raytrace/bake/TracerRecords.h"

#include <gtest/gtest.h>

namespace {

TEST(MeanOfSamples, ComponentWiseMeanKeepsZeroSums)
{
    struct Case {
        std::vector<qvn::Sample> samples;
        qvn::Sample expected;
    } cases[] = {
        {{}, {0, 0, 0, 0}},
        {{{1, 2, 3, 4}}, {1, 2, 3, 4}},
        {{{1, 0, -1, 4}, {3, 0, 1, 0}}, {2, 0, 0, 2}},
        {{{0.5, 0, 0, 1}, {0.5, 0, 0, 1}, {0.5, 0, 0, 1}, {0.5, 0, 0, 1}}, {0.5, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        qvn::SampleList list;
        for (const qvn::Sample& s : c.samples)
            list.add(s);
        EXPECT_EQ(qvn::meanOfSamples(list), c.expected) << c.samples.size();
    }
}

// The running sums add the samples in the order they come, so the mean is the one a sum over
// the stored samples gives, to the bit; the covering sums take the samples whose first
// component is above 0.
TEST(SampleList, RunningSumsAddInOrder)
{
    // The values make the order of addition visible. In the second component 0.7 + 0.1 + 0.3 is
    // about 1.1; adding 1e16 rounds it to 2, so the sum ends at 2 and the mean at 0.4 instead of
    // 0.22.
    const std::vector<qvn::Sample> samples{{0.1, 0.7, -0.0, 1e-17},
                                           {0.2, 0.1, 0.0, 1.0},
                                           {0.0, 0.3, 0.0, -1.0},
                                           {-0.4, 1e16, 0.0, 0.0},
                                           {0.3, -1e16, 0.0, 0.0}};
    qvn::SampleList list;
    qvn::Sample sum{};
    double covering = 0.0;
    for (const qvn::Sample& s : samples) {
        list.add(s);
        for (std::size_t k = 0; k < 4; ++k)
            sum[k] += s[k];
        if (s[0] > 0.0)
            covering += s[0];
    }
    ASSERT_EQ(list.size(), samples.size());
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(qvn::meanOfSamples(list)[k], sum[k] == 0.0 ? 0.0 : sum[k] / 5.0) << k;
    // Only 0.1, 0.2 and 0.3 are above 0; the samples starting with 0.0 and -0.4 do not cover.
    EXPECT_EQ(list.coveringCount, 3u);
    EXPECT_EQ(list.coveringSum, covering);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.coveringCount, 0u);
    EXPECT_EQ(qvn::meanOfSamples(list), (qvn::Sample{0, 0, 0, 0}));
}

TEST(BakeKinds, TangentNormalAndVectorKinds)
{
    // The loop runs past both ends of the vector range 4 to 9, which contains the tangent normal
    // kinds.
    for (std::int32_t kind = -1; kind <= 12; ++kind) {
        EXPECT_EQ(qvn::isTangentNormalKind(kind), kind == 5 || kind == 7 || kind == 8) << kind;
        EXPECT_EQ(qvn::isVectorKind(kind), kind >= 4 && kind <= 9) << kind;
    }
}

} // namespace
