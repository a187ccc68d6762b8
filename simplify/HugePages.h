#pragma once

// Large working arrays of the decimator are read at random places; with the usual 4 KiB
// pages nearly every such read also misses the address translation cache. Where the system
// offers transparent huge pages on request, the arrays are put on 2 MiB pages: the
// request covers the whole 2 MiB blocks inside an array's storage and affects only pages
// that are touched afterwards. Without support the request fails quietly; the contents and
// results are the same either way. The first touch of a huge page costs more than that of
// small pages (the kernel may compact memory to find one), but the collapse loop gains more
// than that: the whole decimation of a large mesh is faster with the requests than without.

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qvn {

inline constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// Requests huge pages for the storage of `bytes` bytes at `data`. Small blocks are left
// alone.
inline void requestHugePages(const void* data, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < 2 * kHugePageBytes)
        return;
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (first + kHugePageBytes - 1) & ~(std::uintptr_t(kHugePageBytes) - 1);
    const std::uintptr_t end = (first + bytes) & ~(std::uintptr_t(kHugePageBytes) - 1);
    if (end > begin)
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Gives the vector room for `count` elements on huge pages, before they are written.
template <class T>
void reserveOnHugePages(std::vector<T>& values, std::size_t count)
{
    values.reserve(count);
    requestHugePages(values.data(), values.capacity() * sizeof(T));
}

// Moves the vector's elements to fresh storage on huge pages (for an array that was
// written before the request could be made).
template <class T>
void moveToHugePages(std::vector<T>& values)
{
    if (values.size() * sizeof(T) < 2 * kHugePageBytes)
        return;
    std::vector<T> fresh;
    reserveOnHugePages(fresh, values.size());
    fresh.assign(values.begin(), values.end());
    values.swap(fresh);
}

} // namespace qvn
