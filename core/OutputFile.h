#pragma once

#include <cstddef>
#include <string>

namespace qvn {

// One output file written under a temporary name in its own folder and renamed to its
// final name only once it is complete, so that a failed or interrupted write (a full disk,
// a killed process) never leaves a truncated file under the name a user or another tool
// reads. The temporary file is removed when the object goes without commit().
//
// A target that exists and is not a regular file (a device such as /dev/null, a pipe) is
// written directly: it cannot be replaced by a rename, and nothing partial is left there.
//
//     qvn::OutputFile out(path);
//     if (!out.open()) return failure;
//     std::FILE* file = fopenUtf8(out.writePath(), "wb");
//     ... write and close the file, checking every step ...
//     if (!out.commit()) return failure;
class OutputFile {
public:
    explicit OutputFile(std::string path);
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file (an unpredictable name beside the target, created
    // atomically); false when the folder cannot be written, with errno from the creation.
    bool open();

    // The name the writer writes to: the temporary file, or the target itself when that is
    // written directly. Valid after a successful open().
    const std::string& writePath() const { return writePath_; }

    // The final name.
    const std::string& path() const { return path_; }

    // Gives the finished file its final name (replacing a file of that name). False when
    // the rename fails; the temporary file is then removed. The file must be closed.
    bool commit();

    // Removes the temporary file now (a writer that found its output incomplete).
    void discard() noexcept;

private:
    std::string path_;
    std::string writePath_;
    bool temporary_ = false;
};

// Writes the bytes to the file through an OutputFile; false when any step fails, and then
// no file of that name was made or changed.
bool writeFileAtomically(const std::string& path, const void* data, std::size_t size);

} // namespace qvn
