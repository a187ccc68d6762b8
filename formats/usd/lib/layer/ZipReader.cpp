#include "formats/usd/lib/layer/ZipReader.h"

#include "core/Files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include <zlib.h>

namespace qvnusd {
namespace {

constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;

std::uint32_t storedCrc(std::string_view bytes)
{
    return static_cast<std::uint32_t>(
        crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::uint16_t load16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t load32(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(load16(bytes, at)) | (static_cast<std::uint32_t>(load16(bytes, at + 2)) << 16);
}

qvn::Result damaged(const std::string& what) { return qvn::Result::failure("damaged USDZ package: " + what); }

} // namespace

std::string unsafeEntryNameReason(std::string_view name)
{
    if (name.empty())
        return "is empty";
    if (name.find('\0') != std::string_view::npos)
        return "holds a NUL byte";
    if (name.find('\\') != std::string_view::npos)
        return "holds a backslash";
    if (name.front() == '/')
        return "is absolute";
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return "starts with a drive letter";
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..")
            return "holds a '..' element";
        start = end + 1;
    }
    return {};
}

qvn::Result ZipReader::open(const std::string& path, const ZipReadLimits& limits)
{
    std::string bytes;
    std::string error;
    if (!readInputText(path, bytes, error))
        return qvn::Result::failure("Cannot read USDZ package '" + path + "': " + error);
    const qvn::Result result = openBytes(std::move(bytes), limits);
    if (!result.ok())
        return qvn::Result::failure("Cannot read USDZ package '" + path + "': " + result.messageText());
    return result;
}

qvn::Result ZipReader::openBytes(std::string bytes, const ZipReadLimits& limits)
{
    bytes_ = std::move(bytes);
    entries_.clear();
    const qvn::Result result = walk(limits);
    if (!result.ok())
        entries_.clear();
    return result;
}

const ZipEntry* ZipReader::find(std::string_view name) const
{
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const ZipEntry& entry) { return entry.name == name; });
    return found == entries_.end() ? nullptr : &*found;
}

// Finds the end record (searching back over a comment of up to 64 KiB), then reads every
// central header and the local header it points to, checking each offset and size against
// the file before use.
qvn::Result ZipReader::walk(const ZipReadLimits& limits)
{
    const std::string_view bytes(bytes_);
    if (bytes.size() < kEndRecordBytes)
        return damaged("the file is too short for a zip archive");
    std::size_t end = std::string_view::npos;
    const std::size_t lowest = bytes.size() > kEndRecordBytes + 0xffff ? bytes.size() - kEndRecordBytes - 0xffff : 0;
    for (std::size_t at = bytes.size() - kEndRecordBytes + 1; at-- > lowest;) {
        if (load32(bytes, at) == kZipEndSignature && at + kEndRecordBytes + load16(bytes, at + 20) == bytes.size()) {
            end = at;
            break;
        }
    }
    if (end == std::string_view::npos)
        return damaged("no end of central directory record");
    const std::uint16_t entryCount = load16(bytes, end + 10);
    const std::uint32_t directorySize = load32(bytes, end + 12);
    const std::uint32_t directoryStart = load32(bytes, end + 16);
    if (directoryStart > end || directorySize > end - directoryStart)
        return damaged("the central directory lies outside the file");
    if (static_cast<std::uint64_t>(entryCount) * kCentralHeaderBytes > directorySize)
        return damaged("the central directory is truncated");
    std::size_t at = directoryStart;
    const std::size_t directoryEnd = directoryStart + directorySize;
    std::set<std::string> names;
    std::uint64_t storedTotal = 0;
    for (std::uint16_t i = 0; i < entryCount; ++i) {
        if (directoryEnd - at < kCentralHeaderBytes || load32(bytes, at) != kZipCentralHeaderSignature)
            return damaged("central directory entry " + std::to_string(i) + " is truncated or damaged");
        ZipEntry entry;
        const std::uint16_t flags = load16(bytes, at + 8);
        entry.compressionMethod = load16(bytes, at + 10);
        entry.encrypted = (flags & 1u) != 0;
        entry.storedSize = load32(bytes, at + 20);
        const std::size_t nameLength = load16(bytes, at + 28);
        const std::size_t extraLength = load16(bytes, at + 30);
        const std::size_t commentLength = load16(bytes, at + 32);
        const std::uint32_t localOffset = load32(bytes, at + 42);
        const std::uint32_t recordedCrc = load32(bytes, at + 16);
        if (directoryEnd - at - kCentralHeaderBytes < nameLength + extraLength + commentLength)
            return damaged("central directory entry " + std::to_string(i) + " is truncated");
        entry.name.assign(bytes.substr(at + kCentralHeaderBytes, nameLength));
        at += kCentralHeaderBytes + nameLength + extraLength + commentLength;

        if (localOffset > directoryStart || directoryStart - localOffset < kLocalHeaderBytes ||
            load32(bytes, localOffset) != kZipLocalHeaderSignature)
            return damaged("the local header of '" + entry.name + "' lies outside the entries");
        const std::size_t dataStart =
            localOffset + kLocalHeaderBytes + load16(bytes, localOffset + 26) + load16(bytes, localOffset + 28);
        if (dataStart > directoryStart || entry.storedSize > directoryStart - dataStart)
            return damaged("the data of '" + entry.name + "' runs past the entries");
        storedTotal += entry.storedSize;
        if (storedTotal > limits.maxStoredBytes)
            return damaged("the entries hold more data than the memory budget allows");
        entry.storedBytes = bytes.substr(dataStart, entry.storedSize);
        entry.refusal = unsafeEntryNameReason(entry.name);
        if (entry.refusal.empty() && !names.insert(entry.name).second)
            entry.refusal = "repeats an earlier entry name";
        if (!entry.refusal.empty())
            entry.refusal = "entry name '" + entry.name + "' " + entry.refusal;
        // A stored entry is unpacked as it lies: its CRC-32 tells whether those are the bytes
        // that were packed.
        if (entry.taken() && storedCrc(entry.storedBytes) != recordedCrc)
            entry.refusal = "its bytes do not match the CRC-32 that the package records for them";
        entries_.push_back(std::move(entry));
    }
    return {};
}

} // namespace qvnusd
