/*
 * Helpers for tests that touch the disk: a temporary folder tied to a scope, and reading or
 * writing a whole file in one call.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qvntest {

// A uniquely named folder under /tmp, removed with everything in it at the end of scope.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* prefix)
    {
        // mkdtemp replaces the six X characters in place, so it needs this writable buffer, which
        // then holds the real name.
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()))
            path_ = pattern;
        EXPECT_FALSE(path_.empty()) << "cannot create a folder under /tmp";
    }
    ~ScratchFolder()
    {
        // The error code overload reports failures without throwing, which a destructor must not
        // do.
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& path)
{
    // Binary mode keeps line endings as stored. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

} // namespace qvntest
