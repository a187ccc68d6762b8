#pragma once

// Transparent huge pages for large arrays. Where the system offers them on request, an
// array's storage is put on 2 MiB pages: the request covers the whole 2 MiB blocks inside
// the storage and affects only pages that are touched afterwards. Without support the
// request fails quietly; the contents and results are the same either way.
//
// Two gains: an array that is read at random places (the decimator's working arrays) misses
// the address translation cache far less often, and a fresh array that is written whole
// costs one page fault per 2 MiB instead of one per 4 KiB. On virtual machines, where a
// fault is dear, the read, preparation and write of a large mesh spent much of their time
// in those faults (a 2 M-triangle GLB to GLB: 82,000 faults, 30,000 with the requests).
// The first touch of a huge page costs more than that of a small page (the kernel may
// compact memory to find one), but the collapse loop and the whole conversions both gain
// more than that. The program's operator new (LargeAllocations.cpp) makes the same request
// for every block of at least one huge page, aligned to a huge page; the calls below keep
// the request where an array is sized before it is filled (and in sanitizer builds, which
// keep their runtime's operator new).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qvn {

inline constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// Requests huge pages for the whole huge pages inside the `bytes` bytes at `data`; a block
// that holds none is left alone.
inline void requestHugePages(const void* data, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < kHugePageBytes)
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

// Touches every 4 KiB page of the `bytes` bytes at `data` once (writing a zero byte), the
// pages shared out over the OpenMP threads. The kernel clears a fresh page on its first
// touch, 2 MiB at a time on huge pages, in the thread that touches it; an array that one
// thread then writes whole would have it all cleared on that thread. Only for storage whose
// contents do not matter yet (reserved room about to be written). Small blocks are left to
// the writer.
inline void touchPagesInParallel(void* data, std::size_t bytes)
{
    constexpr std::size_t kPageBytes = 4096;
    if (data == nullptr || bytes < 2 * kHugePageBytes)
        return;
    volatile unsigned char* const first = static_cast<unsigned char*>(data);
    const std::int64_t pages = std::int64_t((bytes + kPageBytes - 1) / kPageBytes);
#pragma omp parallel for schedule(static)
    for (std::int64_t page = 0; page < pages; ++page)
        first[std::size_t(page) * kPageBytes] = 0;
}

// reserveOnHugePages, and the room for the first `count` elements touched in parallel
// (touchPagesInParallel), for an array about to be written whole.
template <class T>
void reserveAndTouchOnHugePages(std::vector<T>& values, std::size_t count)
{
    reserveOnHugePages(values, count);
    if (values.size() < count)
        touchPagesInParallel(values.data() + values.size(), (count - values.size()) * sizeof(T));
}

// Resizes the vector to `count` elements (new ones set to `value`); when it must grow, its
// new storage (at least twice the old capacity, so that repeated appends stay linear) is put
// on huge pages before the elements are written.
template <class T, class Allocator>
void resizeOnHugePages(std::vector<T, Allocator>& values, std::size_t count, const T& value = T{})
{
    if (count > values.capacity()) {
        std::vector<T, Allocator> fresh;
        fresh.reserve(std::max(count, 2 * values.capacity()));
        requestHugePages(fresh.data(), fresh.capacity() * sizeof(T));
        fresh.assign(values.begin(), values.end());
        values.swap(fresh);
    }
    values.resize(count, value);
}

} // namespace qvn
