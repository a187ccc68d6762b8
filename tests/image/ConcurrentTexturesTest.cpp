#include "image/texturefiles/ConcurrentTextures.h"
#include "core/Log.h"
#include "core/ProcessFacts.h"
#include "core/Progress.h"
#include "image/ktx2/TextureTaskPlan.h"
#include "image/texturefiles/TextureEncodings.h"
#include "tests/asset/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

using namespace qvnx::image;

namespace {

class ConcurrentTextures : public LogCapture {};

} // namespace

// The KTX2 tasks hold a basisu slot only around what they run under it: the tasks of one
// loop all start at once, while no more than the plan's number hold a slot together.
TEST_F(ConcurrentTextures, BasisuSlotsBoundTheRunsNotTheWholeTasks)
{
    constexpr int kThreads = 8;
    // Nine KTX2 tasks on eight threads go five at once; the PNG task holds no slot.
    std::vector<ImageEncoding> encodings(9, ImageEncoding::kKtxEtc1s);
    encodings.push_back(ImageEncoding::kPng);
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < encodings.size(); ++i)
        groups.push_back({i});

    std::mutex mutex;
    std::condition_variable arrivedChanged;
    int arrived = 0;
    std::atomic<int> holding{0};
    std::atomic<int> mostHolding{0};
    std::atomic<int> stalled{0};
    std::atomic<int> withSlots{0};

    qvn::setThreadCount(kThreads);
    const TextureTaskOptions plan = planTextureTaskOptions(encodings, TextureExportOptions(), kThreads);
    ASSERT_EQ(plan.together, 5);
    const ConcurrentTextureWork work =
        runTextureTasksConcurrently(groups, plan, [&](std::size_t, const TextureExportOptions& options) {
            RunSlots* const slots = options.basisuThreads ? options.basisuThreads->slots : nullptr;
            withSlots += slots ? 1 : 0;
            {
                // The first eight tasks meet here before any of them takes a slot.
                std::unique_lock<std::mutex> lock(mutex);
                ++arrived;
                arrivedChanged.notify_all();
                if (!arrivedChanged.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= kThreads; }))
                    ++stalled;
            }
            if (slots) {
                const RunSlots::Hold hold(slots);
                const int now = ++holding;
                int seen = mostHolding.load();
                while (now > seen && !mostHolding.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                --holding;
            }
            return true;
        });
    qvn::setThreadCount(0);

    EXPECT_EQ(stalled.load(), 0);
    EXPECT_EQ(withSlots.load(), 9);
    EXPECT_GE(mostHolding.load(), 1);
    EXPECT_LE(mostHolding.load(), plan.together);
    for (std::size_t i = 0; i < encodings.size(); ++i)
        EXPECT_TRUE(work.succeeded(i)) << i;
}

// Every encoded texture reports to the open progress run, so that an export of many textures
// keeps its keepalive going (here at a shortened interval of 20 ms).
TEST_F(ConcurrentTextures, EveryTaskDoneKeepsTheProgressRunAlive)
{
    const std::string channel = ::testing::TempDir() + "qvn_texture_tasks_progress.txt";
    setProgressStreamByName(channel);
    {
        qvnx::ProgressListenerWrapper run(nullptr);
        run.setKeepaliveInterval(20);
        const std::vector<ImageEncoding> encodings(4, ImageEncoding::kPng);
        const std::vector<std::vector<std::size_t>> groups = {{0, 1, 2, 3}};
        const TextureTaskOptions plan = planTextureTaskOptions(encodings, TextureExportOptions(), 1);
        runTextureTasksConcurrently(groups, plan, [](std::size_t, const TextureExportOptions&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            return true;
        });
    }
    setProgressStreamByName("none");
    std::ifstream in(channel);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(channel.c_str());
    EXPECT_EQ(text, "keepalive\nkeepalive\nkeepalive\nkeepalive\n");
}
