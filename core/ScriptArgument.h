#pragma once

#include <string>

namespace qvn {

// A setting text, or, when it starts with "@", the contents of the file named by the rest.
// An unreadable file writes "Could not read script file '...': <reason>" and gives "".
std::string readScriptArgument(const std::string& text);

} // namespace qvn
