// The program's operator new: every block of at least one huge page gets a mapping of its
// own that starts on a huge-page boundary and asks for huge pages where the system offers
// them on request (see HugePages.h), whoever allocates it. The large arrays of a run (mesh
// arrays, their copies, the temporaries of welding, adjacency and result building) are
// mostly written whole right after they are allocated; on 4 KiB pages each costs one page
// fault per 4 KiB, which on virtual machines is dear (a decimation of 2 M triangles took
// about 20,000 such faults, half a second on a VM of the kind CI runs on). malloc would
// serve such blocks from its heap once its own threshold for mappings has risen, on small
// pages that in a forked child are even shared with the parent until written; its settings
// are left alone, since other code in the process (libraries that bring their own
// allocation) relies on them. Smaller blocks come from malloc as before.
//
// Sanitizer builds keep their runtime's own operator new, which checks the pairing of new
// and delete.

#include "core/LargeAllocations.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QVN_KEEP_RUNTIME_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QVN_KEEP_RUNTIME_NEW 1
#endif
#endif

#if defined(__linux__)

namespace qvn {

namespace {

constexpr std::size_t kHuge = kHugePageBytes;

// Every large block is preceded by this record, at the end of the small page just before the
// block: the mapping to give back. A block is known as large by its huge-page alignment and a
// record whose check word matches its fields; malloc's blocks are never preceded by one (the
// page before a malloc block aligned that way holds the block's own header, so reading the
// record's place is always safe).
struct LargeBlockRecord {
    std::uint64_t tag;
    std::uintptr_t mapping;
    std::size_t length;
    std::uint64_t check;
};

constexpr std::uint64_t kRecordTag = 0x71766e65426c6f63ull;

std::uint64_t recordCheck(std::uintptr_t mapping, std::size_t length)
{
    std::uint64_t h = (std::uint64_t(mapping) ^ 0x9e3779b97f4a7c15ull) * 0xbf58476d1ce4e5b9ull;
    h ^= (std::uint64_t(length) + 0x94d049bb133111ebull) * 0x632be59bd9b4e019ull;
    return h ^ (h >> 31);
}

std::size_t smallPageBytes()
{
    static const std::size_t bytes = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? std::size_t(page) : std::size_t(4096);
    }();
    return bytes;
}

LargeBlockRecord* recordOf(void* block)
{
    return reinterpret_cast<LargeBlockRecord*>(static_cast<char*>(block) - sizeof(LargeBlockRecord));
}

} // namespace

// The block's size is rounded up to whole huge pages when its last one would be at least half
// used (the rest of that page is never touched, so its last pages are huge pages as well); a
// smaller tail stays on small pages, which waste less. The mapping's unused head and tail are
// given back at once.
void* mapLargeBlock(std::size_t bytes)
{
    const std::size_t page = smallPageBytes();
    const std::size_t tail = bytes % kHuge;
    const std::size_t rounded = tail >= kHuge / 2 ? bytes - tail + kHuge : bytes;
    const std::size_t span = (rounded + page - 1) / page * page;
    if (rounded < bytes || span < rounded || span > SIZE_MAX - kHuge - page)
        return nullptr;
    const std::size_t reserved = span + kHuge + page;
    void* mapped = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto first = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t block = (first + page + kHuge - 1) & ~std::uintptr_t(kHuge - 1);
    const std::uintptr_t mapping = block - page;
    const std::uintptr_t end = block + span;
    if (mapping > first)
        (void)munmap(mapped, mapping - first);
    if (first + reserved > end)
        (void)munmap(reinterpret_cast<void*>(end), first + reserved - end);
    void* const result = reinterpret_cast<void*>(block);
    requestHugePages(result, rounded);
    const std::size_t length = end - mapping;
    *recordOf(result) = LargeBlockRecord{kRecordTag, mapping, length, recordCheck(mapping, length)};
    return result;
}

// The record's place lies before the block, which a sanitizer would take for an overrun of
// a malloc block; the read is meant and safe (see LargeBlockRecord).
__attribute__((no_sanitize_address)) bool isLargeBlock(const void* block)
{
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    if (block == nullptr || (at & (kHuge - 1)) != 0)
        return false;
    const LargeBlockRecord& record = *recordOf(const_cast<void*>(block));
    return record.tag == kRecordTag && record.mapping == at - smallPageBytes() &&
           record.check == recordCheck(record.mapping, record.length);
}

void unmapLargeBlock(void* block)
{
    const LargeBlockRecord record = *recordOf(block);
    (void)munmap(reinterpret_cast<void*>(record.mapping), record.length);
}

} // namespace qvn

#endif

#if !defined(QVN_KEEP_RUNTIME_NEW) && defined(__linux__)

namespace {

void* allocateBlock(std::size_t bytes)
{
    if (bytes == 0)
        bytes = 1;
    const bool large = bytes >= qvn::kLargeBlockBytes;
    void* block = nullptr;
    while ((block = large ? qvn::mapLargeBlock(bytes) : std::malloc(bytes)) == nullptr) {
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
    return block;
}

void freeBlock(void* block) noexcept
{
    if (qvn::isLargeBlock(block)) {
        qvn::unmapLargeBlock(block);
        return;
    }
    std::free(block);
}

} // namespace

// The standard library's nothrow forms call these; its aligned forms allocate and free their
// blocks themselves.
void* operator new(std::size_t bytes) { return allocateBlock(bytes); }
void* operator new[](std::size_t bytes) { return allocateBlock(bytes); }
void operator delete(void* block) noexcept { freeBlock(block); }
void operator delete[](void* block) noexcept { freeBlock(block); }
void operator delete(void* block, std::size_t) noexcept { freeBlock(block); }
void operator delete[](void* block, std::size_t) noexcept { freeBlock(block); }

#endif
