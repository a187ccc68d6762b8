// The voxelization's smoothing passes. Vertex steps run class by class, pass by pass: a step
// reads its ring and writes its own vertex, and the vertices of one class share no ring. A
// barrier after every class would keep that order, but it makes every thread wait for the
// slowest one some forty times a pass. Here the vertices are cut into blocks of consecutive
// ids; each thread works through its own blocks, and a block takes a class once every block
// that shares a ring with it has finished the class before. The reads and writes across
// blocks then happen in the barriers' order, so the result is the same bit for bit.

#include "simplify/remesh/detail/RemeshOctree.h"
#include "simplify/remesh/detail/RemeshThreads.h"

#include "core/Progress.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace qvn {

namespace {

constexpr int kBlocksPerThread = 8;

// How far ahead the sweep over a class asks for the memory its next vertices read. The
// vertices of one class lie apart, so each step reads its ring from lines no earlier step
// brought in: without the requests a step mostly waits for memory. The ring rows are asked
// for twice as far ahead as the positions they name, so that they are there when read.
constexpr std::size_t kPrefetchDistance = 16;

void prefetchRing(const VertexRings& rings, std::int32_t v)
{
    const std::uint32_t first = rings.offsets[std::size_t(v)];
    const std::uint32_t end = rings.offsets[std::size_t(v) + 1];
    // A vertex no triangle uses (a slot freed by welding) has no row.
    if (end == first)
        return;
    __builtin_prefetch(rings.corners.data() + first);
    __builtin_prefetch(rings.corners.data() + end - 1);
}

void prefetchRingPositions(const DoubleVector& positions, const VertexRings& rings, std::int32_t v)
{
    const double* data = positions.data();
    __builtin_prefetch(data + 3 * std::size_t(v));
    for (std::uint32_t slot = rings.offsets[std::size_t(v)]; slot < rings.offsets[std::size_t(v) + 1]; ++slot)
        for (const std::int32_t u : rings.corners[slot])
            __builtin_prefetch(data + 3 * std::size_t(u));
}

// smoothVertexCotangent over colour[first, end), in order, with the memory of the vertices
// ahead requested early. The steps of one class touch disjoint data, so the requests change
// nothing but the time.
void smoothRange(double stepLimit, DoubleVector& positions, const VertexRings& rings,
                 const std::vector<std::int32_t>& colour, std::size_t first, std::size_t end)
{
    for (std::size_t j = first; j < std::min(end, first + 2 * kPrefetchDistance); ++j)
        prefetchRing(rings, colour[j]);
    for (std::size_t j = first; j < std::min(end, first + kPrefetchDistance); ++j)
        prefetchRingPositions(positions, rings, colour[j]);
    for (std::size_t j = first; j < end; ++j) {
        if (j + 2 * kPrefetchDistance < end)
            prefetchRing(rings, colour[j + 2 * kPrefetchDistance]);
        if (j + kPrefetchDistance < end)
            prefetchRingPositions(positions, rings, colour[j + kPrefetchDistance]);
        smoothVertexCotangent(stepLimit, positions, rings, colour[j]);
    }
}

// The vertices cut into blocks: per class and block the range of the class's list that lies
// in the block, and per block the other blocks it shares a ring with.
struct SmoothingBlocks {
    std::int64_t blockCount = 0;
    std::int64_t blockSize = 1;
    // classRanges[c * (blockCount + 1) + b]: where block b's part of class c starts.
    std::vector<std::uint32_t> classRanges;
    std::vector<std::vector<std::int32_t>> neighbours;

