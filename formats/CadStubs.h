#pragma once

#include <string>

namespace qvnx {

// The CAD formats (STEP, IGES, JT) have no reader in this build: writes
// "Build does not support <format> import." on the error stream and returns false.
bool importCadStub(const std::string& formatName);

} // namespace qvnx
