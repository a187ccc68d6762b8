#pragma once

#include <ostream>
#include <string>

namespace qvnx {

// "v7.0.0-rc6 (<revision>, <build date>, <build time>)".
std::string versionText();

// The start-up banner: rule, title, version line, rule, "No batch processing.".
void printBanner(std::ostream& out);

} // namespace qvnx
