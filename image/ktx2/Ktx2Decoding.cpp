#include "image/texturefiles/ImageDecoding.h"

#include "core/Files.h"
#include "core/TempFolder.h"
#include "image/ktx2/BasisuArguments.h"
#include "image/ktx2/BasisuRunner.h"
#include "image/ktx2/Ktx2File.h"
#include "image/texturefiles/StbDecoding.h"
#include "image/texturefiles/TextureWriter.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace qvnx::image {
namespace {

struct FreeBuffer {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

// The one unpacked level-0 picture basisu left in the folder; empty when there is not
// exactly one.
std::string findUnpackedLevel0(const std::string& folder)
{
    std::string found;
    int matches = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.find(kBasisuUnpackedLevel0) != std::string::npos && name.ends_with(".png")) {
            found = entry->path().string();
            ++matches;
        }
    }
    return matches == 1 ? found : std::string();
}

} // namespace

bool decodeKtx2Bytes(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& pixels, int& width,
                     int& height, int& channels)
{
    ktx2::Ktx2File file;
    if (!ktx2::parseKtx2(data, length, file).ok())
        return false;
    const BasisuRunner runner;
    if (!runner.available())
        return false;
    const auto folder = qvnio::utils::TempFolder::create();
    if (!folder)
        return false;
    std::string inputPath;
    try {
        inputPath = folder->filePath(kBasisuInputKtx2);
    } catch (...) {
        return false;
    }
    const std::uint64_t texels = std::uint64_t{file.pixelWidth} * file.pixelHeight;
    if (!writeBytesToFile(inputPath, data, length) ||
        !runner.run(basisuUnpackArguments(basisuSingleThreaded(false), basisuMaxThreads()), *folder, texels).ok())
        return false;

    const std::string picture = findUnpackedLevel0(folder->filePath());
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (picture.empty() || !readWholeFile(picture, bytes, error))
        return false;
    stb::ImageInfo info;
    std::unique_ptr<std::uint8_t, FreeBuffer> decoded(stb::loadFromMemory(bytes.data(), bytes.size(), info, 4));
    if (!decoded || info.width != static_cast<int>(file.pixelWidth) ||
        info.height != static_cast<int>(file.pixelHeight))
        return false;
    pixels.assign(decoded.get(), decoded.get() + texels * 4);
    width = info.width;
    height = info.height;
    channels = 4;
    return true;
}

} // namespace qvnx::image
