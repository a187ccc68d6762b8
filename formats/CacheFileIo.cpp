#include "formats/CacheFile.h"

#include "asset/AssetArchive.h"
#include "core/OutputFile.h"
#include "material/CacheArchiveTypes.h"

#include <boost/archive/archive_exception.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace qvnx {

namespace {

// Archives are read and written through one large buffer: the bodies consist of many small
// values, and the number lists go as raw blocks.
constexpr std::size_t kStreamBufferBytes = std::size_t(1) << 20;

// The folder the cache file lies in: stored image paths are relative to it and must stay
// inside it.
std::string cacheFolder(const std::string& path)
{
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    return folder.string();
}

// Throws the archive library's "invalid signature" unless the stream starts with the
// signature length 22 and "serialization::archive".
void requireArchiveSignature(std::istream& in)
{
    static constexpr char kSignature[] = "serialization::archive";
    constexpr std::size_t kLength = sizeof(kSignature) - 1;
    char bytes[8 + kLength] = {};
    in.read(bytes, sizeof(bytes));
    std::uint64_t length = 0;
    std::memcpy(&length, bytes, sizeof(length));
    if (in.gcount() != static_cast<std::streamsize>(sizeof(bytes)) || length != kLength ||
        std::memcmp(bytes + 8, kSignature, kLength) != 0)
        throw boost::archive::archive_exception(boost::archive::archive_exception::invalid_signature);
}

} // namespace

qvn::Result loadCacheFile(const std::string& path, Asset& asset)
{
    std::vector<char> buffer(kStreamBufferBytes);
    std::ifstream in;
    in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    in.open(path, std::ios::binary);
    if (!in)
        return qvn::Result::failure("Cannot read file \"" + path + "\".");

    // A file that is not an archive of this platform (signature, library version, native
    // sizes) is not a damaged cache: the archive's own exception ends the run. The signature
    // is compared first, so that text whose first bytes read as a huge length is named for
    // what it is.
    requireArchiveSignature(in);
    in.clear();
    in.seekg(0);
    {
        qvnmat::CacheInputArchive header(in);
    }
    in.clear();
    in.seekg(0);
    return readAssetArchive(in, asset, cacheFolder(path));
}

qvn::Result saveCacheFile(const Asset& asset, const std::string& path)
{
    std::vector<char> buffer(kStreamBufferBytes);
    std::ofstream out;
    out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    qvn::OutputFile file(path);
    if (file.open())
        out.open(file.writePath(), std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return qvn::Result::failure("Cannot open file \"" + path + "\" for writing.");
    qvn::Result written;
    try {
        written = writeAssetArchive(out, asset, cacheFolder(path));
        out.close();
        if (written.ok() && !out)
            written = qvn::Result::failure("Writing the QVNCache archive failed: the output stream reported an error.");
        if (written.ok() && !file.commit())
            written = qvn::Result::failure("Writing the QVNCache archive failed: the file could not be named.");
    } catch (const std::exception& error) {
        // The stream may fail only when its buffer is handed over on closing.
        written = qvn::Result::failure(std::string("Writing the QVNCache archive failed: ") + error.what());
    }
    if (!written.ok())
        written.setMessage("Could not write QVNCache file \"" + path + "\". " + written.messageText());
    return written;
}

} // namespace qvnx
