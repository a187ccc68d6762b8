// The loop over independent items on the OpenMP threads: every item runs once, and an
// exception thrown by an item comes out of the loop (the one of the lowest failing item)
// instead of ending the process.
#include "core/ProcessFacts.h"
#include "tests/simplify/support/CollapseCore.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

class ParallelLoop : public ::testing::Test {
protected:
    void SetUp() override { qvn::setThreadCount(8); }
    void TearDown() override { qvn::setThreadCount(0); }
};

TEST_F(ParallelLoop, EveryItemRunsOnceWhateverTheCount)
{
    for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(1000)}) {
        std::vector<int> runs(count, 0);
        qvn::forEachInParallel(count, [&](std::size_t i) { ++runs[i]; });
        EXPECT_EQ(runs, std::vector<int>(count, 1)) << count;
    }
}

TEST_F(ParallelLoop, TheLowestFailingItemsExceptionLeavesTheLoop)
{
    std::vector<int> runs(64, 0);
    try {
        qvn::forEachInParallel(runs.size(), [&](std::size_t i) {
            ++runs[i];
            if (i % 10 == 7)
                throw std::runtime_error("item " + std::to_string(i));
        });
        FAIL() << "no exception left the loop";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "item 7");
    }
    // The items that did not fail all ran.
    EXPECT_EQ(runs, std::vector<int>(runs.size(), 1));
}

} // namespace
