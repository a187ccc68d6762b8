// The collapse loop's retry slot, driven with scripted collapse outcomes: a failed edge waits
// for 51 successful collapses from the heap (or an empty heap) before its second try.

#include "tests/simplify/support/CoreStateFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

namespace {

// Fails the tries whose number (counted from 0 over the whole run) is in `failing`, succeeds
// without removing anything otherwise, and records which edge each try was handed.
struct ScriptedCollapse {
    const qvn::CollapseRun* run = nullptr;
    std::set<std::size_t> failing;
    std::vector<std::size_t>* tried = nullptr;

    template <class V>
    bool operator()(qvn::CollapseEdge& edge, qvn::DecimationState<V>&, std::vector<qvn::HeapEntry>&,
                    std::uint64_t& removedVertices, std::uint64_t& removedFaces, qvn::CollapseScratch<V>&) const
    {
        removedVertices = 0;
        removedFaces = 0;
        const std::size_t attempt = tried->size();
        tried->push_back(static_cast<std::size_t>(&edge - run->edges.data()));
        return failing.count(attempt) == 0;
    }
};

TEST(RetrySlot, AFailedEdgeIsTriedAgainAfter51HeapCollapsesOrOnAnEmptyHeap)
{
    struct Case {
        const char* name;
        std::size_t gridCells; // 0: a single triangle
        std::set<std::size_t> failing;
        // Pairs of tries that must have been handed the same edge.
        std::vector<std::pair<std::size_t, std::size_t>> sameEdge;
        std::size_t extraTries; // tries beyond one per heap entry
    };
    const Case cases[] = {
        {"waits for 51 successes", 8, {0}, {{0, 52}}, 1},
        {"a failure in between is dropped and counts for nothing", 8, {0, 5}, {{0, 53}}, 1},
        {"a retry that fails again returns to the slot", 8, {0, 52}, {{0, 52}, {52, 104}}, 2},
        // The wait counts from the last time the slot was emptied, not from the failure.
        {"a failure long after the last retry is tried next", 8, {0, 150}, {{0, 52}, {150, 151}}, 2},
        {"an empty heap releases it at once", 0, {0}, {{0, 3}}, 1},
        {"a retry that fails on an empty heap is dropped", 0, {0, 3}, {{0, 3}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> positions;
        std::vector<std::uint32_t> indices;
        if (c.gridCells > 0) {
            decimation_fixtures::flatGrid(c.gridCells, positions, indices);
        } else {
            positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
            indices = {0, 1, 2};
        }
        decimation_fixtures::PlainRun run(positions, indices);
        decimation_fixtures::LogCapture log;
        qvn::CollapseRun collapse;
        ASSERT_TRUE(qvn::setUpEdgeCollapse(run.state, collapse).ok());
        const std::size_t heapEntries = collapse.heap.size();
        ASSERT_LT(*c.failing.rbegin(), heapEntries + c.extraTries);

        std::vector<std::size_t> tried;
        const ScriptedCollapse step{&collapse, c.failing, &tried};
        qvn::Metrics metrics = qvn::Metrics::create();
        ASSERT_TRUE(
            qvn::runCollapseLoop(run.state, collapse, nullptr, metrics, std::chrono::steady_clock::now(), step).ok());

        EXPECT_EQ(tried.size(), heapEntries + c.extraTries);
        for (const auto& [first, again] : c.sameEdge) {
            ASSERT_LT(again, tried.size());
            EXPECT_EQ(tried[again], tried[first]) << "tries " << first << " and " << again;
            // Between the two tries the edge was not handed over.
            EXPECT_EQ(std::count(tried.begin() + first + 1, tried.begin() + again, tried[first]), 0);
        }
        // A failure that is not retried (dropped) is never handed over again.
        for (std::size_t f : c.failing) {
            const bool retried =
                std::any_of(c.sameEdge.begin(), c.sameEdge.end(), [&](const auto& pair) { return pair.first == f; });
            if (!retried) {
                EXPECT_EQ(std::count(tried.begin() + f + 1, tried.end(), tried[f]), 0) << "try " << f;
            }
        }
    }
}

} // namespace