    std::int64_t blockOf(std::int32_t v) const { return std::int64_t(v) / blockSize; }
};

SmoothingBlocks cutIntoBlocks(std::int64_t vertexCount, const VertexRings& rings, const ColourClasses& classes,
                              std::int64_t blockCount)
{
    SmoothingBlocks blocks;
    blocks.blockCount = std::max<std::int64_t>(1, blockCount);
    blocks.blockSize = std::max<std::int64_t>(1, (vertexCount + blocks.blockCount - 1) / blocks.blockCount);
    blocks.classRanges.resize(classes.size() * std::size_t(blocks.blockCount + 1));
    for (std::size_t c = 0; c < classes.size(); ++c) {
        const std::vector<std::int32_t>& colour = classes[c];
        for (std::int64_t b = 0; b <= blocks.blockCount; ++b) {
            const std::int64_t first = std::min(b * blocks.blockSize, vertexCount);
            const auto at = std::lower_bound(colour.begin(), colour.end(), first,
                                             [](std::int32_t v, std::int64_t bound) { return v < bound; });
            blocks.classRanges[c * std::size_t(blocks.blockCount + 1) + std::size_t(b)] =
                std::uint32_t(at - colour.begin());
        }
    }
    blocks.neighbours.resize(std::size_t(blocks.blockCount));
    for (std::int64_t v = 0; v < vertexCount; ++v) {
        const std::int64_t own = blocks.blockOf(std::int32_t(v));
        for (std::uint32_t slot = rings.offsets[std::size_t(v)]; slot < rings.offsets[std::size_t(v) + 1]; ++slot)
            for (const std::int32_t u : rings.corners[slot]) {
                const std::int64_t other = blocks.blockOf(u);
                if (other != own)
                    blocks.neighbours[std::size_t(own)].push_back(std::int32_t(other));
            }
        // Keep the lists short while they grow.
        if (v + 1 == vertexCount || blocks.blockOf(std::int32_t(v + 1)) != own) {
            std::vector<std::int32_t>& list = blocks.neighbours[std::size_t(own)];
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
    }
    // A ring is shared both ways: make the lists symmetric.
    for (std::int64_t b = 0; b < blocks.blockCount; ++b)
        for (const std::int32_t other : std::vector<std::int32_t>(blocks.neighbours[std::size_t(b)]))
            blocks.neighbours[std::size_t(other)].push_back(std::int32_t(b));
    for (std::vector<std::int32_t>& list : blocks.neighbours) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return blocks;
}

} // namespace

void smoothSurface(double stepLimit, DoubleVector& positions, const VertexRings& rings, const ColourClasses& classes,
                   int passes, CommonProgressUpdate* progress)
{
    const std::int64_t vertexCount = std::int64_t(positions.size() / 3);
    const std::int64_t classCount = std::int64_t(classes.size());
    const int team = remeshTeamSize(vertexCount / std::max<std::int64_t>(1, classCount));
    if (team <= 1 || classCount == 0) {
        for (int pass = 0; pass < passes; ++pass) {
            if (progress != nullptr)
                progress->update(double(pass) * 100.0 / double(passes));
            for (const std::vector<std::int32_t>& colour : classes)
                smoothRange(stepLimit, positions, rings, colour, 0, colour.size());
        }
        return;
    }

    const SmoothingBlocks blocks = cutIntoBlocks(vertexCount, rings, classes, std::int64_t(team) * kBlocksPerThread);
    // Steps each block has finished: step s is class s % classCount of pass s / classCount.
    const std::int64_t steps = std::int64_t(passes) * classCount;
    const std::unique_ptr<std::atomic<std::int64_t>[]> done(
        new std::atomic<std::int64_t>[std::size_t(blocks.blockCount)]);
    for (std::int64_t b = 0; b < blocks.blockCount; ++b)
        done[std::size_t(b)].store(0, std::memory_order_relaxed);

#pragma omp parallel num_threads(team)
    {
        const std::int64_t threads = omp_get_num_threads();
        const std::int64_t thread = omp_get_thread_num();
        const std::int64_t firstBlock = blocks.blockCount * thread / threads;
        const std::int64_t endBlock = blocks.blockCount * (thread + 1) / threads;
        int reportedPass = -1;
        for (bool unfinished = true; unfinished;) {
            unfinished = false;
            bool advanced = false;
            for (std::int64_t b = firstBlock; b < endBlock; ++b) {
                const std::int64_t step = done[std::size_t(b)].load(std::memory_order_relaxed);
                if (step >= steps)
                    continue;
                unfinished = true;
                const bool ready =
                    std::all_of(blocks.neighbours[std::size_t(b)].begin(), blocks.neighbours[std::size_t(b)].end(),
                                [&](std::int32_t other) {
                                    return done[std::size_t(other)].load(std::memory_order_acquire) >= step;
                                });
                if (!ready)
                    continue;
                const int pass = int(step / classCount);
                // The calling thread reports each pass as its first block starts it.
                if (thread == 0 && pass > reportedPass) {
                    reportedPass = pass;
                    if (progress != nullptr)
                        progress->update(double(pass) * 100.0 / double(passes));
                }
                const std::size_t c = std::size_t(step % classCount);
                const std::vector<std::int32_t>& colour = classes[c];
                const std::size_t row = c * std::size_t(blocks.blockCount + 1);
                smoothRange(stepLimit, positions, rings, colour, blocks.classRanges[row + std::size_t(b)],
                            blocks.classRanges[row + std::size_t(b) + 1]);
                done[std::size_t(b)].store(step + 1, std::memory_order_release);
                advanced = true;
            }
            if (unfinished && !advanced)
                std::this_thread::yield();
        }
    }
}

} // namespace qvn
