#include "formats/gltf/GltfFileAccess.h"

#include "core/Files.h"
#include "core/Limits.h"
#include "core/Log.h"
#include "core/ReadLosses.h"
#include "formats/gltf/TinyGltf.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace qvnx::gltf {

namespace {

unsigned char hexDigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 'A' + 10);
    return 0;
}

bool hasRootDirectory(const std::string& path) { return std::filesystem::path(path).has_root_directory(); }

// A regular file (no folder, device or pipe, which could block or never end).
bool isRegularFile(const std::string& path, std::uintmax_t* size)
{
    std::error_code failure;
    const auto status = std::filesystem::status(path, failure);
    if (failure || !std::filesystem::is_regular_file(status))
        return false;
    if (size) {
        *size = std::filesystem::file_size(path, failure);
        if (failure)
            return false;
    }
    return true;
}

} // namespace

std::string decodeUriPath(const std::string& uri)
{
    std::string result;
    result.reserve(uri.size());
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && uri.size() > i + 2) {
            const unsigned char high = hexDigitValue(static_cast<unsigned char>(uri[i + 1]));
            const unsigned char low = hexDigitValue(static_cast<unsigned char>(uri[i + 2]));
            result += static_cast<char>((high << 4) | low);
            i += 2;
        } else {
            result += uri[i];
        }
    }
    return result;
}

std::string joinParserPath(const std::string& folder, const std::string& path)
{
    if (folder.empty())
        return path;
    if (folder.back() == '/')
        return folder + path;
    return folder + "/" + path;
}

bool isDataUri(const std::string& uri) { return uri.rfind("data:", 0) == 0; }

GltfFileAccess::GltfFileAccess(std::string baseDirectory, bool restrictToSubfolders)
    : baseDirectory_(std::move(baseDirectory)), restricted_(restrictToSubfolders)
{
}

std::string GltfFileAccess::judgementBase() const { return baseDirectory_.empty() ? std::string(".") : baseDirectory_; }

std::string GltfFileAccess::parserPathOf(const std::string& uri) const
{
    return joinParserPath(baseDirectory_, decodeUriPath(uri));
}

bool GltfFileAccess::judgeAndAllow(const std::string& uri)
{
    if (isDataUri(uri))
        return true;
    const std::string decoded = decodeUriPath(uri);
    if (decoded.find('\0') != std::string::npos) {
        // No file name holds a NUL byte; the C library would open a shorter name.
        qvn::lossStream() << "Cannot load '" << uri << "'" << std::endl;
        return false;
    }
    std::string canonical;
    if (!isPathInsideBase(judgementBase(), decoded, canonical))
        return false;
    allowed_[parserPathOf(uri)] = canonical;
    return true;
}

void GltfFileAccess::allowUnjudged(const std::string& uri)
{
    if (isDataUri(uri))
        return;
    const std::string decoded = decodeUriPath(uri);
    if (decoded.find('\0') != std::string::npos)
        return;
    allowed_[parserPathOf(uri)] = hasRootDirectory(decoded) ? decoded : joinParserPath(baseDirectory_, decoded);
}

bool GltfFileAccess::exists(const std::string& parserPath) const
{
    const auto found = allowed_.find(parserPath);
    return found != allowed_.end() && isRegularFile(found->second, nullptr);
}

bool GltfFileAccess::read(const std::string& parserPath, std::vector<unsigned char>& bytes, std::string& error) const
{
    const auto found = allowed_.find(parserPath);
    if (found == allowed_.end()) {
        error = "the document does not reference this file";
        return false;
    }
    std::uintmax_t size = 0;
    if (!isRegularFile(found->second, &size)) {
        error = "cannot open file";
        return false;
    }
    if (size > qvn::limits::kMaxInputFileBytes) {
        error = "file is larger than the 1 GiB limit for input files";
        return false;
    }
    std::vector<std::uint8_t> contents;
    if (!readWholeFile(found->second, contents, error))
        return false;
    bytes = std::move(contents);
    return true;
}

namespace {

bool callbackFileExists(const std::string& path, void* userData)
{
    return static_cast<const GltfFileAccess*>(userData)->exists(path);
}

std::string callbackExpandFilePath(const std::string& path, void*) { return path; }

bool callbackReadWholeFile(std::vector<unsigned char>* bytes, std::string* error, const std::string& path,
                           void* userData)
{
    std::string reason;
    const bool ok = static_cast<const GltfFileAccess*>(userData)->read(path, *bytes, reason);
    if (!ok && error)
        *error = reason;
    return ok;
}

bool callbackWriteWholeFile(std::string* error, const std::string&, const std::vector<unsigned char>&, void*)
{
    if (error)
        *error = "the importer writes no files";
    return false;
}

} // namespace

void installFileCallbacks(tinygltf::TinyGLTF& parser, GltfFileAccess& access)
{
    tinygltf::FsCallbacks callbacks{};
    callbacks.FileExists = &callbackFileExists;
    callbacks.ExpandFilePath = &callbackExpandFilePath;
    callbacks.ReadWholeFile = &callbackReadWholeFile;
    callbacks.WriteWholeFile = &callbackWriteWholeFile;
    callbacks.user_data = &access;
    parser.SetFsCallbacks(callbacks);
}

} // namespace qvnx::gltf
