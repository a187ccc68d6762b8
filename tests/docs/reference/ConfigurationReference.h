#pragma once

#include <string>

// The configuration reference page (docs/configuration.md): every key of the processing,
// rendering and system documents in the order of the schemas built into the program, with
// its type, allowed values, built-in default and level. It is made from the embedded schema
// texts and the settings records' defaults, so the page cannot drift from the program.

namespace qvntest {

// The whole page, Markdown with "\n" line ends.
std::string configurationReference();

} // namespace qvntest
