// The program's operator new: every block of at least two huge pages is put on huge pages
// where the system offers them on request (see HugePages.h), whoever allocates it. The
// large arrays of a run (mesh arrays, their copies, the temporaries of welding, adjacency
// and result building) are mostly written whole right after they are allocated; on 4 KiB
// pages each of them costs one page fault per 4 KiB, which on virtual machines is dear
// (a decimation of 2 M triangles took about 22,000 such faults, half a second on a VM of
// the kind CI runs on). Blocks are still taken from and given back to malloc, so the
// allocator's behaviour and the memory it returns to the system are unchanged; only the
// page size of fresh large blocks differs.
//
// Sanitizer builds keep their runtime's own operator new, which checks the pairing of new
// and delete.

#include "core/HugePages.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#include <stdlib.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QVN_KEEP_RUNTIME_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QVN_KEEP_RUNTIME_NEW 1
#endif
#endif

#if !defined(QVN_KEEP_RUNTIME_NEW)

namespace {

// A large block starts on a huge-page boundary, so that its first pages are huge pages too,
// and its size is rounded up to whole huge pages when the last one would be at least half
// used: the rest of that page is never touched, and the block's last pages are huge pages
// as well. A smaller tail stays on small pages (it would waste more than it saves).
void* allocateLargeBlock(std::size_t bytes)
{
    const std::size_t tail = bytes % qvn::kHugePageBytes;
    const std::size_t rounded = tail >= qvn::kHugePageBytes / 2 ? bytes - tail + qvn::kHugePageBytes : bytes;
    void* block = nullptr;
    if (rounded < bytes || posix_memalign(&block, qvn::kHugePageBytes, rounded) != 0)
        return nullptr;
    qvn::requestHugePages(block, rounded);
    return block;
}

void* allocateBlock(std::size_t bytes)
{
    if (bytes == 0)
        bytes = 1;
    const bool large = bytes >= 2 * qvn::kHugePageBytes;
    void* block = nullptr;
    while ((block = large ? allocateLargeBlock(bytes) : std::malloc(bytes)) == nullptr) {
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
    return block;
}

} // namespace

// The standard library's nothrow forms call these; its aligned forms allocate and free their
// blocks themselves.
void* operator new(std::size_t bytes) { return allocateBlock(bytes); }
void* operator new[](std::size_t bytes) { return allocateBlock(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

#endif
