/*
 * Checks the vector types for filling, copying, appending, erasing and giving back capacity.
 * Elements are reached through at and back, whose results are dereferenced. A record vector made
 * with create is released with destroy.
 */
#include "core/HandleVectors.h"

#include <gtest/gtest.h>

TEST(HandleVectorsTest, ConstructionAndFill)
{
    qvn::DoubleVector zeros(3);
    ASSERT_EQ(zeros.size(), 3u);
    for (double v : zeros)
        EXPECT_EQ(v, 0.0);

    // The fill value goes to the new elements 3 and 4; the older ones keep their 0.0.
    zeros.resize(5, 7.5);
    EXPECT_EQ(*zeros.at(2), 0.0);
    EXPECT_EQ(*zeros.at(3), 7.5);
    EXPECT_EQ(*zeros.at(4), 7.5);

    qvn::UIntVector copy;
    copy.assign(2, 9u);
    qvn::UIntVector other(copy);
    other.pushBack(1);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(other.size(), 3u);
    EXPECT_EQ(*other.back(), 1u);
    copy.append(other);
    EXPECT_EQ(copy.size(), 5u);
    // The source grows while it is being read, so its length has to be taken first and its storage
    // may move: 5 elements become 10.
    copy.append(copy);
    EXPECT_EQ(copy.size(), 10u);
}

TEST(HandleVectorsTest, EraseOnlyWithinRange)
{
    struct Case {
        std::size_t index, count, remaining;
    };
    // An erase may end exactly at the size: 1 + 3 = 4 leaves one element, while 2 + 3 = 5 is
    // refused and leaves all four.
    for (const Case& c : {Case{2, 3, 4}, Case{1, 3, 1}, Case{0, 0, 4}, Case{4, 1, 4}, Case{3, 1, 3}}) {
        qvn::UIntVector v;
        for (std::uint32_t i = 0; i < 4; ++i)
            v.pushBack(i);
        v.erase(c.index, c.count);
        EXPECT_EQ(v.size(), c.remaining) << c.index << "," << c.count;
    }
    qvn::UIntVector v;
    for (std::uint32_t i = 0; i < 4; ++i)
        v.pushBack(i);
    v.erase(1, 2);
    EXPECT_EQ(*v.at(0), 0u);
    EXPECT_EQ(*v.at(1), 3u);
}

TEST(HandleVectorsTest, ClearKeepsCapacityShrinkReleasesIt)
{
    qvn::DoubleVector v(100);
    v.clear();
    EXPECT_TRUE(v.empty());
    EXPECT_GE(v.capacity(), 100u);
    v.shrinkToFit();
    EXPECT_EQ(v.capacity(), 0u);
}

TEST(HandleVectorsTest, RecordVector)
{
    struct Placement {
        std::uint32_t view;
        double matrix[16];
    };
    auto* records = qvn::RecordVector<Placement>::create();
    records->pushBack(Placement{3, {}});
    records->pushBack(Placement{5, {}});
    EXPECT_EQ(records->size(), 2u);
    EXPECT_EQ(records->at(1)->view, 5u);
    records->clear();
    EXPECT_EQ(records->size(), 0u);
    qvn::RecordVector<Placement>::destroy(records);
}
