#pragma once

// A scratch folder under the temporary directory for the files a benchmark writes, made on
// first use and removed with everything in it when the process ends.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qvnbench {

// prefix names the folder ("<prefix>-XXXXXX"); every call of one program must pass the same.
inline const std::filesystem::path& benchScratchFolder(const char* prefix)
{
    static const std::filesystem::path made = [prefix] {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        return std::filesystem::path(pattern);
    }();
    static const struct Remover {
        std::filesystem::path path;
        ~Remover()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } remover{made};
    return made;
}

} // namespace qvnbench
