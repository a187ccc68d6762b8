#include "core/TempFolder.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace fs = boost::filesystem;

namespace {

std::atomic<std::uint32_t> tempFolderCounter{0};

constexpr int kNameLength = 10;
constexpr int kCreateAttempts = 100;

// Ten lower-case letters. Each letter maps one generator output onto 0..25 without bias:
// outputs whose low 32 bits of r * 26 fall below 2^32 mod 26 (22) are drawn again.
std::string drawFolderName(std::mt19937& generator)
{
    std::string name;
    for (int i = 0; i < kNameLength; ++i) {
        std::uint64_t scaled = std::uint64_t(generator()) * 26u;
        while ((scaled & 0xFFFFFFFFu) < 22u)
            scaled = std::uint64_t(generator()) * 26u;
        name += static_cast<char>('a' + (scaled >> 32));
    }
    return name;
}

// Makes "ostrel" (0700) when missing and accepts it only when it is a real folder, not a
// link, owned by the current user; an accepted folder is narrowed to 0700.
bool prepareParentFolder(const std::string& parent)
{
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool usable = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
    if (usable && (info.st_mode & 077) != 0)
        usable = fchmod(fd, 0700) == 0;
    close(fd);
    return usable;
}

bool hasEscapingElement(const fs::path& name)
{
    if (name.has_root_directory() || name.has_root_name())
        return true;
    for (const fs::path& element : name)
        if (element == "..")
            return true;
    return false;
}

bool isRealFolder(const fs::path& path)
{
    boost::system::error_code failure;
    return fs::is_directory(fs::symlink_status(path, failure)) && !failure;
}

} // namespace

void seedTempFolderCounter()
{
    std::srand(static_cast<unsigned>(getpid()) + 4734392u);
    tempFolderCounter.store(static_cast<std::uint32_t>(std::rand()));
}

namespace qvnio::utils {

TempFolder::TempFolder(std::string folder) : folder_(std::move(folder)) {}

std::shared_ptr<TempFolder> TempFolder::create()
{
    try {
        const std::string parent =
            std::filesystem::absolute(std::filesystem::temp_directory_path() / "ostrel").string();
        if (!prepareParentFolder(parent))
            return {};

        // The counter keeps folders made at the same moment apart; the random device makes
        // the names unpredictable to other users.
        std::random_device entropy;
        std::seed_seq seeds{entropy(), entropy(), tempFolderCounter.fetch_add(1)};
        std::mt19937 generator(seeds);

        for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
            const std::string folder = parent + "/" + drawFolderName(generator);
            if (mkdir(folder.c_str(), 0700) == 0)
                return std::shared_ptr<TempFolder>(new TempFolder(folder), [](TempFolder* created) {
                    created->removeAll();
                    delete created;
                });
            if (errno != EEXIST)
                return {};
        }
    } catch (...) {
    }
    return {};
}

std::string TempFolder::filePath() const { return folder_; }

std::string TempFolder::filePath(const std::string& name)
{
    const fs::path relative(name);
    if (hasEscapingElement(relative))
        throw fs::filesystem_error("Temporary file name leaves its folder", relative,
                                   boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
    const fs::path folder(folder_);
    if (relative.has_parent_path())
        fs::create_directories(folder / relative.parent_path());
    const std::string joined = (folder / relative).string();
    files_.push_back(joined);
    return joined;
}

void TempFolder::removeAll() noexcept
{
    try {
        for (const std::string& file : files_) {
            boost::system::error_code failure;
            if (fs::exists(fs::symlink_status(file, failure)))
                fs::remove(file, failure);
        }
        files_.clear();

        const fs::path folder(folder_);
        if (!isRealFolder(folder))
            return;
        boost::system::error_code failure;
        fs::directory_iterator entry(folder, failure), end;
        for (; !failure && entry != end; entry.increment(failure))
            if (!isRealFolder(entry->path()))
                return; // a file nobody handed out: keep the folder
        if (failure)
            return;
        // remove_all takes links for what they are (it removes the link, never its target).
        fs::remove_all(folder, failure);
    } catch (...) {
    }
}

} // namespace qvnio::utils
