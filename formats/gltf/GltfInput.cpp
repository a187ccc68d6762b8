#include "formats/gltf/GltfInput.h"

#include "core/Files.h"
#include "core/HugePages.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qvnx::gltf {

bool readGltfInputFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error)
{
    std::error_code failure;
    const std::uintmax_t size = std::filesystem::file_size(path, failure);
    if (!failure && size > kMaxGltfInputBytes) {
        error = kInputTooLarge;
        return false;
    }
    // The file is read into storage on huge pages (fewer page faults for a large file).
    if (!failure && bytes.capacity() < size)
        qvn::reserveOnHugePages(bytes, static_cast<std::size_t>(size));
    return readWholeFile(path, bytes, error);
}

std::string standardInputTooLarge(std::uint64_t limit)
{
    return "standard input holds more than the limit of " + std::to_string(limit) + " bytes for an input.";
}

namespace {

constexpr std::size_t kGlbHeaderBytes = 12;

// Reads up to size bytes into out; fewer only at the end of the stream or on a read error.
std::size_t readUpTo(std::FILE* stream, std::uint8_t* out, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const std::size_t read = std::fread(out + done, 1, size - done, stream);
        if (read == 0)
            break;
        done += read;
    }
    return done;
}

std::uint32_t littleEndian32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The length a GLB header declares, or an error when the 12 bytes cannot start a binary glTF
// stream that fits the limit.
bool declaredGlbLength(const std::uint8_t* header, std::uint64_t limit, std::uint64_t& length, std::string& error)
{
    if (std::memcmp(header, "glTF", 4) != 0) {
        error = "standard input does not start with a binary glTF header (\"glTF\", version 2).";
        return false;
    }
    if (const std::uint32_t version = littleEndian32(header + 4); version != 2) {
        error = "standard input holds binary glTF version " + std::to_string(version) + "; only version 2 is read.";
        return false;
    }
    length = littleEndian32(header + 8);
    if (length < kGlbHeaderBytes) {
        error = "the binary glTF header on standard input declares " + std::to_string(length) +
                " bytes, fewer than the header itself.";
        return false;
    }
    if (length > limit) {
        error = standardInputTooLarge(limit);
        return false;
    }
    return true;
}

} // namespace

bool readGltfInputStream(std::FILE* stream, std::vector<std::uint8_t>& bytes, std::string& error, std::uint64_t limit)
{
    // The header says how long the stream is: bytes that cannot be a binary glTF stream are
    // refused after 12 bytes, and a valid one is read to its declared length into a buffer
    // reserved once, so the buffer never grows by copying. A shorter stream is handed on as
    // it is: the parser names what is missing.
    constexpr std::size_t kBlock = 0x800000; // 8 MiB
    bytes.clear();
    bytes.resize(kGlbHeaderBytes);
    bytes.resize(readUpTo(stream, bytes.data(), kGlbHeaderBytes));
    std::uint64_t length = 0;
    if (bytes.size() == kGlbHeaderBytes && !declaredGlbLength(bytes.data(), limit, length, error)) {
        bytes.clear();
        return false;
    }
    if (bytes.size() == kGlbHeaderBytes) {
        bytes.reserve(static_cast<std::size_t>(length));
        // Only what arrives is touched: a header that declares more than the stream holds
        // costs no memory for the rest.
        while (bytes.size() < length) {
            const std::size_t used = bytes.size();
            const std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, length - used));
            bytes.resize(used + block);
            const std::size_t read = readUpTo(stream, bytes.data() + used, block);
            bytes.resize(used + read);
            if (read < block)
                break;
        }
    }
    if (std::ferror(stream)) {
        bytes.clear();
        error = "cannot read standard input";
        return false;
    }
    return true;
}

} // namespace qvnx::gltf
