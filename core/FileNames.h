#pragma once

#include <string>

// Extensions of file names and paths.

namespace qvn {

// The text after the last "." anywhere in the text, case kept; empty without a ".".
std::string fileExtension(const std::string& text);

// The extension of the path's file-name part without its leading dot, case kept; empty
// when the file name has none.
std::string pathExtension(const std::string& path);

} // namespace qvn
