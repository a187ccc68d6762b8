#pragma once

// Points the process's temporary folder (TMPDIR) into a test's scratch folder while it lives,
// so that a test can see every private working folder an export or import makes there.

#include "tests/support/TemporaryFolderVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace usd_export_test {

class RedirectedTempFolder {
public:
    explicit RedirectedTempFolder(const std::filesystem::path& folder)
        : folder_(created(folder)), variable_(folder_.string())
    {
    }
    RedirectedTempFolder(const RedirectedTempFolder&) = delete;
    RedirectedTempFolder& operator=(const RedirectedTempFolder&) = delete;

    // Everything below the redirected folder other than the shared parent of the private
    // folders ("ostrel"), as paths relative to the redirected folder.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) {
            const std::string relative = std::filesystem::relative(entry.path(), folder_).string();
            if (relative != "ostrel")
                found.push_back(relative);
        }
        return found;
    }
    // Whether a private folder was ever made here (the shared parent exists).
    bool wasUsed() const { return std::filesystem::is_directory(folder_ / "ostrel"); }

private:
    static std::filesystem::path created(const std::filesystem::path& folder)
    {
        std::filesystem::create_directories(folder);
        return folder;
    }

    std::filesystem::path folder_;
    qvntest::TemporaryFolderVariable variable_;
};

} // namespace usd_export_test
