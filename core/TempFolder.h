#pragma once

#include <memory>
#include <string>
#include <vector>

// Seeds the C random generator with the process id plus 4734392 and sets the
// temporary-folder counter from it. Called once at start-up.
void seedTempFolderCounter();

namespace qvnio::utils {

// A private working folder "ostrel/<ten random letters>" in the system temporary folder.
// It is created atomically with mode 0700 and never reused; releasing the last pointer
// deletes the files handed out by filePath and then, when possible, the folder.
// One owner uses it at a time.
class TempFolder {
public:
    // A new folder, or an empty pointer when it cannot be made safely.
    static std::shared_ptr<TempFolder> create();

    // The folder's own absolute path.
    std::string filePath() const;
    // The path for a relative file name inside the folder, creating the sub-folders the name
    // contains; the file is remembered for deletion. Throws a filesystem error when a
    // sub-folder cannot be made, or when the name is absolute or has a ".." element.
    std::string filePath(const std::string& name);

    // Deletes the handed-out files; deletes the folder with everything below it when it
    // holds only folders. Never follows links and never throws.
    void removeAll() noexcept;

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

private:
    explicit TempFolder(std::string folder);
    ~TempFolder() = default;

    std::string folder_;
    std::vector<std::string> files_;
};

} // namespace qvnio::utils
