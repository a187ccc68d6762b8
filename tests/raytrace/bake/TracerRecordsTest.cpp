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
            list.samples.push_back(s);
        EXPECT_EQ(qvn::meanOfSamples(list), c.expected) << c.samples.size();
    }
}

TEST(SampleList, ReservesRoomForATexelsSubSamples)
{
    qvn::SampleList list;
    EXPECT_GE(list.samples.capacity(), 16u);
    const qvn::Sample* storage = list.samples.data();
    for (int i = 0; i < 16; ++i)
        list.samples.push_back({double(i), 0, 0, 0});
    EXPECT_EQ(list.samples.data(), storage);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_GE(list.samples.capacity(), 16u);
}

TEST(BakeKinds, TangentNormalAndVectorKinds)
{
    for (std::int32_t kind = -1; kind <= 12; ++kind) {
        EXPECT_EQ(qvn::isTangentNormalKind(kind), kind == 5 || kind == 7 || kind == 8) << kind;
        EXPECT_EQ(qvn::isVectorKind(kind), kind >= 4 && kind <= 9) << kind;
    }
}

} // namespace
