// The child-process runner of the benchmarks: the record comes back, a failing or dying
// child is a failure (never a hang, and a dead child's record is not taken), and the step memory counts what
// the child allocates after its start.

#include "bench/support/ChildRun.h"
#include "bench/support/ChildPeakMemory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct ChildRecord {
    int value = 0;
    double figures[600] = {}; // larger than one pipe write is guaranteed to carry at once
};

TEST(ChildRun, RecordComesBackAndTheParentIsUntouched)
{
    int parentValue = 1;
    ChildRecord record;
    const bool ok = qvnbench::runInChild(
        [&](ChildRecord& out) {
            parentValue = 2;
            out.value = 42;
            out.figures[599] = 3.5;
            return true;
        },
        record);
    ASSERT_TRUE(ok);
    EXPECT_EQ(record.value, 42);
    EXPECT_EQ(record.figures[599], 3.5);
    EXPECT_EQ(parentValue, 1);
}

TEST(ChildRun, FailingOrDyingChildIsAFailure)
{
    struct Case {
        const char* label;
        bool (*work)(ChildRecord&);
        int valueAfter; // a failing step's record comes back for its message; a dead child's does not
    };
    const Case cases[] = {
        {"work returns false",
         [](ChildRecord& out) {
             out.value = 7;
             return false;
         },
         7},
        {"child exits early", [](ChildRecord&) -> bool { std::_Exit(3); }, -1},
        {"child is killed",
         [](ChildRecord& out) -> bool {
             out.value = 8;
             std::raise(SIGKILL);
             return true;
         },
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ChildRecord record;
        record.value = -1;
        EXPECT_FALSE(qvnbench::runInChild(c.work, record));
        EXPECT_EQ(record.value, c.valueAfter);
    }
}

TEST(ChildRun, StepMemoryCountsWhatTheStepTouches)
{
    constexpr std::size_t kStepBytes = 64u << 20;
    std::uint64_t idle = 0, touched = 0;
    ASSERT_TRUE(qvnbench::runInChild(
        [](std::uint64_t& out) {
            const qvnbench::StepMemory memory;
            out = memory.aboveStart();
            return true;
        },
        idle));
    ASSERT_TRUE(qvnbench::runInChild(
        [](std::uint64_t& out) {
            const qvnbench::StepMemory memory;
            std::vector<char> block(kStepBytes);
            std::memset(block.data(), 1, block.size());
            out = memory.aboveStart();
            return block[kStepBytes / 2] == 1;
        },
        touched));
    EXPECT_LT(idle, kStepBytes / 4);
    EXPECT_GE(touched, kStepBytes * 9 / 10);
    EXPECT_LT(touched, kStepBytes * 2);
}

} // namespace
