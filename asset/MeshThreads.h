#pragma once

#include "asset/Mesh.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <unordered_set>
#include <vector>

namespace qvnx {

// Runs step(mesh) for every mesh of the list that is not null, on the worker threads when
// there are several distinct meshes. A list that holds one mesh twice is worked through in
// turn, so that the second visit sees the first one's result as it would in a plain loop.
// The step must touch nothing but its mesh (and must not log: lines from several threads
// would come out in no fixed order). The exception of the first failing mesh in list order
// is rethrown once every step has ended.
template <class Step>
void forEachMeshOnThreads(const std::vector<std::shared_ptr<Mesh>>& meshes, Step step)
{
    std::vector<Mesh*> list;
    std::unordered_set<const Mesh*> seen;
    bool repeated = false;
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (!mesh)
            continue;
        repeated = repeated || !seen.insert(mesh.get()).second;
        list.push_back(mesh.get());
    }
    if (repeated || list.size() < 2) {
        for (Mesh* mesh : list)
            step(*mesh);
        return;
    }
    std::vector<std::exception_ptr> failures(list.size());
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(list.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        try {
            step(*list[static_cast<std::size_t>(i)]);
        } catch (...) {
            failures[static_cast<std::size_t>(i)] = std::current_exception();
        }
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

} // namespace qvnx
