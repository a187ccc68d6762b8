#pragma once

// Texture files encoded concurrently with the output of a sequential run: the tasks run as
// many at once as there are threads, the KTX2 tasks' basisu runs in even rounds that divide
// the cores, and what each task wrote to the log is kept for the caller to replay in task
// order.

#include "core/Log.h"
#include "core/Progress.h"
#include "image/texturefiles/TextureEncoders.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace qvnx::image {

// A bound on how many tasks of one kind run at once; the other threads of the loop go on
// with other tasks meanwhile.
class RunSlots {
public:
    explicit RunSlots(int count);

    // Holds a slot for its life (none for a null bound).
    class Hold {
    public:
        explicit Hold(RunSlots* slots);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        RunSlots* slots_;
    };

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int free_;
};

// What the tasks of a concurrent texture loop came to: whether each succeeded, what each
// wrote to the log and the exception a task threw, to be looked at in task order.
class ConcurrentTextureWork {
public:
    explicit ConcurrentTextureWork(std::size_t count) : succeeded_(count, 0), logs_(count), failures_(count) {}

    bool succeeded(std::size_t i) const { return succeeded_[i] != 0; }
    void replayLogOf(std::size_t i) const { logs_[i].replay(); }
    void rethrowFailureOf(std::size_t i) const
    {
        if (failures_[i])
            std::rethrow_exception(failures_[i]);
    }

    template <class Task>
    void run(std::size_t i, Task& task, const TextureExportOptions& options)
    {
        const qvn::ScopedLogRecording recording(logs_[i]);
        try {
            succeeded_[i] = task(i, options) ? 1 : 0;
        } catch (...) {
            // Nothing may leave the parallel loop; the caller rethrows it in task order.
            failures_[i] = std::current_exception();
        }
    }

private:
    std::vector<char> succeeded_;
    mutable std::vector<qvn::LogRecording> logs_;
    std::vector<std::exception_ptr> failures_;
};

// What ties tasks together: tasks that share an image (which decodes on first use, and two
// threads must never decode one image at the same time) or an output name (two writes of one
// file must come in their sequential order) run one after another in one task.
struct TextureTaskKeys {
    const void* image = nullptr; // null ties nothing
    std::string fileName;        // empty ties nothing
};

// The tasks grouped as the keys tie them: every task in exactly one group, the groups in the
// order of their first task and the tasks of a group in task order.
std::vector<std::vector<std::size_t>> groupTextureTasks(const std::vector<TextureTaskKeys>& keys);

// One option set per task: the options, and for the KTX2 tasks their share of the cores;
// `together` is how many basisu runs may go at once (planned by planTextureTaskOptions, in
// image/ktx2/TextureTaskPlan.h).
struct TextureTaskOptions {
    std::vector<TextureExportOptions> own;
    std::vector<char> isKtx;
    int together = 1;
};

// The number of threads the texture loops use: the OpenMP limit, at least one.
int textureLoopThreads();

// Runs task(i, options) for every task, the groups as many at once as there are threads and
// the tasks of one group one after another, the KTX2 tasks' basisu processes bounded as the
// plan says (through the slots their options carry). The tasks' log output is recorded, for
// the caller to replay in task order.
template <class Task>
ConcurrentTextureWork runTextureTasksConcurrently(const std::vector<std::vector<std::size_t>>& groups,
                                                  const TextureTaskOptions& plan, Task task)
{
    ConcurrentTextureWork work(plan.own.size());
    RunSlots basisuSlots(plan.together);
    const auto groupCount = static_cast<std::int64_t>(groups.size());
    const std::int64_t threads = textureLoopThreads();
    const int team = static_cast<int>(std::min<std::int64_t>(threads, std::max<std::int64_t>(groupCount, 1)));
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (std::int64_t g = 0; g < groupCount; ++g) {
        for (const std::size_t index : groups[static_cast<std::size_t>(g)]) {
            if (!plan.isKtx[index]) {
                work.run(index, task, plan.own[index]);
                progressHeartbeat();
                continue;
            }
            // The KTX2 task takes a slot around each of its basisu processes only.
            TextureExportOptions own = plan.own[index];
            if (own.basisuThreads)
                own.basisuThreads->slots = &basisuSlots;
            work.run(index, task, own);
            progressHeartbeat();
        }
    }
    return work;
}

} // namespace qvnx::image
