#pragma once

#include "core/Limits.h"
#include "core/Result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvnusd {

// The signatures that open a package's records: an entry's local header, its central
// directory header and the end of the central directory.
constexpr std::uint32_t kZipLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kZipCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kZipEndSignature = 0x06054b50;

struct ZipReadLimits {
    // The largest total of stored bytes a package may hold; tests lower it.
    std::uint64_t maxStoredBytes = qvn::limits::kMaxAllocationBytes;
};

// One entry of a package, as the central directory lists it.
struct ZipEntry {
    std::string name;
    std::uint16_t compressionMethod = 0;
    bool encrypted = false;
    // The bytes as stored in the archive (compressed data for a compressed entry); a view
    // into the reader's buffer, checked to lie inside the file.
    std::string_view storedBytes;
    std::uint64_t storedSize = 0;
    // Why the entry may not be unpacked (an unsafe or repeated name); empty when it may.
    std::string refusal;

    // Stored without compression, not encrypted and with a safe name.
    bool taken() const { return compressionMethod == 0 && !encrypted && refusal.empty(); }
};

// A zip package read whole into memory and walked through its central directory. Entries
// are listed in archive order; compressed and encrypted entries are listed but never
// inflated.
class ZipReader {
public:
    qvn::Result open(const std::string& path, const ZipReadLimits& limits = {});
    // Reads a package held in memory (the bytes are copied).
    qvn::Result openBytes(std::string bytes, const ZipReadLimits& limits = {});

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The entry of that name, or null.
    const ZipEntry* find(std::string_view name) const;

private:
    qvn::Result walk(const ZipReadLimits& limits);

    std::string bytes_;
    std::vector<ZipEntry> entries_;
};

// Why an entry name may not be unpacked into a folder: empty, absolute, with a ".." element,
// a NUL byte, a backslash or a drive letter. Empty when the name is safe.
std::string unsafeEntryNameReason(std::string_view name);

} // namespace qvnusd
