/*
 * Writes files so that the final name appears only with complete content. open picks the name to
 * write to, the caller writes and closes that file, and commit renames it. The temporary_ flag
 * records that a temporary file is still owned, and the destructor removes it in that case.
 */
#include "core/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace qvn {

namespace {

// The permissions a plain file created with mode 0666 would get (mkstemp makes 0600).
mode_t defaultFileMode()
{
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives mode
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open()
{
    discard();
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        writePath_ = path_;
        temporary_ = false;
        return true;
    }
    // The temporary name lies in the target's folder, so the final rename never crosses a
    // file system; its leading dot keeps it out of ordinary folder listings.
    const std::size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // For "out/a.json" this is "out/.a.json.part-XXXXXX"; mkostemp replaces the six X in place,
    // hence the writable, terminated buffer.
    std::string pattern = folder + "." + name + ".part-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int descriptor = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool moded = ::fchmod(descriptor, defaultFileMode()) == 0;
    ::close(descriptor);
    writePath_.assign(buffer.data());
    temporary_ = true;
    if (!moded) {
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    return true;
}

bool OutputFile::commit()
{
    if (writePath_.empty())
        return false;
    if (!temporary_)
        return true;
    if (std::rename(writePath_.c_str(), path_.c_str()) != 0) {
        // The clean-up may change errno, so the reason of the failed rename is kept for the
        // caller.
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    temporary_ = false;
    return true;
}

void OutputFile::discard() noexcept
{
    if (temporary_)
        ::unlink(writePath_.c_str());
    temporary_ = false;
}

bool writeFileAtomically(const std::string& path, const void* data, std::size_t size)
{
    OutputFile out(path);
    if (!out.open())
        return false;
    std::FILE* file = std::fopen(out.writePath().c_str(), "wb");
    if (!file)
        return false;
    // With size 0 data is not touched and may be null; an empty file results.
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // The file is closed even after a failed write, and the result counts because buffered bytes
    // may be written only here.
    const bool closed = std::fclose(file) == 0;
    return written && closed && out.commit();
}

} // namespace qvn
