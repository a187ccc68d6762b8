#pragma once

namespace qvnx {

// The build's source revision (seven hexadecimal digits, from CMake configure time), and the
// compiler's date ("Aug  5 2024", the day padded with a blank) and time ("09:43:45") of the
// build.
const char* buildRevision();
const char* buildDate();
const char* buildTime();

} // namespace qvnx
