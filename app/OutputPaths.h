#pragma once

#include <string>

namespace qvnx {

// A path split into its parent folder ("" for a bare file name), its stem (the file name
// without its last extension) and that extension with its dot ("" when there is none):
// "out/name.bin" gives "out", "name", ".bin".
struct OutputPathParts {
    std::string folder;
    std::string stem;
    std::string extension;
};
OutputPathParts splitOutputPath(const std::string& path);

// Creates the parent folder of a file path when it is missing (ensureDirectory); a bare file
// name needs none. False when the folder cannot be created (the error line is written).
bool ensureParentFolder(const std::string& path);

} // namespace qvnx
