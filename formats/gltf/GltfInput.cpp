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

bool readGltfInputStream(std::FILE* stream, std::vector<std::uint8_t>& bytes, std::string& error)
{
    constexpr std::size_t kInitialReservation = 0x800000; // 8 MiB
    bytes.clear();
    bytes.reserve(kInitialReservation);
    for (;;) {
        if (bytes.size() == bytes.capacity())
            bytes.reserve(bytes.capacity() * 2);
        const std::size_t used = bytes.size();
        // The block is the free part of the buffer, capped so that a read never takes the
        // total past the limit by more than one byte.
        const std::size_t block =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.capacity() - used, kMaxGltfInputBytes + 1 - used));
        bytes.resize(used + block);
        const std::size_t read = std::fread(bytes.data() + used, 1, block, stream);
        bytes.resize(used + read);
        if (bytes.size() > kMaxGltfInputBytes) {
            bytes.clear();
            bytes.shrink_to_fit();
            error = kInputTooLarge;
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
