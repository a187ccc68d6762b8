#pragma once

#include "config/json/Json.h"

#include <cstddef>
#include <string_view>

namespace qvnx::settings {

// The longest path component, in bytes, that the file systems we write to accept.
inline constexpr std::size_t kMaxPathComponentBytes = 255;

// Whether every "/"-separated component of name is at most kMaxPathComponentBytes long, the
// last one with "." + extension appended (an empty extension appends nothing).
bool fitsFileSystemNames(std::string_view name, std::string_view extension);

// Checks the names a processing configuration gives for written files (each export entry's
// "fileName", which gets the extension of its format, and "textureMapFilePrefix") before
// anything is written. Each name that no file system accepts gets one line on the error
// stream in the form of the validation messages ("At '/export/0/fileName': ..."); returns
// how many there were.
int reportUnwritableFileNames(const qvnio::json::Value& document);

} // namespace qvnx::settings
