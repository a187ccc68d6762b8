#include "formats/gltf/GltfInput.h"

#include "core/Files.h"
#include "core/HugePages.h"

#include <algorithm>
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

bool readGltfInputStream(std::FILE* stream, std::vector<std::uint8_t>& bytes, std::string& error, std::uint64_t limit)
{
    constexpr std::size_t kInitialReservation = 0x800000; // 8 MiB
    // One byte past the limit tells a stream above it from one that fills it exactly.
    const std::uint64_t ceiling = limit + 1;
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(kInitialReservation, ceiling)));
    for (;;) {
        if (bytes.size() == bytes.capacity())
            bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(2 * bytes.capacity(), ceiling)));
        const std::size_t used = bytes.size();
        const std::size_t block = bytes.capacity() - used;
        bytes.resize(used + block);
        const std::size_t read = std::fread(bytes.data() + used, 1, block, stream);
        bytes.resize(used + read);
        if (bytes.size() > limit) {
            bytes.clear();
            bytes.shrink_to_fit();
            error = standardInputTooLarge(limit);
            return false;
        }
        if (read < block) {
            if (std::ferror(stream)) {
                error = "cannot read standard input";
                return false;
            }
            return true;
        }
    }
}

} // namespace qvnx::gltf
