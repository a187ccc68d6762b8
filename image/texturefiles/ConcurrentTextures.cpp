/*
 * Limits how many threads hold a slot at once, and groups texture tasks that must not run side by
 * side. A RunSlots::Hold blocks until a slot is free and gives it back when destroyed, so the
 * RunSlots must outlive it. groupTextureTasks merges tied tasks through a union-find forest kept
 * in the parent vector.
 */
#include "image/texturefiles/ConcurrentTextures.h"

#include <omp.h>

#include <map>
#include <numeric>

namespace qvnx::image {

// With no slots at all, the first Hold would wait forever.
RunSlots::RunSlots(int count) : free_(std::max(count, 1)) {}

RunSlots::Hold::Hold(RunSlots* slots) : slots_(slots)
{
    if (!slots_)
        return;
    std::unique_lock<std::mutex> lock(slots_->mutex_);
    slots_->changed_.wait(lock, [this] { return slots_->free_ > 0; });
    --slots_->free_;
}

RunSlots::Hold::~Hold()
{
    if (!slots_)
        return;
    {
        const std::lock_guard<std::mutex> lock(slots_->mutex_);
        ++slots_->free_;
    }
    slots_->changed_.notify_one();
}

namespace {

std::size_t rootOf(std::vector<std::size_t>& parent, std::size_t i)
{
    while (parent[i] != i) {
        // Shortens the path on the way up: in a chain 3, 2, 1, 0, task 3 is hung directly under 1.
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// Ties task i to the first task that had the same key; the smaller index stays the root.
template <class Key>
void tieByKey(std::map<Key, std::size_t>& firstOfKey, const Key& key, std::size_t i, std::vector<std::size_t>& parent)
{
    const auto [found, inserted] = firstOfKey.emplace(key, i);
    if (inserted)
        return;
    // Roots are joined, not the tasks themselves, so ties carry over: if 0 and 2 share an image
    // and 1 and 2 a name, all three form one group.
    const std::size_t a = rootOf(parent, found->second);
    const std::size_t b = rootOf(parent, i);
    parent[std::max(a, b)] = std::min(a, b);
}

} // namespace

std::vector<std::vector<std::size_t>> groupTextureTasks(const std::vector<TextureTaskKeys>& keys)
{
    std::vector<std::size_t> parent(keys.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    std::map<const void*, std::size_t> firstOfImage;
    std::map<std::string, std::size_t> firstOfName;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].image)
            tieByKey(firstOfImage, keys[i].image, i, parent);
        if (!keys[i].fileName.empty())
            tieByKey(firstOfName, keys[i].fileName, i, parent);
    }
    std::vector<std::vector<std::size_t>> groups;
    std::map<std::size_t, std::size_t> groupOfRoot;
    // Starts once all ties are made, since a late task can merge two earlier groups.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto [found, inserted] = groupOfRoot.emplace(rootOf(parent, i), groups.size());
        if (inserted)
            groups.emplace_back();
        groups[found->second].push_back(i);
    }
    return groups;
}

int textureLoopThreads() { return std::max(1, omp_get_max_threads()); }

} // namespace qvnx::image
