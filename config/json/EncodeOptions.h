#pragma once

#include <cstddef>
#include <string>

namespace qvnio::json {

// The layout of the pretty form. The defaults give indent 4, `"key": value`, `[1.0, 2.0]`,
// a line length limit of 120 and "\n" line ends.
struct EncodeOptions {
    // Spaces per nesting level.
    std::size_t indent = 4;
    // One space after the colon of every object member.
    bool spaceAfterColon = true;
    // One space after a comma that the next element follows on the same line; a comma that
    // ends a line never has one.
    bool spaceAfterComma = true;
    // An array of scalars stays on one line while that line, from its first character up to
    // the array's closing bracket, is at most this long; otherwise each element gets a line.
    std::size_t lineLengthLimit = 120;
    // The line end, written also after the last line. It must be made of '\r' and '\n'.
    std::string newLine = "\n";
};

} // namespace qvnio::json
